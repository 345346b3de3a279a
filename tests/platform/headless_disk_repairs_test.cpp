// The repair at a run's start of what a write in place cut short left beside
// a disk, seen through the runner's own process: who wrote a copy is told
// by more than its process number, the repair needs nothing the write did
// not (room, hard links), and what it cannot do, or will not read, it says
// and leaves as it is.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/disk_builder.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"
#include "tests/platform/runner_process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;

// A disk hard-linked as "same.d64" (so written in place) whose SAVE of 186
// blocks, $0801 to $BFFF, a run with every write in place failing from its
// second cut short: the whole new image and its note are left beside it.
std::string disk_with_a_cut_short_save(const ScratchDir& dir, void (*in_child)() = nullptr) {
    const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
    EXPECT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
    const ProcessRun first = run_runner_process({"--warp", "--seconds", "20", "--attach", d64, "--type",
                                                 "POKE45,0:POKE46,192:SAVE\"A\",8\\n", "--data-dir", dir / "first"},
                                                every_pwrite_failing(false), dir, in_child);
    EXPECT_EQ(first.status, 1) << first.err;
    EXPECT_EQ(copies_left(dir).size(), 2u) << "a whole copy and its note";
    return d64;
}

constexpr size_t kSavedBytes = 2 + 0xC000 - 0x0801;

void expect_whole_save(const std::string& d64, const std::string& name = "A") {
    EXPECT_EQ(stored_file(d64, name).size(), kSavedBytes) << d64;
}

// Runs the rest of the child (the runner) as the first process of a PID
// namespace of its own, as a container's first process: its process number
// is 1. This process waits for it and ends as it ends.
void as_first_process_of_a_namespace() {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(125);
    const pid_t first = ::fork();
    if (first < 0) ::_exit(125);
    if (first == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        return;
    }
    int status = 0;
    ::waitpid(first, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

bool namespaces_can_be_made() {
    const pid_t probe = ::fork();
    if (probe == 0) ::_exit(::unshare(CLONE_NEWPID) == 0 ? 0 : 1);
    int status = 1;
    return probe > 0 && ::waitpid(probe, &status, 0) == probe && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A copy whose writer has ended goes in, whatever number the next run has:
// a run that is process 1 of one PID namespace leaves a copy, and the next,
// process 1 of another, puts it in before its own SAVE, never taking it for
// its own. A writer that still runs in another namespace is seen as one
// that runs.
TEST(HeadlessDiskRepairs, AWritersNumberInAnotherNamespaceIsNotTakenForOnesOwn) {
    if (!namespaces_can_be_made()) GTEST_SKIP() << "no PID namespace can be made here";
    {
        ScratchDir dir;
        const std::string d64 = disk_with_a_cut_short_save(dir, as_first_process_of_a_namespace);
        const std::vector<std::string> left = copies_left(dir);
        ASSERT_EQ(std::count_if(left.begin(), left.end(),
                                [](const std::string& name) { return name.rfind("disk.d64.new-1-", 0) == 0; }),
                  1)
            << "the first process's whole new file";
        const ProcessRun next = run_runner_process({"--warp", "--seconds", "12", "--attach", d64, "--type",
                                                    "SAVE\"B\",8\\n", "--data-dir", dir / "next"},
                                                   {}, dir, as_first_process_of_a_namespace);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(copies_left(dir).empty());
        for (const std::string& name : {d64, dir / "same.d64"}) {
            expect_whole_save(name);
            EXPECT_TRUE(stored_has(name, "B")) << name;
        }
    }
    {
        ScratchDir dir;
        const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
        ASSERT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
        const std::string first_err = dir / "first.err";
        const pid_t first = start_runner_process({"--warp", "--seconds", "200", "--attach", d64, "--type",
                                                  "SAVE\"A\",8\\n", "--data-dir", dir / "first"},
                                                 every_pwrite_failing(false), first_err,
                                                 as_first_process_of_a_namespace);
        ASSERT_TRUE(file_comes_to_hold(first_err, "(the whole new file is kept as "));
        const ProcessRun second = run_runner_process(
            {"--warp", "--frames", "20", "--attach", d64, "--data-dir", dir / "second"}, {}, dir,
            as_first_process_of_a_namespace);
        ::kill(first, SIGKILL);
        wait_for_runner_process(first);
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_NE(second.err.find("vantrel-headless: " + d64 + ": may be half-written: process 1's write of it was "
                                  "cut short, and that process still runs (its whole new file is disk.d64.new-1-"),
                  std::string::npos)
            << second.err;
    }
}

// A write in place on a file system without hard links (FAT, some network
// file systems), or without a rename that never replaces either, notes the
// file and gets the SAVE in as anywhere else.
TEST(HeadlessDiskRepairs, AWriteInPlaceNeedsNoHardLinks) {
    for (const bool rename_too : {false, true}) {
        SCOPED_TRACE(rename_too ? "no links, no rename that never replaces" : "no links");
        ScratchDir dir;
        const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
        ASSERT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
        std::vector<std::string> env = {"LD_PRELOAD=" VANTREL_NO_HARD_LINKS_PRELOAD};
        if (rename_too) env.push_back("VANTREL_NO_RENAME_NOREPLACE=1");
        const ProcessRun run = run_runner_process(
            {"--warp", "--seconds", "12", "--attach", d64, "--type", "SAVE\"A\",8\\n", "--data-dir", dir / "data"},
            env, dir);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(stored_has(d64, "A"));
        EXPECT_TRUE(stored_has(dir / "same.d64", "A"));
        EXPECT_TRUE(copies_left(dir).empty());
    }
}

// Another disk moved to the name while the repair writes the copy in: the
// file written is no longer the disk, so the copy's changes are kept in a
// file of their own and said, and the disk that now stands there is left
// as it is.
TEST(HeadlessDiskRepairs, AFileMovedToTheNameDuringTheRepairLeavesTheChangesKept) {
    for (const char* when : {"pwrite-1", "pwrite-2", "pwrite-3"}) {
        SCOPED_TRACE(when);
        ScratchDir dir;
        const std::string d64 = disk_with_a_cut_short_save(dir);
        const std::string other =
            write_disk(dir / "newdisk.d64", "newdisk", {{"NEWFILE", basic_program_file("PRINT 9")}});
        const std::vector<uint8_t> newer = read_file(other);
        const ProcessRun next = run_runner_process(
            {"--warp", "--frames", "20", "--attach", d64, "--data-dir", dir / "data"},
            {"LD_PRELOAD=" VANTREL_FILE_MOVED_IN_PRELOAD, "VANTREL_MOVE_IN_FROM=" + other,
             "VANTREL_MOVE_IN_TO=" + d64, std::string("VANTREL_MOVE_IN_WHEN=") + when},
            dir);
        ASSERT_FALSE(fs::exists(other)) << "moved in";
        EXPECT_EQ(read_file(d64), newer);
        const std::string kept = dir / "data/Disks/disk (kept changes).d64";
        expect_whole_save(kept);
        EXPECT_NE(next.err.find("vantrel-headless: " + d64 + ": changes to the disk kept in " + kept +
                                ", not written: another file took its name after a write of them was cut short\n"),
                  std::string::npos)
            << next.err;
        EXPECT_EQ(next.status, 1);
        EXPECT_TRUE(copies_left(dir).empty());
    }
}

// A copy that cannot go in now (the disk or its folder is read-only, or the
// repair's own writes fail) is said: the disk may be half-written, its
// whole new file waits, and the run fails. A later start that can write the
// disk puts it in.
TEST(HeadlessDiskRepairs, ACopyThatCannotGoInNowIsSaidAndGoesInLater) {
    const struct {
        const char* what;
        const char* file_mode;
        const char* folder_mode;
        bool failing;
        const char* cause;
    } cases[] = {
        {"the disk read-only", "0444", nullptr, false, "not writable (permission denied)"},
        {"its folder read-only", nullptr, "0555", false, "not writable (permission denied)"},
        {"the repair's writes failing", nullptr, nullptr, true, "Input/output error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The run's own files lie apart: the disk's folder may be closed.
        ScratchDir dir, data;
        const std::string d64 = disk_with_a_cut_short_save(dir);
        const std::vector<std::string> copies = copies_left(dir);
        if (c.file_mode) fs::permissions(d64, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        if (c.folder_mode) {
            fs::permissions(dir.path(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
        }
        const ProcessRun next =
            run_runner_process({"--warp", "--frames", "20", "--attach", d64, "--data-dir", data / "data"},
                               c.failing ? every_pwrite_failing(false) : std::vector<std::string>{}, data);
        fs::permissions(dir.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::permissions(d64, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(next.status, 1) << next.err;
        EXPECT_NE(next.err.find("vantrel-headless: " + d64 + ": may be half-written: a write of it was cut short, and "
                                "its whole new file (disk.d64.new-"),
                  std::string::npos)
            << next.err;
        EXPECT_NE(next.err.find(") cannot go in now: " + std::string(c.cause) +
                                "; it goes in at a start that can write the file\n"),
                  std::string::npos)
            << next.err;
        EXPECT_EQ(copies_left(dir).size(), 2u);

        const HeadlessRun later = run_headless({"--warp", "--frames", "20", "--attach", d64}, data);
        EXPECT_EQ(later.status, 0) << later.err;
        EXPECT_TRUE(copies_left(dir).empty());
        expect_whole_save(d64);
    }
}

// What the run refuses to read for its size (a whole new file beside a disk
// one byte longer than a disk, or beside a state larger than any file
// written here) is never removed by the run's own writes to that file.
TEST(HeadlessDiskRepairs, ACopyTheRunWillNotReadItNeverRemoves) {
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ASSERT_GT(dead, 0);
    ::waitpid(dead, nullptr, 0);
    const std::string tag = std::to_string(dead) + "-1";
    {
        ScratchDir dir;
        const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
        const std::string copy = d64 + ".new-" + tag;
        write_file(copy, std::vector<uint8_t>(174849, 7));
        const HeadlessRun r =
            run_headless({"--warp", "--seconds", "12", "--attach", d64, "--type", "SAVE\"B\",8\\n"}, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("(disk.d64.new-" + tag + ") is left as it is, unread: 174849 bytes is no D64 size"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(stored_has(d64, "B"));
        ASSERT_TRUE(fs::exists(copy));
        EXPECT_EQ(fs::file_size(copy), 174849u);
    }
    {
        ScratchDir dir;
        const std::string state = dir / "out.csf";
        const std::string copy = state + ".new-" + tag;
        write_file(copy, {});
        fs::resize_file(copy, uint64_t(2) << 30);  // sparse
        const HeadlessRun r = run_headless({"--warp", "--frames", "20", "--save-state", state}, dir);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::exists(state));
        ASSERT_TRUE(fs::exists(copy));
        EXPECT_EQ(fs::file_size(copy), uint64_t(2) << 30);
    }
}

// A backup that links files (cp -al) gives a cut-short write's whole new
// image, and its note, another link. The copy never goes in while it has
// one, but every start says so, naming it and why, and fails; once the
// backup is gone, the next start puts it in.
TEST(HeadlessDiskRepairs, ACopyABackupLinkedIsSaidAtEveryStart) {
    ScratchDir dir;
    const std::string d64 = disk_with_a_cut_short_save(dir);
    const std::string backup = dir / "backup";
    fs::create_directory(backup);
    for (const std::string& name : copies_left(dir)) {
        ASSERT_EQ(::link((dir / name).c_str(), (fs::path(backup) / name).c_str()), 0);
    }
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const ProcessRun next =
            run_runner_process({"--warp", "--frames", "20", "--attach", d64, "--data-dir", dir / "data"}, {}, dir);
        EXPECT_EQ(next.status, 1) << next.err;
        EXPECT_NE(next.err.find("vantrel-headless: " + d64 + ": may be half-written: a write of it was cut short, and "
                                "its whole new file (disk.d64.new-"),
                  std::string::npos)
            << next.err;
        EXPECT_NE(next.err.find(") cannot go in now: it has another name too (2 links)"), std::string::npos)
            << next.err;
        EXPECT_EQ(copies_left(dir).size(), 2u);
    }
    fs::remove_all(backup);
    const ProcessRun last =
        run_runner_process({"--warp", "--frames", "20", "--attach", d64, "--data-dir", dir / "data"}, {}, dir);
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_TRUE(copies_left(dir).empty());
    expect_whole_save(d64);
}
