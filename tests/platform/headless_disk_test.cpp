// Disks put into drive 8 with --attach, used from BASIC typed at the READY
// prompt, on the real machine with no ROM image anywhere: the high-level
// drive serves LOAD, the directory, data files and the command channel, and
// what it writes reaches the host's image file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "support/disk_builder.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ScratchDir;

namespace {

// The runner with `image` in drive 8 and `typed` typed at READY, for as
// many emulated seconds as the typing and the disk work take.
HeadlessRun run_attached(const ScratchDir& dir, const std::string& image, const std::string& typed,
                         const std::string& seconds) {
    return run_headless({"--warp", "--seconds", seconds, "--screen-text", "--attach", image, "--type", typed}, dir);
}

// The entries of an image file as the host holds it.
std::vector<D64Image::FileEntry> entries_of(const std::string& path) {
    D64Image image;
    std::string error;
    EXPECT_TRUE(image.loadFromFile(path, &error)) << error;
    return image.entries;
}

}  // namespace

// A raw GCR disk with a damaged sector header and a missing track, neither
// used by its program: the program loads and runs, and the file stays as it was.
TEST(HeadlessDisk, AG64WithADamagedHeaderAndAMissingTrackLoadsAndRuns) {
    ScratchDir dir;
    D64Image image;
    std::string error;
    ASSERT_TRUE(image.create_empty(D64Image::DiskFormat::D64, "raw disk", "rd", &error)) << error;
    ASSERT_TRUE(image.save_prg_file("HELLO", vantrel::test::basic_program_file("PRINT \"RAW\";6*7"), &error)) << error;
    const std::string g64 = dir / "raw.g64";
    const std::vector<uint8_t> bytes = vantrel::test::damaged_g64_file(image);
    vantrel::test::write_file(g64, bytes);

    const HeadlessRun r = run_attached(dir, g64, "LOAD\"*\",8\\nRUN\\n", "2.5");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("SEARCHING FOR *\nLOADING\nREADY.\nRUN\nRAW 42\n"), std::string::npos) << r.out;
    EXPECT_EQ(vantrel::test::read_file(g64), bytes) << "a raw disk is never written back";
}

// LOAD typed with a disk cc1541 wrote: the directory, a missing file, a
// relocated machine-code file and the first program past data and dividers.
TEST(HeadlessDisk, TypedLoadsFindTheirFiles) {
    if (!vantrel::test::cc1541_installed()) GTEST_SKIP() << "cc1541 is not installed";
    ScratchDir dir;
    const std::string d64 =
        vantrel::test::write_cc1541_disk(dir / "games.d64", "tool disk", vantrel::test::load_choice_files());
    const struct {
        const char* typed;
        const char* seconds;
        const char* shown;
    } cases[] = {
        {"LOAD\"$\",8\\nLIST\\n", "2.5",
         "\"TOOL DISK       \" AB\n"
         "1    \"NOTES\"            SEQ\n"
         "1    \"----------------\" PRG\n"
         "1    \"GAME\"             PRG\n"
         "1    \"CODE\"             PRG\n"
         "660 BLOCKS FREE.\n"},
        // $0803 holds RTS (BASIC relinked over the first two bytes) and the
        // load ended at $0804. The PRINT line fills its row, so the row
        // below belongs to it and stays blank.
        {"LOAD\"NONE\",8\\nLOAD\"CODE\",8\\nPRINT PEEK(2051);PEEK(174)+256*PEEK(175)\\n", "10",
         "\nSEARCHING FOR NONE\n?FILE NOT FOUND ERROR\nREADY.\n"
         "LOAD\"CODE\",8\n\nSEARCHING FOR CODE\nLOADING\nREADY.\n"
         "PRINT PEEK(2051);PEEK(174)+256*PEEK(175)\n\n 96  2052\n"},
        {"LOAD\"*\",8\\nRUN\\n", "2.5", "SEARCHING FOR *\nLOADING\nREADY.\nRUN\n 42\n"},
    };
    for (const auto& c : cases) {
        const HeadlessRun r = run_attached(dir, d64, c.typed, c.seconds);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.typed << "\n" << r.out;
    }
}

// One BASIC program patches drive memory with M-W and reads it back with
// M-R through channel 15, then writes a data file on drive 0 and reads it
// back; the host image then holds it as one SEQ file. A second run
// scratches it through channel 15 and the host image loses it.
TEST(HeadlessDisk, DriveMemoryAndADataFileThroughBasic) {
    if (!vantrel::test::cc1541_installed()) GTEST_SKIP() << "cc1541 is not installed";
    ScratchDir dir;
    const std::string d64 = vantrel::test::write_cc1541_disk(dir / "data.d64", "data disk", {});
    const std::string program =
        "10 OPEN15,8,15\\n"
        "20 PRINT#15,\"M-W\"CHR$(0)CHR$(5)CHR$(3)CHR$(169)CHR$(13)CHR$(96)\\n"
        "30 PRINT#15,\"M-R\"CHR$(0)CHR$(5)CHR$(3)\\n"
        "40 FORI=1TO3:GET#15,A$:PRINTASC(A$+CHR$(0));:NEXT:PRINT:CLOSE15\\n"
        "50 OPEN2,8,2,\"0:DATA,S,W\":PRINT#2,\"HELLO DISK\":CLOSE2\\n"
        "60 OPEN2,8,2,\"0:DATA,S,R\":INPUT#2,A$:CLOSE2:PRINT\"READ \"A$\\n"
        "RUN\\n";
    const HeadlessRun written = run_attached(dir, d64, program, "46");
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_NE(written.out.find("RUN\n 169  13  96\nREAD HELLO DISK\n"), std::string::npos) << written.out;
    std::vector<D64Image::FileEntry> entries = entries_of(d64);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "DATA");
    EXPECT_EQ(entries[0].type & D64Image::kFileTypeMask, D64Image::kFileTypeSeq);

    // The status line as the drive sends it, up to the end of the message
    // (in a program: GET# refuses a typed line).
    const HeadlessRun scratched = run_attached(
        dir, d64, "10 OPEN15,8,15,\"S:DATA\":FORI=0TO1:GET#15,A$:PRINTA$;:I=ST/64:NEXT:CLOSE15\\nRUN\\n", "14");
    ASSERT_EQ(scratched.status, 0) << scratched.err;
    EXPECT_NE(scratched.out.find("\n01, FILES SCRATCHED,01,00\n"), std::string::npos) << scratched.out;
    EXPECT_TRUE(entries_of(d64).empty());
}

// A program saved with the links of another start address ($1C01): BASIC
// relinks the lines after every LOAD, typed or in a running program, and
// the runner's own start does the same.
TEST(HeadlessDisk, AProgramSavedWithOtherLinksRunsWhereverItIsLoaded) {
    if (!vantrel::test::cc1541_installed()) GTEST_SKIP() << "cc1541 is not installed";
    ScratchDir dir;
    const std::vector<uint8_t> moved = {0x0B, 0x1C, 0x0A, 0x00, 0x99, 0x22, 0x41, 0x22, 0x00,
                                        0x15, 0x1C, 0x14, 0x00, 0x99, 0x22, 0x42, 0x22, 0x00, 0x00, 0x00};
    const std::string d64 = vantrel::test::write_cc1541_disk(
        dir / "moved.d64", "moved",
        {{"moved", vantrel::test::program_file(0x0801, moved)},
         {"chain", vantrel::test::basic_program_file("IF A=0 THEN A=1:LOAD\"MOVED\",8")}});
    const struct {
        const char* typed;
        const char* shown;
    } cases[] = {
        {"LOAD\"MOVED\",8\\nRUN\\n", "LOADING\nREADY.\nRUN\nA\nB\n"},
        // The program's own LOAD prints nothing: V2's RUN turns the KERNAL's
        // messages off.
        {"LOAD\"CHAIN\",8\\nRUN\\n", "LOADING\nREADY.\nRUN\nA\nB\n\nREADY."},
    };
    for (const auto& c : cases) {
        const HeadlessRun r = run_attached(dir, d64, c.typed, "3");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(c.shown), std::string::npos) << c.typed << "\n" << r.out;
    }
    const std::string alone = vantrel::test::write_cc1541_disk(dir / "alone.d64", "alone",
                                                               {{"moved", vantrel::test::program_file(0x0801, moved)}});
    const HeadlessRun started = run_headless({"--warp", "--seconds", "10", "--screen-text", alone}, dir);
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_NE(started.out.find("RUN\nA\nB\n"), std::string::npos) << started.out;
}
