// Whole-instruction stepping, the soft-KERNAL trap call point, and a whole
// program under interrupts driven both ways.
#include <gtest/gtest.h>

#include <memory>

#include "core/machine/memory.h"
#include "cpu_rig.h"
#include "support/paths.h"

namespace {

using vantrel::test::CpuRig;

// Stands in for the soft KERNAL: "emulates" a routine at $E000 by returning
// to $1003 and charging four stall cycles.
class TrapCpu : public Cpu6510 {
public:
    int calls = 0;

protected:
    bool softkernal_trap() override {
        ++calls;
        if (PC != 0xE000) return false;
        PC = 0x1003;
        stall_cycles += 4;
        step_stall_cycles += 4;
        return true;
    }
};

struct TrapRig : CpuRig<TrapCpu> {
    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
    TrapRig() {
        cpu.memory = &memory;
        poke(0x1000, {0x20, 0x00, 0xE0, 0xE8});  // JSR $E000; INX
        poke(0xE000, {0x60});                      // RTS, should the trap miss
        boot(0x1000);
    }
};

TEST(CpuTrap, FetchHandledByTheSoftKernalRetiresWithoutBusAccess) {
    TrapRig rig;
    rig.instruction();  // JSR
    ASSERT_EQ(rig.cpu.PC, 0xE000);
    rig.bus.clear();
    const uint32_t count = rig.cpu.cycle_count;

    EXPECT_TRUE(rig.cycle());
    EXPECT_TRUE(rig.bus.empty());
    EXPECT_EQ(rig.cpu.PC, 0x1003);
    EXPECT_EQ(rig.cpu.current_opcode, 0x20) << "the previous opcode stays";
    EXPECT_EQ(rig.cpu.pending_trap_cycles, 0);
    EXPECT_EQ(rig.cpu.trap_instruction_cycles, 2u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(rig.cycle());
        EXPECT_TRUE(rig.cpu.stalled);
    }
    EXPECT_TRUE(rig.bus.empty());
    rig.instruction();
    EXPECT_EQ(rig.cpu.X, 1);
    EXPECT_EQ(rig.cpu.cycle_count, count + 1 + 4 + 2);
}

TEST(CpuTrap, OnlyAskedUnderTheSoftKernalProfile) {
    TrapRig rig;
    rig.memory.rom_profile = rom_profiles::StockKernal;
    rig.instruction();
    rig.instruction();  // the RTS at $E000 really runs
    EXPECT_EQ(rig.cpu.calls, 0);
    EXPECT_EQ(rig.cpu.PC, 0x1003);
}

TEST(CpuTrap, StepCountsATrappedRoutineAsTwoCycles) {
    TrapRig rig;
    rig.cpu.step();
    uint32_t hooked = 0;
    rig.cpu.retire_hook = [&](uint32_t cycles) { hooked = cycles; };
    const uint32_t count = rig.cpu.cycle_count;
    EXPECT_EQ(rig.cpu.step(), 2u);
    EXPECT_EQ(hooked, 2u);
    EXPECT_EQ(rig.cpu.cycle_count, count + 2);
    EXPECT_EQ(rig.cpu.PC, 0x1003);
}

TEST(CpuStep, ReturnsCyclesAndCountsEachOnce) {
    CpuRig rig;
    rig.poke(0x1000, {0xBD, 0xF0, 0x20});  // LDA $20F0,X, crossing with X=$20
    rig.boot(0x1000);
    rig.cpu.X = 0x20;
    std::vector<uint32_t> hooked;
    rig.cpu.retire_hook = [&](uint32_t cycles) { hooked.push_back(cycles); };
    EXPECT_EQ(rig.cpu.step(), 5u);
    EXPECT_EQ(rig.cpu.cycle_count, 6u + 5u);
    EXPECT_EQ(hooked, std::vector<uint32_t>{5});
}

TEST(CpuStep, StallCyclesRaisedDuringTheInstructionAreAdded) {
    CpuRig rig;
    rig.poke(0x1000, {0x8D, 0x01, 0xDF});  // STA $DF01 starts a DMA of three cycles
    rig.boot(0x1000);
    rig.cpu.write_override = [&](uint16_t address, uint8_t) {
        if (address == 0xDF01) {
            rig.cpu.stall_cycles += 3;
            rig.cpu.step_stall_cycles += 3;
        }
    };
    EXPECT_EQ(rig.cpu.step(), 7u);
    EXPECT_EQ(rig.cpu.cycle_count, 6u + 7u);
    EXPECT_EQ(rig.cpu.stall_cycles, 0u);
    EXPECT_EQ(rig.cpu.step_stall_cycles, 0u);
}

TEST(CpuStep, HaltsOnJam) {
    CpuRig rig;
    rig.poke(0x1000, {0xE8, 0x12});
    rig.boot(0x1000);
    EXPECT_EQ(rig.cpu.step(), 2u);
    EXPECT_EQ(rig.cpu.step(), 0u);
    EXPECT_TRUE(rig.cpu.jammed);
    EXPECT_EQ(rig.cpu.step(), 0u);
}

// With a master clock, step latches interrupts as the poll does and enters
// them at the start of the next step.
TEST(CpuStep, ClockedStepLatchesInterruptsForTheNextStep) {
    CpuRig rig;
    rig.poke(0x1000, {0xE8, 0xE8});
    rig.poke(0x3000, {0xCA});
    rig.vector(0xFFFE, 0x3000);
    rig.boot(0x1000);
    rig.cpu.I = false;
    rig.cpu.set_irq_line(true);
    rig.cpu.step();
    EXPECT_TRUE(rig.cpu.irq_pending);
    rig.cpu.step();  // IRQ entry, then DEX
    EXPECT_EQ(rig.cpu.X, 0);
    EXPECT_EQ(rig.cpu.PC, 0x3001);
    EXPECT_EQ(rig.ram[0x01FC], 0x01) << "pushed PC is $1001";
}

// Without a master clock (the drive) step finds the NMI edge from the line
// and enters interrupts at once, before the instruction it runs.
TEST(CpuStep, UnclockedInterruptsAreEnteredAtOnce) {
    CpuRig rig(false);
    rig.poke(0x1000, {0xE8, 0xE8, 0xE8});
    rig.poke(0x2000, {0xC8, 0x40});  // NMI: INY, RTI
    rig.poke(0x3000, {0xCA, 0x40});  // IRQ: DEX, RTI
    rig.vector(0xFFFA, 0x2000);
    rig.vector(0xFFFE, 0x3000);
    rig.boot(0x1000);
    rig.cpu.I = false;

    rig.cpu.set_nmi_line(true);
    rig.cpu.step();  // NMI entry, then INY
    EXPECT_EQ(rig.cpu.Y, 1);
    rig.cpu.step();  // RTI
    rig.cpu.step();  // line still high: no second NMI
    EXPECT_EQ(rig.cpu.X, 1);
    EXPECT_EQ(rig.cpu.Y, 1);

    rig.cpu.set_irq_line(true);
    rig.cpu.step();  // IRQ entry, then DEX
    EXPECT_EQ(rig.cpu.X, 0);
    EXPECT_EQ(rig.cpu.PC, 0x3001);
}

// An interrupt entry costs what it costs the chip: seven cycles, counted in
// the step that enters it, with the master clock's poll and without it.
TEST(CpuStep, AnInterruptEntryIsChargedSevenCycles) {
    for (const bool clocked : {true, false}) {
        CpuRig rig(clocked);
        rig.poke(0x1000, {0xE8, 0xE8});
        rig.poke(0x3000, {0xCA});
        rig.vector(0xFFFE, 0x3000);
        rig.boot(0x1000);
        rig.cpu.I = false;
        if (clocked) {
            rig.cpu.set_irq_line(true);
            EXPECT_EQ(rig.cpu.step(), 2u);  // INX; the poll latches the IRQ
        } else {
            rig.cpu.step();
            rig.cpu.set_irq_line(true);
        }
        std::vector<uint32_t> hooked;
        rig.cpu.retire_hook = [&](uint32_t cycles) { hooked.push_back(cycles); };
        const uint32_t count = rig.cpu.cycle_count;
        EXPECT_EQ(rig.cpu.step(), 7u + 2u) << "entry, then DEX" << (clocked ? " (clocked)" : "");
        EXPECT_EQ(rig.cpu.cycle_count, count + 9);
        EXPECT_EQ(hooked, std::vector<uint32_t>{9});
        EXPECT_EQ(rig.cpu.PC, 0x3001);
    }
}

// The interrupt-flow program, run cycle by cycle with the machine's poll and
// instruction by instruction with step().
class InterruptFlow : public ::testing::TestWithParam<bool> {};

TEST_P(InterruptFlow, HandlersRunAndTheMainLoopIsUndisturbed) {
    const bool stepped = GetParam();
    CpuRig rig(!stepped);
    rig.poke(0x0800, vantrel::test::asm_program("cpu_irq"));
    rig.boot(0x0800);

    int irq_raised = 0;
    int nmi_pulses = 0;
    bool sources_on = true;
    auto write = rig.cpu.write_override;
    rig.cpu.write_override = [&](uint16_t address, uint8_t value) {
        write(address, value);
        if (address == 0xDC0D) rig.cpu.set_irq_line(false);
    };
    // The sources: IRQ every 700 cycles, an NMI pulse every 2,300.
    auto sources = [&](uint64_t cycle) {
        if (!sources_on) return;
        if (cycle % 700 == 0 && !rig.cpu.irq_line) {
            rig.cpu.set_irq_line(true);
            ++irq_raised;
        }
        if (cycle % 2300 == 0) {
            rig.cpu.set_nmi_line(true);
            ++nmi_pulses;
        } else if (cycle % 2300 == 1) {
            rig.cpu.set_nmi_line(false);
        }
    };

    // Runs on a while after the main loop is done so the last NMI is taken.
    int settle = 2000;
    for (int guard = 0; guard < 400000 && settle > 0; ++guard) {
        sources(++rig.clock);
        if (stepped) {
            rig.cpu.step();
        } else if (rig.cpu.execute_cycle()) {
            rig.cpu.interrupt_poll();
        }
        if (rig.ram[0x14] == 1 && sources_on) {
            sources_on = false;
            rig.cpu.set_nmi_line(false);
        }
        if (!sources_on) --settle;
    }
    ASSERT_EQ(rig.ram[0x14], 1) << "main loop did not finish";
    EXPECT_EQ(rig.ram[0x12], 0x00);
    EXPECT_EQ(rig.ram[0x13], 0xFE);  // 4 x (0 + ... + 255) = $1FE00
    EXPECT_GT(irq_raised, 5);
    EXPECT_EQ(rig.ram[0x10], irq_raised - (rig.cpu.irq_line ? 1 : 0));
    EXPECT_GT(nmi_pulses, 2);
    EXPECT_EQ(rig.ram[0x11], nmi_pulses);
    EXPECT_EQ(rig.cpu.SP, 0xFF);
}

INSTANTIATE_TEST_SUITE_P(Cpu, InterruptFlow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stepped" : "CycleByCycle"; });

}  // namespace
