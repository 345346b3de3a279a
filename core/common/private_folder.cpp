#include "core/common/private_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace private_folder {

namespace {

constexpr char kPrivateName[] = ".private";
constexpr char kRunPrefix[] = "run-";
constexpr char kStandaloneRunPrefix[] = "vantrel-run-";

struct State {
    std::mutex mutex;
    std::string data_folder;
    std::string run;
    // Every run folder this process made, removed at normal exit.
    std::vector<std::string> made;
    // The copies of archive members made in them, by their whole paths.
    std::set<std::string> copies;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        for (const std::string& folder : made) {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    }
};

State& state() {
    static State s;
    return s;
}

// A folder of this user's alone: made with mode 0700 when missing; one that
// exists must be a folder itself (never a link to one) owned by the user,
// and is narrowed to 0700. Empty when it is; else why not.
std::string own_folder_refusal(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::strerror(errno);
    // O_DIRECTORY: a pipe is refused before it is opened, so nothing waits.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return "a symbolic link, never followed";
        return error == ENOTDIR ? "not a folder" : std::strerror(error);
    }
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0) why = std::strerror(errno);
    else if (st.st_uid != ::geteuid()) why = "a folder of another user";
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd, 0700) != 0) why = std::strerror(errno);
    ::close(fd);
    return why;
}

// ".private" of the data folder when it is a folder of the user's own;
// else empty, with `why` ("NAME: reason") when given.
std::string private_base(const std::string& data_folder, std::string* why = nullptr) {
    if (data_folder.empty()) return {};
    std::string root = data_folder;
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    const std::string path = root + "/" + kPrivateName;
    const std::string refused = own_folder_refusal(path);
    if (refused.empty()) return path;
    if (why) *why = std::string(kPrivateName) + ": " + refused;
    return {};
}

bool usable_system_folder(const char* value) {
    if (value == nullptr || value[0] != '/') return false;
    std::error_code ec;
    return fs::is_directory(value, ec);
}

// The process that made a run folder, from "run-PID-XXXXXX"; 0 for any
// other name.
pid_t run_owner(const std::string& name) {
    const size_t prefix = sizeof kRunPrefix - 1;
    if (name.compare(0, prefix, kRunPrefix) != 0) return 0;
    const size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || dash - prefix > 9) return 0;
    pid_t pid = 0;
    for (size_t i = prefix; i < dash; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        pid = pid * 10 + (name[i] - '0');
    }
    return pid;
}

size_t remove_stale_runs(const std::string& base) {
    size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const pid_t owner = run_owner(it->path().filename().string());
        std::error_code type_ec;
        if (owner <= 0 || owner == ::getpid() || process_lives(owner) ||
            !fs::is_directory(fs::symlink_status(it->path(), type_ec))) {
            continue;
        }
        std::error_code remove_ec;
        if (fs::remove_all(it->path(), remove_ec) > 0 && !remove_ec) ++removed;
    }
    return removed;
}

// Empty when the folder cannot be made, with `why` naming the parent by
// `shown` and the system's cause.
std::string make_run_folder(const std::string& parent, const char* prefix, const std::string& shown,
                            std::string& why) {
    std::string pattern = parent;
    if (pattern.back() != '/') pattern += '/';
    pattern += prefix + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp makes the folder with mode 0700 under a name nobody could guess.
    if (::mkdtemp(pattern.data()) == nullptr) {
        why = shown + ": " + std::strerror(errno);
        return {};
    }
    return pattern;
}

bool inside(const fs::path& path, const std::string& folder) {
    if (folder.empty()) return false;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) return false;
    const fs::path relative = path.lexically_relative(root);
    return !relative.empty() && *relative.begin() != ".." && relative != ".";
}

}  // namespace

size_t set_data_folder(const std::string& root) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (root != s.data_folder) s.run.clear();
    s.data_folder = root;
    const std::string base = private_base(root);
    return base.empty() ? 0 : remove_stale_runs(base);
}

std::string data_folder() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.data_folder;
}

std::string base() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return private_base(s.data_folder);
}

std::string run_folder(std::string* why) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::error_code ec;
    if (!s.run.empty() && fs::is_directory(fs::symlink_status(s.run, ec))) return s.run;
    s.run.clear();
    std::string failure = "no system temporary folder";
    if (!s.data_folder.empty()) {
        const std::string base = private_base(s.data_folder, &failure);
        if (!base.empty()) s.run = make_run_folder(base, kRunPrefix, kPrivateName, failure);
    } else {
        const char* systems[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp"};
        for (const char* system : systems) {
            if (!usable_system_folder(system)) continue;
            s.run = make_run_folder(system, kStandaloneRunPrefix, system, failure);
            if (!s.run.empty()) break;
        }
    }
    if (s.run.empty()) {
        if (why) *why = failure;
    } else {
        s.made.push_back(s.run);
    }
    return s.run;
}

bool process_lives(pid_t pid) {
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // "PID (NAME) STATE ...": the name may hold anything, the state follows
    // its last parenthesis.
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (stat == nullptr) return true;
    char line[512] = {};
    const size_t got = std::fread(line, 1, sizeof line - 1, stat);
    std::fclose(stat);
    const char* close = std::strrchr(line, ')');
    return !(close != nullptr && size_t(close - line) + 2 < got && close[2] == 'Z');
}

namespace {

std::string whole_path(const std::string& path) {
    if (path.empty()) return {};
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? std::string() : canonical.string();
}

}  // namespace

void note_copy(const std::string& path) {
    const std::string whole = whole_path(path);
    if (whole.empty()) return;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.copies.insert(whole);
}

bool holds(const std::string& path) {
    const std::string whole = whole_path(path);
    if (whole.empty()) return false;
    const fs::path canonical(whole);
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.copies.count(whole) > 0) return true;
    if (std::any_of(s.made.begin(), s.made.end(), [&](const std::string& run) { return inside(canonical, run); })) {
        return false;
    }
    return !s.data_folder.empty() && inside(canonical, s.data_folder + "/" + kPrivateName);
}

}  // namespace private_folder
