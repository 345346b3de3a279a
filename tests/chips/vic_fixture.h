#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/chips/vic.h"
#include "core/machine/memory.h"

namespace vic_test {

// A VIC-II on its own memory map with no CIA 2, so it sees bank 3
// ($C000-$FFFF); fixtures put their data there.
struct VicRig {
    std::unique_ptr<Memory> mem;
    std::unique_ptr<Vic> vic;

    explicit VicRig(Vic::VideoStandard standard = Vic::PAL)
        : mem(new Memory(false, false, false, false, rom_profiles::StockKernal)), vic(new Vic(standard)) {
        vic->memory = mem.get();
    }

    uint8_t* bank() { return mem->ram() + 0xC000; }
    uint8_t* color_ram() { return mem->color_ram(); }

    void w(uint8_t reg, uint8_t value) { vic->write_register(reg, value, true); }

    // One machine cycle as the master clock runs it.
    void step() {
        vic->tick(1);
        vic->render_pending_line();
    }
    // Runs until the next tick would run `c` of raster line `line`.
    void run_to(uint32_t line, uint32_t c) {
        for (int guard = 0; guard < 40000; ++guard) {
            if (vic->raster_line() == line && vic->cycle == c) return;
            step();
        }
    }
    void run_frames(int n) {
        for (int i = 0; i < n; ++i) {
            const uint32_t f = vic->frame_counter;
            while (vic->frame_counter == f) step();
        }
    }

    uint32_t pixel(int col, int raster) const {
        const int row = raster - int(vic->first_visible_line);
        return vic->frame_pixels()[row * Vic::kFrameWidth + col];
    }
    uint32_t rgb(uint8_t c) const { return vic->palette[c & 15]; }
};

// Deterministic filler for memory fixtures.
inline void fill_pattern(uint8_t* p, size_t n, uint32_t seed) {
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        p[i] = uint8_t(x >> 7);
    }
}

// True when every set bit of the text's overlay glyphs is white at its place.
inline bool text_shown(const Vic& vic, const std::string& text, int x0, int y0) {
    const uint32_t* fb = vic.frame_pixels();
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* g = get_retro_font_glyph(text[i]);
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                if ((g[r] & (0x80 >> c)) && fb[(y0 + r) * Vic::kFrameWidth + x0 + int(i) * 9 + c] != 0xFFFFFFFFu)
                    return false;
            }
        }
    }
    return true;
}

}  // namespace vic_test
