// Saved states from the headless runner, on the real machine with no ROM
// image anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/apple/image_audio_files.h"
#include "platform/headless/headless_runner.h"
#include "core/state/snapshot.h"
#include "support/archive_writer.h"
#include "support/disk_builder.h"
#include "support/file_size_limit.h"
#include "support/hostile_files.h"
#include "support/png_fixture.h"
#include "support/small_file_system.h"
#include "support/tape_builder.h"
#include "tests/platform/platform_test_support.h"

using vantrel::test::ScratchDir;

namespace {

using Bytes = std::vector<uint8_t>;

struct RunnerRun {
    int status = -1;
    std::string out;
    std::string err;
};

// A run at real time, as the app runs, where the mechanical sounds play.
RunnerRun run_paced(std::vector<std::string> args, const ScratchDir& dir) {
    args.insert(args.begin(), {"--data-dir", dir / "data"});
    std::ostringstream out, err;
    RunnerRun r;
    r.status = vantrel::headless::run(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

RunnerRun run_runner(std::vector<std::string> args, const ScratchDir& dir) {
    args.insert(args.begin(), "--warp");
    return run_paced(std::move(args), dir);
}

Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The loudest sample of a WAV, in 16-bit steps.
float wav_peak(const std::string& path) {
    vantrel::apple::WavContents wav;
    std::string error;
    EXPECT_TRUE(vantrel::apple::read_wav(path, wav, &error)) << error;
    float peak = 0.0f;
    for (float s : wav.samples) peak = std::max(peak, std::fabs(s));
    return peak * 32768.0f;
}

}  // namespace

TEST(HeadlessStates, OptionsAreParsed) {
    const auto r = vantrel::headless::parse_options({"--load-state", "a.csf", "--rom-fallback", "--save-state=b.csf"});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.options.load_state_path, "a.csf");
    EXPECT_TRUE(r.options.rom_fallback);
    EXPECT_EQ(r.options.save_state_path, "b.csf");
    EXPECT_FALSE(vantrel::headless::parse_options({"--load-state"}).ok);
    EXPECT_FALSE(vantrel::headless::parse_options({"--save-state", ""}).ok);
}

TEST(HeadlessStates, ARunSavesItsStateAndAnotherGoesOnFromIt) {
    ScratchDir dir;
    const std::string state = dir / "s.csf";
    const RunnerRun save = run_runner({"--seconds", "3", "--type", "POKE 49152,123\\n", "--save-state", state}, dir);
    ASSERT_EQ(save.status, 0) << save.err;
    const Bytes bytes = read_file(state);
    ASSERT_GT(bytes.size(), 66712u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "VANTREL1");
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 12), (Bytes{5, 0, 0, 0}));
    EXPECT_EQ(std::string(bytes.end() - 8, bytes.end() - 4), "END0");
    std::vector<uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(vantrel::apple::read_png_rgba(dir / "s.png", pixels, width, height, nullptr));
    EXPECT_EQ(width, 384);
    EXPECT_EQ(height, 272);

    const RunnerRun load = run_runner({"--seconds", "3", "--load-state", state, "--type", "PRINT PEEK(49152)\\n", "--screen-text"},
                         dir);
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_NE(load.out.find("POKE 49152,123\n"), std::string::npos) << load.out;
    EXPECT_NE(load.out.find("PRINT PEEK(49152)\n 123\n"), std::string::npos) << load.out;

    // Given as FILE, a state opens as any medium does, once the machine has started.
    const RunnerRun file = run_runner({"--seconds", "4", "--screen-text", state}, dir);
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_NE(file.out.find("POKE 49152,123\n"), std::string::npos) << file.out;

    // The state names the stock ROM set, which is not here: the question,
    // then a run on the ROMs at hand once allowed.
    Bytes stock = bytes;
    stock[66712 + 8 + 13] = 0;
    write_file(dir / "stock.csf", stock);
    const RunnerRun asked = run_runner({"--frames", "5", "--load-state", dir / "stock.csf"}, dir);
    EXPECT_EQ(asked.status, 2);
    EXPECT_EQ(asked.err, "vantrel-headless: " + (dir / "stock.csf") +
                             ": Snapshot requires unavailable ROMs: C64 ROM profile stock"
                             " (--rom-fallback loads it with the ROMs at hand)\n");
    const RunnerRun allowed = run_runner({"--frames", "5", "--load-state", dir / "stock.csf", "--rom-fallback"}, dir);
    EXPECT_EQ(allowed.status, 0) << allowed.err;
}

namespace {

// The working directory for the life of the object.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& path) : old_(std::filesystem::current_path()) {
        std::filesystem::create_directories(path);
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(old_); }

private:
    std::filesystem::path old_;
};

}  // namespace

// A state saved in one folder with its disk beside it loads from another
// working directory, in a later process (one that has not attached the disk
// itself). A disk in neither the data folder nor the state's folder is
// refused for that reason, not as missing.
TEST(HeadlessStates, AStateFindsTheDiskBesideItFromAnyWorkingDirectory) {
    ScratchDir dir;
    vantrel::test::write_disk(dir / "games/hello.d64", "hello", {{"HELLO", vantrel::test::basic_program_file("PRINT 1")}});
    {
        // Saved from deeper down: relative to this folder, the disk's path
        // would not lead to it from the state's folder or the next one.
        WorkingDirectory cwd(dir / "one/a/b");
        const std::string disk = "../../../games/hello.d64";
        ASSERT_EQ(run_runner({"--frames", "2", "--attach", disk, "--save-state", "../../../games/s.csf"}, dir).status, 0);
        std::filesystem::create_directories(dir / "other");
        ASSERT_EQ(run_runner({"--frames", "2", "--attach", disk, "--save-state", "../../../other/s.csf"}, dir).status, 0);
    }
    snapshot_media::forget_opened_files();
    WorkingDirectory cwd(dir / "two");
    const RunnerRun beside = run_runner(
        {"--seconds", "6", "--load-state", "../games/s.csf", "--type", "LOAD\"$\",8\\nLIST\\n", "--screen-text"}, dir);
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(beside.out.find("\"HELLO\""), std::string::npos) << beside.out;

    snapshot_media::forget_opened_files();
    const RunnerRun outside = run_runner({"--frames", "2", "--load-state", "../other/s.csf"}, dir);
    EXPECT_EQ(outside.status, 2);
    EXPECT_EQ(outside.err, "vantrel-headless: ../other/s.csf: media outside the folders a state may name (the data "
                           "folder and the state's own): drive[0]: " +
                               std::filesystem::weakly_canonical(dir / "games/hello.d64").string() + "\n");
}

// A disk started from a ZIP runs from the run's own copy, which goes with
// the run: a state names the member inside the archive instead, so a later
// run unpacks it again and the disk is back.
TEST(HeadlessStates, AStateOfADiskFromAZipFindsItInTheZip) {
    ScratchDir dir;
    const std::string d64 = vantrel::test::write_disk(dir / "hello.d64", "hello",
                                                      {{"HELLO", vantrel::test::basic_program_file("PRINT 1")}});
    const Bytes image = read_file(d64);
    std::filesystem::remove(d64);
    vantrel::test::write_archive(dir / "hello.zip", vantrel::test::ArchiveKind::Zip,
                                 {{"hello.d64", std::string(image.begin(), image.end())}});
    const RunnerRun save = run_runner({"--seconds", "6", "--save-state", dir / "s.csf", dir / "hello.zip"}, dir);
    ASSERT_EQ(save.status, 0) << save.err;
    const Bytes state = read_file(dir / "s.csf");
    const std::string member = std::filesystem::weakly_canonical(dir / "hello.zip").string() + "/hello.d64";
    EXPECT_NE(std::search(state.begin(), state.end(), member.begin(), member.end()), state.end());
    EXPECT_EQ(std::search(state.begin(), state.end(), std::begin(".private"), std::end(".private") - 1), state.end());

    snapshot_media::forget_opened_files();
    const RunnerRun load = run_runner(
        {"--seconds", "6", "--load-state", dir / "s.csf", "--type", "LOAD\"$\",8\\nLIST\\n", "--screen-text"}, dir);
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_NE(load.out.find("\"HELLO\""), std::string::npos) << load.out;
}

TEST(HeadlessStates, RefusedStatesStopBeforeAnyFrameAndFailedSavesExitOne) {
    ScratchDir dir;
    write_file(dir / "bad.csf", Bytes{'V', 'A', 'N', 'T', 'R', 'E', 'L', '1', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const RunnerRun bad = run_runner({"--frames", "5", "--load-state", dir / "bad.csf", "--screen-text"}, dir);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "vantrel-headless: " + (dir / "bad.csf") + ": unsupported snapshot version\n");
    EXPECT_EQ(bad.out, "");

    const RunnerRun missing = run_runner({"--frames", "5", "--load-state", "nowhere.csf"}, dir);
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "vantrel-headless: nowhere.csf: State file not found\n");

    // A pipe is refused unopened, a file larger than any state unread, and a
    // state naming media that are gone says which, all on one line.
    vantrel::test::make_fifo(dir / "pipe.csf");
    vantrel::test::make_sparse(dir / "huge.csf", vantrel::test::kTwoGigabytes);
    // 200 MB after a header that already says no: refused from the header.
    vantrel::test::make_sparse(dir / "v6.csf", 200u << 20, {'V', 'A', 'N', 'T', 'R', 'E', 'L', '1', 6, 0, 0, 0});
    Bytes frodo(16);
    std::copy_n("FrodoSnapshot4\x01", 15, frodo.begin());
    vantrel::test::make_sparse(dir / "frodo.csf", 200u << 20, frodo);
    const std::pair<std::string, std::string> refusals[] = {
        {"pipe.csf", "pipe.csf: not a regular file (a pipe, device or socket)"},
        {"huge.csf", "huge.csf: 2147483648 bytes is larger than any saved state (at most 268435456 bytes)"},
        {"v6.csf", "v6.csf: unsupported snapshot version"},
        {"frodo.csf", "frodo.csf: a Frodo snapshot is 69286 bytes, this file has 209715200"},
    };
    for (const auto& [name, reason] : refusals) {
        const RunnerRun r = run_runner({"--frames", "5", "--load-state", dir / name}, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vantrel-headless: " + (dir / name) + ": " + reason.substr(name.size() + 2) + "\n");
    }

    const std::string tape = dir / "gone.tap";
    write_file(tape, vantrel::test::tap_file_bytes({}));
    ASSERT_EQ(run_runner({"--frames", "2", "--attach", tape, "--save-state", dir / "taped.csf"}, dir).status, 0);
    std::filesystem::remove(tape);
    const RunnerRun gone = run_runner({"--frames", "2", "--load-state", dir / "taped.csf"}, dir);
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.err.rfind("vantrel-headless: " + (dir / "taped.csf") + ": missing required media: datasette tape: ", 0),
              0u)
        << gone.err;
    EXPECT_EQ(std::count(gone.err.begin(), gone.err.end(), '\n'), 1) << gone.err;

    const RunnerRun unwritable = run_runner({"--frames", "5", "--save-state", dir / "no-folder/s.csf"}, dir);
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_EQ(unwritable.err, "vantrel-headless: cannot write " + (dir / "no-folder/s.csf") + ": " +
                                  std::strerror(ENOENT) + "\n");
}

// A state that cannot be written (no room: a file size limit) names the
// cause, leaves nothing, and the run exits 1 with no other file written.
TEST(HeadlessStates, AStateThatCannotBeWrittenSaysWhy) {
    ScratchDir dir;
    RunnerRun r;
    {
        vantrel::test::FileSizeLimit full(1000);
        r = run_runner({"--frames", "5", "--save-state", dir / "s.csf", "--png", dir / "p.png"}, dir);
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vantrel-headless: cannot write " + (dir / "s.csf") + ": " + std::strerror(EFBIG) + "\n");
    for (const char* name : {"s.csf", "s.png", "p.png"}) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
}

// A state written whose picture finds no room (a small file system that
// the state fills) is kept: the run says so, with the cause, writes its
// other files and exits 1.
TEST(HeadlessStates, AStateSavedWithoutItsPictureIsKeptAndSaid) {
    ScratchDir dir;
    ASSERT_EQ(run_runner({"--frames", "5", "--save-state", dir / "whole.csf"}, dir).status, 0);
    const Bytes state = read_file(dir / "whole.csf");
    constexpr size_t kPage = 4096;
    const std::string small = dir / "small";
    std::filesystem::create_directory(small);
    const auto seen = vantrel::test::in_small_file_system(small, (state.size() + kPage - 1) / kPage * kPage, [&] {
        const RunnerRun r = run_runner({"--frames", "5", "--save-state", small + "/s.csf", "--png", dir / "p.png"}, dir);
        return vantrel::test::Seen{std::to_string(r.status), r.err, read_file(small + "/s.csf") == state ? "kept" : "",
                                   std::filesystem::exists(small + "/s.png") ? "picture" : "",
                                   std::filesystem::exists(dir / "p.png") ? "png" : ""};
    });
    if (!seen) GTEST_SKIP() << "no file system of the test's own can be mounted here";
    EXPECT_EQ(*seen, (vantrel::test::Seen{"1",
                                          "vantrel-headless: " + small + "/s.csf saved without its picture: cannot "
                                          "write " + small + "/s.png: " + std::strerror(ENOSPC) + "\n",
                                          "kept", "", "png"}));
}

// A state whose picture is damaged goes on without it; the run says why.
TEST(HeadlessStates, AStateWithADamagedPictureRunsAndSaysWhy) {
    ScratchDir dir;
    const std::string state = dir / "s.csf";
    ASSERT_EQ(run_runner({"--frames", "60", "--type", "A=77\\n", "--save-state", state}, dir).status, 0);
    Bytes bytes = read_file(state);
    const auto idat = std::search(bytes.begin(), bytes.end(), std::begin("IDAT"), std::end("IDAT") - 1);
    ASSERT_NE(idat, bytes.end());
    idat[4 + 40] ^= 0xFF;
    write_file(state, bytes);
    const RunnerRun load = run_runner({"--frames", "60", "--load-state", state, "--type", "PRINT A\\n", "--screen-text"}, dir);
    ASSERT_EQ(load.status, 0) << load.err;
    const std::string said = "vantrel-headless: " + state + ": its picture is not shown: cannot read picture: IDAT: ";
    EXPECT_EQ(load.err.rfind(said, 0), 0u) << load.err;
    EXPECT_EQ(std::count(load.err.begin(), load.err.end(), '\n'), 1) << load.err;
    EXPECT_NE(load.out.find("PRINT A\n 77\n"), std::string::npos) << load.out;
}

// A state whose picture is of a size the machine does not draw, or of the
// other standard's frame, goes on without it and says why; a picture that
// claims 16384 x 16384 is refused from its header.
TEST(HeadlessStates, AStateWithAPictureOfAnotherSizeRunsAndSaysWhy) {
    ScratchDir dir;
    const std::string state = dir / "s.csf";
    ASSERT_EQ(run_runner({"--frames", "60", "--type", "A=77\\n", "--save-state", state}, dir).status, 0);
    const Bytes saved = read_file(state);
    // The state's picture chunk: its tag, its length and the PNG.
    const uint8_t tag[] = {'P', 'N', 'G', '0'};
    const auto chunk = std::search(saved.begin(), saved.end(), std::begin(tag), std::end(tag));
    ASSERT_NE(chunk, saved.end());
    const size_t at = size_t(chunk - saved.begin());
    const size_t length = size_t(saved[at + 4]) | size_t(saved[at + 5]) << 8 | size_t(saved[at + 6]) << 16 |
                          size_t(saved[at + 7]) << 24;
    ASSERT_EQ(saved[at + 8], 0x89);
    const auto with_picture = [&](const Bytes& png) {
        Bytes bytes(saved.begin(), saved.begin() + std::ptrdiff_t(at + 4));
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(png.size() >> (8 * i)));
        bytes.insert(bytes.end(), png.begin(), png.end());
        bytes.insert(bytes.end(), saved.begin() + std::ptrdiff_t(at + 8 + length), saved.end());
        return bytes;
    };
    const auto picture = [](int w, int h) {
        const std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0xFF203040u);
        Bytes png;
        EXPECT_TRUE(vantrel::apple::encode_png_rgba(pixels.data(), w, h, w * 4, png, nullptr));
        return png;
    };
    const struct {
        const char* name;
        Bytes png;
        std::string cause;
    } cases[] = {
        {"claims 16384 x 16384", vantrel::test::png_claiming(16384, 16384),
         "cannot read picture: 16384 x 16384 is not a size the machine draws (384 x 272 or 384 x 248)"},
        {"3 x 2", picture(3, 2), "cannot read picture: 3 x 2 is not a size the machine draws (384 x 272 or 384 x 248)"},
        {"an NTSC frame", picture(384, 248), "384 x 248 is not the size of this state's frame (384 x 272)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(state, with_picture(c.png));
        const RunnerRun load =
            run_runner({"--frames", "60", "--load-state", state, "--type", "PRINT A\\n", "--screen-text"}, dir);
        ASSERT_EQ(load.status, 0) << load.err;
        EXPECT_EQ(load.err, "vantrel-headless: " + state + ": its picture is not shown: " + c.cause + "\n");
        EXPECT_NE(load.out.find("PRINT A\n 77\n"), std::string::npos) << load.out;
    }
}

// A state names a disk outside the folders a state may name. The save says
// what a later run needs; that run loads it with the disk given by
// --attach, or with a copy beside the state, which stands in for the
// original while the original still lies where it was.
TEST(HeadlessStates, AStateResumesFromTheMediaTheUserGives) {
    ScratchDir dir;
    const std::string disk = vantrel::test::write_disk(dir / "downloads/hello.d64", "hello",
                                                       {{"HELLO", vantrel::test::basic_program_file("PRINT 1")}});
    std::filesystem::create_directories(dir / "states");
    const std::string state = dir / "states/s.csf";
    const RunnerRun save = run_runner({"--frames", "2", "--attach", disk, "--save-state", state}, dir);
    ASSERT_EQ(save.status, 0) << save.err;
    const std::string stored = std::filesystem::weakly_canonical(disk).string();
    EXPECT_EQ(save.err, "vantrel-headless: " + state +
                            " names media outside the data folder and its own folder; a later run loads it with "
                            "them given with --attach or put beside it: " +
                            stored + "\n");

    const std::vector<std::string> list = {"--seconds", "6", "--type", "LOAD\"$\",8\\nLIST\\n", "--screen-text"};
    const auto load = [&](std::vector<std::string> args) {
        snapshot_media::forget_opened_files();
        args.insert(args.end(), list.begin(), list.end());
        return run_runner(args, dir);
    };
    EXPECT_EQ(load({"--load-state", state}).status, 2) << "alone, the state does not open the disk";
    // Any spelling of the disk's path will do.
    const RunnerRun attached = load({"--attach", dir / "downloads/../downloads/hello.d64", "--load-state", state});
    ASSERT_EQ(attached.status, 0) << attached.err;
    EXPECT_NE(attached.out.find("\"HELLO\""), std::string::npos) << attached.out;

    vantrel::test::write_disk(dir / "states/hello.d64", "beside", {{"BESIDE", vantrel::test::basic_program_file("PRINT 2")}});
    const RunnerRun beside = load({"--load-state", state});
    ASSERT_EQ(beside.status, 0) << beside.err;
    EXPECT_NE(beside.out.find("\"BESIDE\""), std::string::npos) << beside.out;
    // Saved again beside its disk, the state names nothing a later run lacks.
    const RunnerRun again = run_runner({"--frames", "2", "--load-state", state, "--save-state", state}, dir);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
}

// An output that is the same file as a file the run reads (FILE, --attach,
// a state, a ROM image), by any spelling or link, is refused before
// anything runs; the input stays as it was. A state loaded may be saved
// back over itself.
TEST(HeadlessStates, AnOutputNeverReplacesAnInput) {
    ScratchDir dir;
    const std::string disk = vantrel::test::write_disk(dir / "hello.d64", "hello", {});
    const std::string program = dir / "game.prg";
    write_file(program, vantrel::test::basic_program_file("PRINT 1"));
    std::filesystem::create_symlink(program, dir / "link.prg");
    const std::string state = dir / "s.csf";
    ASSERT_EQ(run_runner({"--frames", "2", "--save-state", state}, dir).status, 0);
    // A KERNAL image, known by its name and size.
    std::filesystem::create_directories(dir / "data/roms");
    const std::string rom = dir / "data/roms/kernal.rom";
    write_file(rom, Bytes(8192, 0xEA));

    const struct {
        std::vector<std::string> args;
        std::string output, input, label;
    } cases[] = {
        {{"--attach", disk, "--png", disk}, disk, disk, "--attach " + disk},
        {{program, "--save-state", program}, program, program, "the started file " + program},
        {{program, "--wav", dir / "link.prg"}, dir / "link.prg", program, "the started file " + program},
        {{program, "--avi", dir / "data/../game.prg"}, dir / "data/../game.prg", program, "the started file " + program},
        {{"--load-state", state, "--png", state}, state, state, "--load-state " + state},
        {{"--png", rom}, rom, rom, "the ROM image " + std::filesystem::weakly_canonical(rom).string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Bytes before = read_file(c.input);
        std::vector<std::string> args = {"--frames", "2"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunnerRun r = run_runner(args, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vantrel-headless: cannot write " + c.output + ": the same file as " + c.label +
                             ", which the run reads\n");
        EXPECT_EQ(read_file(c.input), before);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "game.png")) << "no preview beside the refused state";

    const RunnerRun back = run_runner({"--frames", "2", "--load-state", state, "--save-state", state}, dir);
    EXPECT_EQ(back.status, 0) << back.err;
}

namespace {

// The state file with the bytes at the first place `from` stands replaced.
void patch_state(const std::string& path, const std::string& from, const std::string& to) {
    Bytes bytes = read_file(path);
    const auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, bytes.end()) << from;
    std::copy(to.begin(), to.end(), at);
    write_file(path, bytes);
}

}  // namespace

// Two refusals the state fuzz found: each names its cause.
TEST(HeadlessStates, RefusalsOfStoredMediaNameTheirCause) {
    ScratchDir dir;
    const std::string disk = vantrel::test::write_disk(dir / "data/hello.d64", "hello", {});
    const std::string state = dir / "s.csf";
    ASSERT_EQ(run_runner({"--frames", "2", "--attach", disk, "--save-state", state}, dir).status, 0);
    const std::string canonical = std::filesystem::weakly_canonical(disk).string();

    // A byte of the disk's path that is no UTF-8: a disk nowhere to be found.
    const std::string odd = dir / "odd.csf";
    std::filesystem::copy_file(state, odd);
    patch_state(odd, "hello.d64", "h\xFFllo.d64");
    const RunnerRun odd_run = run_runner({"--frames", "2", "--load-state", odd}, dir);
    EXPECT_EQ(odd_run.status, 2);
    EXPECT_EQ(odd_run.err, "vantrel-headless: " + odd + ": missing required media: drive[0]: " +
                               canonical.substr(0, canonical.size() - 8) + "\xEF\xBF\xBDllo.d64\n");

    // A media chunk of another version, and one marking a cartridge present
    // without naming its file (the empty name the fuzz saw).
    const struct {
        size_t at;  // in the media chunk, from its tag
        uint8_t value;
        const char* message;
    } changes[] = {{8, 2, "unsupported media payload version"}, {10, 1, "corrupt media payload (cartridge)"}};
    for (const auto& c : changes) {
        const std::string changed = dir / "changed.csf";
        Bytes bytes = read_file(state);
        const std::string tag = "MED0";
        const auto med = std::search(bytes.begin() + 66712, bytes.end(), tag.begin(), tag.end());
        ASSERT_NE(med, bytes.end());
        med[std::ptrdiff_t(c.at)] = c.value;
        write_file(changed, bytes);
        const RunnerRun r = run_runner({"--frames", "2", "--load-state", changed}, dir);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vantrel-headless: " + changed + ": " + c.message + "\n");
    }
}

// The project's hand check: a note started in a run in warp, which makes no
// sound, and saved sounds on in the WAV of a later run that loads the state.
TEST(HeadlessStates, ANotePlayingAtTheSaveSoundsInTheRunThatLoadsIt) {
    ScratchDir saving, loading;
    const std::string state = saving / "n.csf";
    const RunnerRun save = run_runner(
        {"--frames", "700", "--type", "POKE54296,15:POKE54277,9:POKE54278,240:POKE54272,69:POKE54273,29:POKE54276,33\\n",
         "--save-state", state},
        saving);
    ASSERT_EQ(save.status, 0) << save.err;
    const RunnerRun load = run_runner({"--seconds", "2", "--load-state", state, "--wav", loading / "n.wav"}, loading);
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_GT(wav_peak(loading / "n.wav"), 500.0f);

    // Loaded in a paced run, the state saved in warp runs at this run's pace
    // and sounds as well.
    const RunnerRun paced =
        run_paced({"--frames", "10", "--load-state", state, "--wav", loading / "paced.wav"}, loading);
    ASSERT_EQ(paced.status, 0) << paced.err;
    EXPECT_GT(wav_peak(loading / "paced.wav"), 500.0f);
}

// Starting a file and loading a state take out the machine's tape; with no
// tape in, the datasette's latch stays silent, and a silent machine sounds
// nothing (the latch alone peaks at about 3,000).
TEST(HeadlessStates, APacedStartAndAPacedLoadOfASilentMachineMakeNoSound) {
    ScratchDir dir;
    const std::string program = dir / "quiet.prg";
    write_file(program, vantrel::test::basic_program_file("REM"));
    const std::string state = dir / "quiet.csf";
    const RunnerRun save = run_runner({"--frames", "100", "--save-state", state}, dir);
    ASSERT_EQ(save.status, 0) << save.err;
    // The program starts once the machine has settled at READY, after about
    // three seconds.
    const std::vector<std::string> starts[] = {{"--seconds", "5", program}, {"--seconds", "1", "--load-state", state}};
    for (const std::vector<std::string>& start : starts) {
        SCOPED_TRACE(start.back());
        std::vector<std::string> args = {"--wav", dir / "quiet.wav"};
        args.insert(args.end(), start.begin(), start.end());
        const RunnerRun r = run_paced(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_LT(wav_peak(dir / "quiet.wav"), 300.0f);
    }
}
