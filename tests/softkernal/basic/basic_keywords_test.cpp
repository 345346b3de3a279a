/*
 * Checks the keyword tables on their own, with no machine. It looks up a token's text, and finds
 * the V2 or Simons' BASIC token at the start of a text along with how many bytes it takes. It also
 * expands short and lower-case forms into keywords and recognises keywords inside or at the start
 * of a name. Table order decides which keyword an abbreviation means.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/softkernal/basic/basic_keywords.h"

using namespace vantrel::softkernal;

namespace {
// Sets bit 7 of the letter, which is how a shifted letter reaches the tokenisers. A letter
// followed by a shifted letter is an abbreviation, e.g. G then shifted O for GOTO.
std::string sh(char letter) { return std::string(1, char(uint8_t(letter) | 0x80)); }
}  // namespace

// V2 tokens run from 0x80 (END) to 0xCB (GO). Bytes outside that range give an empty text. Simons'
// BASIC tokens lie below 0x80, with gaps such as 0x22.
TEST(BasicKeywords, TokenTexts) {
    EXPECT_EQ(basic_token_text(0x80), "END");
    EXPECT_EQ(basic_token_text(0x99), "PRINT");
    EXPECT_EQ(basic_token_text(0xCB), "GO");
    EXPECT_TRUE(basic_token_text(0xCC).empty());
    EXPECT_TRUE(basic_token_text(0xFF).empty());
    EXPECT_TRUE(basic_token_text(0x41).empty());
    EXPECT_EQ(simons_basic_token_text(0x01), "HIRES");
    EXPECT_EQ(simons_basic_token_text(0x7F), "OUT");
    EXPECT_TRUE(simons_basic_token_text(0x22).empty());
    EXPECT_TRUE(simons_basic_token_text(0).empty());
    EXPECT_TRUE(simons_basic_token_text(0x80).empty());
}

// An abbreviation takes the first table entry whose leading letters match, so P with shifted R is
// PRINT# rather than PRINT. The length counts every byte used, including the space in "GO TO". A
// full keyword is found even at the start of a longer word: "TOTAL" gives TO with length 2.
TEST(BasicKeywords, V2PrefixTokeniser) {
    struct Case { std::string in; std::optional<uint8_t> token; size_t length; };
    const Case cases[] = {
        {"", std::nullopt, 0},
        {"?", 0x99, 1},
        {"?#1", 0x98, 2},
        {"?A", 0x99, 1},
        {"PRINT", 0x99, 5},
        {"PRINT#1", 0x98, 6},
        {"GOTO10", 0x89, 4},
        {"GO TO 10", 0x89, 5},
        {"GO", 0xCB, 2},
        {"GOSUB", 0x8D, 5},
        {"G" + sh('O'), 0x89, 2},
        {"GO" + sh('S'), 0x8D, 3},
        {sh('E'), std::nullopt, 0},  // no keyword starts at a shifted byte
        {"P" + sh('R'), 0x98, 2},  // PRINT# stands before PRINT in V2's table
        {"P" + sh('R') + "#", 0x98, 3},
        {"PR" + sh('I') + "#", 0x98, 4},
        {"I" + sh('N'), 0x84, 2},  // and INPUT# before INPUT
        {"I" + sh('N') + "#", 0x84, 3},
        {"I" + sh('P'), 0x84, 2},
        {"I" + sh('P') + "#", 0x84, 3},
        {"TOTAL", 0xA4, 2},
        {"END PROC", 0x80, 3},
        {"TAB(3)", 0xA3, 4},
        {"T" + sh('A'), 0xA3, 2},
        {"+1", 0xAA, 1},
        {"LEFT$(A$,1)", 0xC8, 5},
        {"X=1", std::nullopt, 0},
        {"P", std::nullopt, 0},
        {"PR", std::nullopt, 0},
        {"ABC", std::nullopt, 0},  // ABS abbreviated needs a shifted B
    };
    for (const auto& c : cases) {
        size_t length = 0;
        auto token = basic_token_for_prefix(c.in, length);
        EXPECT_EQ(token, c.token) << c.in;
        // The length is checked only when a token was found; otherwise its value is not part of
        // the result.
        if (c.token) {
            EXPECT_EQ(length, c.length) << c.in;
        }
    }
}

// Both spellings COLOR and COLOUR, and CENTER and CENTRE, give one token each. "END PROC" is one
// 8-byte Simons' token, while V2 reads only END from it.
TEST(BasicKeywords, SimonsPrefixTokeniser) {
    struct Case { std::string in; std::optional<uint8_t> token; size_t length; };
    const Case cases[] = {
        {"", std::nullopt, 0},
        {"HIRES 1,2", 0x01, 5},
        {"PROC X", 0x31, 4},
        {"COLOR 1", 0x1A, 5},
        {"COLOUR 1", 0x1A, 6},
        {"CENTER", 0x23, 6},
        {"CENTRE", 0x23, 6},
        {"END PROC", 0x34, 8},
        {sh('H'), 0x0C, 1},
        {"HI" + sh('R'), 0x01, 3},
        {"XYZ", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        size_t length = 0;
        auto token = simons_basic_token_for_prefix(c.in, length);
        EXPECT_EQ(token, c.token) << c.in;
        if (c.token) {
            EXPECT_EQ(length, c.length) << c.in;
        }
    }
}

// Keywords come out in upper case, and the rest of the text stays as typed, inside quotes and
// after REM too. With Simons' BASIC on, its words take the table's spelling (COLOUR, CENTRE). With
// it off, only V2 keywords inside them are changed, so "color" becomes "colOR".
TEST(BasicKeywords, ExpandKeywords) {
    struct Case { std::string in, out; bool simons = true; };
    const Case cases[] = {
        {"?", "PRINT"},
        {"?#1,A", "PRINT#1,A"},
        {"?\"hi\"", "PRINT\"hi\""},
        {"print a", "PRINT a"},
        {"go to 10", "GOTO 10"},
        {"GOTO 10", "GOTO 10"},
        {"G" + sh('O') + "20", "GOTO20"},
        {"P" + sh('O') + "53280,0", "POKE53280,0"},
        {"rem hello: print", "REM hello: print"},
        {"PRINT \"for x\":rem x", "PRINT \"for x\":REM x"},
        {"for i=1to 9", "FOR i=1TO 9"},
        {"end proc", "END PROC"},
        {"color 1", "COLOUR 1"},
        {"center \"x\"", "CENTRE \"x\""},
        {"a=\xCF\x80", "a=\xFF"},
        // Simons' BASIC off: its words stay as they are, V2's inside them
        // are found as V2 finds them.
        {"end proc", "END proc", false},
        {"color 1", "colOR 1", false},
        {"G" + sh('O') + "20", "GOTO20", false},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_basic_keywords(c.in, c.simons), c.out) << c.in;
}

// contains_basic_keyword looks for a keyword anywhere in a name. is_basic_keyword needs the whole
// text to be one, in any case, with no trailing space. starts_with_basic_keyword looks at the
// given position only, and a position at the end gives false.
TEST(BasicKeywords, Recognition) {
    for (const char* t : {"TOTAL", "COST", "BONUS", "LIFE", "ORB", "score"}) {
        EXPECT_TRUE(contains_basic_keyword(t)) << t;
    }
    for (const char* t : {"NOT", "AB", "X1", "HEX$", ""}) EXPECT_FALSE(contains_basic_keyword(t)) << t;

    for (const char* t : {"print", "TI$", "ST", "when"}) EXPECT_TRUE(is_basic_keyword(t)) << t;
    for (const char* t : {"NOT", "PRINTX", "PRINT ", "STR$"}) EXPECT_FALSE(is_basic_keyword(t)) << t;

    EXPECT_TRUE(starts_with_basic_keyword("ANDY", 0));
    EXPECT_TRUE(starts_with_basic_keyword("XNOT", 1));
    EXPECT_TRUE(starts_with_basic_keyword("A+BAND", 3));
    EXPECT_TRUE(starts_with_basic_keyword("a+bor", 3));
    EXPECT_FALSE(starts_with_basic_keyword("IF", 2));
    EXPECT_FALSE(starts_with_basic_keyword("", 0));
    EXPECT_FALSE(starts_with_basic_keyword("IF", 1));
}
