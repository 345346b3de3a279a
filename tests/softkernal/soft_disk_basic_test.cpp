// BASIC on a disk cc1541 wrote, as the user types it at the READY prompt:
// SAVE, LOAD, VERIFY and RUN; files written and read back with OPEN,
// PRINT#, INPUT# and CLOSE; the DOS wedge; Simons' BASIC's SCRSV; and the
// file statements' errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "softkernal/soft_disk_rig.h"

using vantrel::test::basic_program_file;
using vantrel::test::program_file;

namespace {

class SoftDiskBasic : public softtest::SoftDiskMachine {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        const std::string path = tool_disk("blank.d64", {});
        if (path.empty()) GTEST_SKIP() << "cc1541 is not installed";
        ASSERT_TRUE(attach_disk(path));
    }

    // The BASIC program in RAM as a program file, as SAVE writes it.
    std::vector<uint8_t> program_in_ram() {
        const uint16_t start = word(0x2B);
        return program_file(start, std::vector<uint8_t>(ram() + start, ram() + word(0x2D)));
    }
};

}  // namespace

TEST_F(SoftDiskBasic, SaveLoadVerifyAndRun) {
    type("10 PRINT \"SAVED\";6*7");
    ASSERT_TRUE(type_until("SAVE\"PROG\",8", "SAVING PROG\n\nREADY.")) << screen();
    const std::vector<uint8_t> saved = file_on_disk("PROG");
    EXPECT_EQ(saved, basic_program_file("PRINT \"SAVED\";6*7"));
    EXPECT_EQ(saved, program_in_ram());

    ASSERT_TRUE(type_until("NEW", "NEW\n\nREADY."));
    ASSERT_TRUE(type_until("LOAD\"PROG\",8", "SEARCHING FOR PROG\nLOADING\n\nREADY.")) << screen();
    ASSERT_TRUE(type_until("VERIFY\"PROG\",8", "SEARCHING FOR PROG\nVERIFYING\nOK\n\nREADY.")) << screen();
    ASSERT_TRUE(type_until("RUN", "SAVED 42")) << screen();

    type("10 PRINT \"CHANGED\"");
    ASSERT_TRUE(type_until("VERIFY\"PROG\",8", "VERIFYING\n?VERIFY ERROR\nREADY.")) << screen();
    EXPECT_EQ(file_on_disk("PROG"), saved) << "VERIFY leaves the file alone";
}

TEST_F(SoftDiskBasic, AProgramWritesAFileAndReadsItBack) {
    for (const char* line : {
             "10 OPEN 2,8,2,\"DIARY,S,W\"",
             "20 PRINT#2,\"DEAR DIARY\"",
             "30 CLOSE 2",
             "40 OPEN 3,8,0,\"DIARY\"",
             "50 INPUT#3,A$",
             "60 CLOSE 3",
             "70 PRINT \"READ \";A$",
         }) {
        type(line);
    }
    ASSERT_TRUE(type_until("RUN", "READ DEAR DIARY\n")) << screen();
    const std::vector<uint8_t> stored = file_on_disk("DIARY");
    EXPECT_EQ(std::string(stored.begin(), stored.end()), "DEAR DIARY\r");
    EXPECT_TRUE(state().open_files.empty());
}

TEST_F(SoftDiskBasic, FileStatementErrors) {
    const struct {
        const char* line;
        const char* command;
        const char* message;
        const char* shown;
    } cases[] = {
        {"OPEN", "OPEN", "SYNTAX ERROR", "?SYNTAX ERROR"},
        {"OPEN 1,9,1,\"X\"", "OPEN", "DEVICE NOT PRESENT", "?DEVICE NOT PRESENT ERROR"},
        {"CLOSE 300", "CLOSE", "SYNTAX ERROR", "?SYNTAX ERROR"},
        {"CLOSE 5", "CLOSE", "CLOSE FAILED", "?CLOSE FAILED"},
        {"SAVE\"X\",9", "SAVE", "DEVICE NOT PRESENT", "?DEVICE NOT PRESENT ERROR"},
    };
    for (const auto& c : cases) {
        ram()[0x90] = 0;
        const auto result = basic(c.line);
        EXPECT_FALSE(result.ok) << c.line;
        EXPECT_EQ(result.command, c.command) << c.line;
        EXPECT_EQ(result.message, c.message) << c.line;
        EXPECT_TRUE(on_screen(std::string(c.shown) + "\n")) << c.line << ": " << screen();
    }
    EXPECT_EQ(ram()[0x90], 0x80) << "a SAVE nothing answers";

    ASSERT_TRUE(basic("OPEN 2,8").ok);
    const SoftOpenFile& file = state().open_files.at(2);
    EXPECT_EQ(file.device, 8);
    EXPECT_EQ(file.secondary_address, 2);
    EXPECT_TRUE(basic("CLOSE 2").ok);

    // Without a loader LOAD, VERIFY and SAVE say so.
    const auto alone = vantrel::softkernal::execute_softkernal_basic_command(memory(), &cpu(), nullptr, "SAVE\"X\",8");
    EXPECT_EQ(alone.message, "NOT IMPLEMENTED");
}

TEST_F(SoftDiskBasic, TheWedgeReachesTheDrive) {
    ASSERT_TRUE(basic("@").ok);
    EXPECT_TRUE(on_screen("73, VANTREL DOS,00,00\n")) << screen();

    type("10 PRINT \"WEDGED\"");
    ASSERT_TRUE(basic("\xE2\x86\x90PROG").ok) << screen();  // the left arrow saves
    EXPECT_EQ(file_on_disk("PROG"), basic_program_file("PRINT \"WEDGED\""));
    ASSERT_TRUE(basic("_COPY").ok);
    EXPECT_EQ(file_on_disk("COPY"), file_on_disk("PROG"));

    ASSERT_TRUE(type_until("NEW", "NEW\n\nREADY."));
    ASSERT_TRUE(basic("/PROG").ok);
    bool ran = false;
    for (int i = 0; i < 100 && !ran; ++i) {
        machine->run_frame();
        ran = on_screen("WEDGED\n");
    }
    EXPECT_TRUE(ran) << screen();

    const std::vector<uint8_t> code = {0xA9, 0x2A, 0x60};
    ASSERT_TRUE(loader().save_host_prg_file(8, "CODE", program_file(0xC000, code)));
    ASSERT_TRUE(basic("%CODE").ok);
    EXPECT_EQ(std::vector<uint8_t>(ram() + 0xC000, ram() + 0xC003), code) << "at the file's own address";

    ASSERT_TRUE(basic("@S:COPY").ok);
    EXPECT_TRUE(on_screen("01, FILES SCRATCHED,01,00\n")) << screen();
    ASSERT_TRUE(type_until("@$", "BLOCKS FREE.")) << screen();
    EXPECT_TRUE(on_screen("\"PROG\" PRG\n")) << screen();
    EXPECT_FALSE(on_screen("\"COPY\"")) << screen();
}

// Simons' BASIC's SCRSV writes the text screen and its colours through the
// same host SAVE as BASIC's SAVE.
TEST_F(SoftDiskBasic, ScrsvWritesTheScreenToTheDisk) {
    state().simons_basic = true;
    for (uint16_t i = 0; i < 1000; ++i) {
        ram()[0x0400 + i] = uint8_t(i % 26 + 1);
        memory().color_ram()[i] = uint8_t(i % 16);
    }
    ASSERT_TRUE(basic("SCRSV 2,8,2,\"SCREEN\"").ok) << screen();
    const std::vector<uint8_t> stored = file_on_disk("SCREEN");
    ASSERT_EQ(stored.size(), 2002u);
    EXPECT_EQ(stored[0], 0x00);
    EXPECT_EQ(stored[1], 0x04);
    for (uint16_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(stored[2 + i], uint8_t(i % 26 + 1)) << i;
        ASSERT_EQ(stored[1002 + i] & 0x0F, i % 16) << i;
    }

    const auto failed = basic("SCRSV 2,9,2,\"SCREEN\"");
    EXPECT_EQ(failed.message, "DEVICE NOT PRESENT");
    EXPECT_EQ(ram()[0x90], 0x80);
}
