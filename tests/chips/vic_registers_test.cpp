/*
 * Checks the VIC-II register file through rig.w and read_register: read-back values, $D018 base
 * decoding, the raster compare and interrupt latch, collision clearing, reset, and the 92-byte
 * state block written by save_state and read by load_state. Each test builds its own VicRig. Cases
 * that depend on the raster position first advance with run_to to a line and cycle. save is
 * declared ahead so the register tests can look at block offsets before it is defined.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/cpu/cpu.h"
#include "tests/chips/vic_fixture.h"

using vic_test::VicRig;

namespace {

// One write to reg and the value a read of the same register must then return.
struct RegCase {
    uint8_t reg;
    uint8_t write;
    uint8_t read;
};

// What a processor read returns after a write, for every register whose read
// does not depend on the raster position: bits the chip does not latch read
// as 1 ($D016 bits 6-7, $D018 bit 0, $D01A bits 4-7, the colours' bits 4-7).
TEST(VicRegisters, ReadBackTable) {
    // Worked cases: $D016 0x08 reads 0xC8 because bits 6-7 are forced high, $D018 0x00 reads 0x01
    // because of bit 0, and $D020 0x00 reads 0xF0. Writes to $D013/$D014 leave the light pen latch
    // at 0. With the extra registers off by default, $D02F-$D03F read 0xFF whatever was written.
    const RegCase cases[] = {
        {0x00, 0x12, 0x12}, {0x01, 0x34, 0x34}, {0x0E, 0xFE, 0xFE}, {0x0F, 0x01, 0x01}, {0x10, 0xA5, 0xA5},
        {0x13, 0x55, 0x00}, {0x14, 0x55, 0x00}, {0x15, 0xFF, 0xFF}, {0x16, 0xFF, 0xFF}, {0x16, 0x08, 0xC8},
        {0x16, 0x37, 0xF7}, {0x17, 0x81, 0x81}, {0x18, 0x14, 0x15}, {0x18, 0x00, 0x01}, {0x1A, 0x05, 0xF5},
        {0x1A, 0xFF, 0xFF}, {0x1B, 0x3C, 0x3C}, {0x1C, 0xC3, 0xC3}, {0x1D, 0x99, 0x99}, {0x20, 0x00, 0xF0},
        {0x20, 0xFE, 0xFE}, {0x21, 0x36, 0xF6}, {0x22, 0x01, 0xF1}, {0x23, 0x0F, 0xFF}, {0x24, 0xF7, 0xF7},
        {0x25, 0x8B, 0xFB}, {0x26, 0x10, 0xF0}, {0x27, 0xE1, 0xF1}, {0x2E, 0x0C, 0xFC}, {0x2F, 0x00, 0xFF},
        {0x30, 0x00, 0xFF}, {0x31, 0x00, 0xFF}, {0x3F, 0x00, 0xFF},
    };
    for (const auto& c : cases) {
        VicRig rig;
        rig.w(c.reg, c.write);
        EXPECT_EQ(rig.vic->read_register(c.reg), c.read) << std::hex << "reg $" << int(c.reg);
        // The chip repeats every 64 bytes.
        EXPECT_EQ(rig.vic->read_register(uint8_t(c.reg + 0x40)), c.read) << std::hex << "reg $" << int(c.reg);
    }
}

// Forward declaration, so the tests above the state block section can use save.
std::string save(const Vic& v);

// The unused bits are only read as 1: the registers keep all eight bits as
// written, so the state block carries them unchanged.
TEST(VicRegisters, UnusedBitsReadAsOneButAreStoredAsWritten) {
    VicRig rig;
    rig.w(0x16, 0x08);
    rig.w(0x20, 0x00);
    rig.w(0x21, 0x36);
    rig.w(0x2E, 0x0C);
    EXPECT_EQ(rig.vic->read_register(0x16), 0xC8);
    EXPECT_EQ(rig.vic->read_register(0x20), 0xF0);
    const std::string block = save(*rig.vic);
    // The block holds the raw written values, 0x0C and 0x08, without the high bits that the reads
    // just showed.
    EXPECT_EQ(uint8_t(block[31]), 0x0C);  // sprite 7 colour
    EXPECT_EQ(uint8_t(block[76]), 0x00);  // border
    EXPECT_EQ(uint8_t(block[77]), 0x36);  // background 0
    EXPECT_EQ(uint8_t(block[83]), 0x08);  // $D016
}

// $D018 0x14: bits 4-7 = 1 give a matrix at 1 * $400 = $0400, bits 1-3 = 2 give characters at 2 *
// $800 = $1000, and clear bit 3 gives a bitmap at $0000. With 0xF8 the values are 15 * $400 =
// $3C00, 4 * $800 = $2000, and bit 3 set gives a bitmap at $2000.
TEST(VicRegisters, MemorySetupDecodesBases) {
    VicRig rig;
    rig.w(0x18, 0x14);
    EXPECT_EQ(rig.vic->video_matrix_base, 0x0400);
    EXPECT_EQ(rig.vic->char_base, 0x1000);
    EXPECT_EQ(rig.vic->bitmap_base, 0x0000);
    rig.w(0x18, 0xF8);
    EXPECT_EQ(rig.vic->video_matrix_base, 0x3C00);
    EXPECT_EQ(rig.vic->char_base, 0x2000);
    EXPECT_EQ(rig.vic->bitmap_base, 0x2000);
}

// With extra_registers_enabled, $D02F and $D030 stop reading 0xFF. 0xFA is 0x02 | 0xF8, so five
// high bits of $D02F read as 1. 0xFD is 0x01 | 0xFC, so six high bits of $D030 read as 1.
TEST(VicRegisters, ExtraRegistersWhenEnabled) {
    VicRig rig;
    rig.vic->extra_registers_enabled = true;
    rig.w(0x2F, 0x02);
    rig.w(0x30, 0x01);
    EXPECT_EQ(rig.vic->read_register(0x2F), 0xFA);
    EXPECT_EQ(rig.vic->read_register(0x30), 0xFD);
}

TEST(VicRegisters, D011Bit7SetsCompareBit8NotRasterBit) {
    VicRig rig;
    rig.run_to(20, 10);
    rig.w(0x11, 0x9B);
    EXPECT_EQ(rig.vic->read_register(0x11), 0x1B);
    EXPECT_EQ(rig.vic->raster_compare, 0x100);
    rig.w(0x12, 0x2C);
    EXPECT_EQ(rig.vic->raster_compare, 0x12C);
    EXPECT_EQ(rig.vic->read_register(0x12), 20);
}

// A read of $D01E returns the bits and clears them. A write clears the bits it sets: writing 0x02
// to $D01F turns 0x42 into 0x40, and writing 0xFF to $D01E clears everything.
TEST(VicRegisters, CollisionRegistersClearOnReadAndWrite) {
    VicRig rig;
    rig.vic->sprite_collision = 0x81;
    rig.vic->background_collision = 0x42;
    EXPECT_EQ(rig.vic->read_register(0x1E), 0x81);
    EXPECT_EQ(rig.vic->read_register(0x1E), 0x00);
    rig.w(0x1F, 0x02);
    EXPECT_EQ(rig.vic->read_register(0x1F), 0x40);
    rig.vic->sprite_collision = 0xFF;
    rig.w(0x1E, 0xFF);
    EXPECT_EQ(rig.vic->sprite_collision, 0);
}

// The raster flag latches whatever $D01A holds; only the IRQ output is masked,
// so a program can poll $D019 with the interrupt off.
TEST(VicInterrupts, RasterFlagLatchesWithoutMask) {
    VicRig rig;
    EXPECT_EQ(rig.vic->read_register(0x19), 0x70);
    rig.w(0x12, 100);
    rig.run_to(100, 2);
    EXPECT_EQ(rig.vic->irq_latch & 1, 1);
    EXPECT_FALSE(rig.vic->irq_asserted());
    EXPECT_EQ(rig.vic->read_register(0x19), 0x71);  // bit 7 follows the IRQ output
    rig.w(0x1A, 0x01);
    EXPECT_TRUE(rig.vic->irq_asserted());
    EXPECT_EQ(rig.vic->read_register(0x19), 0xF1);
    rig.w(0x19, 0xFF);
    EXPECT_EQ(rig.vic->read_register(0x19), 0x70);
    EXPECT_FALSE(rig.vic->irq_asserted());
    // Reaching the next line does not latch the flag again; only a line equal to the compare value
    // does.
    rig.run_to(101, 2);
    EXPECT_EQ(rig.vic->irq_latch, 0);
}

// Writing a compare value equal to the current line latches the flag without waiting for the next
// line change. Writing the same value again after the acknowledge latches nothing.
TEST(VicInterrupts, CompareWriteOnCurrentLineLatchesAtOnce) {
    VicRig rig;
    rig.run_to(77, 30);
    rig.w(0x12, 77);
    EXPECT_EQ(rig.vic->irq_latch & 1, 1);
    rig.w(0x19, 0x01);
    rig.w(0x12, 77);  // unchanged value: no new flag
    EXPECT_EQ(rig.vic->irq_latch & 1, 0);
}

TEST(VicInterrupts, RasterFlagOnLineBeyond255) {
    VicRig rig;
    rig.w(0x11, 0x9B);
    rig.w(0x12, 0x04);  // compare 260
    rig.w(0x1A, 0x01);
    rig.run_to(259, 63);
    EXPECT_FALSE(rig.vic->irq_asserted());
    rig.step();
    EXPECT_TRUE(rig.vic->irq_asserted());
    EXPECT_EQ(rig.vic->raster_line(), 260u);
}

// trigger_light_pen latches bit 3 (0x08), but cpu.irq_line stays low while $D01A masks it. The
// latch is cleared before the second trigger, so that trigger latches the flag again with the mask
// set and raises the processor's line.
TEST(VicInterrupts, LightPenTriggerLatchesAndDrivesCpu) {
    VicRig rig;
    Cpu6510 cpu;
    rig.vic->cpu = &cpu;
    rig.vic->trigger_light_pen(10, 10);
    EXPECT_EQ(rig.vic->irq_latch, 0x08);
    EXPECT_FALSE(cpu.irq_line);
    rig.vic->irq_latch = 0;
    rig.w(0x1A, 0x08);
    rig.vic->trigger_light_pen(10, 10);
    EXPECT_TRUE(cpu.irq_line);
}

TEST(VicRegisters, ResetKeepsRegistersAndCycle) {
    VicRig rig;
    rig.w(0x20, 0x06);
    rig.w(0x11, 0x1B);
    rig.w(0x1A, 0x01);
    rig.w(0x15, 0xFF);
    rig.run_to(300, 17);
    rig.vic->irq_latch = 0x01;
    rig.vic->reset();
    EXPECT_EQ(rig.vic->cycle, 17u);
    EXPECT_EQ(rig.vic->raster_line(), 256u);  // low byte restarts, bit 8 stays
    EXPECT_EQ(rig.vic->border_color, 0x06);
    EXPECT_EQ(rig.vic->irq_latch, 0x01);
    EXPECT_EQ(rig.vic->sprite_enable, 0xFF);
    EXPECT_EQ(rig.vic->sprite_dma, 0);
    EXPECT_EQ(rig.vic->y_expand_ff, 0xFF);
    EXPECT_TRUE(rig.vic->main_border_ff);
    EXPECT_EQ(rig.vic->bus_byte, 0xFF);
}

// ---- state block ----------------------------------------------------------

std::string save(const Vic& v) {
    // save_state must report success, and the stream's bytes become the block.
    std::ostringstream out;
    EXPECT_TRUE(v.save_state(out));
    return out.str();
}

// Every register from 0 to $2E except $D011, $D012, $D019, $D01E and $D01F gets r * 7 + 3. For
// example, register $27 gets 39 * 7 + 3 = 276, stored as 276 & 0xFF = 20 at offset 24. Offset 84
// holds 300 & 0xFF = 0x2C, bit 7 of offset 82 holds raster bit 8, and offset 85 holds the compare
// value.
TEST(VicState, BlockLayoutAndRoundTrip) {
    VicRig rig;
    for (uint8_t r = 0; r <= 0x2E; ++r) {
        if (r != 0x11 && r != 0x12 && r != 0x19 && r != 0x1E && r != 0x1F) rig.w(r, uint8_t(r * 7 + 3));
    }
    rig.w(0x15, 0xFF);
    rig.w(0x12, 0x2F);
    rig.run_to(300, 20);
    rig.vic->sprite_collision = 0x11;
    const std::string block = save(*rig.vic);
    ASSERT_EQ(block.size(), 92u);
    EXPECT_EQ(uint8_t(block[0]), 3);           // sprite 0 X
    EXPECT_EQ(uint8_t(block[8]), 10);          // sprite 0 Y
    EXPECT_EQ(uint8_t(block[24]), (0x27 * 7 + 3) & 0xFF);
    EXPECT_EQ(uint8_t(block[74]), 0x11);
    EXPECT_EQ(uint8_t(block[84]), 0x2C);       // raster 300
    EXPECT_EQ(uint8_t(block[82]) & 0x80, 0x80);
    EXPECT_EQ(uint8_t(block[85]), 0x2F);
    EXPECT_EQ(uint8_t(block[91]), rig.vic->memory_setup);

    // Loading into a second rig and saving again must give the same 92 bytes, and bus_byte still
    // reads 0xFF after the load.
    VicRig other;
    std::istringstream in(block);
    ASSERT_TRUE(other.vic->load_state(in));
    EXPECT_EQ(save(*other.vic), block);
    EXPECT_EQ(other.vic->raster_line(), 300u);
    EXPECT_EQ(other.vic->graphics_mode, rig.vic->graphics_mode);
    EXPECT_EQ(other.vic->bus_byte, 0xFF);
}

// load_state decodes memory_setup 0x14 into the same bases as a $D018 write. Any nonzero byte at
// offset 81, here 0x7F, sets sprites_over_border and saves back as 1. The byte at 36 + 5 * 3 sets
// sprite_flag_saved[3]. ECM, BMM and MCM together give graphics_mode 4 | 2 | 1 = 7.
TEST(VicState, LoadDecodesAndNormalisesFlags) {
    std::string block(92, '\0');
    block[91] = 0x14;
    block[81] = 0x7F;
    block[36 + 5 * 3] = 0x02;
    block[82] = 0x60;  // ECM + BMM
    block[83] = 0x10;  // MCM
    VicRig rig;
    std::istringstream in(block);
    ASSERT_TRUE(rig.vic->load_state(in));
    EXPECT_EQ(rig.vic->memory_setup, 0x14);
    EXPECT_EQ(rig.vic->video_matrix_base, 0x0400);
    EXPECT_EQ(rig.vic->char_base, 0x1000);
    EXPECT_TRUE(rig.vic->sprites_over_border);
    EXPECT_TRUE(rig.vic->sprite_flag_saved[3]);
    EXPECT_EQ(rig.vic->graphics_mode, 7);
    EXPECT_EQ(uint8_t(save(*rig.vic)[81]), 1);
}

// 91 bytes is one short of the 92-byte block, so load_state must fail.
TEST(VicState, ShortStreamFails) {
    VicRig rig;
    std::istringstream in(std::string(91, '\0'));
    EXPECT_FALSE(rig.vic->load_state(in));
}

}  // namespace
