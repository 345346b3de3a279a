// LOAD typed at the soft KERNAL's READY prompt with a disk cc1541 wrote on
// the high-level drive: the directory, wildcards, relocation and a missing
// file, as the user sees them on the screen.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "loader/loader_disk_rig.h"

using loadertest::LoaderDiskMachine;

namespace {

class TypedLoad : public LoaderDiskMachine {
protected:
    void SetUp() override {
        LoaderDiskMachine::SetUp();
        const std::string path = tool_disk("games.d64", vantrel::test::load_choice_files());
        if (path.empty()) GTEST_SKIP() << "cc1541 is not installed";
        ASSERT_TRUE(attach(path));
    }

    // Types a line and runs frames until the screen shows `wanted`.
    bool type_until(const std::string& line, const std::string& wanted, int frames = 200) {
        EXPECT_TRUE(loader().queue_basic_command(line + "\n"));
        for (int i = 0; i < frames; ++i) {
            machine->run_frame();
            if (screen().find(wanted) != std::string::npos) return true;
        }
        return false;
    }
    std::string screen() { return machine->get_screen_text(); }
};

}  // namespace

TEST_F(TypedLoad, DirectoryListsEveryEntry) {
    ASSERT_TRUE(type_until("LOAD\"$\",8", "LOADING\nREADY.")) << screen();
    ASSERT_TRUE(type_until("LIST", "BLOCKS FREE.")) << screen();
    const std::string text = screen();
    // One line per entry, numbered by its block count, in directory order,
    // laid out as a 1541 sends it (the header's reverse-on byte aside).
    EXPECT_NE(text.find("\"TOOL DISK       \" AB\n"
                        "1    \"NOTES\"            SEQ\n"
                        "1    \"----------------\" PRG\n"
                        "1    \"GAME\"             PRG\n"
                        "1    \"CODE\"             PRG\n"
                        "660 BLOCKS FREE."),
              std::string::npos)
        << text;
}

TEST_F(TypedLoad, StarLoadsTheFirstProgramPastDataAndDividers) {
    ASSERT_TRUE(type_until("LOAD\"*\",8", "LOADING\nREADY.")) << screen();
    ASSERT_TRUE(type_until("RUN", " 42")) << screen();
}

TEST_F(TypedLoad, ARelocatingLoadPutsCodeAtTheBasicStart) {
    ASSERT_TRUE(type_until("LOAD\"CODE\",8", "LOADING\nREADY.")) << screen();
    // BASIC relinks from $0801 after the load, as over any program there:
    // the code's first two bytes became a link, to just past the first zero
    // from the line's second text byte ($0806), the rest stands.
    EXPECT_EQ(word(0x0801), 0x0807);
    EXPECT_EQ(ram()[0x0803], 0x60);
    EXPECT_EQ(word(0xAE), 0x0804);
    EXPECT_EQ(word(0xC1), 0x0801);
    EXPECT_EQ(ram()[0xC000], 0x00) << "nothing at the file's own address";
    ASSERT_TRUE(type_until("PRINT PEEK(2051)", " 96")) << screen();
}

TEST_F(TypedLoad, AMissingFileIsReported) {
    ASSERT_TRUE(type_until("LOAD\"NONE\",8", "\n\nSEARCHING FOR NONE\n?FILE NOT FOUND ERROR\nREADY.")) << screen();
    EXPECT_EQ(ram()[0x90], 0x40);
}
