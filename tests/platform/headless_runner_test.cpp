/*
 * Checks the headless runner's option parsing, frame counting, typed-text handling, exit statuses
 * and outputs, mostly without a real machine. `run` takes the arguments, an output stream, an
 * error stream and a factory that builds the core from the parsed Options. Most tests go through
 * run_with_fake, whose FakePlatformCore appends the name of each call the runner makes to a
 * vector, so a test can compare that call sequence exactly. Tests that must watch frames or change
 * the fake's answers build their own core in the factory. The pure helpers (parse_options,
 * frames_to_run, frames_left, expand_typed_text, usage_text) are called directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/common/machine_timing.h"
#include "platform/apple/image_audio_files.h"
#include "platform/headless/headless_runner.h"
#include "support/paths.h"
#include "support/hostile_files.h"
#include "support/temp_dir.h"
#include "tests/platform/fake_platform_core.h"

using namespace vantrel::headless;
using vantrel::test::FakePlatformCore;

namespace {

struct FakeRun {
    int status = -1;
    std::string out;
    std::string err;
    // The names of the core's calls in the order the runner made them, empty when the runner
    // stopped before creating or using the core.
    std::vector<std::string> calls;
};

// With init_ok false the fake's start-up fails; init_error is the reason the fake gives, and with
// the default empty text the runner falls back to its generic message.
FakeRun run_with_fake(const std::vector<std::string>& args, bool init_ok = true,
                      const std::string& init_error = {}) {
    FakeRun result;
    std::ostringstream out, err;
    // The factory captures result by reference and points echo into result.calls; run returns
    // before result does, so the vector outlives every call the core records.
    result.status = run(args, out, err, [&](const Options&) {
        auto core = std::make_unique<FakePlatformCore>();
        core->init_result = init_ok;
        core->error_text = init_error;
        core->echo = &result.calls;
        return core;
    });
    result.out = out.str();
    result.err = err.str();
    return result;
}

// Counts newline characters, so a one-line error gives 1 and a full text screen gives 25.
int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

}  // namespace

TEST(HeadlessRunner, ParsesTheDocumentedOptions) {
    const ParseResult r = parse_options({"--seconds", "2.5", "--warp", "--ntsc", "--simons-basic", "--data-dir",
                                         "/tmp/d", "--type=LIST\\n", "--screen-text", "--png", "a.png",
                                         "--wav=b.wav", "game.prg"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_DOUBLE_EQ(r.options.seconds, 2.5);
    EXPECT_TRUE(r.options.warp);
    EXPECT_TRUE(r.options.ntsc);
    EXPECT_TRUE(r.options.simons_basic);
    EXPECT_EQ(r.options.data_dir, "/tmp/d");
    // The text is stored as typed, backslash and n included; turning them into RETURN is left to
    // expand_typed_text.
    EXPECT_EQ(*r.options.type_text, "LIST\\n");
    EXPECT_TRUE(r.options.screen_text);
    EXPECT_EQ(r.options.png_path, "a.png");
    EXPECT_EQ(r.options.wav_path, "b.wav");
    EXPECT_EQ(r.options.file, "game.prg");
    // With --ntsc the 2.5 s count NTSC frames: 2.5 s at 1,022,727 / 17,095 = 59.83 frames per
    // second is 149.6, rounded to 150.
    EXPECT_EQ(frames_to_run(r.options), 150);

    const ParseResult d = parse_options({});
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(frames_to_run(d.options), 251);  // five PAL seconds: 250.6 frames of 19,656 cycles at 985,248 Hz
    EXPECT_EQ(frames_to_run(parse_options({"--frames", "7"}).options), 7);
    EXPECT_EQ(d.options.reu_kb, 0);  // no REU, as the app
    EXPECT_EQ(parse_options({"--reu", "512"}).options.reu_kb, 512);
    EXPECT_EQ(parse_options({"--reu=16384"}).options.reu_kb, 16384);
    // No profile is chosen unless one is given; a profile is accepted both as a separate value and
    // after an equals sign.
    EXPECT_FALSE(d.options.rom_profile);
    EXPECT_EQ(parse_options({"--profile", "DTV"}).options.rom_profile, rom_profiles::C64DirectToTV);
    EXPECT_EQ(parse_options({"--profile=st"}).options.rom_profile, rom_profiles::StockKernal);
}

// --seconds are the machine's own seconds, counted under whichever standard
// runs: the whole frames nearest to the time left.
TEST(HeadlessRunner, SecondsAreTheMachinesOwn) {
    const Options thirty = parse_options({"--seconds", "30"}).options;
    const double pal = machine_timing::frame_seconds(false);
    const double ntsc = machine_timing::frame_seconds(true);
    // frames_left takes the options, the frames and the machine seconds already run, and the
    // standard now running.
    EXPECT_EQ(frames_left(thirty, 0, 0.0, false), 1504);  // 30 x 50.12
    EXPECT_EQ(frames_left(thirty, 0, 0.0, true), 1795);   // 30 x 59.83
    // Ten PAL seconds run, then the machine switched to NTSC.
    EXPECT_EQ(frames_left(thirty, 501, 501 * pal, true), std::llround((30.0 - 501 * pal) / ntsc));
    EXPECT_EQ(frames_left(thirty, 1504, 1504 * pal, false), 0);
    // A run past its time would give a negative count; the result is held at zero.
    EXPECT_EQ(frames_left(thirty, 1600, 1600 * pal, false), 0) << "never below none";
    const Options seven = parse_options({"--frames", "7"}).options;
    // For --frames the seconds and the standard play no part: 7 asked minus 5 run leaves 2.
    EXPECT_EQ(frames_left(seven, 5, 5 * ntsc, true), 2) << "a frame count is a frame count";
}

TEST(HeadlessRunner, RejectsWhatItDoesNotKnow) {
    // Each case lacks a value, has a value of the wrong form or outside the range (an REU of 16385
    // KB or more), or combines options that exclude each other, such as --seconds with --frames or
    // two files.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},           {"-x"},
        {"--seconds"},         {"--seconds", "ten"},
        {"--seconds", "-1"},   {"--seconds", "nan"},
        {"--frames", "1.5"},   {"--frames", "-3"},
        {"--seconds", "1", "--frames", "2"},
        {"--warp=yes"},        {"a.prg", "b.prg"},
        {"--png"},             {"--data-dir", ""},
        {"--reu", "-1"},       {"--reu", "16385"},
        {"--reu", "1.5"},      {"--reu", ""},
        {"--reu", "123456"},
        {"--profile"},         {"--profile", "openrom"},
        {"--profile", ""},
        {"--avi"},             {"--avi", ""},
        {"--rewind-at", "x"},  {"--rewind-at", "-1"},
    };
    for (const auto& args : bad) {
        const ParseResult r = parse_options(args);
        // args[0] names the failing case; every error must be a single, non-empty line so it can
        // be printed as one message.
        EXPECT_FALSE(r.ok) << args[0];
        EXPECT_FALSE(r.error.empty());
        EXPECT_EQ(r.error.find('\n'), std::string::npos);
    }
}

TEST(HeadlessRunner, TypedTextTurnsBackslashNIntoReturn) {
    EXPECT_EQ(expand_typed_text("PRINT 6*7\\n"), "PRINT 6*7\n");
    EXPECT_EQ(expand_typed_text("A\nB"), "A\nB");
    // Only a backslash directly followed by n becomes RETURN; a real newline passes through, and
    // any other backslash, including a trailing one, stays.
    EXPECT_EQ(expand_typed_text("C:\\x\\"), "C:\\x\\");
}

TEST(HeadlessRunner, ExitStatuses) {
    // An unknown option ends the run with status 2 before the factory is ever used.
    FakeRun unknown = run_with_fake({"--what"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(count_lines(unknown.err), 1);
    EXPECT_TRUE(unknown.calls.empty());  // nothing was started

    FakeRun unreadable = run_with_fake({"/nonexistent/game.d64"});
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(count_lines(unreadable.err), 1);

    // Status 1 means the core was built but could not start.
    FakeRun cannot_start = run_with_fake({"--frames", "1"}, false);
    EXPECT_EQ(cannot_start.status, 1);
    EXPECT_NE(cannot_start.err.find("Failed to initialize emulator core"), std::string::npos);

    // A core that knows why it could not start is quoted as it is.
    FakeRun explained = run_with_fake({"--frames", "1"}, false, "ROM profile SuperCPU is not available");
    EXPECT_EQ(explained.status, 1);
    EXPECT_EQ(explained.err, "vantrel-headless: ROM profile SuperCPU is not available\n");

    FakeRun help = run_with_fake({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--screen-text"), std::string::npos);

    // The fake's screen is 25 lines with READY. at the top, and --screen-text prints all of them.
    FakeRun ok = run_with_fake({"--frames", "3", "--warp", "--screen-text"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(count_lines(ok.out), 25);
    EXPECT_EQ(ok.out.substr(0, 7), "READY.\n");
}

TEST(HeadlessRunner, MediaFileRefusedByTheCoreIsReported) {
    // The file holds only a two-byte load address; the core built by run_with_fake refuses to run
    // it, and that refusal is reported with status 2.
    const std::string path = testing::TempDir() + "runner_media.prg";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("\x01\x08", f);
    std::fclose(f);
    FakeRun r = run_with_fake({"--frames", "1", path});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Failed to fresh start and run file"), std::string::npos);
    std::remove(path.c_str());
}

TEST(HeadlessRunner, WarpRunsOneFramePerCallAndTypesAtTheReadyPrompt) {
    FakeRun r = run_with_fake({"--frames", "4", "--warp", "--type", "RUN\\n"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The fake shows READY. at once: R goes down after the first frame and
    // up three frames later. After the run the runner asks whether the
    // processor jammed, and names what it had no time to type.
    const std::vector<std::string> expected = {"warp on", "press 1,2", "release 1,2", "jam text"};
    EXPECT_EQ(r.calls, expected);
    // Four frames leave time only for the R; the error names the three characters left in the form
    // they were typed, with the backslash-n shown as it was given.
    EXPECT_EQ(r.err, "vantrel-headless: the run ended before --type typed its last 3 characters: UN\\n\n");
}

// Keys go down and up at the same frames of the machine whether each call
// runs one frame (warp) or as many as it may (paced, catching up), so one
// script types alike in both.
TEST(HeadlessRunner, TypedKeysFollowTheMachinesFramesNotTheCalls) {
    // Runs the same script with warp and without. The probe reads the fake's last recorded call
    // and its frame count, keeping only key presses and releases, so the two runs can be compared
    // frame by frame.
    const auto keys = [](bool warp) {
        std::vector<std::string> keys;
        std::vector<std::string> args = {"--frames", "24", "--type", "a!"};
        if (warp) args.push_back("--warp");
        std::ostringstream out, err;
        const int status = run(args, out, err, [&](const Options&) {
            auto core = std::make_unique<FakePlatformCore>();
            // Without warp this fake runs every frame it is allowed per call, so a paced call can
            // cover several frames; keys must still land on the same frames.
            core->runs_every_frame_allowed = true;
            core->probe = [&keys, fake = core.get()] {
                const std::string& call = fake->calls.back();
                if (call.rfind("press", 0) == 0 || call.rfind("release", 0) == 0)
                    keys.push_back(std::to_string(fake->frames_run) + " " + call);
            };
            return core;
        });
        EXPECT_EQ(status, 0) << err.str();
        EXPECT_EQ(err.str(), "");
        return keys;
    };
    // A at once, then SHIFT around 1 for the exclamation mark, a step every
    // three frames.
    const std::vector<std::string> expected = {"1 press 2,1",   "4 release 2,1",  "7 press 7,1",
                                               "10 press 0,7",  "13 release 0,7", "16 release 7,1"};
    // The steps fall on frames 1, 4, 7, 10, 13 and 16, all within the 24 frames, so nothing is
    // left untyped and err stays empty.
    EXPECT_EQ(keys(true), expected);
    EXPECT_EQ(keys(false), expected);
}

TEST(HeadlessRunner, PngHoldsTheLastFrame) {
    const std::string path = testing::TempDir() + "runner_frame.png";
    FakeRun r = run_with_fake({"--frames", "2", "--warp", "--png", path});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(vantrel::apple::read_png_rgba(path, pixels, w, h, &error)) << error;
    ASSERT_EQ(w, 384);
    ASSERT_EQ(h, 272);
    // Every pixel must equal the fake's pattern for its index, so the PNG is the fake's frame with
    // no scaling or change of colour order.
    for (size_t i = 0; i < pixels.size(); ++i) ASSERT_EQ(pixels[i], FakePlatformCore::pattern(i)) << i;
    std::remove(path.c_str());
}

TEST(HeadlessRunner, WavHoldsTheSoundOfEveryEmulatedFrame) {
    const std::string path = testing::TempDir() + "runner_sound.wav";
    FakeRun r = run_with_fake({"--frames", "50", "--warp", "--wav", path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.calls.front(), "warp on");
    // In warp the runner turns warp on and then asks for audio in warp, because sound is only
    // produced in warp when requested.
    EXPECT_EQ(r.calls.at(1), "warp audio on");
    vantrel::apple::WavContents wav;
    std::string error;
    ASSERT_TRUE(vantrel::apple::read_wav(path, wav, &error)) << error;
    EXPECT_EQ(wav.sample_rate, 44100);
    EXPECT_EQ(wav.channels, 1);
    // 50 PAL frames of 19,656 cycles at 985,248 Hz.
    EXPECT_EQ(wav.samples.size(), 43990u);
    // The sample 0.25 scaled by 32768 gives 8192.
    EXPECT_EQ(wav.samples.front(), 8192);  // the fake's 0.25
    std::remove(path.c_str());
}

TEST(HeadlessRunner, UnwritableOutputIsAFailure) {
    FakeRun r = run_with_fake({"--frames", "1", "--warp", "--png", "/nonexistent-dir/x.png"});
    // A PNG that cannot be written after a run that went well still gives status 1, with the path
    // in the message.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("/nonexistent-dir/x.png"), std::string::npos);
}

// A pipe, a link to one and a folder stand in for device nodes: every
// output option refuses them with one line before the run, untouched.
TEST(HeadlessRunner, EachOutputRefusesWhatIsNotARegularFile) {
    vantrel::test::TempDir dir;
    // A symbolic link pointing at the pipe must be refused just like the pipe it leads to.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("pipe", dir.file("link").c_str()), 0);
    std::filesystem::create_directory(dir.file("folder"));
    // Saving a state also writes a preview beside it, so a pipe at state.png must make a save to
    // state.csf fail as well.
    ASSERT_EQ(::mkfifo(dir.file("state.png").c_str(), 0600), 0);  // where a state's preview goes
    const std::string pipe_reason = "not a regular file (a pipe, device or socket)";
    const struct {
        std::string option, path, reason;
    } cases[] = {
        {"--png", dir.file("pipe"), pipe_reason},       {"--wav", dir.file("link"), pipe_reason},
        {"--avi", dir.file("folder"), "a folder, not a file"}, {"--save-state", dir.file("pipe"), pipe_reason},
        {"--save-state", dir.file("state.csf"), pipe_reason},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + " " + c.path);
        FakeRun r = run_with_fake({"--frames", "1", "--warp", c.option, c.path});
        EXPECT_EQ(r.status, 1);
        // For the .csf case the message names the preview path, because that is the file that
        // cannot be written.
        const std::string named = c.path.ends_with(".csf") ? dir.file("state.png") : c.path;
        EXPECT_EQ(r.err, "vantrel-headless: cannot write " + named + ": " + c.reason + "\n");
        EXPECT_TRUE(r.calls.empty()) << "nothing ran";
    }
    EXPECT_TRUE(std::filesystem::is_fifo(dir.file("pipe")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link")));
    EXPECT_TRUE(std::filesystem::is_empty(dir.file("folder")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("state.csf")));
    // Only the four entries made above remain: nothing was created beside them, and no state file
    // was written.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

TEST(HeadlessRunner, RecordsTheWholeRunAndRewindsAfterTheGivenFrame) {
    // Both the separate and the equals form are accepted, and rewind_at holds the frame number.
    const ParseResult p = parse_options({"--avi", "r.avi", "--rewind-at=7"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.avi_path, "r.avi");
    EXPECT_EQ(p.options.rewind_at, 7);

    FakeRun r = run_with_fake({"--frames", "4", "--warp", "--rewind-at", "2", "--avi", "r.avi"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The recording takes the sound, which the SIDs make in warp when asked.
    const std::vector<std::string> expected = {"warp on", "warp audio on", "record r.avi", "rewind after 2",
                                               "jam text", "stop recording"};
    EXPECT_EQ(r.calls, expected);

    FakeRun paced = run_with_fake({"--frames", "3", "--rewind-at", "1"});
    ASSERT_EQ(paced.status, 0) << paced.err;
    // A paced run makes no warp calls, yet the rewind still comes after the given frame.
    EXPECT_EQ(paced.calls, (std::vector<std::string>{"rewind after 1", "jam text"})) << "paced ticks stop at the frame too";
}

// A recording that reached the AVI's size limit before the run ended is
// whole, and one line says how much of the run it holds; --help names the
// limit.
TEST(HeadlessRunner, ARecordingCutByTheSizeLimitSaysSo) {
    std::ostringstream out, err;
    const int status = run({"--frames", "2", "--warp", "--avi", "r.avi"}, out, err, [](const Options&) {
        auto core = std::make_unique<FakePlatformCore>();
        // The fake reports the recording as cut at 102.06 s of the run; the message rounds this to
        // one decimal, 102.1.
        core->recording_cut_at = 102.06;
        return core;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err.str(), "vantrel-headless: r.avi: the recording reached the AVI size limit of 2 GiB and holds only "
                         "the first 102.1 s of the run\n");
    EXPECT_NE(usage_text().find("AVI, at most 2 GiB\n"), std::string::npos) << usage_text();
    // A recording that was not cut adds nothing to the error stream.
    EXPECT_EQ(run_with_fake({"--frames", "2", "--warp", "--avi", "r.avi"}).err, "");
}

TEST(HeadlessRunner, ARecordingThatCannotStartEndsTheRun) {
    const std::string path = testing::TempDir() + "runner_refused.avi";
    std::ostringstream out, err;
    const int status = run({"--frames", "2", "--warp", "--avi", path}, out, err, [](const Options&) {
        auto core = std::make_unique<FakePlatformCore>();
        // With tool_result false the fake refuses to start the recording, and the run ends with
        // status 1 and a message naming the path.
        core->tool_result = false;
        return core;
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.str(), "vantrel-headless: cannot record to " + path + "\n");
}

// Disks and tapes go in with --attach; what cannot be used is refused with
// one line before anything starts.
TEST(HeadlessRunner, AttachPutsInADiskOrATape) {
    const ParseResult p = parse_options({"--attach", "a.d64"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_EQ(p.options.attach_path, "a.d64");
    // Only one --attach is allowed, and its path must not be empty.
    EXPECT_FALSE(parse_options({"--attach", "a.d64", "--attach", "b.d64"}).ok);
    EXPECT_FALSE(parse_options({"--attach", ""}).ok);

    const vantrel::test::TempDir folder;
    const std::string dir = folder.path() + "/";
    // Each file holds one byte, so the runner can only decide disk or tape from the name; the
    // upper-case .D64 still goes in as a disk, while the .txt is refused below.
    for (const char* name : {"runner_attach.D64", "runner_attach.tap", "runner_attach.txt"}) {
        std::FILE* f = std::fopen((dir + name).c_str(), "wb");
        std::fputs("x", f);
        std::fclose(f);
    }
    vantrel::test::make_fifo(dir + "runner_pipe.d64");
    std::vector<std::string> calls;
    std::ostringstream out, err;
    auto accepting = [&](const Options&) {
        auto core = std::make_unique<FakePlatformCore>();
        core->media_result = true;
        core->echo = &calls;
        return core;
    };
    // Both runs share the calls vector, which therefore holds the disk, the tape and one jam check
    // after each.
    ASSERT_EQ(run({"--frames", "1", "--attach", dir + "runner_attach.D64"}, out, err, accepting), 0) << err.str();
    ASSERT_EQ(run({"--frames", "1", "--attach", dir + "runner_attach.tap"}, out, err, accepting), 0) << err.str();
    EXPECT_EQ(calls, (std::vector<std::string>{"disk " + dir + "runner_attach.D64", "jam text",
                                               "attach " + dir + "runner_attach.tap", "jam text"}));

    // The core's refusal, with the path.
    FakeRun refused = run_with_fake({"--frames", "1", "--attach", dir + "runner_attach.tap"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "vantrel-headless: " + dir + "runner_attach.tap: Failed to attach tape\n");

    const std::string untypable = "no key of the C64 types it (see --help)\n";
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--attach", dir + "runner_attach.txt"},
         "vantrel-headless: --attach " + dir + "runner_attach.txt: not a disk or tape image\n"},
        {{"--attach", dir + "missing.d64"}, "vantrel-headless: cannot read " + dir + "missing.d64: no such file\n"},
        // A pipe is never opened: reading it would wait for a writer forever.
        {{"--attach", dir + "runner_pipe.d64"},
         "vantrel-headless: cannot read " + dir + "runner_pipe.d64: not a regular file (a pipe, device or socket)\n"},
        {{dir + "runner_pipe.d64"},
         "vantrel-headless: cannot read " + dir + "runner_pipe.d64: not a regular file (a pipe, device or socket)\n"},
        {{"--attach", dir + "runner_attach.D64", dir + "runner_attach.D64"},
         "vantrel-headless: FILE and --attach exclude each other\n"},
        {{"--type", std::string(4097, 'A')}, "vantrel-headless: --type takes at most 4096 characters\n"},
        // No key types these: the runner refuses them rather than leave them out.
        {{"--type", "PRINT\"A~B\""}, "vantrel-headless: --type cannot type '~' (character 8): " + untypable},
        {{"--type", "`"}, "vantrel-headless: --type cannot type '`' (character 1): " + untypable},
        {{"--type", "A\\nB{"}, "vantrel-headless: --type cannot type '{' (character 5): " + untypable},
        {{"--type", "\xC2\xA3|"}, "vantrel-headless: --type cannot type '|' (character 2): " + untypable},
        {{"--type", "}"}, "vantrel-headless: --type cannot type '}' (character 1): " + untypable},
        {{"--type", "A\tB"}, "vantrel-headless: --type cannot type U+0009 (character 2): " + untypable},
        {{"--type", "caf\xC3\xA9"}, "vantrel-headless: --type cannot type U+00E9 (character 4): " + untypable},
        {{"--type", "A\xFF"}, "vantrel-headless: --type cannot type byte 0xFF (character 2): " + untypable},
        {{"--data-dir", dir + "runner_attach.txt/data"},
         "vantrel-headless: cannot create folder " + dir + "runner_attach.txt/data\n"},
    };
    // Every case must end with status 2 and exactly its one line, before anything runs and with
    // nothing on standard output.
    for (const auto& c : cases) {
        FakeRun r = run_with_fake(c.args);
        EXPECT_EQ(r.status, 2) << c.line;
        EXPECT_EQ(r.err, c.line);
        EXPECT_TRUE(r.calls.empty()) << c.line;
        EXPECT_EQ(r.out, "");
    }
    // 4096 characters is exactly the limit and is accepted; 4097 is refused above.
    EXPECT_EQ(run_with_fake({"--frames", "1", "--type", std::string(4096, 'A')}).status, 0);
    // --help names the signs that can be typed, none of the refused ones.
    EXPECT_NE(usage_text().find("! \" # $ % & ' ( ) * + , - . / : ; < = > ? @ [ \\ ] ^ _\n"), std::string::npos);
    for (const char* name : {"runner_attach.D64", "runner_attach.tap", "runner_attach.txt"}) std::remove((dir + name).c_str());
}

// --help and the README list the same ROM file names and folders, so the
// README cannot fall behind the catalogue.
TEST(HeadlessRunner, HelpAndReadmeListTheRomFileNames) {
    // The same names text must appear unchanged in both --help and the README.
    const std::string names = rom_profiles::rom_file_names_text(79);
    EXPECT_NE(names.find("roms/"), std::string::npos);
    EXPECT_NE(usage_text().find(names), std::string::npos);
    // If README.md cannot be opened, text stays empty and the search below fails.
    std::ifstream readme(vantrel::test::source_dir() + "/README.md");
    const std::string text{std::istreambuf_iterator<char>(readme), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find(names), std::string::npos) << "README.md's ROM list differs from --help's";
}
