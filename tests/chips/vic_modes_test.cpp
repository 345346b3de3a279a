// Display modes, scrolling and borders, checked pixel by pixel against a
// plain rule for each mode rather than stored pictures.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/chips/vic_fixture.h"

using vic_test::VicRig;

namespace {

constexpr uint8_t kBorder = 14, kBg0 = 6, kBg1 = 2, kBg2 = 5, kBg3 = 9;

struct Screen {
    int mode = 0;
    int xscroll = 0;
    int yscroll = 3;
    bool rsel = true;
    bool csel = true;
    Vic::VideoStandard standard = Vic::PAL;
};

std::string describe(const Screen& s) {
    std::ostringstream o;
    o << "mode " << s.mode << " x" << s.xscroll << " y" << s.yscroll << (s.rsel ? " 25" : " 24") << (s.csel ? "/40" : "/38")
      << (s.standard == Vic::NTSC ? " NTSC" : " PAL");
    return o.str();
}

// Matrix at $0400, characters and bitmap at $2000 of bank 3.
void load_fixture(VicRig& rig, const Screen& s) {
    uint8_t* b = rig.bank();
    vic_test::fill_pattern(b + 0x0400, 1000, 1);
    vic_test::fill_pattern(b + 0x2000, 8000, 2);
    vic_test::fill_pattern(rig.color_ram(), 1024, 3);
    rig.w(0x20, kBorder);
    rig.w(0x21, kBg0);
    rig.w(0x22, kBg1);
    rig.w(0x23, kBg2);
    rig.w(0x24, kBg3);
    rig.w(0x18, 0x18);
    const uint8_t ecm = (s.mode & 4) ? 0x40 : 0, bmm = (s.mode & 2) ? 0x20 : 0;
    rig.w(0x11, uint8_t(ecm | bmm | 0x10 | (s.rsel ? 0x08 : 0) | s.yscroll));
    rig.w(0x16, uint8_t(((s.mode & 1) ? 0x10 : 0) | (s.csel ? 0x08 : 0) | s.xscroll));
}

// The colour number a pixel should show.
uint8_t expected(VicRig& rig, const Screen& s, int col, int raster) {
    const int top = s.rsel ? 51 : 55, bottom = s.rsel ? 251 : 247;
    const int left = s.csel ? 32 : 40, right = s.csel ? 352 : 344;
    if (raster < top || raster >= bottom || col < left || col >= right) return kBorder;
    const bool black_default = s.mode == 2 || s.mode >= 5;
    const int y = raster - 0x30 - s.yscroll;
    if (y < 0 || y >= 200) return black_default ? 0 : kBg0;  // idle
    const int x = col - 32 - s.xscroll;
    if (x < 0) return kBg0;  // before the first character: background
    if (s.mode >= 5) return 0;
    const uint8_t* b = rig.bank();
    const int cell = (y / 8) * 40 + x / 8;
    const uint8_t scr = b[0x0400 + cell];
    const uint8_t color = rig.color_ram()[cell] & 15;
    const int px = x % 8;
    uint8_t data;
    if (s.mode & 2) {
        data = b[0x2000 + cell * 8 + y % 8];
    } else {
        data = b[0x2000 + ((s.mode == 4 ? scr & 0x3F : scr) * 8) + y % 8];
    }
    const int bit = (data >> (7 - px)) & 1;
    const int pair = (data >> (6 - (px & 6))) & 3;
    switch (s.mode) {
    case 0: return bit ? color : kBg0;
    case 1:
        if (color & 8) {
            const uint8_t pick[4] = {kBg0, kBg1, kBg2, uint8_t(color & 7)};
            return pick[pair];
        }
        return bit ? (color & 7) : kBg0;
    case 2: return bit ? (scr >> 4) : (scr & 15);
    case 3: {
        const uint8_t pick[4] = {kBg0, uint8_t(scr >> 4), uint8_t(scr & 15), color};
        return pick[pair];
    }
    default: {  // 4
        const uint8_t bgs[4] = {kBg0, kBg1, kBg2, kBg3};
        return bit ? color : bgs[scr >> 6];
    }
    }
}

class VicModes : public ::testing::TestWithParam<Screen> {};

TEST_P(VicModes, FrameFollowsTheModeRule) {
    const Screen s = GetParam();
    VicRig rig(s.standard);
    load_fixture(rig, s);
    rig.run_frames(2);
    const int first = int(rig.vic->first_visible_line);
    int mismatches = 0;
    for (int raster = first; raster < first + int(rig.vic->visible_height); ++raster) {
        for (int col = 0; col < Vic::kFrameWidth; ++col) {
            const uint8_t want = expected(rig, s, col, raster);
            if (rig.pixel(col, raster) != rig.rgb(want) && mismatches++ < 5) {
                ADD_FAILURE() << describe(s) << ": column " << col << " raster " << raster << " want colour "
                              << int(want) << std::hex << " got " << rig.pixel(col, raster);
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << describe(s);
}

INSTANTIATE_TEST_SUITE_P(
    AllModes, VicModes,
    ::testing::Values(Screen{0}, Screen{1}, Screen{2}, Screen{3}, Screen{4}, Screen{5}, Screen{6}, Screen{7},
                      Screen{0, 7, 0}, Screen{0, 3, 6}, Screen{1, 5, 3}, Screen{3, 2, 3}, Screen{0, 0, 3, false, false},
                      Screen{0, 7, 3, true, false}, Screen{4, 0, 7, false, true}, Screen{0, 0, 3, true, true, Vic::NTSC},
                      Screen{3, 4, 1, false, false, Vic::NTSC}));

// The canvas records where it drew foreground, the input of sprite-background
// collisions: multicolour text only for pairs 10 and 11, multicolour bitmap
// for every pair but 00, standard bitmap where the colour differs from $D021.
TEST(VicModes, ForegroundFollowsTheMode) {
    struct Case {
        int mode;
        uint8_t data;
        uint8_t color;   // colour RAM
        uint8_t screen;  // matrix byte
        const char* foreground;
    };
    const Case cases[] = {
        {0, 0xA5, 0x01, 0x00, "X.X..X.X"},
        {1, 0x1B, 0x09, 0x00, "....XXXX"},  // pairs 00 01 10 11
        {1, 0x1B, 0x01, 0x00, "...XX.XX"},  // hires in multicolour text
        {3, 0x1B, 0x01, 0x00, "..XXXXXX"},
        {2, 0xF0, 0x00, 0x6A, "....XXXX"},  // high nibble = $D021, low differs
        {6, 0xFF, 0x01, 0xFF, "........"},
    };
    for (const auto& c : cases) {
        VicRig rig;
        uint8_t* b = rig.bank();
        b[0x0400] = c.screen;
        for (int r = 0; r < 8; ++r) {
            b[0x2000 + c.screen * 8 + r] = c.data;  // character
            b[0x2000 + r] = c.data;                 // bitmap cell 0
        }
        rig.color_ram()[0] = c.color;
        rig.w(0x21, kBg0);
        rig.w(0x18, 0x18);
        rig.w(0x11, uint8_t(((c.mode & 4) ? 0x40 : 0) | ((c.mode & 2) ? 0x20 : 0) | 0x1B));
        rig.w(0x16, uint8_t(((c.mode & 1) ? 0x10 : 0) | 0x08));
        rig.run_to(51, 18);  // cycle 16 drew column 32-39
        std::string fg;
        for (int i = 32; i < 40; ++i) fg += rig.vic->foreground_line[i] ? 'X' : '.';
        EXPECT_EQ(fg, c.foreground) << "mode " << c.mode;
    }
}

// DEN clear in line $30 keeps the frame idle; set again before line 51 it
// still opens the border, so the window shows $D021 (black in bitmap mode).
TEST(VicModes, IdleScreenShowsBackgroundOnly) {
    for (int mode : {0, 2}) {
        VicRig rig;
        Screen s;
        s.mode = mode;
        load_fixture(rig, s);
        const uint8_t d011 = rig.vic->control1;
        rig.run_frames(1);
        rig.w(0x11, uint8_t(d011 & ~0x10));
        rig.run_to(0x32, 1);
        rig.w(0x11, d011);
        rig.run_frames(1);
        const uint32_t want = rig.rgb(mode == 2 ? 0 : kBg0);
        EXPECT_EQ(rig.pixel(32, 51), want);
        EXPECT_EQ(rig.pixel(200, 150), want);
        EXPECT_EQ(rig.pixel(351, 250), want);
        EXPECT_EQ(rig.pixel(31, 150), rig.rgb(kBorder));
        EXPECT_EQ(rig.pixel(200, 50), rig.rgb(kBorder));
    }
}

TEST(VicModes, DisplayDisabledShowsBorderEverywhere) {
    VicRig rig;
    load_fixture(rig, Screen{});
    rig.w(0x11, 0x0B);
    rig.run_frames(2);
    for (int raster : {16, 51, 150, 287}) {
        for (int col : {0, 32, 200, 383}) EXPECT_EQ(rig.pixel(col, raster), rig.rgb(kBorder));
    }
}

// NTSC shows 248 rows; the rows below keep what they held.
TEST(VicModes, NtscLeavesRowsBeyondItsHeight) {
    VicRig rig(Vic::NTSC);
    rig.w(0x20, 1);
    rig.run_frames(2);
    const uint32_t* fb = rig.vic->frame_pixels();
    EXPECT_EQ(fb[247 * Vic::kFrameWidth], rig.rgb(1));
    EXPECT_EQ(fb[248 * Vic::kFrameWidth], 0u);
    EXPECT_EQ(fb[271 * Vic::kFrameWidth + 383], 0u);
}

}  // namespace
