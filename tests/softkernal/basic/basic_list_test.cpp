/*
 * Tests LIST on the booted machine: lines typed in short forms list with keywords spelled out and
 * the spacing kept. Range commands pick the listed lines, and parse_list_range's accepted texts
 * and bounds are set out case by case. The listing walks line links in RAM even where the line
 * decoder refuses the text.
 */
#include <vector>

#include "basic_statement_fixture.h"
#include "core/softkernal/basic/basic_list.h"
#include "core/softkernal/basic/basic_operands.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;
using Rows = std::vector<std::string>;

using BasicList = BasicMachine;

TEST_F(BasicList, ListShowsTheProgramAsTyped) {
    // Short forms and spacing as typed: "?" is PRINT, G + shifted O is GOTO.
    type("20 G\xCF" "10\n10 ?\"HI\";:  X = 1\n30 REM :? HI\n");
    // The row is taken before LIST, so rows_from shows only the listing and not the lines typed
    // above it.
    const int start = input_row();
    type("LIST\n");
    EXPECT_EQ(rows_from(start), (Rows{"LIST", "", "10 PRINT\"HI\";:  X = 1", "20 GOTO10", "30 REM :? HI", "READY."}));
}

TEST_F(BasicList, ListRanges) {
    type("10 A=1\n20 A=2\n30 A=3\n");
    const struct {
        const char* command;
        Rows lines;
    } cases[] = {
        {"LIST 20-", {"20 A=2", "30 A=3"}},
        {"LIST -20", {"10 A=1", "20 A=2"}},
        {"LIST 20", {"20 A=2"}},
        {"LIST 15-25", {"20 A=2"}},
        {"LIST 40", {}},
    };
    // The screen is cleared each time, so rows_from(0) holds only this command's blank row, lines
    // and READY.
    for (const auto& c : cases) {
        SoftScreenEditor::clear_screen(memory());
        command(c.command);
        Rows expected{""};
        expected.insert(expected.end(), c.lines.begin(), c.lines.end());
        expected.push_back("READY.");
        EXPECT_EQ(rows_from(0), expected) << c.command;
    }
    const auto bad = command("LIST A");
    EXPECT_EQ(bad.command, "LIST");
    EXPECT_EQ(bad.message, "SYNTAX ERROR");
    EXPECT_TRUE(has_row("?SYNTAX ERROR"));
}

// An empty range means 0 to 65535. Any number above 63999 is refused, and a lone "-" means all
// lines. Junk after a single number is ignored ("10X" is 10), but after the dash it fails.
TEST_F(BasicList, ParseListRange) {
    const struct {
        const char* text;
        bool ok;
        uint16_t first;
        uint16_t last;
    } cases[] = {
        {"", true, 0, 65535},     {"  ", true, 0, 65535},   {"100-", true, 100, 65535}, {"-100", true, 0, 100},
        {"10-20", true, 10, 20},  {" 10 - 20 ", true, 10, 20}, {"10", true, 10, 10},      {"70000", false, 0, 0},
        {"10X", true, 10, 10},    {"X", false, 0, 0},       {"10-X", false, 0, 0},      {"-", true, 0, 65535},
        {"64000", false, 0, 0},   {"-64000", false, 0, 0},  {"63999", true, 63999, 63999},
    };
    for (const auto& c : cases) {
        // Starting at 1, which no case expects, shows that a successful parse writes both bounds.
        uint16_t first = 1;
        uint16_t last = 1;
        EXPECT_EQ(parse_list_range(c.text, first, last), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(last, c.last) << c.text;
    }
}

// The bytes are a link to 0x080B, line number 10, token 0x99 (PRINT) and " 1234". The zero link at
// 0x080B ends the chain, and 0x2D is set to 0x080B so the text runs right up to it.
TEST_F(BasicList, ListsALineChainThatDoesNotDecode) {
    // One line whose text has no terminating zero before VARTAB: the decoder
    // refuses it, the listing still walks the links.
    const uint8_t bytes[] = {0x0B, 0x08, 0x0A, 0x00, 0x99, ' ', '1', '2', '3', '4'};
    for (size_t i = 0; i < sizeof bytes; ++i) memory().write_byte_no_io(uint16_t(0x0801 + i), bytes[i]);
    memory().write_word_no_io(0x080B, 0);
    memory().write_word_no_io(0x2D, 0x080B);
    // With the decoded line list empty, the listing can come only from the bytes in RAM.
    state().program_lines.clear();
    SoftScreenEditor::clear_screen(memory());
    render_basic_listing(memory(), 0, 65535);
    EXPECT_EQ(rows_from(0), (Rows{"", "10 PRINT 1234", "READY."}));
}
