// USR(x) on the 6510: the argument in FAC1 and Y/A, the routine stepped
// until it returns to the idle address, the result from FAC1.
#include <gtest/gtest.h>

#include <array>

#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_usr.h"
#include "softkernal/soft_trap_rig.h"

using namespace vantrel::softkernal;
using Fac = std::array<uint8_t, 6>;

namespace {

class BasicUsr : public ::testing::Test {
protected:
    void SetUp() override { rig.power_on(); }
    double usr(const std::string& argument) {
        return *evaluate_numeric_expression(rig.memory, "USR(" + argument + ")");
    }
    Fac fac1() {
        Fac fac{};
        for (size_t i = 0; i < fac.size(); ++i) fac[i] = rig.ram()[0x61 + i];
        return fac;
    }
    void vector(uint16_t target) { rig.set_word(0x0311, target); }

    softtest::SoftRig rig;
};

}  // namespace

TEST(BasicUsrFac1, Encoding) {
    const struct {
        double value;
        Fac fac;
    } cases[] = {
        {1, {0x81, 0x80, 0, 0, 0, 0}},         {-1, {0x81, 0x80, 0, 0, 0, 0xFF}},
        {0.5, {0x80, 0x80, 0, 0, 0, 0}},       {10, {0x84, 0xA0, 0, 0, 0, 0}},
        {0, {0, 0, 0, 0, 0, 0}},               {3, {0x82, 0xC0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode_fac1(c.value), c.fac) << c.value;
        EXPECT_EQ(decode_fac1(c.fac), c.value) << c.value;
    }
    EXPECT_EQ(decode_fac1({0x82, 0xC0, 0, 0, 0, 0x80}), -3);  // any non-zero sign byte is negative
    EXPECT_EQ(decode_fac1({0, 0xC0, 1, 2, 3, 0xFF}), 0);
}

// USR is FAC1 as the routine leaves it: one that never runs gives its argument.
TEST_F(BasicUsr, RoutineThatNeverRunsGivesTheArgumentBack) {
    vector(0xFFF6);
    EXPECT_NEAR(usr("5.7"), 5.7, 1e-8);  // FAC1 holds 32 bits of mantissa
    EXPECT_EQ(usr("-2.5"), -2.5);
    EXPECT_EQ(usr("40000"), 40000);
    EXPECT_EQ(usr("4660"), 4660);
    EXPECT_EQ(rig.cpu.y(), 0x12);
    EXPECT_EQ(rig.cpu.a(), 0x34);
    EXPECT_EQ(rig.ram()[0x14], 0x12);
    EXPECT_EQ(rig.ram()[0x15], 0x34);
    EXPECT_EQ(fac1(), encode_fac1(4660));
}

TEST_F(BasicUsr, RoutineRunsOnTheProcessor) {
    const uint8_t stack = rig.cpu.SP;
    vector(0xC000);
    rig.poke(0xC000, {0x60});  // RTS: FAC1 untouched, the integer comes back
    EXPECT_EQ(usr("7"), 7);
    EXPECT_EQ(rig.cpu.PC, 0xFFF6);
    EXPECT_EQ(rig.cpu.SP, stack);

    // LDA #$82 : STA $61 : LDA #$C0 : STA $62 : LDA #0 : STA $63 : STA $66 : RTS
    rig.poke(0xC000, {0xA9, 0x82, 0x85, 0x61, 0xA9, 0xC0, 0x85, 0x62, 0xA9, 0x00, 0x85, 0x63, 0x85, 0x66, 0x60});
    EXPECT_EQ(usr("100"), 3);
    rig.poke(0xC00A, {0x85, 0x63, 0xEA, 0xEA});  // sign byte left as written: $FF for -100
    EXPECT_EQ(usr("-100"), -3);
    rig.poke(0xC000, {0xA9, 0x00, 0x85, 0x61, 0x60});  // exponent 0: the value 0
    EXPECT_EQ(usr("100"), 0);
    EXPECT_EQ(rig.cpu.SP, stack);
}

TEST_F(BasicUsr, EndlessRoutineIsLeftRunning) {
    const uint8_t stack = rig.cpu.SP;
    vector(0xC000);
    rig.poke(0xC000, {0x4C, 0x00, 0xC0});  // JMP $C000
    EXPECT_EQ(usr("9"), 9);
    EXPECT_EQ(rig.cpu.PC, 0xC000);
    EXPECT_EQ(rig.cpu.SP, stack);
}

TEST_F(BasicUsr, NeedsAProcessor) {
    rig.memory.cpu = nullptr;
    try {
        usr("1");
        FAIL() << "USR ran without a processor";
    } catch (const BasicError& error) {
        EXPECT_STREQ(error.what(), kErrNotImplemented);
    }
    rig.memory.cpu = &rig.cpu;
}
