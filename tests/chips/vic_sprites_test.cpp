// Sprites: placement, expansion, multicolour, priority, collisions and the
// border, checked by rule over the whole frame.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tests/chips/vic_fixture.h"

using vic_test::VicRig;

namespace {

constexpr uint8_t kBorder = 14, kBg0 = 6, kMc0 = 10, kMc1 = 13;

struct Sprite {
    int n;
    int x;
    int y;
    bool multicolor = false;
    bool x_expand = false;
    bool y_expand = false;
    bool behind = false;  // background priority
    uint8_t color = 1;
};

// A text screen of empty characters (matrix $0400, characters $2000 of bank 3)
// and sprite n's data at $3000 + 64 n.
void load_screen(VicRig& rig) {
    uint8_t* b = rig.bank();
    std::fill(b + 0x0400, b + 0x0400 + 1000, 0);
    std::fill(b + 0x2000, b + 0x2800, 0);
    rig.w(0x20, kBorder);
    rig.w(0x21, kBg0);
    rig.w(0x25, kMc0);
    rig.w(0x26, kMc1);
    rig.w(0x18, 0x18);
    rig.w(0x11, 0x1B);
    rig.w(0x16, 0x08);
}

void place(VicRig& rig, const Sprite& s) {
    uint8_t* b = rig.bank();
    b[0x07F8 + s.n] = uint8_t(0xC0 + s.n);
    vic_test::fill_pattern(b + 0x3000 + 64 * s.n, 63, 10 + s.n);
    const uint8_t bit = uint8_t(1 << s.n);
    auto set = [&](uint8_t reg, bool on) {
        const uint8_t v = rig.vic->read_register(reg);
        rig.w(reg, on ? uint8_t(v | bit) : uint8_t(v & ~bit));
    };
    rig.w(uint8_t(2 * s.n), uint8_t(s.x));
    rig.w(uint8_t(2 * s.n + 1), uint8_t(s.y));
    set(0x10, s.x > 255);
    set(0x1C, s.multicolor);
    set(0x1D, s.x_expand);
    set(0x17, s.y_expand);
    set(0x1B, s.behind);
    rig.w(uint8_t(0x27 + s.n), s.color);
    set(0x15, true);
}

// Colour code 0-3 of a sprite at a frame position (0: transparent).
int sprite_code(VicRig& rig, const Sprite& s, int col, int raster) {
    int dx = col - (s.x + 8);
    int dy = raster - (s.y + 1);
    if (s.x_expand) dx /= 2;
    if (s.y_expand) dy /= 2;
    if (col < s.x + 8 || raster < s.y + 1 || dx >= 24 || dy >= 21) return 0;
    const uint8_t* d = rig.bank() + 0x3000 + 64 * s.n + dy * 3;
    const uint32_t row = uint32_t(d[0] << 16 | d[1] << 8 | d[2]);
    if (s.multicolor) return int(row >> (22 - (dx & ~1))) & 3;
    return int(row >> (23 - dx)) & 1;
}

uint8_t expected(VicRig& rig, const std::vector<Sprite>& sprites, int col, int raster) {
    const bool window = raster >= 51 && raster < 251 && col >= 32 && col < 352;
    if (!window) return kBorder;
    for (const auto& s : sprites) {  // in priority order, sprite 0 first
        const int code = sprite_code(rig, s, col, raster);
        if (!code) continue;
        if (!s.multicolor) return s.color;
        return code == 1 ? kMc0 : code == 2 ? s.color : kMc1;
    }
    return kBg0;
}

int count_mismatches(VicRig& rig, const std::vector<Sprite>& sprites, const std::string& what) {
    int mismatches = 0;
    const int first = int(rig.vic->first_visible_line);
    for (int raster = first; raster < first + int(rig.vic->visible_height); ++raster) {
        for (int col = 0; col < Vic::kFrameWidth; ++col) {
            const uint8_t want = expected(rig, sprites, col, raster);
            if (rig.pixel(col, raster) != rig.rgb(want) && mismatches++ < 5) {
                ADD_FAILURE() << what << ": column " << col << " raster " << raster << " want colour " << int(want);
            }
        }
    }
    return mismatches;
}

struct Layout {
    const char* name;
    std::vector<Sprite> sprites;
};

class VicSpriteLayouts : public ::testing::TestWithParam<Layout> {};

TEST_P(VicSpriteLayouts, FrameFollowsTheSpriteRule) {
    const Layout& l = GetParam();
    VicRig rig;
    load_screen(rig);
    for (const auto& s : l.sprites) place(rig, s);
    rig.run_frames(2);
    EXPECT_EQ(count_mismatches(rig, l.sprites, l.name), 0) << l.name;
}

INSTANTIATE_TEST_SUITE_P(
    Sprites, VicSpriteLayouts,
    ::testing::Values(
        Layout{"hires", {Sprite{0, 100, 80}}},
        Layout{"multicolour", {Sprite{3, 200, 120, true, false, false, false, 7}}},
        Layout{"x expanded", {Sprite{5, 150, 60, false, true}}},
        Layout{"y expanded", {Sprite{7, 40, 140, false, false, true, false, 3}}},
        Layout{"both expanded multicolour", {Sprite{2, 60, 100, true, true, true, false, 4}}},
        Layout{"beyond x 255", {Sprite{1, 300, 200}}},
        Layout{"partly in the borders", {Sprite{4, 10, 40}, Sprite{6, 330, 235, false, true, true}}},
        Layout{"overlap, lower number on top",
               {Sprite{0, 120, 100, false, false, false, false, 2}, Sprite{1, 130, 105, true, false, false, false, 5},
                Sprite{6, 125, 110, false, true, false, false, 8}}},
        Layout{"all eight in a row",
               {Sprite{0, 30, 70}, Sprite{1, 60, 70, true}, Sprite{2, 90, 70}, Sprite{3, 120, 70, false, true},
                Sprite{4, 170, 70}, Sprite{5, 200, 70, true}, Sprite{6, 230, 70}, Sprite{7, 260, 70, false, false, true}}}),
    [](const ::testing::TestParamInfo<Layout>& i) { return "case" + std::to_string(i.index); });

// NTSC fetches sprite 2's last byte and sprite 3's pointer in cycles 65 and
// 64 instead of cycle 1.
TEST(VicSprites, NtscSpritesFollowTheRule) {
    VicRig rig(Vic::NTSC);
    load_screen(rig);
    const std::vector<Sprite> sprites = {Sprite{2, 90, 90, true}, Sprite{3, 140, 100, false, true, true},
                                         Sprite{0, 200, 200}, Sprite{7, 250, 60}};
    for (const auto& s : sprites) place(rig, s);
    rig.run_frames(2);
    EXPECT_EQ(count_mismatches(rig, sprites, "ntsc"), 0);
}

TEST(VicSprites, SpriteSpriteCollisionLatchesFlagWithoutMask) {
    VicRig rig;
    load_screen(rig);
    place(rig, Sprite{0, 100, 100});
    place(rig, Sprite{1, 104, 102});
    place(rig, Sprite{2, 250, 150});
    rig.run_frames(2);
    EXPECT_EQ(rig.vic->read_register(0x1E), 0x03);
    EXPECT_EQ(rig.vic->irq_latch & 0x04, 0x04);
    EXPECT_FALSE(rig.vic->irq_asserted());
    EXPECT_EQ(rig.vic->read_register(0x1F), 0x00);
}

// Two sprites overlap in every frame: only the first collision after $D01E
// was read (while it holds zero) latches the interrupt flag.
TEST(VicSprites, SpriteSpriteFlagLatchesOnlyWhileD01EIsClear) {
    for (const bool shortcuts : {true, false}) {
        SCOPED_TRACE(shortcuts ? "shortcuts" : "full path");
        VicRig rig;
        rig.vic->shortcuts = shortcuts;
        load_screen(rig);
        place(rig, Sprite{0, 100, 100});
        place(rig, Sprite{1, 104, 102});
        rig.run_frames(2);
        EXPECT_EQ(rig.vic->irq_latch & 0x04, 0x04);
        rig.w(0x19, 0x04);
        rig.run_frames(2);
        EXPECT_EQ(rig.vic->irq_latch & 0x04, 0) << "$D01E still holds the last collision";
        EXPECT_EQ(rig.vic->read_register(0x1E), 0x03);
        rig.run_frames(1);
        EXPECT_EQ(rig.vic->irq_latch & 0x04, 0x04) << "latched again after the read";
    }
}

TEST(VicSprites, CollisionsOnlyWhereDrawable) {
    VicRig rig;
    load_screen(rig);
    place(rig, Sprite{0, 0, 100});  // columns 8-31: side border
    place(rig, Sprite{1, 2, 100});
    rig.run_frames(2);
    EXPECT_EQ(rig.vic->sprite_collision, 0);
    EXPECT_EQ(rig.vic->irq_latch & 0x06, 0);
}

// A sprite behind the foreground is hidden by foreground pixels and collides
// with them; the background colour does not hide it.
TEST(VicSprites, BackgroundPriorityAndCollision) {
    VicRig rig;
    load_screen(rig);
    uint8_t* b = rig.bank();
    for (int r = 0; r < 8; ++r) b[0x2008 + r] = 0xF0;  // character 1: left half set
    b[0x0400 + 10 * 40 + 10] = 1;                       // row 10, column 10
    rig.color_ram()[10 * 40 + 10] = 2;
    Sprite s{0, 24 + 80 - 4, 50 + 80 - 1, false, false, false, true, 7};
    place(rig, s);
    std::fill(b + 0x3000, b + 0x3000 + 63, 0xFF);
    rig.w(0x1A, 0x02);
    rig.run_frames(2);
    const int raster = 51 + 80;
    EXPECT_EQ(rig.pixel(32 + 76, raster), rig.rgb(7));  // sprite over background colour
    EXPECT_EQ(rig.pixel(32 + 80, raster), rig.rgb(2));  // foreground pixel wins
    EXPECT_EQ(rig.pixel(32 + 84, raster), rig.rgb(7));  // empty half of the character
    EXPECT_EQ(rig.vic->background_collision, 0x01);
    EXPECT_TRUE(rig.vic->irq_asserted());
}

// X writes while a sprite is being fetched only take effect after its DMA ends.
TEST(VicSprites, XIsFixedWhileDmaRuns) {
    VicRig rig;
    load_screen(rig);
    place(rig, Sprite{0, 100, 100});
    std::fill(rig.bank() + 0x3000, rig.bank() + 0x3000 + 63, 0xFF);
    rig.run_frames(1);
    rig.run_to(110, 20);
    rig.w(0x00, 200);
    rig.run_to(115, 1);
    EXPECT_EQ(rig.pixel(108, 112), rig.rgb(1));
    EXPECT_EQ(rig.pixel(208, 112), rig.rgb(kBg0));
    rig.run_frames(1);
    rig.run_to(115, 1);
    EXPECT_EQ(rig.pixel(208, 112), rig.rgb(1));
    EXPECT_EQ(rig.pixel(108, 112), rig.rgb(kBg0));
}

// Clearing $D017 in the cycle before 16 of a line whose flip-flop is clear
// mixes the counters instead of copying them.
TEST(VicSprites, CrunchFormulaOnD017Write) {
    VicRig rig;
    load_screen(rig);
    place(rig, Sprite{0, 100, 100, false, false, true});
    rig.run_to(101, 16);
    ASSERT_EQ(rig.vic->y_expand_ff & 1, 0);
    ASSERT_EQ(rig.vic->mc[0], 3);
    ASSERT_EQ(rig.vic->mc_base[0], 0);
    rig.w(0x17, 0x00);
    rig.step();
    EXPECT_EQ(rig.vic->mc_base[0], (0x2A & (0 & 3)) | (0x15 & (0 | 3)));
}

TEST(VicSprites, SpriteBeyondLastColumnNeverStarts) {
    VicRig rig;
    load_screen(rig);
    place(rig, Sprite{0, 420, 100});
    rig.run_frames(2);
    EXPECT_EQ(count_mismatches(rig, {}, "x 420"), 0);
}

// Switching to 24 rows between lines 247 and 251 keeps the bottom border
// from closing, so sprites show below the usual window.
TEST(VicSprites, OpenTopAndBottomBorder) {
    VicRig rig;
    load_screen(rig);
    place(rig, Sprite{0, 100, 255});
    std::fill(rig.bank() + 0x3000, rig.bank() + 0x3000 + 63, 0xFF);
    for (int frame = 0; frame < 2; ++frame) {
        rig.run_to(249, 10);
        rig.w(0x11, 0x13);  // RSEL off
        rig.run_to(260, 10);
        rig.w(0x11, 0x1B);
        rig.run_frames(1);
    }
    EXPECT_EQ(rig.pixel(120, 260), rig.rgb(1));  // sprite in the opened border
    EXPECT_EQ(rig.pixel(300, 260), rig.rgb(kBg0));
    EXPECT_EQ(rig.pixel(10, 260), rig.rgb(kBorder));  // side border still shut

    VicRig shut;
    load_screen(shut);
    place(shut, Sprite{0, 100, 255});
    shut.run_frames(2);
    EXPECT_EQ(shut.pixel(120, 260), shut.rgb(kBorder));
}

TEST(VicSprites, SpritesOverBorderFlagShowsThemInTheBorder) {
    VicRig rig;
    load_screen(rig);
    place(rig, Sprite{0, 0, 20});
    std::fill(rig.bank() + 0x3000, rig.bank() + 0x3000 + 63, 0xFF);
    rig.vic->sprites_over_border = true;
    rig.run_frames(2);
    EXPECT_EQ(rig.pixel(8, 25), rig.rgb(1));
    EXPECT_EQ(rig.pixel(31, 41), rig.rgb(1));
    EXPECT_EQ(rig.pixel(32, 25), rig.rgb(kBorder));
}

}  // namespace
