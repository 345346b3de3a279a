/*
 * Checks the BASIC function layer by evaluating expression strings against a bare Memory built for
 * the soft KERNAL, with no CPU or machine around it. The constructor resets the runtime state, so
 * each test starts from a fresh RND seed and no variables or arrays. eval returns the number an
 * expression yields. error_of returns the message of the BasicError it throws, or an empty string
 * when it throws none, so tables can list expected values and expected errors side by side.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_math.h"
#include "core/softkernal/soft_runtime_state.h"

using namespace vantrel::softkernal;

namespace {

class BasicMath : public ::testing::Test {
protected:
    BasicMath() { reset_runtime_state(memory); }

    // eval is for expressions that succeed. error_of catches only BasicError, so any other
    // exception escapes and fails the test.
    double eval(const std::string& text) { return *evaluate_numeric_expression(memory, text); }
    std::string error_of(const std::string& text) {
        try {
            evaluate_numeric_expression(memory, text);
        } catch (const BasicError& e) {
            return e.what();
        }
        return "";
    }

    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
};

}  // namespace

TEST_F(BasicMath, FunctionValues) {
    struct Case {
        const char* text;
        double value;
    };
    // The 1e-9 tolerance lets 3.1415926525/2 count as a right angle for SIN. VAL reads only the
    // leading number: "12AB" gives 12, and "0X10" stops at the X to give 0. It skips spaces inside
    // the number, so "1 E 3" is 1000.
    const Case cases[] = {
        {"SIN(0)", 0},           {"SIN(3.1415926525/2)", 1}, {"SIN(~)", 0},         {"COS(0)", 1},
        {"COS(3.1415926525)", -1}, {"INT(-2.5)", -3},        {"INT(2.5)", 2},       {"SGN(-0.1)", -1},
        {"SGN(0)", 0},           {"SGN(7)", 1},              {"ABS(-7)", 7},        {"SQR(16)", 4},
        {"LOG(1)", 0},           {"EXP(0)", 1},              {"ATN(0)", 0},         {"TAN(0)", 0},
        {"LEN(\"\")", 0},        {"LEN(\"HELLO\")", 5},      {"ASC(\"A\")", 65},    {"VAL(\"   \")", 0},
        {"VAL(\"1 E 3\")", 1000}, {"VAL(\"12AB\")", 12},     {"VAL(\"-2.5\")", -2.5}, {"VAL(\"INF\")", 0},
        {"VAL(\"0X10\")", 0},    {"2^3", 8},                 {"(-2)^3", -8},        {"(-2)^2", 4},
        {"0^0", 1},              {"0^-1", 0},                {"2^-1", 0.5},
    };
    for (const auto& c : cases) EXPECT_NEAR(eval(c.text), c.value, 1e-9) << c.text;
    // Other arguments are compared with the host library under a looser 1e-8.
    EXPECT_NEAR(eval("SIN(1)"), std::sin(1.0), 1e-8);
    EXPECT_NEAR(eval("COS(2)"), std::cos(2.0), 1e-8);
}

TEST_F(BasicMath, FunctionErrors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // EXP(89) already overflows, since e^89 is about 4.5E+38, above the largest value BASIC holds,
    // about 1.7E+38. TAN just short of a right angle is reported as a division by zero. The last
    // two are Simons' BASIC forms, which read as syntax errors here because this test leaves
    // simons_basic as the reset left it.
    const Case cases[] = {
        {"TAN(1.57079632675)", "DIVISION BY ZERO"},
        {"LOG(0)", "ILLEGAL QUANTITY"},
        {"LOG(-1)", "ILLEGAL QUANTITY"},
        {"SQR(-1)", "ILLEGAL QUANTITY"},
        {"EXP(1000)", "OVERFLOW"},
        {"EXP(89)", "OVERFLOW"},
        {"PEEK(65536)", "ILLEGAL QUANTITY"},
        {"PEEK(-1)", "ILLEGAL QUANTITY"},
        {"ASC(\"\")", "ILLEGAL QUANTITY"},
        {"(-8)^(1/3)", "ILLEGAL QUANTITY"},
        {"10^39", "OVERFLOW"},
        {"1E38*10", "OVERFLOW"},
        {"SIN", "SYNTAX"},
        {"POSX", "SYNTAX"},
        {"D!PEEK(0)", "SYNTAX"},
        {"%%(\"FF\")", "SYNTAX"},
    };
    // A case that raises no error compares an empty string against the expected message.
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(BasicMath, RndSequenceIsFixed) {
    // The constructor's reset fixes the seed, so three RND(1) draws give these values and leave
    // the seed checked below.
    const double first[] = {0.08940330939367414, 0.8693768633529544, 0.36027273116633296};
    for (double expected : first) EXPECT_DOUBLE_EQ(eval("RND(1)"), expected);
    EXPECT_EQ(runtime_state(memory).rnd_seed, 0x2E1D6AB7u);

    // A negative argument reseeds from its bits, so it repeats.
    EXPECT_DOUBLE_EQ(eval("RND(-1)"), 0.6967830923385918);
    EXPECT_DOUBLE_EQ(eval("RND(-1)"), 0.6967830923385918);

    // RND(0) without a CIA mixes in the jiffy clock's two low bytes.
    reset_runtime_state(memory);
    // The jiffy bytes at $A1 and $A2 form 0x1234. The expected seed is the reset seed XORed with
    // that, then one step of seed*1103515245+12345 on 32 bits.
    memory.ram()[0xA1] = 0x12;
    memory.ram()[0xA2] = 0x34;
    eval("RND(0)");
    EXPECT_EQ(runtime_state(memory).rnd_seed, (0x12345678u ^ 0x1234u) * 1103515245u + 12345u);
}

TEST_F(BasicMath, MemoryFunctions) {
    memory.write_byte(0x1234, 0xAB);
    memory.write_byte(0x0FFF, 0x34);
    memory.write_byte(0x1000, 0x12);
    memory.ram()[0xD3] = 17;
    // PEEK truncates its argument, so 4660.9 reads 4660, which is $1234.
    EXPECT_EQ(eval("PEEK(4660)"), 0xAB);
    EXPECT_EQ(eval("PEEK(4660.9)"), 0xAB);
    // POS reads the byte at $D3, set to 17 above.
    EXPECT_EQ(eval("POS(0)"), 17);

    runtime_state(memory).simons_basic = true;
    // D!PEEK reads a little-endian word: $34 at $0FFF is the low byte and $12 at $1000 the high
    // byte, giving $1234.
    EXPECT_EQ(eval("D!PEEK(4095)"), 0x1234);
    EXPECT_EQ(eval("%%(\"$FF\")"), 255);
    EXPECT_EQ(error_of("%%(\"XYZ\")"), "ILLEGAL QUANTITY");
    EXPECT_EQ(eval("DECA(\"C000\")"), 0xC000);
    EXPECT_EQ(eval("DECP(\"ZZ\")"), 0);
    EXPECT_EQ(eval("JOY(1)"), 0);
    EXPECT_EQ(eval("POT(1)"), 255);
    EXPECT_EQ(eval("CHECK(1,2)"), 1);
}

TEST_F(BasicMath, FreCountsVariablesStringsAndArrays) {
    // The words at $2B and $2D both point to $0801 and the one at $37 sits 40000 above, so FRE(0)
    // sees 40000 free bytes: 40000 - 65536 = -25536.
    memory.write_word_no_io(0x2B, 0x0801);
    memory.write_word_no_io(0x2D, 0x0801);
    memory.write_word_no_io(0x37, 0x0801 + 40000);
    EXPECT_EQ(eval("FRE(0)"), -25536);  // 40000 read as a signed word

    memory.write_word_no_io(0x37, 0x0801 + 1000);
    auto& state = runtime_state(memory);
    state.numeric_variables["A"] = 1;
    state.string_variables["B$"] = "HELLO";
    // The two variables cost 14 bytes, and the string's 5 characters are counted on top.
    EXPECT_EQ(eval("FRE(\"X\")"), 1000 - 14 - 5);  // 7 bytes a variable
    evaluate_numeric_expression(memory, "C(1)");  // 5 + 2 + 11 * 5 bytes
    EXPECT_EQ(eval("FRE(0)"), 1000 - 14 - 5 - 62);
}

TEST_F(BasicMath, HiresPointTestReadsTheBitmapUnderTheKernal) {
    runtime_state(memory).simons_basic = true;
    // Pixel (9, 10): byte $E000 + 320 + 8 + 2, bit 6.
    memory.ram()[0xE000 + 330] = 0x40;
    EXPECT_EQ(eval("TEST(9,10)"), 1);
    EXPECT_EQ(eval("TEST(8,10)"), 0);
    // TEST(320,0) lies past the 320-pixel width and reads 0 rather than raising an error.
    EXPECT_EQ(eval("TEST(320,0)"), 0);
    // Multicolour bitmap: two bits per pixel, x = 9 is the pair in bits 5-4.
    memory.write_byte(0xD011, 0x20);
    memory.write_byte(0xD016, 0x10);
    // $30 sets both bits of the pair for x = 9, so TEST gives 3. x = 8 reads bits 7-6, which are
    // clear.
    memory.ram()[0xE000 + 330] = 0x30;
    EXPECT_EQ(eval("TEST(9,10)"), 3);
    EXPECT_EQ(eval("TEST(8,10)"), 0);
}
