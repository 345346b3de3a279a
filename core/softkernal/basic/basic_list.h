#pragma once

#include <cstdint>

class Memory;

namespace vantrel::softkernal {

// LIST first-last: every program line in the range as "number text", each
// after a RETURN, keywords written out as the stock LIST does; then READY
// in direct mode. Without a text program the lines are read from RAM.
void render_basic_listing(Memory& memory, uint16_t first, uint16_t last);

}  // namespace vantrel::softkernal
