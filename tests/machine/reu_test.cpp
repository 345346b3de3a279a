/*
 * Drives the REU model through its register window at $DF00 as a program would: program() writes
 * the C64 address, the 24-bit REU address and the length to registers 2 to 8, and a write to
 * register 1 with bit 7 set starts a transfer, at once when bit 4 is set or on the next store to
 * $FF00 when it is clear. After each transfer the tests read the registers back to check the final
 * addresses, the length, the status bits in register 0, the processor's interrupt line and the
 * stall cycles charged to the processor. A last test runs an assembled program on a whole machine
 * to see the interrupt reach its processor.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu/cpu.h"
#include "core/machine/reu.h"
#include "machine_fixture.h"
#include "memory_fixture.h"

namespace {

// Base of the REU register window in the I/O area; register n is at $DF00 + n.
constexpr uint16_t kReu = 0xDF00;

// A DMA unit on a memory map with a processor, driven through its registers
// as a program would.
class ReuTest : public memtest::MemoryTest {
protected:
    // Replaces the unit and rewires the memory map and processor to it; the size in KB decides the
    // bank mask.
    void build(uint32_t kb) {
        reu = std::make_unique<Reu>(mem.get(), &cpu, kb, Reu::Dma);
        mem->reu = reu.get();
        mem->cpu = &cpu;
    }
    void SetUp() override {
        MemoryTest::SetUp();
        build(512);
    }
    // Clears the map's pointers before the base teardown so it keeps no pointer to the fixture's
    // unit and processor.
    void TearDown() override {
        mem->reu = nullptr;
        mem->cpu = nullptr;
        MemoryTest::TearDown();
    }
    // Register access goes through the memory map, so it passes the same I/O decoding a program's
    // would.
    uint8_t reg(uint8_t r) { return mem->read_byte(uint16_t(kReu + r)); }
    void set(uint8_t r, uint8_t v) { mem->write_byte(uint16_t(kReu + r), v); }
    // C64 address, REU address (24 bits) and length.
    void program(uint16_t c64, uint32_t reu_address, uint16_t length) {
        set(2, uint8_t(c64));
        set(3, uint8_t(c64 >> 8));
        set(4, uint8_t(reu_address));
        set(5, uint8_t(reu_address >> 8));
        set(6, uint8_t(reu_address >> 16));
        set(7, uint8_t(length));
        set(8, uint8_t(length >> 8));
    }
    uint16_t c64_address() { return uint16_t(reg(2) | (reg(3) << 8)); }
    // Only the low 16 bits; the bank is register 6, read separately.
    uint16_t reu_address() { return uint16_t(reg(4) | (reg(5) << 8)); }
    uint16_t length() { return uint16_t(reg(7) | (reg(8) << 8)); }

    Cpu6510 cpu;
    std::unique_ptr<Reu> reu;
};

}  // namespace

TEST_F(ReuTest, SizeDecidesBankMaskAndSizeBit) {
    struct Case {
        uint32_t kb;
        uint8_t mask, bank_after_reset, size_bit;
    };
    // The bank register reads unused bits as 1: with mask 0x07 a write of 0x05 reads (0x05 & 0x07)
    // | 0xF8 = 0xFD. Size bit 0x10 in register 0 appears from 256 KB up.
    const Case cases[] = {
        {64, 0x00, 0xFF, 0x00},  {128, 0x01, 0xFE, 0x00}, {192, 0x03, 0xFC, 0x00},  {256, 0x03, 0xFC, 0x10},
        {512, 0x07, 0xF8, 0x10}, {16384, 0xFF, 0x00, 0x10}, {1, 0x00, 0xFF, 0x00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kb);
        build(c.kb);
        EXPECT_EQ(reu->bank_mask, c.mask);
        EXPECT_EQ(reg(6), c.bank_after_reset);
        EXPECT_EQ(reg(0), c.size_bit);
        set(6, 0xFF);
        EXPECT_EQ(reg(6), 0xFF);
        set(6, 0x05);
        EXPECT_EQ(reg(6), uint8_t((0x05 & c.mask) | ~c.mask));
    }
}

TEST_F(ReuTest, PowerOnRegisters) {
    const uint8_t expected[11] = {0x10, 0x10, 0, 0, 0, 0, 0xF8, 0xFF, 0xFF, 0x1F, 0x3F};
    for (uint8_t r = 0; r < 11; ++r) EXPECT_EQ(reg(r), expected[r]) << int(r);
    // Registers past 10 read 0xFF, including addresses further up the same window.
    for (uint8_t r : {11, 0x20, 0xFF}) EXPECT_EQ(reg(r), 0xFF) << int(r);
    set(9, 0x00);
    set(10, 0x00);
    // Unused bits of registers 9 and 10 read as 1, so writing 0 reads back 0x1F and 0x3F.
    EXPECT_EQ(reg(9), 0x1F);
    EXPECT_EQ(reg(10), 0x3F);
    EXPECT_FALSE(cpu.irq_line);
}

TEST_F(ReuTest, ExecuteAtOnceOrOnTheFF00Store) {
    std::memcpy(mem->ram() + 0x1000, "ABCD", 4);
    program(0x1000, 0, 4);
    set(1, 0x90);  // stash, $FF00 trigger off
    EXPECT_EQ(std::memcmp(reu->ram.data(), "ABCD", 4), 0);
    EXPECT_EQ(reg(1), 0x10);  // execute cleared, trigger bit set

    program(0x1000, 0x100, 4);
    set(1, 0x80);
    // With bit 4 clear the command waits for a store to $FF00 instead of running.
    EXPECT_TRUE(reu->trigger_pending);
    EXPECT_EQ(reu->ram[0x100], 0);
    mem->write_byte(0xFF00, 0x99);
    EXPECT_FALSE(reu->trigger_pending);
    EXPECT_EQ(std::memcmp(reu->ram.data() + 0x100, "ABCD", 4), 0);
    // The store that starts the transfer still reaches RAM at $FF00.
    EXPECT_EQ(mem->ram()[0xFF00], 0x99);
}

TEST_F(ReuTest, StashLeavesFinalRegistersOrAutoloads) {
    for (uint8_t i = 0; i < 16; ++i) mem->ram()[0x1000 + i] = uint8_t(0xA0 + i);
    program(0x1000, 0, 16);
    set(1, 0x90);
    // After 16 bytes both addresses have advanced by 16, but the length stops at 1 rather than 0.
    EXPECT_EQ(c64_address(), 0x1010);
    EXPECT_EQ(reu_address(), 0x0010);
    EXPECT_EQ(length(), 1);
    EXPECT_EQ(reg(0), 0x50);  // end of block, size bit
    EXPECT_EQ(reu->ram[15], 0xAF);

    program(0x1000, 0x02FFF8, 16);
    set(1, 0xB0);  // autoload
    EXPECT_EQ(c64_address(), 0x1000);
    EXPECT_EQ(reu_address(), 0xFFF8);
    // Autoload puts the programmed values back: bank 2 reads 2 | 0xF8 = 0xFA, while the data ran
    // from 0x2FFF8 into bank 3 up to 0x30007.
    EXPECT_EQ(reg(6), 0xFA);
    EXPECT_EQ(length(), 16);
    EXPECT_EQ(reu->ram[0x2FFF8], 0xA0);
    EXPECT_EQ(reu->ram[0x30007], 0xAF);  // across the bank boundary
}

TEST_F(ReuTest, LengthZeroMovesAWholeBankAndAddressesWrap) {
    for (uint32_t a = 0x0200; a < 0x8000; ++a) mem->ram()[a] = uint8_t(a ^ (a >> 8));
    // A length of 0 moves 65,536 bytes.
    program(0x0200, 0, 0);
    set(1, 0x90);
    EXPECT_EQ(reu->ram[0x7FFF - 0x0200], uint8_t(0x7FFF ^ 0x7F));
    EXPECT_EQ(c64_address(), 0x0200);  // 65,536 steps from $0200 wrap back
    EXPECT_EQ(reu_address(), 0x0000);
    // The REU address crossed into bank 1, which reads 1 | 0xF8 = 0xF9.
    EXPECT_EQ(reg(6), 0xF9);  // bank 1
    EXPECT_EQ(length(), 1);

    // From $FFFE on: $FFFF, then $0000 and $0001, the RAM under the port.
    mem->ram()[0xFFFE] = 1;
    mem->ram()[0xFFFF] = 2;
    mem->ram()[0x0000] = 3;
    mem->ram()[0x0001] = 4;
    mem->write_byte(0x0001, 0x35);  // KERNAL out: $FFFE/$FFFF are RAM
    program(0xFFFE, 0x500, 4);
    set(1, 0x90);
    const uint8_t expected[] = {1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(reu->ram.data() + 0x500, expected, 4), 0);
    // Four bytes from $FFFE wrap the C64 address to $0002.
    EXPECT_EQ(c64_address(), 0x0002);
}

TEST_F(ReuTest, FetchSwapAndFixedAddresses) {
    std::memcpy(reu->ram.data() + 0x40, "WXYZ", 4);
    std::memcpy(mem->ram() + 0x2000, "abcd", 4);
    program(0x2000, 0x40, 4);
    set(1, 0x92);  // swap
    EXPECT_EQ(std::memcmp(mem->ram() + 0x2000, "WXYZ", 4), 0);
    EXPECT_EQ(std::memcmp(reu->ram.data() + 0x40, "abcd", 4), 0);

    // The C64 address held: every byte lands on $3000, the last one stays.
    set(10, 0x80);
    program(0x3000, 0x40, 4);
    set(1, 0x91);  // fetch
    EXPECT_EQ(mem->ram()[0x3000], 'd');
    EXPECT_EQ(mem->ram()[0x3001], 0);
    EXPECT_EQ(c64_address(), 0x3000);
    EXPECT_EQ(reu_address(), 0x44);

    // The REU address held instead.
    set(10, 0x40);
    program(0x3100, 0x41, 3);
    set(1, 0x91);
    // The REU address stays at 0x41, which holds 'b' since the swap, so 'b' is copied three times.
    EXPECT_EQ(std::memcmp(mem->ram() + 0x3100, "bbb", 3), 0);
    EXPECT_EQ(reu_address(), 0x41);
    EXPECT_EQ(c64_address(), 0x3103);
}

TEST_F(ReuTest, VerifyStopsAtTheFirstDifference) {
    struct Case {
        const char* c64;
        const char* what;
        uint16_t final_length;
        bool end_of_block;
        uint16_t final_c64;
    };
    // Register 0 bit 5 reports a verify error whenever any byte differs and bit 6 reports end of
    // block; the final length and C64 address show where the compare stopped.
    const Case cases[] = {
        {"xbc", "differs on the first of three", 2, false, 0x4001},
        {"axc", "differs on the second: the third is compared as well", 1, true, 0x4002},
        {"axx", "second and third differ", 1, false, 0x4002},
        {"abx", "differs on the last", 1, true, 0x4003},
        {"abc", "no difference", 1, true, 0x4003},
    };
    std::memcpy(reu->ram.data(), "abc", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::memcpy(mem->ram() + 0x4000, c.c64, 3);
        program(0x4000, 0, 3);
        set(1, 0x93);
        EXPECT_EQ(length(), c.final_length);
        EXPECT_EQ(c64_address(), c.final_c64);
        const uint8_t status = reg(0);
        EXPECT_EQ((status & 0x40) != 0, c.end_of_block);
        EXPECT_EQ((status & 0x20) != 0, std::strcmp(c.c64, "abc") != 0);
    }
}

TEST_F(ReuTest, StatusReadClearsOnceAndReleasesTheInterrupt) {
    set(9, 0xC0);  // interrupt on end of block
    program(0x1000, 0, 2);
    set(1, 0x90);
    EXPECT_TRUE(cpu.irq_line);
    EXPECT_TRUE(reu->irq_asserted());
    EXPECT_EQ(reg(0), 0xD0);
    EXPECT_FALSE(cpu.irq_line);
    EXPECT_EQ(reg(0), 0x10);

    // A verify error interrupts only when asked for it.
    mem->ram()[0x1000] ^= 0xFF;
    program(0x1000, 0, 2);
    set(1, 0x93);
    EXPECT_FALSE(cpu.irq_line);
    EXPECT_EQ(reg(0), 0x70);  // error; the second pair is equal, so end of block too
    set(9, 0xA0);
    program(0x1000, 0, 3);
    set(1, 0x93);
    EXPECT_TRUE(cpu.irq_line);

    // Enabling the mask with a status bit already standing raises it at once.
    EXPECT_NE(reg(0) & 0x80, 0);
    program(0x1000, 0, 1);
    set(1, 0x90);
    set(9, 0x00);
    EXPECT_FALSE(cpu.irq_line);
    set(9, 0xC0);
    EXPECT_TRUE(cpu.irq_line);
}

TEST_F(ReuTest, EveryC64AccessStealsACycle) {
    struct Case {
        uint8_t command;
        uint16_t length;
        uint32_t stolen;
    };
    std::memcpy(mem->ram() + 0x1000, "abcdefgh", 8);
    std::memcpy(reu->ram.data(), "abcdefgh", 8);
    // Stash and fetch take one cycle per byte, swap two (a read and a write of C64 memory), verify
    // one per byte compared.
    const Case cases[] = {
        {0x90, 5, 5}, {0x91, 5, 5}, {0x92, 5, 10}, {0x93, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.command));
        cpu.stall_cycles = cpu.step_stall_cycles = 0;
        program(0x1000, 0, c.length);
        set(1, c.command);
        EXPECT_EQ(cpu.stall_cycles, c.stolen);
        EXPECT_EQ(cpu.step_stall_cycles, c.stolen);
    }
    // A verify that stops early with three or more left pays one more.
    reu->ram[2] = 'X';
    cpu.stall_cycles = 0;
    program(0x1000, 0, 8);
    set(1, 0x93);
    // The mismatch at the third byte of eight stops the verify after 3 accesses, plus one more: 4.
    EXPECT_EQ(cpu.stall_cycles, 4u);
}

TEST_F(ReuTest, RegistersReadZeroAndWritesAreDroppedWhileRunning) {
    reu->running = true;
    EXPECT_EQ(reg(1), 0);
    EXPECT_EQ(reg(9), 0);
    set(2, 0x34);
    reu->running = false;
    // Register 2 still reads 0, not 0x34, so the write made while running was dropped.
    EXPECT_EQ(reg(2), 0);
}

TEST_F(ReuTest, MachineResetRestoresPowerOnRegistersAndKeepsTheRam) {
    reu->ram[7] = 0x77;
    program(0x1234, 0x10000, 9);
    set(9, 0xE0);
    // Reset restores the power-on values (address 0, bank 0xF8, length 0xFFFF, mask 0x1F) but
    // leaves the REU RAM as it was.
    reu->reset();
    EXPECT_EQ(c64_address(), 0);
    EXPECT_EQ(reg(6), 0xF8);
    EXPECT_EQ(length(), 0xFFFF);
    EXPECT_EQ(reg(9), 0x1F);
    EXPECT_EQ(reu->ram[7], 0x77);
}

namespace {

using ReuMachine = machine_test::MachineTest;

}  // namespace

// The unit's interrupt reaches the processor through the machine's
// interrupt update, and reading its status lets go of the line.
TEST_F(ReuMachine, InterruptReachesTheProcessor) {
    C64::Options o;
    o.reu_size = 128;
    auto m = make(o);
    load_program(*m, "reu_irq");
    const size_t size = vantrel::test::asm_program("reu_irq").size();
    // Address of the first byte after the program when it loads at $0800 behind a two-byte load
    // address; the program writes the two bytes checked below.
    const uint16_t count = uint16_t(0x0800 + size - 2);
    m->run_frame();
    m->run_frame();
    EXPECT_EQ(m->memory->ram()[count], 1);
    EXPECT_EQ(m->memory->ram()[count + 1], 0xC0);
    // After the program has read the status, the line is low again.
    EXPECT_FALSE(m->cpu->irq_line);
    // REU byte 15 must match C64 RAM byte 15, so a transfer ran on the machine.
    EXPECT_EQ(m->reu->ram[15], m->memory->ram()[15]);
}
