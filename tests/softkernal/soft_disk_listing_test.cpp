// Names as the drive's DOS reads them, typed at the READY prompt with the
// built-in KERNAL and the high-level drive: a file on drive 0 ("0:NAME"),
// directory listings of the names that match a pattern or a type, and the
// wedge's @$, which prints the directory and keeps the program in memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/drive/drive_directory.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "softkernal/soft_disk_rig.h"

using vantrel::test::basic_program_file;

namespace {

class SoftDiskListing : public softtest::SoftDiskMachine {
protected:
    void SetUp() override {
        SoftDiskMachine::SetUp();
        ASSERT_TRUE(attach_disk(disk("listing.d64",
                                     {{"ALPHA", basic_program_file("PRINT \"ALPHA\"")},
                                      {"BETA", basic_program_file("PRINT \"BETA\"")},
                                      {"ZETA", basic_program_file("PRINT \"ZETA\"")},
                                      {"NOTES", {'H', 'I', 13}, D64Image::kFileTypeSeq}},
                                     "listing")));
    }

    // The BASIC program area and the pointers from its start to the end of
    // its arrays ($2B-$32).
    std::vector<uint8_t> program_area() {
        std::vector<uint8_t> bytes(ram() + 0x2B, ram() + 0x33);
        bytes.insert(bytes.end(), ram() + 0x0801, ram() + word(0x2D));
        return bytes;
    }

    // Which of the disk's four names the screen shows in quotes.
    std::vector<std::string> names_on_screen() {
        std::vector<std::string> shown;
        for (const char* name : {"ALPHA", "BETA", "ZETA", "NOTES"}) {
            if (on_screen(std::string("\"") + name + "\"")) shown.push_back(name);
        }
        return shown;
    }
    void clear() { SoftScreenEditor::clear_screen(memory()); }
};

}  // namespace

// "0:" and ":" name drive 0, the only drive a 1541 has; drive 1 is not there.
TEST_F(SoftDiskListing, LoadTakesTheDriveNumberBeforeTheColon) {
    for (const char* name : {"0:BETA", ":BETA"}) {
        SCOPED_TRACE(name);
        type("NEW");
        clear();
        const std::string typed = std::string("LOAD\"") + name + "\",8";
        ASSERT_TRUE(type_until(typed, std::string("SEARCHING FOR ") + name + "\nLOADING\nREADY.")) << screen();
        const std::vector<uint8_t> file = basic_program_file("PRINT \"BETA\"");
        EXPECT_TRUE(holds(0x0801, std::vector<uint8_t>(file.begin() + 2, file.end())));
        EXPECT_EQ(word(0x2D), 0x0801 + file.size() - 2);
        ASSERT_TRUE(type_until("RUN", "BETA\n")) << screen();
    }
    type("NEW");
    type("10 PRINT \"MINE\"");
    const std::vector<uint8_t> before = program_area();
    ASSERT_TRUE(type_until("LOAD\"1:BETA\",8", "?FILE NOT FOUND ERROR")) << screen();
    EXPECT_EQ(program_area(), before);

    // SAVE and OPEN took drive 0 before; now LOAD reads back what they write.
    ASSERT_TRUE(type_until("SAVE\"0:MINE\",8", "SAVING 0:MINE\nREADY.")) << screen();
    EXPECT_EQ(file_on_disk("MINE"), basic_program_file("PRINT \"MINE\""));
    type("NEW");
    clear();
    ASSERT_TRUE(type_until("LOAD\"0:MINE\",8", "LOADING\nREADY.")) << screen();
    EXPECT_EQ(program_area(), before);
}

// A "$" name with a pattern or a type loads the listing of the matching
// entries, with the header and the free count, as the program LIST shows.
TEST_F(SoftDiskListing, PatternListingsLoadOnlyTheMatchingNames) {
    using Names = std::vector<std::string>;
    const struct {
        const char* name;
        Names shown;
    } cases[] = {
        {"$", {"ALPHA", "BETA", "ZETA", "NOTES"}},
        {"$:A*", {"ALPHA"}},
        {"$0:?ETA", {"BETA", "ZETA"}},
        {"$:ALPHA,Z*", {"ALPHA", "ZETA"}},
        {"$:*=S", {"NOTES"}},
        {"$0:*=P", {"ALPHA", "BETA", "ZETA"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clear();
        const std::string typed = std::string("LOAD\"") + c.name + "\",8";
        ASSERT_TRUE(type_until(typed, "LOADING\nREADY.")) << screen();
        EXPECT_FALSE(on_screen("ERROR")) << screen();

        // In memory: the drive's listing of those entries, relinked at $0801.
        const D64Image image = disk_file();
        std::vector<uint8_t> listing = drive_directory::build_listing(
            image, image.free_blocks(), drive_directory::parse_listing_request(c.name));
        drive_directory::rebase_program(listing, 0x0801);
        EXPECT_TRUE(holds(0x0801, std::vector<uint8_t>(listing.begin() + 2, listing.end())));

        clear();
        ASSERT_TRUE(type_until("LIST", "BLOCKS FREE.")) << screen();
        EXPECT_TRUE(on_screen("0 \"LISTING")) << screen();
        EXPECT_EQ(names_on_screen(), c.shown) << screen();
    }
    ASSERT_TRUE(type_until("LOAD\"$1\",8", "?FILE NOT FOUND ERROR")) << screen();
}

// The wedge prints the directory without loading it: the program, its
// bytes and its pointers stay as they were, and LIST and RUN still find it.
TEST_F(SoftDiskListing, WedgeDirectoryKeepsTheProgram) {
    type("10 PRINT\"KEEP ME\"");
    const std::vector<uint8_t> before = program_area();

    clear();
    ASSERT_TRUE(type_until("@$", "BLOCKS FREE.")) << screen();
    EXPECT_TRUE(on_screen("0 \"LISTING")) << screen();
    EXPECT_TRUE(on_screen("1    \"ALPHA\"            PRG\n")) << screen();
    EXPECT_EQ(names_on_screen(), (std::vector<std::string>{"ALPHA", "BETA", "ZETA", "NOTES"}));
    EXPECT_TRUE(on_screen("BLOCKS FREE.\nREADY.")) << screen();
    EXPECT_FALSE(on_screen("LOADING")) << screen();
    EXPECT_EQ(program_area(), before);

    const struct {
        const char* command;
        std::vector<std::string> shown;
    } filters[] = {
        {"@$:A*", {"ALPHA"}},
        {"@$0:?ETA", {"BETA", "ZETA"}},
        {"@$:*=S", {"NOTES"}},
    };
    for (const auto& f : filters) {
        clear();
        ASSERT_TRUE(type_until(f.command, "BLOCKS FREE.")) << f.command << ": " << screen();
        EXPECT_EQ(names_on_screen(), f.shown) << f.command;
        EXPECT_EQ(program_area(), before) << f.command;
    }

    clear();
    ASSERT_TRUE(type_until("LIST", "10 PRINT\"KEEP ME\"\n")) << screen();
    ASSERT_TRUE(type_until("RUN", "KEEP ME\n")) << screen();

    // A device that is not there, and a drive the 1541 does not have.
    clear();
    ASSERT_TRUE(type_until("@$1", "?FILE NOT FOUND ERROR")) << screen();
    type("@#9");
    ASSERT_TRUE(type_until("@$", "?DEVICE NOT PRESENT ERROR")) << screen();
    EXPECT_EQ(program_area(), before);
}
