// The screen editor's logical lines at their ends, on the whole machine:
// the 40th and the 80th character move the cursor on at once, a scroll
// takes whole logical lines off the top, and POS and PEEK(211) count the
// column within the logical line, as the stock KERNAL's editor keeps them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "softkernal/basic/basic_machine_fixture.h"
#include "softkernal/screen_cells.h"

using softtest::expect_cursor;
using softtest::expect_rows;

namespace {

struct LastRows : softtest::BasicPrograms {
    // The screen as it stands between blinks.
    void shown() { SoftScreenEditor::hide_cursor(memory()); }
    // The program line as RAM holds it, or "(none)".
    std::string stored(uint16_t number) {
        if (const auto lines = vantrel::softkernal::decode_loaded_basic_lines(memory())) {
            for (const auto& line : *lines) {
                if (line.number == number) return line.text;
            }
        }
        return "(none)";
    }
};

}  // namespace

TEST_F(LastRows, EightyPrintedCharactersLeaveABlankRowBeforeWhatFollows) {
    const std::string stars(40, '*');
    type("\x93" "10 FORI=1TO80:PRINT\"*\";:NEXT\rRUN\r");
    shown();
    expect_rows(memory(), {"10 FORI=1TO80:PRINT\"*\";:NEXT", "RUN", stars, stars, "", "READY."}, {3});
    expect_cursor(memory(), 6, 0, 6, 39);

    type("\x93" "10 FORI=1TO80:PRINT\"*\";:NEXT:PRINT:PRINT\"Z\"\rRUN\r");
    shown();
    expect_rows(memory(),
                {"10 FORI=1TO80:PRINT\"*\";:NEXT:PRINT:PRINT", "\"Z\"", "RUN", stars, stars, "", "Z", "", "READY."},
                {1, 4});
    expect_cursor(memory(), 9, 0, 9, 39);
}

// POS(0) and PEEK(211) give the column within the logical line, PEEK(199)
// the reverse flag as RVS ON leaves it.
TEST_F(LastRows, PosAndTheEditorCellsReadAsTheStockEditorKeepsThem) {
    type("\x93" "10 GOSUB90:?POS(0)\r"
         "20 GOSUB90:A=PEEK(211):?:?A\r"
         "30 ?CHR$(18);:A=PEEK(199):?CHR$(146)A\r"
         "40 END\r"
         "90 FORI=1TO45:?\"*\";:NEXT:RETURN\r"
         "RUN\r");
    shown();
    const std::string stars(40, '*');
    expect_rows(memory(),
                {"10 GOSUB90:?POS(0)", "20 GOSUB90:A=PEEK(211):?:?A", "30 ?CHR$(18);:A=PEEK(199):?CHR$(146)A",
                 "40 END", "90 FORI=1TO45:?\"*\";:NEXT:RETURN", "RUN", stars, "***** 45", stars, "*****", " 45",
                 " 18", "", "READY."},
                {7, 9});
    expect_cursor(memory(), 14, 0, 14, 39);
}

// LIST of lines longer than a row scrolls them off whole: row 0 always
// begins a listed line.
TEST_F(LastRows, ListingLongLinesNeverLeavesATailOnTheTopRow) {
    const std::string tail(50, 'X');
    std::string program = "\x93";
    for (int line = 1; line <= 12; ++line) program += std::to_string(line) + "REM" + tail + "\r";
    program += "13REM\r14REM\r";
    type(program);
    type("\x93" "LIST\r");
    shown();

    std::vector<std::string> rows;
    for (int line = 3; line <= 12; ++line) {
        const std::string listed = std::to_string(line) + " REM" + tail;
        rows.push_back(listed.substr(0, 40));
        rows.push_back(listed.substr(40));
    }
    for (const char* row : {"13 REM", "14 REM", "READY."}) rows.push_back(row);
    std::set<int> continued;
    for (int r = 1; r < 20; r += 2) continued.insert(r);
    expect_rows(memory(), rows, continued);
    expect_cursor(memory(), 23, 0, 23, 39);
}

// Keys typed go the same way: the 80th moves the cursor on, so RETURN
// there enters the empty line, and RETURN on the line's rows enters it.
// Keys the KERNAL's line input waits for echo alike.
TEST_F(LastRows, TheEightiethTypedKeyMovesTheCursorOn) {
    const std::string line = "10 REM" + std::string(74, 'K');
    type("\x93" + line);
    shown();
    expect_rows(memory(), {line.substr(0, 40), line.substr(40)}, {1});
    expect_cursor(memory(), 2, 0, 2, 39);
    type("\r");
    EXPECT_EQ(stored(10), "(none)");
    type("\x13\x11\r");
    EXPECT_EQ(stored(10), "REM" + std::string(74, 'K'));

    // CHRIN from the keyboard until RETURN, then back to BASIC.
    const uint8_t routine[] = {0x20, 0xCF, 0xFF, 0xC9, 0x0D, 0xD0, 0xF9, 0x60};
    std::copy(std::begin(routine), std::end(routine), ram() + 0xC000);
    ASSERT_TRUE(machine->loader->queue_basic_command("\x93" "SYS49152\r" + std::string(80, 'Q')));
    frames(120);
    shown();
    expect_rows(memory(), {"SYS49152", std::string(40, 'Q'), std::string(40, 'Q')}, {2});
    expect_cursor(memory(), 3, 0, 3, 39);
    type("\r");
    EXPECT_EQ(machine->cpu->PC, 0xFFF6) << "the routine read an empty line and returned";
}

namespace {

// A program that leaves the cursor behind the 40th character of a row, by
// each way output reaches the screen, and the screen it leaves while it
// loops at its end: rows, link bytes and cursor cells.
struct RowEnd {
    const char* name;
    std::vector<std::string> program;
    std::string answer;  // typed once the program waits for it
    std::vector<std::string> rows;
    std::set<int> continued;
    int row, column, line_row, line_end;  // the cursor as $D6, $D3, $D1 and $D5 give it
};

void PrintTo(const RowEnd& end, std::ostream* out) { *out << end.name; }

class RowEnds : public LastRows, public ::testing::WithParamInterface<RowEnd> {};

const std::string kFortyX(40, 'X');
const std::string kThirtyNineA(39, 'A');

const RowEnd kRowEnds[] = {
    {"TheBottomRowScrollsAtTheFortiethCharacter",
     {"10 PRINTCHR$(147);:FORI=1TO24:PRINT\"R\"CHR$(64+I):NEXT", "20 FORI=1TO40:PRINT\"X\";:NEXT", "30 GOTO30"},
     "",
     {"RB", "RC", "RD", "RE", "RF", "RG", "RH", "RI", "RJ", "RK", "RL", "RM", "RN", "RO", "RP", "RQ", "RR", "RS", "RT",
      "RU", "RV", "RW", "RX", kFortyX},
     {24},
     24, 40, 23, 79},
    {"PrintedRowEndsOnTheRowBelow",
     {"10 PRINTCHR$(147);:FORI=1TO40:PRINT\"X\";:NEXT:R=PEEK(214):C=PEEK(211)", "20 PRINTR;C;", "30 GOTO30"},
     "",
     {kFortyX, " 1  40"},
     {1},
     1, 47, 0, 79},
    {"ChroutFromMachineCodeEndsOnTheRowBelow",
     {"10 PRINTCHR$(147);:SYS49152:R=PEEK(214):C=PEEK(211)", "20 PRINTR;C;", "30 GOTO30"},
     "",
     {kFortyX, " 1  40"},
     {1},
     1, 47, 0, 79},
    {"ProgramOutputTakesTheRowBelowAsItStands",
     {"10 PRINTCHR$(147);:FORI=0TO3:PRINT\"LINE\";I:NEXT", "20 PRINTCHR$(19);:FORI=1TO40:PRINT\"X\";:NEXT",
      "30 GOTO30"},
     "",
     {kFortyX, "LINE 1", "LINE 2", "LINE 3"},
     {1},
     1, 40, 0, 79},
    {"InsertAfterTheFortiethKeepsIt",
     {"10 PRINTCHR$(147)\"" + kThirtyNineA + "B\";CHR$(148);\"C\";", "20 GOTO20"},
     "",
     {kThirtyNineA + "B", "C"},
     {1},
     1, 41, 0, 79},
    {"DeleteAtTheNextRowsStartKeepsTheLink",
     {"10 PRINTCHR$(147)\"" + kThirtyNineA + "B\";CHR$(20);\"C\";", "20 GOTO20"},
     "",
     {kThirtyNineA + "C"},
     {1},
     1, 40, 0, 79},
    {"CursorLeftFromTheNextRowsStartKeepsTheLink",
     {"10 PRINTCHR$(147)\"" + kThirtyNineA + "B\";CHR$(157);\"C\";", "20 GOTO20"},
     "",
     {kThirtyNineA + "C"},
     {1},
     1, 40, 0, 79},
    // The prompt's two rows leave the top together when the screen scrolls.
    {"AnInputPromptLongerThanARowKeepsItsLink",
     {"10 PRINTCHR$(147);", "20 INPUT\"" + std::string(45, 'P') + "\";A$", "30 FORI=1TO23:PRINTA$:NEXT", "40 GOTO40"},
     "A\r",
     {"A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A", "A"},
     {},
     23, 0, 23, 39},
};

}  // namespace

TEST_P(RowEnds, TheFortiethCharacterMovesTheCursorOnAtOnce) {
    const RowEnd& c = GetParam();
    // LDX #40; LDA #'X'; JSR CHROUT; DEX; BNE; RTS
    const uint8_t routine[] = {0xA2, 0x28, 0xA9, 0x58, 0x20, 0xD2, 0xFF, 0xCA, 0xD0, 0xF8, 0x60};
    std::copy(std::begin(routine), std::end(routine), ram() + 0xC000);
    std::string program;
    for (const auto& line : c.program) program += line + "\r";
    type(program);
    ASSERT_TRUE(machine->loader->queue_basic_command("RUN\r"));
    frames(100);
    if (!c.answer.empty()) {
        ASSERT_TRUE(state().awaiting_input) << screen();
        ASSERT_TRUE(machine->loader->queue_basic_command(c.answer));
        frames(100);
    }
    ASSERT_TRUE(state().program_running) << screen();
    shown();
    expect_rows(memory(), c.rows, c.continued);
    expect_cursor(memory(), c.row, c.column, c.line_row, c.line_end);
}

INSTANTIATE_TEST_SUITE_P(Printed, RowEnds, ::testing::ValuesIn(kRowEnds),
                         [](const ::testing::TestParamInfo<RowEnd>& info) { return std::string(info.param.name); });
