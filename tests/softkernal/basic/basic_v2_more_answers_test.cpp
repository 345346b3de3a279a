// More lines a C64 user types, row for row as Commodore BASIC V2 answers
// them: USR before a program has set its vector, numbers that end in E, GET
// of two keys, NEXT and FOR inside a subroutine, LIST ending what runs,
// RESTORE with an operand, line numbers from 64000 up, and the DATA items
// READ takes.
#include <string>

#include "softkernal/basic/basic_machine_fixture.h"

namespace {

using Rows = softtest::Rows;
using softtest::TypedRows;

class V2MoreAnswers : public softtest::BasicPrograms, public ::testing::WithParamInterface<TypedRows> {};

TEST_P(V2MoreAnswers, ScreenRowsAsBasicV2) { EXPECT_EQ(typed_rows(GetParam()), GetParam().screen); }

const Rows kSyntax = {"", "?SYNTAX ERROR", "READY."};
const Rows kSyntaxIn10 = {"", "?SYNTAX ERROR IN 10", "READY."};
const Rows kNextWithoutForIn30 = {"", "?NEXT WITHOUT FOR ERROR IN 30", "READY."};

const TypedRows kMoreAnswers[] = {
    // At power-on the USR vector leads to the ILLEGAL QUANTITY error; the
    // statement ends there, and nothing after it is printed or stored.
    {"UsrAtPowerOn", {"PRINT USR(1)"}, {"", "?ILLEGAL QUANTITY ERROR", "READY."}},
    {"UsrAtPowerOnInAProgram",
     {"10 PRINT USR(1)", "20 PRINT \"NO\"", "RUN"},
     {"", "?ILLEGAL QUANTITY ERROR IN 10", "READY."}},
    {"UsrAtPowerOnLeavesTheNextLineAlone",
     {"PRINT USR(1);", "PRINT 7", "LIST"},
     {"", "?ILLEGAL QUANTITY ERROR", "READY.", "PRINT 7", " 7", "", "READY.", "LIST", "", "READY."},
     "PRINT USR(1);"},
    // A missing exponent is 0.
    {"ExponentMissing", {"X=1E:PRINT X"}, {" 1", "", "READY."}},
    {"ExponentMissingInPrint", {"PRINT 1E"}, {" 1", "", "READY."}},
    {"ExponentSignAlone", {"PRINT 2E-:PRINT \"ON\""}, {" 2", "ON", "", "READY."}},
    {"ExponentPlusAlone", {"PRINT 3E+;4"}, {" 3  4", "", "READY."}},
    {"ExponentMissingInData", {"10 DATA 5E", "20 READ A:PRINT A", "RUN"}, {" 5", "", "READY."}},
    {"ExponentAfterASpace", {"PRINT 1E 2"}, {" 100", "", "READY."}},
    // GET takes a key for each variable, nothing when none waits.
    {"GetOfTwoStrings",
     {"10 POKE 631,88:POKE 632,89:POKE 198,2", "20 GET A$,B$:PRINT A$;B$", "RUN"},
     {"XY", "", "READY."}},
    {"GetOfTwoNumbers",
     {"10 POKE 631,53:POKE 632,54:POKE 198,2", "20 GET A,B:PRINT A;B", "RUN"},
     {" 5  6", "", "READY."}},
    {"GetOfTwoWithOneKey",
     {"10 POKE 631,88:POKE 198,1", "20 GET A$,B$:PRINT A$;LEN(B$)", "RUN"},
     {"X 0", "", "READY."}},
    {"GetOfANumberLiteral", {"10 GET A$,1", "RUN"}, kSyntaxIn10},
    // A subroutine's GOSUB entry hides the loops opened before it.
    {"NextInASubroutine", {"10 FOR I=1 TO 2:GOSUB 30:NEXT:PRINT \"E\":END", "30 NEXT", "RUN"}, kNextWithoutForIn30},
    {"NextOfANameInASubroutine",
     {"10 FOR I=1 TO 2:GOSUB 30:NEXT:PRINT \"E\":END", "30 NEXT I", "RUN"},
     kNextWithoutForIn30},
    {"ForOfTheSameNameInASubroutine",
     {"10 FOR I=1 TO 2:GOSUB 30:NEXT:PRINT \"E\";I:END", "30 FOR I=1 TO 3:NEXT:RETURN", "RUN"},
     {"E 5", "", "READY."}},
    {"LoopAroundASubroutine",
     {"10 FOR I=1 TO 2:GOSUB 30:NEXT:PRINT \"E\";I:END", "30 PRINT I;:RETURN", "RUN"},
     {" 1  2 E 3", "", "READY."}},
    // LIST ends the program or the typed line it is in.
    {"ListEndsTheProgram",
     {"10 PRINT \"A\"", "20 LIST", "30 PRINT \"AFTER\"", "RUN"},
     {"A", "", "10 PRINT \"A\"", "20 LIST", "30 PRINT \"AFTER\"", "READY."}},
    {"ListEndsTheTypedLine", {"10 REM", "LIST:PRINT \"NO\""}, {"", "10 REM", "READY."}},
    // RESTORE takes no line number.
    {"RestoreOfALine", {"RESTORE 10"}, kSyntax},
    {"RestoreOfALineInAProgram", {"10 RESTORE 10", "RUN"}, kSyntaxIn10},
    // Line numbers end at 63999 wherever one is read.
    {"GotoBeyondTheLastLine", {"GOTO 64000"}, kSyntax},
    {"GotoTheLastLine", {"GOTO 63999"}, {"", "?UNDEF'D STATEMENT ERROR", "READY."}},
    {"RunBeyondTheLastLine", {"RUN 65535"}, kSyntax},
    {"ListBeyondTheLastLine", {"LIST 64000"}, kSyntax},
    {"ListUpToBeyondTheLastLine", {"LIST 10-64000"}, kSyntax},
    {"GosubBeyondTheLastLine", {"10 GOSUB 64000", "RUN"}, kSyntaxIn10},
    {"ThenBeyondTheLastLine", {"10 IF 1 THEN 64000", "RUN"}, kSyntaxIn10},
    {"OnGotoBeyondTheLastLine", {"10 ON 1 GOTO 64000", "RUN"}, kSyntaxIn10},
    // An unquoted DATA item keeps its trailing spaces; "-" reads as 0.
    {"DataKeepsTrailingSpaces",
     {"10 DATA AB  ,C", "20 READ A$,B$:PRINT \"[\"A$\"]\"B$", "RUN"},
     {"[AB  ]C", "", "READY."}},
    {"DataKeepsSpacesBeforeAColon",
     {"10 DATA AB  :REM", "20 READ A$:PRINT \"[\"A$\"]\"", "RUN"},
     {"[AB  ]", "", "READY."}},
    {"DataQuotedWithSpacesAround",
     {"10 DATA   \"AB\"  ,C", "20 READ A$:PRINT \"[\"A$\"]\"", "RUN"},
     {"[AB]", "", "READY."}},
    {"DataSignsAloneAreZero", {"10 DATA -,+", "20 READ A,B:PRINT A;B", "RUN"}, {" 0  0", "", "READY."}},
    {"DataNumberWithTrailingSpaces", {"10 DATA 7  ,8", "20 READ A,B:PRINT A;B", "RUN"}, {" 7  8", "", "READY."}},
};

INSTANTIATE_TEST_SUITE_P(Typed, V2MoreAnswers, ::testing::ValuesIn(kMoreAnswers),
                         [](const ::testing::TestParamInfo<TypedRows>& info) { return std::string(info.param.name); });

}  // namespace
