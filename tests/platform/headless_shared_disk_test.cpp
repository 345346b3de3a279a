// Runs of the runner that meet on one disk, each held at a chosen step of
// its work on the disk's folder by a preload (tests/preload/stop_at_call.cpp)
// while another acts: no run comes between another's look at the disk and
// its copy into it, no file of a writer that lives is taken by another
// start, a run that cannot have its turn within a few seconds keeps its
// changes and goes on, and a name taken just before a writer gives it leads
// to another. A program that only reads the disk, locking what it reads,
// holds up no run, and a start that only reads the disk never opens it for
// writing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/disk_builder.h"
#include "support/file_readers.h"
#include "support/paths.h"
#include "tests/platform/platform_test_support.h"
#include "tests/platform/runner_process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantrel::test;

// A runner process that a test holds at steps and lets go on; killed and
// waited for with the object, however the test ends.
class HeldRun {
public:
    HeldRun(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string err_path)
        : err_path_(std::move(err_path)), id_(start_runner_process(args, env, err_path_)), pid_(id_) {}
    ~HeldRun() { end(SIGKILL); }
    HeldRun(const HeldRun&) = delete;
    HeldRun& operator=(const HeldRun&) = delete;

    pid_t pid() const { return id_; }
    // True where it stopped at a step; false where it ended.
    bool stops() {
        if (pid_ <= 0) return false;
        if (stops_before_it_ends(pid_, &status_)) return true;
        pid_ = -1;
        return false;
    }
    void go_on() const {
        if (pid_ > 0) ::kill(pid_, SIGCONT);
    }
    // Its exit status once it ends (it must stop no more).
    int status() {
        if (pid_ > 0) status_ = wait_for_runner_process(pid_);
        pid_ = -1;
        return status_;
    }
    void end(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        status();
    }
    std::string err() const {
        const std::vector<uint8_t> bytes = fs::exists(err_path_) ? read_file(err_path_) : std::vector<uint8_t>{};
        return std::string(bytes.begin(), bytes.end());
    }

private:
    std::string err_path_;
    const pid_t id_;
    pid_t pid_;  // -1 once it has ended
    int status_ = -1;
};

// A disk of one program, hard-linked as "same.d64" where `linked` (so that
// it is written in place).
std::string shared_disk(const ScratchDir& dir, bool linked = true) {
    const std::string d64 = write_disk(dir / "disk.d64", "disk", {{"HELLO", basic_program_file("PRINT 1")}});
    if (linked) {
        EXPECT_EQ(::link(d64.c_str(), (dir / "same.d64").c_str()), 0);
    }
    return d64;
}

// A run that SAVEs `name` to the disk, written back at its end.
std::vector<std::string> saving(const std::string& d64, const std::string& name, const std::string& data) {
    return {"--warp", "--seconds", "4", "--attach", d64, "--type", "SAVE\"" + name + "\",8\\n", "--data-dir", data};
}

// A run that only attaches the disk: its start looks at what writes left
// beside it, and puts right what a cut-short one did.
std::vector<std::string> looking(const std::string& d64, const std::string& data) {
    return {"--warp", "--frames", "20", "--attach", d64, "--data-dir", data};
}

// The files beside the disk that the process `pid` made, by its tag.
std::vector<std::string> files_of(const ScratchDir& dir, pid_t pid) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        for (const char* infix : {".tmp-", ".new-", ".was-"}) {
            if (name.find(infix + std::to_string(pid) + "-") != std::string::npos) found.push_back(name);
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// What writes left beside the disk, temporaries included.
std::vector<std::string> leftovers(const ScratchDir& dir) {
    std::vector<std::string> found = copies_left(dir);
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) found.push_back(name);
    }
    return found;
}

// A step as the preload logs it: "N CALL PATH [PATH]".
struct Step {
    long number = 0;
    std::string call, path, second;
};

Step step_of(const std::string& line) {
    Step step;
    std::istringstream(line) >> step.number >> step.call >> step.path >> step.second;
    return step;
}

// The steps a run that SAVEs A to a hard-linked disk takes on the disk's
// folder, with nothing in its way.
std::vector<Step> steps_of_a_save() {
    ScratchDir dir, data;
    const std::string d64 = shared_disk(dir);
    const std::string log = data / "steps.log";
    const ProcessRun run = run_runner_process(saving(d64, "A", data / "run"),
                                              stopping_in(dir.path(), {"VANTREL_STOP_LOG=" + log}), data);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<Step> steps;
    for (const std::string& line : logged_steps(log)) steps.push_back(step_of(line));
    return steps;
}

// The number of the first step that gives a file a name with `infix`
// beside the disk (made, or renamed or linked to); 0 where none does.
long step_naming(const std::vector<Step>& steps, const std::string& infix) {
    for (const Step& step : steps) {
        const bool names = step.call.rfind("open", 0) == 0 ? step.path.find(infix) != std::string::npos
                                                           : step.second.find(infix) != std::string::npos;
        if (names && step.path.find("/disk.d64") != std::string::npos) return step.number;
    }
    return 0;
}

}  // namespace

// A run SAVEs A to a hard-linked disk (written in place), held at each step
// it takes on the disk's folder in turn; another start looks at the disk
// meanwhile, waiting where it finds the disk's turn taken. No file the
// writer has made is gone when that start is done (its temporary just made,
// its note before its whole new file stands), and the writer ends with its
// SAVE in the disk and nothing left beside it.
TEST(HeadlessSharedDisk, NoStepOfAWriteLosesItsFilesToAnotherStart) {
    const long steps = long(steps_of_a_save().size());
    ASSERT_GT(steps, 0);
    for (long n = 1; n <= steps; ++n) {
        SCOPED_TRACE("held before step " + std::to_string(n));
        ScratchDir dir, data;
        const std::string d64 = shared_disk(dir);
        HeldRun writer(saving(d64, "A", data / "writer"),
                       stopping_in(dir.path(), {"VANTREL_STOP_AT=" + std::to_string(n)}), data / "writer.err");
        ASSERT_TRUE(writer.stops()) << writer.err();
        const std::vector<std::string> made = files_of(dir, writer.pid());
        HeldRun other(looking(d64, data / "other"), stopping_in(dir.path(), {"VANTREL_STOP_ON_HELD=" + d64}),
                      data / "other.err");
        const bool waits = other.stops();
        const std::vector<std::string> still = files_of(dir, writer.pid());
        EXPECT_TRUE(std::includes(still.begin(), still.end(), made.begin(), made.end()))
            << made.size() << " made, " << still.size() << " still there";
        writer.go_on();
        EXPECT_EQ(writer.status(), 0) << writer.err();
        if (waits) other.go_on();
        EXPECT_EQ(other.status(), 0) << other.err();
        EXPECT_TRUE(stored_has(d64, "A"));
        EXPECT_TRUE(stored_has(dir / "same.d64", "A"));
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

// A write in place held once its note stands, before its whole new file
// does, while another start looks at the disk; the writer is then killed
// mid-copy, and another program copies a disk of its own over the file.
// That start never took the living writer's note for a spent one, so the
// cut-short copy went in on it; the next start finds nothing to put over
// the other program's disk.
TEST(HeadlessSharedDisk, ALivingWritersNoteIsNeverTakenForASpentOne) {
    const long whole = step_naming(steps_of_a_save(), ".new-");
    ASSERT_GT(whole, 0);
    ScratchDir dir, data;
    const std::string d64 = shared_disk(dir);
    HeldRun writer(saving(d64, "A", data / "writer"),
                   stopping_in(dir.path(), {"VANTREL_STOP_AT=" + std::to_string(whole) + ",pwrite:2"}),
                   data / "writer.err");
    ASSERT_TRUE(writer.stops()) << writer.err();
    HeldRun other(looking(d64, data / "other"), stopping_in(dir.path(), {"VANTREL_STOP_ON_HELD=" + d64}),
                  data / "other.err");
    const bool waits = other.stops();
    writer.go_on();
    ASSERT_TRUE(writer.stops()) << "at its second write in place\n" << writer.err();
    writer.end(SIGKILL);
    if (waits) other.go_on();
    EXPECT_EQ(other.status(), 0) << other.err();

    const std::vector<uint8_t> newer = copy_newdisk_over(dir, d64);
    const ProcessRun next = run_runner_process(looking(d64, data / "next"), {}, data);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(read_file(d64), newer) << "the other program's disk stays";
    EXPECT_TRUE(leftovers(dir).empty());
}

// One run holds the disk's turn: a SAVE written in place, held at its first
// write into the disk (its look at the disk behind it), or one renamed over
// a disk of one name, held as it renames, or a start putting in what a
// cut-short SAVE left, held part-way through its copy. Meanwhile
// another run SAVEs B. Let go, the first finishes, the other has its turn
// after it and both SAVEs stand. Held on, the other waits a few seconds
// only: it says the disk may be half-written, keeps its SAVE in a file of
// its own, said, and ends; the first then finishes. Neither loses a SAVE.
TEST(HeadlessSharedDisk, ARunWritingTheDiskIsNeverComeBetween) {
    const struct {
        const char* what;
        bool linked;
        bool repair;
        const char* held_at;
        bool let_go;
    } cases[] = {
        {"a write in place, let go", true, false, "pwrite:1", true},
        {"a rename, let go", false, false, "rename:1", true},
        {"a repair part-way, let go", true, true, "pwrite:2", true},
        {"a write in place, held on", true, false, "pwrite:1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir, data;
        const std::string d64 = shared_disk(dir, c.linked);
        if (c.repair) {
            const ProcessRun cut =
                run_runner_process(saving(d64, "A", data / "cut"), every_pwrite_failing(false), data);
            ASSERT_EQ(cut.status, 1) << cut.err;
            ASSERT_EQ(copies_left(dir).size(), 2u) << "a whole copy and its note";
        }
        HeldRun first(c.repair ? looking(d64, data / "first") : saving(d64, "A", data / "first"),
                      stopping_in(dir.path(), {std::string("VANTREL_STOP_AT=") + c.held_at}), data / "first.err");
        ASSERT_TRUE(first.stops()) << first.err();
        HeldRun other(saving(d64, "B", data / "other"),
                      c.let_go ? stopping_in(dir.path(), {"VANTREL_STOP_ON_HELD=" + d64}) : std::vector<std::string>{},
                      data / "other.err");
        if (c.let_go) {
            const bool waits = other.stops();
            first.go_on();
            EXPECT_EQ(first.status(), 0) << first.err();
            if (waits) other.go_on();
            EXPECT_EQ(other.status(), 0) << other.err();
            EXPECT_TRUE(stored_has(d64, "A"));
            EXPECT_TRUE(stored_has(d64, "B"));
        } else {
            const int other_status = other.status();
            first.go_on();
            EXPECT_EQ(first.status(), 0) << first.err();
            EXPECT_EQ(other_status, 1);
            const std::string kept = data / "other/Disks/disk (kept changes).d64";
            const std::string said = other.err();
            EXPECT_NE(said.find("vantrel-headless: " + d64 + ": may be half-written: "), std::string::npos) << said;
            EXPECT_NE(said.find("vantrel-headless: " + d64 + ": changes to the disk kept in " + kept),
                      std::string::npos)
                << said;
            EXPECT_TRUE(stored_has(kept, "B"));
            EXPECT_TRUE(stored_has(d64, "A"));
        }
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

namespace {

// The name `taken` ("NAME.was-PID-N-TOKEN") and those after it that counting
// on from N would give.
std::vector<std::string> names_from(const std::string& taken, int count) {
    const size_t token = taken.rfind('-');
    const size_t number = taken.rfind('-', token - 1);
    const unsigned long first = std::stoul(taken.substr(number + 1, token - number - 1));
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back(taken.substr(0, number + 1) + std::to_string(first + i) + taken.substr(token));
    }
    return names;
}

}  // namespace

// Files put at the very name a write in place is about to give its
// temporary, its note or its whole new file, and at the names after it, by
// another user in a folder both may write (one who read the writer's number
// and token from a name it gave before), never stop the write, and stay as
// they are: the write takes names of its own.
TEST(HeadlessSharedDisk, ANameTakenJustBeforeAWriteGivesItLeadsToAnother) {
    const std::vector<Step> steps = steps_of_a_save();
    for (const char* infix : {".tmp-", ".was-", ".new-"}) {
        SCOPED_TRACE(infix);
        const long naming = step_naming(steps, infix);
        ASSERT_GT(naming, 0);
        ScratchDir dir, data;
        const std::string d64 = shared_disk(dir);
        const std::string log = data / "steps.log";
        const bool root = ::geteuid() == 0;
        if (root) fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);
        HeldRun writer(
            saving(d64, "A", data / "writer"),
            stopping_in(dir.path(), {"VANTREL_STOP_AT=" + std::to_string(naming), "VANTREL_STOP_LOG=" + log}),
            data / "writer.err");
        ASSERT_TRUE(writer.stops()) << writer.err();
        const std::vector<std::string> logged = logged_steps(log);
        ASSERT_FALSE(logged.empty());
        const Step next = step_of(logged.back());
        const std::string taken = next.call.rfind("open", 0) == 0 ? next.path : next.second;
        ASSERT_NE(taken.find(infix), std::string::npos) << logged.back();
        const std::vector<uint8_t> theirs = {'T', 'H', 'E', 'I', 'R', 'S'};
        const std::vector<std::string> planted = names_from(taken, 200);
        for (const std::string& name : planted) {
            write_file(name, theirs);
            if (root) {
                ASSERT_EQ(::chown(name.c_str(), 12345, 12345), 0);
            }
        }
        writer.go_on();
        EXPECT_EQ(writer.status(), 0) << writer.err();
        EXPECT_TRUE(stored_has(d64, "A"));
        EXPECT_TRUE(stored_has(dir / "same.d64", "A"));
        for (const std::string& name : planted) {
            EXPECT_EQ(read_file(name), theirs) << name;
            struct stat st {};
            EXPECT_EQ(::stat(name.c_str(), &st), 0);
            if (root) {
                EXPECT_EQ(st.st_uid, 12345u);
            }
        }
        EXPECT_EQ(files_of(dir, writer.pid()).size(), planted.size()) << "nothing of the write's own is left";
    }
}

// A program that only reads the disk and holds a read lock on it (another
// user's, or the user's own reader) holds up no run: a start puts in what a
// cut-short SAVE left, and a SAVE goes into the disk, at once; neither says
// the disk may be half-written, and nothing is kept aside.
TEST(HeadlessSharedDisk, AReaderOfTheDiskHoldsUpNoRun) {
    for (const ReadLock::Kind kind : {ReadLock::Kind::OpenFileDescription, ReadLock::Kind::Process}) {
        for (const bool linked : {false, true}) {
            SCOPED_TRACE(std::string(ReadLock::name(kind)) + (linked ? ", hard-linked" : ""));
            ScratchDir dir, data;
            const std::string d64 = shared_disk(dir, linked);
            if (linked) {
                const ProcessRun cut =
                    run_runner_process(saving(d64, "A", data / "cut"), every_pwrite_failing(false), data);
                ASSERT_EQ(cut.status, 1) << cut.err;
                ASSERT_EQ(copies_left(dir).size(), 2u) << "a whole copy and its note";
            }
            ReadLock reader(d64, kind);
            ASSERT_TRUE(reader.held());
            const ProcessRun run = run_runner_process(saving(d64, "B", data / "run"), {}, data);
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_EQ(run.err.find("half-written"), std::string::npos) << run.err;
            EXPECT_TRUE(stored_has(d64, "B"));
            if (linked) {
                EXPECT_TRUE(stored_has(d64, "A")) << "the cut-short SAVE went in first";
            }
            EXPECT_TRUE(leftovers(dir).empty());
            EXPECT_FALSE(fs::exists(data / "run/Disks/disk (kept changes).d64")) << "nothing kept aside";
        }
    }
}

// The runner's outputs over files that a program reads with a read lock on
// them are written at once.
TEST(HeadlessSharedDisk, AReaderOfAnOutputHoldsUpNoWriteOfIt) {
    for (const ReadLock::Kind kind : {ReadLock::Kind::OpenFileDescription, ReadLock::Kind::Process}) {
        SCOPED_TRACE(ReadLock::name(kind));
        ScratchDir dir, data;
        const std::vector<std::string> outputs = {dir / "out.png", dir / "out.csf", dir / "out.wav"};
        std::vector<std::unique_ptr<ReadLock>> readers;
        for (const std::string& output : outputs) {
            write_file(output, {'o', 'l', 'd'});
            readers.push_back(std::make_unique<ReadLock>(output, kind));
            ASSERT_TRUE(readers.back()->held());
        }
        const ProcessRun run = run_runner_process(
            {"--warp", "--frames", "10", "--png", outputs[0], "--save-state", outputs[1], "--wav", outputs[2],
             "--data-dir", data / "run"},
            {}, data);
        EXPECT_EQ(run.status, 0) << run.err;
        for (const std::string& output : outputs) {
            EXPECT_GT(fs::file_size(output), 3u) << output;
        }
    }
}

// A start that only reads the disk (an attach and a listing, or a start of
// the disk) opens it only for reading: a folder watcher or a sync tool sees
// no write of it.
TEST(HeadlessSharedDisk, AStartThatOnlyReadsTheDiskNeverOpensItForWriting) {
    for (const bool attached : {true, false}) {
        SCOPED_TRACE(attached ? "attached, LOAD\"$\"" : "started");
        ScratchDir dir, data;
        const std::string d64 = shared_disk(dir, false);
        const std::vector<uint8_t> was = read_file(d64);
        WriteCloses watched(d64);
        ASSERT_TRUE(watched.watching());
        const std::vector<std::string> args =
            attached ? std::vector<std::string>{"--warp", "--seconds", "4", "--attach", d64, "--type",
                                                "LOAD\"$\",8\\nLIST\\n", "--data-dir", data / "run"}
                     : std::vector<std::string>{"--warp", "--seconds", "4", d64, "--data-dir", data / "run"};
        const ProcessRun run = run_runner_process(args, {}, data);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(watched.count(), 0);
        EXPECT_EQ(read_file(d64), was);
    }
}
