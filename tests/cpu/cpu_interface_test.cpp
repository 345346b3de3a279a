// The processor interface's own operations.
#include <gtest/gtest.h>

#include "core/machine/memory.h"
#include "cpu_rig.h"

namespace {

using vantrel::test::BusCycle;
using vantrel::test::CpuRig;
using vantrel::test::rd;

// Two rising calls on the SO line make a single edge, which only takes effect when consume_cycles
// runs; it sets V and adds the three cycles. A second call while the line is still high makes no
// edge, so V stays clear.
TEST(CpuInterface, SoEdgeAppliedByConsumeCycles) {
    Cpu6510 cpu;
    cpu.set_so_line(true);
    cpu.set_so_line(true);
    EXPECT_FALSE(cpu.V);
    cpu.consume_cycles(3);
    EXPECT_TRUE(cpu.V);
    EXPECT_EQ(cpu.cycle_count, 3u);
    cpu.V = false;
    cpu.set_so_line(true);
    cpu.consume_cycles(1);
    EXPECT_FALSE(cpu.V) << "a held line makes no new edge";
}

// With SP at $FF, the pull wraps to $0100 and $0101 instead of leaving page 1. The pulled $1233
// plus one gives the $1234 PC, and SP ends at $01.
TEST(CpuInterface, RtsWrapsWithinTheStackPage) {
    CpuRig rig;
    rig.poke(0x0100, {0x33, 0x12});
    rig.cpu.SP = 0xFF;
    rig.cpu.rts();
    EXPECT_EQ(rig.cpu.PC, 0x1234);
    EXPECT_EQ(rig.cpu.SP, 0x01);
    EXPECT_EQ(rig.cpu.cycle_count, 6u);
    EXPECT_EQ(rig.bus, (std::vector<BusCycle>{rd(0x0100, 0x33), rd(0x0101, 0x12)}));
}

// A word read at $FFFF takes its high byte from $0000.
TEST(CpuInterface, ReadWordNoIoWrapsToThePort) {
    Memory memory(false, false, false, false, rom_profiles::StockKernal);
    Cpu6510 cpu;
    cpu.memory = &memory;
    memory.write_byte_no_io(0xFFFF, 0x12);
    memory.write_byte_no_io(0x0000, 0x2F);
    EXPECT_EQ(cpu.read_word_no_io(0xFFFF),
              uint16_t(memory.read_byte_no_io(0xFFFF) | (memory.read_byte_no_io(0x0000) << 8)));
    EXPECT_EQ(cpu.read_word_no_io(0xFFFF) >> 8, 0x2F);
}

// Sixteen-bit debug setters leave only the low byte in the 8-bit views, so $1234 gives SP $34.
TEST(CpuInterface, DebugAccessors) {
    Cpu6510 cpu;
    cpu.debug_set_stack_pointer16(0x1234);
    EXPECT_EQ(cpu.SP, 0x34);
    cpu.debug_set_accumulator(0xABCD);
    EXPECT_EQ(cpu.A, 0xCD);
    EXPECT_STREQ(cpu.backend_name(), "6510");
    EXPECT_FALSE(cpu.is_65816_backend());
}

// A nonzero byte at $00C6 throttles at once and moves throttle_mark to the cycle count. Otherwise
// the throttle holds off before cycle 2,000,000.
TEST(CpuInterface, HostCommandThrottle) {
    Cpu6510 cpu;
    EXPECT_FALSE(cpu.host_command_throttle()) << "no memory";
    Memory memory(false, false, false, false, rom_profiles::StockKernal);
    cpu.memory = &memory;
    memory.write_byte_no_io(0x00C6, 1);
    cpu.cycle_count = 500;
    EXPECT_TRUE(cpu.host_command_throttle()) << "keys waiting";
    EXPECT_EQ(cpu.throttle_mark, 500u);
    memory.write_byte_no_io(0x00C6, 0);
    cpu.cycle_count = 1'999'999;
    EXPECT_FALSE(cpu.host_command_throttle()) << "too early after start";
    cpu.cycle_count = 2'000'000;
    // Only 32,767 cycles after the mark is one too few; 32,768 throttles and moves the mark.
    cpu.throttle_mark = 2'000'000 - 32'767;
    EXPECT_FALSE(cpu.host_command_throttle());
    cpu.throttle_mark = 2'000'000 - 32'768;
    EXPECT_TRUE(cpu.host_command_throttle());
    EXPECT_EQ(cpu.throttle_mark, 2'000'000u);
}

}  // namespace
