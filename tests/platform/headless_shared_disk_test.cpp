// Runs of the runner that meet on one disk, each held at a chosen step of
// its work on the disk's folder by a preload (tests/preload/stop_at_call.cpp)
// while another acts: no run comes between another's look at the disk and
// its copy into it, no file of a writer that lives is taken by another
// start, a run that cannot have its turn within a few seconds keeps its
// changes and goes on, and a name taken just before a writer gives it leads
// to another. A program that only reads the disk, locking what it reads,
// holds up no run, and a start that only reads the disk never opens it for
// writing.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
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
    HeldRun(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string err_path,
            void (*in_child)() = nullptr)
        : err_path_(std::move(err_path)), id_(start_runner_process(args, env, err_path_, in_child)), pid_(id_) {}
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

// The name `taken` ("NAME.was-PID-N-TOKEN") as another run of the user's
// would give it: another process number and token.
std::string as_another_runs(const std::string& taken) {
    const size_t token = taken.rfind('-');
    const size_t number = taken.rfind('-', token - 1);
    const size_t pid = taken.rfind('-', number - 1);
    const std::string other = std::to_string(std::stoul(taken.substr(pid + 1, number - pid - 1)) + 1);
    return taken.substr(0, pid + 1) + other + taken.substr(number, token - number) + "-0123456789ab";
}

}  // namespace

// Files put at the very name a write in place is about to give its
// temporary, its note or its whole new file, and at the names after it, by
// another user in a folder both may write (one who read the writer's number
// and token from a name it gave before), never stop the write, and stay as
// they are: the write takes names of its own. Only root can give files to
// another user; for any other tester the files are another run's of the
// same user (another number and token), which the write leaves as they are
// all the same.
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
        const std::vector<std::string> planted = names_from(root ? taken : as_another_runs(taken), 200);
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
        EXPECT_EQ(files_of(dir, writer.pid()).size(), root ? planted.size() : 0u)
            << "nothing of the write's own is left";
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

namespace {

// The user the runs of a test run as: where the tests run as root, a user
// id the password database does not list, so that what that user may not
// write holds for its runs; otherwise the tests' own user.
uid_t g_run_user = 0;

void as_run_user() {
    if (g_run_user == 0) return;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(g_run_user, g_run_user, g_run_user) != 0 ||
        ::setresuid(g_run_user, g_run_user, g_run_user) != 0) {
        ::_exit(126);
    }
}

// Picks the runs' user for the life of the object (`offset` keeps tests
// that run at once apart), gives it the folders a run writes, and removes
// the turns folder its runs made in the system's temporary folder.
class RunUser {
public:
    explicit RunUser(uid_t offset) {
        if (::geteuid() != 0) return;
        uid_t uid = 61000 + offset * 16;
        while (::getpwuid(uid) != nullptr) ++uid;
        g_run_user = uid;
    }
    ~RunUser() {
        std::error_code ec;
        fs::remove_all(test_system_tmp() + "/vantrel-" + std::to_string(uid()), ec);
        g_run_user = 0;
    }
    RunUser(const RunUser&) = delete;
    RunUser& operator=(const RunUser&) = delete;

    uid_t uid() const { return g_run_user != 0 ? g_run_user : ::geteuid(); }
    bool switched() const { return g_run_user != 0; }
    // The folder and all in it become the user's.
    void give(const std::string& folder) const {
        if (!switched()) return;
        EXPECT_EQ(::chown(folder.c_str(), uid(), uid()), 0) << folder;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            EXPECT_EQ(::lchown(entry.path().c_str(), uid(), uid()), 0) << entry.path();
        }
    }
    // A folder of the user's that the user may not make anything in.
    void close_to_user(const std::string& folder) const {
        if (switched()) {
            EXPECT_EQ(::chown(folder.c_str(), 0, 0), 0);
            ::chmod(folder.c_str(), 0755);
        } else {
            ::chmod(folder.c_str(), 0555);
        }
    }
};

std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& more) {
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

enum class Home { Unwritable, Unlisted, CacheUnwritable, FolderRemoved };

struct SplitTurns {
    const char* what;
    Home home;
    bool first_has_runtime_folder;  // the held run has XDG_RUNTIME_DIR, the other none
};

class RunsOfOneUser : public testing::TestWithParam<SplitTurns> {};

}  // namespace

// Two runs of one user SAVE to one hard-linked disk, started in ways that
// once sent them to different places for their turns, or to none: a home
// the user cannot write, a user id the password database does not list, a
// home whose .cache the user cannot write (one run with a runtime folder,
// the other without), and the turns folder removed while a run writes, as a
// cache cleaner does. The first is held at its first write into the disk,
// or its last; the other SAVEs B meanwhile. Both runs meet at the disk's
// turn, or the other finds the first's whole new file beside the disk:
// either way it keeps B in a file of its own and says so, and the first
// ends with A in the disk. No SAVE is lost, and the disk is never torn.
TEST_P(RunsOfOneUser, EveryTwoRunsTakeTurnsWhateverTheirEnvironment) {
    const SplitTurns& c = GetParam();
    long pwrites = 0;
    for (const Step& step : steps_of_a_save()) pwrites += step.call == "pwrite" ? 1 : 0;
    ASSERT_GT(pwrites, 1);
    for (const long held_at : {1L, pwrites}) {
        SCOPED_TRACE("held at its write into the disk " + std::to_string(held_at) + " of " + std::to_string(pwrites));
        const RunUser user(uid_t(c.home) * 2 + (c.first_has_runtime_folder ? 1 : 0));
        ScratchDir dir, data, home, runtime;
        const std::string d64 = shared_disk(dir);
        if (c.home == Home::CacheUnwritable) {
            fs::create_directory(home / ".cache");
        }
        user.give(dir.path());
        user.give(data.path());
        user.give(runtime.path());
        if (c.home != Home::Unwritable) user.give(home.path());
        if (c.home == Home::Unwritable) user.close_to_user(home.path());
        if (c.home == Home::CacheUnwritable) user.close_to_user(home / ".cache");
        const std::string passwd_home = c.home == Home::Unlisted ? "-" : home.path();
        const std::vector<std::string> env = {"VANTREL_PASSWD_HOME=" + passwd_home,
                                              "HOME=" + std::string(c.home == Home::Unlisted ? "/" : home.path())};
        HeldRun first(saving(d64, "A", data / "first"),
                      with(env, {"LD_PRELOAD=" VANTREL_STOP_AT_CALL_PRELOAD,
                                 "VANTREL_STOP_IN=" + dir.path(), "VANTREL_STOP_AT=pwrite:" + std::to_string(held_at),
                                 "XDG_RUNTIME_DIR=" + (c.first_has_runtime_folder ? runtime.path() : "")}),
                      data / "first.err", as_run_user);
        ASSERT_TRUE(first.stops()) << first.err();
        if (c.home == Home::FolderRemoved) {
            fs::remove_all(home / ".local/state/vantrel");
            fs::remove_all(home / ".cache/vantrel");
        }
        const ProcessRun other = run_runner_process(
            saving(d64, "B", data / "other"),
            with(env, {"XDG_RUNTIME_DIR="}), data, as_run_user);
        first.go_on();
        EXPECT_EQ(first.status(), 0) << first.err();
        const std::string kept = data / "other/Disks/disk (kept changes).d64";
        EXPECT_EQ(other.status, 1) << other.err;
        EXPECT_NE(other.err.find("vantrel-headless: " + d64 + ": changes to the disk kept in " + kept),
                  std::string::npos)
            << other.err;
        EXPECT_TRUE(stored_has(kept, "B"));
        EXPECT_TRUE(stored_has(d64, "A"));
        EXPECT_FALSE(stored_has(d64, "B"));
        EXPECT_TRUE(leftovers(dir).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    HeadlessSharedDisk, RunsOfOneUser,
    testing::Values(SplitTurns{"AHomeThatCannotBeWritten", Home::Unwritable, false},
                    SplitTurns{"AUserIdNotInThePasswordDatabase", Home::Unlisted, false},
                    SplitTurns{"ACacheFolderThatCannotBeWrittenOneRunWithARuntimeFolder", Home::CacheUnwritable, true},
                    SplitTurns{"ACacheFolderThatCannotBeWrittenNeitherWithARuntimeFolder", Home::CacheUnwritable,
                               false},
                    SplitTurns{"TheTurnsFolderRemovedWhileARunWrites", Home::FolderRemoved, false}),
    [](const testing::TestParamInfo<SplitTurns>& info) { return std::string(info.param.what); });

// A run that can take no turn at the disk (its file system has no locks)
// or finds its turns file refused (every user may open it) writes the disk all
// the same, and says so once, however many turns it took.
TEST(HeadlessSharedDisk, ARunSaysOnceWhereItsTurnsCannotBeHad) {
    ScratchDir home;
    fs::create_directories(home / ".local/state/vantrel");
    const std::string turns = home / ".local/state/vantrel/turns";
    ::close(::open(turns.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ::chmod(turns.c_str(), 0644);
    const std::string temp_turns = "/tmp/vantrel-" + std::to_string(::geteuid()) + "/turns";
    const struct {
        const char* what;
        std::vector<std::string> env;
        std::string said;  // with the disk's path for DISK
    } cases[] = {
        {"no locks",
         {"LD_PRELOAD=" VANTREL_NO_LOCKS_PRELOAD},
         "no turn can be taken at DISK: its file system has no locks (No locks available); another run of yours "
         "may write it at the same time"},
        {"a turns file others may open",
         {"VANTREL_PASSWD_HOME=" + home.path()},
         turns + " is refused for the turns file: every user may open it (mode 0644); runs take their turns at " +
             temp_turns + " instead"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir, data;
        const std::string d64 = shared_disk(dir);
        const ProcessRun run = run_runner_process(saving(d64, "B", data / "run"), c.env, data);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(stored_has(d64, "B"));
        std::string said = c.said;
        if (const size_t at = said.find("DISK"); at != std::string::npos) said.replace(at, 4, d64);
        const std::string line = "vantrel-headless: " + said + "\n";
        const size_t first = run.err.find(line);
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(line, first + 1), std::string::npos) << "said once\n" << run.err;
    }
}

// The user's folders on the turns file's way (.local, .local/state) are
// taken where nobody but the user may write them, without a word: one its
// group may write where that group holds the user alone (umask 002 makes
// it so), one that is the user's own link to a folder of the user's (as
// tools that keep dotfiles make). One whose group holds another user is
// refused, and said once, naming who may write it.
TEST(HeadlessSharedDisk, AHomeOnlyTheUserMayWriteHoldsTheTurnsWithoutAWord) {
    const std::string temp_turns = "/tmp/vantrel-" + std::to_string(::geteuid()) + "/turns";
    const struct {
        const char* what;
        const char* others;   // the played group database: "1", another user in every group
        bool linked;          // .local/state the user's link to a folder of the user's
        const char* turns;    // below the home; empty where the home is refused
        const char* refused;  // said of the home's .local
    } cases[] = {
        {"a .local of 0775 whose group holds the user alone", "0", false, ".local/state/vantrel/turns", ""},
        {"a .local/state that is the user's link to a folder of the user's", "0", true,
         "dotfiles/state/vantrel/turns", ""},
        {"a .local of 0775 whose group holds another user", "1", false, "",
         "its group, which holds other users, may write it (mode 0775)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir, data, home;
        fs::create_directory(home / ".local");
        ::chmod((home / ".local").c_str(), 0775);
        if (c.linked) {
            fs::create_directories(home / "dotfiles/state");
            ::chmod((home / "dotfiles").c_str(), 0700);
            ::chmod((home / "dotfiles/state").c_str(), 0700);
            fs::create_directory_symlink(home / "dotfiles/state", home / ".local/state");
        }
        const std::string d64 = shared_disk(dir);
        const ProcessRun run = run_runner_process(saving(d64, "B", data / "run"),
                                                  {"VANTREL_PASSWD_HOME=" + home.path(),
                                                   std::string("VANTREL_GROUP_OTHERS=") + c.others},
                                                  data);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_TRUE(stored_has(d64, "B"));
        if (*c.turns != '\0') {
            EXPECT_TRUE(fs::is_regular_file(home / c.turns));
            EXPECT_EQ(run.err.find("turns"), std::string::npos) << run.err;
        } else {
            EXPECT_FALSE(fs::exists(home / ".local/state"));
            const std::string line = "vantrel-headless: " + (home / ".local") + " is refused for the turns file: " +
                                     c.refused + "; runs take their turns at " + temp_turns + " instead\n";
            const size_t first = run.err.find(line);
            EXPECT_NE(first, std::string::npos) << run.err;
            EXPECT_EQ(run.err.find(line, first + 1), std::string::npos) << "said once\n" << run.err;
        }
    }
}

// Two writes in place whose turns did not meet (the turns folder removed
// while the first held its turn, just before its whole new file stood):
// the second copies into the disk, held at its first write; the first
// then puts its whole new file beside the disk, finds the second's there,
// and gives way, keeping B in a file of its own, said. The disk is never
// written by both: it ends with A alone, whole.
TEST(HeadlessSharedDisk, TwoWritesInPlaceWhoseTurnsDidNotMeetNeverWriteTheDiskAtOnce) {
    const long whole = step_naming(steps_of_a_save(), ".new-");
    ASSERT_GT(whole, 0);
    ScratchDir dir, data, home;
    const std::string d64 = shared_disk(dir);
    const std::vector<std::string> env = {"VANTREL_PASSWD_HOME=" + home.path(),
                                          "LD_PRELOAD=" VANTREL_STOP_AT_CALL_PRELOAD,
                                          "VANTREL_STOP_IN=" + dir.path()};
    HeldRun first(saving(d64, "B", data / "first"), with(env, {"VANTREL_STOP_AT=" + std::to_string(whole)}),
                  data / "first.err");
    ASSERT_TRUE(first.stops()) << first.err();
    fs::remove_all(home / ".local/state/vantrel");
    HeldRun second(saving(d64, "A", data / "second"), with(env, {"VANTREL_STOP_AT=pwrite:1"}), data / "second.err");
    ASSERT_TRUE(second.stops()) << second.err();
    first.go_on();
    const int first_status = first.status();
    second.go_on();
    EXPECT_EQ(second.status(), 0) << second.err();
    const std::string kept = data / "first/Disks/disk (kept changes).d64";
    EXPECT_EQ(first_status, 1) << first.err();
    EXPECT_NE(first.err().find("vantrel-headless: " + d64 + ": changes to the disk kept in " + kept + ", not written: "
                               "process " + std::to_string(second.pid()) + " is writing it in place"),
              std::string::npos)
        << first.err();
    EXPECT_TRUE(stored_has(kept, "B"));
    EXPECT_TRUE(stored_has(d64, "A"));
    EXPECT_FALSE(stored_has(d64, "B"));
    EXPECT_TRUE(leftovers(dir).empty());
}
