// Instruction results at the edges: decimal mode, the undocumented
// immediates, RRA with D set, and the SH* store rule.
#include <gtest/gtest.h>

#include <optional>

#include "cpu_rig.h"

namespace {

using vantrel::test::CpuRig;

// Bit masks of the 6502 status register: carry is bit 0, zero bit 1, decimal bit 3, overflow bit 6
// and negative bit 7.
constexpr uint8_t kC = 0x01, kZ = 0x02, kD = 0x08, kV = 0x40, kN = 0x80;
// These are bits 4 and 5, which flags() reports as set whatever was written, so every expected
// flag value has them ORed in.
constexpr uint8_t kBits45 = 0x30;

// Each case runs one instruction from $1000 with the given A, X, Y and flags, and lists the A, X
// and flags it must leave. store, when present, is the address and value of the final bus cycle,
// and want_sp is the stack pointer afterwards.
struct OpCase {
    const char* name;
    std::vector<uint8_t> code;
    uint8_t a, x, y, p;  // p without bits 4 and 5
    uint8_t want_a, want_x, want_p;
    std::optional<std::pair<uint16_t, uint8_t>> store = std::nullopt;
    std::optional<uint8_t> want_sp = std::nullopt;
};

void PrintTo(const OpCase& c, std::ostream* os) { *os << c.name; }

class OpEdges : public ::testing::TestWithParam<OpCase> {};

TEST_P(OpEdges, Result) {
    const OpCase& c = GetParam();
    CpuRig rig;
    rig.poke(0x1000, c.code);
    rig.ram[0x0010] = 0x02;  // operand of the zero-page cases
    // The registers are loaded after boot because the reset sequence sets its own stack pointer
    // and flags; TsxSetsFlags depends on the stack pointer $FD that it leaves.
    rig.boot(0x1000);
    rig.cpu.A = c.a;
    rig.cpu.X = c.x;
    rig.cpu.Y = c.y;
    rig.cpu.flags(c.p);
    rig.instruction();
    EXPECT_EQ(rig.cpu.A, c.want_a);
    EXPECT_EQ(rig.cpu.X, c.want_x);
    EXPECT_EQ(rig.cpu.flags(), uint8_t(c.want_p | kBits45));
    // The store is compared with the last recorded bus cycle, so the instruction's write must be
    // its final cycle.
    if (c.store) {
        ASSERT_FALSE(rig.bus.empty());
        EXPECT_TRUE(rig.bus.back().write);
        EXPECT_EQ(rig.bus.back().address, c.store->first);
        EXPECT_EQ(rig.bus.back().value, c.store->second);
    }
    if (c.want_sp) {
        EXPECT_EQ(rig.cpu.SP, *c.want_sp);
    }
}

// AdcDecimalOverflow adds $80 + $80: the binary sum $100 sets Z and V, and the high digits 8 + 8 =
// 16 exceed 9, so a $60 correction gives A = $60 with carry. In ArrBinary, $FF AND $F8 = $F8
// rotates right with C clear to $7C; C takes bit 6 (1) and V is bit 6 XOR bit 5 = 0.
INSTANTIATE_TEST_SUITE_P(
    Cpu, OpEdges,
    ::testing::Values(
        OpCase{"AdcDecimalDigitCarry", {0x69, 0x01}, 0x09, 0, 0, kD, 0x10, 0, kD},
        // Z follows the binary sum $9A; N the uncorrected high digit.
        OpCase{"AdcDecimalWrap", {0x69, 0x01}, 0x99, 0, 0, kD, 0x00, 0, kD | kC | kN},
        OpCase{"AdcDecimalOverflow", {0x69, 0x80}, 0x80, 0, 0, kD, 0x60, 0, kD | kC | kV | kZ},
        OpCase{"SbcDecimal", {0xE9, 0x01}, 0x10, 0, 0, kD | kC, 0x09, 0, kD | kC},
        OpCase{"SbcDecimalBorrow", {0xE9, 0x01}, 0x00, 0, 0, kD | kC, 0x99, 0, kD | kN},
        OpCase{"AneMagic", {0x8B, 0xFF}, 0x00, 0xFF, 0, 0, 0xEE, 0xFF, kN},
        OpCase{"LxaMagic", {0xAB, 0xFF}, 0x00, 0x00, 0, 0, 0xEE, 0xEE, kN},
        OpCase{"ArrBinary", {0x6B, 0xF8}, 0xFF, 0, 0, 0, 0x7C, 0, kC},
        // NMOS: the high-digit test is not truncated, so $F8 still gets $60.
        OpCase{"ArrDecimalHighDigit", {0x6B, 0xF8}, 0xFF, 0, 0, kD, 0xD2, 0, kD | kC},
        OpCase{"ArrDecimalLowDigit", {0x6B, 0x0F}, 0xFF, 0, 0, kD, 0x0D, 0, kD},
        // ROR $10 gives $01, carry out 0; then a decimal $09 + $01 = $10.
        OpCase{"RraDecimal", {0x67, 0x10}, 0x09, 0, 0, kD, 0x10, 0, kD},
        OpCase{"ShaAbsYPageCrossed", {0x9F, 0xF0, 0x12}, 0xFF, 0xFF, 0x20, 0, 0xFF, 0xFF, 0,
               std::pair<uint16_t, uint8_t>{0x1310, 0x14}},
        OpCase{"ShxNoCrossing", {0x9E, 0x00, 0x12}, 0, 0xFF, 0x10, 0, 0, 0xFF, 0,
               std::pair<uint16_t, uint8_t>{0x1210, 0x13}},
        // SP = $3C AND $F5 = $34 also masks the crossed store's high byte.
        OpCase{"ShsSetsSpAndMasksAddress", {0x9B, 0xF0, 0x12}, 0x3C, 0xF5, 0x20, 0, 0x3C, 0xF5, 0,
               std::pair<uint16_t, uint8_t>{0x1010, 0x14}, uint8_t(0x34)},
        OpCase{"TxsKeepsFlags", {0x9A}, 0, 0x00, 0, kN, 0, 0x00, kN, std::nullopt, uint8_t(0x00)},
        OpCase{"TsxSetsFlags", {0xBA}, 0, 0x00, 0, 0, 0, 0xFD, kN}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CpuOps, PhpPushesBreakAndBit5AndPlpIgnoresThem) {
    CpuRig rig;
    rig.poke(0x1000, {0x08, 0x28});  // PHP, PLP
    rig.boot(0x1000);
    rig.cpu.flags(0x00);
    rig.instruction();
    // After boot the stack pointer is $FD, so the single push lands at $01FD, and flags of $00 are
    // pushed as $30.
    EXPECT_EQ(rig.ram[0x01FD], 0x30);
    rig.ram[0x01FD] = 0xFF;
    rig.instruction();
    EXPECT_EQ(rig.cpu.flags(), 0xFF);
    // $CF leaves bits 4 and 5 clear, yet the read below still gives $FF.
    rig.cpu.flags(0xCF);
    EXPECT_EQ(rig.cpu.flags(), 0xFF) << "bits 4 and 5 are not stored";
}

// BRK takes seven cycles. It pushes the address of its opcode plus two ($1234 + 2 = $1236, high
// byte first), then the flags with bits 4 and 5 set, and then jumps through the vector at $FFFE.
TEST(CpuOps, BrkPushesOpcodeAddressPlusTwo) {
    CpuRig rig;
    rig.poke(0x1234, {0x00, 0xFF});
    rig.vector(0xFFFE, 0x4000);
    rig.boot(0x1234);
    EXPECT_EQ(rig.instruction(), 7);
    EXPECT_EQ(rig.ram[0x01FD], 0x12);
    EXPECT_EQ(rig.ram[0x01FC], 0x36);
    EXPECT_EQ(rig.ram[0x01FB] & 0x30, 0x30);
    EXPECT_EQ(rig.cpu.PC, 0x4000);
}

}  // namespace
