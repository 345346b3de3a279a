#pragma once

// The runner in a process of its own, for what only a process shows (a
// kill, a preloaded fault, its own process number), and what its disk
// writes leave behind.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "support/disk_builder.h"
#include "support/paths.h"
#include "support/test_places.h"
#include "tests/platform/platform_test_support.h"

extern char** environ;

namespace vantrel::test {

// Its exit status and standard error.
struct ProcessRun {
    int status = -1;
    std::string err;
};

// The runner started in a process of its own, `env` added to the test's
// (and its places, support/test_places.h) and
// `in_child` run before it starts, its standard error going to `err_path`:
// the process's id.
inline pid_t start_runner_process(std::vector<std::string> args, const std::vector<std::string>& env,
                                  const std::string& err_path, void (*in_child)() = nullptr) {
    args.insert(args.begin(), VANTREL_HEADLESS_BINARY);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = child_environment(env);
    std::vector<char*> envp;
    for (std::string& v : environment) envp.push_back(v.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (in_child) in_child();
        std::FILE* err = std::freopen(err_path.c_str(), "w", stderr);
        std::FILE* out = std::freopen("/dev/null", "w", stdout);
        if (err != nullptr && out != nullptr) ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return pid;
}

// Its exit status once it has ended (128 and the signal for one a signal ended).
inline int wait_for_runner_process(pid_t pid) {
    int status = 0;
    if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline ProcessRun run_runner_process(std::vector<std::string> args, const std::vector<std::string>& env,
                                     const ScratchDir& dir, void (*in_child)() = nullptr) {
    const std::string err_path = dir / "runner.err";
    ProcessRun run;
    run.status = wait_for_runner_process(start_runner_process(std::move(args), env, err_path, in_child));
    const std::vector<uint8_t> err = read_file(err_path);
    run.err.assign(err.begin(), err.end());
    return run;
}

inline bool stored_has(const std::string& path, const std::string& name) {
    D64Image image;
    return image.loadFromFile(path, nullptr) && image.has_file_named(name);
}

// The bytes of the file `name` on the disk, read along its chain: empty
// where the disk or the chain cannot be read whole.
inline std::vector<uint8_t> stored_file(const std::string& path, const std::string& name) {
    D64Image image;
    if (!image.loadFromFile(path, nullptr)) return {};
    return image.loadFileData(name).value_or(std::vector<uint8_t>{});
}

// What a write cut short left beside the file: whole new files and their notes.
inline std::vector<std::string> copies_left(const ScratchDir& dir) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.find(".new-") != std::string::npos || name.find(".was-") != std::string::npos) found.push_back(name);
    }
    return found;
}

// Every write in place of the runner failing from its second on (the first
// goes through), with an I/O error or, `killed`, by killing the runner.
inline std::vector<std::string> every_pwrite_failing(bool killed) {
    std::vector<std::string> env = {"LD_PRELOAD=" VANTREL_FAILING_PWRITE_PRELOAD, "VANTREL_PWRITES_BEFORE_FAILING=1",
                                    "VANTREL_FAILING_PWRITES=100000"};
    if (killed) env.push_back("VANTREL_FAILING_PWRITES_KILL=1");
    return env;
}

// Waits until the process stops (true: a preload held it at a step) or
// ends (false, with its status as wait_for_runner_process gives it).
inline bool stops_before_it_ends(pid_t pid, int* status = nullptr) {
    int raw = 0;
    if (pid <= 0 || ::waitpid(pid, &raw, WUNTRACED) != pid) return false;
    if (WIFSTOPPED(raw)) return true;
    if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return false;
}

// The preload that holds a run at a step of its work on the files of
// `folder` (tests/preload/stop_at_call.cpp), with its settings.
inline std::vector<std::string> stopping_in(const std::string& folder, const std::vector<std::string>& settings) {
    std::vector<std::string> env = {"LD_PRELOAD=" VANTREL_STOP_AT_CALL_PRELOAD, "VANTREL_STOP_IN=" + folder};
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

// The steps a stopping preload logged, one line each ("N CALL PATH [PATH]").
inline std::vector<std::string> logged_steps(const std::string& log) {
    std::vector<std::string> steps;
    if (!std::filesystem::exists(log)) return steps;
    const std::vector<uint8_t> bytes = read_file(log);
    std::string line;
    for (const uint8_t c : bytes) {
        if (c != '\n') {
            line += char(c);
            continue;
        }
        steps.push_back(line);
        line.clear();
    }
    return steps;
}

// Another program's disk, put at `path` by copying it into the file (as cp
// does: the file keeps its inode and every link), a moment later.
inline std::vector<uint8_t> copy_newdisk_over(const ScratchDir& dir, const std::string& path) {
    const std::vector<uint8_t> bytes =
        read_file(write_disk(dir / "newdisk.d64", "newdisk", {{"NEWFILE", basic_program_file("PRINT 9")}}));
    std::FILE* out = std::fopen(path.c_str(), "r+b");
    EXPECT_NE(out, nullptr);
    if (out == nullptr) return bytes;
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
    std::fclose(out);
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::seconds(2));
    return bytes;
}

// Waits (a minute at most) until the file holds the text.
inline bool file_comes_to_hold(const std::string& path, const std::string& text) {
    for (int i = 0; i < 1200; ++i) {
        const std::vector<uint8_t> bytes =
            std::filesystem::exists(path) ? read_file(path) : std::vector<uint8_t>{};
        if (std::string(bytes.begin(), bytes.end()).find(text) != std::string::npos) return true;
        ::usleep(50 * 1000);
    }
    return false;
}

}  // namespace vantrel::test
