// vantrel-headless --profile dtv over a synthetic Direct-to-TV flash whose
// KERNAL uses the DMA unit, the register aliasing, a remapped segment, BRA,
// the blitter and the 8-bit border colour.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/media_images.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ScratchDir;

TEST(HeadlessDtv, FlashProgramShowsWhatOnlyTheDirectToTvMakes) {
    ScratchDir data;
    // Stores the synthetic flash as roms/dtv/flash.u2 in the empty data folder, the first of the
    // flash names the runner searches, with one entry, DTVMENU, at 0x20000.
    vantrel::test::write_file(data / "roms/dtv/flash.u2", vantrel::test::dtv_flash_image({{"DTVMENU", 0x20000}}));
    const std::string png = data / "frame.png";
    const HeadlessRun r =
        run_headless({"--profile", "dtv", "--warp", "--seconds", "2", "--screen-text", "--png", png}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    // --screen-text prints the whole 25-row text screen, so row indexes below are screen rows.
    ASSERT_EQ(r.lines.size(), 25u);
    EXPECT_EQ(r.lines[0], "DMA FROM FLASH");
    EXPECT_EQ(r.lines[1], "ALIAS XY");
    EXPECT_EQ(r.lines[2], "SEGMENT M");
    EXPECT_EQ(r.lines[3], "BRA OK");
    EXPECT_EQ(r.lines[5], "DMA FROM FLASH");

    const std::vector<uint32_t> pixels = vantrel::test::png_pixels(png);
    ASSERT_FALSE(pixels.empty());
    // The top border: DTV colour 7, grey 119.
    EXPECT_EQ(pixels[size_t(10) * 384 + 200] & 0xFFFFFFu, 0x777777u);
}

TEST(HeadlessDtv, ProfileWithoutItsRomsDoesNotStart) {
    ScratchDir data;
    // The upper-case "DTV" is still taken as the profile: the run fails with the missing-ROM
    // status 1, not the unknown-profile status 2.
    const HeadlessRun r = run_headless({"--profile", "DTV", "--warp", "--frames", "1", "--screen-text"}, data);
    EXPECT_EQ(r.status, 1);
    // Every flash path is tried before falling back to the three C64 ROMs, and the message names
    // them all.
    EXPECT_EQ(r.err, "vantrel-headless: ROM profile C64 Direct-to-TV is not available: no Direct-to-TV flash image "
              "(dtv/flash.u2, flash.u2, dtv/dtvrom_vantrel.bin, dtvrom_vantrel.bin, dtv/dtvrom.bin, dtvrom.bin); "
              "nor the C64 BASIC, character ROM and KERNAL\n");
    // The machine never starts, so nothing reaches stdout.
    EXPECT_TRUE(r.out.empty());

    const HeadlessRun unknown = run_headless({"--profile", "c128", "--frames", "1"}, data);
    // Status 2 keeps an unknown profile name apart from a known profile whose ROMs are missing.
    EXPECT_EQ(unknown.status, 2);
    EXPECT_NE(unknown.err.find("--profile"), std::string::npos) << unknown.err;
}

TEST(HeadlessDtv, SoftKernalProfileStartsWithoutRoms) {
    ScratchDir data;
    const HeadlessRun r = run_headless({"--profile", "sk", "--warp", "--frames", "20", "--screen-text"}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    bool ready = false;
    // READY. has no fixed row, so every row is checked.
    for (const std::string& line : r.lines) ready = ready || line == "READY.";
    EXPECT_TRUE(ready) << r.out;
}
