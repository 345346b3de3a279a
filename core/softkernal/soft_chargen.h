#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel::softkernal {

// The character ROM used when no image is installed: the upper-case/graphics
// set in bytes 0-2047 and the lower-case set in 2048-4095, 8 bytes a glyph,
// top row first, bit 7 the leftmost pixel; glyph 128+c is glyph c reversed.
// The glyphs are this system's own drawing of the standard shapes.
class SoftChargen {
public:
    static constexpr std::size_t kSize = 4096;
    static constexpr std::size_t kSetSize = 2048;
    static std::array<uint8_t, kSize> generate();
};

}  // namespace vantrel::softkernal
