// The drawing shortcuts against the full path: register writes that land in
// the middle of lines, where a cycle moves between the plain text and idle
// border steps and the full canvas step, draw the same frame either way.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/chips/cia.h"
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
    uint8_t sprites = 0;  // $D01E
    uint8_t background = 0;  // $D01F
    uint8_t collisions() const { return uint8_t(sprites | background); }
};

Result result_of(const VicRig& rig) {
    Result r;
    const uint32_t* fb = rig.vic->frame_pixels();
    r.pixels.assign(fb, fb + Vic::kFrameWidth * Vic::kFrameHeight);
    r.irq_latch = rig.vic->irq_latch;
    r.sprites = rig.vic->sprite_collision;
    r.background = rig.vic->background_collision;
    return r;
}

void expect_same(const Result& fast, const Result& full) {
    ASSERT_EQ(fast.pixels.size(), full.pixels.size());
    for (size_t i = 0; i < fast.pixels.size(); ++i) {
        ASSERT_EQ(fast.pixels[i], full.pixels[i])
            << "column " << i % Vic::kFrameWidth << ", row " << i / Vic::kFrameWidth;
    }
    EXPECT_EQ(fast.irq_latch, full.irq_latch);
    EXPECT_EQ(fast.sprites, full.sprites);
    EXPECT_EQ(fast.background, full.background);
}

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
    return result_of(rig);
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
    expect_same(fast, run_with_writes(false, writes));
    // The sprite met the text.
    EXPECT_NE(fast.collisions(), 0);
}

// Text in bank 0 with its characters in the character ROM, where runs of
// plain cycles are put off until something could see them; CIA 2 picks the
// bank. Writes at `address` go through the memory map, so a bank change
// reaches the chip the way the processor's does.
struct RomTextRig {
    VicRig rig;
    Cia2 cia2;
    explicit RomTextRig(bool shortcuts) {
        rig.mem->cia2 = &cia2;
        rig.mem->vic = rig.vic.get();
        rig.vic->shortcuts = shortcuts;
        vic_test::fill_pattern(rig.mem->rom() + 0xD000, 0x1000, 11);
        uint8_t* ram = rig.mem->ram();
        vic_test::fill_pattern(ram + 0x0400, 1000, 12);
        vic_test::fill_pattern(ram + 0x2000, 0x800, 13);
        // Bank 1 holds other text at the same places, for the bank switches.
        vic_test::fill_pattern(ram + 0x4400, 1000, 14);
        vic_test::fill_pattern(ram + 0x5000, 0x800, 15);
        vic_test::fill_pattern(ram + 0x0800, 64, 16);
        vic_test::fill_pattern(rig.color_ram(), 1024, 17);
        ram[0x07F8] = 0x20;  // sprite 0's data at $0800
        w(0xDD02, 0x03);
        w(0xDD00, 0x03);  // bank 0
        w(0xD020, 14);
        w(0xD021, 6);
        w(0xD018, 0x14);  // matrix $0400, characters $1000 (ROM)
        w(0xD011, 0x1B);
        w(0xD016, 0x08);
        w(0xD000, 120);
        w(0xD001, 150);
        w(0xD027, 1);
    }
    void w(uint16_t address, uint8_t value) { rig.mem->write_byte(address, value); }
};

struct MapWrite {
    uint32_t line;
    uint32_t cycle;
    uint16_t address;
    uint8_t value;
};

Result run_rom_text(bool shortcuts, const std::vector<MapWrite>& writes) {
    RomTextRig r(shortcuts);
    VicRig& rig = r.rig;
    rig.run_frames(1);
    const uint32_t frame = rig.vic->frame_counter;
    for (const MapWrite& w : writes) {
        rig.run_to(w.line, w.cycle);
        r.w(w.address, w.value);
    }
    while (rig.vic->frame_counter == frame) rig.step();
    return result_of(rig);
}

TEST(VicShortcuts, WritesInsidePutOffCanvasRunsDrawTheSameAsTheFullPath) {
    const std::vector<MapWrite> writes = {
        {60, 18, 0xD021, 11},  // at the first cycle of a run
        {61, 54, 0xD021, 6},   // at its last
        {62, 55, 0xD021, 3},
        {63, 30, 0xD021, 6},
        {66, 30, 0xDD00, 0x02},  // bank 1: characters from RAM
        {67, 20, 0xDD00, 0x03},  // and back to the ROM
        {67, 30, 0xD021, 9},  // inside a badline's run, whose fetches stay in their cycles
        {68, 40, 0xDD02, 0x00},  // direction bits off: bank 0 again
        {69, 41, 0xDD02, 0x03},
        {70, 25, 0xDD00, 0x07},  // a port write that keeps the bank
        {72, 30, 0xD018, 0x18},  // characters from RAM at $2000
        {73, 30, 0xD018, 0x14},
        {75, 20, 0xD018, 0x18},  // a badline again
        {75, 33, 0xD016, 0x09},  // X scroll
        {75, 44, 0xD018, 0x14},
        {76, 20, 0xD016, 0x08},
        {80, 35, 0xD011, 0x1C},  // Y scroll: a badline made mid-line
        {81, 22, 0xD011, 0x1B},
        {90, 26, 0xD016, 0x18},  // multicolour
        {91, 26, 0xD016, 0x08},
        {100, 40, 0xD011, 0x0B},  // display off and on
        {104, 40, 0xD011, 0x1B},
        {150, 15, 0xD015, 1},  // the sprite shown from its line, runs end at its X
        {155, 20, 0xD000, 200},  // X moved ahead of a run, behind it, past 255
        {157, 40, 0xD000, 60},
        {159, 24, 0xD010, 0x01},
        {160, 30, 0xD010, 0x00},
        {161, 20, 0xD01D, 0x01},  // wide, then multicolour
        {163, 20, 0xD01C, 0x01},
        {165, 20, 0xD000, 120},
        {170, 40, 0xD015, 0},
        {255, 30, 0xD020, 2},  // border colour under the text and below it
        {270, 44, 0xD020, 7},
    };
    const Result fast = run_rom_text(true, writes);
    expect_same(fast, run_rom_text(false, writes));
    EXPECT_NE(fast.collisions(), 0);
}

// Overlapping sprites over patterned text: each sprite's pixels of a cycle
// are shifted on their own when nothing else happens in the cycle, which
// must leave the same pixels, collisions and flags as the pixel-by-pixel walk.
struct SpriteCase {
    const char* name;
    uint8_t enable, multicolor, x_expand, behind;
    uint8_t x[4];
    uint8_t y[4];
};

Result run_sprites(bool shortcuts, const SpriteCase& c) {
    VicRig rig;
    load_text_screen(rig, shortcuts);
    uint8_t* b = rig.bank();
    for (int n = 0; n < 4; ++n) {
        b[0x07F8 + n] = uint8_t(0x24 + n);  // data at $0900 + 64 n
        vic_test::fill_pattern(b + 0x0900 + 64 * n, 63, 20 + n);
        rig.w(uint8_t(2 * n), c.x[n]);
        rig.w(uint8_t(2 * n + 1), c.y[n]);
        rig.w(uint8_t(0x27 + n), uint8_t(n + 2));
    }
    rig.w(0x25, 7);
    rig.w(0x26, 11);
    rig.w(0x1C, c.multicolor);
    rig.w(0x1D, c.x_expand);
    rig.w(0x1B, c.behind);
    rig.w(0x15, c.enable);
    rig.run_frames(2);
    return result_of(rig);
}

TEST(VicShortcuts, SpritesShiftedOnTheirOwnDrawTheSameAsThePixelWalk) {
    const SpriteCase cases[] = {
        {"two overlapping", 0x03, 0x00, 0x00, 0x00, {100, 108, 0, 0}, {90, 95, 0, 0}},
        {"behind the text, wide", 0x07, 0x00, 0x05, 0x06, {60, 70, 80, 0}, {100, 104, 108, 0}},
        {"multicolour and wide", 0x0F, 0x0B, 0x0A, 0x01, {150, 160, 170, 180}, {120, 122, 124, 126}},
        {"in the side border", 0x03, 0x02, 0x01, 0x00, {4, 250, 0, 0}, {140, 140, 0, 0}},
    };
    for (const SpriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Result fast = run_sprites(true, c);
        expect_same(fast, run_sprites(false, c));
        EXPECT_NE(fast.collisions(), 0);
    }
}

}  // namespace
