/*
 * Drives the BASIC fixture as a user at the prompt: type() and command() feed lines, and the tests
 * read back screen rows, the cursor row, the stored program and emulated RAM. A direct line runs
 * at once and ends with an empty row and READY., while a numbered line is only stored, kept in
 * step with a tokenised copy in RAM, and clears the variables. An error stops the rest of the
 * line, and REM swallows everything after it. Keys typed while a program runs are queued instead
 * of executed.
 */
#include <vector>

#include "basic_statement_fixture.h"
#include "core/softkernal/basic/basic_program.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;
using Rows = std::vector<std::string>;

using BasicDirect = BasicMachine;

TEST_F(BasicDirect, PrintSumShowsResultAndReady) {
    const int start = input_row();
    EXPECT_TRUE(type("PRINT 2+3\n"));
    // Echo, result, empty row and READY. take four rows, so the cursor ends at start + 4.
    EXPECT_EQ(rows_from(start), (Rows{"PRINT 2+3", " 5", "", "READY."}));
    EXPECT_EQ(cursor_row(), start + 4);
    EXPECT_EQ(memory().read_byte_no_io(0xD3), 0);
}

TEST_F(BasicDirect, NumberedLinesAreStoredWithoutReady) {
    const int start = input_row();
    // "?" and G, shifted O are the short forms of PRINT and GOTO.
    type("10 ?\"HI\"\n20 G\xCF 10\n");
    // Two echoed rows and no READY.: storing a line prints nothing.
    EXPECT_EQ(rows_from(start).size(), 2u);
    EXPECT_EQ(state().program_lines, (BasicProgramText{{10, "PRINT\"HI\""}, {20, "GOTO 10"}}));
    // Every edit is written to RAM as a tokenised program.
    state().program_lines.clear();
    EXPECT_EQ(decode_loaded_basic_program(memory()), (BasicProgramText{{10, "PRINT\"HI\""}, {20, "GOTO 10"}}));

    // A line number with no text deletes that line.
    const auto kept = command("10");
    EXPECT_EQ(kept.command, "LINE");
    EXPECT_EQ(state().program_lines, (BasicProgramText{{20, "GOTO 10"}}));
    // Beyond 65535 the digits are no line number: the text is a statement.
    EXPECT_EQ(command("70000 PRINT").message, "SYNTAX ERROR");
    EXPECT_EQ(state().program_lines.size(), 1u);
}

TEST_F(BasicDirect, LineEntryClearsVariables) {
    command("A=5");
    EXPECT_EQ(state().numeric_variables.count("A"), 1u);
    command("10 PRINT A");
    EXPECT_TRUE(state().numeric_variables.empty());
}

TEST_F(BasicDirect, LinesTypedAfterALoadExtendTheLoadedProgram) {
    const auto image = serialize_basic_program({{10, "PRINT 1"}, {20, "PRINT 2"}}, 0x0801);
    // The image's first two bytes are skipped and the rest is copied to 0x0801; the word at 0x2D
    // gets the address just past it.
    for (size_t i = 2; i < image.size(); ++i) memory().write_byte_no_io(uint16_t(0x0801 + i - 2), image[i]);
    memory().write_word_no_io(0x2D, uint16_t(0x0801 + image.size() - 2));
    state().program_lines.clear();
    type("30 PRINT 3\n");
    EXPECT_EQ(state().program_lines,
              (BasicProgramText{{10, "PRINT 1"}, {20, "PRINT 2"}, {30, "PRINT 3"}}));
}

TEST_F(BasicDirect, SeveralStatementsWriteOneReady) {
    const int start = input_row();
    type("PRINT 1:PRINT 2\n");
    EXPECT_EQ(rows_from(start), (Rows{"PRINT 1:PRINT 2", " 1", " 2", "", "READY."}));
}

TEST_F(BasicDirect, AnErrorEndsTheLine) {
    const int start = input_row();
    const auto result = command("PRINT 1:X=1/0:PRINT 2");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "DIVISION BY ZERO");
    // PRINT 2 never runs after the division fails.
    EXPECT_EQ(rows_from(start), (Rows{" 1", "", "?DIVISION BY ZERO ERROR", "READY."}));
}

TEST_F(BasicDirect, RemarkRunsToTheEndOfTheLine) {
    const int start = input_row();
    type("REM A:PRINT 5\n");
    EXPECT_EQ(rows_from(start), (Rows{"REM A:PRINT 5", "", "READY."}));
    type("PRINT 6:REM :PRINT 7\n");
    // The first line took three rows; here REM hides PRINT 7 behind its colon.
    EXPECT_EQ(rows_from(start + 3), (Rows{"PRINT 6:REM :PRINT 7", " 6", "", "READY."}));
}

TEST_F(BasicDirect, UnknownWordIsASyntaxError) {
    const int start = input_row();
    type("FOO 1\n");
    EXPECT_EQ(rows_from(start), (Rows{"FOO 1", "", "?SYNTAX ERROR", "READY."}));
}

// An expression cut short after an operator is no expression: nothing is
// printed or stored from its first part.
TEST_F(BasicDirect, UnfinishedExpressionIsASyntaxError) {
    for (const char* line : {"PRINT A+", "PRINT 1+", "PRINT 2*", "A$=\"X\"+"}) {
        const int start = input_row();
        type(std::string(line) + "\n");
        EXPECT_EQ(rows_from(start), (Rows{line, "", "?SYNTAX ERROR", "READY."})) << line;
    }
    EXPECT_EQ(runtime_state(memory()).string_variables.count("A$"), 0u);
}

TEST_F(BasicDirect, BlankLineIsEmpty) {
    const auto result = command("   ");
    EXPECT_EQ(result.command, "EMPTY");
    EXPECT_TRUE(result.ok);
    const int start = input_row();
    type("\n");
    // A bare return writes no rows but still moves the cursor down one.
    EXPECT_EQ(rows_from(start), Rows{});
    EXPECT_EQ(cursor_row(), start + 1);
}

TEST_F(BasicDirect, ReturnOnTheLastRowScrollsBeforeTheLineRuns) {
    SoftScreenEditor::set_input_cursor(memory(), 24, 0);
    type("PRINT 7\n");
    const auto rows = rows_from(0);
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows[rows.size() - 4], "PRINT 7");
    EXPECT_EQ(rows[rows.size() - 3], " 7");
    EXPECT_EQ(rows[rows.size() - 2], "");
    EXPECT_EQ(rows[rows.size() - 1], "READY.");
    // The screen scrolled, so the output ends on the last row and the cursor stays at 24.
    EXPECT_EQ(cursor_row(), 24);
}

TEST_F(BasicDirect, KeysTypedWhileAProgramRunsWaitInTheKeyboardBuffer) {
    type("10 GOTO 10\nRUN\n");
    ASSERT_TRUE(state().program_running);
    // type returns false while the program runs; A, B and return (13) sit from 0x0277, and the
    // byte at 0xC6 reads 3.
    EXPECT_FALSE(type("AB\n"));
    EXPECT_EQ(memory().read_byte_no_io(0xC6), 3);
    EXPECT_EQ(memory().read_byte_no_io(0x0277), 'A');
    EXPECT_EQ(memory().read_byte_no_io(0x0278), 'B');
    EXPECT_EQ(memory().read_byte_no_io(0x0279), 13);
}

TEST_F(BasicDirect, ColdStartResetsTheRuntimeOptions) {
    state().host_speed = true;
    state().fix_basic_quirks = true;
    SoftKernalRuntime::cold_start(memory(), false, false);
    EXPECT_FALSE(state().host_speed);
    EXPECT_FALSE(state().fix_basic_quirks);
}
