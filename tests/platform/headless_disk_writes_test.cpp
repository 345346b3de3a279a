// What the high-level drive writes, seen from BASIC typed into the headless
// runner with no ROM image anywhere: a disk started as FILE takes SAVE like
// an attached one, a disk whose writes could not be kept refuses them with
// "26", and the drive answers the name a program sent, whatever the screen
// shows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "support/archive_writer.h"
#include "support/disk_builder.h"
#include "support/file_size_limit.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"

extern char** environ;

using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ScratchDir;

namespace {

namespace fs = std::filesystem;

std::string screen_of(const HeadlessRun& r) { return r.out + r.err; }

bool stored_has(const std::string& path, const std::string& name) {
    D64Image image;
    return image.loadFromFile(path, nullptr) && image.has_file_named(name);
}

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

namespace {

// The runner in a process of its own, `env` added to the test's and
// `in_child` run before it starts: its exit status and standard error.
struct ProcessRun {
    int status = -1;
    std::string err;
};

ProcessRun run_runner_process(std::vector<std::string> args, const std::vector<std::string>& env,
                              const vantrel::test::ScratchDir& dir, void (*in_child)() = nullptr) {
    args.insert(args.begin(), VANTREL_HEADLESS_BINARY);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(env);
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);
    const std::string err_path = dir / "runner.err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (in_child) in_child();
        std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
        std::FILE* out = std::freopen("/dev/null", "w", stdout);
        if (err != nullptr && out != nullptr) ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ProcessRun run;
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::vector<uint8_t> err = vantrel::test::read_file(err_path);
    run.err.assign(err.begin(), err.end());
    return run;
}

}  // namespace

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
// void, and failing ones keep only the newest: the next start never undoes
// a SAVE, and the file ends up with both.
TEST(HeadlessDiskWrites, AKeptCopyOfACutShortWriteNeverUndoesALaterSave) {
    using namespace vantrel::test;
    const struct {
        const char* what;
        int failing;
        int status;
    } cases[] = {{"the second write-back gets in", 1, 1}, {"every write-back of the run fails", 100000, 1}};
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
