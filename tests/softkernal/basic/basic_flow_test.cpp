// Program-flow statements run by the program runner without a processor:
// each program is placed in memory, RUN, and its screen compared.
#include <vector>

#include "basic_statement_fixture.h"
#include "core/softkernal/basic/basic_executor.h"
#include "core/softkernal/basic/basic_program.h"
#include "core/softkernal/basic/basic_runner.h"
#include "core/softkernal/basic/basic_statement_flow.h"

using vantrel::test::BasicMachine;
using namespace vantrel::softkernal;
using Rows = std::vector<std::string>;

namespace {

using BasicFlow = BasicMachine;

// One case: a name for SCOPED_TRACE, the numbered lines handed to run_program, and the screen rows
// expected after RUN, which end with "READY." and usually have a blank row before it.
struct FlowCase {
    const char* name;
    BasicProgramText program;
    Rows screen;
};

}  // namespace

TEST_F(BasicFlow, Programs) {
    const FlowCase cases[] = {
        {"GOTO reads the leading digits", {{10, "GOTO 30X"}, {20, "PRINT \"NO\""}, {30, "PRINT \"YES\""}},
         {"YES", "", "READY."}},
        // V2 reads no digits as line 0.
        {"GOTO without a number", {{10, "GOTO X"}}, {"", "?UNDEF'D STATEMENT ERROR IN 10", "READY."}},
        {"GOTO beyond 65535", {{10, "GOTO 70000"}}, {"", "?SYNTAX ERROR IN 10", "READY."}},
        {"ON outside the list does nothing",
         {{10, "ON 0 GOTO 100:ON 3 GOTO 100,100:PRINT \"FELL\""}, {100, "PRINT \"JUMPED\""}},
         {"FELL", "JUMPED", "", "READY."}},
        {"ON 256", {{10, "ON 256 GOTO 10"}}, {"", "?ILLEGAL QUANTITY ERROR IN 10", "READY."}},
        {"ON -1", {{10, "ON -1 GOTO 10"}}, {"", "?ILLEGAL QUANTITY ERROR IN 10", "READY."}},
        {"ON takes GOSUB when it comes first",
         {{10, "ON 1 GOSUB 100 GOTO 200:PRINT \"BACK\":END"}, {100, "PRINT \"SUB\":RETURN"}},
         {"SUB", "BACK", "", "READY."}},
        {"ON with GO TO", {{10, "ON 2 GO TO 10,30"}, {20, "PRINT \"NO\""}, {30, "PRINT \"YES\""}},
         {"YES", "", "READY."}},
        {"ON with a non-number target", {{10, "ON 2 GOTO 10,X"}}, {"", "?SYNTAX ERROR IN 10", "READY."}},
        {"ON finds its keyword outside quotes",
         {{10, "ON LEN(\"GOTO\")-3 GOTO 20"}, {20, "PRINT \"OK\""}}, {"OK", "", "READY."}},
        {"IF with GOTO and THEN line",
         {{10, "IF 1 GOTO 30"}, {20, "PRINT \"NO\""}, {30, "IF 1 THEN 50"}, {40, "PRINT \"NO\""}, {50, "PRINT \"OK\""}},
         {"OK", "", "READY."}},
        {"THEN with junk after the line number jumps and leaves the program alone",
         {{10, "IF 1 THEN 30X"}, {20, "PRINT \"NO\""}, {30, "PRINT \"YES\""}}, {"YES", "", "READY."}},
        {"false IF skips the rest of its line",
         {{10, "IF 0 THEN PRINT 1:PRINT 2"}, {20, "IF 1 THEN PRINT 3:PRINT 4"}}, {" 3", " 4", "", "READY."}},
        {"IF without THEN or GOTO", {{10, "IF 1 PRINT 2"}}, {"", "?SYNTAX ERROR IN 10", "READY."}},
        {"ELSE needs Simons' BASIC", {{10, "IF 0 THEN 10 ELSE 20"}}, {"", "?SYNTAX ERROR IN 10", "READY."}},
        {"STEP 0 ends when the body passes the limit", {{10, "FOR I=1 TO 3 STEP 0:I=I+1:PRINT I;:NEXT"}},
         {" 2  3  4", "READY."}},
        {"counting down ends below the limit", {{10, "FOR I=3 TO 1 STEP -1:NEXT:PRINT I"}}, {" 0", "", "READY."}},
        {"a second FOR of the same variable takes the first one's place",
         {{10, "FOR I=1 TO 3"}, {20, "FOR J=1 TO 2"}, {30, "FOR I=7 TO 8"}, {40, "PRINT I;J"}, {50, "NEXT I"},
          {60, "NEXT J"}},
         {" 7  1", " 8  1", "", "?NEXT WITHOUT FOR ERROR IN 60", "READY."}},
        {"NEXT with a list stops at the first that loops",
         {{10, "FOR I=1 TO 2:FOR J=1 TO 2:PRINT I;J;:NEXT J,I"}}, {" 1  1  1  2  2  1  2  2", "READY."}},
        {"NEXT I leaves the inner loop behind",
         {{10, "FOR I=1 TO 2:FOR J=1 TO 9:PRINT I;J;:NEXT I"}, {20, "NEXT"}},
         {" 1  1  2  1", "?NEXT WITHOUT FOR ERROR IN 20", "READY."}},
        {"RETURN drops the loops its subroutine left open",
         {{10, "FOR I=1 TO 2:GOSUB 100:NEXT:END"}, {100, "FOR J=1 TO 5:PRINT I;J;:IF J=2 THEN RETURN"},
          {110, "NEXT J"}},
         {" 1  1  1  2  2  1  2  2", "READY."}},
        {"RETURN goes on after the GOSUB in the same line",
         {{10, "GOSUB 100:PRINT \"B\";:GOSUB 100:PRINT \"C\""}, {20, "END"}, {100, "PRINT \"A\";:RETURN"}},
         {"ABAC", "", "READY."}},
        {"26 GOSUB levels fit",
         {{5, "GOSUB 10:PRINT N:END"}, {10, "N=N+1:IF N<26 THEN GOSUB 10"}, {20, "RETURN"}},
         {" 26", "", "READY."}},
        {"the 27th does not",
         {{5, "GOSUB 10:PRINT N:END"}, {10, "N=N+1:IF N<27 THEN GOSUB 10"}, {20, "RETURN"}},
         {"", "?OUT OF MEMORY ERROR IN 10", "READY."}},
        {"FOR needs a plain numeric variable", {{10, "FOR I%=1 TO 2"}},
         {"", "?SYNTAX ERROR IN 10", "READY."}},
    };
    // Every case boots again, so variables, loops and GOSUB frames never carry over from one case
    // to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boot();
        EXPECT_EQ(run_program(c.program), c.screen);
    }
}

// The same programs with boot(true), where ELSE is accepted after a false IF, either in the same
// statement or as a later statement of the line.
TEST_F(BasicFlow, SimonsElse) {
    const FlowCase cases[] = {
        {"ELSE part of a false IF", {{10, "IF 0 THEN PRINT 1 ELSE PRINT 2"}}, {" 2", "", "READY."}},
        {"ELSE with a line number", {{10, "IF 0 THEN 30 ELSE 40"}, {30, "END"}, {40, "PRINT \"E\""}},
         {"E", "", "READY."}},
        {"ELSE as a later statement", {{10, "IF 0 THEN PRINT 1:ELSE PRINT 2"}}, {" 2", "", "READY."}},
        {"true IF skips a later ELSE", {{10, "IF 1 THEN PRINT 1:ELSE PRINT 2"}, {20, "PRINT 3"}},
         {" 1", " 3", "", "READY."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boot(true);
        EXPECT_EQ(run_program(c.program), c.screen);
    }
}

// A false IF typed with Simons' BASIC on goes on at a later ELSE of the
// typed line, as it does in a program line.
TEST_F(BasicFlow, SimonsElseInATypedLine) {
    // Both typed lines run on one booted machine; READY after the first leaves nothing that
    // changes the second.
    boot(true);
    EXPECT_EQ(typed("IF 0 THEN PRINT 1:ELSE PRINT 2"), (Rows{" 2", "", "READY."}));
    EXPECT_EQ(typed("IF 1 THEN PRINT 1:ELSE PRINT 2"), (Rows{" 1", "", "READY."}));
}

// Direct-mode statements go through command(), which returns the error message without the "?" and
// " ERROR" that the screen shows.
TEST_F(BasicFlow, DirectMode) {
    // GOSUB is allowed in direct mode, as on V2: it needs its line.
    const auto gosub = command("GOSUB 10");
    EXPECT_EQ(gosub.message, "UNDEFINED STATEMENT");
    EXPECT_TRUE(has_row("?UNDEF'D STATEMENT ERROR"));
    // A GOSUB whose target line is missing leaves no frame behind, so the RETURN that follows
    // finds none.
    EXPECT_TRUE(state().gosub_stack.empty());
    EXPECT_EQ(command("RETURN").message, "RETURN WITHOUT GOSUB");
    EXPECT_EQ(command("NEXT").message, "NEXT WITHOUT FOR");
    EXPECT_EQ(command("GOTO 500").message, "UNDEFINED STATEMENT");

    // IF and ON run their statement in direct mode; READY comes once.
    EXPECT_EQ(typed("IF 1 THEN PRINT 5"), (Rows{" 5", "", "READY."}));
    // A false IF in direct mode skips the rest of the typed line, so PRINT 6 never runs and only
    // READY follows.
    EXPECT_EQ(typed("IF 0 THEN PRINT 5:PRINT 6"), (Rows{"", "READY."}));
    EXPECT_EQ(typed("ON 2 GOTO 1,2"), (Rows{"", "?UNDEF'D STATEMENT ERROR", "READY."}));
}

// RETURN and NEXT typed while a program stands at STOP take it up again
// where the frame says, as on the stock machine.
TEST_F(BasicFlow, DirectReturnAndNextResumeTheProgram) {
    EXPECT_EQ(run_program({{10, "GOSUB 100:PRINT \"BACK\""}, {20, "END"}, {100, "STOP"}}),
              (Rows{"", "BREAK IN 100", "READY."}));
    EXPECT_EQ(typed("RETURN"), (Rows{"BACK", "", "READY."}));

    EXPECT_EQ(run_program({{10, "FOR I=1 TO 2:PRINT I:STOP"}, {20, "NEXT:PRINT \"END\""}}),
              (Rows{" 1", "", "BREAK IN 10", "READY."}));
    EXPECT_EQ(typed("NEXT"), (Rows{" 2", "", "BREAK IN 10", "READY."}));
}

// Room for a new frame depends on how many loops and subroutines are already open together. With
// no subroutines, nine loops leave room for a FOR and ten do not. Twenty-five subroutines still
// admit a GOSUB but no longer a FOR, and twenty-six admit neither.
TEST_F(BasicFlow, ControlStackBudgetFollowsTheStockStack) {
    const struct {
        size_t loops, subroutines;
        bool for_fits, gosub_fits;
    } cases[] = {
        {0, 0, true, true},    {9, 0, true, true},    {10, 0, false, false},
        {0, 24, true, true},   {0, 25, false, true},  {0, 26, false, false}, {5, 11, true, true},
        {5, 12, false, true},  {5, 13, false, false},
    };
    for (const auto& c : cases) {
        // The stacks are refilled each case with default frames, so only how many frames there are
        // changes between cases.
        state().for_stack.assign(c.loops, SoftForLoop{});
        state().gosub_stack.assign(c.subroutines, SoftGosubFrame{});
        EXPECT_EQ(basic_control_stack_has_room(memory(), BasicControlFrame::For), c.for_fits)
            << c.loops << " loops, " << c.subroutines << " subroutines";
        EXPECT_EQ(basic_control_stack_has_room(memory(), BasicControlFrame::Gosub), c.gosub_fits)
            << c.loops << " loops, " << c.subroutines << " subroutines";
    }
}
