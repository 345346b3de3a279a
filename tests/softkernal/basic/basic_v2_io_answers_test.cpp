// Lines typed at the built-in BASIC's READY prompt, on a whole machine with
// a disk in drive 8, and the screen rows they leave: INPUT's "??", the file
// and channel statements, GET of a key into a number, READY after a final
// semicolon, the KERNAL's disk messages and FRE, each as BASIC V2 shows it.
// Also the pace of a typed line against the same statements in a program.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "core/softkernal/soft_kernal_runtime.h"
#include "softkernal/soft_disk_rig.h"
#include "support/disk_builder.h"

namespace {

using Rows = std::vector<std::string>;
using vantrel::test::basic_program_file;

struct IoAnswer {
    const char* name;
    // Each text is typed once what came before is done (or waits for a key).
    std::vector<std::string> typed;
    // The rows below the power-on READY.
    Rows rows;
};

void PrintTo(const IoAnswer& answer, std::ostream* out) { *out << answer.name; }

class V2IoMachine : public softtest::SoftDiskMachine {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        ASSERT_TRUE(attach_disk(disk("io.d64", {{"A", basic_program_file("PRINT \"HI\"")},
                                                {"T", {'A', 'B', 'C', 13}, D64Image::kFileTypeSeq}})));
    }

    // Types the text, then runs frames until BASIC is back at READY, waits
    // for an INPUT answer or loops on GET for a key.
    void enter(const std::string& text) {
        ASSERT_TRUE(loader().queue_basic_command(text));
        for (int frame = 0; frame < 600; ++frame) {
            const uint64_t waits = keyboard_wait_count(memory());
            machine->run_frame();
            if (loader().pending_typed_text() != 0 || ram()[0xC6] != 0 || cpu().PC != 0xFFF6) continue;
            const bool idle = !state().program_running && !state().direct_running;
            const bool waiting = state().awaiting_input || keyboard_wait_count(memory()) != waits;
            if (idle || waiting) return;
        }
        FAIL() << "still busy: " << screen();
    }

    Rows rows_after_power_on() {
        const std::string text = vantrel::softkernal::screen_text(memory());
        Rows rows;
        bool ready_seen = false;
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            std::string row = text.substr(start, end - start);
            start = end + 1;
            while (!row.empty() && row.back() == ' ') row.pop_back();
            if (ready_seen) rows.push_back(row);
            if (row == "READY.") ready_seen = true;
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
};

class V2IoAnswers : public V2IoMachine, public ::testing::WithParamInterface<IoAnswer> {};

TEST_P(V2IoAnswers, ScreenRowsAsBasicV2) {
    for (const auto& text : GetParam().typed) enter(text);
    EXPECT_EQ(rows_after_power_on(), GetParam().rows);
}

const IoAnswer kIoAnswers[] = {
    {"InputAsksForEachFurtherVariable",
     {"10 INPUT A,B\n20 PRINT \"SUM\";A+B\nRUN\n", "3\n", "20\n"},
     {"10 INPUT A,B", "20 PRINT \"SUM\";A+B", "RUN", "? 3", "?? 20", "SUM 23", "", "READY."}},
    {"InputRedoAfterFurtherAnswerAsksAgainFromTheStart",
     {"10 INPUT \"N\";A,B\n20 PRINT A;B\nRUN\n", "3\n", "X\n", "4,5\n"},
     {"10 INPUT \"N\";A,B", "20 PRINT A;B", "RUN", "N? 3", "?? X", "?REDO FROM START", "N? 4,5", " 4  5", "",
      "READY."}},
    {"InputReturnAloneGoesOn",
     {"10 A=1:INPUT A,B\n20 PRINT A;B\nRUN\n", "\n"},
     {"10 A=1:INPUT A,B", "20 PRINT A;B", "RUN", "?", " 1  0", "", "READY."}},
    {"CloseOfAFileNotOpenDoesNothing",
     {"10 CLOSE 1:PRINT \"OK\"\nRUN\n"},
     {"10 CLOSE 1:PRINT \"OK\"", "RUN", "OK", "", "READY."}},
    {"GetOfADigitKeyIntoANumber",
     {"10 GET A:IF A=0 THEN 10\n20 PRINT A\nRUN\n", "5"},
     {"10 GET A:IF A=0 THEN 10", "20 PRINT A", "RUN", " 5", "", "READY."}},
    {"GetOfAKeyThatIsNoDigitIntoANumber",
     {"10 GET A:IF A=0 THEN 10\nRUN\n", "X"},
     {"10 GET A:IF A=0 THEN 10", "RUN", "", "?SYNTAX ERROR IN 10", "READY."}},
    {"PrintWithAFinalSemicolonEndsWithReady",
     {"PRINT \"A\";\n", "PRINT \"B\"\n"},
     {"PRINT \"A\";", "A", "READY.", "PRINT \"B\"", "B", "", "READY."}},
    {"LoadMessagesBeginWithReturn",
     {"LOAD\"A\",8\n"},
     {"LOAD\"A\",8", "", "SEARCHING FOR A", "LOADING", "READY."}},
    {"SaveMessageBeginsWithReturn",
     {"10 REM\nSAVE\"B\",8\n"},
     {"10 REM", "SAVE\"B\",8", "", "SAVING B", "READY."}},
    {"VerifyMessagesBeginWithReturn",
     {"LOAD\"A\",8\n", "VERIFY\"A\",8\n"},
     {"LOAD\"A\",8", "", "SEARCHING FOR A", "LOADING", "READY.", "VERIFY\"A\",8", "", "SEARCHING FOR A",
      "VERIFYING", "OK", "", "READY."}},
    {"LoadOfAMissingFile",
     {"LOAD\"NONE\",8\n"},
     {"LOAD\"NONE\",8", "", "SEARCHING FOR NONE", "?FILE NOT FOUND ERROR", "READY."}},
    {"AProgramLoadsWithoutMessages",
     {"10 LOAD\"A\",8\nRUN\n"},
     {"10 LOAD\"A\",8", "RUN", "HI", "", "READY."}},
    {"FreCountsTheProgramTextAndTheVariables",
     {"PRINT FRE(0)\n", "10 REM XXXXXXXXXX\nPRINT FRE(0)\n", "A=1:B$=\"HELLO\":PRINT FRE(0)\n"},
     {"PRINT FRE(0)", "-26627", "", "READY.", "10 REM XXXXXXXXXX", "PRINT FRE(0)", "-26644", "", "READY.",
      "A=1:B$=\"HELLO\":PRINT FRE(0)", "-26663", "", "READY."}},
    {"PrintToAFileNotOpen",
     {"10 PRINT#5,\"X\"\nRUN\n"},
     {"10 PRINT#5,\"X\"", "RUN", "", "?FILE NOT OPEN ERROR IN 10", "READY."}},
    {"InputFromAFileNotOpen",
     {"10 INPUT#5,A\nRUN\n"},
     {"10 INPUT#5,A", "RUN", "", "?FILE NOT OPEN ERROR IN 10", "READY."}},
    {"GetFromAFileNotOpen",
     {"10 GET#5,A$\nRUN\n"},
     {"10 GET#5,A$", "RUN", "", "?FILE NOT OPEN ERROR IN 10", "READY."}},
    {"CmdToAFileNotOpen", {"CMD 5\n"}, {"CMD 5", "", "?FILE NOT OPEN ERROR", "READY."}},
    {"TheScreenIsDevice3",
     {"OPEN 1,3:PRINT#1,\"HI\"\n"},
     {"OPEN 1,3:PRINT#1,\"HI\"", "HI", "", "READY."}},
    {"TheKeyboardIsDevice0",
     {"10 OPEN 1,0\n20 GET#1,A$:IF A$=\"\" THEN 20\n30 PRINT A$:CLOSE 1\nRUN\n", "K"},
     {"10 OPEN 1,0", "20 GET#1,A$:IF A$=\"\" THEN 20", "30 PRINT A$:CLOSE 1", "RUN", "K", "", "READY."}},
    // INPUT# from the keyboard's file reads a typed line as the KERNAL's
    // line input gives it: echoed with no RETURN after it (the cursor one
    // cell past it), read from where the cursor stood, an empty line asked
    // for again.
    {"InputFromTheKeyboardFileWaitsForATypedLine",
     {"10 OPEN 1,0\n20 PRINT \"NAME\";:INPUT#1,A$\n30 PRINT \"[\";A$;\"]\":CLOSE 1\nRUN\n", "\n", "JOE\n"},
     {"10 OPEN 1,0", "20 PRINT \"NAME\";:INPUT#1,A$", "30 PRINT \"[\";A$;\"]\":CLOSE 1", "RUN", "NAMEJOE [JOE]", "",
      "READY."}},
    // A line begun at the first column of an empty row reads as one space.
    {"InputFromTheKeyboardFileOnAnEmptyRow",
     {"10 OPEN 1,0:A$=\"X\":INPUT#1,A$\n20 PRINT \"[\";A$;\"]\"\nRUN\n", "\n"},
     {"10 OPEN 1,0:A$=\"X\":INPUT#1,A$", "20 PRINT \"[\";A$;\"]\"", "RUN", "  []", "", "READY."}},
    {"InputFromTheKeyboardFileTakesFurtherLinesWithoutAPrompt",
     {"10 OPEN 1,0:INPUT#1,A$,B,C$\n20 PRINT:PRINT A$;B;C$\nRUN\n", "X\n", "7,Y,Z\n"},
     {"10 OPEN 1,0:INPUT#1,A$,B,C$", "20 PRINT:PRINT A$;B;C$", "RUN", "X 7,Y,Z", "X 7 Y", "", "READY."}},
    {"InputFromTheKeyboardFileOfTextIntoANumber",
     {"10 OPEN 1,0:INPUT#1,A\nRUN\n", "Q\n"},
     {"10 OPEN 1,0:INPUT#1,A", "RUN", "Q", "?FILE DATA ERROR IN 10", "READY."}},
    {"OpenOfANumberInUse",
     {"OPEN 2,8,15\n", "OPEN 2,8,15\n"},
     {"OPEN 2,8,15", "", "READY.", "OPEN 2,8,15", "", "?FILE OPEN ERROR", "READY."}},
    {"OpenOfANumberBeyondAByte", {"OPEN 300,8\n"}, {"OPEN 300,8", "", "?ILLEGAL QUANTITY ERROR", "READY."}},
    {"InputFromAFileOfTextIntoANumber",
     {"10 OPEN 2,8,2,\"T\"\n20 INPUT#2,A\nRUN\n"},
     {"10 OPEN 2,8,2,\"T\"", "20 INPUT#2,A", "RUN", "", "?FILE DATA ERROR IN 20", "READY."}},
};

INSTANTIATE_TEST_SUITE_P(Typed, V2IoAnswers, ::testing::ValuesIn(kIoAnswers),
                         [](const ::testing::TestParamInfo<IoAnswer>& info) { return std::string(info.param.name); });

using V2IoPace = V2IoMachine;

// The jiffies a loop takes typed in direct mode and as a program line: BASIC
// V2 runs both from the same interpreter loop, so they match closely.
TEST_F(V2IoPace, ATypedLineRunsAtThePaceOfAProgramLine) {
    const std::string loop = "TI$=\"000000\":FOR I=1 TO 1000:NEXT:T=TI";
    enter(loop + "\n");
    const double typed = state().numeric_variables.at("T");
    enter("10 " + loop + "\nRUN\n");
    const double program = state().numeric_variables.at("T");
    ASSERT_GT(program, 50);
    EXPECT_GT(typed, program * 0.7);
    EXPECT_LT(typed, program * 1.3);
}

}  // namespace
