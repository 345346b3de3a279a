// Ctrl-C and SIGTERM sent to the runner's own process during a paced
// recording run, on the real machine with no ROM image anywhere.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/archive_writer.h"
#include "support/avi_reader.h"
#include "support/disk_builder.h"
#include "support/paths.h"
#include "support/test_places.h"
#include "tests/platform/platform_test_support.h"

extern char** environ;

using vantrel::test::ScratchDir;

namespace {

// The runner binary started with `args`; killed and reaped at the end if it
// still runs.
class RunnerProcess {
public:
    explicit RunnerProcess(std::vector<std::string> args) {
        args.insert(args.begin(), VANTREL_HEADLESS_BINARY);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> environment = vantrel::test::child_environment({});
        std::vector<char*> envp;
        for (std::string& v : environment) envp.push_back(v.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~RunnerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    RunnerProcess(const RunnerProcess&) = delete;
    RunnerProcess& operator=(const RunnerProcess&) = delete;

    bool started() const { return pid_ > 0; }

    // Sends the signal and waits: the exit status, or -1 when the process
    // did not end by itself.
    int stop_with(int signal) {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
};

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    return names;
}

// Waits (up to a minute) for a file whose name begins with `prefix`: the
// sound's temporary shows that the run is in its frames.
bool file_appears(const std::string& folder, const std::string& prefix) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < until) {
        for (const std::string& name : names_in(folder)) {
            if (name.rfind(prefix, 0) == 0) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A RIFF file whose size field covers exactly the file: written to its end.
bool riff_whole(const std::string& path) {
    const std::vector<uint8_t> bytes = vantrel::test::read_file(path);
    return bytes.size() >= 12 && std::string(bytes.begin(), bytes.begin() + 4) == "RIFF" &&
           (uint32_t(bytes[4]) | uint32_t(bytes[5]) << 8 | uint32_t(bytes[6]) << 16 | uint32_t(bytes[7]) << 24) + 8u ==
               bytes.size();
}

}  // namespace

// The run ends as at the end of its time: the recording and the sound are
// finished whole (or, before a started file ran, not written), nothing
// temporary stays beside them or in the data folder, and the status is
// 128 + the signal. With a ZIP the run has unpacked its member into its
// private folder.
TEST(HeadlessSignals, AStoppedPacedRecordingLeavesWholeFilesAndNoTemporaries) {
    const struct {
        int signal;
        bool zip;
    } cases[] = {{SIGTERM, false}, {SIGINT, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signal == SIGINT ? "SIGINT" : "SIGTERM");
        ScratchDir dir;
        std::vector<std::string> args = {"--seconds", "120", "--avi", dir / "a.avi", "--wav", dir / "a.wav",
                                          "--data-dir", dir / "data"};
        if (c.zip) {
            const std::vector<uint8_t> program = vantrel::test::basic_program_file("PRINT 1");
            vantrel::test::write_archive(dir / "game.zip", vantrel::test::ArchiveKind::Zip,
                                         {{"game.prg", std::string(program.begin(), program.end())}});
            args.push_back(dir / "game.zip");
        }
        RunnerProcess runner(args);
        ASSERT_TRUE(runner.started());
        ASSERT_TRUE(file_appears(dir.path(), "a.wav.tmp-"));
        EXPECT_EQ(runner.stop_with(c.signal), 128 + c.signal);

        for (const std::string& name : names_in(dir.path()))
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
        EXPECT_TRUE(names_in(dir / "data/.private").empty());
        if (!c.zip || std::filesystem::exists(dir / "a.avi")) {
            ASSERT_TRUE(riff_whole(dir / "a.avi"));
            const vantrel::test::AviFile avi(dir / "a.avi");
            EXPECT_GT(avi.count("00db"), 0u);
            EXPECT_EQ(avi.count("00db"), avi.u32(48)) << "the header counts every picture";
            EXPECT_NE(avi.idx1_at, 0u);
            EXPECT_TRUE(riff_whole(dir / "a.wav"));
        } else {
            EXPECT_FALSE(std::filesystem::exists(dir / "a.wav"));
        }
    }
}
