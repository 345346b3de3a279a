/*
 * Runs the assembled bank_switch program on a bare 6510 tied to the fixture's Memory, with marker
 * bytes planted in three ROM areas, then checks the bytes the program leaves at $0400-$0407 and
 * the port and banking state it ends with.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/cpu/cpu.h"
#include "memory_fixture.h"
#include "support/paths.h"

using memtest::MemoryTest;

// The 6510 switches banks through $01 and reads the RAM beneath the ROMs.
TEST_F(MemoryTest, ProcessorSwitchesBanksThroughThePort) {
    const auto program = vantrel::test::asm_program("bank_switch");
    ASSERT_FALSE(program.empty());
    std::memcpy(mem->ram() + 0x0800, program.data(), program.size());
    mem->rom()[0xA000] = 0x11;
    mem->rom()[0xE000] = 0x22;
    mem->rom()[0xD000] = 0x33;

    uint64_t cycle = 0;
    Cpu6510 cpu;
    cpu.memory = mem.get();
    // Both counters point at one local cycle variable, so the processor and the memory share a
    // single time base.
    cpu.clock_cycle_counter = &cycle;
    cpu.nmi_cycle_counter = &cycle;
    mem->cpu = &cpu;
    cpu.PC = 0x0800;
    cpu.SP = 0xFD;
    cpu.I = true;

    // The run ends when PC reaches the program's last three bytes; the 1000-step cap stops a
    // program that never gets there.
    const uint16_t done = uint16_t(0x0800 + program.size() - 3);
    int steps = 0;
    while (cpu.PC != done && steps < 1000) {
        ASSERT_GT(cpu.step(), 0u) << "at $" << std::hex << cpu.PC;
        ++steps;
    }
    ASSERT_EQ(cpu.PC, done);

    // 0x11, 0x22 and 0x33 are the markers planted at $A000, $E000 and $D000 above; the other
    // values come from the program itself.
    const uint8_t expected[8] = {0x11, 0x22, 0xAA, 0xAA, 0xCC, 0x33, 0xAA, 0x22};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(mem->ram()[0x0400 + i], expected[i]) << i;
    EXPECT_EQ(mem->read_byte(0x0001), 0xF7);
    EXPECT_FALSE(mem->basic_area_ram);
}
