// 65816 cycle-by-cycle execution: the cycle and operand tables, the early
// accesses of the intermediate cycles and their latches, the bus-ready
// input, and an assembled self-test run in both early-access settings.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>

#include "cpu65816_rig.h"
#include "support/paths.h"

namespace {

using vantrel::test::Access816;
using vantrel::test::Cpu65816Rig;
using vantrel::test::State816;
using Kind = Cpu65816::BusKind;

// The x and m bits of the status register, combined to build P in the cases below.
constexpr uint8_t kX = 0x10, kM = 0x20;

// Row r of the cycle table is x + 2m + 4e.
struct CycleRow {
    uint8_t opcode;
    // cycles[row] is the expected count for that row. The table call takes the e, m and x bits in
    // that order, so row 0 is native mode with 16-bit registers and row 7 is emulation mode.
    std::array<uint8_t, 8> cycles;
};

TEST(Cpu65816Tables, CycleTableRows) {
    // For example, LDA # takes 3 cycles in row 0, where A is 16 bits, and 2 in row 2, where m is
    // set. LDX # follows x instead, as in rows 1 and 3.
    const CycleRow rows[] = {
        {0x00, {8, 8, 8, 8, 7, 7, 7, 7}},  // BRK: program bank pushed in native mode
        {0x40, {7, 7, 7, 7, 6, 6, 6, 6}},  // RTI
        {0xA9, {3, 3, 2, 2, 3, 3, 2, 2}},  // LDA #
        {0xA2, {3, 2, 3, 2, 3, 2, 3, 2}},  // LDX #
        {0x1E, {9, 9, 7, 7, 9, 9, 7, 7}},  // ASL a,X
        {0x04, {7, 7, 5, 5, 7, 7, 5, 5}},  // TSB d
        {0xFA, {5, 4, 5, 4, 5, 4, 5, 4}},  // PLX
        {0x22, {8, 8, 8, 8, 8, 8, 8, 8}},  // JSL
        {0xD0, {2, 2, 2, 2, 2, 2, 2, 2}},  // BNE: the loop adds the taken cycle
        {0x44, {7, 7, 7, 7, 7, 7, 7, 7}},  // MVP
    };
    for (const CycleRow& r : rows) {
        for (int row = 0; row < 8; ++row) {
            EXPECT_EQ(cpu65816_cycle_table(row & 4, row & 2, row & 1)[r.opcode], r.cycles[size_t(row)])
                << "opcode " << int(r.opcode) << " row " << row;
        }
    }
    // Every opcode in every row must cost between 2 and 9 cycles.
    for (int row = 0; row < 8; ++row) {
        for (int op = 0; op < 256; ++op) {
            const uint8_t n = cpu65816_cycle_table(row & 4, row & 2, row & 1)[size_t(op)];
            EXPECT_TRUE(n >= 2 && n <= 9) << "opcode " << op << " row " << row << ": " << int(n);
        }
    }
}

// The operand table takes the m and x bits and is indexed by opcode. Some rows vary with the
// flags, as LDA # and LDY # do, while others, such as JSL, do not.
TEST(Cpu65816Tables, OperandTableRows) {
    // Row x + 2m: {opcode, row 0, 1, 2, 3}.
    const std::array<uint8_t, 5> rows[] = {
        {0xA9, 2, 2, 1, 1}, {0xA0, 2, 1, 2, 1}, {0x22, 3, 3, 3, 3}, {0xAD, 2, 2, 2, 2},
        {0x09, 1, 1, 1, 1}, {0x89, 0, 0, 0, 0}, {0xEA, 0, 0, 0, 0},
    };
    for (const auto& r : rows) {
        for (int row = 0; row < 4; ++row) {
            EXPECT_EQ(cpu65816_operand_table(row & 2, row & 1)[r[0]], r[size_t(row) + 1])
                << "opcode " << int(r[0]) << " row " << row;
        }
    }
}

// The accesses that drove the bus in each cycle: "c" code, "d" data, "w"
// write, with the 24-bit address.
std::map<int, std::string> by_cycle(const Cpu65816Rig& rig) {
    // Accesses are keyed by cycle number. Several accesses in one cycle are joined with spaces in
    // bus order, and a cycle with no access has no key.
    std::map<int, std::string> out;
    char buf[16];
    for (const Access816& a : rig.real_accesses()) {
        const char kind = a.kind == Kind::Code ? 'c' : a.kind == Kind::Write ? 'w' : 'd';
        std::snprintf(buf, sizeof buf, "%c%06X", kind, unsigned(a.address));
        std::string& s = out[a.cycle];
        if (!s.empty()) s += ' ';
        s += buf;
    }
    return out;
}

// One instruction run from $1000: the starting registers, its code bytes, any RAM bytes to preset,
// the expected cycle count and the accesses expected in each cycle.
struct PlacementCase {
    const char* name;
    State816 in;
    std::vector<uint8_t> code;
    vantrel::test::Bytes816 ram;
    int cycles;
    std::map<int, std::string> accesses;
};

// Lets gtest print a failing parameter by its name instead of as raw bytes.
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class Cpu65816Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Cpu65816Placement, EachAccessInItsCycle) {
    const PlacementCase& c = GetParam();
    Cpu65816Rig rig;
    rig.prepare(c.in, c.code, c.ram);
    EXPECT_EQ(rig.instruction(), c.cycles);
    EXPECT_EQ(by_cycle(rig), c.accesses);
}

// In StaDpIndY, the pointer is taken from $02FF and $0200, so it is $3000, and Y = 1 makes the
// store go to $3001. In MVN, the operands $01 and $02 are the destination and source banks. In
// LdaDpLongY, the pointer $054000 plus Y gives $054001.
INSTANTIATE_TEST_SUITE_P(
    Cpu65816, Cpu65816Placement,
    ::testing::Values(
        // An I/O register is read in the last cycle.
        PlacementCase{"LdaAbsReadsLast", {.p = kM | kX}, {0xAD, 0x12, 0xD0}, {}, 4,
                      {{1, "c001000"}, {2, "c001001"}, {3, "c001002"}, {4, "d00D012"}}},
        // The low byte is read and latched in cycle 4, the high byte in 5.
        PlacementCase{"LdaAbs16LatchesLowByte", {.p = kX}, {0xAD, 0x12, 0xD0}, {}, 5,
                      {{1, "c001000"}, {2, "c001001"}, {3, "c001002"}, {4, "d00D012"}, {5, "d00D013"}}},
        PlacementCase{"ImmediateOperandInLastCycle", {.p = kM | kX}, {0xA9, 0x01}, {}, 2,
                      {{1, "c001000"}, {2, "c001001"}}},
        PlacementCase{"ImpliedMakesNoAccessAfterFetch", {.p = 0}, {0xEB}, {}, 3, {{1, "c001000"}}},
        PlacementCase{"PushWritesInLastCycle", {.e = true, .s = 0x01FF}, {0x48}, {}, 3,
                      {{1, "c001000"}, {3, "w0001FF"}}},
        // The pointer's high byte comes from D itself in emulation mode.
        PlacementCase{"StaDpIndYPointerWraps", {.e = true, .c = 0x55, .y = 0x01, .d = 0x0200}, {0x91, 0xFF},
                      {{0x02FF, 0x00}, {0x0200, 0x30}}, 6,
                      {{1, "c001000"},
                       {2, "c001001"},
                       {3, "d0002FF"},
                       {4, "d000200"},
                       {5, "d0002FF d000200 d003001"},
                       {6, "d0002FF d000200 w003001"}}},
        // A block move reads its byte in cycle 4 and writes it in cycle 5.
        PlacementCase{"MvnMovesInCyclesFourAndFive", {.p = 0, .c = 1, .x = 0x1000, .y = 0x2000},
                      {0x54, 0x01, 0x02}, {{0x021000, 0x99}}, 7,
                      {{1, "c001000"}, {2, "c001001"}, {3, "c001002"}, {4, "d021000"}, {5, "w012000"}}},
        PlacementCase{"MvnAtFFFFMakesNoEarlyAccess", {.p = 0, .c = 0xFFFF, .x = 0x1000, .y = 0x2000},
                      {0x54, 0x01, 0x02}, {}, 7, {{1, "c001000"}, {2, "c001001"}, {3, "c001002"}}},
        PlacementCase{"LdaDpLongYLatchesPointer", {.p = kM | kX, .y = 1, .d = 0x0100}, {0xB7, 0x10},
                      {{0x0110, 0x00}, {0x0111, 0x40}, {0x0112, 0x05}}, 6,
                      {{1, "c001000"}, {2, "c001001"}, {3, "d000110"}, {4, "d000111"}, {5, "d000112"},
                       {6, "d054001"}}},
        PlacementCase{"BranchTakenCostsThree", {.p = 0x02}, {0xF0, 0x10}, {}, 3, {{1, "c001000"}, {2, "c001001"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Cpu65816Cycles, EarlyAccessesOffLeaveEverythingToTheLastCycle) {
    Cpu65816Rig rig;
    // With early accesses off, LDA absolute in 16-bit mode pushes both operand reads and both data
    // reads into cycle 5.
    rig.cpu.set_supercpu_fast_mode(true);  // fast without accurate timing: no early accesses
    rig.poke(0x1000, {0xAD, 0x12, 0xD0});
    rig.load({.p = kX});
    EXPECT_EQ(rig.instruction(), 5);
    EXPECT_EQ(by_cycle(rig), (std::map<int, std::string>{{1, "c001000"}, {5, "c001001 c001002 d00D012 d00D013"}}));
}

TEST(Cpu65816Cycles, InterruptEntryNeverTakesBufferedOperands) {
    Cpu65816Rig rig;
    rig.poke(0x1001, {0x42});
    rig.load({.p = 0});
    // A buffered operand for $1001 is set up by hand: it is returned while an instruction is
    // active, but once an interrupt is being serviced, memory ($42) is read instead.
    rig.cpu.instruction_active = true;
    rig.cpu.instruction_pc = 0x1000;
    rig.cpu.operand_count = 1;
    rig.cpu.prefetched_operands[0] = 0x99;
    rig.cpu.prefetch_mask = 0x01;
    EXPECT_EQ(rig.cpu.read_code_u8(0x1001), 0x99);
    rig.cpu.servicing_interrupt = true;
    EXPECT_EQ(rig.cpu.read_code_u8(0x1001), 0x42);
}

TEST(Cpu65816Cycles, BusReadyHoldsFetchAndIntermediateCyclesOnly) {
    Cpu65816Rig rig;
    rig.poke(0x1000, {0xAD, 0x00, 0x20});
    rig.load({.p = kM | kX});
    // With the bus held, the opcode fetch waits and no instruction starts. Later, the intermediate
    // cycle waits too, but the final cycle of LDA absolute completes anyway.
    rig.cpu.bus_ready = false;
    EXPECT_FALSE(rig.cycle());
    EXPECT_TRUE(rig.cpu.last_execute_cycle_stalled());
    EXPECT_FALSE(rig.cpu.instruction_active) << "the fetch waits";
    rig.cpu.bus_ready = true;
    rig.cycle();  // fetch
    rig.cycle();  // first operand byte
    rig.cpu.bus_ready = false;
    EXPECT_FALSE(rig.cycle());
    EXPECT_TRUE(rig.cpu.stalled);
    rig.cpu.bus_ready = true;
    rig.cycle();  // second operand byte
    rig.cpu.bus_ready = false;
    EXPECT_TRUE(rig.cycle()) << "the last cycle does not wait";
    EXPECT_EQ(rig.cpu.PC, 0x1003);
}

struct EntryCase {
    const char* name;
    bool emulation;
    bool nmi;
    uint16_t vector;
    int cycles;
    // The bytes expected on the stack, read from $01FF downward.
    std::vector<uint8_t> pushed;  // from the first push down
};

TEST(Cpu65816Cycles, InterruptEntries) {
    const EntryCase cases[] = {
        {"IrqEmulation", true, false, 0xFFFE, 7, {0x10, 0x00, 0x20 | 0x08 | 0x01}},
        {"NmiEmulation", true, true, 0xFFFA, 7, {0x10, 0x00, 0x20 | 0x08 | 0x01}},
        {"IrqNative", false, false, 0xFFEE, 8, {0x05, 0x10, 0x00, 0x10 | 0x08 | 0x01}},
        {"NmiNative", false, true, 0xFFEA, 8, {0x05, 0x10, 0x00, 0x10 | 0x08 | 0x01}},
    };
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cpu65816Rig rig;
        rig.word(c.vector, 0x3000);
        rig.poke(0x051000, {0xEA});
        rig.load({.e = c.emulation, .p = 0x10 | 0x08 | 0x01, .s = 0x01FF, .pbr = 0x05});
        if (c.nmi) {
            rig.cpu.set_nmi_line(true);
        } else {
            rig.cpu.set_irq_line(true);
        }
        ++rig.clock;  // an edge counts from the cycle after it
        rig.cpu.interrupt_poll();
        EXPECT_EQ(rig.instruction(), c.cycles);
        EXPECT_EQ(rig.cpu.PC, 0x3000);
        EXPECT_EQ(rig.cpu.program_bank, 0);
        EXPECT_TRUE(rig.cpu.I);
        EXPECT_FALSE(rig.cpu.D);
        for (size_t i = 0; i < c.pushed.size(); ++i) EXPECT_EQ(rig.peek(0x01FF - i), c.pushed[i]) << i;
    }
}

// Cpu::step runs one whole instruction on the cycle loop.
TEST(Cpu65816Cycles, StepRunsOneInstruction) {
    Cpu65816Rig rig;
    rig.poke(0x1000, {0x54, 0x01, 0x02});
    // With C = 0, MVN moves one byte. X goes from $12FF to $1300 and Y from $3400 to $3401, so
    // their 8-bit views read $00 and $01.
    rig.load({.p = 0, .c = 0x0000, .x = 0x12FF, .y = 0x3400});
    EXPECT_EQ(rig.cpu.step(), 7u);
    EXPECT_EQ(rig.cpu.X, 0x00) << "the 8-bit view follows";
    EXPECT_EQ(rig.cpu.Y, 0x01);
    EXPECT_EQ(rig.cpu.step(), 7u);
    EXPECT_EQ(rig.cpu.PC, 0x1003);
}

// Runs the assembled self-test until it writes its result.
struct SelfTestRun {
    int result = 0;
    Cpu65816Rig rig;
};

// The program is loaded at $0800. Fast mode turns early accesses off. The run stops when $0002
// becomes nonzero or after 200000 cycles, and clearing the bus log each cycle keeps it from
// growing.
void run_self_test(SelfTestRun& run, bool early_accesses) {
    const std::vector<uint8_t> program = vantrel::test::asm_program("cpu65816_selftest");
    // An ASSERT inside a void helper returns only from the helper, so a missing program leaves the
    // result at 0.
    ASSERT_FALSE(program.empty());
    Cpu65816Rig& rig = run.rig;
    rig.poke(0x0800, program);
    rig.cpu.set_supercpu_fast_mode(!early_accesses);
    rig.boot(0x0800);
    for (int n = 0; n < 200'000 && rig.peek(0x0002) == 0; ++n) {
        rig.cycle();
        rig.bus.clear();
    }
    run.result = rig.peek(0x0002);
}

TEST(Cpu65816SelfTest, PassesWithAndWithoutEarlyAccesses) {
    SelfTestRun with, without;
    run_self_test(with, true);
    run_self_test(without, false);
    // A result of 1 means the program passed; any other nonzero value is the number of the check
    // that failed.
    EXPECT_EQ(with.result, 1) << "failed check " << with.result << " (0: never finished)";
    EXPECT_EQ(without.result, 1) << "failed check " << without.result << " (0: never finished)";
    // Plain memory ends the same either way.
    EXPECT_EQ(with.rig.ram, without.rig.ram);
    // Early accesses may change only when the bus is driven. The final status, accumulator, index
    // registers and 16-bit stack pointer must match between the two runs.
    EXPECT_EQ(with.rig.cpu.make_status_byte(), without.rig.cpu.make_status_byte());
    EXPECT_EQ(with.rig.cpu.accumulator, without.rig.cpu.accumulator);
    EXPECT_EQ(with.rig.cpu.x_index, without.rig.cpu.x_index);
    EXPECT_EQ(with.rig.cpu.stack_pointer16, without.rig.cpu.stack_pointer16);
}

}  // namespace
