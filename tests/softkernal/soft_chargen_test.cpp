#include <gtest/gtest.h>

#include <algorithm>

#include "core/softkernal/soft_chargen.h"
#include "core/softkernal/soft_screen_codes.h"

using namespace vantrel::softkernal;

namespace {

using Rom = std::array<uint8_t, SoftChargen::kSize>;

const uint8_t* glyph(const Rom& rom, int set, int code) { return rom.data() + set * 2048 + code * 8; }

bool all_bytes(const Rom& rom, int set, int code, uint8_t value) {
    const uint8_t* g = glyph(rom, set, code);
    return std::all_of(g, g + 8, [&](uint8_t b) { return b == value; });
}

bool same_glyph(const Rom& rom, int set_a, int code_a, int set_b, int code_b) {
    return std::equal(glyph(rom, set_a, code_a), glyph(rom, set_a, code_a) + 8, glyph(rom, set_b, code_b));
}

int pixels(const Rom& rom, int set, int code) {
    int n = 0;
    for (int r = 0; r < 8; ++r) n += __builtin_popcount(glyph(rom, set, code)[r]);
    return n;
}

}  // namespace

TEST(SoftChargen, LayoutRules) {
    const Rom rom = SoftChargen::generate();
    EXPECT_EQ(rom, SoftChargen::generate());

    // Capitals sit at 1-26 of the upper set and 65-90 of the lower set.
    EXPECT_TRUE(same_glyph(rom, 0, 1, 1, 65));
    EXPECT_TRUE(same_glyph(rom, 0, 26, 1, 90));
    EXPECT_FALSE(same_glyph(rom, 0, 1, 1, 1));  // small a differs from A

    // Reverse half: complement of the first half, except the lower set's blanks.
    for (int set = 0; set < 2; ++set) {
        for (int c = 0; c < 128; ++c) {
            const bool lower_blank = set == 1 && (c == 64 || (c >= 91 && c <= 95));
            for (int r = 0; r < 8; ++r) {
                const uint8_t expected = lower_blank ? 0 : uint8_t(~glyph(rom, set, c)[r]);
                ASSERT_EQ(glyph(rom, set, c + 128)[r], expected) << "set " << set << " code " << c;
            }
        }
    }
    for (int c : {64, 91, 92, 93, 94, 95, 192, 219, 220, 221, 222, 223}) EXPECT_TRUE(all_bytes(rom, 1, c, 0)) << c;
    for (int set = 0; set < 2; ++set) {
        EXPECT_TRUE(all_bytes(rom, set, 32, 0x00));
        EXPECT_TRUE(all_bytes(rom, set, 160, 0xFF));
        EXPECT_TRUE(all_bytes(rom, set, 96, 0x00));
        EXPECT_TRUE(all_bytes(rom, set, 224, 0xFF));
    }
    // Shared glyphs: @, punctuation and digits, and the block graphics 96-127.
    for (int c : {0, 27, 28, 31, 33, 48, 57, 63, 97, 102, 127}) EXPECT_TRUE(same_glyph(rom, 0, c, 1, c)) << c;

    // Every visible character has pixels and every printable code is distinct.
    for (int c = 0; c < 128; ++c) {
        if (c == 32 || c == 96) continue;
        EXPECT_GT(pixels(rom, 0, c), 0) << c;
        for (int d = 0; d < c; ++d) {
            if (d == 32 || d == 96) continue;
            if ((c == 66 && d == 93) || (c == 93 && d == 66)) continue;  // two vertical lines
            EXPECT_FALSE(same_glyph(rom, 0, c, 0, d)) << c << " vs " << d;
        }
    }
}

TEST(SoftChargen, GlyphRowsByRule) {
    const Rom rom = SoftChargen::generate();
    // Block graphics are defined by their area.
    EXPECT_TRUE(all_bytes(rom, 0, 97, 0xF0));                       // left half
    EXPECT_EQ(glyph(rom, 0, 98)[0], 0x00);                          // lower half
    EXPECT_EQ(glyph(rom, 0, 98)[7], 0xFF);
    EXPECT_EQ(glyph(rom, 0, 99)[0], 0xFF);                          // top edge
    EXPECT_EQ(glyph(rom, 0, 100)[7], 0xFF);                         // bottom edge
    EXPECT_NE(glyph(rom, 0, 102)[0], glyph(rom, 0, 102)[1]);        // checkerboard alternates
    EXPECT_EQ(uint8_t(glyph(rom, 0, 102)[0] ^ glyph(rom, 0, 102)[1]), 0xFF);
    // Letters keep a blank bottom row and left column, so text does not touch.
    for (int c = 1; c <= 26; ++c) {
        EXPECT_EQ(glyph(rom, 0, c)[7], 0) << c;
        for (int r = 0; r < 8; ++r) EXPECT_EQ(glyph(rom, 0, c)[r] & 0x80, 0) << c;
    }
    // Descenders of g, j, p, q, y reach the bottom row.
    for (int c : {7, 10, 16, 17, 25}) EXPECT_NE(glyph(rom, 1, c)[7], 0) << c;
}

TEST(SoftScreenCodes, Tables) {
    struct Case { uint8_t petscii, screen; };
    const Case cases[] = {{65, 1},     {90, 26},    {193, 65},  {13, 0x8D},  {0, 0x80},  {32, 32},
                          {48, 48},    {64, 0},     {96, 64},   {127, 95},   {147, 0xD3}, {160, 96},
                          {191, 127},  {192, 64},   {254, 126}, {255, 0x5E}};
    for (const auto& c : cases) EXPECT_EQ(SoftScreenCodes::kPetsciiToScreen[c.petscii], c.screen) << int(c.petscii);

    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[1], 'A');
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[26], 'Z');
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x30], '0');
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x2E], '.');
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x4D], '\\');
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x4E], '/');
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x41], 0xC1);
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x60], '.');
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x00], '@');
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x1C], 0x5C);  // pound
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x1E], '^');   // up arrow
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x1F], '_');   // left arrow
    EXPECT_EQ(SoftScreenCodes::kScreenToAscii[0x81], '.');
}
