/*
 * Tests the BASIC text helpers, one test per helper: trimming, ASCII uppercasing, removing quotes
 * from string literals, parsing 16-bit numbers, and splitting text at a keyword, at colons or at
 * commas. Cases are table-driven, and each failure reports the input that caused it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/softkernal/basic/basic_text.h"

using namespace vantrel::softkernal;
using Pieces = std::vector<std::string>;

TEST(BasicText, TrimAndUpper) {
    EXPECT_EQ(trim("  A B \r\n"), "A B");
    EXPECT_EQ(trim("\t\t"), "");
    EXPECT_EQ(trim(""), "");
    // Only ASCII letters change: the 0xC1 byte and the braces pass through as they are.
    EXPECT_EQ(upper_ascii("print \xC1x{}"), "PRINT \xC1X{}");
}

TEST(BasicText, UnquoteBasicString) {
    struct Case { std::string in, out; };
    // Outer spaces and one enclosing pair of quotes are removed, and an inner quote is kept. A
    // lone quote or an unclosed string comes back unchanged, and plain text is only trimmed.
    const Case cases[] = {
        {"  \"HELLO\"  ", "HELLO"},
        {"\"\"", ""},
        {"\"", "\""},
        {"\"A\"B\"", "A\"B"},
        {"\"ABC", "\"ABC"},
        {" PLAIN ", "PLAIN"},
    };
    for (const auto& c : cases) EXPECT_EQ(unquote_basic_string(c.in), c.out) << c.in;
}

TEST(BasicText, ParseNumber) {
    struct Case { std::string in; std::optional<uint16_t> out; };
    // Numbers are decimal, or hex after '$'. A "0x" or a space may follow the '$', and the range
    // is 0..65535. A '+' sign is allowed, and "-0" gives 0 while "-1" is refused. Inner spaces, an
    // embedded NUL, trailing letters and digit strings too long for the range all give no value.
    const Case cases[] = {
        {"10", 10},        {" 49152 ", 49152}, {"$C000", 49152}, {"$c000", 49152},
        {"$0x10", 16},     {"65535", 65535},   {"65536", std::nullopt},
        {"-0", 0},         {"-1", std::nullopt}, {"10A", std::nullopt},
        {"$", std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt},
        {"+7", 7},         {"$ 10", 16},       {"99999999999999999999999", std::nullopt},
        {"$FFFF", 0xFFFF}, {"$10000", std::nullopt}, {"1 2", std::nullopt},
        {std::string("12\0" "3", 4), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_number(c.in), c.out) << c.in;
}

TEST(BasicText, SplitByKeyword) {
    struct Case { std::string text; Pieces pieces; };
    // The keyword is matched in any case but not inside quotes or parentheses. It also matches
    // inside words, so "SCORE>1" splits into "SC" and "E>1". Empty text gives one empty piece, and
    // the keyword alone gives two.
    const Case cases[] = {
        {"A=1 OR B=2", {"A=1 ", " B=2"}},
        {"X$=\" OR \"", {"X$=\" OR \""}},
        {"(A OR B)", {"(A OR B)"}},
        {"A or B", {"A ", " B"}},
        {"SCORE>1", {"SC", "E>1"}},
        {"A)) OR (B", {"A)) ", " (B"}},
        {"", {""}},
        {"OR", {"", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_by_keyword(c.text, "OR"), c.pieces) << c.text;
    // Every occurrence splits, so two ANDs give three pieces with their spaces kept.
    EXPECT_EQ(split_by_keyword("A AND B AND C", "AND"), (Pieces{"A ", " B ", " C"}));
}

TEST(BasicText, SplitStatements) {
    struct Case { std::string line; Pieces statements; };
    // Colons inside quotes do not split, and an unclosed quote protects the rest of the line.
    // Pieces are trimmed, empty ones are kept, and REM gets no special treatment.
    const Case cases[] = {
        {"PRINT \"A:B\":GOTO 10", {"PRINT \"A:B\"", "GOTO 10"}},
        {"", {""}},
        {"A:", {"A", ""}},
        {"REM X:Y", {"REM X", "Y"}},
        {"::", {"", "", ""}},
        {" A : B ", {"A", "B"}},
        {"PRINT \"OPEN:", {"PRINT \"OPEN:"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_basic_statements(c.line), c.statements) << c.line;
}

TEST(BasicText, SplitOperands) {
    struct Case { std::string text; Pieces operands; };
    // Commas inside parentheses or quotes do not split, and a quoted "(" opens no group. A ')'
    // with no '(' before it keeps the rest as one piece, and an empty middle operand is kept.
    const Case cases[] = {
        {"1, (2,3), \"4,5\"", {"1", "(2,3)", "\"4,5\""}},
        {"", {""}},
        {"A),B", {"A),B"}},
        {"A,,B", {"A", "", "B"}},
        {"\"(\",X", {"\"(\"", "X"}},
        {"FN A(1,2) , B$", {"FN A(1,2)", "B$"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_basic_operands(c.text), c.operands) << c.text;
}
