#pragma once

#include <array>
#include <cstdint>

namespace vantrel::apple {

// One 8 x 8 glyph of the SID-player display: a byte per row from the top,
// bit 7 the leftmost pixel.
using SidOverlayGlyph = std::array<uint8_t, 8>;

// The display font's glyph of a character: the digits, the letters in either
// case, and . : - / > < ( ). Null for anything else, space included.
const SidOverlayGlyph* sid_overlay_glyph_for_char(char c);

}  // namespace vantrel::apple
