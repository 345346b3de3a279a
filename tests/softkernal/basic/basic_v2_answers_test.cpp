// What the built-in BASIC answers to lines a C64 user types, row for row as
// Commodore BASIC V2 prints them: every expression is evaluated as BASIC
// evaluates it, and what it cannot evaluate is an error, never printed as
// text.
#include "softkernal/basic/basic_machine_fixture.h"

namespace {

using softtest::BasicPrograms;
using Rows = softtest::Rows;

using BasicV2Answers = BasicPrograms;

struct EvaluationAnswer {
    Rows typed;         // typed in one go, each line ended by RETURN
    Rows screen;        // the rows below the last typed line
    const char* after;  // that line as the screen shows it, when it differs
};

const Rows kMismatchRows = {"", "?TYPE MISMATCH ERROR", "READY."};
const Rows kSyntaxRows = {"", "?SYNTAX ERROR", "READY."};

}  // namespace

TEST_F(BasicV2Answers, TypedLinesGiveTheRowsBasicV2Prints) {
    const EvaluationAnswer cases[] = {
        // A PRINT item is one expression, evaluated as an assignment evaluates it.
        {{"PRINT \"A\"+1"}, kMismatchRows, nullptr},
        {{"S=5:PRINT \"SCORE \"+S"}, kMismatchRows, nullptr},
        {{"PRINT \"A\"*2"}, kMismatchRows, nullptr},
        {{"PRINT SIN(\"A\")"}, kMismatchRows, nullptr},
        {{"PRINT LEN(1)"}, kMismatchRows, nullptr},
        {{"10 PRINT \"A\"+1", "20 PRINT \"ON\"", "RUN"}, {"", "?TYPE MISMATCH ERROR IN 10", "READY."}, nullptr},
        {{"PRINT (1"}, kSyntaxRows, nullptr},
        {{"PRINT 1+(2"}, kSyntaxRows, nullptr},
        {{"PRINT @"}, kSyntaxRows, nullptr},
        // U prints first; then SIN, the keyword inside USING, has no "(".
        {{"PRINT USING \"##\";5"}, {" 0", "?SYNTAX ERROR", "READY."}, nullptr},
        // No internal name after the error.
        {{"FOR I=1"}, kSyntaxRows, nullptr},
        {{"FOR I TO 5"}, kSyntaxRows, nullptr},
        {{"X="}, kSyntaxRows, nullptr},
        {{"20 PRINT FN B(2)", "RUN"}, {"", "?UNDEF'D FUNCTION ERROR IN 20", "READY."}, nullptr},
        // A DATA item that is no number names the DATA line.
        {{"10 DATA ABC", "20 READ A", "RUN"}, {"", "?SYNTAX ERROR IN 10", "READY."}, nullptr},
        {{"64000 PRINT"}, kSyntaxRows, nullptr},
        {{"64000 PRINT", "LIST"}, {"", "READY."}, nullptr},
        {{"X=LEN(1)"}, kMismatchRows, nullptr},
        {{"X=ASC(1)"}, kMismatchRows, nullptr},
        {{"X=VAL(5)"}, kMismatchRows, nullptr},
        {{"DIM A(-1)"}, {"", "?ILLEGAL QUANTITY ERROR", "READY."}, nullptr},
        {{"GOTO"}, {"", "?UNDEF'D STATEMENT ERROR", "READY."}, nullptr},
        {{":"}, {"", "READY."}, nullptr},
        // Spaces inside a number or a name are skipped.
        {{"PRINT 1 2"}, {" 12", "", "READY."}, nullptr},
        {{"X=5:PRINT X Y"}, {" 0", "", "READY."}, nullptr},
        {{"10 INPUT A", "20 PRINT A", "RUN", "1 2"}, {" 12", "", "READY."}, "? 1 2"},
        // CONT goes on after END, not after an error.
        {{"10 PRINT \"A\":END", "20 PRINT \"B\"", "RUN", "CONT"}, {"B", "", "READY."}, nullptr},
        {{"10 PRINT \"A\":X=1/0", "20 PRINT \"B\"", "RUN", "CONT"}, {"", "?CAN'T CONTINUE ERROR", "READY."}, nullptr},
        // Kept as they are.
        {{"PRINT PI"}, {" 3.14159265", "", "READY."}, nullptr},
        {{"A=$10:PRINT A"}, {" 16", "", "READY."}, nullptr},
        {{"10 GET A$:PRINT \"OK\"", "RUN"}, {"OK", "", "READY."}, nullptr},
        {{"10 DEF FN F(X)=X*2:PRINT FN F(3)", "RUN"}, {" 6", "", "READY."}, nullptr},
    };
    for (const auto& c : cases) {
        std::string text;
        for (const auto& line : c.typed) text += line + "\n";
        SCOPED_TRACE(text);
        SetUp();
        type(text);
        EXPECT_EQ(rows_after(c.after != nullptr ? c.after : c.typed.back()), c.screen);
    }
}
