// CMD typed at the built-in BASIC's READY prompt with a disk in drive 8:
// what LIST and PRINT send, the READY prompts included, lands in the file
// as BASIC V2 writes it, and the screen shows only what V2 leaves there.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "softkernal/soft_disk_rig.h"
#include "support/disk_builder.h"

namespace {

using ScreenRows = std::vector<std::string>;

struct CmdAnswer {
    const char* name;
    std::vector<std::string> typed;  // each line typed once the one before is done
    const char* file;                // the file on the disk afterwards
    std::string bytes;               // its bytes
    ScreenRows rows;                 // the screen from the first typed line on
};

void PrintTo(const CmdAnswer& answer, std::ostream* out) { *out << answer.name; }

class V2CmdAnswers : public softtest::SoftDiskMachine, public ::testing::WithParamInterface<CmdAnswer> {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        ASSERT_TRUE(attach_disk(disk("cmd.d64", {})));
    }

    // The screen's rows from the first that reads `first` on, trailing
    // blanks and rows dropped.
    ScreenRows rows_from_row(const std::string& first) {
        ScreenRows rows;
        const std::string text = screen();
        for (size_t start = 0; start < text.size();) {
            const size_t end = text.find('\n', start);
            std::string row = text.substr(start, end - start);
            start = end + 1;
            while (!row.empty() && row.back() == ' ') row.pop_back();
            if (!rows.empty() || row == first) rows.push_back(row);
        }
        while (!rows.empty() && rows.back().empty()) rows.pop_back();
        return rows;
    }
};

TEST_P(V2CmdAnswers, FileAndScreenAsBasicV2) {
    for (const auto& line : GetParam().typed) type(line);
    const std::vector<uint8_t> written = file_on_disk(GetParam().file);
    EXPECT_EQ(std::string(written.begin(), written.end()), GetParam().bytes);
    EXPECT_EQ(rows_from_row(GetParam().typed.front()), GetParam().rows);
}

// CMD prints as PRINT does after it: RETURN for an empty list. LIST puts
// RETURN before each line, and READY. is "\r\nREADY.\r\n" on whatever
// channel is current. PRINT# ends with RETURN and gives the screen back.
const CmdAnswer kCmdAnswers[] = {
    {"ListingOnOneLine",
     {"10 REM ONE", "20 PRINT \"TWO\"", "OPEN 2,8,2,\"LISTING,S,W\":CMD 2:LIST", "PRINT#2:CLOSE 2"},
     "LISTING",
     "\r\r10 REM ONE\r20 PRINT \"TWO\"\r\nREADY.\r\n\r",
     {"10 REM ONE", "20 PRINT \"TWO\"", "OPEN 2,8,2,\"LISTING,S,W\":CMD 2:LIST", "PRINT#2:CLOSE 2", "", "READY."}},
    {"StatementsTypedAfterCmdUntilClose",
     {"10 REM ONE", "OPEN 2,8,2,\"OUT,S,W\"", "CMD 2", "PRINT \"HI\";1", "LIST", "CLOSE 2"},
     "OUT",
     "\r\r\nREADY.\r\nHI 1 \r\r\nREADY.\r\n\r10 REM ONE\r\nREADY.\r\n",
     {"10 REM ONE", "OPEN 2,8,2,\"OUT,S,W\"", "", "READY.", "CMD 2", "PRINT \"HI\";1", "LIST", "CLOSE 2", "",
      "READY."}},
    {"ProgramEndedByItsList",
     {"10 OPEN 2,8,2,\"PROG,S,W\"", "20 CMD 2:PRINT \"X\":LIST 20", "RUN", "PRINT#2:CLOSE 2"},
     "PROG",
     "\rX\r\r20 CMD 2:PRINT \"X\":LIST 20\r\nREADY.\r\n\r",
     {"10 OPEN 2,8,2,\"PROG,S,W\"", "20 CMD 2:PRINT \"X\":LIST 20", "RUN", "PRINT#2:CLOSE 2", "", "READY."}},
    {"AnErrorGivesTheScreenBack",
     {"OPEN 2,8,2,\"ERR,S,W\"", "CMD 2", "X=1/0", "PRINT \"S\"", "CLOSE 2"},
     "ERR",
     "\r\r\nREADY.\r\n",
     {"OPEN 2,8,2,\"ERR,S,W\"", "", "READY.", "CMD 2", "X=1/0", "", "?DIVISION BY ZERO ERROR", "READY.",
      "PRINT \"S\"", "S", "", "READY.", "CLOSE 2", "", "READY."}},
    // The blanks go to the file as spaces; the screen's cursor stays where
    // the typed line left it, at column 0, and the comma counts from there.
    {"BlanksGoToTheFileNotTheScreen",
     {"OPEN 2,8,2,\"SP,S,W\"", "CMD 2", "PRINT \"A\";SPC(3);\"B\",\"C\"", "CLOSE 2"},
     "SP",
     "\r\r\nREADY.\r\nA   B          C\r\r\nREADY.\r\n",
     {"OPEN 2,8,2,\"SP,S,W\"", "", "READY.", "CMD 2", "PRINT \"A\";SPC(3);\"B\",\"C\"", "CLOSE 2", "",
      "READY."}},
    // CMD goes on as PRINT with the list after its comma; PRINT# adds
    // the second RETURN and gives the screen back.
    {"ListAfterTheFileNumber",
     {"OPEN 1,8,3,\"C,S,W\"", "CMD 1,\"X\":PRINT#1:CLOSE 1"},
     "C",
     "X\r\r",
     {"OPEN 1,8,3,\"C,S,W\"", "", "READY.", "CMD 1,\"X\":PRINT#1:CLOSE 1", "", "READY."}},
    {"ListEndingInASemicolon",
     {"10 OPEN1,8,3,\"P,S,W\":CMD1,\"A\";:?\"B\";2", "20 PRINT#1:CLOSE 1", "RUN"},
     "P",
     "AB 2 \r\r",
     {"10 OPEN1,8,3,\"P,S,W\":CMD1,\"A\";:?\"B\";2", "20 PRINT#1:CLOSE 1", "RUN", "", "READY."}},
};

INSTANTIATE_TEST_SUITE_P(Typed, V2CmdAnswers, ::testing::ValuesIn(kCmdAnswers),
                         [](const ::testing::TestParamInfo<CmdAnswer>& info) { return std::string(info.param.name); });

}  // namespace
