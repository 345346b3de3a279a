// BASIC's LOAD and SAVE as a user meets them on the built-in KERNAL, through
// the whole runner with no ROM image anywhere: a loader chain that keeps its
// variables, SAVE of everything from the program's start to its variables,
// a SAVE the disk refuses, tapes that hold no loadable program, and Simons'
// BASIC's EXIT IF.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/softkernal/basic/basic_program.h"
#include "support/disk_builder.h"
#include "support/paths.h"
#include "support/tape_builder.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ScratchDir;

namespace {

std::vector<uint8_t> basic_file(const vantrel::softkernal::BasicProgramText& lines) {
    return vantrel::softkernal::serialize_basic_program(lines, 0x0801);
}

HeadlessRun run_attached(const ScratchDir& dir, const std::string& image, const std::string& typed) {
    return run_headless({"--warp", "--seconds", "12", "--screen-text", "--attach", image, "--type", typed}, dir);
}

bool shows(const HeadlessRun& run, const std::string& text) { return run.out.find(text) != std::string::npos; }

// The lines after the last READY. that are not blank.
std::vector<std::string> after_last_ready(const HeadlessRun& run) {
    const auto ready = std::find(run.lines.rbegin(), run.lines.rend(), "READY.");
    std::vector<std::string> rest;
    for (auto line = ready.base(); line != run.lines.end(); ++line) {
        if (line->find_first_not_of(' ') != std::string::npos) rest.push_back(*line);
    }
    return rest;
}

}  // namespace

// The classic chain: each LOAD from the running program loads and the
// program goes on from its first line with its variables, the second LOAD
// replacing the program text itself.
TEST(HeadlessBasicFiles, ALoaderChainKeepsItsVariables) {
    ScratchDir dir;
    const std::string d64 = vantrel::test::write_disk(
        dir / "chain.d64", "chain",
        {{"BOOT", basic_file({{10, "IF A=0 THEN A=1:LOAD\"CODE\",8,1"},
                              {20, "IF A=1 THEN A=2:LOAD\"NEXT\",8"},
                              {30, "PRINT \"NOT REACHED\""}})},
         {"CODE", vantrel::test::program_file(0xC000, {42})},
         {"NEXT", basic_file({{10, "PRINT \"CHAIN\";A;PEEK(49152)"}})}});
    const HeadlessRun r = run_headless({"--warp", "--seconds", "4", "--screen-text", d64}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows(r, "\nCHAIN 2  42\n")) << r.out;
    EXPECT_FALSE(shows(r, "NOT REACHED")) << r.out;
}

// Code POKEd behind a typed program, with the end pointer moved over it:
// SAVE writes it too, and the file reads back byte for byte.
TEST(HeadlessBasicFiles, SaveWritesFromTheProgramStartToItsVariables) {
    ScratchDir dir;
    const std::string d64 = vantrel::test::write_disk(dir / "blank.d64", "blank", {});
    const HeadlessRun r = run_attached(
        dir, d64, "10 REM\\nPOKE 2057,169:POKE 2058,42:POKE 2059,96:POKE 45,12\\nSAVE\"ALL\",8\\n");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(shows(r, "SAVING ALL\nREADY.")) << r.out;

    D64Image image;
    std::string error;
    ASSERT_TRUE(image.loadFromFile(d64, &error)) << error;
    const std::vector<uint8_t> program = basic_file({{10, "REM"}});
    std::vector<uint8_t> expected(program.begin(), program.end());
    expected.insert(expected.end(), {169, 42, 96});
    EXPECT_EQ(image.loadFileData("ALL").value_or(std::vector<uint8_t>{}), expected);

    // Read back by cbmconvert too, a reader that is none of ours.
    if (std::system("command -v cbmconvert >/dev/null 2>&1") != 0) GTEST_SKIP() << "cbmconvert is not installed";
    const std::string out = dir / "extracted";
    std::filesystem::create_directories(out);
    ASSERT_EQ(std::system(("cd '" + out + "' && cbmconvert -N -d '" + d64 + "' >/dev/null 2>&1").c_str()), 0);
    EXPECT_EQ(vantrel::test::read_file(out + "/all.prg"), expected);
}

// A SAVE to a full disk: SAVING and READY as on the stock machine, and the
// drive's error waits on channel 15.
TEST(HeadlessBasicFiles, AFullDiskSaveShowsOnlyTheDriveStatus) {
    ScratchDir dir;
    D64Image image;
    std::string error;
    ASSERT_TRUE(image.create_empty(D64Image::DiskFormat::D64, "full", "fu", &error)) << error;
    for (int i = 0; image.free_blocks() > 0; ++i) {
        const size_t blocks = std::min<size_t>(image.free_blocks(), 200);
        ASSERT_TRUE(image.save_prg_file("FILL" + std::to_string(i),
                                        vantrel::test::program_file(0x1000, std::vector<uint8_t>(blocks * 254 - 2, 7)),
                                        &error))
            << error;
    }
    const std::string d64 = dir / "full.d64";
    ASSERT_TRUE(image.save_to_file(d64, &error)) << error;

    const HeadlessRun r =
        run_attached(dir, d64, "10 REM\\nSAVE\"X\",8\\nOPEN 15,8,15:INPUT#15,E,E$,T,S:CLOSE 15:PRINT E;E$;T;S\\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows(r, "SAVING X\nREADY.\n")) << r.out;
    EXPECT_TRUE(shows(r, "\n 72 DISK FULL 0  0\n")) << r.out;
    EXPECT_FALSE(shows(r, "ERROR")) << r.out;
}

// A tape that holds no program, and one whose data block fails its
// checksum: the LOAD fails at READY and nothing is typed after it.
TEST(HeadlessBasicFiles, AFailedTapeLoadTypesNothing) {
    vantrel::test::KernalTapeBuilder leader_only;
    leader_only.leader(4000);
    vantrel::test::KernalTapeBuilder bad_checksum;
    bad_checksum.leader(400).header(0xC000, 0xC003).leader(200);
    for (uint8_t c = 0x89; c > 0x80; --c) bad_checksum.byte(c);
    bad_checksum.byte(0xA9).byte(0x2A).byte(0x60).byte(0x00).end_of_data().leader(60);

    for (const auto* tape : {&leader_only, &bad_checksum}) {
        ScratchDir dir;
        const std::string path = dir / "tape.tap";
        vantrel::test::write_file(path, vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape->pulses)));
        const HeadlessRun r = run_headless({"--warp", "--seconds", "4", "--screen-text", path}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(shows(r, "?FILE NOT FOUND ERROR\nREADY.\n")) << r.out;
        EXPECT_EQ(after_last_ready(r), std::vector<std::string>{}) << r.out;
    }
}

// Simons' BASIC's EXIT IF leaves the loop only once its condition holds.
TEST(HeadlessBasicFiles, ExitIfLeavesTheLoopWhenItsConditionHolds) {
    ScratchDir dir;
    const HeadlessRun r = run_headless({"--warp", "--seconds", "10", "--screen-text", "--simons-basic", "--type",
                                        "10 LOOP:I=I+1\\n20 EXIT IF I=5\\n30 END LOOP\\n40 PRINT \"I IS\";I\\nRUN\\n"},
                                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(shows(r, "\nI IS 5\n")) << r.out;
}
