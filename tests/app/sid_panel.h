#pragma once

#include <cstdint>
#include <string>

#include "platform/apple/sid_overlay.h"

namespace vantrel::test {

// Whether the SID player's panel shows the line at its song row ("SONG n /
// m"): the glyphs at (20, 64) of the 384-wide picture, lit on black.
inline bool sid_panel_shows(const uint32_t* pixels, int width, int height, const std::string& line) {
    if (pixels == nullptr || width != 384 || height < 72) return false;
    for (size_t i = 0; i < line.size(); ++i) {
        const vantrel::apple::SidOverlayGlyph* glyph = vantrel::apple::sid_overlay_glyph_for_char(line[i]);
        for (int row = 0; row < 8; ++row) {
            for (int bit = 0; bit < 8; ++bit) {
                const bool set = glyph && ((*glyph)[size_t(row)] & (0x80 >> bit));
                const uint32_t p = pixels[size_t(64 + row) * 384 + 20 + 8 * i + size_t(bit)];
                if (set != ((p & 0xFFFFFFu) != 0)) return false;
            }
        }
    }
    return true;
}

}  // namespace vantrel::test
