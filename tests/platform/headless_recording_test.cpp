// Rewind, AVI recording and the composite filter through the headless
// runner, on the real machine with a cartridge that counts frames on screen.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/chips/video_filter.h"
#include "core/common/machine_timing.h"
#include "support/avi_reader.h"
#include "support/file_size_limit.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::png_pixels;
using vantrel::test::ScopedEnv;
using vantrel::test::ScratchDir;

namespace {

// The frame-counting cartridge as a CRT file in the folder.
std::string counting_cartridge(const ScratchDir& dir) {
    std::vector<uint8_t> rom = vantrel::test::asm_program("cart_frame_count");
    rom.resize(0x2000, 0xFF);
    const std::string path = dir / "count.crt";
    vantrel::test::write_file(path, vantrel::test::crt_image({}, {{rom}}));
    return path;
}

// The four hex digits the cartridge shows on the second screen line.
int shown_count(const HeadlessRun& r) {
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.lines.size() < 2 || r.lines[1].size() < 4) {
        ADD_FAILURE() << r.out;
        return -1;
    }
    return std::stoi(r.lines[1].substr(0, 4), nullptr, 16);
}

}  // namespace

TEST(HeadlessRecording, RewindAtFrame400TakesTheCountBack) {
    ScratchDir data;
    const std::string crt = counting_cartridge(data);
    // The cartridge starts with the power-cycled machine; the rewind history
    // begins there.
    const int plain = shown_count(vantrel::test::run_headless({"--warp", "--frames", "760", "--screen-text", crt}, data));
    const int rewound = shown_count(
        vantrel::test::run_headless({"--warp", "--frames", "760", "--rewind-at", "560", "--screen-text", crt}, data));
    ASSERT_GT(plain, 500);
    // 15 points of 10 frames back, reached 25 frames after the key.
    EXPECT_GE(plain - rewound, 175);
    EXPECT_LE(plain - rewound, 184);
}

// Fifty frames are too few for a FILE to start: the machine records its
// own start and a line typed at READY.
TEST(HeadlessRecording, AviHoldsEveryPictureAndTheLastIsThePng) {
    ScratchDir data;
    const std::string avi_path = data / "out.avi";
    const std::string png = data / "last.png";
    const HeadlessRun r = vantrel::test::run_headless(
        {"--warp", "--frames", "50", "--avi", avi_path, "--png", png, "--type", "PRINT 1\\n"}, data);
    ASSERT_EQ(r.status, 0) << r.err;
    const vantrel::test::AviFile avi(avi_path);
    EXPECT_EQ(avi.count("00db"), 50u);
    EXPECT_EQ(avi.u32(48), 50u);
    EXPECT_EQ(avi.picture(49), png_pixels(png));
    EXPECT_NE(avi.picture(0), avi.picture(49)) << "the typed line shows";
    // 50 PAL frames of sound, pulled as the app does.
    EXPECT_EQ(avi.u32(264), 43990u);
    EXPECT_EQ(avi.samples().size(), 43990u);
}

// The disk fills up during the run: the run fails with one line, and the
// recording's path holds what it held before, with nothing beside it.
TEST(HeadlessRecording, AFullDiskLeavesNoPartialRecording) {
    ScratchDir data;
    ScratchDir out;
    const std::string avi_path = out / "full.avi";
    vantrel::test::write_file(avi_path, {'o', 'l', 'd'});
    HeadlessRun r;
    {
        vantrel::test::FileSizeLimit full(1 << 20);
        r = vantrel::test::run_headless({"--warp", "--frames", "20", "--avi", avi_path}, data);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vantrel-headless: " + avi_path + ": cannot write the recording: File too large\n");
    EXPECT_EQ(vantrel::test::read_file(avi_path), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out.path()), {}), 1);
}

TEST(HeadlessRecording, TheCrtFilterShowsTheNormalFormOfThePicture) {
    ScratchDir data;
    const std::string plain_png = data / "plain.png";
    const std::string filtered_png = data / "filtered.png";
    ASSERT_EQ(vantrel::test::run_headless({"--warp", "--frames", "30", "--png", plain_png}, data).status, 0);
    {
        ScopedEnv filter("VANTREL_CRT_FILTER", "1");
        ASSERT_EQ(vantrel::test::run_headless({"--warp", "--frames", "30", "--png", filtered_png}, data).status, 0);
    }
    const std::vector<uint32_t> plain = png_pixels(plain_png);
    std::vector<uint32_t> expected;
    VideoFilter::apply_composite(plain.data(), 384, 272, false, expected);
    EXPECT_EQ(png_pixels(filtered_png), expected);
    EXPECT_NE(plain, expected);
}

// Each picture lasts its frame, 19,656 cycles of 985,248 Hz on PAL and
// 17,095 of 1,022,727 Hz on NTSC, so sound and pictures last the same for
// any length: 10 s, and several minutes, of which an AVI holds the first
// 2 GiB (about 100 s of pictures), sound and pictures ending together, and
// the run says so.
namespace {

void expect_sound_and_pictures_in_step(const char* seconds) {
    ScratchDir data;
    for (const bool ntsc : {false, true}) {
        SCOPED_TRACE(std::string(ntsc ? "NTSC " : "PAL ") + seconds + " s");
        const std::string path = data / "long.avi";
        std::vector<std::string> args = {"--warp", "--seconds", seconds, "--avi", path};
        if (ntsc) args.push_back("--ntsc");
        const HeadlessRun r = vantrel::test::run_headless(args, data);
        ASSERT_EQ(r.status, 0) << r.err;
        const vantrel::test::AviLengths l = vantrel::test::avi_lengths(path);
        const double frame = machine_timing::frame_seconds(ntsc);
        EXPECT_NEAR(l.frame_seconds(), frame, 1e-12);
        EXPECT_EQ(l.us_per_frame, uint32_t(frame * 1e6));
        EXPECT_NEAR(l.video_seconds(), l.sound_seconds(), frame);
        if (std::stod(seconds) <= 60.0) {
            EXPECT_NEAR(l.video_seconds(), std::stod(seconds), frame);
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_GT(l.video_seconds(), 90.0);
            EXPECT_NE(r.err.find(path + ": the recording reached the AVI size limit of 2 GiB"), std::string::npos)
                << r.err;
        }
        std::filesystem::remove(path);
    }
}

}  // namespace

TEST(HeadlessRecording, SoundAndPicturesLastTheSame) { expect_sound_and_pictures_in_step("10"); }

TEST(HeadlessRecording, SoundAndPicturesLastTheSameUpToTheSizeLimit) {
    // Each run writes a 2 GiB file, removed before the next.
    std::error_code ec;
    const auto space = std::filesystem::space(testing::TempDir(), ec);
    if (ec || space.available < (uint64_t(3) << 30)) GTEST_SKIP() << "less than 3 GiB free for the 2 GiB recording";
    expect_sound_and_pictures_in_step("180");
}
