// Preloaded into a process that a test starts, it holds the process at a
// chosen step of its work on the files of one folder, VANTREL_STOP_IN: the
// process stops itself (SIGSTOP), so that the test, its parent, sees it
// stopped, acts, and lets it go on (SIGCONT) or ends it there (SIGKILL).
// The steps counted are the calls that open, make, rename, link, remove,
// write in place, sync, chmod, chown or lock a file in that folder, named by
// its path or by a descriptor of it:
//   VANTREL_STOP_AT       "7,pwrite:2": stop just before the 7th step counted
//                         and just before the 2nd pwrite counted (from 1)
//   VANTREL_STOP_ON_HELD  a path: stop just after a lock of that file, or of
//                         its byte of the user's turns file, that is not
//                         waited for is found held by another
//   VANTREL_STOP_LOG      a file that each step is added to, as a line
//                         "N CALL PATH [PATH]", before it is made
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "core/common/file_turn.h"

namespace {

const char* setting(const char* name) {
    const char* text = getenv(name);
    return text != nullptr ? text : "";
}

// The folder, as the kernel names it (a link on the way resolved).
const std::string& folder() {
    static const std::string resolved = [] {
        char buffer[PATH_MAX];
        const char* in = setting("VANTREL_STOP_IN");
        return std::string(in[0] != '\0' && realpath(in, buffer) != nullptr ? buffer : in);
    }();
    return resolved;
}

std::string fd_path(int fd) {
    char link[64];
    char buffer[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

// The path `path` names from the open folder `dir`.
std::string at_path(int dir, const char* path) {
    if (path == nullptr) return {};
    if (path[0] == '/' || dir == AT_FDCWD) {
        if (path[0] == '/') return path;
        char cwd[PATH_MAX];
        return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : std::string(path);
    }
    return fd_path(dir) + "/" + path;
}

bool in_folder(const std::string& path) {
    const std::string& f = folder();
    return !f.empty() && path.size() > f.size() && path.compare(0, f.size(), f) == 0 && path[f.size()] == '/';
}

// The numbers of the steps to stop before: of any call ("7") and of one
// call ("pwrite:2").
struct Stops {
    std::map<std::string, std::set<long>> at;
    Stops() {
        const std::string text = setting("VANTREL_STOP_AT");
        for (size_t from = 0; from < text.size();) {
            const size_t comma = std::min(text.find(',', from), text.size());
            const std::string item = text.substr(from, comma - from);
            const size_t colon = item.find(':');
            const std::string call = colon == std::string::npos ? std::string() : item.substr(0, colon);
            at[call].insert(atol(item.c_str() + (colon == std::string::npos ? 0 : colon + 1)));
            from = comma + 1;
        }
    }
};

std::mutex g_mutex;

// Counts the step, logs it and stops where asked; a call on no file of the
// folder is no step.
void step(const char* call, const std::string& path, const std::string& second = {}) {
    if (!in_folder(path) && !in_folder(second)) return;
    static Stops stops;
    static long counted = 0;
    static std::map<std::string, long> per_call;
    bool stop = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const long n = ++counted;
        const long of_call = ++per_call[call];
        stop = stops.at[""].count(n) != 0 || (stops.at.count(call) != 0 && stops.at[call].count(of_call) != 0);
        const char* log = setting("VANTREL_STOP_LOG");
        if (log[0] != '\0') {
            if (FILE* out = fopen(log, "a")) {
                fprintf(out, "%ld %s %s%s%s\n", n, call, path.c_str(), second.empty() ? "" : " ", second.c_str());
                fclose(out);
            }
        }
    }
    if (stop) raise(SIGSTOP);
}

// After a lock that was not waited for: stops where the file watched, or
// its turn (a byte of a range locked), was found held.
void after_lock(int result, int error, int fd, const struct flock* range = nullptr) {
    const char* watched = setting("VANTREL_STOP_ON_HELD");
    if (result == 0 || watched[0] == '\0') return;
    if (error != EAGAIN && error != EACCES && error != EWOULDBLOCK) return;
    char buffer[PATH_MAX];
    const std::string path = realpath(watched, buffer) != nullptr ? std::string(buffer) : std::string(watched);
    struct stat st {};
    const bool turn = range != nullptr && range->l_len == 1 && ::stat(path.c_str(), &st) == 0 &&
                      range->l_start == image_file_io::turn_byte(uint64_t(st.st_dev), uint64_t(st.st_ino));
    if (turn || fd_path(fd) == path) raise(SIGSTOP);
}

template <class F>
F real(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

int open_at(const char* call, int dir, const char* path, int flags, va_list args) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(args, int)) : 0;
    step(call, at_path(dir, path));
    using Openat = int (*)(int, const char*, int, ...);
    static const Openat openat_real = real<Openat>("openat");
    return openat_real(dir, path, flags, mode);
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_at("open", AT_FDCWD, path, flags, args);
    va_end(args);
    return fd;
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const int fd = open_at("openat", dir, path, flags, args);
    va_end(args);
    return fd;
}

// The large-file names (and fcntl64, pwrite64 below) are the same calls on
// a 64-bit system.
extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));

extern "C" int rename(const char* from, const char* to) {
    step("rename", at_path(AT_FDCWD, from), at_path(AT_FDCWD, to));
    return real<int (*)(const char*, const char*)>("rename")(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    step("renameat", at_path(from_dir, from), at_path(to_dir, to));
    return real<int (*)(int, const char*, int, const char*)>("renameat")(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    step("renameat2", at_path(from_dir, from), at_path(to_dir, to));
    return real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2")(from_dir, from, to_dir, to,
                                                                                        flags);
}

extern "C" int link(const char* from, const char* to) {
    step("link", at_path(AT_FDCWD, from), at_path(AT_FDCWD, to));
    return real<int (*)(const char*, const char*)>("link")(from, to);
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    step("linkat", at_path(from_dir, from), at_path(to_dir, to));
    return real<int (*)(int, const char*, int, const char*, int)>("linkat")(from_dir, from, to_dir, to, flags);
}

extern "C" int unlink(const char* path) {
    step("unlink", at_path(AT_FDCWD, path));
    return real<int (*)(const char*)>("unlink")(path);
}

extern "C" int unlinkat(int dir, const char* path, int flags) {
    step("unlinkat", at_path(dir, path));
    return real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    step("pwrite", fd_path(fd));
    return real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) __attribute__((alias("pwrite")));

extern "C" int ftruncate(int fd, off_t length) {
    step("ftruncate", fd_path(fd));
    return real<int (*)(int, off_t)>("ftruncate")(fd, length);
}

extern "C" int fsync(int fd) {
    step("fsync", fd_path(fd));
    return real<int (*)(int)>("fsync")(fd);
}

extern "C" int fchmod(int fd, mode_t mode) {
    step("fchmod", fd_path(fd));
    return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
    step("fchown", fd_path(fd));
    return real<int (*)(int, uid_t, gid_t)>("fchown")(fd, owner, group);
}

extern "C" int flock(int fd, int operation) {
    step("flock", fd_path(fd));
    const int result = real<int (*)(int, int)>("flock")(fd, operation);
    const int error = errno;
    if ((operation & LOCK_NB) != 0) after_lock(result, error, fd);
    errno = error;
    return result;
}

namespace {

int lock_or_other(int fd, int command, void* argument) {
    const bool lock = command == F_SETLK || command == F_SETLKW || command == F_OFD_SETLK || command == F_OFD_SETLKW;
    if (lock) step("fcntl", fd_path(fd));
    const int result = real<int (*)(int, int, ...)>("fcntl")(fd, command, argument);
    const int error = errno;
    if (command == F_SETLK || command == F_OFD_SETLK) {
        after_lock(result, error, fd, static_cast<const struct flock*>(argument));
    }
    errno = error;
    return result;
}

}  // namespace

extern "C" int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    return lock_or_other(fd, command, argument);
}

extern "C" int fcntl64(int fd, int command, ...) __attribute__((alias("fcntl")));
