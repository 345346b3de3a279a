// Simons' BASIC structured statements run by the program runner without a
// processor: each program is placed in memory, RUN, and its screen compared.
#include <vector>

#include "basic_statement_fixture.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runtime.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;
using Rows = std::vector<std::string>;

namespace {

// Boots with Simons' BASIC on. WithSimonsBasicOff shows that booting with false turns these
// statements into syntax errors.
class BasicStructured : public BasicMachine {
protected:
    void SetUp() override { boot(true); }
};

// The program is a set of line numbers with their text, and screen is the rows that run_program is
// expected to return.
struct ProgramCase {
    const char* name;
    BasicProgramText program;
    Rows screen;
};

}  // namespace

TEST_F(BasicStructured, Programs) {
    // Some traces. A true UNTIL drops its frame, so a second UNTIL on the same line has nothing to
    // return to. FOR I=1 TO 10 opens ten DO frames and then prints 11, while an eleventh frame
    // runs out of memory. EXIT from the inner LOOP at I=2 prints "IN 2" twice before J=2 leaves
    // the outer one. An EXEC'd PROC is found only when it begins its line. ERRN and ERRLN give 20
    // and 20 for the division by zero.
    const ProgramCase cases[] = {
        {"REPEAT counts to 5", {{10, "REPEAT:I=I+1:PRINT I;:UNTIL I=5"}}, {" 1  2  3  4  5", "READY."}},
        {"UNTIL goes back after REPEAT, not to it",
         {{10, "PRINT \"A\";:REPEAT:I=I+1:UNTIL I=3:PRINT I:UNTIL 1"}},
         {"A 3", "", "?UNTIL WITHOUT REPEAT ERROR IN 10", "READY."}},
        {"a true UNTIL drops the frame", {{10, "REPEAT:UNTIL 1:UNTIL 1"}},
         {"", "?UNTIL WITHOUT REPEAT ERROR IN 10", "READY."}},
        {"REPEAT over lines", {{10, "REPEAT"}, {20, "I=I+1"}, {30, "UNTIL I>2:PRINT I"}}, {" 3", "", "READY."}},
        {"DONE goes back after DO", {{10, "DO:I=I+1:PRINT I;:IF I=3 THEN END"}, {20, "DONE"}},
         {" 1  2  3", "READY."}},
        {"DONE without DO", {{10, "DONE"}}, {"", "?DONE WITHOUT DO ERROR IN 10", "READY."}},
        {"DO NULL does nothing", {{10, "DO NULL:DONULL:PRINT \"X\""}}, {"X", "", "READY."}},
        {"ten DOs fit", {{10, "FOR I=1 TO 10:DO:NEXT:PRINT I"}}, {" 11", "", "READY."}},
        {"the eleventh does not", {{10, "FOR I=1 TO 11:DO:NEXT"}}, {"", "?OUT OF MEMORY ERROR IN 10", "READY."}},
        {"EXIT leaves the innermost loop, nested ones count",
         {{10, "LOOP"},
          {20, "I=0:LOOP:I=I+1:IF I=2 THEN EXIT"},
          {30, "END LOOP"},
          {40, "PRINT \"IN\";I:J=J+1:IF J=2 THEN EXIT"},
          {50, "END LOOP"},
          {60, "PRINT \"OUT\""}},
         {"IN 2", "IN 2", "OUT", "", "READY."}},
        {"EXIT skips a whole inner block", {{10, "LOOP:EXIT:LOOP:END LOOP:PRINT \"NO\":END LOOP:PRINT \"OUT\""}},
         {"OUT", "", "READY."}},
        {"EXIT without its END LOOP", {{10, "LOOP:EXIT"}, {20, "PRINT 1"}},
         {"", "?LOOP NOT FOUND ERROR IN 10", "READY."}},
        {"EXIT without LOOP", {{10, "EXIT"}}, {"", "?EXIT WITHOUT LOOP ERROR IN 10", "READY."}},
        {"EXIT IF leaves only once its condition holds",
         {{10, "LOOP:I=I+1:EXIT IF I=3:PRINT I;:END LOOP:PRINT \"OUT\";I"}}, {" 1  2 OUT 3", "", "READY."}},
        {"EXIT with anything but IF", {{10, "LOOP:EXIT 5"}}, {"", "?SYNTAX ERROR IN 10", "READY."}},
        {"END LOOP without LOOP", {{10, "END LOOP"}}, {"", "?END LOOP WITHOUT LOOP ERROR IN 10", "READY."}},
        {"running into a PROC skips to after its END PROC",
         {{10, "PRINT \"A\""}, {100, "PROC DRAWIT"}, {110, "PRINT \"IN\""}, {120, "END PROC"}, {130, "PRINT \"B\""}},
         {"A", "B", "", "READY."}},
        {"EXEC finds the PROC and END PROC comes back after the EXEC",
         {{10, "EXEC DRAWIT:PRINT X:END"}, {100, "PROC DRAWIT"}, {110, "X=5"}, {120, "END PROC"}},
         {" 5", "", "READY."}},
        {"a PROC run into once is found mid-line",
         {{10, "GOSUB 100:EXEC B:END"}, {100, "PRINT \"A\":PROC B:PRINT \"B\":END PROC"}, {110, "RETURN"}},
         {"A", "B", "", "READY."}},
        {"a PROC mid-line is not found by the scan",
         {{10, "EXEC B"}, {100, "PRINT \"A\":PROC B:PRINT \"B\":END PROC"}},
         {"", "?UNDEF'D STATEMENT ERROR IN 10", "READY."}},
        {"EXEC nests",
         {{10, "EXEC A:PRINT \"3\":END"}, {20, "PROC A"}, {30, "EXEC B:PRINT \"2\":END PROC"}, {40, "PROC B"},
          {50, "PRINT \"1\":END PROC"}},
         {"1", "2", "3", "", "READY."}},
        {"END PROC without EXEC does nothing", {{10, "END PROC:PRINT \"OK\""}}, {"OK", "", "READY."}},
        {"EXEC of an unknown PROC", {{10, "EXEC NOWHERE"}}, {"", "?UNDEF'D STATEMENT ERROR IN 10", "READY."}},
        {"ON ERROR catches with ERRN and ERRLN",
         {{10, "ON ERROR GOTO 100"}, {20, "X=1/0:PRINT \"NO\""}, {100, "PRINT ERRN;ERRLN"}},
         {" 20  20", "", "READY."}},
        {"a trapped error keeps the trap",
         {{10, "ERROR 100"}, {20, "X=1/0"}, {100, "N=N+1:IF N<3 THEN 20"}, {110, "PRINT N"}},
         {" 3", "", "READY."}},
        {"NO ERROR ends the trap", {{10, "ON ERROR 100:NO ERROR:X=1/0"}, {100, "PRINT \"NO\""}},
         {"", "?DIVISION BY ZERO ERROR IN 10", "READY."}},
        {"errors a statement reports itself are not trapped", {{10, "ON ERROR 100:RETURN"}, {100, "PRINT \"NO\""}},
         {"", "?RETURN WITHOUT GOSUB ERROR IN 10", "READY."}},
    };
    // Each case boots again so variables, traps and frame stacks from the previous case do not
    // carry over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boot(true);
        EXPECT_EQ(run_program(c.program), c.screen);
    }
}

TEST_F(BasicStructured, OnErrorForms) {
    // GOTO, the word ON and the space before the number are all optional, and lowercase is
    // accepted. The trap is reset first, so the 500 must come from the command itself.
    for (const char* text : {"ON ERROR GOTO 500", "ON ERROR 500", "ERROR 500", "ON ERROR500", "on error goto500"}) {
        state().on_error_line.reset();
        const auto result = command(text);
        EXPECT_TRUE(result.ok) << text;
        EXPECT_EQ(result.command, "ON ERROR") << text;
        EXPECT_EQ(state().on_error_line, std::optional<uint16_t>(500)) << text;
    }
    // No line number leaves the trap as it was.
    EXPECT_TRUE(command("ON ERROR GOTO X").ok);
    EXPECT_EQ(state().on_error_line, std::optional<uint16_t>(500));
    // NO ERROR empties the trap line as well as naming itself in the result.
    EXPECT_EQ(command("NO ERROR").command, "NO ERROR");
    EXPECT_FALSE(state().on_error_line);
}

TEST_F(BasicStructured, WithSimonsBasicOff) {
    boot(false);
    const struct {
        const char* text;
        const char* command;
    } cases[] = {{"ERROR 10", "ERROR"}, {"NO ERROR", "NO ERROR"}, {"REPEAT", "REPEAT"}, {"HIRES", "HIRES"}};
    // Each keyword fails as a syntax error on screen, yet the result still names the command it
    // was read as.
    for (const auto& c : cases) {
        SoftScreenEditor::clear_screen(memory());
        const auto result = command(c.text);
        EXPECT_FALSE(result.ok) << c.text;
        EXPECT_EQ(result.command, c.command) << c.text;
        EXPECT_EQ(result.message, "SYNTAX ERROR") << c.text;
        EXPECT_TRUE(has_row("?SYNTAX ERROR")) << c.text;
    }
    // The refused ERROR and REPEAT left the trap and the REPEAT stack untouched.
    EXPECT_FALSE(state().on_error_line);
    EXPECT_TRUE(state().repeat_stack.empty());
}

// Typed lines loop in themselves as V2 loops do in its input buffer.
TEST_F(BasicStructured, DirectMode) {
    // In direct mode the error row carries no line number.
    EXPECT_EQ(typed("UNTIL 1"), (Rows{"", "?UNTIL WITHOUT REPEAT ERROR", "READY."}));
    EXPECT_EQ(typed("REPEAT:I=I+1:UNTIL I=3:PRINT I"), (Rows{" 3", "", "READY."}));
    EXPECT_EQ(typed("LOOP:J=1:EXIT:J=2:END LOOP:PRINT J"), (Rows{" 1", "", "READY."}));
    EXPECT_EQ(typed("LOOP:K=K+1:EXIT IF K=4:END LOOP:PRINT K"), (Rows{" 4", "", "READY."}));
    // Ten DO frames fit in one typed line. Their frames stay open afterwards, so the single DO
    // typed next runs out of memory.
    EXPECT_EQ(typed("DO:DO:DO:DO:DO:DO:DO:DO:DO:DO"), (Rows{"", "READY."}));
    EXPECT_EQ(typed("DO"), (Rows{"", "?OUT OF MEMORY ERROR", "READY."}));

    // EXEC typed in direct mode runs the procedure and comes back to the line.
    state().program_lines = {{100, "PROC SHOW"}, {110, "PRINT \"IN\""}, {120, "END PROC"}};
    // The lines are placed in the state and copied to RAM without typing them. After EXEC the rest
    // of the typed line runs, and END PROC leaves no frame behind.
    mirror_basic_program_to_ram(memory());
    EXPECT_EQ(typed("EXEC SHOW:PRINT \"BACK\""), (Rows{"IN", "BACK", "", "READY."}));
    EXPECT_TRUE(state().proc_stack.empty());
}

// REPEAT, LOOP and EXEC frames share GOSUB's stack budget, so a loop that
// never closes its frames ends in OUT OF MEMORY instead of growing forever.
TEST_F(BasicStructured, OpenFramesRunOutOfMemory) {
    // Each program opens a new frame on every pass and never closes one.
    const BasicProgramText programs[] = {
        {{10, "REPEAT:GOTO 10"}},
        {{10, "LOOP:GOTO 10"}},
        {{10, "PROC R:EXEC R"}},
    };
    for (const auto& program : programs) {
        SCOPED_TRACE(program.begin()->second);
        boot(true);
        EXPECT_EQ(run_program(program), (Rows{"", "?OUT OF MEMORY ERROR IN 10", "READY."}));
    }
    // 26 open REPEATs fit, as 26 GOSUB levels do.
    boot(true);
    // Each pass adds 1 to N and opens one REPEAT frame. IF N<26 THEN 10 repeats the line, so at
    // N=26 there are 26 open frames and the program reaches PRINT N without an error.
    EXPECT_EQ(run_program({{10, "N=N+1:REPEAT:IF N<26 THEN 10"}, {20, "PRINT N"}}), (Rows{" 26", "", "READY."}));
}

// A LOOP left by GOTO leaves its frame behind; CLR, NEW and a program edit
// drop it as they drop the other stacks (RUN does too), so a later END LOOP
// does not jump into the old loop.
TEST_F(BasicStructured, StaleLoopFramesAreCleared) {
    // Each clearing action gets a fresh boot. GOTO leaves the LOOP frame open, and typing the
    // action must empty loop_stack.
    for (const char* clear : {"CLR", "NEW", "30 REM"}) {
        SCOPED_TRACE(clear);
        boot(true);
        run_program({{10, "LOOP:GOTO 20"}, {20, "END"}});
        ASSERT_EQ(state().loop_stack.size(), 1u);
        typed(clear);
        EXPECT_TRUE(state().loop_stack.empty());
    }
    // After the last action, a typed END LOOP finds no frame instead of jumping back into the old
    // loop.
    EXPECT_EQ(typed("END LOOP"), (Rows{"", "?END LOOP WITHOUT LOOP ERROR", "READY."}));
}
