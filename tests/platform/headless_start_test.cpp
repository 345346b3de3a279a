// Media started as FILE or put in with --attach, on the real machine with no
// ROM image anywhere: the machine is switched on afresh, waits for READY and
// loads and runs the file itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/apple/image_audio_files.h"
#include "support/disk_builder.h"
#include "support/file_size_limit.h"
#include "support/hostile_files.h"
#include "support/paths.h"
#include "support/sid_file.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ScratchDir;
namespace fs = std::filesystem;

namespace {

int find_line(const std::vector<std::string>& lines, const std::string& wanted) {
    const auto at = std::find(lines.begin(), lines.end(), wanted);
    return at == lines.end() ? -1 : int(at - lines.begin());
}

std::string basic_1042(const ScratchDir& dir) {
    const std::string path = dir / "prog.prg";
    vantrel::test::write_file(path, vantrel::test::basic_program_file("PRINT 1000+42"));
    return path;
}

}  // namespace

TEST(HeadlessStart, ABasicProgramRunsAndTypingWaitsForItsReady) {
    ScratchDir dir;
    const HeadlessRun r = run_headless(
        {"--warp", "--seconds", "10", "--screen-text", "--type", "PRINT 7\\n", basic_1042(dir)}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const int result = find_line(r.lines, " 1042");
    ASSERT_GE(result, 0) << r.out;
    // Typed once the program had ended at READY., not into the start-up.
    const int typed = find_line(r.lines, "PRINT 7");
    ASSERT_GT(typed, result) << r.out;
    EXPECT_EQ(r.lines[size_t(typed - 1)], "READY.") << r.out;
    EXPECT_EQ(find_line(r.lines, " 7"), typed + 1) << r.out;
}

TEST(HeadlessStart, ADiskRunsAsFileAndAttachedWithTypedCommands) {
    if (!vantrel::test::cc1541_installed()) GTEST_SKIP() << "cc1541 is not installed";
    ScratchDir dir;
    const std::string d64 = vantrel::test::write_cc1541_disk(
        dir / "disk.d64", "test disk", {{"PROG", vantrel::test::basic_program_file("PRINT 1000+42")}});
    const HeadlessRun file = run_headless({"--warp", "--seconds", "10", "--screen-text", d64}, dir);
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_GE(find_line(file.lines, " 1042"), 0) << file.out;

    const HeadlessRun attached = run_headless(
        {"--warp", "--seconds", "10", "--screen-text", "--attach", d64, "--type", "LOAD\"*\",8\\nRUN\\n"}, dir);
    ASSERT_EQ(attached.status, 0) << attached.err;
    EXPECT_GE(find_line(attached.lines, " 1042"), 0) << attached.out;
}

// A disk the loader refuses ends the run in the frame of the load: one
// line, nothing printed, no picture, and the sound file begun is gone.
TEST(HeadlessStart, ARefusedStartLeavesNothingBehind) {
    ScratchDir dir;
    // A raw disk of a version no reader knows: refused only when read.
    const std::string g64 = dir / "version.g64";
    dir.write("version.g64", std::string("GCR-1541\x01\x54\x00\x1F", 12) + std::string(1000, '\0'));
    const HeadlessRun r = run_headless(
        {"--warp", "--seconds", "10", "--screen-text", "--png", dir / "x.png", "--wav", dir / "x.wav", g64}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vantrel-headless: " + g64 + ": Unsupported G64 version: 1\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "x.png"));
    EXPECT_FALSE(fs::exists(dir / "x.wav"));

    dir.write("notes.txt", "text");
    const HeadlessRun text = run_headless({"--frames", "1", dir / "notes.txt"}, dir);
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.err, "vantrel-headless: " + (dir / "notes.txt") + ": unsupported file type\n");
}

// A run too short for the machine to come to READY never starts FILE: that
// is an error, not a silent success.
TEST(HeadlessStart, AFileTheRunEndedBeforeIsNotStarted) {
    ScratchDir dir;
    const std::string program = basic_1042(dir);
    const HeadlessRun r = run_headless({"--warp", "--frames", "5", "--screen-text", "--png", dir / "x.png", program}, dir);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vantrel-headless: " + program +
                         " was not started: the run ended before the machine was ready\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir / "x.png"));
}

TEST(HeadlessStart, AJamIsToldWithItsAddressAndOpcode) {
    ScratchDir dir;
    const std::string program = dir / "jam.prg";
    vantrel::test::write_file(program, {0x00, 0xC0, 0xEA, 0x02});  // NOP, JAM at $C001
    const HeadlessRun r = run_headless({"--warp", "--frames", "200", program}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "vantrel-headless: CPU JAM $02 @ $C001\n");
}

// A dump of the jam's RAM refused at its name (a link, a pipe) is said
// beside the jam, and nothing is written through the link: a file not
// written, the run fails.
TEST(HeadlessStart, ARefusedJamDumpIsSaid) {
    const std::string pipe = "not a regular file (a pipe, device or socket)";
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "a pipe" : "a link");
        ScratchDir dir;
        ScratchDir outside;
        outside.write("notes.txt", "notes");
        const std::string program = dir / "jam.prg";
        vantrel::test::write_file(program, {0x00, 0xC0, 0xEA, 0x02});
        std::optional<vantrel::test::GuardedFifo> guard;
        if (fifo) guard.emplace(dir / "c64_jam_ram.bin");
        else fs::create_symlink(outside / "notes.txt", dir / "c64_jam_ram.bin");
        const HeadlessRun r = run_headless({"--warp", "--frames", "200", program}, dir);
        EXPECT_EQ(r.status, 1);
        const std::string why = fifo ? pipe : "a symbolic link, never written through";
        EXPECT_EQ(r.err, "vantrel-headless: CPU JAM $02 @ $C001 (RAM not dumped: c64_jam_ram.bin: " + why + ")\n");
        EXPECT_EQ(vantrel::test::read_file(outside / "notes.txt"), (std::vector<uint8_t>{'n', 'o', 't', 'e', 's'}));
        if (guard) {
            EXPECT_FALSE(guard->waited());
        }
    }
}

// A dump of the jam's RAM that cannot be written (no room: a file size
// limit) is said with its cause beside the jam, and nothing is left; the
// run fails.
TEST(HeadlessStart, AJamDumpThatCannotBeWrittenSaysWhy) {
    ScratchDir dir;
    const std::string program = dir / "jam.prg";
    vantrel::test::write_file(program, {0x00, 0xC0, 0xEA, 0x02});
    HeadlessRun r;
    {
        vantrel::test::FileSizeLimit full(1000);
        r = run_headless({"--warp", "--frames", "200", program}, dir);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("vantrel-headless: CPU JAM $02 @ $C001 (RAM not dumped: ") + std::strerror(EFBIG) +
                         ")\n");
    EXPECT_FALSE(fs::exists(dir / "c64_jam_ram.bin"));
}

// A tune given as FILE plays at once; a truncated one is refused with the
// player's text.
TEST(HeadlessStart, ASidTunePlaysAndATruncatedOneIsRefused) {
    ScratchDir dir;
    vantrel::test::SidFileSpec spec;
    spec.data = vantrel::test::asm_program("sid_tune");
    const std::string tune = vantrel::test::write_sid_file(dir / "tune.sid", spec);
    const HeadlessRun r = run_headless({"--warp", "--seconds", "1", "--wav", dir / "t.wav", tune}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    vantrel::apple::WavContents wav;
    std::string error;
    ASSERT_TRUE(vantrel::apple::read_wav(dir / "t.wav", wav, &error)) << error;
    int peak = 0;
    for (const int16_t s : wav.samples) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 1000) << "the tune sounds";

    dir.write("short.sid", std::string(50, 'P'));
    const HeadlessRun bad = run_headless({"--frames", "1", dir / "short.sid"}, dir);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "vantrel-headless: " + (dir / "short.sid") + ": SID file too small / truncated\n");
    EXPECT_EQ(bad.out, "");
}
