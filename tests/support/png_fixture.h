#pragma once

#include <cstdint>
#include <vector>

namespace vantrel::test {

// A PNG whose header claims `width` x `height` 8-bit RGBA pixels, followed by
// the compressed bytes of one empty row only: a few hundred bytes that a
// reader trusting the header would make room for the whole picture for.
std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height);

}  // namespace vantrel::test
