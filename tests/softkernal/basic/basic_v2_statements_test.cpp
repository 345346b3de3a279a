// Statements as Commodore BASIC V2 runs or refuses them, row for row: RUN
// with a line, DIM of plain variables, the file table's ten places and CLR
// emptying it, the devices LOAD, VERIFY and SAVE refuse, CONT after an
// error, the three string temporaries, V2 words where an operand belongs,
// the items READ takes from quoted DATA, lines longer than a typed line, and
// the registers a SYS routine hands back.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "softkernal/basic/basic_machine_fixture.h"

namespace {

using Rows = softtest::Rows;
using softtest::TypedRows;

class V2Statements : public softtest::BasicPrograms, public ::testing::WithParamInterface<TypedRows> {};

TEST_P(V2Statements, ScreenRowsAsBasicV2) { EXPECT_EQ(typed_rows(GetParam()), GetParam().screen); }

const Rows kSyntaxError = {"", "?SYNTAX ERROR", "READY."};
const Rows kSyntaxErrorIn10 = {"", "?SYNTAX ERROR IN 10", "READY."};
const Rows kIllegalDevice = {"", "?ILLEGAL DEVICE NUMBER ERROR", "READY."};

const TypedRows kStatements[] = {
    // RUN with a line clears the variables first, as RUN alone does.
    {"RunOfALineClearsVariables", {"10 A=5:END", "20 PRINT A", "RUN", "RUN 20"}, {" 0", "", "READY."}},
    {"RunOfAMissingLineClearsVariables",
     {"10 A=5", "RUN", "RUN 30", "PRINT A"},
     {" 0", "", "READY."}},
    // DIM takes plain variables beside arrays; one that exists keeps its value.
    {"DimOfPlainVariables", {"DIM A,B(3),C$:PRINT A;B(3);LEN(C$)"}, {" 0  0  0", "", "READY."}},
    {"DimOfAVariableThatExists", {"A=5:DIM A:PRINT A"}, {" 5", "", "READY."}},
    {"DimOfAKeyword", {"DIM A,TO"}, kSyntaxError},
    // Ten files at most, whatever their devices.
    {"EleventhOpenFile",
     {"10 FOR I=1 TO 11:OPEN I,3:NEXT", "RUN"},
     {"", "?TOO MANY FILES ERROR IN 10", "READY."}},
    {"TenOpenFiles",
     {"10 FOR I=1 TO 10:OPEN I,3:NEXT", "20 FOR I=1 TO 10:CLOSE I:NEXT:OPEN 1,0:PRINT \"OK\"", "RUN"},
     {"OK", "", "READY."}},
    // CLR forgets the open files with the variables, and RUN, NEW and a
    // program-line edit clear as CLR does: a program stopped with a file
    // open runs again.
    {"ClrForgetsTheOpenFiles", {"OPEN 1,3", "CLR", "OPEN 1,3:PRINT \"OK\""}, {"OK", "", "READY."}},
    {"RunAgainAfterAnErrorWithAFileOpen",
     {"10 OPEN 1,3:X=1/0", "RUN", "RUN"},
     {"", "?DIVISION BY ZERO ERROR IN 10", "READY."}},
    {"AnEditForgetsTheOpenFiles", {"OPEN 1,3", "10 REM", "OPEN 1,3:PRINT \"OK\""}, {"OK", "", "READY."}},
    {"NewForgetsTheOpenFiles", {"OPEN 1,3", "NEW", "OPEN 1,3:PRINT \"OK\""}, {"OK", "", "READY."}},
    {"OtherStatementsKeepThem", {"OPEN 1,3", "A=1", "OPEN 1,3"}, {"", "?FILE OPEN ERROR", "READY."}},
    // The keyboard, the RS-232 port and the screen hold no programs.
    {"LoadFromTheScreen", {"LOAD \"X\",3"}, kIllegalDevice},
    {"LoadFromTheKeyboard", {"LOAD \"X\",0"}, kIllegalDevice},
    {"VerifyFromRs232", {"VERIFY \"X\",2"}, kIllegalDevice},
    {"SaveToTheScreen", {"10 REM", "SAVE \"X\",3"}, kIllegalDevice},
    // An error forgets where CONT would go on, also in a typed line.
    {"ContAfterAnErrorInATypedLine",
     {"10 STOP", "20 PRINT \"C\"", "RUN", "X=1/0", "CONT"},
     {"", "?CAN'T CONTINUE ERROR", "READY."}},
    {"ContAfterAStop", {"10 STOP", "20 PRINT \"C\"", "RUN", "PRINT 1", "CONT"}, {"C", "", "READY."}},
    // Three string temporaries: literals and results wait in them until an
    // operator or function takes them.
    {"FourStringsWaiting", {"PRINT \"A\"+(\"B\"+(\"C\"+\"D\"))"}, {"", "?FORMULA TOO COMPLEX ERROR", "READY."}},
    {"ThreeStringsWaiting", {"PRINT \"A\"+(\"B\"+\"C\")+\"D\"+\"E\""}, {"ABCDE", "", "READY."}},
    {"FourStringsWaitingInAFunction",
     {"PRINT \"A\"+(\"B\"+LEFT$(\"C\"+\"D\",1))"},
     {"", "?FORMULA TOO COMPLEX ERROR", "READY."}},
    {"VariablesNeedNoTemporary",
     {"A$=\"A\":B$=A$:?A$+(B$+(A$+(B$+\"C\")))"},
     {"AAAAC", "", "READY."}},
    // A V2 word where an operand belongs: PRINT has printed what came before.
    {"ToAfterANumber", {"PRINT 1 TO 2"}, {" 1", "?SYNTAX ERROR", "READY."}},
    {"ThenAfterANumber", {"PRINT 1 THEN 2"}, {" 1", "?SYNTAX ERROR", "READY."}},
    {"AndFirst", {"PRINT AND 1"}, kSyntaxError},
    {"AndAssigned", {"X=AND 1"}, kSyntaxError},
    {"NameBeginningWithAWord", {"PRINT TOTAL"}, kSyntaxError},
    {"StatusAndTimeStillRead", {"PRINT ST;TI>=0"}, {" 0 -1", "", "READY."}},
    // READ takes a quoted item for a string only, with nothing after its
    // closing quote; an unquoted one runs to the comma, quotes and all.
    // The error names the DATA line.
    {"QuotedDataIntoANumber", {"10 DATA \"5\"", "20 READ A:PRINT A", "RUN"}, kSyntaxErrorIn10},
    {"QuotedDataIntoAString", {"10 DATA \"5\"", "20 READ A$:PRINT A$", "RUN"}, {"5", "", "READY."}},
    {"TextAfterTheClosingQuote", {"10 DATA \"A\"B,C", "20 READ A$:PRINT A$", "RUN"}, kSyntaxErrorIn10},
    {"QuoteInsideAnUnquotedItem",
     {"10 DATA AB\"C,D", "20 READ A$,B$:PRINT A$;B$", "RUN"},
     {"AB\"CD", "", "READY."}},
    {"QuotedItemKeepsItsComma",
     {"10 DATA \"A,B\",C", "20 READ A$,B$:PRINT A$;B$", "RUN"},
     {"A,BC", "", "READY."}},
};

INSTANTIATE_TEST_SUITE_P(Typed, V2Statements, ::testing::ValuesIn(kStatements),
                         [](const ::testing::TestParamInfo<TypedRows>& info) { return std::string(info.param.name); });

class V2Programs : public softtest::BasicPrograms {
protected:
    // The program's lines placed at $0801 as LOAD leaves them: linked, the
    // variables starting after the end marker.
    void place(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& lines) {
        uint16_t address = 0x0801;
        for (const auto& [number, body] : lines) {
            const uint16_t next = uint16_t(address + 4 + body.size() + 1);
            memory().write_word_no_io(address, next);
            memory().write_word_no_io(uint16_t(address + 2), number);
            for (size_t i = 0; i < body.size(); ++i) ram()[address + 4 + i] = body[i];
            ram()[next - 1] = 0;
            address = next;
        }
        memory().write_word_no_io(address, 0);
        const uint16_t end = uint16_t(address + 2);
        memory().write_word_no_io(0x2B, 0x0801);
        for (const uint16_t pointer : {0x2D, 0x2F, 0x31, 0xAE}) memory().write_word_no_io(pointer, end);
    }
    static std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }
};

// A line as long as a line can be stored runs: 10 PRINT"A",
// 20 A$="X...X" (255 bytes), 30 PRINT LEN(A$).
TEST_F(V2Programs, LineOfMoreThan251BytesRuns) {
    constexpr uint8_t kPrint = 0x99, kEquals = 0xB2, kLen = 0xC3;
    std::vector<uint8_t> long_line = bytes("A$");
    long_line.push_back(kEquals);
    const std::vector<uint8_t> text = bytes("\"" + std::string(250, 'X') + "\"");
    long_line.insert(long_line.end(), text.begin(), text.end());
    ASSERT_EQ(long_line.size(), 255u);
    std::vector<uint8_t> first{kPrint};
    for (const uint8_t b : bytes("\"A\"")) first.push_back(b);
    std::vector<uint8_t> last{kPrint, kLen};
    for (const uint8_t b : bytes("(A$)")) last.push_back(b);
    place({{10, first}, {20, long_line}, {30, last}});
    type("RUN\n");
    EXPECT_EQ(rows_after("RUN"), (Rows{"A", " 250", "", "READY."}));
}

// 780-783 hold A, X, Y and the status as PHP pushes it once the routine
// returns: INX, INY, CLC, ADC #$10, RTS at 828; then PLOT (65520) with C
// set reads the cursor's row and column into X and Y.
TEST_F(V2Programs, SysHandsTheRegistersBack) {
    const Rows printed = run({"10 FOR I=0 TO 5:READ B:POKE 828+I,B:NEXT", "20 POKE 780,1:POKE 781,2:POKE 782,3",
                              "30 POKE 783,0:SYS 828:PRINT PEEK(780);PEEK(781);PEEK(782);PEEK(783)",
                              "40 PRINT \"AB\";:POKE 783,1:SYS 65520:PRINT PEEK(781);PEEK(782)",
                              "50 DATA 232,200,24,105,16,96"});
    ASSERT_EQ(printed.size(), 4u);
    EXPECT_EQ(printed[0], " 17  3  4  48");
    const Rows all = rows();
    const size_t row = size_t(std::find(all.begin(), all.end(), printed[1]) - all.begin());
    EXPECT_EQ(printed[1], "AB " + std::to_string(row) + "  2");
}

// Typed at READY, PLOT reads the row below the typed line, column 0.
TEST_F(V2Programs, SysTypedHandsTheRegistersBack) {
    type("POKE783,1:SYS65520:?PEEK(781);PEEK(782)\n");
    const Rows all = rows();
    size_t typed = 0;
    for (size_t r = 0; r < all.size(); ++r) {
        if (all[r] == "POKE783,1:SYS65520:?PEEK(781);PEEK(782)") typed = r;
    }
    ASSERT_LT(typed + 1, all.size());
    EXPECT_EQ(all[typed + 1], " " + std::to_string(typed + 1) + "  0");
}

}  // namespace
