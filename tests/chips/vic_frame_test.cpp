// Palettes, line completion, the rewind overlay, the stopwatch, light pen and
// light gun.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/chips/rewind_overlay.h"
#include "tests/chips/vic_fixture.h"

using vic_test::text_shown;
using vic_test::VicRig;

namespace {

// The colour table as published, one string per palette, colours 0-15.
const char* const kPublished[8] = {
    "000000 FFFFFF AF2A29 62D8CC B03FB6 4AC64A 3739C4 E4ED4E B6591C 683808 EA746C 4D4D4D 848484 A6FA9E 707CE6 B6B6B5",
    "000000 FFFFFF 96282E 5BD6CE 9F2DAD 41B936 2724C4 EFF347 9F4815 5E3500 DA5F66 474747 787878 91FF84 6864FF AEAEAE",
    "000000 FFFFFF 68372B 70A4B2 6F3D86 588D43 352879 B8C76F 6F4F25 433900 9A6759 444444 6C6C6C 9AD284 6C5EB5 959595",
    "000000 FFFFFF 67372B 70A3B1 6F3D86 588C42 342879 B7C66E 6F4E25 423800 996659 434343 6B6B6B 9AD183 6B5EB5 959595",
    "000000 FFFFFF 7B1F32 86DFCD B358C2 49A64B 3829AD C7D555 B1743A 533D00 BE6275 3D3D3D 808080 8CE88E 7B6CF0 C2C2C2",
    "000000 FFFFFF 8B3436 65BEB9 8D36A2 4AA646 2D30A8 D2CF57 8E501B 543D00 BC6568 4E4E4E 767676 8DE989 6669E1 A3A3A3",
    "000000 FDFEFC BE1A24 30E6C6 B41AE2 1FD21E 211BAE DFF60A B84104 6A3304 FE4A57 424540 70746F 59FE59 5F53FE A4A7A2",
    "000000 FFFFFF AB3126 66DAFF BB3FB8 55CE58 1D0E97 EAF57C B97418 785300 DD9387 5B5B5B 8B8B8B B0F4AC AA9DEF B8B8B8",
};

TEST(VicPalette, EntriesMatchThePublishedTable) {
    Vic vic(Vic::PAL);
    const char* ids[8] = {"community", "colodore", "reference-pal", "reference-ntsc", "6569r1", "8565r2", "vice", "vantrel"};
    for (int p = 0; p < 8; ++p) {
        vic.set_palette(p);
        EXPECT_STREQ(kPalettes[p].id, ids[p]);
        std::istringstream in(kPublished[p]);
        for (int c = 0; c < 16; ++c) {
            std::string hex;
            in >> hex;
            const uint32_t want = 0xFF000000u | uint32_t(std::stoul(hex, nullptr, 16));
            EXPECT_EQ(vic.palette[c], want) << "palette " << p << " colour " << c;
            EXPECT_EQ(vic.get_color(uint8_t(c + 16)), want);
        }
    }
}

TEST(VicPalette, OutOfRangeUsesFirstRowAndKeepsTheValue) {
    Vic vic(Vic::PAL);
    vic.set_palette(6);
    EXPECT_EQ(vic.palette[1], 0xFFFDFEFCu);
    vic.set_palette(8);
    EXPECT_EQ(vic.palette_type, 8);
    EXPECT_EQ(vic.palette[2], 0xFFAF2A29u);
}

TEST(VicPalette, NewPaletteAppliesToTheNextPixels) {
    VicRig rig;
    rig.w(0x20, 2);
    rig.run_frames(1);
    const uint32_t before = rig.pixel(0, 100);
    rig.vic->set_palette(7);
    EXPECT_EQ(rig.pixel(0, 100), before);
    rig.run_frames(1);
    EXPECT_EQ(rig.pixel(0, 100), 0xFFAB3126u);
}

// 38 columns: columns 32-39 and 344-351 are border colour, painted when the
// line completes as the registers stand then.
TEST(VicFrame, NarrowBorderFilledAtLineCompletion) {
    VicRig rig;
    rig.w(0x20, 3);
    rig.w(0x21, 0);
    rig.w(0x11, 0x1B);
    rig.w(0x16, 0x00);
    rig.run_frames(2);
    for (int col : {32, 39, 344, 351}) EXPECT_EQ(rig.pixel(col, 100), rig.rgb(3)) << col;
    EXPECT_EQ(rig.pixel(40, 100), rig.rgb(0));
    EXPECT_EQ(rig.pixel(343, 100), rig.rgb(0));
}

// ---- light pen and light gun -------------------------------------------

TEST(VicLightPen, RegistersFromFramePosition) {
    struct Case {
        Vic::VideoStandard standard;
        int x, y;
        uint8_t lpx, lpy;
    };
    const Case cases[] = {
        {Vic::PAL, 0, 0, 0, 16},      {Vic::PAL, 32, 10, 22, 26},   {Vic::PAL, 200, 100, 133, 116},
        {Vic::PAL, 383, 271, 254, 31}, {Vic::PAL, 500, 900, 254, 31}, {Vic::PAL, -5, -5, 0, 16},
        {Vic::NTSC, 0, 0, 6, 14},     {Vic::NTSC, 32, 0, 27, 14},   {Vic::NTSC, 383, 400, 255, 5},
    };
    for (const auto& c : cases) {
        Vic vic(c.standard);
        vic.set_light_pen_position(c.x, c.y);
        EXPECT_EQ(vic.read_register(0x13), c.lpx) << c.x;
        EXPECT_EQ(vic.read_register(0x14), c.lpy) << c.y;
        EXPECT_EQ(vic.irq_latch, 0);
    }
}

TEST(VicLightGun, BrightnessThreshold) {
    VicRig rig;
    rig.vic->frame_buffer[10 * Vic::kFrameWidth + 20] = 0xFFFFFFFFu;
    rig.vic->frame_buffer[10 * Vic::kFrameWidth + 21] = 0xFF7C7C7Cu;
    rig.vic->frame_buffer[271 * Vic::kFrameWidth + 383] = 0xFFFFFFFFu;
    EXPECT_TRUE(rig.vic->is_pixel_bright(20, 10));
    EXPECT_FALSE(rig.vic->is_pixel_bright(21, 10));
    EXPECT_TRUE(rig.vic->is_pixel_bright(1000, 1000));  // clamped to the last pixel
}

// ---- overlays -------------------------------------------------------------

TEST(VicOverlay, FontCoversItsCharacters) {
    const uint8_t* blank = get_retro_font_glyph(' ');
    for (char c : std::string("-.0123456789<>ABCDEFGHIJKLMNOPQRSTUVWXYZs")) {
        EXPECT_NE(get_retro_font_glyph(c), blank) << c;
        EXPECT_EQ(get_retro_font_glyph(c)[7], 0) << c;
    }
    for (char c : std::string("/:az\x7F")) EXPECT_EQ(get_retro_font_glyph(c), blank) << c;
}

TEST(VicOverlay, RewindTextAndEffect) {
    VicRig rig;
    rig.w(0x20, 12);
    RewindOverlay overlay;
    overlay.seconds_back = 1.0;
    rig.run_frames(1);
    const std::vector<uint32_t> plain(rig.vic->frame_pixels(), rig.vic->frame_pixels() + 384 * 272);

    rig.vic->rewind_overlay = &overlay;
    rig.vic->render_retro_replay_overlay();  // neither rewinding nor animating
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), rig.vic->frame_pixels()));

    overlay.shown = true;
    rig.vic->render_retro_replay_overlay();
    EXPECT_TRUE(text_shown(*rig.vic, "REWIND << -01.0s", 16, 16));
    EXPECT_FALSE(text_shown(*rig.vic, "FORWARD >> 0.0s", 16, 16));
    // Scanlines, bands and noise change most of the picture.
    int changed = 0;
    for (size_t i = 0; i < plain.size(); ++i) changed += rig.vic->frame_pixels()[i] != plain[i];
    EXPECT_GT(changed, int(plain.size()) / 2);

    VicRig newest;
    newest.run_frames(1);
    overlay.seconds_back = 0.0;
    newest.vic->rewind_overlay = &overlay;
    newest.vic->render_retro_replay_overlay();
    EXPECT_TRUE(text_shown(*newest.vic, "FORWARD >> 0.0s", 16, 16));
}

TEST(VicOverlay, OverlayDrawnAtFrameEndWhileAnimating) {
    VicRig rig;
    RewindOverlay overlay;
    overlay.shown = true;
    rig.vic->rewind_overlay = &overlay;
    rig.run_frames(2);
    EXPECT_TRUE(text_shown(*rig.vic, "FORWARD >> 0.0s", 16, 16));

    // A second request in the same frame (the rewind manager's, after its
    // step) changes nothing: the picture is not darkened twice and no second
    // text lands on the first.
    const std::vector<uint32_t> drawn(rig.vic->frame_pixels(), rig.vic->frame_pixels() + 384 * 272);
    overlay.seconds_back = 7.8;
    rig.vic->render_retro_replay_overlay();
    EXPECT_TRUE(std::equal(drawn.begin(), drawn.end(), rig.vic->frame_pixels()));
    rig.run_frames(1);
    EXPECT_TRUE(text_shown(*rig.vic, "REWIND << -07.8s", 16, 16)) << "the next frame gets its own overlay";
}

TEST(VicOverlay, StopwatchOnlyWhenSourceSet) {
    VicRig rig;
    rig.w(0x20, 0);
    rig.run_frames(2);
    const uint32_t* fb = rig.vic->frame_pixels();
    EXPECT_EQ(std::count(fb, fb + 30 * 384, 0xFFFFFFFFu), 0);
    rig.vic->elapsed_seconds = [] { return 12.34; };
    rig.run_frames(1);
    const std::string text = "0012.3s";
    EXPECT_TRUE(text_shown(*rig.vic, text, 384 - 16 - 9 * int(text.size()), 16));
}

}  // namespace
