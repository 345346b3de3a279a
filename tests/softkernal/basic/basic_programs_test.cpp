// Typed BASIC programs on the whole machine under the soft KERNAL, with no
// ROM file anywhere: the text goes through the loader's typed-text queue and
// the screen editor, the program runs in the per-frame runner, and the
// screen must read as Commodore BASIC V2 would leave it.
#include "softkernal/basic/basic_machine_fixture.h"

namespace {

using softtest::BasicPrograms;
using Rows = softtest::Rows;
using softtest::kRunStopBit;
using softtest::kRunStopByte;

struct ProgramCase {
    const char* name;
    Rows program;
    Rows screen;
};

}  // namespace

// Each program is typed, RUN, and must leave exactly these rows below RUN.
TEST_F(BasicPrograms, RunToTheirExpectedScreens) {
    const ProgramCase cases[] = {
        {"nested loops with negative and fractional steps",
         {"10 FOR I=3 TO 1 STEP -1", "20 FOR J=0 TO 1 STEP .5", "30 PRINT I;J", "40 NEXT J,I"},
         {" 3  0", " 3  .5", " 3  1", " 2  0", " 2  .5", " 2  1", " 1  0", " 1  .5", " 1  1", "", "READY."}},
        {"loop variable after the loop and a loop that runs once",
         {"10 FOR I=1 TO 3:NEXT:PRINT I", "20 FOR K=5 TO 1:PRINT \"ONCE\";K:NEXT", "30 FOR X=1 TO 0 STEP .25",
          "40 PRINT X;:NEXT:PRINT"},
         {" 4", "ONCE 5", " 1", "", "READY."}},
        {"nested GOSUB and RETURN",
         {"10 GOSUB 100:PRINT \"BACK\"", "20 END", "100 PRINT \"IN 100\":GOSUB 200:PRINT \"OUT 100\":RETURN",
          "200 PRINT \"IN 200\":RETURN"},
         {"IN 100", "IN 200", "OUT 100", "BACK", "", "READY."}},
        {"ON GOTO and ON GOSUB",
         {"10 FOR I=0 TO 3", "20 ON I GOTO 100,200,300", "30 PRINT \"NONE\":GOTO 400", "100 PRINT \"ONE\":GOTO 400",
          "200 PRINT \"TWO\":GOTO 400", "300 PRINT \"THREE\"", "400 NEXT", "410 FOR I=2 TO 1 STEP -1",
          "420 ON I GOSUB 500,600:NEXT:END", "500 PRINT \"A\":RETURN", "600 PRINT \"B\";:RETURN"},
         {"NONE", "ONE", "TWO", "THREE", "BA", "", "READY."}},
        {"READ, DATA and RESTORE",
         {"10 READ A,B$,C", "20 PRINT A;B$;C", "30 RESTORE", "40 READ X,Y$:PRINT X;Y$", "50 DATA 7,\"HI, THERE\"",
          "60 DATA -2.5"},
         {" 7 HI, THERE-2.5", " 7 HI, THERE", "", "READY."}},
        {"string arrays",
         {"10 DIM N$(3)", "20 FOR I=0 TO 3:READ N$(I):NEXT", "30 FOR I=3 TO 0 STEP -1:PRINT N$(I);\" \";:NEXT",
          "40 PRINT:PRINT LEN(N$(0)+N$(3))", "50 DATA ANNA,BEN,CARL,DORA"},
         {"DORA CARL BEN ANNA", " 8", "", "READY."}},
        {"DEF FN",
         {"10 DEF FNS(X)=X*X+1", "20 DEF FN H(X)=INT(X/2)", "30 X=9:PRINT FNS(3);FN H(7);FNS(FNH(4));X"},
         {" 10  3  5  9", "", "READY."}},
        {"IF with AND, OR, GOTO and skipped statements",
         {"10 FOR I=1 TO 4", "20 IF I>1 AND I<4 THEN PRINT I;\"MID\"", "30 IF I=1 OR I=4 THEN PRINT I;\"EDGE\"",
          "40 NEXT", "50 IF I>9 THEN PRINT \"NO\":PRINT \"NEVER\"", "60 IF I=5 GOTO 80", "70 PRINT \"SKIPPED\"",
          "80 A$=\"THEN\":IF A$=\"THEN\" THEN 100", "90 PRINT \"WRONG\"", "100 IF NOT (I<5) THEN PRINT \"DONE\""},
         {" 1 EDGE", " 2 MID", " 3 MID", " 4 EDGE", "DONE", "", "READY."}},
        {"SYS to a routine poked from DATA",
         {"10 FOR I=0 TO 6:READ B:POKE 49152+I,B:NEXT", "20 POKE 251,0:POKE 252,7:SYS 49152",
          "30 PRINT PEEK(251);PEEK(252)", "40 DATA 169,42,133,251,230,252,96"},
         {" 42  8", "", "READY."}},
        {"PEEK of what POKE wrote",
         {"10 POKE 828,77:POKE 829,PEEK(828)+1", "20 PRINT PEEK(828);PEEK(829)"},
         {" 77  78", "", "READY."}},
        {"comma zones and semicolons",
         {"10 PRINT 1,-2,\"AB\",3", "20 PRINT \"X\";1;\"Y\";-1"},
         {" 1        -2        AB         3", "X 1 Y-1", "", "READY."}},
        {"USR returns FAC1",
         {"10 FOR I=0 TO 6:READ B:POKE 49152+I,B:NEXT", "20 POKE 785,0:POKE 786,192", "30 PRINT USR(5);USR(-3)",
          "40 DATA 230,97,96,0,0,0,0"},
         {" 10 -6", "", "READY."}},
        {"TI$ and TI",
         {"10 TI$=\"123456\":PRINT TI$", "20 T=TI:PRINT T>=2717760"},
         {"123456", "-1", "", "READY."}},
        {"integer and string variables",
         {"10 A%=7.9:B%=-7.5:C$=\"AB\"+\"CD\"", "20 PRINT A%;B%;C$;LEN(C$)"},
         {" 7 -8 ABCD 4", "", "READY."}},
        {"prime sieve",
         {"10 N=100:DIM F(N)", "20 FOR I=2 TO N", "30 IF F(I)=0 THEN PRINT I;:FOR J=I TO N STEP I:F(J)=1:NEXT J",
          "40 NEXT I"},
         {" 2  3  5  7  11  13  17  19  23  29  31", " 37  41  43  47  53  59  61  67  71  73", " 79  83  89  97",
          "READY."}},
        {"bubble sort of 20 numbers",
         {"10 DIM A(20):N=20", "20 FOR I=1 TO N:READ A(I):NEXT", "30 FOR I=1 TO N-1:FOR J=1 TO N-I",
          "40 IF A(J)>A(J+1) THEN T=A(J):A(J)=A(J+1):A(J+1)=T", "50 NEXT J,I", "60 FOR I=1 TO N:PRINT A(I);:NEXT",
          "70 DATA 42,7,19,88,3,56,23,91,15,64", "80 DATA 8,77,31,2,50,69,11,97,36,25"},
         {" 2  3  7  8  11  15  19  23  25  31  36", " 42  50  56  64  69  77  88  91  97", "READY."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(run(c.program), c.screen);
    }
}

// The errors BASIC V2 stops a program with, each naming the line.
TEST_F(BasicPrograms, ErrorsNameTheLine) {
    const ProgramCase cases[] = {
        {"next without for", {"10 PRINT \"A\"", "20 NEXT"}, {"A", "", "?NEXT WITHOUT FOR ERROR IN 20", "READY."}},
        {"return without gosub", {"10 RETURN"}, {"", "?RETURN WITHOUT GOSUB ERROR IN 10", "READY."}},
        {"out of data", {"10 READ A:PRINT A:READ B", "20 DATA 1"}, {" 1", "", "?OUT OF DATA ERROR IN 10", "READY."}},
        {"undefined statement", {"10 GOTO 50"}, {"", "?UNDEF'D STATEMENT ERROR IN 10", "READY."}},
        {"undefined subroutine", {"10 GOSUB 50"}, {"", "?UNDEF'D STATEMENT ERROR IN 10", "READY."}},
        {"bad subscript", {"10 DIM A(5):A(5)=1", "20 A(6)=1"}, {"", "?BAD SUBSCRIPT ERROR IN 20", "READY."}},
        {"bad subscript without DIM", {"10 B(10)=1:B(11)=1"}, {"", "?BAD SUBSCRIPT ERROR IN 10", "READY."}},
        {"division by zero", {"10 A=0", "20 PRINT 1/A"}, {"", "?DIVISION BY ZERO ERROR IN 20", "READY."}},
        {"string into a number", {"10 A=\"X\""}, {"", "?TYPE MISMATCH ERROR IN 10", "READY."}},
        {"number into a string", {"10 A$=5"}, {"", "?TYPE MISMATCH ERROR IN 10", "READY."}},
        {"string loop variable", {"10 FOR A$=1 TO 2"}, {"", "?TYPE MISMATCH ERROR IN 10", "READY."}},
        {"redimensioned array", {"10 DIM A(5)", "20 DIM B(2),A(3)"}, {"", "?REDIM'D ARRAY ERROR IN 20", "READY."}},
        {"recursive GOSUB", {"10 GOSUB 10"}, {"", "?OUT OF MEMORY ERROR IN 10", "READY."}},
        {"too many loops",
         {"10 FOR A=1 TO 2:FOR B=1 TO 2:FOR C=1 TO 2:FOR D=1 TO 2:FOR E=1 TO 2",
          "20 FOR F=1 TO 2:FOR G=1 TO 2:FOR H=1 TO 2:FOR I=1 TO 2:FOR J=1 TO 2", "30 PRINT \"TEN\"",
          "40 FOR K=1 TO 2"},
         {"TEN", "", "?OUT OF MEMORY ERROR IN 40", "READY."}},
        // V2 names the DATA line.
        {"read into a number", {"10 READ A", "20 DATA HELLO"}, {"", "?SYNTAX ERROR IN 20", "READY."}},
        {"system variables are read-only", {"10 TI=0"}, {"", "?SYNTAX ERROR IN 10", "READY."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        EXPECT_EQ(run(c.program), c.screen);
    }
}

TEST_F(BasicPrograms, StopAndContinue) {
    EXPECT_EQ(run({"10 PRINT \"A\":STOP:PRINT \"B\"", "20 PRINT \"C\":END", "30 PRINT \"D\""}),
              (Rows{"A", "", "BREAK IN 10", "READY."}));
    type("CONT\n");
    EXPECT_EQ(rows_after("CONT"), (Rows{"B", "C", "", "READY."}));
    // CONT goes on after END too; the program's end leaves nothing to go on with.
    type("CONT\n");
    EXPECT_EQ(rows_after("CONT"), (Rows{"D", "", "READY."}));
    type("CONT\n");
    EXPECT_EQ(rows_after("CONT"), (Rows{"", "?CAN'T CONTINUE ERROR", "READY."}));
    // NEXT typed at a STOP inside a loop goes round the loop again.
    type("NEW\n");
    EXPECT_EQ(run({"10 FOR I=1 TO 2:PRINT I:STOP", "20 NEXT:PRINT \"END\""}),
              (Rows{" 1", "", "BREAK IN 10", "READY."}));
    type("NEXT\n");
    EXPECT_EQ(rows_after("NEXT"), (Rows{" 2", "", "BREAK IN 10", "READY."}));
    type("CONT\n");
    EXPECT_EQ(rows_after("CONT"), (Rows{"END", "", "READY."}));
    // RUN with a line starts there and clears the variables, as plain RUN does.
    type("NEW\n");
    EXPECT_EQ(run({"10 PRINT X", "30 PRINT X+1"}), (Rows{" 0", " 1", "", "READY."}));
    type("X=5\nRUN 30\n");
    EXPECT_EQ(rows_after("RUN 30"), (Rows{" 1", "", "READY."}));
}

TEST_F(BasicPrograms, RunStopBreaksIntoTheProgramAndContGoesOn) {
    type("10 N=N+1:GOTO 10\n");
    ASSERT_TRUE(machine->loader->queue_basic_command("RUN\n"));
    frames(10);
    ASSERT_TRUE(state().program_running);
    input.hold(kRunStopByte, kRunStopBit);
    frames(2);
    input.release_all();
    frames(2);
    EXPECT_FALSE(state().program_running);
    EXPECT_EQ(rows_after("RUN"), (Rows{"", "BREAK IN 10", "READY."}));

    type("PRINT N>10\n");
    EXPECT_EQ(rows_after("PRINT N>10"), (Rows{"-1", "", "READY."}));
    ASSERT_TRUE(machine->loader->queue_basic_command("CONT\n"));
    frames(10);
    EXPECT_TRUE(state().program_running);
    input.hold(kRunStopByte, kRunStopBit);
    frames(2);
    input.release_all();
    frames(2);
    EXPECT_EQ(rows_after("CONT"), (Rows{"", "BREAK IN 10", "READY."}));
}

TEST_F(BasicPrograms, PokeReachesTheVideoChip) {
    // A pixel of the left border, halfway down the picture.
    const size_t border = size_t(machine->get_frame_buffer_height() / 2) * size_t(machine->get_frame_buffer_width()) + 8;
    const uint32_t red = machine->vic->get_color(2);
    ASSERT_NE(machine->get_frame_buffer()[border], red);
    type("POKE 53280,2\n");
    frames(2);
    EXPECT_EQ(machine->get_frame_buffer()[border], red);
    EXPECT_EQ(rows_after("POKE 53280,2"), (Rows{"", "READY."}));
    // Bits the chip does not latch read back as 1.
    type("POKE 53280,0:POKE 53270,8\n");
    type("PRINT PEEK(53280);PEEK(53270)\n");
    EXPECT_EQ(rows_after("PRINT PEEK(53280);PEEK(53270)"), (Rows{" 240  200", "", "READY."}));
}

// SYS typed in direct mode runs the routine on the 6510; READY follows when
// it returns, as on the stock machine.
TEST_F(BasicPrograms, DirectSysRunsMachineCodeAndReturnsToReady) {
    type("POKE 49152,238:POKE 49153,32:POKE 49154,208:POKE 49155,96\n");  // INC $D020 : RTS
    const int border = memory().read_byte(53280) & 0x0F;
    type("SYS 49152\n");
    frames(2);
    EXPECT_EQ(memory().read_byte(53280) & 0x0F, (border + 1) & 0x0F);
    EXPECT_EQ(rows_after("SYS 49152"), (Rows{"", "READY."}));

    // A program that starts with SYS is entered at its machine code by RUN.
    type("10 SYS 49152\nRUN\n");
    frames(2);
    EXPECT_EQ(memory().read_byte(53280) & 0x0F, (border + 2) & 0x0F);
    EXPECT_EQ(rows_after("RUN"), (Rows{"", "READY."}));
}

// TI follows emulated time while a program runs: the jiffy interrupt counts
// the time the statements take, once.
TEST_F(BasicPrograms, TiKeepsTimeWhileAProgramRuns) {
    type("10 PRINTCHR$(19);TI:GOTO10\n");
    ASSERT_TRUE(machine->loader->queue_basic_command("RUN\n"));
    frames(5);
    ASSERT_TRUE(state().program_running);
    auto jiffies = [&] { return uint32_t(ram()[0xA0]) << 16 | uint32_t(ram()[0xA1]) << 8 | ram()[0xA2]; };
    const uint32_t before = jiffies();
    frames(500);  // ten seconds of a PAL machine: 9,828,000 cycles, 598.5 jiffies of 16,422
    EXPECT_NEAR(double(jiffies() - before), 598.5, 10.0);
}

// A SYS that opens the program (RUN enters its machine code directly) runs
// the routine, and the program goes on behind it when the routine returns,
// as V2 goes on at its text pointer; NEW there ends the program at READY.
TEST_F(BasicPrograms, AProgramGoesOnBehindItsSys) {
    const ProgramCase cases[] = {
        {"SYS first", {"10 SYS4096", "20 PRINT \"AFTER\""}, {"AFTER", "", "READY."}},
        {"SYS then NEW", {"10 SYS4096:NEW", "20 PRINT \"NEVER\""}, {"", "READY."}},
        {"SYS then NEW later in a line", {"10 PRINT \"A\":SYS4096:NEW", "20 PRINT \"NEVER\""}, {"A", "", "READY."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        type("POKE4096,96\n");  // RTS
        EXPECT_EQ(run(c.program), c.screen);
    }
    type("LIST\n");
    EXPECT_EQ(rows_after("LIST"), (Rows{"", "READY."})) << "NEW emptied the program";
}

// CINT ($FF81) sets the screen editor up as the stock routine does: the
// screen cleared, the cursor home, the text colour and the blink back.
TEST_F(BasicPrograms, CintClearsTheScreenAndSetsUpTheEditor) {
    ram()[0x0286] = 1;
    ram()[0xCC] = 1;
    type("PRINT\"HELLO\":SYS65409:PRINT\"AFTER\"\n");
    const Rows screen = rows();
    EXPECT_EQ(screen[0], "AFTER");
    EXPECT_EQ(screen[2], "READY.");
    EXPECT_EQ(this->screen().find("HELLO"), std::string::npos) << this->screen();
    EXPECT_EQ(this->screen().find("COMMODORE"), std::string::npos);
    EXPECT_EQ(ram()[0x0286], 14);
    EXPECT_EQ(memory().color_ram()[0] & 0x0F, 14);
    EXPECT_EQ(ram()[0xCC], 0) << "the cursor blinks at READY";
}

// The cursor blinks while keys are awaited (READY, INPUT) and never over a
// running program: the key that started it leaves $CC set.
TEST_F(BasicPrograms, TheCursorBlinksOnlyWhileKeysAreAwaited) {
    const auto blinks_in = [&](int n) {
        for (int f = 0; f < n; ++f) {
            frames(1);
            if (ram()[0xCF] != 0) return true;  // the cursor drawn
        }
        return false;
    };
    EXPECT_TRUE(blinks_in(100)) << "at READY";
    type("10 INPUT A$\n20 GOTO 20\n");
    ASSERT_TRUE(machine->loader->queue_basic_command("RUN\n"));
    EXPECT_TRUE(blinks_in(100)) << "at INPUT";
    ASSERT_TRUE(machine->loader->queue_basic_command("X\n"));
    frames(2);
    ASSERT_TRUE(state().program_running);
    EXPECT_FALSE(blinks_in(150)) << "while the program runs";
    EXPECT_NE(ram()[0xCC], 0);
}

// The cursor's phase is counted once, in jiffies: 20 timer interrupts,
// 16 or 17 PAL frames, at READY as at INPUT.
TEST_F(BasicPrograms, TheCursorPhaseLastsTwentyJiffies) {
    const auto phases = [&] {
        std::vector<int> lengths;
        uint8_t last = ram()[0xCF];
        int since = -1;  // the first phase seen is cut short
        for (int f = 0; f < 120; ++f) {
            frames(1);
            if (since >= 0) ++since;
            if (ram()[0xCF] == last) continue;
            last = ram()[0xCF];
            if (since > 0) lengths.push_back(since);
            since = 0;
        }
        return lengths;
    };
    const auto expect_twenty_jiffies = [](const std::vector<int>& lengths, const char* where) {
        ASSERT_GE(lengths.size(), 4u) << where;
        for (const int frames : lengths) {
            EXPECT_GE(frames, 16) << where;
            EXPECT_LE(frames, 17) << where;
        }
    };
    expect_twenty_jiffies(phases(), "at READY");
    type("10 INPUT A$\n");
    ASSERT_TRUE(machine->loader->queue_basic_command("RUN\n"));
    frames(10);
    ASSERT_TRUE(state().awaiting_input);
    expect_twenty_jiffies(phases(), "at INPUT");
}

// RETURN ends reverse mode (and quote and insert mode), printed or typed.
TEST_F(BasicPrograms, ReturnEndsReverseMode) {
    type("PRINT CHR$(18)\"AB\":PRINT\"CD\"\n");
    // Reversed cells read as spaces.
    EXPECT_EQ(rows_after("PRINT CHR$(18)\"AB\":PRINT\"CD\""), (Rows{"", "CD", "", "READY."}));
    EXPECT_EQ(ram()[0xC7], 0);

    // An answer typed in reverse: what the program prints next is not.
    SetUp();
    type("10 INPUT A$:PRINT \"CD\"\n");
    ASSERT_TRUE(machine->loader->queue_basic_command("RUN\n\x12X\n"));
    settle();
    EXPECT_EQ(rows_after("RUN"), (Rows{"?", "CD", "", "READY."}));
}

// Statements charge their processor time as they run; a portion stops once
// a few thousand cycles of it are owed, so a long loop never leaves the
// processor frozen for seconds after READY.
TEST_F(BasicPrograms, LongLoopsRunAtTheirCostAndLeaveNoPiledUpStall) {
    type("10 FOR I=1 TO 3000:NEXT\n");
    ASSERT_TRUE(machine->loader->queue_basic_command("RUN\n"));
    int waited = 0;
    frames(2);
    while (state().program_running && waited < 2000) {
        frames(1);
        ++waited;
    }
    EXPECT_FALSE(state().program_running);
    EXPECT_GT(waited, 25);  // thousands of statements take many frames
    EXPECT_LT(machine->cpu->stall_cycles, 2u * 263 * 65);
}
