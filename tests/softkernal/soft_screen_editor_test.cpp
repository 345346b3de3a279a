#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/machine/memory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"
#include "softkernal/screen_cells.h"

using namespace vantrel::softkernal;

namespace {

struct Editor : ::testing::Test {
    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
    uint8_t* ram = memory.ram();

    void SetUp() override {
        // Work variables start cleared, as after a cold start (power-on RAM holds a pattern).
        std::fill(ram + 0x0002, ram + 0x0400, 0);
        ram[0x0288] = 4;
        ram[0x0286] = 1;
        SoftScreenEditor::clear_screen(memory);
    }
    void TearDown() override { SoftKernalRuntime::cleanup_memory_state(memory); }

    std::string row(int r) {
        const std::string all = screen_text(memory);
        std::string line = all.substr(size_t(r) * 41, 40);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    uint8_t code(int r, int c) { return ram[0x0400 + r * 40 + c]; }
    uint8_t colour(int r, int c) { return memory.color_ram()[r * 40 + c]; }
    uint8_t link(int r) { return ram[0xD9 + r]; }
    int cursor_row() { return ram[0xD6]; }
    int cursor_column() { return ram[0xD3]; }
    // Keys typed: the editor told so, as the key wait tells it.
    void type(const std::string& text) {
        SoftScreenEditor::set_typing(memory, true);
        print(text);
        SoftScreenEditor::set_typing(memory, false);
    }
    // A program's output.
    void print(const std::string& text) {
        for (char c : text) SoftScreenEditor::output_character(memory, uint8_t(c));
    }
    void put_cursor(int r, int c) { SoftScreenEditor::set_input_cursor(memory, r, c); }
};

}  // namespace

TEST_F(Editor, WrapAtFortyAndEightyColumns) {
    type(std::string(40, 'A'));
    EXPECT_EQ(cursor_row(), 1);  // on at once, to the row joined below
    EXPECT_EQ(cursor_column(), 40);
    EXPECT_EQ(link(1), 0x00);
    type("B");
    EXPECT_EQ(cursor_row(), 1);
    EXPECT_EQ(cursor_column(), 41);  // counted within the logical line
    EXPECT_EQ(link(1), 0x00);
    EXPECT_EQ(row(1), "B");
    // The 81st character starts a logical line of its own: a line holds
    // at most two rows.
    type(std::string(39, 'C') + "D");
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_column(), 1);
    EXPECT_EQ(link(2), 0x80);
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 1), std::string(40, 'A') + "B" + std::string(39, 'C'));
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 0).size(), 80u);
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 2), "D");
    // A RETURN typed or printed on the first row goes on below the second.
    put_cursor(0, 5);
    ram[0xD9 + 1] = 0;
    type("\r");
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(row(1), "B" + std::string(39, 'C'));
}

TEST_F(Editor, ClassPrintUsesTheCurrentColourAndNoControls) {
    ram[0x0286] = 2;
    SoftScreenEditor::basic_print_text(memory, std::string("A\x93" "B", 3));
    EXPECT_EQ(code(0, 0), 1);
    EXPECT_EQ(code(0, 1), 0xD3);  // CLR printed as its glyph
    EXPECT_EQ(colour(0, 0), 2);
    EXPECT_EQ(colour(0, 2), 2);
    EXPECT_EQ(cursor_column(), 3);
}

TEST_F(Editor, ReturnAndPrintingScrollAtTheBottom) {
    put_cursor(24, 0);
    type("X");
    ram[0x0400] = 0x18;  // mark row 0
    type("\r");
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(cursor_column(), 0);
    EXPECT_EQ(link(24), 0x80);
    EXPECT_EQ(row(23), "X");
    EXPECT_EQ(colour(23, 0), 1);
    EXPECT_EQ(code(0, 0), 0x20);  // old row 0 scrolled away

    // The 41st character on row 24 scrolls and continues the logical line.
    type(std::string(41, 'Y'));
    EXPECT_EQ(row(23), std::string(40, 'Y'));
    EXPECT_EQ(row(24), "Y");
    EXPECT_EQ(link(24), 0x00);
    EXPECT_EQ(link(23), 0x80);
    EXPECT_EQ(row(22), "X");

    // Cursor down at the bottom scrolls too.
    type("\x11");
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(row(23), "Y");
}

TEST_F(Editor, InputCursorPastTheBottomScrolls) {
    type("TOP");
    put_cursor(26, 45);  // row 27, column 5 after folding the column
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(cursor_column(), 5);
    EXPECT_EQ(runtime_state(memory).input_row, 24);
    EXPECT_EQ(code(0, 0), 0x20);  // three scrolls removed row 0
}

TEST_F(Editor, ControlCodes) {
    type("\x1C");  // red
    EXPECT_EQ(ram[0x0286], 2);
    type("\x12" "A\x92" "B");
    EXPECT_EQ(code(0, 0), 0x81);  // reversed A
    EXPECT_EQ(code(0, 1), 0x02);
    EXPECT_EQ(colour(0, 0), 2);
    type("\x13");  // home
    EXPECT_EQ(cursor_column(), 0);
    type("\x9D");  // left at the top-left corner stays
    EXPECT_EQ(cursor_row(), 0);
    EXPECT_EQ(cursor_column(), 0);
    put_cursor(3, 0);
    type("\x9D");
    EXPECT_EQ(cursor_row(), 2);
    EXPECT_EQ(cursor_column(), 39);
    type("\x1D");  // right past column 39 goes to the next row
    EXPECT_EQ(cursor_row(), 3);
    EXPECT_EQ(cursor_column(), 0);
    type("\x91\x91");
    EXPECT_EQ(cursor_row(), 1);
    type("\x93");
    EXPECT_EQ(row(0), "");
    EXPECT_EQ(cursor_row(), 0);
}

TEST_F(Editor, QuoteModePrintsControlCodes) {
    type("\"\x93\x1C\x11");
    EXPECT_EQ(ram[0xD4], 1);
    EXPECT_EQ(code(0, 0), 0x22);
    EXPECT_EQ(code(0, 1), 0xD3);  // CLR shows as its reversed glyph
    EXPECT_EQ(code(0, 2), 0x9C);
    EXPECT_EQ(code(0, 3), 0x91);
    EXPECT_EQ(ram[0x0286], 1);  // colour not changed
    type("\r");
    EXPECT_EQ(ram[0xD4], 0);
}

// RETURN ends quote, reverse and insert mode, as the stock editor's
// carriage return does.
TEST_F(Editor, ReturnEndsQuoteReverseAndInsertMode) {
    type("\x12");
    ram[0xD8] = 5;  // insert mode, as INST left it; RVS ON before it acted
    type("A\"B\r" "C\x1C");
    EXPECT_EQ(code(0, 0), 0x81);
    EXPECT_EQ(code(1, 0), 0x03) << "C printed plainly";
    EXPECT_EQ(code(1, 1), 0x20) << "red taken as a colour, not printed as in quote mode";
    EXPECT_EQ(ram[0x0286], 2);
    EXPECT_EQ(ram[0xC7], 0);
    EXPECT_EQ(ram[0xD4], 0);
    EXPECT_EQ(ram[0xD8], 0);
}

TEST_F(Editor, DeleteAndInsert) {
    type("ABC");
    type("\x14");
    EXPECT_EQ(row(0), "AB");
    EXPECT_EQ(cursor_column(), 2);

    // Deleting a quote typed in quote mode leaves quote mode.
    type("\"");
    EXPECT_EQ(ram[0xD4], 1);
    type("\x14");
    EXPECT_EQ(ram[0xD4], 0);

    // DEL at the top-left corner keeps the cursor and shifts the line left.
    type("\x13");
    type("\x14");
    EXPECT_EQ(row(0), "B");
    EXPECT_EQ(cursor_column(), 0);

    // INST opens a space at the cursor and pushes the logical line right.
    type("\x94");
    EXPECT_EQ(row(0), " B");
    EXPECT_EQ(cursor_column(), 0);
}

TEST_F(Editor, DeleteAndInsertAtLineEnds) {
    // DEL after a full row (the cursor on the row below) removes the 40th
    // character.
    type(std::string(39, 'A') + "Z");
    ram[0x0400 + 40] = 0x02;  // a B at the start of row 1, joined to row 0
    ram[0xD9 + 1] = 0;
    ram[0x0400 + 80] = 0x03;  // row 2 is a line of its own
    type("\x14");
    EXPECT_EQ(cursor_column(), 39);
    EXPECT_EQ(code(0, 39), 0x02);  // row 1 moved up into the gap
    EXPECT_EQ(code(1, 0), 0x20);
    EXPECT_EQ(code(1, 39), 0x20);
    EXPECT_EQ(code(2, 0), 0x03) << "DEL keeps to its logical line";

    // INST at column 39 pushes that character into the next row.
    type("\x94");
    EXPECT_EQ(code(0, 39), 0x20);
    EXPECT_EQ(code(1, 0), 0x02);
    // Without the link the next row is another line: its text moves down
    // a row, and the row's last character goes on in a new row joined to
    // the line.
    ram[0xD9 + 1] = 0x80;
    put_cursor(1, 0);
    ram[0x0400 + 79] = 0x04;
    type("\x94");
    EXPECT_EQ(code(1, 1), 0x02);
    EXPECT_EQ(code(1, 39), 0x20);
    EXPECT_EQ(code(2, 0), 0x04);
    EXPECT_EQ(link(2), 0x00);
    EXPECT_EQ(code(3, 0), 0x03);
    EXPECT_EQ(code(1, 0), 0x20);
    put_cursor(1, 0);  // a new input: out of insert mode
    type("\x14");
    EXPECT_EQ(code(3, 0), 0x03);

    // INST at column 0 of row 24 shifts the rest of that row right.
    put_cursor(24, 0);
    type("PQ");
    put_cursor(24, 0);
    type("\x94");
    EXPECT_EQ(row(24), " PQ");
    EXPECT_EQ(cursor_column(), 0);
    EXPECT_EQ(cursor_row(), 24);

    // DEL just left of the last cell pulls it in; DEL after a full bottom
    // row, which scrolled the screen at once, blanks that row's last cell.
    put_cursor(24, 39);
    ram[0x0400 + 998] = 0x05;
    ram[0x0400 + 999] = 0x01;
    type("\x14");
    EXPECT_EQ(code(24, 38), 0x01);
    EXPECT_EQ(code(24, 39), 0x20);
    put_cursor(24, 0);
    type(std::string(40, 'K'));
    EXPECT_EQ(cursor_row(), 24);
    type("\x14");
    EXPECT_EQ(row(23), std::string(39, 'K'));
    EXPECT_EQ(cursor_column(), 39);
}

// The 40th character of a line's first row moves the cursor on at once: a
// program's output takes the row below into the line as it stands, keys
// typed open a blank row there and move the rest of the screen down.
TEST_F(Editor, TheFortiethCharacterJoinsTheRowBelowAtOnce) {
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "typed" : "printed");
        SoftScreenEditor::clear_screen(memory);
        put_cursor(1, 0);
        print("BELOW\r" "LAST");
        put_cursor(0, 0);
        const std::string full(40, 'F');
        typed ? type(full) : print(full);
        SoftScreenEditor::hide_cursor(memory);
        if (typed) {
            softtest::expect_rows(memory, {full, "", "BELOW", "LAST"}, {1});
        } else {
            softtest::expect_rows(memory, {full, "BELOW", "LAST"}, {1});
        }
        softtest::expect_cursor(memory, 1, 40, 0, 79);
    }
}

TEST_F(Editor, CursorBlink) {
    put_cursor(2, 3);
    ram[0x0400 + 83] = 0x01;
    for (int i = 0; i < 19; ++i) SoftScreenEditor::tick_cursor(memory);
    EXPECT_EQ(ram[0xCF], 0);
    SoftScreenEditor::tick_cursor(memory);  // 20th tick: the default phase
    EXPECT_EQ(ram[0xCF], 1);
    EXPECT_EQ(code(2, 3), 0x81);
    EXPECT_EQ(ram[0xCE], 0x01);
    EXPECT_TRUE(runtime_state(memory).cursor_drawn);
    // Output hides it first and restores the cell.
    type("\x11");
    EXPECT_EQ(code(2, 3), 0x01);
    EXPECT_EQ(ram[0xCF], 0);

    ram[0x0314] = 0x3C;  // fast blink
    ram[0xCD] = 1;
    SoftScreenEditor::tick_cursor(memory);
    EXPECT_EQ(ram[0xCD], 4);

    ram[0xCC] = 1;  // blink disabled: hides and never draws
    for (int i = 0; i < 50; ++i) {
        SoftScreenEditor::tick_cursor(memory);
        ASSERT_EQ(ram[0xCF], 0);
    }
}

TEST_F(Editor, ReadyPrompt) {
    write_ready_prompt_at(memory, 4);
    EXPECT_EQ(row(5), "READY.");
    EXPECT_EQ(cursor_row(), 6);
    EXPECT_EQ(cursor_column(), 0);
    EXPECT_EQ(runtime_state(memory).input_row, 6);
    EXPECT_TRUE(runtime_state(memory).ready_shown);

    write_ready_prompt_at(memory, 40);  // clamped to 24, then scrolls
    EXPECT_EQ(row(23), "READY.");
    EXPECT_EQ(cursor_row(), 24);

    SoftScreenEditor::clear_screen(memory);
    runtime_state(memory).program_running = true;
    write_ready_if_direct(memory);
    EXPECT_EQ(screen_text(memory).find("READY"), std::string::npos);
}

TEST_F(Editor, BasicErrorLine) {
    auto& state = runtime_state(memory);
    state.program_running = true;
    state.current_line = 20;
    state.simons_basic = true;
    put_cursor(3, 5);
    write_basic_error(memory, "?SYNTAX ERROR");
    EXPECT_EQ(row(4), "?SYNTAX ERROR IN 20");
    EXPECT_EQ(row(5), "READY.");
    EXPECT_EQ(cursor_row(), 6);
    EXPECT_FALSE(runtime_state(memory).program_running);
    EXPECT_EQ(runtime_state(memory).numeric_variables.at("ERRN"), 2);
    EXPECT_EQ(runtime_state(memory).numeric_variables.at("ERRLN"), 20);

    // Direct mode: the message alone.
    write_basic_error(memory, "?OUT OF DATA ERROR");
    EXPECT_EQ(row(7), "?OUT OF DATA ERROR");
    EXPECT_EQ(row(8), "READY.");
}

TEST(BasicErrorNumbers, FirstListedWordWins) {
    struct Case { const char* message; int number; };
    const Case cases[] = {{"?SYNTAX ERROR", 2},          {"?DIVISION BY ZERO ERROR", 20},
                          {"?ILLEGAL QUANTITY ERROR", 5}, {"?OUT OF DATA ERROR", 4},
                          {"?UNDEF'D STATEMENT ERROR", 8}, {"?NEXT WITHOUT FOR ERROR", 1},
                          {"?RETURN WITHOUT GOSUB ERROR", 3}, {"?TYPE MISMATCH ERROR", 13},
                          {"?FILE NOT FOUND ERROR", 2},   {"?redim'd array error", 10}};
    for (const auto& c : cases) EXPECT_EQ(basic_error_number_for_message(c.message), c.number) << c.message;
}

TEST_F(Editor, ReadLogicalLine) {
    type("10 PRINT\r");
    ram[0x0400 + 40 + 10] = 0x60;  // a graphics cell reads as its shifted code
    ram[0x0400 + 40 + 11] = 0x2E;  // a full stop stays
    ram[0x0400 + 40 + 12] = 0x81;  // a reversed cell reads as the character it reverses
    ram[0x0400 + 40 + 13] = 0x01;
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 1), std::string(10, ' ') + "\xA0.AA");
    // Row 1 begins a line of its own: row 0 reads alone.
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 0), "10 PRINT");
    ram[0xD9 + 1] = 0;  // row 1 continues row 0
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 0), "10 PRINT" + std::string(42, ' ') + "\xA0.AA");
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 1), SoftScreenEditor::read_logical_line(memory, 0));
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 24), "");
}

// RUN/STOP's code has no function in the editor and shows nothing; in
// quote mode it is shown reversed like every control code.
TEST_F(Editor, StopCodePrintsOnlyInQuoteMode) {
    type("A\x03" "B");
    EXPECT_EQ(row(0), "AB");
    EXPECT_EQ(cursor_column(), 2);
    type("\"\x03");
    EXPECT_EQ(code(0, 3), 0x83);
    EXPECT_EQ(cursor_column(), 4);
}

// Inside quotes a line reads back cell for cell as the stock editor reads
// it; outside them reversed cells are control codes only in insert mode.
TEST_F(Editor, ReversedCellsInQuotesReadAsTheirCodes) {
    type("10 PRINT\"");
    const uint8_t cells[] = {0x91, 0xD3, 0x9C, 0x5E, 0x70, 0x41, 0x22, 0x91, 0x01};
    for (int i = 0; i < 9; ++i) ram[0x0400 + 9 + i] = cells[i];
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 0), "10 PRINT\"\x11\x93\x1C\xFF\xB0\xC1\"QA");
    EXPECT_EQ(SoftScreenEditor::read_logical_line(memory, 0, true), "10 PRINT\"\x11\x93\x1C\xFF\xB0\xC1\"\x11" "A");
}

// A line growing past its first row takes a new blank row: the rows below
// move down with their text. A two-row line whose last cell is taken takes
// no INST.
TEST_F(Editor, GrowingLinesOpenRows) {
    put_cursor(1, 0);
    type("NEXT");
    put_cursor(0, 0);
    type(std::string(41, 'A'));
    EXPECT_EQ(row(1), "A");
    EXPECT_EQ(link(1), 0);
    EXPECT_EQ(row(2), "NEXT");
    EXPECT_EQ(link(2), 0x80);

    type(std::string(39, 'B'));
    put_cursor(0, 5);
    type("\x94");
    EXPECT_EQ(row(0), std::string(40, 'A'));
    EXPECT_EQ(row(1), "A" + std::string(39, 'B'));
    EXPECT_EQ(row(2), "NEXT");
    EXPECT_EQ(ram[0xD8], 0);

    // RETURN behind a full first row: the row below joins its line, blank.
    put_cursor(2, 4);
    type(std::string(36, 'C'));
    type("\r");
    EXPECT_EQ(row(2), "NEXT" + std::string(36, 'C'));
    EXPECT_EQ(row(3), "");
    EXPECT_EQ(link(3), 0);
    EXPECT_EQ(cursor_row(), 4);
}

// A program's line growing past its first row takes the row below as it
// stands: linked to the line and written over, the rows further down where
// they were.
TEST_F(Editor, PrintedLinesGrowOverTheRowBelow) {
    put_cursor(1, 0);
    print("NEXT");
    put_cursor(2, 0);
    print("AFTER");
    put_cursor(0, 0);
    print(std::string(41, 'A'));
    EXPECT_EQ(row(1), "AEXT");
    EXPECT_EQ(link(1), 0);
    EXPECT_EQ(row(2), "AFTER");
    EXPECT_EQ(link(2), 0x80);

    // At the bottom the screen scrolls first; RETURN behind a full row
    // links the row below the same way.
    put_cursor(24, 0);
    print(std::string(40, 'B') + "\r");
    EXPECT_EQ(row(22), std::string(40, 'B'));
    EXPECT_EQ(link(23), 0);
    EXPECT_EQ(link(24), 0x80);
    EXPECT_EQ(cursor_row(), 24);
    EXPECT_EQ(row(0), "AFTER");
}

// The cursor shows in the text colour and gives the cell its own back.
TEST_F(Editor, TheCursorGivesBackTheColourItCovered) {
    put_cursor(2, 3);
    memory.color_ram()[83] = 2;
    SoftScreenEditor::show_cursor(memory);
    EXPECT_EQ(colour(2, 3), 1);
    SoftScreenEditor::hide_cursor(memory);
    EXPECT_EQ(colour(2, 3), 2);
}

// Typed or printed, the 80th character takes the cursor to the start of the
// next row, a line of its own; a RETURN then leaves that row blank. At the
// bottom the screen scrolls for it.
TEST_F(Editor, TheEightiethCharacterMovesTheCursorOnAtOnce) {
    for (const bool typed : {false, true}) {
        SoftScreenEditor::clear_screen(memory);
        const std::string stars(80, '*');
        typed ? type(stars) : print(stars);
        softtest::expect_rows(memory, {std::string(40, '*'), std::string(40, '*')}, {1});
        softtest::expect_cursor(memory, 2, 0, 2, 39);
        print("\r");
        softtest::expect_cursor(memory, 3, 0, 3, 39);
        print("Z");
        softtest::expect_rows(memory, {std::string(40, '*'), std::string(40, '*'), "", "Z"}, {1});
    }

    put_cursor(24, 0);
    print(std::string(80, '+'));
    // The 41st scrolled the stars' line off the top whole.
    std::vector<std::string> rows(25);
    rows[1] = "Z";
    rows[22] = rows[23] = std::string(40, '+');
    softtest::expect_rows(memory, rows, {23});
    softtest::expect_cursor(memory, 24, 0, 24, 39);
}

// A scroll that would leave the second row of a logical line on row 0
// scrolls again: the line goes whole, with its colours, and the cursor and
// CHRIN's input row move up with the rows.
TEST_F(Editor, AScrollTakesAWholeLogicalLineOffTheTop) {
    ram[0x0286] = 2;
    print(std::string(50, 'L') + "\r");
    ram[0x0286] = 5;
    print("NEXT");
    ram[0x0286] = 7;
    put_cursor(24, 0);
    print("X");
    ram[0xC9] = 10;
    print("\r");

    std::vector<std::string> rows(25);
    rows[0] = "NEXT";
    rows[22] = "X";
    softtest::expect_rows(memory, rows, {});
    softtest::expect_cursor(memory, 23, 0, 23, 39);
    EXPECT_EQ(ram[0xC9], 8);
    EXPECT_EQ(memory.color_ram()[0] & 0x0F, 5);
    EXPECT_EQ(memory.color_ram()[22 * 40] & 0x0F, 7);
    EXPECT_EQ(memory.color_ram()[24 * 40] & 0x0F, 7) << "the new rows in the text colour";

    // Each scroll tells the rows it moved.
    SoftScreenEditor::clear_screen(memory);
    put_cursor(1, 0);
    print(std::string(41, 'M') + "\rLAST");
    EXPECT_EQ(SoftScreenEditor::scroll_screen_up(memory), 1);
    EXPECT_EQ(SoftScreenEditor::scroll_screen_up(memory), 2) << "rows 0 and 1 were one line";
    EXPECT_EQ(ram[0x0400], 0x0C) << "LAST on row 0\n" << screen_text(memory);
}

// $D3 counts within the logical line, so POS and PLOT give 45 after 45
// characters; the cursor blinks on the second row's sixth cell, and a
// program setting $D3 or calling PLOT puts it where the stock editor would.
TEST_F(Editor, TheColumnCountsWithinTheLogicalLine) {
    print(std::string(45, 'A'));
    softtest::expect_cursor(memory, 1, 45, 0, 79);
    EXPECT_EQ(SoftScreenEditor::logical_line_column(memory), 45);
    ram[0xCD] = 1;
    SoftScreenEditor::tick_cursor(memory);
    EXPECT_EQ(ram[0x0400 + 45], 0xA0) << "the cursor over the blank after the fifth A";
    SoftScreenEditor::hide_cursor(memory);
    EXPECT_EQ(ram[0x0400 + 45], 0x20);

    print(std::string(6, '\x9D'));
    softtest::expect_cursor(memory, 0, 39, 0, 79);
    print("\x1D");
    softtest::expect_cursor(memory, 1, 40, 0, 79);

    ram[0xD3] = 42;  // POKE 211,42 on the second row
    print("B");
    EXPECT_EQ(ram[0x0400 + 42], 0x02);
    softtest::expect_cursor(memory, 1, 43, 0, 79);
    ram[0xD3] = 3;  // a column below 40 counts from the line's first row
    print("C");
    EXPECT_EQ(ram[0x0400 + 3], 0x03);

    SoftScreenEditor::place_cursor(memory, 1, 7);  // PLOT row 1, column 7
    softtest::expect_cursor(memory, 1, 47, 0, 79);
    print("D");
    EXPECT_EQ(ram[0x0400 + 47], 0x04);
}

// RVS ON leaves its own code in $C7, as the stock editor does; RVS OFF 0.
TEST_F(Editor, ReverseOnLeavesItsCodeInTheFlag) {
    print("\x12");
    EXPECT_EQ(ram[0xC7], 18);
    print("R");
    EXPECT_EQ(ram[0x0400], 0x92);
    print("\x92");
    EXPECT_EQ(ram[0xC7], 0);
}
