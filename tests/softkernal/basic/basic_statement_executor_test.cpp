/*
 * Drives the BASIC statement layer of the soft KERNAL directly through the fixture's `command` and
 * `type` calls, each test on a machine freshly booted to READY. The tests check how typed lines
 * split into statements and how unknown words are reported with and without Simons' BASIC. They
 * also cover assignment, the jiffy clock, NEW/CLR, and direct-mode GOTO and RUN. Results are read
 * back from the runtime state, from zero page and from the text screen.
 */
#include <vector>

#include "basic_statement_fixture.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_statement_words.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;
using Strings = std::vector<std::string>;

using BasicStatementExecutor = BasicMachine;

TEST_F(BasicStatementExecutor, StatementSplitKeepsRemarksWhole) {
    const struct {
        const char* line;
        Strings statements;
    } cases[] = {
        {"PRINT \"A:B\":GOTO 10", {"PRINT \"A:B\"", "GOTO 10"}},
        {"REM X:Y", {"REM X:Y"}},
        {"A=1: REM X:Y:Z", {"A=1", "REM X:Y:Z"}},
        {"PRINT \"REM\":B=2", {"PRINT \"REM\"", "B=2"}},
        {"DATA 1:DATA 2", {"DATA 1", "DATA 2"}},
        {"", {""}},
        {"A:", {"A", ""}},
        {"::", {"", "", ""}},
    };
    // Colons inside quotes do not split a statement, and REM keeps the rest of the line. A
    // trailing or doubled colon yields empty statements.
    for (const auto& c : cases) EXPECT_EQ(split_basic_line_statements(c.line), c.statements) << c.line;
}

TEST_F(BasicStatementExecutor, UnrecognisedWords) {
    const struct {
        const char* text;
        bool simons;
        bool ok;
        const char* command;
        const char* message;
        const char* shown;
    } cases[] = {
        {"HIRES 0,1", false, false, "HIRES", "SYNTAX ERROR", "?SYNTAX ERROR"},
        {"ABS 1", false, false, "ABS", "SYNTAX ERROR", "?SYNTAX ERROR"},
        {"STEP", false, false, "STEP", "SYNTAX ERROR", "?SYNTAX ERROR"},
        {"LET", false, false, "LET", "SYNTAX ERROR", "?SYNTAX ERROR"},
        {"FOO 1", false, false, "FOO", "SYNTAX ERROR", "?SYNTAX ERROR"},
        {"LOOP", false, false, "LOOP", "SYNTAX ERROR", "?SYNTAX ERROR"},
        {"BOX 1,2", true, false, "BOX", "NOT IMPLEMENTED", "?SOFTKERNAL NOT IMPLEMENTED ERROR"},
        {"HEX$", true, false, "HEX", "NOT IMPLEMENTED", "?SOFTKERNAL NOT IMPLEMENTED ERROR"},
        {"XPLOT 1", true, true, "XPLOT", "OK", "READY."},
        {"FLASH 1,2", true, true, "FLASH", "OK", "READY."},
        {"COLD", true, true, "COLD", "OK", "READY."},
    };
    for (const auto& c : cases) {
        // Each case boots again, with or without Simons' BASIC. Without it, Simons words,
        // functions and bare keywords are syntax errors.
        boot(c.simons);
        SoftScreenEditor::clear_screen(memory());
        const auto result = command(c.text);
        EXPECT_TRUE(result.handled) << c.text;
        EXPECT_EQ(result.ok, c.ok) << c.text;
        EXPECT_EQ(result.command, c.command) << c.text;
        EXPECT_EQ(result.message, c.message) << c.text;
        // With Simons' BASIC, words not carried out print the soft KERNAL's own message instead of
        // a standard error.
        EXPECT_TRUE(has_row(c.shown)) << c.text;
    }
}

TEST_F(BasicStatementExecutor, VersionLineNeedsSimonsBasic) {
    // VER is only known once Simons' BASIC is booted.
    EXPECT_EQ(command("VER").message, "SYNTAX ERROR");
    boot(true);
    SoftScreenEditor::clear_screen(memory());
    EXPECT_TRUE(command("VERSION").ok);
    // The version line runs past 40 columns and wraps onto a second row.
    EXPECT_TRUE(has_row("VANTREL VERSION 0.10.7 - SOFTKERNAL + SI"));
    EXPECT_TRUE(has_row("MONS' BASIC"));
    EXPECT_EQ(basic_version_text(false), "VANTREL VERSION 0.10.7 - SOFTKERNAL");
}

TEST_F(BasicStatementExecutor, Assignments) {
    EXPECT_EQ(command("LET A=1").command, "LET");
    command("B = A+1");
    // LETTER is read as LET TER, and only the first two letters of a name count, so it sets TE.
    command("LETTER=5");
    command("N$=\"X\"+\"Y\"");
    // Assigning to an integer variable drops the fraction, so 3.7 becomes 3.
    command("A%=3.7");
    command("C(3)=4");
    command("D$(2)=\"Z\"");
    command("COUNT=9");
    command("ERRN=5");
    auto& numbers = state().numeric_variables;
    EXPECT_EQ(numbers["A"], 1);
    EXPECT_EQ(numbers["B"], 2);
    EXPECT_EQ(numbers["TE"], 5);
    EXPECT_EQ(state().string_variables["N$"], "XY");
    EXPECT_EQ(numbers["A%"], 3);
    // Using C without DIM sizes it to bound 10, so C(11) and a second subscript fail below.
    EXPECT_EQ(state().arrays.at("C").bounds, std::vector<int32_t>{10});
    EXPECT_EQ(state().arrays.at("C").numbers[3], 4);
    EXPECT_EQ(state().arrays.at("D$").strings[2], "Z");
    EXPECT_EQ(numbers["CO"], 9);
    EXPECT_EQ(numbers["ERRN"], 5);

    const struct {
        const char* text;
        const char* message;
    } failures[] = {
        {"C(11)=1", "BAD SUBSCRIPT"},
        {"C(1,1)=1", "BAD SUBSCRIPT"},
        {"A=\"X\"", "TYPE MISMATCH"},
        {"SCORE=1", "SYNTAX ERROR"},
        {"TI$=\"240000\"", "ILLEGAL QUANTITY"},
        {"TI$=\"1234\"", "ILLEGAL QUANTITY"},
    };
    for (const auto& f : failures) EXPECT_EQ(command(f.text).message, f.message) << f.text;
}

TEST_F(BasicStatementExecutor, TimeOfDaySetsTheJiffyClock) {
    EXPECT_TRUE(command("TI$=\"123456\"").ok);
    // 12:34:56 is 45296 seconds, or 2717760 sixtieths, which is 0x297840, stored high byte first
    // at 0xA0.
    EXPECT_EQ(memory().read_byte_no_io(0xA0), 0x29);
    EXPECT_EQ(memory().read_byte_no_io(0xA1), 0x78);
    EXPECT_EQ(memory().read_byte_no_io(0xA2), 0x40);
}

TEST_F(BasicStatementExecutor, NewAndClr) {
    type("10 PRINT 1\n");
    command("A=1");
    // CLR clears the variables but keeps the program.
    command("CLR");
    EXPECT_TRUE(state().numeric_variables.empty());
    EXPECT_EQ(state().program_lines.size(), 1u);
    command("NEW");
    EXPECT_TRUE(state().program_lines.empty());
    // NEW leaves a zero link at 0x0801 and puts the variable start at 0x0803.
    EXPECT_EQ(memory().read_word_no_io(0x0801), 0);
    EXPECT_EQ(memory().read_word_no_io(0x2D), 0x0803);
}

TEST_F(BasicStatementExecutor, GotoInDirectModeStartsTheProgram) {
    type("10 PRINT 1\n20 PRINT 2\n");
    const int start = input_row();
    EXPECT_TRUE(command("GOTO 20").ok);
    EXPECT_EQ(rows_from(start), (Strings{" 2", "", "READY."}));
    // No digits read as line 0, as V2 reads them.
    EXPECT_EQ(command("GOTO X").message, "UNDEFINED STATEMENT");
    // 70000 is past the largest line number and is a syntax error, not a missing line.
    EXPECT_EQ(command("GOTO 70000").message, "SYNTAX ERROR");
    const auto missing = command("GOTO 30");
    // A missing target is reported under RUN, the command GOTO becomes in direct mode.
    EXPECT_EQ(missing.command, "RUN");
    EXPECT_EQ(missing.message, "UNDEFINED STATEMENT");
}

TEST_F(BasicStatementExecutor, RunStopsTheRestOfATypedLine) {
    type("10 PRINT 1\n");
    const int start = input_row();
    type("RUN:PRINT 9\n");
    // The statement after RUN on the typed line never runs: no 9 is printed.
    EXPECT_EQ(rows_from(start), (Strings{"RUN:PRINT 9", " 1", "", "READY."}));
}

TEST_F(BasicStatementExecutor, RunOperands) {
    type("10 PRINT 1\n");
    // RUN takes only a line number or a dot.
    EXPECT_EQ(command("RUN X").message, "SYNTAX ERROR");
    EXPECT_TRUE(command("RUN.").ok);
    EXPECT_TRUE(command("RUN 10").ok);
    command("NEW");
    const int start = input_row();
    // NEW leaves no lines, so RUN only prints READY.
    EXPECT_TRUE(command("RUN").ok);  // nothing to run: just READY
    EXPECT_EQ(rows_from(start), (Strings{"", "READY."}));
}
