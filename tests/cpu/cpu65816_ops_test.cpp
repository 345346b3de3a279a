// 65816 instructions at their edges: widths and width mixes, decimal mode,
// address forming with bank carries and wraps, the long-mode high bytes, and
// the control, stack, mode, interrupt and block-move instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "cpu65816_rig.h"

namespace {

using vantrel::test::Access816;
using vantrel::test::Cpu65816Rig;
using vantrel::test::State816;
using Kind = Cpu65816::BusKind;

// Bit masks of the status byte P as make_status_byte builds it; kX and kM are the index and
// accumulator width bits, and in emulation mode they read back as set, so PHP with only C set
// pushes 0x31.
constexpr uint8_t kC = 0x01, kZ = 0x02, kI = 0x04, kD = 0x08, kX = 0x10, kM = 0x20, kV = 0x40, kN = 0x80;

using Bytes = vantrel::test::Bytes816;

// Expected end state of one instruction; a field left empty is not checked, so each case names
// only the registers its edge touches, and c is the full 16-bit accumulator including B.
struct Want {
    std::optional<uint16_t> c{}, x{}, y{}, s{}, d{}, pc{};
    std::optional<uint8_t> p{}, dbr{}, pbr{};
    std::optional<bool> e{};
};

// One instruction run from a prepared state. The cases fill these fields by position (name, in,
// code, ram, want, want_ram, cycles, data_reads), so a new field inserted anywhere but the end
// shifts the meaning of every case.
struct OpCase {
    const char* name;
    State816 in;
    std::vector<uint8_t> code;  // at pbr:pc
    // Address and value pairs stored before the run; 24-bit addresses carry the bank in bits 16 to
    // 23.
    Bytes ram = {};
    Want want = {};
    // Bytes read back with peek after the run; only the listed addresses are compared, so bytes
    // the instruction should leave alone need an entry of their own.
    Bytes want_ram = {};
    int cycles = 0;                        // 0: not checked
    // When given: every address read as data, in the order of first reads
    // (the early accesses of the cycle loop repeat some reads).
    std::vector<uint32_t> data_reads = {};
};

// Makes gtest print the case name in failure messages rather than a byte dump of the struct.
void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

class Cpu65816Op : public ::testing::TestWithParam<OpCase> {};

// prepare loads the registers, places code at pbr:pc and stores ram; instruction() then runs
// exactly one instruction and returns its cycle count, which every check below reads.
TEST_P(Cpu65816Op, Result) {
    const OpCase& c = GetParam();
    Cpu65816Rig rig;
    rig.prepare(c.in, c.code, c.ram);
    const int cycles = rig.instruction();
    const Cpu65816& cpu = rig.cpu;
    const Want& w = c.want;
    if (w.c) { EXPECT_EQ(cpu.accumulator, *w.c) << "C"; }
    if (w.x) { EXPECT_EQ(cpu.x_index, *w.x) << "X"; }
    if (w.y) { EXPECT_EQ(cpu.y_index, *w.y) << "Y"; }
    if (w.s) { EXPECT_EQ(cpu.stack_pointer16, *w.s) << "S"; }
    if (w.d) { EXPECT_EQ(cpu.direct_page, *w.d) << "D"; }
    if (w.pc) { EXPECT_EQ(cpu.PC, *w.pc) << "PC"; }
    // P is compared through make_status_byte, so in emulation mode the m and x bits are expected
    // set even when the case never set them.
    if (w.p) { EXPECT_EQ(cpu.make_status_byte(), *w.p) << "P"; }
    if (w.dbr) { EXPECT_EQ(cpu.data_bank, *w.dbr) << "DBR"; }
    if (w.pbr) { EXPECT_EQ(cpu.program_bank, *w.pbr) << "PBR"; }
    if (w.e) { EXPECT_EQ(cpu.emulation_mode, *w.e) << "e"; }
    // Structured binding over want_ram; a failure names the address so the case can be found.
    for (const auto& [address, value] : c.want_ram) EXPECT_EQ(rig.peek(address), value) << "at " << address;
    if (c.cycles != 0) { EXPECT_EQ(cycles, c.cycles); }
    // Only Data accesses count, so opcode and operand fetches and any other kinds stay out.
    // Repeats are dropped and the first occurrence keeps its place. For LdaStackRelativeIndirectY,
    // S 0x1FF0 plus 1 gives the pointer bytes at 0x1FF1 and 0x1FF2, forming 0x4000; adding Y 0x02
    // in data bank 0x03 gives 0x034002.
    if (!c.data_reads.empty()) {
        std::vector<uint32_t> got;
        for (const Access816& a : rig.bus) {
            // Linear search is enough because an instruction touches only a handful of addresses.
            if (a.kind == Kind::Data && std::find(got.begin(), got.end(), a.address) == got.end()) {
                got.push_back(a.address);
            }
        }
        EXPECT_EQ(got, c.data_reads);
    }
    // The base's 8-bit view follows every instruction.
    EXPECT_EQ(cpu.A, uint8_t(cpu.accumulator));
    EXPECT_EQ(cpu.X, uint8_t(cpu.x_index));
    // SP holds only the low byte, so in native mode an S of 0x1FEE leaves SP at 0xEE.
    EXPECT_EQ(cpu.SP, uint8_t(cpu.stack_pointer16));
}

// Data instructions: widths, decimal mode, address forming.
INSTANTIATE_TEST_SUITE_P(
    Data, Cpu65816Op,
    ::testing::Values(
        OpCase{"LdaImmediate8KeepsB", {.p = kM | kX, .c = 0x1234}, {0xA9, 0x56},
               {}, {.c = 0x1256, .pc = 0x1002}, {}, 2},
        OpCase{"LdaImmediate16", {.p = 0}, {0xA9, 0x78, 0x56}, {}, {.c = 0x5678, .pc = 0x1003}, {}, 3},
        OpCase{"AdcDecimal8", {.p = kM | kX | kD, .c = 0x0019}, {0x69, 0x01},
               {}, {.c = 0x0020, .p = kM | kX | kD}},
        OpCase{"AdcDecimal8CarriesOut", {.p = kM | kX | kD, .c = 0x0099}, {0x69, 0x01},
               {}, {.c = 0x0000, .p = kM | kX | kD | kC | kZ}},
        OpCase{"AdcDecimal16", {.p = kD, .c = 0x1999}, {0x69, 0x01, 0x00}, {}, {.c = 0x2000, .p = kD}},
        OpCase{"SbcDecimal16Borrows", {.p = kD | kC, .c = 0x0000}, {0xE9, 0x01, 0x00},
               {}, {.c = 0x9999, .p = kD | kN}},
        OpCase{"SbcBinary16", {.p = kC, .c = 0x0000}, {0xE9, 0x01, 0x00}, {}, {.c = 0xFFFF, .p = kN}},
        OpCase{"CmpImmediate8", {.p = kM | kX, .c = 0x7F}, {0xC9, 0x80}, {}, {.c = 0x7F, .p = kM | kX | kN}},
        OpCase{"CpxNarrowComparesEightBits", {.p = kX, .x = 0x0080}, {0xE0, 0x80}, {}, {.p = kX | kZ | kC}},
        OpCase{"BitImmediateOnlyZ", {.p = kM | kX | kN | kV, .c = 0x00}, {0x89, 0x80},
               {}, {.p = kM | kX | kN | kV | kZ}},
        OpCase{"BitAbsolute16", {.p = kX, .c = 0x0001}, {0x2C, 0x00, 0x20}, {{0x2000, 0x01}, {0x2001, 0xC0}},
               {.p = kX | kN | kV}},
        // With x clear TAX takes all of C, also with m set.
        OpCase{"TaxWideIndexNarrowAccumulator", {.p = kM, .c = 0x12F0}, {0xAA},
               {}, {.x = 0x12F0, .p = kM}, {}, 2},
        OpCase{"TaxNarrowIndexWideAccumulator", {.p = kX, .c = 0x12F0}, {0xAA}, {}, {.x = 0x00F0, .p = kX | kN}},
        OpCase{"TxaNarrowAccumulatorKeepsB", {.p = kM, .c = 0x1234, .x = 0xABCD}, {0x8A},
               {}, {.c = 0x12CD, .p = kM | kN}},
        // TSC and TDC always move and test 16 bits.
        OpCase{"TscSixteenBitFlags", {.p = kM | kX, .s = 0x01FF}, {0x3B}, {}, {.c = 0x01FF, .p = kM | kX}},
        OpCase{"TdcSixteenBitFlags", {.p = kM | kX, .d = 0x8000}, {0x7B}, {}, {.c = 0x8000, .p = kM | kX | kN}},
        OpCase{"TxsNarrowNativeTakesAllOfX", {.p = kX, .x = 0x0056, .s = 0x1234}, {0x9A}, {}, {.s = 0x0056}},
        OpCase{"TxsEmulationStaysInPageOne", {.e = true, .x = 0x56, .s = 0x01F0}, {0x9A}, {}, {.s = 0x0156}},
        OpCase{"TcsEmulation", {.e = true, .c = 0x1234, .s = 0x01F0}, {0x1B}, {}, {.s = 0x0134}},
        OpCase{"TyxNarrowTakesLowByte", {.p = kX, .x = 0x0012, .y = 0x0080}, {0xBB}, {}, {.x = 0x0080, .p = kX | kN}},
        OpCase{"XbaFlagsFromNewLowByte", {.p = 0, .c = 0x8000}, {0xEB}, {}, {.c = 0x0080, .p = kN}, {}, 3},
        OpCase{"IncA8", {.p = kM | kX, .c = 0x12FF}, {0x1A}, {}, {.c = 0x1200, .p = kM | kX | kZ}},
        OpCase{"DexNarrow", {.p = kX, .x = 0x0000}, {0xCA}, {}, {.x = 0x00FF, .p = kX | kN}},
        OpCase{"LdaAbsXNoBankCarry", {.p = kM | kX, .x = 0x20, .dbr = 0x12}, {0xBD, 0xF0, 0xFF},
               {{0x120010, 0x42}}, {.c = 0x42}, {}, 0, {0x120010}},
        OpCase{"LdaLongXCarriesIntoBank", {.p = kM | kX, .x = 0x20}, {0xBF, 0xF0, 0xFF, 0x12},
               {{0x130010, 0x42}}, {.c = 0x42}, {}, 0, {0x130010}},
        OpCase{"LdaDpXEmulationWrapsInAlignedPage", {.e = true, .x = 0x20, .d = 0x0100}, {0xB5, 0xF0},
               {}, {}, {}, 0, {0x0110}},
        OpCase{"LdaDpXEmulationUnalignedCarries", {.e = true, .x = 0x20, .d = 0x0101}, {0xB5, 0xF0},
               {}, {}, {}, 0, {0x0211}},
        OpCase{"LdaDpIndYNoBankCarry", {.p = kM | kX, .y = 0x10, .d = 0x0100, .dbr = 0x07}, {0xB1, 0x20},
               {{0x0120, 0xF8}, {0x0121, 0xFF}}, {}, {}, 0, {0x0120, 0x0121, 0x070008}},
        OpCase{"LdaStackRelativeIndirectY", {.p = kM | kX, .y = 0x02, .s = 0x1FF0, .dbr = 0x03}, {0xB3, 0x01},
               {{0x1FF1, 0x00}, {0x1FF2, 0x40}}, {}, {}, 0, {0x1FF1, 0x1FF2, 0x034002}},
        OpCase{"StzAbsUsesDataBank", {.p = kM | kX, .dbr = 0x05}, {0x9C, 0x34, 0x12}, {{0x051234, 0xFF}},
               {}, {{0x051234, 0x00}}},
        OpCase{"StaDpX16WritesLowThenHigh", {.p = 0, .c = 0xBEEF, .x = 0x0002, .d = 0x0300}, {0x95, 0x10},
               {}, {}, {{0x0312, 0xEF}, {0x0313, 0xBE}}},
        OpCase{"AslDpX16", {.p = kX, .x = 2}, {0x16, 0x10}, {{0x0012, 0x01}, {0x0013, 0x80}},
               {.p = kX | kC}, {{0x0012, 0x02}, {0x0013, 0x00}}, 7},
        OpCase{"TsbAbs", {.p = kM | kX, .c = 0x0F}, {0x0C, 0x00, 0x20}, {{0x2000, 0xF0}},
               {.p = kM | kX | kZ}, {{0x2000, 0xFF}}},
        OpCase{"TrbDp", {.p = kM | kX, .c = 0x0F}, {0x14, 0x10}, {{0x0010, 0x1F}}, {.p = kM | kX}, {{0x0010, 0x10}}},
        // A 16-bit long-mode datum at $12:FFFF: the high byte follows at
        // $13:0000 for LDA, ADC, SBC, STA and some ORA, AND, EOR forms, and
        // at $12:0000 for the others.
        OpCase{"LdaDpLongY16CarriesIntoNextBank", {.p = kX, .y = 0x0F, .d = 0x0000}, {0xB7, 0x10},
               {{0x10, 0xF0}, {0x11, 0xFF}, {0x12, 0x12}, {0x12FFFF, 0x34}, {0x130000, 0x12}},
               {.c = 0x1234}, {}, 0, {0x10, 0x11, 0x12, 0x12FFFF, 0x130000}},
        OpCase{"CmpDpLongY16WrapsInBank", {.p = kX, .c = 0x1234, .y = 0x0F}, {0xD7, 0x10},
               {{0x10, 0xF0}, {0x11, 0xFF}, {0x12, 0x12}, {0x12FFFF, 0x34}, {0x120000, 0x12}},
               {.p = kX | kZ | kC}, {}, 0, {0x10, 0x11, 0x12, 0x12FFFF, 0x120000}},
        OpCase{"OraLong16Carries", {.p = kX}, {0x0F, 0xFF, 0xFF, 0x12}, {}, {}, {}, 0, {0x12FFFF, 0x130000}},
        OpCase{"AndLong16WrapsInBank", {.p = kX}, {0x2F, 0xFF, 0xFF, 0x12}, {}, {}, {}, 0, {0x12FFFF, 0x120000}},
        OpCase{"AndDpLong16Carries", {.p = kX}, {0x27, 0x10}, {{0x10, 0xFF}, {0x11, 0xFF}, {0x12, 0x12}},
               {}, {}, 0, {0x10, 0x11, 0x12, 0x12FFFF, 0x130000}},
        OpCase{"StaLong16Carries", {.p = kX, .c = 0xBEEF}, {0x8F, 0xFF, 0xFF, 0x12}, {}, {},
               {{0x12FFFF, 0xEF}, {0x130000, 0xBE}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Control, stack, mode, interrupt and block-move instructions.
INSTANTIATE_TEST_SUITE_P(
    Control, Cpu65816Op,
    ::testing::Values(
        OpCase{"BrkEmulation", {.e = true, .p = kD, .s = 0x01FF}, {0x00, 0xEE}, {{0xFFFE, 0x00}, {0xFFFF, 0x20}},
               {.s = 0x01FC, .pc = 0x2000, .p = kM | kX | kI},
               {{0x01FF, 0x10}, {0x01FE, 0x02}, {0x01FD, kM | kX | kD}}, 7},
        OpCase{"BrkNativePushesBankAndX", {.p = kX, .s = 0x1FF0, .pbr = 0x12}, {0x00, 0xEE},
               {{0xFFE6, 0x00}, {0xFFE7, 0x30}}, {.s = 0x1FEC, .pc = 0x3000, .p = kX | kI, .pbr = 0x00},
               {{0x1FF0, 0x12}, {0x1FEF, 0x10}, {0x1FEE, 0x02}, {0x1FED, kX}}, 8},
        OpCase{"CopNative", {.p = 0, .s = 0x1FF0, .pbr = 0x12}, {0x02, 0x00}, {{0xFFE4, 0x00}, {0xFFE5, 0x40}},
               {.pc = 0x4000, .pbr = 0x00}, {{0x1FF0, 0x12}}, 8},
        OpCase{"CopEmulation", {.e = true, .s = 0x01FF}, {0x02, 0x00}, {{0xFFF4, 0x00}, {0xFFF5, 0x40}},
               {.s = 0x01FC, .pc = 0x4000}, {}, 7},
        OpCase{"RtiEmulationPullsThree", {.e = true, .s = 0x01FC}, {0x40},
               {{0x01FD, 0x00}, {0x01FE, 0x34}, {0x01FF, 0x12}}, {.s = 0x01FF, .pc = 0x1234, .p = kM | kX}, {}, 6},
        OpCase{"RtiNativePullsFour", {.p = 0, .s = 0x1FEC}, {0x40},
               {{0x1FED, kX}, {0x1FEE, 0x34}, {0x1FEF, 0x12}, {0x1FF0, 0x05}},
               {.s = 0x1FF0, .pc = 0x1234, .p = kX, .pbr = 0x05}, {}, 7},
        OpCase{"JmpIndirectEmulationPageWrap", {.e = true, .pc = 0x2000}, {0x6C, 0xFF, 0x10},
               {{0x10FF, 0x34}, {0x1000, 0x12}, {0x1100, 0x56}}, {.pc = 0x1234}, {}, 5},
        OpCase{"JmpIndirectNative", {.p = 0, .pc = 0x2000}, {0x6C, 0xFF, 0x10},
               {{0x10FF, 0x34}, {0x1000, 0x12}, {0x1100, 0x56}}, {.pc = 0x5634}},
        OpCase{"JmpIndexedIndirectInProgramBank", {.p = kX, .x = 2, .pbr = 3}, {0x7C, 0x00, 0x30},
               {{0x033002, 0x34}, {0x033003, 0x12}}, {.pc = 0x1234, .pbr = 3}},
        OpCase{"JsrIndexedIndirect", {.p = kX, .x = 2, .s = 0x1FF0}, {0xFC, 0x00, 0x30},
               {{0x3002, 0x34}, {0x3003, 0x12}}, {.s = 0x1FEE, .pc = 0x1234}, {{0x1FF0, 0x10}, {0x1FEF, 0x02}}},
        OpCase{"JmlIndirect", {.p = 0}, {0xDC, 0x00, 0x30}, {{0x3000, 0x34}, {0x3001, 0x12}, {0x3002, 0x07}},
               {.pc = 0x1234, .pbr = 0x07}},
        OpCase{"JsrPushesItsLastByte", {.p = 0, .s = 0x1FF0}, {0x20, 0x00, 0x20},
               {}, {.s = 0x1FEE, .pc = 0x2000}, {{0x1FF0, 0x10}, {0x1FEF, 0x02}}, 6},
        OpCase{"RtsReturnsPastTheCall", {.p = 0, .s = 0x1FEE}, {0x60}, {{0x1FEF, 0x02}, {0x1FF0, 0x10}},
               {.s = 0x1FF0, .pc = 0x1003}, {}, 6},
        OpCase{"JslPushesBankAndLastByte", {.p = 0, .s = 0x1FF0, .pbr = 0x12, .pc = 0x3000},
               {0x22, 0x00, 0x40, 0x05}, {}, {.s = 0x1FED, .pc = 0x4000, .pbr = 0x05},
               {{0x1FF0, 0x12}, {0x1FEF, 0x30}, {0x1FEE, 0x03}}, 8},
        OpCase{"RtlReturnsToTheCallingBank", {.p = 0, .s = 0x1FED, .pbr = 0x05}, {0x6B},
               {{0x1FEE, 0x03}, {0x1FEF, 0x30}, {0x1FF0, 0x12}}, {.s = 0x1FF0, .pc = 0x3004, .pbr = 0x12}, {}, 6},
        OpCase{"JslEmulationWrapsInPageOne", {.e = true, .s = 0x0100, .pbr = 0x12}, {0x22, 0x00, 0x40, 0x05},
               {}, {.s = 0x01FD}, {{0x0100, 0x12}, {0x01FF, 0x10}, {0x01FE, 0x03}}},
        OpCase{"PerPushesRelativeAddress", {.p = 0, .s = 0x1FF0, .pc = 0x2000}, {0x62, 0xFD, 0xFF},
               {}, {.pc = 0x2003}, {{0x1FF0, 0x20}, {0x1FEF, 0x00}}},
        OpCase{"PeaPushesOperand", {.p = 0, .s = 0x1FF0}, {0xF4, 0x34, 0x12}, {}, {.s = 0x1FEE},
               {{0x1FF0, 0x12}, {0x1FEF, 0x34}}},
        OpCase{"PeiDoesNotWrapInEmulation", {.e = true, .s = 0x01FF, .d = 0x0200}, {0xD4, 0xFF},
               {{0x02FF, 0x34}, {0x0300, 0x12}}, {}, {{0x01FF, 0x12}, {0x01FE, 0x34}}},
        OpCase{"PhdEmulationWrapsInPageOne", {.e = true, .s = 0x0100, .d = 0xABCD}, {0x0B},
               {}, {.s = 0x01FE}, {{0x0100, 0xAB}, {0x01FF, 0xCD}}, 4},
        OpCase{"PldFlagsFrom16Bits", {.p = kM | kX, .s = 0x1FEE}, {0x2B}, {{0x1FEF, 0x00}, {0x1FF0, 0x80}},
               {.d = 0x8000, .p = kM | kX | kN}},
        OpCase{"PlbFlags", {.p = 0, .s = 0x1FEF}, {0xAB}, {{0x1FF0, 0x00}}, {.p = kZ, .dbr = 0x00}},
        OpCase{"PlxNarrow", {.p = kX, .x = 0x0012, .s = 0x1FEF}, {0xFA}, {{0x1FF0, 0x80}}, {.x = 0x0080, .p = kX | kN}},
        OpCase{"PhpEmulationSetsBits45", {.e = true, .p = kC, .s = 0x01FF}, {0x08}, {}, {}, {{0x01FF, 0x31}}, 3},
        OpCase{"PlpEmulationKeepsWidths", {.e = true, .s = 0x01FE}, {0x28}, {{0x01FF, 0x00}}, {.p = kM | kX}},
        OpCase{"RepEmulationKeepsWidths", {.e = true, .p = kC}, {0xC2, 0x31}, {}, {.p = kM | kX}, {}, 3},
        OpCase{"SepNativeNarrowsIndex", {.p = 0, .x = 0x1234, .y = 0x1234}, {0xE2, 0x10},
               {}, {.x = 0x0034, .y = 0x0034, .p = kX}},
        OpCase{"XceToEmulation", {.p = kC, .x = 0x1234, .y = 0x5678, .s = 0x0400}, {0xFB},
               {}, {.x = 0x0034, .y = 0x0078, .s = 0x0100, .p = kM | kX, .e = true}},
        OpCase{"XceToNativeKeepsWidths", {.e = true, .p = 0}, {0xFB}, {}, {.p = kM | kX | kC, .e = false}},
        OpCase{"BeqTakenAcrossPageInEmulation", {.e = true, .p = kZ, .pc = 0x10F0}, {0xF0, 0x20},
               {}, {.pc = 0x1112}, {}, 3},
        OpCase{"BneNotTaken", {.e = true, .p = kZ}, {0xD0, 0x20}, {}, {.pc = 0x1002}, {}, 2},
        OpCase{"BraBackwards", {.p = 0}, {0x80, 0xFE}, {}, {.pc = 0x1000}, {}, 3},
        OpCase{"BrlWrapsInBank", {.p = 0, .pbr = 0x04, .pc = 0xFFF0}, {0x82, 0x20, 0x00},
               {}, {.pc = 0x0013, .pbr = 0x04}, {}, 4},
        OpCase{"WdmSkipsItsByte", {.p = 0}, {0x42, 0xFF}, {}, {.pc = 0x1002}, {}, 2},
        OpCase{"WaiOnlyAdvances", {.p = 0}, {0xCB}, {}, {.pc = 0x1001}, {}, 3},
        OpCase{"StpOnlyAdvances", {.p = 0}, {0xDB}, {}, {.pc = 0x1001}, {}, 3},
        // MVP/MVN with x set step X and Y as 8-bit registers.
        OpCase{"MvpNarrowIndexWrapsAtEightBits", {.p = kX, .c = 5, .x = 0x0000, .y = 0x0010},
               {0x44, 0x01, 0x02}, {{0x020000, 0x99}}, {.c = 4, .x = 0x00FF, .y = 0x000F, .pc = 0x1000, .dbr = 0x01},
               {{0x010010, 0x99}}, 7},
        OpCase{"MvpWideIndexWrapsAtSixteenBits", {.p = 0, .c = 5, .x = 0x0000, .y = 0x0010},
               {0x44, 0x01, 0x02}, {}, {.x = 0xFFFF, .y = 0x000F}},
        OpCase{"MvnDoneWhenCountIsFFFF", {.p = 0, .c = 0xFFFF, .x = 0x10, .y = 0x20}, {0x54, 0x01, 0x02},
               {}, {.c = 0xFFFF, .x = 0x10, .y = 0x20, .pc = 0x1003, .dbr = 0x01}, {}, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// RTI has I back before the poll, so a waiting IRQ enters at its target.
TEST(Cpu65816Control, IrqDelayAfterPlpAndCliButNotRepOrRti) {
    struct Case {
        std::vector<uint8_t> code;
        bool armed;
    };
    const Case cases[] = {{{0x28}, true}, {{0x58}, true}, {{0xC2, 0x04}, false}, {{0x40}, false}};
    for (const Case& c : cases) {
        Cpu65816Rig rig;
        rig.poke(0x1000, c.code);
        // A pull first increments S, so with S at 0x1FF0 the status byte for both PLP and RTI
        // comes from 0x1FF1.
        rig.poke(0x1FF1, {0x00});  // PLP's and RTI's status byte: I clear
        rig.load({.p = kI, .s = 0x1FF0});
        uint32_t cycles = 0;
        // Runs the opcode handler directly rather than rig.instruction(), so no interrupt poll
        // runs that could consume or change irq_delay before it is read.
        rig.cpu.handle_65816_opcode(c.code[0], &cycles);
        EXPECT_FALSE(rig.cpu.I);
        // The opcode is printed with int() so that gtest does not show it as a character.
        EXPECT_EQ(rig.cpu.irq_delay, c.armed) << "opcode " << int(c.code[0]);
    }
}

// MVN encodes the destination bank (0x01) before the source bank (0x02). C holds the byte count
// minus one, so C = 2 moves three bytes from 0x021000 up to 0x012000 upward.
TEST(Cpu65816Control, MvnCopiesAcrossBanksOneByteAPerExecution) {
    Cpu65816Rig rig;
    rig.poke(0x1000, {0x54, 0x01, 0x02, 0xEA});
    rig.poke(0x021000, {0x11, 0x22, 0x33});
    rig.load({.p = 0, .c = 0x0002, .x = 0x1000, .y = 0x2000});
    int executions = 0;
    int cycles = 0;
    // Each execution moves one byte and puts PC back on the MVN while C has not wrapped, so the
    // loop runs until PC leaves 0x1000. The cap of 10 ends the test if the move never finishes.
    while (rig.cpu.PC == 0x1000 && executions < 10) {
        cycles += rig.instruction();
        ++executions;
    }
    // C goes 2, 1, 0 and then wraps to 0xFFFF over the three copies. The fourth execution finds
    // 0xFFFF, copies nothing and steps past the three bytes.
    EXPECT_EQ(executions, 4) << "three bytes, then one that only leaves";
    // Four executions at 7 cycles each, the same count the single-execution MVN and MVP cases
    // expect.
    EXPECT_EQ(cycles, 28);
    EXPECT_EQ(rig.peek(0x012000), 0x11);
    EXPECT_EQ(rig.peek(0x012001), 0x22);
    EXPECT_EQ(rig.peek(0x012002), 0x33);
    EXPECT_EQ(rig.cpu.accumulator, 0xFFFF);
    // With x clear the indexes step as 16-bit values: three increments take X to 0x1003 and Y to
    // 0x2003.
    EXPECT_EQ(rig.cpu.x_index, 0x1003);
    EXPECT_EQ(rig.cpu.y_index, 0x2003);
    // The block move leaves the data bank on the destination bank.
    EXPECT_EQ(rig.cpu.data_bank, 0x01);
    EXPECT_EQ(rig.cpu.PC, 0x1003);
}

// An IRQ between two executions of a block move returns to the move.
TEST(Cpu65816Control, InterruptBetweenBlockMoveBytes) {
    // C = 1 gives a two-byte move, so one IRQ fits between the first byte and the second.
    Cpu65816Rig rig;
    rig.poke(0x1000, {0x54, 0x01, 0x02});
    rig.poke(0x021000, {0xAA, 0xBB});
    rig.poke(0x3000, {0x40});  // RTI
    // Native-mode IRQ vector; the handler is a single RTI at 0x3000.
    rig.word(0xFFEE, 0x3000);
    rig.load({.p = 0, .c = 0x0001, .x = 0x1000, .y = 0x2000, .s = 0x1FF0});
    // First execution copies 0xAA, sets C to 0 and puts PC back at 0x1000.
    rig.instruction();
    rig.cpu.set_irq_line(true);
    // The poll latches the raised line, so the next instruction() enters the interrupt instead of
    // running the move again.
    rig.cpu.interrupt_poll();
    // Native entry takes 8 cycles because the program bank is pushed before PC and P.
    EXPECT_EQ(rig.instruction(), 8) << "native IRQ entry";
    EXPECT_EQ(rig.cpu.PC, 0x3000);
    EXPECT_EQ(rig.peek(0x1FF0), 0x00) << "program bank";
    // The pushed PC is 0x1000 (high 0x10, then low 0x00), the move's own opcode, so RTI resumes
    // the move and does not skip it.
    EXPECT_EQ(rig.peek(0x1FEF), 0x10);
    EXPECT_EQ(rig.peek(0x1FEE), 0x00);
    // The line is dropped before RTI so that the interrupt is not taken a second time when the
    // handler returns.
    rig.cpu.set_irq_line(false);
    rig.instruction();  // RTI
    EXPECT_EQ(rig.cpu.PC, 0x1000);
    while (rig.cpu.PC == 0x1000) rig.instruction();
    // The remaining execution copies 0xBB and the one after it exits, so the interrupt loses no
    // byte and copies none twice.
    EXPECT_EQ(rig.peek(0x012000), 0xAA);
    EXPECT_EQ(rig.peek(0x012001), 0xBB);
    // C wraps from 0 to 0xFFFF, the same end state as a move with no interrupt.
    EXPECT_EQ(rig.cpu.accumulator, 0xFFFF);
}

TEST(Cpu65816Control, WaiWithPendingInterruptOnlyAdvances) {
    Cpu65816Rig rig;
    rig.poke(0x1000, {0xCB, 0xEA});
    // Emulation mode shares one vector at 0xFFFE for IRQ and BRK.
    rig.word(0xFFFE, 0x3000);
    rig.load({.e = true, .s = 0x01FF});
    // Raising the line and polling before WAI makes the interrupt pending at WAI's own fetch.
    rig.cpu.set_irq_line(true);
    rig.cpu.interrupt_poll();
    // The IRQ latched before WAI is taken at WAI's fetch; the return address
    // is WAI itself, which then runs as a one-byte no-op.
    EXPECT_EQ(rig.instruction(), 7);
    EXPECT_EQ(rig.cpu.PC, 0x3000);
    // The pushed PC low byte is 0x00, giving a return address of 0x1000, the WAI and not the NOP
    // after it.
    EXPECT_EQ(rig.peek(0x01FE), 0x00);
    // Reloading resets the registers so that WAI runs from 0x1000 again. The line is raised
    // without a poll, so nothing is pending at WAI's fetch.
    rig.load({.e = true, .s = 0x01FF});
    rig.cpu.set_irq_line(true);
    // WAI does not stall here: it takes 3 cycles and advances PC by one byte to the NOP.
    EXPECT_EQ(rig.instruction(), 3);
    EXPECT_EQ(rig.cpu.PC, 0x1001);
    // The held line is seen after WAI like after any other instruction, and the next instruction()
    // is the 7-cycle entry.
    EXPECT_EQ(rig.instruction(), 7) << "the interrupt comes as after any instruction";
    EXPECT_EQ(rig.cpu.PC, 0x3000);
}

}  // namespace
