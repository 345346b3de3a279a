// Cycle engine: interrupts, RDY, stall cycles, JAM and the bus traces the
// per-instruction vectors do not reach.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cpu_rig.h"

namespace {

using vantrel::test::BusCycle;
using vantrel::test::CpuRig;
using vantrel::test::rd;
using vantrel::test::wr;

constexpr uint8_t NOP = 0xEA, INX = 0xE8, CLI = 0x58, SEI = 0x78, PLP = 0x28, RTI = 0x40;

TEST(CpuReset, RegisterFileAndVectorThroughOverride) {
    CpuRig rig;
    rig.vector(0xFFFC, 0xE1A2);
    rig.cpu.A = 7;
    rig.cpu.D = true;
    rig.cpu.jammed = true;
    rig.cpu.stall_cycles = 2;
    rig.cpu.reset();
    EXPECT_EQ(rig.cpu.PC, 0xE1A2);
    EXPECT_EQ(rig.cpu.SP, 0xFD);
    EXPECT_EQ(rig.cpu.A, 0);
    EXPECT_EQ(rig.cpu.flags(), 0x34);
    EXPECT_EQ(rig.cpu.debug_stack_pointer16(), 0x01FD);
    EXPECT_EQ(rig.cpu.cycle_count, 6u);
    EXPECT_FALSE(rig.cpu.jammed);
    EXPECT_EQ(rig.cpu.stall_cycles, 2u) << "owed stall cycles survive a reset";
    EXPECT_EQ(rig.bus, (std::vector<BusCycle>{rd(0xFFFC, 0xA2), rd(0xFFFD, 0xE1)}));
}

TEST(CpuInterrupts, IrqEntryPushesPcAndStatusWithBreakClear) {
    CpuRig rig;
    rig.poke(0x1000, {NOP});
    rig.vector(0xFFFE, 0x3456);
    rig.boot(0x1000);
    rig.cpu.I = false;
    rig.cpu.C = rig.cpu.N = true;
    rig.cpu.set_irq_line(true);
    rig.cpu.interrupt_poll();  // as after the previous instruction

    EXPECT_EQ(rig.instruction(), 7);
    EXPECT_EQ(rig.cpu.PC, 0x3456);
    EXPECT_TRUE(rig.cpu.I);
    EXPECT_EQ(rig.cpu.SP, 0xFA);
    const std::vector<BusCycle> expected = {
        rd(0x1000, NOP), rd(0x1000, NOP),  // fetch discarded, dummy read
        wr(0x01FD, 0x10), wr(0x01FC, 0x00), wr(0x01FB, 0xA1),
        rd(0xFFFE, 0x56), rd(0xFFFF, 0x34)};
    EXPECT_EQ(rig.bus, expected);
}

TEST(CpuInterrupts, NmiWinsOverIrqAndSetsIWhichHoldsTheIrqBack) {
    CpuRig rig;
    rig.poke(0x1000, {NOP});
    rig.poke(0x2000, {INX, CLI, INX, INX});  // NMI handler
    rig.poke(0x3000, {NOP});                  // IRQ handler
    rig.vector(0xFFFA, 0x2000);
    rig.vector(0xFFFE, 0x3000);
    rig.boot(0x1000);
    rig.cpu.I = false;
    rig.cpu.set_irq_line(true);
    rig.cpu.set_nmi_line(true);
    ++rig.clock;  // the edge is older than the poll
    rig.cpu.interrupt_poll();
    ASSERT_TRUE(rig.cpu.nmi_pending && rig.cpu.irq_pending);

    rig.instruction();
    EXPECT_EQ(rig.cpu.PC, 0x2000);
    EXPECT_FALSE(rig.cpu.irq_pending);
    EXPECT_FALSE(rig.cpu.nmi_edge);
    rig.instruction();  // INX, I still set by the entry
    EXPECT_EQ(rig.cpu.PC, 0x2001);
    rig.instruction();  // CLI
    rig.instruction();  // INX: runs before the IRQ because of CLI's delay
    EXPECT_EQ(rig.cpu.X, 2);
    rig.instruction();  // IRQ entry
    EXPECT_EQ(rig.cpu.PC, 0x3000);
    EXPECT_EQ(rig.ram[0x01FA], 0x20);  // pushed PC = $2003
    EXPECT_EQ(rig.ram[0x01F9], 0x03);
}

// How many instructions run after the one under test before the IRQ enters.
struct DelayCase {
    const char* name;
    std::vector<uint8_t> code;  // the instruction under test, then INX ...
    bool i_before;
    uint8_t stacked_status;  // for PLP / RTI
    int inx_before_entry;    // -1: no entry
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class IrqDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(IrqDelay, InstructionsBeforeEntry) {
    const DelayCase& c = GetParam();
    CpuRig rig;
    std::vector<uint8_t> code = c.code;
    for (int i = 0; i < 8; ++i) code.push_back(INX);
    rig.poke(0x1000, code);
    rig.vector(0xFFFE, 0x4000);
    rig.boot(0x1000);
    // Stack for PLP (status) and RTI (status, then return to $1001).
    rig.cpu.SP = 0xF0;
    rig.poke(0x01F1, {c.stacked_status, 0x01, 0x10});
    rig.cpu.I = c.i_before;
    rig.cpu.set_irq_line(true);

    int inx = 0;
    for (int n = 0; n < 6 && rig.cpu.PC != 0x4000; ++n) {
        rig.instruction();
        if (rig.cpu.current_opcode == INX && rig.cpu.PC != 0x4000) inx = rig.cpu.X;
    }
    if (c.inx_before_entry < 0) {
        EXPECT_NE(rig.cpu.PC, 0x4000) << c.name;
    } else {
        EXPECT_EQ(rig.cpu.PC, 0x4000) << c.name;
        EXPECT_EQ(inx, c.inx_before_entry) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cpu, IrqDelay,
    ::testing::Values(DelayCase{"CLI", {CLI}, true, 0, 1},
                      DelayCase{"CLI with I already clear", {CLI}, false, 0, 1},
                      DelayCase{"SEI masks at once", {SEI}, false, 0, -1},
                      DelayCase{"PLP clearing I", {PLP}, true, 0x20, 1},
                      DelayCase{"PLP setting I masks at once", {PLP}, false, 0x24, -1},
                      DelayCase{"PLP keeping I clear", {PLP}, false, 0x20, 0},
                      // RTI has I back before its poll: the IRQ comes before its target.
                      DelayCase{"RTI clearing I", {RTI}, true, 0x20, 0},
                      DelayCase{"RTI setting I masks at once", {RTI}, false, 0x24, -1},
                      DelayCase{"NOP with I clear", {NOP}, false, 0, 0}),
    [](const auto& info) {
        std::string s = info.param.name;
        for (char& ch : s) {
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        }
        return s;
    });

// Where an interrupt lands when its line rises in cycle t (before the
// processor's turn) of NOP, Bxx, INX, INX ...: the PC the entry pushes.
struct BranchPollCase {
    const char* name;
    uint16_t nop_at;  // the branch follows at nop_at + 1
    uint8_t offset;
    bool taken;
    std::array<uint16_t, 8> irq_at;  // t = 1 ... 8
    std::array<uint16_t, 8> nmi_at;
};

void PrintTo(const BranchPollCase& c, std::ostream* os) { *os << c.name; }

class BranchPoll : public ::testing::TestWithParam<BranchPollCase> {};

uint16_t landing(const BranchPollCase& c, int t, bool nmi) {
    CpuRig rig;
    for (uint16_t a = 0x1000; a < 0x1200; ++a) rig.ram[a] = INX;
    rig.poke(c.nop_at, {NOP, 0xD0, c.offset});  // NOP, BNE
    rig.vector(0xFFFE, 0x4000);
    rig.vector(0xFFFA, 0x5000);
    rig.boot(c.nop_at);
    rig.cpu.I = false;
    rig.cpu.Z = !c.taken;
    for (int cycle = 1; cycle <= 40; ++cycle) {
        ++rig.clock;
        if (cycle == t) nmi ? rig.cpu.set_nmi_line(true) : rig.cpu.set_irq_line(true);
        if (rig.cpu.execute_cycle()) rig.cpu.interrupt_poll();
        if (rig.cpu.PC == (nmi ? 0x5000 : 0x4000)) return uint16_t(rig.ram[0x01FD] << 8 | rig.ram[0x01FC]);
    }
    return 0;
}

TEST_P(BranchPoll, InterruptLandsAfterTheInstructionThatPolledIt) {
    const BranchPollCase& c = GetParam();
    for (int t = 1; t <= 8; ++t) {
        EXPECT_EQ(landing(c, t, false), c.irq_at[size_t(t - 1)]) << "IRQ in cycle " << t;
        EXPECT_EQ(landing(c, t, true), c.nmi_at[size_t(t - 1)]) << "NMI edge in cycle " << t;
    }
}

// NOP takes cycles 1-2 and the branch starts in cycle 3. An IRQ seen after
// an instruction's last cycle, or an NMI edge from before it, enters after
// it; the same-page taken branch only looks after its operand cycle (4).
INSTANTIATE_TEST_SUITE_P(
    Cpu, BranchPoll,
    ::testing::Values(
        // BNE at $1001 taken to $1005 in cycles 3-5.
        BranchPollCase{"SamePageTaken", 0x1000, 0x02, true,
                       {0x1001, 0x1001, 0x1005, 0x1005, 0x1006, 0x1006, 0x1006, 0x1007},
                       {0x1001, 0x1005, 0x1005, 0x1006, 0x1006, 0x1006, 0x1007, 0x1007}},
        // BNE at $10FD taken to $1101 in cycles 3-6.
        BranchPollCase{"PageCrossingTaken", 0x10FC, 0x02, true,
                       {0x10FD, 0x10FD, 0x1101, 0x1101, 0x1101, 0x1101, 0x1102, 0x1102},
                       {0x10FD, 0x1101, 0x1101, 0x1101, 0x1101, 0x1102, 0x1102, 0x1103}},
        // BNE at $1001 not taken in cycles 3-4.
        BranchPollCase{"NotTaken", 0x1000, 0x02, false,
                       {0x1001, 0x1001, 0x1003, 0x1003, 0x1004, 0x1004, 0x1005, 0x1005},
                       {0x1001, 0x1003, 0x1003, 0x1004, 0x1004, 0x1005, 0x1005, 0x1006}}),
    [](const auto& info) { return std::string(info.param.name); });

// An edge latched in the retiring cycle waits one more instruction.
TEST(CpuInterrupts, NmiEdgeInRetiringCycleIsTakenOneInstructionLater) {
    for (const bool same_cycle : {false, true}) {
        CpuRig rig;
        rig.poke(0x1000, {INX, INX, INX});
        rig.vector(0xFFFA, 0x5000);
        rig.boot(0x1000);
        rig.cycle();  // cycle 1: INX fetch
        if (same_cycle) {
            // Cycle 2 starts; the line rises before the processor's turn.
            ++rig.clock;
            rig.cpu.set_nmi_line(true);
            ASSERT_TRUE(rig.cpu.execute_cycle());
            rig.cpu.interrupt_poll();
        } else {
            rig.cpu.set_nmi_line(true);  // still in cycle 1
            ASSERT_TRUE(rig.cycle());
        }
        EXPECT_EQ(rig.cpu.nmi_pending, !same_cycle);
        rig.instruction();
        if (same_cycle) {
            EXPECT_EQ(rig.cpu.X, 2) << "the second INX runs first";
            rig.instruction();
        }
        EXPECT_EQ(rig.cpu.PC, 0x5000) << (same_cycle ? "same cycle" : "cycle before");
    }
}

TEST(CpuInterrupts, NmiEdgeLatching) {
    CpuRig rig;
    rig.clock = 10;
    rig.cpu.set_nmi_line(true);
    EXPECT_TRUE(rig.cpu.nmi_edge);
    EXPECT_EQ(rig.cpu.nmi_edge_cycle, 10u);

    // Held high: no new edge. Low then high: a second edge.
    rig.cpu.nmi_edge = false;
    rig.cpu.set_nmi_line(true);
    EXPECT_FALSE(rig.cpu.nmi_edge);
    rig.cpu.set_nmi_line(false);
    rig.clock = 11;
    rig.cpu.set_nmi_line(true);
    EXPECT_TRUE(rig.cpu.nmi_edge);
    EXPECT_FALSE(rig.cpu.nmi_edge_before);

    // Two edges within cycle 12 keep the state from before cycle 12.
    rig.clock = 12;
    rig.cpu.set_nmi_line(false);
    rig.cpu.set_nmi_line(true);
    EXPECT_TRUE(rig.cpu.nmi_edge_before);
    rig.cpu.nmi_edge = false;
    rig.cpu.set_nmi_line(false);
    rig.cpu.set_nmi_line(true);
    EXPECT_TRUE(rig.cpu.nmi_edge_before);

    CpuRig unclocked(false);
    unclocked.cpu.set_nmi_line(true);
    EXPECT_TRUE(unclocked.cpu.nmi_line);
    EXPECT_FALSE(unclocked.cpu.nmi_edge);
}

TEST(CpuBusReady, ReadsWaitWritesProceed) {
    CpuRig rig;
    rig.poke(0x1000, {0xEE, 0x00, 0x20, NOP});  // INC $2000
    rig.ram[0x2000] = 0x41;
    rig.boot(0x1000);

    // Cycles 1-3 read; hold RDY low from cycle 4 (the operand read) for two cycles.
    for (int i = 0; i < 3; ++i) rig.cycle();
    rig.cpu.bus_ready = false;
    const uint32_t count = rig.cpu.cycle_count;
    EXPECT_FALSE(rig.cycle());
    EXPECT_FALSE(rig.cycle());
    EXPECT_TRUE(rig.cpu.stalled);
    EXPECT_EQ(rig.bus.size(), 3u) << "a waiting read makes no access";
    EXPECT_EQ(rig.cpu.cycle_count, count + 2);

    rig.cpu.bus_ready = true;
    rig.cycle();  // the read
    rig.cpu.bus_ready = false;
    EXPECT_FALSE(rig.cycle());  // unchanged byte written while RDY is low
    EXPECT_TRUE(rig.cycle());   // result written, instruction retires
    EXPECT_FALSE(rig.cpu.stalled);
    EXPECT_FALSE(rig.cycle());  // the next opcode fetch waits
    EXPECT_TRUE(rig.cpu.stalled);
    const std::vector<BusCycle> expected = {rd(0x1000, 0xEE), rd(0x1001, 0x00), rd(0x1002, 0x20),
                                            rd(0x2000, 0x41), wr(0x2000, 0x41), wr(0x2000, 0x42)};
    EXPECT_EQ(rig.bus, expected);
}

TEST(CpuBusReady, DummyReadsWaitToo) {
    // NOP's second cycle, PHA's second cycle and a taken branch's third
    // cycle are dummy reads on the NMOS part.
    struct Case {
        std::vector<uint8_t> code;
        int waiting_cycle;
    };
    for (const Case& c : {Case{{NOP}, 2}, Case{{0x48}, 2}, Case{{0xD0, 0x02}, 3}}) {
        CpuRig rig;
        rig.poke(0x1000, c.code);
        rig.boot(0x1000);
        for (int i = 1; i < c.waiting_cycle; ++i) rig.cycle();
        const size_t accesses = rig.bus.size();
        rig.cpu.bus_ready = false;
        rig.cycle();
        EXPECT_EQ(rig.bus.size(), accesses) << "opcode $" << std::hex << int(c.code[0]);
        EXPECT_TRUE(rig.cpu.stalled);
    }
}

TEST(CpuStall, StallCyclesRunBeforeAnythingElse) {
    CpuRig rig;
    rig.poke(0x1000, {NOP});
    rig.boot(0x1000);
    rig.cpu.stall_cycles = 3;
    rig.cpu.step_stall_cycles = 3;
    rig.cpu.nmi_pending = true;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(rig.cycle());
        EXPECT_TRUE(rig.cpu.stalled);
    }
    EXPECT_TRUE(rig.bus.empty());
    EXPECT_EQ(rig.cpu.cycle_count, 9u);
    EXPECT_EQ(rig.cpu.step_stall_cycles, 0u);
    EXPECT_EQ(rig.cpu.micro_state, 0u);
    rig.cycle();
    EXPECT_EQ(rig.bus.size(), 1u) << "the fourth cycle fetches";
}

TEST(CpuJam, HaltsWithRecordAndIgnoresInterrupts) {
    CpuRig rig;
    rig.poke(0x1000, {0x02});
    rig.vector(0xFFFA, 0x5000);
    rig.boot(0x1000);
    rig.cycle();
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(rig.cycle());
        EXPECT_TRUE(rig.cpu.stalled);
    }
    rig.cpu.nmi_pending = true;
    rig.cycle();
    EXPECT_TRUE(rig.cpu.jammed);
    EXPECT_EQ(rig.cpu.jam_pc, 0x1000);
    EXPECT_EQ(rig.cpu.jam_opcode, 0x02);
    EXPECT_EQ(rig.cpu.PC, 0x1001);
    EXPECT_EQ(rig.bus.size(), 1u);
    EXPECT_EQ(rig.cpu.step(), 0u);

    rig.vector(0xFFFC, 0x1000);
    rig.cpu.reset();
    EXPECT_FALSE(rig.cpu.jammed);
}

TEST(CpuJam, PassingJamIsATwoCycleNop) {
    CpuRig rig;
    rig.poke(0x1000, {0xF2, INX});
    rig.boot(0x1000);
    rig.cpu.jam_passes = 1;
    EXPECT_EQ(rig.instruction(), 2);
    EXPECT_FALSE(rig.cpu.jammed);
    EXPECT_EQ(rig.cpu.jam_opcode, 0xF2);
    rig.instruction();
    EXPECT_EQ(rig.cpu.X, 1);
}

TEST(CpuEngine, StepWithoutSequenceEndsAsEmptyInstruction) {
    CpuRig rig;
    rig.boot(0x1000);
    for (const uint32_t state : {17u, 125u, 900u}) {
        rig.cpu.micro_state = state;
        EXPECT_TRUE(rig.cycle());
        EXPECT_EQ(rig.cpu.micro_state, 0u);
    }
    EXPECT_TRUE(rig.bus.empty());
}

}  // namespace
