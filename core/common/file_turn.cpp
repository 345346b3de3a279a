#include "core/common/file_turn.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace image_file_io {

namespace {

constexpr char kTurnsName[] = "turns";

// The user's home as the password database has it, which the runs of one
// user share whatever each was started with; $HOME where it has none.
const std::string& home_folder() {
    static const std::string home = [] {
        std::vector<char> buffer(16384);
        passwd entry {};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_dir != nullptr && found->pw_dir[0] == '/') {
            return std::string(found->pw_dir);
        }
        const char* env = std::getenv("HOME");
        return std::string(env != nullptr && env[0] == '/' ? env : "");
    }();
    return home;
}

// Where the turns file may lie, most lasting first: every run of the user
// takes the first that can be had, so that all of them meet there.
std::vector<std::string> turn_folders() {
    std::vector<std::string> folders;
    if (!home_folder().empty()) folders.push_back(home_folder() + "/.cache/vantrel");
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        folders.push_back(std::string(runtime) + "/vantrel");
    }
    return folders;
}

// Whether what is open as `fd` is the user's own and nobody else may
// write it (a folder) or open it (the turns file).
bool private_to_user(int fd, bool folder) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
    if (folder) return S_ISDIR(st.st_mode) && (st.st_mode & 022) == 0;
    return S_ISREG(st.st_mode) && (st.st_mode & 077) == 0;
}

// The turns file in `folder`, opened anew (an open file description of
// its own, so that turns of one process exclude each other too), made with
// its folder where missing; -1 where it cannot be had as the user's own.
int open_turns_in(const std::string& folder) {
    ::mkdir((folder.substr(0, folder.rfind('/'))).c_str(), 0700);
    ::mkdir(folder.c_str(), 0700);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return -1;
    int fd = -1;
    if (private_to_user(dir, true)) {
        fd = ::openat(dir, kTurnsName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd >= 0 && !private_to_user(fd, false)) {
            ::close(fd);
            fd = -1;
        }
    }
    ::close(dir);
    return fd;
}

int open_turns(std::string* path = nullptr) {
    for (const std::string& folder : turn_folders()) {
        const int fd = open_turns_in(folder);
        if (fd < 0) continue;
        if (path) *path = folder + "/" + kTurnsName;
        return fd;
    }
    return -1;
}

using Key = std::pair<uint64_t, uint64_t>;

// The files whose turn was found held past the wait.
std::mutex g_busy_mutex;
std::set<Key> g_busy;

bool lock_byte(int fd, short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

FileTurn::Outcome FileTurn::take(int dir, const std::string& name, std::chrono::milliseconds wait) {
    release();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    bool first = true;
    for (;;) {
        struct stat file {};
        if (::fstatat(dir, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode)) {
            release();
            return Outcome::NoFile;
        }
        const Key key{uint64_t(file.st_dev), uint64_t(file.st_ino)};
        // No turns file to be had: nothing to wait for, as before there
        // were turns.
        if (fd_ < 0 && (fd_ = open_turns()) < 0) return Outcome::Had;
        const off_t byte = turn_byte(key.first, key.second);
        if (lock_byte(fd_, F_WRLCK, byte)) {
            // A write that renamed a new file over the name while this
            // waited has made another file the one to take a turn at.
            struct stat there {};
            if (::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
                Key{uint64_t(there.st_dev), uint64_t(there.st_ino)} == key) {
                std::lock_guard<std::mutex> guard(g_busy_mutex);
                g_busy.erase(key);
                return Outcome::Had;
            }
            lock_byte(fd_, F_UNLCK, byte);
            if (Clock::now() >= deadline) {
                release();
                return Outcome::Busy;
            }
            continue;
        }
        // No locks on the turns file's file system: as good as held.
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) return Outcome::Had;
        bool known_busy = false;
        if (first) {
            std::lock_guard<std::mutex> guard(g_busy_mutex);
            known_busy = g_busy.count(key) != 0;
        }
        first = false;
        if (known_busy || Clock::now() >= deadline) {
            std::lock_guard<std::mutex> guard(g_busy_mutex);
            g_busy.insert(key);
            release();
            return Outcome::Busy;
        }
        ::usleep(10 * 1000);
    }
}

void FileTurn::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string busy_reason() {
    return "another process has held the file for more than " + std::to_string(kTurnWaitSeconds) +
           " seconds, and may be writing it";
}

std::string turns_file() {
    std::string path;
    const int fd = open_turns(&path);
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

}  // namespace image_file_io
