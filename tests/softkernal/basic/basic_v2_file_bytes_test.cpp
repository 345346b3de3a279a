// The bytes BASIC V2 writes into a disk file, read back from the image:
// PRINT# ends a record only where PRINT would end a line; the comma and TAB
// count from the screen's column, which output to a file leaves where it
// is; READY. and BREAK reach a CMD file with their line feeds, and a STOP
// leaves CMD in force for the lines typed after it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "softkernal/basic/basic_machine_fixture.h"
#include "softkernal/soft_disk_rig.h"

namespace {

struct FileBytes {
    const char* name;
    std::vector<std::string> typed;  // each line typed once the one before is done
    const char* file;                // the file on the disk afterwards
    std::string bytes;               // its bytes
};

void PrintTo(const FileBytes& bytes, std::ostream* out) { *out << bytes.name; }

class V2FileMachine : public softtest::SoftDiskMachine {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        machine->set_input_source(&input);
        ASSERT_TRUE(attach_disk(disk("bytes.d64", {})));
    }
    std::string file_text(const std::string& name) {
        const std::vector<uint8_t> written = file_on_disk(name);
        return std::string(written.begin(), written.end());
    }

    softtest::FakeInput input;
};

class V2FileBytes : public V2FileMachine, public ::testing::WithParamInterface<FileBytes> {};

TEST_P(V2FileBytes, AsBasicV2WritesThem) {
    for (const auto& line : GetParam().typed) type(line);
    EXPECT_EQ(file_text(GetParam().file), GetParam().bytes);
}

const FileBytes kFileBytes[] = {
    // A final comma leaves the record open: the next PRINT# goes on in it.
    {"FinalCommaEndsNoRecord",
     {"10 OPEN 2,8,2,\"R,S,W\":PRINT#2,\"AB\",:PRINT#2,\"CD\":CLOSE 2", "RUN"},
     "R",
     "AB          CD\r"},
    // The screen's cursor stands at column 0 below RUN, whatever went to
    // the file before.
    {"TabCountsFromTheScreenColumn",
     {"10 OPEN 1,8,3,\"T,S,W\":PRINT#1,\"A B\":PRINT#1,\"C\";TAB(5);\"D\":CLOSE 1", "RUN"},
     "T",
     "A B\rC     D\r"},
    {"TabAndCommaAfterScreenOutput",
     {"10 OPEN 1,8,3,\"S,S,W\":PRINT \"XYZ\";:PRINT#1,\"C\";TAB(5);\"D\",\"E\":CLOSE 1", "RUN"},
     "S",
     "C  D       E\r"},
    // BREAK and READY. go where CMD sends output; CMD stays, so the line
    // typed next prints into the file too, until PRINT# gives the screen back.
    {"StopWhileCmdIsActive",
     {"10 OPEN 1,8,3,\"B,S,W\":CMD 1:PRINT \"A\":STOP", "RUN", "PRINT 5", "PRINT#1:CLOSE 1"},
     "B",
     "\rA\r\r\nBREAK IN 10\r\nREADY.\r\n 5 \r\r\nREADY.\r\n\r"},
    {"ProgramEndWhileCmdIsActive",
     {"10 OPEN 1,8,3,\"E,S,W\":CMD 1:PRINT \"A\"", "RUN", "PRINT#1:CLOSE 1"},
     "E",
     "\rA\r\r\nREADY.\r\n\r"},
};

// RUN/STOP held: the KERNAL's STOP test clears the channels, so BREAK and
// READY. come on the screen and the line typed next prints there.
TEST_F(V2FileMachine, RunStopKeyGivesTheScreenBack) {
    type("10 OPEN 1,8,3,\"K,S,W\":CMD 1:PRINT \"A\"");
    type("20 GOTO 20");
    ASSERT_TRUE(loader().queue_basic_command("RUN\n"));
    for (int i = 0; i < 10; ++i) machine->run_frame();
    ASSERT_TRUE(state().program_running);
    input.hold(softtest::kRunStopByte, softtest::kRunStopBit);
    for (int i = 0; i < 2; ++i) machine->run_frame();
    input.release_all();
    type("PRINT 5");
    type("CLOSE 1");
    EXPECT_EQ(file_text("K"), "\rA\r");
    std::vector<std::string> rows;
    const std::string text = vantrel::softkernal::screen_text(memory());
    for (size_t start = text.find("RUN"); start != std::string::npos && start < text.size();) {
        const size_t end = text.find('\n', start);
        std::string row = text.substr(start, end - start);
        while (!row.empty() && row.back() == ' ') row.pop_back();
        rows.push_back(row);
        start = end == std::string::npos ? end : end + 1;
    }
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    EXPECT_EQ(rows, (std::vector<std::string>{"RUN", "", "BREAK IN 20", "READY.", "PRINT 5", " 5", "", "READY.",
                                              "CLOSE 1", "", "READY."}));
}

INSTANTIATE_TEST_SUITE_P(Typed, V2FileBytes, ::testing::ValuesIn(kFileBytes),
                         [](const ::testing::TestParamInfo<FileBytes>& info) { return std::string(info.param.name); });

}  // namespace
