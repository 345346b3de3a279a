// Lines typed in direct mode on the whole machine: loops, subroutine calls
// and machine code inside one typed line behave as on Commodore BASIC V2,
// and a line that runs long leaves the frame loop its pace and can be
// broken with RUN/STOP.
#include <cstdlib>

#include "softkernal/basic/basic_machine_fixture.h"

namespace {

using softtest::BasicPrograms;
using softtest::kRunStopBit;
using softtest::kRunStopByte;
using Rows = softtest::Rows;

using TypedLines = BasicPrograms;

struct TypedCase {
    const char* name;
    Rows program;  // typed first, without RUN
    const char* line;
    Rows screen;   // the rows below the typed line
};

// LDA #42 : STA $FB : RTS at 49152 and INC $FB : RTS at 49157.
const char* const kRoutines = "FOR I=0 TO 7:READ B:POKE 49152+I,B:NEXT";
const char* const kRoutineData = "DATA 169,42,133,251,96,230,251,96";

}  // namespace

TEST_F(TypedLines, RunAsV2RunsTheLineInItsInputBuffer) {
    const TypedCase cases[] = {
        {"a loop", {}, "FOR I=1 TO 3:PRINT I:NEXT", {" 1", " 2", " 3", "", "READY."}},
        {"nested loops closed by one NEXT",
         {},
         "FOR I=1 TO 2:FOR J=1 TO 2:PRINT I;J:NEXT J,I",
         {" 1  1", " 1  2", " 2  1", " 2  2", "", "READY."}},
        {"statements after the loop", {}, "FOR I=1 TO 3:NEXT:PRINT I", {" 4", "", "READY."}},
        {"a loop after THEN", {}, "IF 1 THEN FOR I=1 TO 2:PRINT I;:NEXT:PRINT", {" 1  2", "", "READY."}},
        {"a false IF skips the loop", {}, "IF 0 THEN FOR I=1 TO 2:PRINT I:NEXT", {"", "READY."}},
        {"END ends the line", {}, "PRINT \"A\":END:PRINT \"B\"", {"A", "", "READY."}},
        {"STOP breaks without a line number", {}, "PRINT \"A\":STOP:PRINT \"B\"", {"A", "", "BREAK", "READY."}},
        {"an error ends the line", {}, "FOR I=1 TO 3:PRINT I:X=1/0:NEXT",
         {" 1", "", "?DIVISION BY ZERO ERROR", "READY."}},
        {"GOSUB comes back to the rest of the line",
         {"100 PRINT \"SUB\"", "110 RETURN"},
         "GOSUB 100:PRINT \"BACK\"",
         {"SUB", "BACK", "", "READY."}},
        {"GOSUB alone", {"100 RETURN"}, "GOSUB 100", {"", "READY."}},
        // 40 characters: the full row joins the row below to the line.
        {"GOSUB inside a typed loop",
         {"100 PRINT \"SUB\";I:RETURN"},
         "FOR I=1 TO 2:GOSUB 100:NEXT:PRINT \"DONE\"",
         {"", "SUB 1", "SUB 2", "DONE", "", "READY."}},
        {"ON GOSUB and nested subroutines",
         {"100 PRINT \"A\";:GOSUB 300:RETURN", "200 PRINT \"B\";:RETURN", "300 PRINT \"C\";:RETURN"},
         "ON 1 GOSUB 100,200:ON 2 GOSUB 100,200:PRINT",
         {"ACB", "", "READY."}},
        {"a long subroutine comes back frames later",
         {"100 FOR J=1 TO 300:NEXT:PRINT \"SUB\":RETURN"},
         "GOSUB 100:PRINT \"BACK\"",
         {"SUB", "BACK", "", "READY."}},
        {"IF THEN GOSUB", {"100 PRINT \"SUB\":RETURN"}, "IF 1 THEN GOSUB 100:PRINT \"BACK\"",
         {"SUB", "BACK", "", "READY."}},
        {"END in the subroutine ends everything", {"100 PRINT \"SUB\":END"}, "GOSUB 100:PRINT \"BACK\"",
         {"SUB", "", "READY."}},
        {"an error in the subroutine names its line", {"100 X=1/0"}, "GOSUB 100:PRINT \"BACK\"",
         {"", "?DIVISION BY ZERO ERROR IN 100", "READY."}},
        {"GOTO leaves the rest of the line", {"100 PRINT \"PROGRAM\""}, "GOTO 100:PRINT \"LINE\"",
         {"PROGRAM", "", "READY."}},
        {"machine code first, then the rest of the line",
         {"10 " + std::string(kRoutines), "20 " + std::string(kRoutineData), "RUN"},
         "POKE 251,0:SYS 49152:PRINT PEEK(251)",
         {" 42", "", "READY."}},
        {"SYS in a typed loop",
         {"10 " + std::string(kRoutines), "20 " + std::string(kRoutineData), "RUN"},
         "POKE 251,0:FOR I=1 TO 3:SYS 49157:PRINT PEEK(251);:NEXT:PRINT",
         {" 1  2  3", "", "READY."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        for (const auto& line : c.program) type(line + "\n");
        type(std::string(c.line) + "\n");
        // A line longer than a row is found by its second row.
        const std::string line = c.line;
        EXPECT_EQ(rows_after(line.size() > 40 ? line.substr(40) : line), c.screen);
    }
}

// RETURN reads the rows of the cursor's logical line and no more: text on
// the row below that the typed line never reached is another line.
TEST_F(TypedLines, ReturnReadsOnlyTheRowsOfItsLogicalLine) {
    struct Case {
        const char* below;
        const char* answer;  // the row below afterwards: the blank after the number moves over it
    };
    const Case cases[] = {{":?1", " 123"}, {"HELLO", " 123O"}, {"READY.", " 123Y."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.below);
        SetUp();
        // A program leaves the text on row 3 and the cursor home: READY.
        // comes on row 1 and the next line is typed on row 2.
        type(std::string("10 PRINT CHR$(147):PRINT:PRINT:PRINT\"") + c.below + "\";CHR$(19);\nRUN\n");
        ASSERT_EQ(rows()[3], c.below);
        type("PRINT123\n");
        const Rows screen = rows();
        EXPECT_EQ(screen[2], "PRINT123");
        EXPECT_EQ(screen[3], c.answer);
        EXPECT_EQ(screen[4], "");
        EXPECT_EQ(screen[5], "READY.");
        EXPECT_EQ(this->screen().find("ERROR"), std::string::npos) << this->screen();
    }
}

// A loop typed after a program stopped belongs to the typed line, not to
// the program line left current.
TEST_F(TypedLines, LoopTypedAtAStopStaysInTheTypedLine) {
    type("10 PRINT \"PROGRAM\":STOP\n20 PRINT \"AFTER\"\nRUN\n");
    ASSERT_EQ(rows_after("RUN"), (Rows{"PROGRAM", "", "BREAK IN 10", "READY."}));
    type("FOR I=1 TO 2:PRINT I:NEXT\n");
    EXPECT_EQ(rows_after("FOR I=1 TO 2:PRINT I:NEXT"), (Rows{" 1", " 2", "", "READY."}));
    type("CONT\n");
    EXPECT_EQ(rows_after("CONT"), (Rows{"AFTER", "", "READY."}));
}

// A typed GOSUB whose subroutine stopped: the typed line is gone once
// another is typed, so the RETURN has nothing to go back to and BASIC ends
// there, without running the program from its start.
TEST_F(TypedLines, ReturnToAnEarlierTypedLineEnds) {
    type("10 PRINT \"START\"\n100 PRINT \"SUB\":STOP:FOR J=1 TO 200:NEXT:RETURN\n");
    type("GOSUB 100:PRINT \"BACK\"\n");
    ASSERT_EQ(rows_after("GOSUB 100:PRINT \"BACK\""), (Rows{"SUB", "", "BREAK IN 100", "READY."}));
    type("CONT\n");
    EXPECT_EQ(rows_after("CONT"), (Rows{"", "READY."}));
    EXPECT_TRUE(state().gosub_stack.empty());
}

TEST_F(TypedLines, LoopThatNeverEndsRunsInPortionsAndBreaks) {
    ASSERT_TRUE(machine->loader->queue_basic_command("FOR I=0 TO 1 STEP 0:N=N+1:NEXT\nPRINT N>0\n"));
    frames(5);
    ASSERT_TRUE(state().direct_running);
    // Each frame carries on by a bounded portion, and what was typed after
    // the line waits for it.
    double last = state().numeric_variables["N"];
    EXPECT_GT(last, 0);
    for (int frame = 0; frame < 3; ++frame) {
        frames(1);
        const double now = state().numeric_variables["N"];
        EXPECT_GT(now, last);
        EXPECT_LE(now - last, 100);
        last = now;
    }
    EXPECT_EQ(rows_after("FOR I=0 TO 1 STEP 0:N=N+1:NEXT"), Rows{});

    input.hold(kRunStopByte, kRunStopBit);
    frames(2);
    input.release_all();
    settle();
    EXPECT_FALSE(state().direct_running);
    EXPECT_EQ(rows_after("FOR I=0 TO 1 STEP 0:N=N+1:NEXT"),
              (Rows{"", "BREAK", "READY.", "PRINT N>0", "-1", "", "READY."}));
    // A break in direct mode leaves nothing to continue.
    type("CONT\n");
    EXPECT_EQ(rows_after("CONT"), (Rows{"", "?CAN'T CONTINUE ERROR", "READY."}));
}

TEST_F(TypedLines, LongPrintingLoopShowsItsOutputAsItGoes) {
    ASSERT_TRUE(machine->loader->queue_basic_command("FOR I=1 TO 400:PRINT I:NEXT\n"));
    // The last number on the screen, frame by frame, while the line runs.
    auto last_number = [&] {
        const Rows all = rows();
        for (auto row = all.rbegin(); row != all.rend(); ++row) {
            if (!row->empty()) return std::atoi(row->c_str());
        }
        return 0;
    };
    int n = 0;
    while (!state().direct_running && ++n < 10) frames(1);
    ASSERT_TRUE(state().direct_running);
    int shown = last_number();
    EXPECT_GT(shown, 0);
    EXPECT_LT(shown, 100);
    frames(1);
    EXPECT_GT(last_number(), shown);
    EXPECT_TRUE(state().direct_running);
    settle();
    const Rows all = rows();
    EXPECT_EQ((Rows{all.begin() + 19, all.begin() + 24}), (Rows{" 398", " 399", " 400", "", "READY."}));
}

// SYS ends the processing of what was typed until its routine returns:
// a later typed line waits too, and READY comes once per line.
TEST_F(TypedLines, TextTypedAfterSysWaitsForTheRoutine) {
    type("10 " + std::string(kRoutines) + "\n20 " + kRoutineData + "\nRUN\n");
    type("POKE 251,0\nSYS 49157:SYS 49157\nPRINT PEEK(251)\n");
    EXPECT_EQ(rows_after("SYS 49157:SYS 49157"), (Rows{"", "READY.", "PRINT PEEK(251)", " 2", "", "READY."}));
}

// A routine that leaves through BASIC's main loop instead of its RTS ends
// the typed line it was entered from; what is typed next runs.
TEST_F(TypedLines, SysRoutineThatLeavesThroughTheMainLoopEndsTheLine) {
    type("POKE 49160,76:POKE 49161,131:POKE 49162,164\n");  // JMP $A483
    type("SYS 49160:PRINT \"X\"\nPRINT 5\n");
    EXPECT_EQ(rows_after("SYS 49160:PRINT \"X\""), (Rows{"PRINT 5", " 5", "", "READY."}));
}
