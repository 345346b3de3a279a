/*
 * Tests the operand parsers that BASIC statements use, each fed the raw text after its keyword.
 * Parsers that evaluate expressions take the fixture's memory(), and command() sets variables
 * first when a case needs them. A result is an optional. Malformed or out-of-range text mostly
 * gives an empty result. POKE values, DPOKE values, the OPEN device and a division by zero throw
 * BasicError instead.
 */
#include <algorithm>
#include <vector>

#include "basic_statement_fixture.h"
#include "core/softkernal/basic/basic_number.h"
#include "core/softkernal/basic/basic_operands.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;
using Strings = std::vector<std::string>;

using BasicStatementOperands = BasicMachine;

TEST_F(BasicStatementOperands, ForLoop) {
    // A negative STEP with a start below the limit is still accepted, so the parser does not check
    // that the loop can run.
    const auto down = parse_for_loop("FOR I=1 TO 10 STEP -1", memory());
    ASSERT_TRUE(down);
    EXPECT_EQ(down->variable, "I");
    EXPECT_EQ(down->start, 1);
    EXPECT_EQ(down->limit, 10);
    EXPECT_EQ(down->step, -1);
    // The name keeps only its first two characters, so "COUNT" becomes "CO". The start expression
    // 2*3 is evaluated to 6, and with no STEP the step is 1.
    const auto plain = parse_for_loop("FOR COUNT = 2*3 TO 4", memory());
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->variable, "CO");
    EXPECT_EQ(plain->start, 6);
    EXPECT_EQ(plain->step, 1);
    // Each form gives an empty result: no TO, a keyword as the variable, no variable, a bare FOR,
    // a start word that contains TO, and no '='.
    for (const char* text : {"FOR A=1", "FOR PRINT=1 TO 2", "FOR =1 TO 2", "FOR", "FOR I=TOTAL TO 5", "FOR I 1 TO 2"}) {
        EXPECT_FALSE(parse_for_loop(text, memory())) << text;
    }
    // A failure while evaluating throws instead of giving an empty result.
    EXPECT_THROW(parse_for_loop("FOR I=1/0 TO 2", memory()), BasicError);
}

TEST_F(BasicStatementOperands, DataItems) {
    const struct {
        const char* text;
        Strings items;
    } cases[] = {
        {"", {""}},
        {"\"\"", {"\"\""}},
        {"\"A\"", {"\"A\""}},
        {"1,\"A,B\",X", {"1", "\"A,B\"", "X"}},
        {" 1 , \" A \" ,", {"1 ", "\" A \" ", ""}},
        {"AB  ,C", {"AB  ", "C"}},
        {"\"X", {"\"X"}},
        {"AB\"C,D", {"AB\"C", "D"}},
        {"\"A\"B,C", {"\"A\"B", "C"}},
    };
    // Leading spaces are dropped and trailing ones kept. Quotes stay in the item and protect
    // commas only when the item opens with one. A final comma adds an empty item, and empty text
    // gives one empty item.
    for (const auto& c : cases) EXPECT_EQ(parse_data_line_items(c.text), c.items) << c.text;
}

TEST_F(BasicStatementOperands, Poke) {
    // Address and value are both expressions, and spaces around the comma are allowed.
    const auto poke = parse_poke_args("53280 , 2+3", memory());
    ASSERT_TRUE(poke);
    EXPECT_EQ(poke->address, 53280);
    EXPECT_EQ(poke->value, 5);
    // A missing value gives an empty result. A value above 255, or an address outside 0..65535,
    // throws instead.
    EXPECT_FALSE(parse_poke_args("1024", memory()));
    EXPECT_THROW(parse_poke_args("53280,256", memory()), BasicError);
    EXPECT_THROW(parse_poke_args("65536,0", memory()), BasicError);
    EXPECT_THROW(parse_poke_args("-1,0", memory()), BasicError);
    // DPOKE takes a 16-bit value, so 4660 passes and 65536 throws.
    const auto dpoke = parse_dpoke_args("4096,4660", memory());
    ASSERT_TRUE(dpoke);
    EXPECT_EQ(dpoke->value, 4660);
    EXPECT_THROW(parse_dpoke_args("4096,65536", memory()), BasicError);
}

TEST_F(BasicStatementOperands, LineTarget) {
    // Leading spaces are skipped and digits stop at the first non-digit, so " 100X" is 100. 63999
    // is the highest line accepted.
    EXPECT_EQ(parse_line_target(" 100X"), uint16_t(100));
    EXPECT_EQ(parse_line_target("63999"), uint16_t(63999));
    EXPECT_FALSE(parse_line_target("64000"));
    EXPECT_FALSE(parse_line_target("X"));
    EXPECT_FALSE(parse_line_target("70000"));
    EXPECT_FALSE(parse_line_target(""));
}

TEST_F(BasicStatementOperands, ChannelOperands) {
    // A leading '#' is allowed before the channel. The text after the comma is kept raw, quotes
    // included, and is not evaluated.
    const auto text = parse_channel_expression_operands(memory(), "#3,\"X\"");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->channel, 3);
    EXPECT_EQ(text->expression, "\"X\"");
    command("F=4");
    // The channel is evaluated against variables, so F+1 gives 5. With no comma the expression is
    // empty.
    const auto evaluated = parse_channel_expression_operands(memory(), "F+1");
    ASSERT_TRUE(evaluated);
    EXPECT_EQ(evaluated->channel, 5);
    EXPECT_EQ(evaluated->expression, "");
    // A channel outside 0..255 gives an empty result rather than throwing.
    EXPECT_FALSE(parse_channel_expression_operands(memory(), "256,1"));
    EXPECT_FALSE(parse_channel_expression_operands(memory(), "-1,1"));
    EXPECT_FALSE(parse_channel_expression_operands(memory(), ""));

    // Names are trimmed and uppercased, empty items are skipped, and the comma inside "B(1,2)"
    // does not split it.
    const auto input = parse_input_operands(memory(), "2, a$ , ,B(1,2)");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->channel, 2);
    EXPECT_EQ(input->variables, (Strings{"A$", "B(1,2)"}));
    // At least one non-empty variable is required.
    EXPECT_FALSE(parse_input_operands(memory(), "2"));
    EXPECT_FALSE(parse_input_operands(memory(), "2, ,"));
}

TEST_F(BasicStatementOperands, OpenAndClose) {
    // With only the logical file given, the device is 0, the secondary address copies the file
    // number and the name is empty.
    const auto plain = parse_open_operands(memory(), "2");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->logical_file, 2);
    EXPECT_EQ(plain->device, 0);
    EXPECT_EQ(plain->secondary_address, 2);
    EXPECT_EQ(plain->name, "");
    // The quotes around the name are removed.
    const auto named = parse_open_operands(memory(), "15,8,15,\"I0\"");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->device, 8);
    EXPECT_EQ(named->secondary_address, 15);
    EXPECT_EQ(named->name, "I0");
    command("N$=\"DATA\"");
    // Empty fields take the defaults, and the name is evaluated: N$ joined with ",S" gives
    // "DATA,S".
    const auto evaluated = parse_open_operands(memory(), "1,,,N$+\",S\"");
    ASSERT_TRUE(evaluated);
    EXPECT_EQ(evaluated->device, 0);
    EXPECT_EQ(evaluated->secondary_address, 1);
    EXPECT_EQ(evaluated->name, "DATA,S");
    EXPECT_FALSE(parse_open_operands(memory(), ""));
    // A device of 300 does not fit a byte and throws, while empty text only gives an empty result.
    EXPECT_THROW(parse_open_operands(memory(), "1,300"), BasicError);

    // The logical file is evaluated and surrounding spaces are trimmed. 256 does not fit a byte
    // and gives an empty result.
    EXPECT_EQ(parse_close_logical_file(memory(), " 7 "), uint8_t(7));
    EXPECT_EQ(parse_close_logical_file(memory(), "3+4"), uint8_t(7));
    EXPECT_FALSE(parse_close_logical_file(memory(), "256"));
}

TEST_F(BasicStatementOperands, Assignment) {
    // The leading LET is stripped even when it begins a longer name, so "LETTER" assigns to "TER".
    // The target is uppercased and the expression keeps its case with outer spaces trimmed. A '$'
    // marks a string target. Text with no '=', a name starting with a digit or a space inside the
    // name is rejected.
    const struct {
        const char* text;
        bool valid;
        const char* target;
        const char* expression;
        bool is_string;
    } cases[] = {
        {"LETTER=5", true, "TER", "5", false},
        {"let a = b + 1 ", true, "A", "b + 1", false},
        {"N$=\"X\"", true, "N$", "\"X\"", true},
        {"A%=1", true, "A%", "1", false},
        {"B$(1,2)=C$", true, "B$(1,2)", "C$", true},
        {"B(I)=1", true, "B(I)", "1", false},
        {"A", false, "", "", false},
        {"1A=2", false, "", "", false},
        {"A B=2", false, "", "", false},
    };
    for (const auto& c : cases) {
        const auto operands = parse_assignment_operands(c.text);
        ASSERT_EQ(operands.has_value(), c.valid) << c.text;
        if (!operands) continue;
        EXPECT_EQ(operands->target, c.target) << c.text;
        EXPECT_EQ(operands->expression, c.expression) << c.text;
        EXPECT_EQ(operands->is_string, c.is_string) << c.text;
    }
}

TEST_F(BasicStatementOperands, KeywordsOutsideStrings) {
    // The THEN at index 7 lies inside quotes and is skipped, so the match is the one at 13.
    EXPECT_EQ(find_outside_quotes("IF A$=\"THEN\" THEN 10", "THEN"), 13u);
    EXPECT_EQ(find_outside_quotes("ON X GOTO 10", "GOTO"), 5u);
    EXPECT_EQ(find_outside_quotes("PRINT \"GOTO\"", "GOTO"), std::string::npos);
}

TEST_F(BasicStatementOperands, NotImplementedReport) {
    // The report counts as handled but not ok, and prints the message as a SOFTKERNAL error row.
    const auto result = report_not_implemented(memory(), "SYS", "NOT IMPLEMENTED");
    EXPECT_TRUE(result.handled);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.command, "SYS");
    EXPECT_TRUE(has_row("?SOFTKERNAL NOT IMPLEMENTED ERROR"));
}
