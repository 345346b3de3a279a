#pragma once

#include <cstdint>
#include <string>

class Memory;

namespace vantrel::softkernal {

// One listed line: RETURN, then "number text" with each byte sent as CHROUT
// sends it, in the text colour: control codes act outside quotes and show
// reversed inside them.
void list_line(Memory& memory, uint16_t number, const std::string& text);

// LIST first-last: every program line in the range as "number text", each
// after a RETURN, keywords written out as the stock LIST does; then READY
// in direct mode. Without a text program the lines are read from RAM.
void render_basic_listing(Memory& memory, uint16_t first, uint16_t last);

}  // namespace vantrel::softkernal
