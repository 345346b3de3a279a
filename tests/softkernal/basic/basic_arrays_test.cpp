/*
 * Tests the BASIC layer's splitting of print lists and function arguments, PRINT to an output
 * channel with zones, TAB, SPC and Simons' AT, automatic and explicit array dimensioning against a
 * memory budget, and integer variables. The fixture resets the runtime state and swaps the
 * output-byte service for channel_byte, which collects bytes in g_output until g_accept of them
 * are taken; the destructor puts the saved service back. print() sets the top row and the given
 * column before running a list to channel 2. error_of turns a thrown BasicError into its message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/machine/memory.h"
#include "core/softkernal/basic/basic_arrays.h"
#include "core/softkernal/basic/basic_expression.h"
#include "core/softkernal/soft_runtime_state.h"

using namespace vantrel::softkernal;

namespace {

std::string g_output;
size_t g_accept = SIZE_MAX;  // bytes the fake channel takes before failing

// Returning false once g_accept bytes are held makes the print fail part-way, which PrintFailures
// uses.
bool channel_byte(Memory&, Loader*, uint8_t byte) {
    if (g_output.size() >= g_accept) return false;
    g_output += char(byte);
    return true;
}

class BasicArrays : public ::testing::Test {
protected:
    BasicArrays() {
        reset_runtime_state(memory);
        saved_write = soft_basic_services(memory).write_output_byte;
        soft_basic_services(memory).write_output_byte = channel_byte;
        g_output.clear();
        // g_output and g_accept are globals that outlive a test, so each fixture resets them and a
        // cap set in one test cannot reach the next.
        g_accept = SIZE_MAX;
    }
    ~BasicArrays() override { soft_basic_services(memory).write_output_byte = saved_write; }

    // The list to channel 2, with the screen's cursor (PLOT's column) on the
    // top row at `column`.
    SoftKernalBasicResult print(const std::string& list, uint8_t column = 0) {
        g_output.clear();
        memory.write_byte_no_io(0xD6, 0);
        memory.write_byte_no_io(0xD3, column);
        return execute_print_list(memory, nullptr, nullptr, split_basic_print_items_with_separators(list), true, 2);
    }
    template <typename F>
    std::string error_of(F&& f) {
        try {
            f();
        } catch (const BasicError& e) {
            return e.what();
        }
        // An empty string when nothing is thrown, so an expected error that never comes fails the
        // comparison.
        return "";
    }

    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
    decltype(SoftBasicServices::write_output_byte) saved_write = nullptr;
};

// Renders each item as "kind:text"; the cases show kind 0 for an expression, 1 for ';' and 2 for
// ','.
std::vector<std::string> texts(const std::vector<PrintItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(std::to_string(item.kind) + ":" + item.text);
    return out;
}

}  // namespace

TEST_F(BasicArrays, FunctionArguments) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_function_arguments("X,\"A,B\",(1,2)"), (V{"X", "\"A,B\"", "(1,2)"}));
    // Empty input still yields one empty argument, not none.
    EXPECT_EQ(split_function_arguments(""), (V{""}));
    EXPECT_EQ(split_function_arguments(" A , B"), (V{" A ", " B"}));
    EXPECT_EQ(split_function_arguments("A),B"), (V{"A),B"}));  // depth -1: no split
}

TEST_F(BasicArrays, PrintListSplitting) {
    using V = std::vector<std::string>;
    struct Case {
        const char* list;
        V items;
    };
    const Case cases[] = {
        {"", {}},
        {"A+B", {"0:A+B"}},
        {"A + B * -C", {"0:A + B * -C"}},
        {"A$B$", {"0:A$", "0:B$"}},
        {"A\"X\"", {"0:A", "0:\"X\""}},
        {"\"X\"A", {"0:\"X\"", "0:A"}},
        {"TAB(10)A$", {"0:TAB(10)", "0:A$"}},
        {"SPC(2)\"X\";", {"0:SPC(2)", "0:\"X\"", "1:;"}},
        {"MID$(A$,2,1)", {"0:MID$(A$,2,1)"}},
        {"\"A,B", {"0:\"A,B"}},
        {"1;2,3", {"0:1", "1:;", "0:2", "2:,", "0:3"}},
        {"A$=\"X\" AND B<>2", {"0:A$=\"X\" AND B<>2"}},
        {"FN A(1)+1", {"0:FN A(1)+1"}},
        {"INST(A$,B$,2)", {"0:INST(A$,B$,2)"}},
        {"D!PEEK(1)2", {"0:D!PEEK(1)", "0:2"}},
        {"1E+5X", {"0:1E+5", "0:X"}},
        {"#(1,2);", {"0:#(1,2)", "1:;"}},
        {"A+", {"0:A+"}},
    };
    // Streaming the list names the failing case in the report.
    for (const auto& c : cases) EXPECT_EQ(texts(split_basic_print_items_with_separators(c.list)), c.items) << c.list;
}

TEST_F(BasicArrays, PrintZonesTabAndSpc) {
    struct Case {
        const char* list;
        uint8_t column;
        const char* output;
    };
    // Traced: a comma at column 35 pads 5 spaces to the zone at 40; TAB(10) from column 3 pads 7;
    // TAB(2) from column 5 pads none; SPC(4) pads 4 wherever it starts; a trailing ';' drops the
    // "\r".
    const Case cases[] = {
        {"", 0, "\r"},
        {"5;", 0, " 5 "},
        {"-5", 0, "-5 \r"},
        {",\"X\"", 0, "          X\r"},
        {",,\"X\";", 0, "                    X"},
        {",\"X\"", 35, "     X\r"},
        {"TAB(10)\"X\"", 3, "       X\r"},
        {"TAB(2)\"X\"", 5, "X\r"},
        {"SPC(4)\"X\"", 7, "    X\r"},
    };
    for (const auto& c : cases) {
        const auto result = print(c.list, c.column);
        EXPECT_TRUE(result.ok) << c.list;
        EXPECT_EQ(result.command, "PRINT#");
        EXPECT_EQ(g_output, c.output) << c.list;
    }
    // Output to a channel leaves the screen's cursor where it was, so each
    // comma counts from the same column.
    print(",\"AB\",", 4);
    // From column 4 each comma pads 6 spaces to column 10, the second included, since the column
    // is never advanced.
    EXPECT_EQ(g_output, "      AB      ");
    EXPECT_EQ(memory.read_byte_no_io(0xD3), 4);

    // TAB's argument must fit in a byte and SPC's may not be negative.
    for (const char* bad : {"TAB(256)", "SPC(-1)"}) {
        const auto result = print(bad);
        EXPECT_FALSE(result.ok) << bad;
        EXPECT_EQ(result.message, "ILLEGAL QUANTITY") << bad;
    }
}

TEST_F(BasicArrays, PrintFailures) {
    // Of "ABCD" the channel takes only two bytes before refusing.
    g_accept = 2;
    const auto result = print("\"ABCD\"");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "DEVICE NOT PRESENT");
    EXPECT_EQ(g_output, "AB");

    g_accept = SIZE_MAX;
    // The ';' has already sent "A" when 1/0 throws.
    EXPECT_EQ(error_of([&] { print("\"A\";1/0"); }), "DIVISION BY ZERO");
    EXPECT_EQ(g_output, "A");  // what was printed stays printed
}

TEST_F(BasicArrays, SimonsAtMovesTheCursor) {
    runtime_state(memory).simons_basic = true;
    print("AT(5,2)\"X\";");
    EXPECT_EQ(g_output, "X");
    EXPECT_EQ(runtime_state(memory).cursor_row, 2);
    EXPECT_EQ(memory.read_byte_no_io(0xD3), 5);
    EXPECT_EQ(memory.read_byte_no_io(0xD6), 2);
    // Row 2, column 5 is 2 * 40 + 5 = 85 cells past each base.
    EXPECT_EQ(memory.read_word_no_io(0xD1), 0x0400 + 85);
    EXPECT_EQ(memory.read_word_no_io(0xF3), 0xD800 + 85);
    print("AT(40,2);");
    EXPECT_EQ(runtime_state(memory).cursor_row, 2);
}

TEST_F(BasicArrays, AutomaticDimensioning) {
    evaluate_numeric_expression(memory, "M(1,2)");
    const SoftArray& array = runtime_state(memory).arrays.at("M");
    // An undimensioned array gets bound 10 in each dimension: 11 * 11 = 121 elements.
    EXPECT_EQ(array.bounds, (std::vector<int32_t>{10, 10}));
    EXPECT_EQ(array.numbers.size(), 121u);

    store_numeric_array_element(memory, "M", {1, 2}, 7.5);
    // Index 13 is 1 * 11 + 2, so the last subscript varies fastest.
    EXPECT_EQ(runtime_state(memory).arrays.at("M").numbers[13], 7.5);
    EXPECT_EQ(*evaluate_numeric_expression(memory, "M(1,2)"), 7.5);

    store_string_array_element(memory, "N$", {3}, "HI");
    EXPECT_EQ(evaluate_basic_expression(memory, "N$(3)+\"!\""), "HI!");
    // N$ holds strings, so storing a number is refused.
    EXPECT_EQ(error_of([&] { store_numeric_array_element(memory, "N$", {1}, 1); }), "TYPE MISMATCH");
}

TEST_F(BasicArrays, ElementCountIsBoundedByMemory) {
    // Eleven to the tenth elements would be far beyond any C64.
    EXPECT_EQ(error_of([&] { evaluate_numeric_expression(memory, "Z(1,1,1,1,1,1,1,1,1,1)"); }), "OUT OF MEMORY");
    // A refused dimensioning leaves no array behind.
    EXPECT_EQ(runtime_state(memory).arrays.count("Z"), 0u);
    // The element count here far exceeds 64 bits, yet it must still come out as OUT OF MEMORY.
    EXPECT_EQ(error_of([&] { dimension_basic_array(memory, "Y", {2147483647, 2147483647, 2147483647}); }),
              "OUT OF MEMORY");

    // The stock budget: 38911 bytes; a float element takes 5.
    EXPECT_EQ(dimension_basic_array(memory, "A", {7000}).numbers.size(), 7001u);
    // 7001 * 5 = 35005 bytes leave 3906, too few for 1001 * 5 = 5005 but enough for 1001 * 2 =
    // 2002.
    EXPECT_EQ(error_of([&] { dimension_basic_array(memory, "B", {1000}); }), "OUT OF MEMORY");
    EXPECT_EQ(dimension_basic_array(memory, "B%", {1000}).numbers.size(), 1001u);  // integers take 2

    memory.write_word_no_io(0x2B, 0x0801);
    memory.write_word_no_io(0x2D, 0x0801);
    memory.write_word_no_io(0x37, 0x0801 + 100);
    // Clearing drops A and B% and takes the new 100-byte budget: C(20) needs 105 bytes, C(10) 55.
    clear_basic_variables(memory);
    EXPECT_EQ(error_of([&] { dimension_basic_array(memory, "C", {20}); }), "OUT OF MEMORY");
    EXPECT_EQ(dimension_basic_array(memory, "C", {10}).numbers.size(), 11u);
}

TEST_F(BasicArrays, IntegerVariables) {
    EXPECT_EQ(canonical_storage_name(memory, "A%"), "A%");
    // Names keep two characters plus any % or $ suffix, upper-cased.
    EXPECT_EQ(canonical_storage_name(memory, "COUNT%"), "CO%");
    EXPECT_EQ(canonical_storage_name(memory, "COUNT"), "CO");
    EXPECT_EQ(canonical_storage_name(memory, "name$"), "NA$");

    store_numeric_variable(memory, "A%", 3.7);
    EXPECT_EQ(read_numeric_variable(memory, "A%"), 3);
    store_numeric_variable(memory, "A%", -3.7);
    // -3.7 becomes -4, so the value is floored rather than truncated.
    EXPECT_EQ(read_numeric_variable(memory, "A%"), -4);
    store_numeric_variable(memory, "A", -3.7);
    EXPECT_EQ(read_numeric_variable(memory, "A"), -3.7);
    // A and A% are separate variables; storing A left A% unchanged.
    EXPECT_EQ(read_numeric_variable(memory, "A%"), -4);
    // Integer variables hold only the signed 16-bit range, so 32768 and -40000 are refused.
    EXPECT_EQ(error_of([&] { store_numeric_variable(memory, "A%", 32768); }), "ILLEGAL QUANTITY");
    EXPECT_EQ(error_of([&] { store_numeric_array_element(memory, "I%", {1}, -40000); }), "ILLEGAL QUANTITY");
    store_numeric_array_element(memory, "I%", {1}, 2.9);
    EXPECT_EQ(*evaluate_numeric_expression(memory, "I%(1)"), 2);
}
