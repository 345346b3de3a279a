// What the high-level drive writes, seen from BASIC typed into the headless
// runner with no ROM image anywhere: a disk started as FILE takes SAVE like
// an attached one, a disk whose writes could not be kept refuses them with
// "26", and the drive answers the name a program sent, whatever the screen
// shows. Write-backs that fail, are cut short or are killed, of disks and of
// the tapecart's flash, are said as they stand at the run's end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/tapecart.h"
#include "support/archive_writer.h"
#include "support/disk_builder.h"
#include "support/file_size_limit.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"
#include "tests/platform/runner_process.h"

using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ProcessRun;
using vantrel::test::ScratchDir;
using vantrel::test::copies_left;
using vantrel::test::every_pwrite_failing;
using vantrel::test::file_comes_to_hold;
using vantrel::test::run_runner_process;
using vantrel::test::start_runner_process;
using vantrel::test::stored_file;
using vantrel::test::stored_has;
using vantrel::test::wait_for_runner_process;

namespace {

namespace fs = std::filesystem;

std::string screen_of(const HeadlessRun& r) { return r.out + r.err; }

}  // namespace

// A disk given as FILE has started its program: a typed SAVE reaches the
// drive as after --attach, and the listing shows the file.
TEST(HeadlessDiskWrites, SaveAfterADiskStartedItself) {
    using namespace vantrel::test;
    ScratchDir dir;
    const std::string d64 = write_disk(dir / "game.d64", "game", {{"GAME", basic_program_file("PRINT \"STARTED\"")}});
    const HeadlessRun r = run_headless(
        {"--warp", "--seconds", "16", "--screen-text", "--type", "SAVE\"A\",8\\nLOAD\"$\",8\\nLIST\\n", d64}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = screen_of(r);
    EXPECT_NE(text.find("STARTED"), std::string::npos) << text;
    EXPECT_EQ(text.find("DEVICE NOT PRESENT"), std::string::npos) << text;
    EXPECT_NE(text.find("\"A\""), std::string::npos) << "listed after the SAVE\n" << text;
    EXPECT_TRUE(stored_has(d64, "A")) << "the disk file holds it";
}

// A disk started from a ZIP is the run's own copy of the member, gone when
// the run ends: it goes in write-protected, so a SAVE answers 26 instead of
// reporting a write that would be lost. The archive stays as it was.
TEST(HeadlessDiskWrites, ADiskFromAnArchiveAnswersWriteProtectOn) {
    using namespace vantrel::test;
    ScratchDir dir;
    const std::string d64 = write_disk(dir / "game.d64", "game", {{"GAME", basic_program_file("PRINT \"STARTED\"")}});
    const std::vector<uint8_t> image = read_file(d64);
    const std::string zip = dir / "game.zip";
    write_archive(zip, ArchiveKind::Zip, {{"game.d64", std::string(image.begin(), image.end())}});
    const std::vector<uint8_t> archive = read_file(zip);
    const HeadlessRun r = run_headless({"--warp", "--seconds", "20", "--screen-text", "--type",
                                        "SAVE\"A\",8\\nOPEN15,8,15:INPUT#15,E:PRINT\"SAVE\"E:CLOSE15\\n"
                                        "LOAD\"$\",8\\nLIST\\n",
                                        zip},
                                       dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = screen_of(r);
    EXPECT_NE(text.find("STARTED"), std::string::npos) << text;
    EXPECT_NE(text.find("SAVE 26\n"), std::string::npos) << text;
    EXPECT_NE(text.find("663 BLOCKS FREE."), std::string::npos) << "the listing came\n" << text;
    EXPECT_EQ(text.find(" PRG"), text.rfind(" PRG")) << "one file, not two\n" << text;
    EXPECT_EQ(read_file(zip), archive);
}

// Every write to a disk that cannot keep it answers 26; the file stays as it
// was. The status is read back after each.
TEST(HeadlessDiskWrites, ProtectedDisksAnswerWriteProtectOn) {
    using namespace vantrel::test;
    ScratchDir dir;
    D64Image source;
    std::string error;
    ASSERT_TRUE(source.create_empty(D64Image::DiskFormat::D64, "raw", "rw", &error)) << error;
    ASSERT_TRUE(source.save_prg_file("GAME", basic_program_file("PRINT 1"), &error)) << error;
    const std::string g64 = dir / "raw.g64";
    write_file(g64, g64_file(false, 84, encode_all(source)));
    const std::string locked = write_disk(dir / "locked.d64", "locked", {{"GAME", basic_program_file("PRINT 1")}});
    fs::permissions(locked, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    const std::string typed =
        "10 REM\\n"
        "SAVE\"A\",8\\n"
        "OPEN15,8,15:INPUT#15,E:PRINT\"SAVE\"E:CLOSE15\\n"
        "OPEN2,8,2,\"B,S,W\":OPEN15,8,15:INPUT#15,E:PRINT\"OPEN\"E:CLOSE15:CLOSE2\\n"
        "OPEN15,8,15,\"S:GAME\":INPUT#15,E:PRINT\"SCRATCH\"E:CLOSE15\\n";
    for (const std::string& disk : {g64, locked}) {
        SCOPED_TRACE(disk);
        const std::vector<uint8_t> before = read_file(disk);
        const HeadlessRun r = run_headless({"--warp", "--seconds", "30", "--screen-text", "--attach", disk, "--type", typed}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string text = screen_of(r);
        for (const char* line : {"SAVE 26\n", "OPEN 26\n", "SCRATCH 26\n"}) {
            EXPECT_NE(text.find(line), std::string::npos) << line << text;
        }
        EXPECT_EQ(read_file(disk), before);
    }
}

// A program reading the directory on channel 0 gets the listing, though the
// screen shows an OPEN of another file on the disk.
TEST(HeadlessDiskWrites, TheDriveAnswersTheNameItWasSent) {
    using namespace vantrel::test;
    ScratchDir dir;
    const std::string d64 = write_disk(dir / "list.d64", "list", {{"X", program_file(0xC000, {1, 2, 3})}});
    const std::string typed =
        "10 OPEN1,8,0,\"$\":GET#1,A$,B$:CLOSE1:PRINTASC(A$+CHR$(0));ASC(B$+CHR$(0))\\n"
        "20 REM OPEN2,8,2,\"X\"\\n"
        "RUN\\n";
    const HeadlessRun r = run_headless({"--warp", "--seconds", "20", "--screen-text", "--attach", d64, "--type", typed}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // The listing's load address $0401, as a 1541 sends it, not X's $C000.
    EXPECT_NE(r.out.find("RUN\n 1  4\n"), std::string::npos) << r.out;
}

// A SAVE whose disk image cannot be written back (here the disk is full) is
// said on standard error with the system's cause, and the run fails; the
// file stays as it was.
TEST(HeadlessDiskWrites, AWriteBackThatFailsIsSaidAndFailsTheRun) {
    using namespace vantrel::test;
    ScratchDir dir;
    const std::string d64 = write_disk(dir / "game.d64", "game", {{"GAME", basic_program_file("PRINT 1")}});
    const std::vector<uint8_t> before = read_file(d64);
    HeadlessRun r;
    {
        FileSizeLimit full(64 * 1024);
        r = run_headless({"--warp", "--seconds", "10", "--attach", d64, "--type", "SAVE\"A\",8\\n"}, dir);
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("vantrel-headless: " + d64 + ": changes to the disk not written: File too large\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(d64), before);
}

// A file-size limit (ulimit -f) with its signal at the default, as a shell
// leaves it: the runner's own process fails the SAVE's write-back like any
// failing write, says it with the cause and fails the run; the image stays
// whole and nothing temporary is left beside it.
TEST(HeadlessDiskWrites, AFileSizeLimitFailsTheWriteBackAsAnyWriteDoes) {
    using namespace vantrel::test;
    ScratchDir dir;
    const std::string d64 = write_disk(dir / "game.d64", "game", {{"GAME", basic_program_file("PRINT 1")}});
    const std::vector<uint8_t> before = read_file(d64);
    const ProcessRun run = run_runner_process(
        {"--warp", "--seconds", "10", "--data-dir", dir / "data", "--attach", d64, "--type", "SAVE\"A\",8\\n"}, {},
        dir, [] {
            const rlimit limit{64 * 1024, RLIM_INFINITY};
            ::signal(SIGXFSZ, SIG_DFL);
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
        });
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string said = "vantrel-headless: " + d64 + ": changes to the disk not written: " + std::strerror(EFBIG);
    EXPECT_NE(run.err.find(said + "\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(d64), before);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
    }
}

// A hard-linked disk is written in place; a run killed while it copied the
// whole new image in left it as "NAME.new-PID-N". The next run puts it in
// before the disk is read, as FILE or attached, so its own SAVE keeps the
// killed run's.
TEST(HeadlessDiskWrites, AnInPlaceWriteBackCutShortKeepsTheKilledRunsSave) {
    using namespace vantrel::test;
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    for (const bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "--attach" : "FILE");
        ScratchDir dir;
        const std::vector<DiskFile> files = {{"GAME", basic_program_file("PRINT \"STARTED\"")}};
        const std::string d64 = write_disk(dir / "game.d64", "game", files);
        ASSERT_EQ(::link(d64.c_str(), (dir / "link.d64").c_str()), 0);
        std::vector<DiskFile> killed = files;
        killed.push_back({"KILLED", basic_program_file("PRINT 2")});
        const std::string whole = d64 + ".new-" + std::to_string(dead) + "-1";
        fs::rename(write_disk(dir / "killed.d64", "game", killed), whole);

        std::vector<std::string> args = {"--warp", "--seconds", "12", "--type", "SAVE\"MINE\",8\\n"};
        if (attached) args.push_back("--attach");
        args.push_back(d64);
        const HeadlessRun r = run_headless(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const std::string& name : {d64, std::string(dir / "link.d64")}) {
            EXPECT_TRUE(stored_has(name, "KILLED")) << name;
            EXPECT_TRUE(stored_has(name, "MINE")) << name;
        }
        EXPECT_FALSE(fs::exists(whole));
    }
}

// A disk written in place (a hard-linked file) whose write-back fails with
// an I/O error mid-copy keeps the whole new image beside it, said, for the
// next start to put in. A later write-back that gets in makes that copy
// void (and the run ends written), and failing ones keep only the newest:
// the next start never undoes a SAVE, and the file ends up with both.
TEST(HeadlessDiskWrites, AKeptCopyOfACutShortWriteNeverUndoesALaterSave) {
    using namespace vantrel::test;
    const struct {
        const char* what;
        int failing;
        int status;
    } cases[] = {{"the second write-back gets in", 1, 0}, {"every write-back of the run fails", 100000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
        ASSERT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
        const std::vector<std::string> faults = {"LD_PRELOAD=" VANTREL_FAILING_PWRITE_PRELOAD,
                                                 "VANTREL_PWRITES_BEFORE_FAILING=1",
                                                 "VANTREL_FAILING_PWRITES=" + std::to_string(c.failing)};
        const ProcessRun first = run_runner_process(
            {"--warp", "--seconds", "12", "--attach", d64, "--type", "SAVE\"A\",8\\nSAVE\"B\",8\\n", "--data-dir",
             dir.path()},
            faults, dir);
        EXPECT_EQ(first.status, c.status) << first.err;
        EXPECT_NE(first.err.find("Input/output error (the whole new file is kept as "), std::string::npos)
            << first.err;
        size_t kept = 0;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            kept += entry.path().filename().string().find(".new-") != std::string::npos;
        }
        EXPECT_LE(kept, 1u) << "one whole copy at most";

        const HeadlessRun next = run_headless({"--warp", "--frames", "20", "--attach", d64}, dir);
        EXPECT_EQ(next.status, 0) << next.err;
        for (const std::string& name : {d64, dir / "same.d64"}) {
            EXPECT_TRUE(stored_has(name, "HELLO")) << name;
            EXPECT_TRUE(stored_has(name, "A")) << name;
            EXPECT_TRUE(stored_has(name, "B")) << name;
        }
    }
}

// A hard-linked disk's SAVE whose copy in place is cut short, by an I/O
// error (the run goes on and says it) or by the process being killed,
// leaves the whole new image beside the file. The next start puts it in
// while the file is as that write left it; once another program has
// written the file since, the copy never goes over it: its changes are kept
// in a file of their own, said, and nothing of the copy is left.
TEST(HeadlessDiskWrites, ACopyKeptFromACutShortWriteGoesInOnlyOverTheFileAsThatWriteLeftIt) {
    using namespace vantrel::test;
    const struct {
        const char* what;
        bool killed;
        bool written_since;
    } cases[] = {
        {"an I/O error, nobody wrote since", false, false},
        {"an I/O error, another program wrote since", false, true},
        {"killed mid-copy, nobody wrote since", true, false},
        {"killed mid-copy, another program wrote since", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
        const std::string same = dir / "same.d64";
        ASSERT_EQ(::link(d64.c_str(), same.c_str()), 0);
        const ProcessRun first = run_runner_process(
            {"--warp", "--seconds", "12", "--attach", d64, "--type", "SAVE\"A\",8\\n", "--data-dir", dir.path()},
            every_pwrite_failing(c.killed), dir);
        EXPECT_EQ(first.status, c.killed ? 128 + SIGKILL : 1) << first.err;
        ASSERT_FALSE(copies_left(dir).empty());
        std::vector<uint8_t> newer;
        if (c.written_since) newer = copy_newdisk_over(dir, d64);

        const HeadlessRun next = run_headless({"--warp", "--frames", "20", "--attach", d64}, dir);
        EXPECT_TRUE(copies_left(dir).empty());
        const std::string kept = dir / "disk (kept changes).d64";
        if (!c.written_since) {
            EXPECT_EQ(next.status, 0) << next.err;
            for (const std::string& name : {d64, same}) {
                EXPECT_TRUE(stored_has(name, "HELLO")) << name;
                EXPECT_TRUE(stored_has(name, "A")) << name;
            }
            EXPECT_FALSE(fs::exists(kept));
            continue;
        }
        EXPECT_EQ(next.status, 1) << next.err;
        EXPECT_EQ(read_file(d64), newer) << "the other program's disk stays";
        EXPECT_EQ(read_file(same), newer);
        EXPECT_TRUE(stored_has(kept, "HELLO"));
        EXPECT_TRUE(stored_has(kept, "A"));
        EXPECT_NE(next.err.find("vantrel-headless: " + d64 + ": changes to the disk kept in " + kept +
                                ", not written: the file changed after a write of them was cut short\n"),
                  std::string::npos)
            << next.err;
    }
}

// A run whose SAVE was cut short still runs when another run (its own data
// folder) SAVEs to the same disk: the second run leaves the first one's copy
// alone and keeps off the disk while that copy stands, keeping its SAVE in
// a file of its own, said. Whether the first run then ends or is killed,
// its copy goes in at the next start, and neither SAVE is lost.
TEST(HeadlessDiskWrites, AnotherRunsSaveIsNeverUndoneByTheCopyOfARunStillGoingThen) {
    using namespace vantrel::test;
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the first run is killed" : "the first run ends");
        ScratchDir dir, second_data, next_data;
        const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
        ASSERT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
        const std::string first_err = dir / "first.err";
        // Long enough to be still running, well past its SAVE, when it is stopped.
        const pid_t first = start_runner_process({"--warp", "--seconds", "200", "--attach", d64, "--type",
                                                  "SAVE\"A\",8\\n", "--data-dir", dir / "first"},
                                                 every_pwrite_failing(false), first_err);
        ASSERT_GT(first, 0);
        const bool cut_short = file_comes_to_hold(first_err, "(the whole new file is kept as ");
        ::kill(first, SIGSTOP);
        ASSERT_TRUE(cut_short);

        const HeadlessRun second =
            run_headless({"--warp", "--seconds", "12", "--attach", d64, "--type", "SAVE\"B\",8\\n"}, second_data);
        const std::string second_kept = second_data / "Disks/disk (kept changes).d64";
        EXPECT_EQ(second.status, 1) << second.err;
        EXPECT_NE(second.err.find("vantrel-headless: " + d64 + ": changes to the disk kept in " + second_kept +
                                  ", not written: process " + std::to_string(first) +
                                  "'s write of it was cut short, and that process still runs"),
                  std::string::npos)
            << second.err;
        EXPECT_TRUE(stored_has(second_kept, "B")) << "the second run's SAVE is kept";
        EXPECT_FALSE(copies_left(dir).empty()) << "a running process's copy is left alone";
        ::kill(first, killed ? SIGKILL : SIGCONT);
        EXPECT_EQ(wait_for_runner_process(first), killed ? 128 + SIGKILL : 1);

        const HeadlessRun next = run_headless({"--warp", "--frames", "20", "--attach", d64}, next_data);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(stored_has(d64, "A")) << "the first run's SAVE goes in";
        EXPECT_TRUE(stored_has(d64, "HELLO"));
        EXPECT_TRUE(copies_left(dir).empty());
    }
}

// Every write-back of a hard-linked disk fails mid-copy: the run writes its
// changes back once at its end, and every closing line that names a file
// where changes are kept names one that exists.
TEST(HeadlessDiskWrites, TheClosingLinesNameOnlyFilesThatExist) {
    using namespace vantrel::test;
    ScratchDir dir;
    const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
    ASSERT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
    const ProcessRun run = run_runner_process({"--warp", "--seconds", "12", "--attach", d64, "--type",
                                               "SAVE\"A\",8\\nSAVE\"B\",8\\n", "--data-dir", dir.path()},
                                              every_pwrite_failing(false), dir);
    EXPECT_EQ(run.status, 1) << run.err;
    std::istringstream lines(run.err);
    size_t named = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("vantrel-headless: ", 0) != 0) continue;
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"kept as ", ")"}, {"kept in ", ", not written"}}) {
            const size_t at = line.find(from);
            if (at == std::string::npos) continue;
            const std::string path = line.substr(at + from.size(), line.find(to, at) - at - from.size());
            EXPECT_TRUE(fs::exists(path)) << line;
            ++named;
        }
    }
    EXPECT_GT(named, 0u) << run.err;
    EXPECT_EQ(copies_left(dir).size(), 2u) << "one copy and its note";
}

// A SAVE whose write-back fails is written by a later one of the same
// changes: to a hard-linked disk whose first two writes in place fail with
// an I/O error, five SAVEs a moment apart; to a disk under a file-size limit
// lifted while the run goes on, the write-back at the run's end. The log
// line of the failure stays, but the closing lines say what is true at the
// end: nothing is said not written, and the run ends as one that wrote all.
TEST(HeadlessDiskWrites, AFailureALaterWriteBackMadeGoodIsNotSaidAtTheEnd) {
    using namespace vantrel::test;
    const std::string not_written = "changes to the disk not written";
    {
        SCOPED_TRACE("I/O errors, then writes that get in");
        ScratchDir dir;
        const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
        ASSERT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
        const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
        std::string typed;
        for (const std::string& name : names) typed += "SAVE\"" + name + "\",8\\nFORI=1TO500:NEXT\\n";
        const ProcessRun run = run_runner_process(
            {"--warp", "--seconds", "30", "--attach", d64, "--type", typed, "--data-dir", dir / "data"},
            {"LD_PRELOAD=" VANTREL_FAILING_PWRITE_PRELOAD, "VANTREL_PWRITES_BEFORE_FAILING=0",
             "VANTREL_FAILING_PWRITES=2"},
            dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find("could not write the changed disk back to " + d64 + ": Input/output error"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find(not_written), std::string::npos) << run.err;
        for (const std::string& name : names) EXPECT_TRUE(stored_has(d64, name)) << name;
        EXPECT_TRUE(copies_left(dir).empty());
    }
    {
        SCOPED_TRACE("a file-size limit, lifted");
        ScratchDir dir;
        const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
        const std::string err_path = dir / "runner.err";
        const pid_t runner = start_runner_process(
            {"--warp", "--seconds", "3600", "--attach", d64, "--type", "SAVE\"A\",8\\n", "--data-dir", dir / "data"},
            {}, err_path, [] {
                const rlimit limit{64 * 1024, RLIM_INFINITY};
                ::signal(SIGXFSZ, SIG_DFL);
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
            });
        ASSERT_GT(runner, 0);
        const bool failed = file_comes_to_hold(err_path, "could not write the changed disk back");
        const rlimit room{RLIM_INFINITY, RLIM_INFINITY};
        const bool lifted = ::prlimit(runner, RLIMIT_FSIZE, &room, nullptr) == 0;
        // SIGTERM ends the run as its time would, and says so in its status.
        ::kill(runner, SIGTERM);
        EXPECT_EQ(wait_for_runner_process(runner), 128 + SIGTERM);
        ASSERT_TRUE(failed);
        ASSERT_TRUE(lifted);
        const std::vector<uint8_t> err = read_file(err_path);
        const std::string said(err.begin(), err.end());
        EXPECT_EQ(said.find(not_written), std::string::npos) << said;
        EXPECT_TRUE(stored_has(d64, "A")) << said;
    }
}

namespace {

constexpr uint32_t kMarkAt = 0x1000;
// The tapecart client's script (tests/asm/tapecart_client.s) follows its
// code at $C800: at this flash offset, the load address coming first.
constexpr uint32_t kScriptAt = 2 + 0x800;

// A step of the client's script, command $12: `text` written to the flash
// at `offset`; one reply byte.
std::vector<uint8_t> flash_write_step(uint32_t offset, const std::string& text) {
    std::vector<uint8_t> step = {uint8_t(6 + text.size()), 0x12, uint8_t(offset), uint8_t(offset >> 8),
                                 uint8_t(offset >> 16), uint8_t(text.size()), 0x00};
    step.insert(step.end(), text.begin(), text.end());
    step.push_back(1);
    return step;
}

// The three bytes at the mark, read from the image file as they are: a
// tapecart reading it would first put in what a killed write left.
std::string mark_in_file(const std::string& path) {
    const std::vector<uint8_t> bytes = vantrel::test::read_file(path);
    const size_t at = Tapecart::kHeaderSize + kMarkAt;
    return bytes.size() < at + 3 ? std::string("(short)") : std::string(bytes.begin() + at, bytes.begin() + at + 3);
}

}  // namespace

// A hard-linked tapecart image whose boot program writes XYZ at a mark and
// rewrites its own script, so that every later start writes QRS there. A
// run killed as its flash is copied into the file leaves the whole new
// image beside it; started again, the image is put right before anything
// of it is read, so the boot program is the one the killed run left, as
// after a run that ended.
TEST(HeadlessDiskWrites, ATapecartStartedAfterAKilledWriteBackBootsItsRepairedFlash) {
    using namespace vantrel::test;
    std::vector<uint8_t> flash = {0x00, 0xC0};
    const std::vector<uint8_t> client = asm_program("tapecart_client");
    flash.insert(flash.end(), client.begin(), client.end());
    flash.resize(kScriptAt, 0x00);
    for (const std::vector<uint8_t>& step : {flash_write_step(kMarkAt, "XYZ"), flash_write_step(kScriptAt + 7, "QRS")})
        flash.insert(flash.end(), step.begin(), step.end());
    flash.push_back(0xFF);
    TcrtHeader header;
    header.data_length = uint16_t(flash.size());
    flash.resize(0x2000, 0xFF);
    for (const bool killed : {true, false}) {
        SCOPED_TRACE(killed ? "the first run killed at its write-back" : "the first run ended");
        ScratchDir dir;
        const std::string tcrt = dir / "writer.tcrt";
        write_file(tcrt, tcrt_image(header, flash));
        ASSERT_EQ(::link(tcrt.c_str(), (dir / "same.tcrt").c_str()), 0);
        const std::vector<std::string> args = {"--warp", "--seconds", "10", "--data-dir", dir / "data", tcrt};
        std::vector<std::string> env;
        if (killed) {
            env = {"LD_PRELOAD=" VANTREL_FAILING_PWRITE_PRELOAD, "VANTREL_PWRITES_BEFORE_FAILING=0",
                   "VANTREL_FAILING_PWRITES=1", "VANTREL_FAILING_PWRITES_KILL=1"};
        }
        const ProcessRun first = run_runner_process(args, env, dir);
        ASSERT_EQ(first.status, killed ? 128 + SIGKILL : 0) << first.err;
        ASSERT_EQ(mark_in_file(tcrt), killed ? "\xFF\xFF\xFF" : "XYZ");
        ASSERT_EQ(copies_left(dir).empty(), !killed);

        const ProcessRun next = run_runner_process(args, {}, dir);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(mark_in_file(tcrt), "QRS");
        EXPECT_EQ(read_file(dir / "same.tcrt"), read_file(tcrt));
        EXPECT_TRUE(copies_left(dir).empty());
    }
}

// Another program moves a disk of its own to the name while a SAVE is
// written back: as the disk is opened to be written in place, just after
// the new file took the name, or as the SAVE is read back. Its disk is
// never written into nor taken on as the drive's: the SAVEs go to a file of
// their own, said.
TEST(HeadlessDiskWrites, AFileMovedToTheNameDuringAWriteBackIsNeitherWrittenNorTakenOn) {
    using namespace vantrel::test;
    const struct {
        const char* when;
        bool linked;
    } cases[] = {{"write-open", true}, {"rename", false}, {"read-after-rename", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        ScratchDir dir;
        const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
        if (c.linked) {
            ASSERT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
        }
        const std::string other =
            write_disk(dir / "newdisk.d64", "newdisk", {{"NEWFILE", basic_program_file("PRINT 9")}});
        const std::vector<uint8_t> newer = read_file(other);
        const ProcessRun run = run_runner_process(
            {"--warp", "--seconds", "14", "--attach", d64, "--type", "SAVE\"A\",8\\nSAVE\"B\",8\\n", "--data-dir",
             dir / "data"},
            {"LD_PRELOAD=" VANTREL_FILE_MOVED_IN_PRELOAD, "VANTREL_MOVE_IN_FROM=" + other, "VANTREL_MOVE_IN_TO=" + d64,
             std::string("VANTREL_MOVE_IN_WHEN=") + c.when},
            dir);
        ASSERT_FALSE(fs::exists(other)) << "moved in";
        EXPECT_EQ(read_file(d64), newer) << "the other program's disk stays as it put it";
        const std::string kept = dir / "data/Disks/disk (kept changes).d64";
        EXPECT_TRUE(stored_has(kept, "A"));
        EXPECT_TRUE(stored_has(kept, "B"));
        EXPECT_NE(run.err.find("vantrel-headless: " + d64 + ": changes to the disk kept in " + kept +
                               ", not written: another file now stands at its name\n"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.status, 1);
    }
}

// A repair at the start is itself a write in place, noted as any other: a
// repair killed mid-way is finished at the next start, so the cut-short
// run's SAVE ends up whole in the file and nothing is kept elsewhere.
TEST(HeadlessDiskWrites, ARepairKilledMidWayIsFinishedAtTheNextStart) {
    using namespace vantrel::test;
    ScratchDir dir;
    const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
    const std::string same = dir / "same.d64";
    ASSERT_EQ(::link(d64.c_str(), same.c_str()), 0);
    // 186 blocks from $0801 to $BFFF: the disk's copy in place takes three
    // writes, and the first run's third fails.
    const ProcessRun first = run_runner_process(
        {"--warp", "--seconds", "20", "--attach", d64, "--type", "POKE45,0:POKE46,192:SAVE\"A\",8\\n", "--data-dir",
         dir.path()},
        {"LD_PRELOAD=" VANTREL_FAILING_PWRITE_PRELOAD, "VANTREL_PWRITES_BEFORE_FAILING=2",
         "VANTREL_FAILING_PWRITES=100000"},
        dir);
    EXPECT_EQ(first.status, 1) << first.err;
    ASSERT_EQ(copies_left(dir).size(), 2u) << "a whole copy and its note";

    const ProcessRun repair = run_runner_process({"--warp", "--frames", "20", "--attach", d64, "--data-dir", dir.path()},
                                                 every_pwrite_failing(true), dir);
    EXPECT_EQ(repair.status, 128 + SIGKILL) << "killed at the repair's second write\n" << repair.err;

    const HeadlessRun next = run_headless({"--warp", "--frames", "20", "--attach", d64}, dir);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(copies_left(dir).empty());
    EXPECT_FALSE(fs::exists(dir / "disk (kept changes).d64"));
    for (const std::string& name : {d64, same}) {
        EXPECT_EQ(stored_file(name, "A").size(), 2u + 0xC000 - 0x0801) << name;
        EXPECT_TRUE(stored_has(name, "HELLO")) << name;
    }
}

// A whole copy beside a disk that no disk image can be the size of is
// refused from its size, never read: the disk stays as it is, the copy
// stays where it is, and the run says so and fails.
TEST(HeadlessDiskWrites, ACopyLargerThanAnyDiskIsRefusedUnread) {
    using namespace vantrel::test;
    ScratchDir dir;
    const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
    const std::vector<uint8_t> before = read_file(d64);
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string copy = d64 + ".new-" + std::to_string(dead) + "-1";
    write_file(copy, {});
    fs::resize_file(copy, uint64_t(2) << 30);  // sparse: no room taken

    const HeadlessRun r = run_headless({"--warp", "--frames", "20", "--attach", d64}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vantrel-headless: " + d64 + ": changes to the disk not written: a write of them was cut "
                         "short, and its whole new file (disk.d64.new-" + std::to_string(dead) +
                         "-1) is left as it is, unread: 2147483648 bytes is larger than any disk image"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_file(d64), before);
    EXPECT_EQ(fs::file_size(copy), uint64_t(2) << 30);
}

// A run that attaches a disk beside which another run, still running, keeps
// the whole copy of a write in place it was cut short in has found a file
// that may be half-written: it says so, naming that run, and keeps its own
// SAVE off the disk while that copy stands, in a file of its own, said.
TEST(HeadlessDiskWrites, ADiskAnotherRunningRunLeftHalfWrittenIsSaidSo) {
    using namespace vantrel::test;
    ScratchDir dir, second_data;
    const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
    ASSERT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
    const std::string first_err = dir / "first.err";
    const pid_t first = start_runner_process(
        {"--warp", "--seconds", "200", "--attach", d64, "--type", "SAVE\"A\",8\\n", "--data-dir", dir / "first"},
        every_pwrite_failing(false), first_err);
    ASSERT_GT(first, 0);
    const bool cut_short = file_comes_to_hold(first_err, "(the whole new file is kept as ");
    ::kill(first, SIGSTOP);
    ASSERT_TRUE(cut_short);

    const HeadlessRun second =
        run_headless({"--warp", "--seconds", "12", "--attach", d64, "--type", "SAVE\"B\",8\\n"}, second_data);
    ::kill(first, SIGKILL);
    wait_for_runner_process(first);
    EXPECT_EQ(second.status, 1) << second.err;
    const std::string cause = "process " + std::to_string(first) +
                              "'s write of it was cut short, and that process still runs (its whole new file is "
                              "disk.d64.new-" + std::to_string(first) + "-";
    EXPECT_NE(second.err.find("vantrel-headless: " + d64 + ": may be half-written: " + cause), std::string::npos)
        << second.err;
    const std::string kept = second_data / "Disks/disk (kept changes).d64";
    EXPECT_NE(second.err.find("vantrel-headless: " + d64 + ": changes to the disk kept in " + kept +
                              ", not written: " + cause),
              std::string::npos)
        << second.err;
    EXPECT_TRUE(stored_has(kept, "B"));
    EXPECT_FALSE(stored_has(d64, "B"));
}
