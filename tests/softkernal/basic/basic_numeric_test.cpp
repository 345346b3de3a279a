/*
 * Tests the expression parser on its own. Each eval builds a BasicNumericParser over the fixture's
 * Memory and the text, and parse yields the numeric value or throws BasicError. The constructor
 * resets the runtime state. Tests then put variables, arrays and user functions straight into that
 * state to check how the parser reads them and what it leaves there afterwards. error_of gives the
 * error's message, or an empty string when parsing succeeds.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/basic/basic_numeric_parser.h"
#include "core/softkernal/soft_runtime_state.h"

using namespace vantrel::softkernal;

namespace {

class BasicNumeric : public ::testing::Test {
protected:
    BasicNumeric() { reset_runtime_state(memory); }

    double eval(const std::string& text) {
        BasicNumericParser parser(memory, text);
        return *parser.parse();
    }
    std::string error_of(const std::string& text) {
        try {
            BasicNumericParser parser(memory, text);
            parser.parse();
        } catch (const BasicError& e) {
            return e.what();
        }
        return "";
    }

    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
};

}  // namespace

TEST_F(BasicNumeric, PrecedenceAndOperators) {
    struct Case {
        const char* text;
        double value;
    };
    // ^ groups left to right, so 2^3^2 is (2^3)^2 = 64, not 2^9. Relations give -1 for true and 0
    // for false. NOT, AND and OR work on the bits of a signed 16-bit integer: NOT 5 is -6, and 1
    // OR 2 AND 0 is 1 because AND binds tighter. A lone $ reads as 0, and ~, PI and the byte $FF
    // all give the pi value.
    const Case cases[] = {
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"2^3^2", 64},
        {"-2^2", -4},  // unary minus binds looser than ^
        {"2^-1", 0.5},
        {"2^-2^2", 0.0625},
        {"--5", 5},
        {"+5", 5},
        {"-2*3", -6},
        {"10-2-3", 5},
        {"12/2/3", 2},
        {"1<2", -1},
        {"1=2", 0},
        {"3=>3", -1},
        {"3>=3", -1},
        {"2=<1", 0},
        {"1><2", -1},
        {"1<>1", 0},
        {"1 < = 1", -1},  // a relation's halves may stand apart
        {"1<2<3", -1},    // -1 < 3
        {"NOT 0", -1},
        {"NOT 5", -6},
        {"NOT 1.7", -2},
        {"NOT -1.5", 1},  // the integer conversion rounds down
        {"NOT 1=2", -1},  // NOT binds looser than comparisons
        {"NOT 2=2", 0},
        {"1+NOT 0", 0},
        {"5 AND 3", 1},
        {"-1 AND 5", 5},
        {"1 OR 2", 3},
        {"-1 OR 0", -1},
        {"1 OR 2 AND 0", 1},
        {"2=2 AND 3=3", -1},
        {"$FF", 255},
        {"$", 0},
        {"1E3", 1000},
        {".5", 0.5},
        {"1.2.3", 1.2},
        {"1 2", 12},  // spaces inside a number are skipped
        {"~", 3.1415926525},
        {"PI", 3.1415926525},
        {"\xFF", 3.1415926525},
        {"\"AB\"<\"ABC\"", -1},
        {"\"B\">\"ABC\"", -1},
        {"\"A\"+\"B\"=\"AB\"", -1},
        {"  7  ", 7},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(eval(c.text), c.value) << c.text;
}

TEST_F(BasicNumeric, Errors) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Even 0/0 is a division by zero rather than a not-a-number result. Logic operands outside
    // -32768 to 32767 are refused. A bare string is a type mismatch because this parser must end
    // with a number.
    const Case cases[] = {
        {"1/0", "DIVISION BY ZERO"},
        {"0/0", "DIVISION BY ZERO"},
        {"40000 AND 1", "ILLEGAL QUANTITY"},
        {"1 OR -32769", "ILLEGAL QUANTITY"},
        {"NOT 32768", "ILLEGAL QUANTITY"},
        {"", "SYNTAX"},
        {"(1", "SYNTAX"},
        {"1+", "SYNTAX"},
        {"#", "SYNTAX"},
        {"PIE", "SYNTAX"},
        {"PRINT", "SYNTAX"},
        {"FNQ(2)", "UNDEF'D FUNCTION"},
        {"\"A\"", "TYPE MISMATCH"},
        {"\"A\"+1", "TYPE MISMATCH"},
        {"\"A\"=1", "TYPE MISMATCH"},
        {"-\"A\"", "TYPE MISMATCH"},
        {"1E39", "OVERFLOW"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST_F(BasicNumeric, VariablesAreReadWithoutBeingCreated) {
    auto& state = runtime_state(memory);
    // Only the first two characters name a variable, so COUNT reads CO = 3 and TIME below reads
    // TI.
    state.numeric_variables["CO"] = 3;
    state.numeric_variables["A"] = 2;
    state.numeric_variables["A%"] = 7;
    EXPECT_EQ(eval("COUNT*2"), 6);  // two characters count
    EXPECT_EQ(eval("a+A%"), 9);     // A% is a variable of its own
    EXPECT_EQ(eval("ZZ"), 0);
    EXPECT_EQ(runtime_state(memory).numeric_variables.count("ZZ"), 0u);
    EXPECT_EQ(eval("A ANDA"), 2);   // AND splits the name even without spaces

    // ST reads the byte at $90.
    memory.ram()[0x90] = 0x40;
    EXPECT_EQ(eval("ST"), 64);
    // TI joins $A0-$A2 high byte first: 1*65536 + 2*256 + 3 = 66051, which is $010203.
    memory.ram()[0xA0] = 1;
    memory.ram()[0xA1] = 2;
    memory.ram()[0xA2] = 3;
    EXPECT_EQ(eval("TI"), 0x010203);
    EXPECT_EQ(eval("TIME"), 0x010203);
}

TEST_F(BasicNumeric, ArraysAreDimensionedOnFirstRead) {
    // The first read of an undimensioned array creates it with bound 10, so 11 elements, indices 0
    // to 10.
    EXPECT_EQ(eval("A(3)"), 0);
    const auto& array = runtime_state(memory).arrays.at("A");
    EXPECT_EQ(array.bounds, std::vector<int32_t>{10});
    EXPECT_EQ(array.numbers.size(), 11u);
    EXPECT_EQ(error_of("A(11)"), "BAD SUBSCRIPT");
    // A second subscript on a one-dimensional array is a bad subscript, and a negative one an
    // illegal quantity.
    EXPECT_EQ(error_of("A(1,1)"), "BAD SUBSCRIPT");
    EXPECT_EQ(error_of("A(-1)"), "ILLEGAL QUANTITY");
    EXPECT_EQ(error_of("A(\"X\")"), "TYPE MISMATCH");
    runtime_state(memory).arrays.at("A").numbers[2] = 5;
    // Subscripts are floored, so 2.7 reads element 2.
    EXPECT_EQ(eval("A(2.7)"), 5);

    // Without Simons' BASIC, JOY is an array like any other.
    EXPECT_EQ(eval("JOY(1)"), 0);
    // The array is stored under JO, its two significant characters.
    EXPECT_EQ(runtime_state(memory).arrays.count("JO"), 1u);
}

TEST_F(BasicNumeric, UserFunctionsRestoreTheirParameter) {
    auto& state = runtime_state(memory);
    state.user_functions["SQ"] = SoftUserFunction{"SQ", "X", "X*X+1"};
    state.user_functions["BA"] = SoftUserFunction{"BA", "X", "X/0"};  // FNBAD, two characters count

    // 3*3+1 = 10 and 2*2+1+1 = 6. X is bound only for the call, so it is still absent afterwards.
    EXPECT_EQ(eval("FNSQ(3)"), 10);
    EXPECT_EQ(eval("FN SQ(2)+1"), 6);
    EXPECT_EQ(runtime_state(memory).numeric_variables.count("X"), 0u);

    runtime_state(memory).numeric_variables["X"] = 5;
    // The argument uses the outer X = 5 before the parameter is bound: 6*6+1 = 37. After FNBAD
    // raises, the outer X is back at 5.
    EXPECT_EQ(eval("FNSQ(X+1)"), 37);
    EXPECT_EQ(error_of("FNBAD(1)"), "DIVISION BY ZERO");
    EXPECT_EQ(runtime_state(memory).numeric_variables.at("X"), 5);
}

TEST_F(BasicNumeric, RunawayNestingIsRefused) {
    // Both a thousand nested parentheses and a function that calls itself stop with OUT OF MEMORY.
    // Twenty levels, checked last, still evaluate.
    std::string deep(1000, '(');
    deep += "1";
    deep += std::string(1000, ')');
    EXPECT_EQ(error_of(deep), "OUT OF MEMORY");

    runtime_state(memory).user_functions["R"] = SoftUserFunction{"R", "X", "FNR(X)"};
    EXPECT_EQ(error_of("FNR(1)"), "OUT OF MEMORY");
    EXPECT_EQ(eval(std::string(20, '(') + "2" + std::string(20, ')')), 2);
}
