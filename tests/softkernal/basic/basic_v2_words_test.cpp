// Lines with a V2 word where V2 takes no such word, and rarer lines, row
// for row as Commodore BASIC V2 answers them: a function, TO, THEN, NOT,
// STEP, AND or OR where a statement goes, and a statement with text it does
// not take, are syntax errors and never name the built-in KERNAL; DATA keeps
// what was typed; a point alone takes an exponent; GET, GET#, DEF and INPUT
// refuse a typed line; ON reads the line numbers it passes; P with shifted R
// and I with shifted N are PRINT# and INPUT#.
#include <string>

#include "softkernal/basic/basic_machine_fixture.h"

namespace {

using Rows = softtest::Rows;
using softtest::TypedRows;

class V2WordAnswers : public softtest::BasicPrograms, public ::testing::WithParamInterface<TypedRows> {
protected:
    void expect_rows() { EXPECT_EQ(typed_rows(GetParam()), GetParam().screen); }
};

TEST_P(V2WordAnswers, ScreenRowsAsBasicV2) { expect_rows(); }

const Rows kRefused = {"", "?SYNTAX ERROR", "READY."};
const Rows kRefusedIn10 = {"", "?SYNTAX ERROR IN 10", "READY."};
const Rows kRefusedTyped = {"", "?ILLEGAL DIRECT ERROR", "READY."};

std::string param_name(const ::testing::TestParamInfo<TypedRows>& info) { return info.param.name; }

// The 31 words, each where V2 takes no such word: the functions SGN to ASC
// and TO to OR are tokens V2's statement dispatch refuses; LET wants a
// variable and "="; END, STOP, CLR, NEW, CONT and RETURN take nothing after
// them and leave it to the statement's end, which refuses it.
const TypedRows kWordAnswers[] = {
    {"Sgn", {"SGN 1"}, kRefused},
    {"Int", {"INT 1"}, kRefused},
    {"Abs", {"ABS X"}, kRefused},
    {"Usr", {"USR(1)"}, kRefused},
    {"Fre", {"FRE(0)"}, kRefused},
    {"Pos", {"POS 0"}, kRefused},
    {"Sqr", {"SQR 4"}, kRefused},
    {"Rnd", {"RND1"}, kRefused},
    {"Log", {"LOG 1"}, kRefused},
    {"Exp", {"EXP"}, kRefused},
    {"Cos", {"COS 0"}, kRefused},
    {"Sin", {"SIN(0)"}, kRefused},
    {"Tan", {"TAN 0"}, kRefused},
    {"Atn", {"ATN A"}, kRefused},
    {"Peek", {"PEEK(1)"}, kRefused},
    {"Len", {"LEN 1"}, kRefused},
    {"Str", {"STR$(1)"}, kRefused},
    {"Val", {"VAL A"}, kRefused},
    {"Asc", {"ASC"}, kRefused},
    {"To", {"TO 5"}, kRefused},
    {"Fn", {"FN A(1)"}, kRefused},
    {"Then", {"THEN 10"}, kRefused},
    {"Not", {"NOT 1"}, kRefused},
    {"Step", {"STEP"}, kRefused},
    {"And", {"AND 1"}, kRefused},
    {"Or", {"OR X"}, kRefused},
    {"LetAlone", {"LET"}, kRefused},
    {"LetWithoutValue", {"LET A"}, kRefused},
    {"EndWithText", {"END A"}, kRefused},
    {"ReturnWithNumber", {"RETURN 5"}, kRefused},
    {"ClrWithText", {"CLR X"}, kRefused},
    {"StopWithText", {"STOP A"}, kRefused},
    {"NewWithTextKeepsTheProgram", {"10 REM", "NEW X", "LIST"}, {"", "10 REM", "READY."}},
    {"ContWithText", {"CONT 1"}, kRefused},
    {"TabWithoutParenthesis", {"TAB 1"}, kRefused},
    {"Status", {"STATUS"}, kRefused},
    // In a program the error names the line, and nothing of the statement
    // is carried out.
    {"FunctionInAProgram", {"10 SGN(1)", "20 PRINT \"NO\"", "RUN"}, kRefusedIn10},
    {"LetInAProgram", {"10 LET", "RUN"}, kRefusedIn10},
    {"EndWithTextInAProgram", {"10 END A", "20 PRINT \"NO\"", "RUN"}, kRefusedIn10},
    {"ClrWithTextInAProgram", {"10 A=5:CLR X", "RUN", "PRINT A"}, {" 5", "", "READY."}},
    {"ReturnWithNumberInAProgram", {"5 GOSUB 20:END", "20 RETURN 5", "RUN"}, {"", "?SYNTAX ERROR IN 20", "READY."}},
    {"ThenInAProgram", {"10 THEN 10", "RUN"}, kRefusedIn10},
};

INSTANTIATE_TEST_SUITE_P(Typed, V2WordAnswers, ::testing::ValuesIn(kWordAnswers), param_name);

class V2RareAnswers : public V2WordAnswers {};

TEST_P(V2RareAnswers, ScreenRowsAsBasicV2) { expect_rows(); }

const TypedRows kRareAnswers[] = {
    // DATA keeps what follows it as typed, up to a colon outside quotes.
    {"DataReadsAsTyped",
     {"10 DATA ?,HELLO?,GOTO", "20 READ A$,B$,C$:PRINT A$;\"/\";B$;\"/\";C$", "RUN"},
     {"?/HELLO?/GOTO", "", "READY."}},
    {"DataListsAsTyped", {"10 DATA ?,HELLO?,GOTO", "LIST"}, {"", "10 DATA ?,HELLO?,GOTO", "READY."}},
    {"DataEndsAtAColon", {"10 DATA \"A:?\",?:?\"X\";", "20 READ A$,B$:PRINT A$;B$", "RUN"}, {"XA:??", "", "READY."}},
    {"DataEndsAtAColonListed", {"10 DATA \"A:?\",?:?\"X\";", "LIST"}, {"", "10 DATA \"A:?\",?:PRINT\"X\";", "READY."}},
    // Unquoted shifted letters are dropped, in DATA too.
    {"DataDropsShiftedLetters", {"10 DATA A\xC2" "C", "20 READ A$:PRINT A$", "RUN"}, {"AC", "", "READY."}},
    // A point alone is 0, also with an exponent.
    {"PointWithExponent", {"PRINT .E5"}, {" 0", "", "READY."}},
    {"PointWithExponentAssigned", {"X=.E5:PRINT X"}, {" 0", "", "READY."}},
    {"PointWithExponentInData", {"10 DATA .E5,.E-2", "20 READ A,B:PRINT A;B", "RUN"}, {" 0  0", "", "READY."}},
    // Typed at the prompt these have no program to serve.
    {"GetTyped", {"GET A$"}, kRefusedTyped},
    {"GetTypedStopsTheLine", {"GET A$:PRINT \"NO\""}, kRefusedTyped},
    {"GetFileTyped", {"GET#1,A$"}, kRefusedTyped},
    {"DefTyped", {"DEF FNA(X)=X"}, kRefusedTyped},
    {"DefTypedWithoutFn", {"DEF A(X)=X"}, kRefused},
    {"InputTyped", {"INPUT A"}, kRefusedTyped},
    {"InputTypedAlone", {"INPUT"}, kRefusedTyped},
    {"InputTypedPrintsItsPrompt", {"INPUT \"NAME\";N$"}, {"NAME", "?ILLEGAL DIRECT ERROR", "READY."}},
    {"InputTypedPromptWithoutSemicolon", {"INPUT \"NAME\",N$"}, kRefused},
    // ON reads every line number it passes on the way to the chosen one.
    {"OnPassesAnImpossibleLine", {"10 ON 2 GOTO 64000,10", "RUN"}, kRefusedIn10},
    {"OnPassesEveryLineWhenNoneIsChosen", {"10 ON 3 GOSUB 20,64000", "20 PRINT \"NO\"", "RUN"}, kRefusedIn10},
    {"OnStopsAtTheChosenLine", {"10 ON 1 GOTO 20,64000", "20 PRINT \"YES\"", "RUN"}, {"YES", "", "READY."}},
    // The first keyword of V2's table that fits an abbreviation wins.
    {"PWithShiftedRIsPrintFile", {"10 P\xD2" "1,\"X\"", "LIST"}, {"", "10 PRINT#1,\"X\"", "READY."}},
    {"IWithShiftedNIsInputFile", {"10 I\xCE" "1,A$", "LIST"}, {"", "10 INPUT#1,A$", "READY."}},
};

INSTANTIATE_TEST_SUITE_P(Typed, V2RareAnswers, ::testing::ValuesIn(kRareAnswers), param_name);

}  // namespace
