// The Direct-to-TV DMA unit and blitter on memory built in the test.
#include <gtest/gtest.h>

#include <vector>

#include "core/cpu/dtv_blitter.h"

namespace {

// Both the RAM and the flash handed to the unit are this size, 2 MB each.
constexpr uint32_t kSize = 0x200000;

// The three buffers are declared before unit, so they exist when its constructor takes their
// pointers and they outlive it on destruction. flash is filled with $EE so that a read from it can
// be told apart from zeroed RAM, and low is the machine's own 64 KB.
struct BlitterRig {
    std::vector<uint8_t> ram = std::vector<uint8_t>(kSize);
    std::vector<uint8_t> flash = std::vector<uint8_t>(kSize, 0xEE);
    std::vector<uint8_t> low = std::vector<uint8_t>(0x10000);
    DtvBlitter unit{ram.data(), kSize, flash.data(), kSize, low.data(), 0x10000};

    // Writes the bytes through write_register to consecutive registers, starting at reg.
    void set(uint8_t reg, std::initializer_list<uint8_t> bytes) {
        for (const uint8_t b : bytes) unit.write_register(reg++, b);
    }
    // Source and destination of the DMA as registers 0-5 take them.
    void dma(uint8_t src_bank, uint16_t src, uint8_t dst_bank, uint16_t dst, uint16_t length) {
        set(0, {uint8_t(src), uint8_t(src >> 8), src_bank, uint8_t(dst), uint8_t(dst >> 8), dst_bank});
        set(10, {uint8_t(length), uint8_t(length >> 8)});
    }
    // Blitter addresses in whole bytes (RAM offsets).
    void blit(uint32_t a, uint32_t b, uint32_t d, uint16_t count) {
        set(32, {uint8_t(a), uint8_t(a >> 8), uint8_t(a >> 16)});
        set(40, {uint8_t(b), uint8_t(b >> 8), uint8_t(b >> 16)});
        set(48, {uint8_t(d), uint8_t(d >> 8), uint8_t(d >> 16)});
        set(56, {uint8_t(count), uint8_t(count >> 8)});
    }
};

// A new unit reads 1 in registers 6 and 8, 16 in registers 39, 47 and 55, and 0 everywhere else;
// reset returns register 7 to 0 after it was set to $12.
TEST(DtvBlitter, ConstructionValues) {
    BlitterRig rig;
    for (uint8_t r = 0; r < 64; ++r) {
        const uint8_t want = (r == 6 || r == 8) ? 1 : (r == 39 || r == 47 || r == 55) ? 16 : 0;
        EXPECT_EQ(rig.unit.read_register(r), want) << int(r);
    }
    EXPECT_EQ(rig.unit.read_register(0x40 + 6), 1) << "the number is taken modulo 64";
    EXPECT_EQ(rig.unit.revision, 3u);
    rig.set(7, {0x12});
    rig.unit.reset();
    EXPECT_EQ(rig.unit.read_register(7), 0);
}

// Bank $41 is RAM offset $10000 and bank $42 is offset $20000. Writing $0D to register 31 copies
// upwards. The later $01 leaves the start registers unchanged and copies downwards from the same
// starts, so source addresses $FFFF and below read low ($5F, $5E, $5D), not ram[$FFFF].
TEST(DtvBlitter, DmaCopiesUpwardsAndDownwards) {
    BlitterRig rig;
    for (int i = 0; i < 4; ++i) rig.ram[0x10000 + i] = uint8_t(0xA0 + i);
    rig.ram[0x10000 - 1] = 0x9F;  // shadowed: the machine's RAM answers below $10000
    rig.low[0xFFFF] = 0x5F;
    rig.low[0xFFFE] = 0x5E;
    rig.low[0xFFFD] = 0x5D;
    rig.dma(0x41, 0x0000, 0x42, 0x0000, 4);
    rig.set(31, {0x0D});
    EXPECT_EQ(std::vector<uint8_t>(rig.ram.begin() + 0x20000, rig.ram.begin() + 0x20004),
              (std::vector<uint8_t>{0xA0, 0xA1, 0xA2, 0xA3}));

    rig.set(31, {0x01});
    EXPECT_EQ(rig.ram[0x20000], 0xA0);
    EXPECT_EQ(rig.ram[0x1FFFF], 0x5F);
    EXPECT_EQ(rig.ram[0x1FFFE], 0x5E);
    EXPECT_EQ(rig.ram[0x1FFFD], 0x5D);
}

// A copy from flash to RAM works, but a copy from RAM to flash leaves flash as it was. Writing $0F
// to register 31 swaps: two RAM bytes exchange places, while a swap with flash puts the flash byte
// $42 into RAM and flash keeps $42.
TEST(DtvBlitter, DmaFlashIsReadOnlyAndSwapExchanges) {
    BlitterRig rig;
    rig.flash[0x1234] = 0x42;
    rig.dma(0x00, 0x1234, 0x41, 0x0000, 1);  // flash to RAM
    rig.set(31, {0x0D});
    EXPECT_EQ(rig.ram[0x10000], 0x42);

    rig.ram[0x10000] = 0x11;
    rig.dma(0x41, 0x0000, 0x00, 0x1234, 1);  // RAM to flash: read only
    rig.set(31, {0x0D});
    EXPECT_EQ(rig.flash[0x1234], 0x42);

    // Swap between two RAM areas, and between flash and RAM.
    rig.ram[0x30000] = 0x33;
    rig.ram[0x40000] = 0x44;
    rig.dma(0x43, 0x0000, 0x44, 0x0000, 1);
    rig.set(31, {0x0F});
    EXPECT_EQ(rig.ram[0x30000], 0x44);
    EXPECT_EQ(rig.ram[0x40000], 0x33);
    rig.dma(0x00, 0x1234, 0x44, 0x0000, 1);
    rig.set(31, {0x0F});
    EXPECT_EQ(rig.ram[0x40000], 0x42);
    EXPECT_EQ(rig.flash[0x1234], 0x42);
}

// A destination in bank $40 below $10000 lands in both low and ram.
TEST(DtvBlitter, DmaBelow64KReachesTheMachinesRam) {
    BlitterRig rig;
    rig.ram[0x50000] = 0x77;
    rig.dma(0x45, 0x0000, 0x40, 0x0400, 1);
    rig.set(31, {0x0D});
    EXPECT_EQ(rig.low[0x0400], 0x77);
    EXPECT_EQ(rig.ram[0x0400], 0x77);
}

// With a line length of 2 and a modulo of 2, the copy takes two bytes and skips two, giving 0, 1,
// 4, 5, 8, 9 over three lines. The source therefore ends at $10000 + 3 × 4 = $1000C and the
// destination at $20006. Register 2 reads $C1 because bits 6 and 7 of the bank byte $41 | $80 are
// kept.
TEST(DtvBlitter, DmaLinesModuloAndWriteBack) {
    BlitterRig rig;
    for (int i = 0; i < 16; ++i) rig.ram[0x10000 + i] = uint8_t(i);
    rig.dma(0x41 | 0x80, 0x0000, 0x42, 0x0000, 6);
    rig.set(12, {2, 0});  // source modulo
    rig.set(16, {2, 0});  // source line length
    rig.set(29, {0x0A});
    rig.set(31, {0x8D});
    EXPECT_EQ(std::vector<uint8_t>(rig.ram.begin() + 0x20000, rig.ram.begin() + 0x20006),
              (std::vector<uint8_t>{0, 1, 4, 5, 8, 9}));
    // Final addresses: source $01000C (bits 6-7 of register 2 kept), destination $020006.
    EXPECT_EQ(rig.unit.read_register(0), 0x0C);
    EXPECT_EQ(rig.unit.read_register(1), 0x00);
    EXPECT_EQ(rig.unit.read_register(2), 0xC1);
    EXPECT_EQ(rig.unit.read_register(3), 0x06);
    EXPECT_EQ(rig.unit.read_register(5), 0x42);

    // Register 31 reads $02 after a run started with $8D. Writing $01 to register 29 clears it,
    // and a run started with $0D leaves it at 0.
    EXPECT_EQ(rig.unit.read_register(31), 0x02) << "done, not busy";
    rig.set(29, {0x01});
    EXPECT_EQ(rig.unit.read_register(31), 0x00);
    rig.dma(0x41, 0, 0x42, 0, 1);
    rig.set(31, {0x0D});
    EXPECT_EQ(rig.unit.read_register(31), 0x00) << "done only with bit 7";
}

// From $CA and $5C the eight operations give: AND $48, NAND $B7, NOR $21, OR $DE, XOR $96, XNOR
// $69, the sum $126 kept as $26, and the difference $CA - $5C = $6E.
TEST(DtvBlitter, BlitOperations) {
    // a = $CA, b = $5C, no shift: every operation of register 62 bits 3-5.
    const uint8_t want[8] = {0x48, 0xB7, 0x21, 0xDE, 0x96, 0x69, 0x26, 0x6E};
    for (uint8_t op = 0; op < 8; ++op) {
        SCOPED_TRACE(int(op));
        BlitterRig rig;
        rig.ram[0x10000] = 0xCA;
        rig.ram[0x20000] = 0x5C;
        rig.blit(0x10000, 0x20000, 0x30000, 1);
        rig.set(62, {uint8_t(op << 3)});
        // Writing $0F to register 58 starts the blit, and the result is already in RAM on the next
        // line.
        rig.set(58, {0x0F});
        EXPECT_EQ(rig.ram[0x30000], want[op]);
    }
}

// Setting register 39 to 8 instead of its default 16 moves source A half a byte per step. The
// output equals A alone, so with register 59 at $01 source B contributes 0 to the OR, not
// ram[$20000] = $FF.
TEST(DtvBlitter, BlitShiftHalfStepsAndSourceBOff) {
    BlitterRig rig;
    rig.ram[0x10000] = 0x12;
    rig.ram[0x10001] = 0x34;
    rig.ram[0x20000] = 0xFF;
    // Source A at half a byte per step: each byte is read twice.
    rig.blit(0x10000, 0x20000, 0x30000, 4);
    rig.set(39, {8});
    rig.set(59, {0x01});          // source B off
    rig.set(62, {uint8_t(3 << 3)});  // b OR n
    rig.set(58, {0x0F});
    EXPECT_EQ(std::vector<uint8_t>(rig.ram.begin() + 0x30000, rig.ram.begin() + 0x30004),
              (std::vector<uint8_t>{0x12, 0x12, 0x34, 0x34}));

    // Shift right by 4 pulls the low nibble of the previous byte in at the top.
    rig.blit(0x10000, 0x20000, 0x40000, 2);
    // With a step of 16 and a shift of 4 in the low bits of register 62, $12 becomes $01 because
    // the byte before it counts as 0. $34 becomes $23: the low nibble 2 of $12 goes on top and the
    // high nibble 3 of $34 below.
    rig.set(39, {16});
    rig.set(62, {uint8_t((3 << 3) | 4)});
    rig.set(58, {0x0F});
    EXPECT_EQ(rig.ram[0x40000], 0x01);
    EXPECT_EQ(rig.ram[0x40001], 0x23);
}

// Only bytes 1 and 3, where A holds $05 and $07, overwrite the $EE fill. After four bytes,
// write-back leaves A at $010004 and the destination at $030004. Register 63 reads $02 until $01
// is written to it.
TEST(DtvBlitter, TransparentCopyAndWriteBack) {
    BlitterRig rig;
    const std::vector<uint8_t> a = {0x00, 0x05, 0x00, 0x07};
    for (size_t i = 0; i < a.size(); ++i) rig.ram[0x10000 + i] = a[i];
    for (int i = 0; i < 4; ++i) rig.ram[0x30000 + i] = 0xEE;
    rig.blit(0x10000, 0x20000, 0x30000, 4);
    rig.set(59, {0x04});  // write only where source A is not 0; B reads zeros
    rig.set(62, {uint8_t(3 << 3)});
    rig.set(63, {0x0A});  // write back A and the destination
    rig.set(58, {0x8F});
    EXPECT_EQ(std::vector<uint8_t>(rig.ram.begin() + 0x30000, rig.ram.begin() + 0x30004),
              (std::vector<uint8_t>{0xEE, 0x05, 0xEE, 0x07}));
    EXPECT_EQ(rig.unit.read_register(32), 0x04);
    EXPECT_EQ(rig.unit.read_register(34), 0x01);
    EXPECT_EQ(rig.unit.read_register(48), 0x04);
    EXPECT_EQ(rig.unit.read_register(50), 0x03);
    EXPECT_EQ(rig.unit.read_register(40), 0x00) << "source B is not written back";
    EXPECT_EQ(rig.unit.read_register(63), 0x02);
    rig.set(63, {0x01});
    EXPECT_EQ(rig.unit.read_register(63), 0x00);
}

// A reads $10007 and $10006, skips two bytes, then reads $10003 and $10002. This gives $17, $16,
// $13, $12 at rising destination addresses.
TEST(DtvBlitter, BlitDownwardsWithLines) {
    BlitterRig rig;
    for (int i = 0; i < 8; ++i) rig.ram[0x10000 + i] = uint8_t(0x10 + i);
    // Two-byte lines, modulo 6: A walks $10007, $10006, then $10004-6 = $10000 ... downwards.
    rig.blit(0x10007, 0x20000, 0x30000, 4);
    rig.set(37, {2, 0});
    rig.set(35, {2, 0});
    rig.set(59, {0x01});
    rig.set(62, {uint8_t(3 << 3)});
    rig.set(58, {0x0D});  // A downwards, destination upwards
    EXPECT_EQ(std::vector<uint8_t>(rig.ram.begin() + 0x30000, rig.ram.begin() + 0x30004),
              (std::vector<uint8_t>{0x17, 0x16, 0x13, 0x12}));
}

// With no flash attached, a DMA from bank $00 reads $FF instead of the $EE fill.
TEST(DtvBlitter, NoFlashReadsFF) {
    BlitterRig rig;
    rig.unit.set_flash(nullptr, 0);
    rig.dma(0x00, 0x0000, 0x41, 0x0000, 1);
    rig.set(31, {0x0D});
    EXPECT_EQ(rig.ram[0x10000], 0xFF);
}

}  // namespace
