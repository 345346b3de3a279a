// The open replacement ROM set under the profile "or": outside test data,
// read in place through links from a scratch data folder's roms/open/. It
// boots to its own READY, and the disk commands of its BASIC reach the
// high-level drive through the KERNAL traps and BASIC interceptions.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

namespace fs = std::filesystem;
using vantrel::test::HeadlessRun;
using vantrel::test::ScratchDir;

namespace {

std::string open_rom_folder() { return vantrel::test::testdata_dir() + "/openroms"; }

// The set's release file names, linked into the data folder so that nothing
// of it is copied.
void link_open_roms(const ScratchDir& data) {
    fs::create_directories(data / "roms/open");
    for (const char* name : {"kernal_generic.rom", "basic_generic.rom", "chargen_openroms.rom"})
        fs::create_symlink(open_rom_folder() + "/" + name, data / (std::string("roms/open/") + name));
}

#define REQUIRE_OPEN_ROMS()                                                                 \
    do {                                                                                    \
        if (!fs::is_directory(open_rom_folder()))                                           \
            GTEST_SKIP() << "the open ROM set is not in " << open_rom_folder();             \
    } while (0)

// A disk holding two BASIC programs, PRINT"HI" and PRINT"HO".
std::string two_program_disk(const ScratchDir& dir) {
    D64Image disk;
    std::string error;
    EXPECT_TRUE(disk.create_empty(D64Image::DiskFormat::D64, "OPEN DISK", "OD", &error)) << error;
    const std::vector<uint8_t> hi = {0x01, 0x08, 0x0B, 0x08, 0x0A, 0x00, 0x99, 0x22, 'H', 'I', 0x22, 0x00, 0x00, 0x00};
    std::vector<uint8_t> ho = hi;
    ho[9] = 'O';
    EXPECT_TRUE(disk.save_prg_file("HI", hi, &error)) << error;
    EXPECT_TRUE(disk.save_prg_file("HO", ho, &error)) << error;
    const std::string path = dir / "open.d64";
    EXPECT_TRUE(disk.save_to_file(path, &error)) << error;
    return path;
}

bool screen_has(const HeadlessRun& r, const std::string& line) {
    for (const std::string& l : r.lines) {
        if (l.rfind(line, 0) == 0) return true;
    }
    return false;
}

}  // namespace

TEST(HeadlessOpenRoms, BootsToTheOpenBasicsReady) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    // Without a profile given the first available one in menu order is taken:
    // no stock images, so the open set.
    for (const std::vector<std::string> profile : {std::vector<std::string>{"--profile", "or"}, {}}) {
        std::vector<std::string> args = {"--warp", "--frames", "150", "--screen-text"};
        args.insert(args.end(), profile.begin(), profile.end());
        const HeadlessRun r = vantrel::test::run_headless(args, data);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("OPEN ROMS"), std::string::npos) << r.out;
        EXPECT_TRUE(screen_has(r, "READY.")) << r.out;
    }
}

// LOAD"$" and LOAD"*" are served by the LOAD trap; SAVE goes through the
// serial traps to the drive, which writes the disk back; the BASIC's OPEN of
// the command channel, which it answers with an error, is carried out.
TEST(HeadlessOpenRoms, ListsLoadsSavesAndScratchesThroughTheTraps) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    const std::string disk = two_program_disk(data);
    const HeadlessRun r = vantrel::test::run_headless(
        {"--warp", "--seconds", "12", "--screen-text", "--profile", "or", "--attach", disk, "--type",
         "LOAD\"$\",8\nLIST\nLOAD\"*\",8\nRUN\n10 PRINT\"SAVED\"\nSAVE\"NEW\",8\nOPEN15,8,15,\"S:HO\"\n"},
        data);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(screen_has(r, "0 \"OPEN DISK\"")) << r.out;
    EXPECT_TRUE(screen_has(r, "1 \"HO\" PRG")) << r.out;
    EXPECT_TRUE(screen_has(r, "HI")) << r.out;  // the first program ran
    EXPECT_FALSE(screen_has(r, "?")) << r.out;  // no error stayed on the screen

    D64Image after;
    std::string error;
    ASSERT_TRUE(after.loadFromFile(disk, &error)) << error;
    const auto saved = after.loadFileData("NEW");
    ASSERT_TRUE(saved);
    EXPECT_NE(std::string(saved->begin(), saved->end()).find("SAVED"), std::string::npos);
    EXPECT_FALSE(after.loadFileData("HO")) << "scratched";
    EXPECT_TRUE(after.loadFileData("HI"));
}

TEST(HeadlessOpenRoms, AnImageOfTheWrongSizeIsRefusedWithItsSize) {
    REQUIRE_OPEN_ROMS();
    ScratchDir data;
    link_open_roms(data);
    fs::remove(data / "roms/open/basic_generic.rom");
    data.write("roms/open/basic_generic.rom", std::string(8000, 'x'));
    const HeadlessRun r = vantrel::test::run_headless({"--profile", "or", "--frames", "1"}, data);
    EXPECT_EQ(r.status, 1);
    const std::string path = fs::absolute(data / "roms/open/basic_generic.rom").lexically_normal().string();
    EXPECT_EQ(r.err, "vantrel-headless: ROM profile OpenROMs is not available: " + path +
                         ": 8000 bytes is not the size of the OpenROMs BASIC (8192 bytes)\n");
}
