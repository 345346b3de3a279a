// The drawing shortcuts against the full path: register writes that land in
// the middle of lines, where a cycle moves between the plain text and idle
// border steps and the full canvas step, draw the same frame either way.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/chips/vic_fixture.h"

using vic_test::VicRig;

namespace {

struct Write {
    uint32_t line;
    uint32_t cycle;
    uint8_t reg;
    uint8_t value;
};

// Text at $0400 with its characters at $2000 of bank 3, and one sprite.
void load_text_screen(VicRig& rig, bool shortcuts) {
    rig.vic->shortcuts = shortcuts;
    uint8_t* b = rig.bank();
    vic_test::fill_pattern(b + 0x0400, 1000, 7);
    vic_test::fill_pattern(b + 0x2000, 0x800, 8);
    vic_test::fill_pattern(b + 0x0800, 64, 9);
    vic_test::fill_pattern(rig.color_ram(), 1024, 10);
    b[0x07F8] = 0x20;  // sprite 0's data at $0800
    rig.w(0x20, 14);
    rig.w(0x21, 6);
    rig.w(0x22, 2);
    rig.w(0x23, 5);
    rig.w(0x24, 9);
    rig.w(0x18, 0x18);
    rig.w(0x11, 0x1B);
    rig.w(0x16, 0x08);
    rig.w(0x00, 120);
    rig.w(0x01, 150);
    rig.w(0x27, 1);
}

struct Result {
    std::vector<uint32_t> pixels;
    uint8_t irq_latch = 0;
    uint8_t collisions = 0;
};

Result run_with_writes(bool shortcuts, const std::vector<Write>& writes) {
    VicRig rig;
    load_text_screen(rig, shortcuts);
    rig.run_frames(1);
    const uint32_t frame = rig.vic->frame_counter;
    for (const Write& w : writes) {
        rig.run_to(w.line, w.cycle);
        rig.w(w.reg, w.value);
    }
    while (rig.vic->frame_counter == frame) rig.step();
    Result r;
    const uint32_t* fb = rig.vic->frame_pixels();
    r.pixels.assign(fb, fb + Vic::kFrameWidth * Vic::kFrameHeight);
    r.irq_latch = rig.vic->irq_latch;
    r.collisions = uint8_t(rig.vic->sprite_collision | rig.vic->background_collision);
    return r;
}

TEST(VicShortcuts, MidLineWritesDrawTheSameWithAndWithoutShortcuts) {
    const std::vector<Write> writes = {
        {30, 30, 0x20, 3},    // border colour in the upper border
        {70, 30, 0x21, 11},   // background in the middle of a text line
        {80, 25, 0x16, 0x0B}, // X scroll on and off again
        {81, 40, 0x16, 0x08},
        {90, 33, 0x16, 0x18}, // multicolour text
        {91, 20, 0x16, 0x08},
        {100, 20, 0x11, 0x5B}, // extended colour
        {101, 45, 0x11, 0x1B},
        {110, 44, 0x11, 0x3B}, // bitmap
        {111, 30, 0x11, 0x1B},
        {120, 50, 0x16, 0x00}, // 38 columns, then 40 again
        {122, 20, 0x16, 0x08},
        {130, 20, 0x11, 0x1D}, // Y scroll: a badline made mid-line
        {131, 18, 0x11, 0x1B},
        {150, 15, 0x15, 1},    // the sprite shown from its line
        {170, 40, 0x15, 0},
        {200, 30, 0x11, 0x0B}, // display off in the middle of the screen
        {230, 30, 0x11, 0x1B},
        {255, 40, 0x20, 12},   // border colour in the lower border
        {260, 20, 0x21, 6},
    };
    const Result fast = run_with_writes(true, writes);
    const Result full = run_with_writes(false, writes);
    ASSERT_EQ(fast.pixels.size(), full.pixels.size());
    for (size_t i = 0; i < fast.pixels.size(); ++i) {
        ASSERT_EQ(fast.pixels[i], full.pixels[i])
            << "column " << i % Vic::kFrameWidth << ", row " << i / Vic::kFrameWidth;
    }
    EXPECT_EQ(fast.irq_latch, full.irq_latch);
    EXPECT_EQ(fast.collisions, full.collisions);
    // The sprite met the text.
    EXPECT_NE(fast.collisions, 0);
}

}  // namespace
