/*
 * Checks the BASIC expression evaluator directly on a bare Memory, with no screen or processor.
 * The fixture resets the runtime state, swaps the BASIC output hook for capture_byte so PRINT
 * output collects in g_printed, and puts the old hook back on destruction. Text, atom and
 * condition evaluation are called through small helpers, and error_of turns a thrown BasicError
 * into its message. Cases compare the lenient item-by-item reader with the stock machine's errors
 * and number formatting.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_arrays.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/soft_runtime_state.h"

using namespace vantrel::softkernal;

namespace {

// Global because the output hook is a plain function pointer and cannot carry state of its own.
std::string g_printed;

bool capture_byte(Memory&, Loader*, uint8_t byte) {
    g_printed += char(byte);
    return true;
}

class BasicExpression : public ::testing::Test {
protected:
    BasicExpression() {
        reset_runtime_state(memory);
        // Saved before being replaced so the destructor can restore it.
        saved_write = soft_basic_services(memory).write_output_byte;
        soft_basic_services(memory).write_output_byte = capture_byte;
        g_printed.clear();
    }
    ~BasicExpression() override { soft_basic_services(memory).write_output_byte = saved_write; }

    // What PRINT writes for the list, without the final carriage return.
    std::string print(const std::string& list) {
        g_printed.clear();
        // Column 0 on each call, so output does not depend on what an earlier call printed.
        runtime_state(memory).cursor_column = 0;
        const auto result = execute_print_list(memory, nullptr, nullptr,
                                               split_basic_print_items_with_separators(list), true, 1);
        EXPECT_TRUE(result.ok) << list << ": " << result.message;
        // Only one trailing return is dropped; a list ending in ";" prints none.
        if (!g_printed.empty() && g_printed.back() == '\r') g_printed.pop_back();
        return g_printed;
    }
    std::string text(const std::string& expression) { return evaluate_basic_expression(memory, expression); }
    std::string atom(const std::string& a) { return evaluate_basic_expression_atom(memory, a); }
    bool condition(const std::string& c) { return *evaluate_basic_condition(memory, c); }
    template <typename F>
    std::string error_of(F&& f) {
        try {
            f();
        } catch (const BasicError& e) {
            return e.what();
        }
        // An empty string means nothing was thrown.
        return "";
    }

    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
    decltype(SoftBasicServices::write_output_byte) saved_write = nullptr;
};

}  // namespace

// PRINT output of the stock machine: numbers get a sign position in front and
// one space after them; strings print as they are.
TEST_F(BasicExpression, PrintsWhatTheStockMachinePrints) {
    auto& state = runtime_state(memory);
    state.numeric_variables["A"] = 2;
    state.numeric_variables["B"] = 3;
    state.numeric_variables["A%"] = -4;
    state.string_variables["A$"] = "HELLO";
    state.string_variables["B$"] = "AB";
    struct Case {
        const char* list;
        const char* output;
    };
    // Nine significant digits: 2^31 = 2147483648 becomes 2.14748365E+09, 123456789 stays whole and
    // 1234567890 switches to exponent form; .01 prints plain but .001 is 1E-03. True is -1, AND
    // and OR act on bits (5 AND 3 = 1), and -2^2 is -4 because the power is taken first.
    const Case cases[] = {
        {"1/3", " .333333333 "},
        {"2^31", " 2.14748365E+09 "},
        {"1E-10", " 1E-10 "},
        {"-0.5", "-.5 "},
        {"INT(-3.5)", "-4 "},
        {"10/4", " 2.5 "},
        {"\"A\"+\"B\"", "AB"},
        {"ASC(\"A\")", " 65 "},
        {"STR$(5)", " 5"},
        {"LEN(\"HELLO\")", " 5 "},
        {"3=3", "-1 "},
        {"5 AND 3", " 1 "},
        {"SQR(16)", " 4 "},
        {"ABS(-7)", " 7 "},
        {"SGN(-2)", "-1 "},
        {"MID$(\"HELLO\",2,3)", "ELL"},
        {"123456789", " 123456789 "},
        {"1234567890", " 1.23456789E+09 "},
        {"-2^2", "-4 "},
        {"2^-1", " .5 "},
        {"A+B", " 5 "},
        {"A + B * 2", " 8 "},
        {"A%", "-4 "},
        {"A$", "HELLO"},
        {"A$+B$", "HELLOAB"},
        {"A$;B$", "HELLOAB"},
        {"A$B$", "HELLOAB"},
        {"A\"X\"", " 2 X"},
        {"A;B", " 2  3 "},
        {"-A", "-2 "},
        {"A=2", "-1 "},
        {"A$=\"HELLO\"", "-1 "},
        {"A$<>\"HELLO\"", " 0 "},
        {"NOT A=B", "-1 "},
        {"LEFT$(A$,2)", "HE"},
        {"RIGHT$(A$,3)", "LLO"},
        {"MID$(A$,2)", "ELLO"},
        {"CHR$(65)", "A"},
        {"STR$(-5)", "-5"},
        {"STR$(0)", " 0"},
        {"STR$(1E10)", " 1E+10"},
        {"VAL(\"12\")+1", " 13 "},
        {"LEN(A$)>10", " 0 "},
        {"0.1+0.2", " .3 "},
        {"100000*100000", " 1E+10 "},
        {"1E9-1", " 999999999 "},
        {"7/3", " 2.33333333 "},
        {".01", " .01 "},
        {".001", " 1E-03 "},
        {"-1E-3", "-1E-03 "},
        {"1 OR 2", " 3 "},
        {"INT(2.5)", " 2 "},
        {"\"X\";", "X"},
    };
    for (const auto& c : cases) EXPECT_EQ(print(c.list), c.output) << "PRINT " << c.list;
}

TEST_F(BasicExpression, ExpressionText) {
    auto& state = runtime_state(memory);
    state.string_variables["A$"] = "AB";
    state.string_variables["B$"] = "CD";
    struct Case {
        const char* expression;
        const char* text;
    };
    // Text results carry no leading space for numbers: 1+2 gives "3".
    const Case cases[] = {
        {"1+2", "3"},
        {"-5", "-5"},
        {"\"A\"+STR$(5)", "A 5"},
        {"A$+B$", "ABCD"},
        {"A$;B$", "ABCD"},
        {"A$,B$", "ABCD"},
        {"A$-B$", "AB-CD"},  // not an expression: read item by item
        {"ASC(\"a\")", "97"},  // literals keep their bytes
        {"\"\"+-1", "-1"},     // the ROM's quirk
        {"\"hello\"", "hello"},
        {"B$", "CD"},
        {"Q$", ""},
        {"LEFT$(12345,2)", "12"},  // item reading formats a number argument
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.expression), c.text) << c.expression;
    EXPECT_EQ(error_of([&] { text("1/0"); }), "DIVISION BY ZERO");
    EXPECT_EQ(error_of([&] { text("A$+1/0"); }), "DIVISION BY ZERO");

    // Once quirks are fixed the numeric evaluator rejects the string-plus-number sum.
    runtime_state(memory).fix_basic_quirks = true;
    EXPECT_EQ(error_of([&] { evaluate_numeric_expression(memory, " \"\"+-1 "); }), "TYPE MISMATCH");
}

TEST_F(BasicExpression, ExpressionItems) {
    // Per the expected list: + and ; are dropped, - stays as an item, the quoted comma is kept,
    // and 1E5 splits into 1 and E5.
    const std::vector<std::string> items = split_basic_expression_items("A$+\"X,Y\";D!PEEK(1) 1E5-(2)%%(3)Q%");
    const std::vector<std::string> expected = {"A$", "\"X,Y\"", "D!PEEK(1)", "1", "E5", "-", "(2)", "%%(3)", "Q%"};
    EXPECT_EQ(items, expected);
}

TEST_F(BasicExpression, ConditionsTakeTheirTypeFromTheOperands) {
    auto& state = runtime_state(memory);
    state.string_variables["A$"] = "123456789";  // nine characters
    state.numeric_variables["A"] = 1;
    state.numeric_variables["B"] = 5;
    struct Case {
        const char* condition;
        bool value;
    };
    // "1" (49) sorts before "=" (61), so A$<"=" holds, and "AB" sorts before "ABC".
    const Case cases[] = {
        {"LEN(A$)>10", false},  // numbers: 9 > 10 is false
        {"LEN(A$)=9", true},
        {"A$=\"123456789\"", true},
        {"A$<\"=\"", true},
        {"A=1 OR B=2", true},
        {"A=1 AND B=2", false},
        {"(A$=\"X\") OR A", true},
        {"5 AND 2", false},  // bitwise, as the stock IF sees it
        {"SCORE>1", false},
        {"A", true},
        {"0", false},
        {"-0", false},
        {"\"AB\"<\"ABC\"", true},
        {"Q$<>\"\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(condition(c.condition), c.value) << c.condition;
    // A string alone, or a string compared with a number, is TYPE MISMATCH.
    EXPECT_EQ(error_of([&] { condition("A$=5"); }), "TYPE MISMATCH");
    EXPECT_EQ(error_of([&] { condition("A$"); }), "TYPE MISMATCH");
}

TEST_F(BasicExpression, StringComparisonLowersFretopUnlessFixed) {
    // The word at 0x33 drops from 0x0803 to 0x0800 on the first string comparison and stays there
    // on the second; a numeric comparison leaves it alone.
    memory.write_word_no_io(0x33, 0x0803);
    condition("\"A\"=\"A\"");
    EXPECT_EQ(memory.read_word_no_io(0x33), 0x0800);
    condition("\"A\"=\"A\"");
    EXPECT_EQ(memory.read_word_no_io(0x33), 0x0800);
    condition("1=1");
    EXPECT_EQ(memory.read_word_no_io(0x33), 0x0800);

    runtime_state(memory).fix_basic_quirks = true;
    // With quirks fixed, a string comparison leaves the word untouched.
    memory.write_word_no_io(0x33, 0x9000);
    condition("\"A\"=\"A\"");
    EXPECT_EQ(memory.read_word_no_io(0x33), 0x9000);
}

TEST_F(BasicExpression, Atoms) {
    auto& state = runtime_state(memory);
    state.string_variables["A$"] = "ABCDE";
    struct Case {
        const char* atom;
        std::string value;
    };
    // In the lenient reader an unclosed quote stays as typed, CHR$ wraps 321 to 65 and -1 to 255
    // and truncates 65.9, LEFT$ clamps 9 to the length, MID$ past the end gives "", ASC of "" is 0
    // and of 123 is the code of "1", and an unknown name comes back as its own text.
    const Case cases[] = {
        {"\"HELLO\"", "HELLO"},
        {"\"ABC", "\"ABC"},
        {"STR$(5)", " 5"},
        {"STR$(-5)", "-5"},
        {"CHR$(65)", "A"},
        {"CHR$(321)", "A"},
        {"CHR$(-1)", "\xFF"},
        {"CHR$(65.9)", "A"},
        {"LEFT$(A$,2)", "AB"},
        {"LEFT$(A$,0)", ""},
        {"LEFT$(A$,9)", "ABCDE"},
        {"RIGHT$(A$,2)", "DE"},
        {"LEFT$(12345,2)", "12"},
        {"MID$(A$,2)", "BCDE"},
        {"MID$(A$,2,2)", "BC"},
        {"MID$(A$,6)", ""},
        {"MID$(A$,6,1/0)", ""},
        {"MID$(A$,1.9,1)", "A"},
        {"ASC(\"\")", "0"},
        {"ASC(\"A\")", "65"},
        {"ASC(123)", "49"},
        {"B$", "B$"},
        {"HEX$(5)", ""},  // Simons' BASIC off: an array element
    };
    for (const auto& c : cases) EXPECT_EQ(atom(c.atom), c.value) << c.atom;

    struct ErrorCase {
        const char* atom;
        const char* error;
    };
    // A(11) creates A before failing on the bound, as the size check below shows.
    const ErrorCase errors[] = {
        {"LEFT$(A$,256)", "ILLEGAL QUANTITY"},
        {"LEFT$(A$)", "SYNTAX"},
        {"MID$(A$,0)", "ILLEGAL QUANTITY"},
        {"D!PEEK(0)", "SYNTAX"},
        {"HEX$(255)", "BAD SUBSCRIPT"},
        {"FNX(1)", "UNDEF'D FUNCTION"},
        {"FNX", "SYNTAX"},
        {"USR(1)", "NOT IMPLEMENTED"},
        {"A(11)", "BAD SUBSCRIPT"},
    };
    for (const auto& c : errors) EXPECT_EQ(error_of([&] { atom(c.atom); }), c.error) << c.atom;
    // 11 elements, 0 to 10, remain from the failed A(11).
    EXPECT_EQ(runtime_state(memory).arrays.at("A").numbers.size(), 11u);
}

TEST_F(BasicExpression, SystemAtoms) {
    // ST is the byte at 0x90: 0x40 is 64.
    memory.ram()[0x90] = 0x40;
    EXPECT_EQ(atom("ST"), "64");
    memory.ram()[0xA0] = 3;
    memory.ram()[0xA1] = 0x4B;
    memory.ram()[0xA2] = 0xC0;  // 216,000 jiffies: one hour
    EXPECT_EQ(atom("TI$"), "010000");
    EXPECT_EQ(text("TI$"), "010000");
    // 5184000 jiffies is 24 times 216,000, a full day, which shows as 000000.
    const uint32_t day = 5184000;
    // The three bytes are big-endian, high byte at 0xA0.
    memory.ram()[0xA0] = uint8_t(day >> 16);
    memory.ram()[0xA1] = uint8_t(day >> 8);
    memory.ram()[0xA2] = uint8_t(day);
    EXPECT_EQ(atom("TI$"), "000000");
}

TEST_F(BasicExpression, SimonsStringFunctions) {
    runtime_state(memory).simons_basic = true;
    struct Case {
        const char* expression;
        std::string value;
    };
    // HEX$ gives four hex digits: 70000 is 0x11170, of which 1170 is kept, while -1 and 65536 both
    // give 0000. INST writes the first string into the second at the given position, padding with
    // spaces when that lies past the end: XY at 5 in AB gives "AB  XY".
    const Case cases[] = {
        {"HEX$(255)", "00FF"},       {"HEX$(-1)", "0000"},        {"HEX$(65536)", "0000"},
        {"HEX$(70000)", "1170"},     {"$$(4096)", "1000"},        {"INST(\"XY\",\"ABCDEF\",3)", "ABXYEF"},
        {"INST(\"XY\",\"AB\",5)", "AB  XY"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text(c.expression), c.value) << c.expression;
        EXPECT_EQ(atom(c.expression), c.value) << c.expression;
    }
    // A position of 0.5 is out of range.
    EXPECT_EQ(error_of([&] { text("INST(\"X\",\"Y\",0.5)"); }), "ILLEGAL QUANTITY");
    memory.write_byte(0x0FFF, 0x34);
    memory.write_byte(0x1000, 0x12);
    // D!PEEK reads low byte first: 0x34 at 4095 and 0x12 at 4096 make 0x1234, which is 4660.
    EXPECT_EQ(atom("D!PEEK(4095)"), "4660");
    runtime_state(memory).numeric_variables["ERRN"] = 9;
    EXPECT_EQ(atom("ERRN"), "9");
    EXPECT_EQ(text("ERRN+1"), "10");
}

TEST_F(BasicExpression, UserFunctionAtomRestoresItsParameter) {
    auto& state = runtime_state(memory);
    state.user_functions["F"] = SoftUserFunction{"F", "X", "X*2"};
    state.numeric_variables["X"] = 5;
    // X*2 with X bound to 4 gives 8, and X's own 5 comes back afterwards.
    EXPECT_EQ(atom("FNF(4)"), "8");
    EXPECT_EQ(runtime_state(memory).numeric_variables.at("X"), 5);
    runtime_state(memory).numeric_variables.erase("X");
    runtime_state(memory).user_functions["G"] = SoftUserFunction{"G", "X", "1/X"};
    EXPECT_EQ(error_of([&] { atom("FNG(0)"); }), "DIVISION BY ZERO");
    // X, absent before the call, is absent again even though the body threw.
    EXPECT_EQ(runtime_state(memory).numeric_variables.count("X"), 0u);
}

// A text that ends where an operand is wanted is a syntax error, in PRINT
// and as text alike; the item reader never excuses it.
TEST_F(BasicExpression, UnfinishedExpressionsAreSyntaxErrors) {
    runtime_state(memory).string_variables["A$"] = "AB";
    for (const char* expression : {"A+", "1+", "2*", "2/", "2^", "1-", "A AND", "A OR", "A=", "A<", "A>", "A<>",
                                   "A<=", "A >=", "A$+", "\"X\"+", "-", "NOT", "1+ ", "(1+", "A+(2*"}) {
        EXPECT_EQ(error_of([&] { text(expression); }), "SYNTAX") << expression;
        EXPECT_EQ(error_of([&] {
                      execute_print_list(memory, nullptr, nullptr, split_basic_print_items_with_separators(expression),
                                         true, 1);
                  }),
                  "SYNTAX")
            << "PRINT " << expression;
    }
    // An operator inside is still read item by item.
    EXPECT_EQ(text("A$-A$"), "AB-AB");
}

// Where the item reader would be lenient, a valid expression gets the stock
// machine's error first.
TEST_F(BasicExpression, StockErrorsBeforeItemReading) {
    runtime_state(memory).string_variables["A$"] = "ABCDE";
    struct Case {
        const char* expression;
        const char* error;
    };
    const Case cases[] = {
        {"CHR$(321)", "ILLEGAL QUANTITY"},
        {"CHR$(-1)", "ILLEGAL QUANTITY"},
        {"MID$(A$,6,1/0)", "DIVISION BY ZERO"},
        {"A(-0.5)", "ILLEGAL QUANTITY"},
        {"A(40000)", "ILLEGAL QUANTITY"},
        {"1E38*10", "OVERFLOW"},
        {"LEFT$(A$,256)", "ILLEGAL QUANTITY"},
    };
    // Here text() raises the errors the lenient atom reader let pass: CHR$(321) and CHR$(-1), MID$
    // with 1/0, a negative or too large subscript, and 1E38*10 overflowing.
    for (const auto& c : cases) EXPECT_EQ(error_of([&] { text(c.expression); }), c.error) << c.expression;

    std::string long_text = "\"" + std::string(200, 'X') + "\"";
    // 200 Xs plus Y is 201 characters and passes; two 200-character strings make 400 and raise
    // STRING TOO LONG.
    EXPECT_EQ(text(long_text + "+\"Y\"").size(), 201u);
    EXPECT_EQ(error_of([&] { text(long_text + "+" + long_text); }), "STRING TOO LONG");
}
