/*
 * Runs test code in a forked child that mounts a size-limited tmpfs over a folder, so tests can
 * see a full or read-only file system. The child takes a mount namespace of its own, mounts, runs
 * the body, and sends its texts through a pipe with 8-byte length prefixes. The parent collects
 * them, waits for the child and decodes them. Exit status 77 marks a machine that allows no such
 * mount.
 */
#include "support/small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/common/private_folder.h"

namespace vantrel::test {

namespace {

// The child's exit status when it cannot have a file system of its own.
constexpr int kNoMount = 77;

bool write_text(const char* path, const std::string& text) {
    // Opens an existing file without creating it; returns true only when one write takes all the
    // text and close succeeds.
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    return ::close(fd) == 0 && ok;
}

// A mount namespace of the calling process's own: with the right to mount
// where it has it (root), else in a user namespace of its own whose root is
// this user. Its mounts are never passed on to the namespace it came from.
bool own_mount_namespace() {
    // Without the right to mount, a user namespace that maps this user to root grants it;
    // setgroups must be denied before gid_map is written.
    if (::unshare(CLONE_NEWNS) != 0) {
        const std::string uid = std::to_string(::geteuid());
        const std::string gid = std::to_string(::getegid());
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_text("/proc/self/setgroups", "deny") ||
            !write_text("/proc/self/uid_map", "0 " + uid + " 1") ||
            !write_text("/proc/self/gid_map", "0 " + gid + " 1")) {
            return false;
        }
    }
    // Making every mount private keeps the tmpfs out of the namespace the child came from.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

bool write_all(int fd, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
        // A write that returns zero or any error, EINTR included, ends the loop with false.
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

}  // namespace

std::optional<Seen> in_small_file_system(const std::string& folder, size_t bytes, const std::function<Seen()>& body) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const std::string size = "size=" + std::to_string(bytes);
        if (!own_mount_namespace() || ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
            ::_exit(kNoMount);
        }
        // Each text after its length, as 8 bytes.
        std::string report;
        // Each text follows its 8-byte length in host byte order, so {"ok"} becomes 10 bytes; the
        // child then leaves through _exit.
        for (const std::string& seen : body()) {
            const uint64_t length = seen.size();
            report.append(reinterpret_cast<const char*>(&length), sizeof length);
            report += seen;
        }
        ::_exit(write_all(pipe[1], report) ? 0 : 1);
    }
    ::close(pipe[1]);
    std::string report;
    char buffer[4096];
    // The write end is closed here, so read returns 0 once the child exits; EINTR retries, and any
    // other error keeps what arrived.
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buffer, size_t(n));
    }
    ::close(pipe[0]);
    int status = 0;
    // A failed fork is caught only here; the read above ended at once because no writer remained.
    if (child < 0 || ::waitpid(child, &status, 0) != child) {
        ADD_FAILURE() << "no child process";
        return std::nullopt;
    }
    // Status 77 is not a failure: the caller gets nullopt and skips.
    if (WIFEXITED(status) && WEXITSTATUS(status) == kNoMount) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "the child process ended with status " << status;
        return std::nullopt;
    }
    Seen seen;
    // Decoding stops when fewer than 8 bytes remain, and substr clips a length that runs past the
    // end.
    for (size_t at = 0; at + sizeof(uint64_t) <= report.size();) {
        uint64_t length = 0;
        report.copy(reinterpret_cast<char*>(&length), sizeof length, at);
        at += sizeof length;
        seen.push_back(report.substr(at, size_t(length)));
        at += size_t(length);
    }
    return seen;
}

bool make_read_only(const std::string& folder) {
    return ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

std::optional<Seen> in_read_only_data_folder(const std::string& folder, const std::function<std::string()>& body) {
    Seen seen;
    // The first run makes the folder read-only before it is ever named; the second names it first
    // so its private folder exists.
    for (const bool private_made : {false, true}) {
        const std::optional<Seen> one = in_small_file_system(folder, 1 << 20, [&] {
            // Naming the data folder makes its private folder where it can.
            if (private_made && (private_folder::set_data_folder(folder), private_folder::base().empty())) {
                return Seen{"no .private"};
            }
            if (!make_read_only(folder)) return Seen{"not made read-only"};
            private_folder::set_data_folder(folder);
            return Seen{body()};
        });
        // If either run cannot mount, the whole answer is nullopt; otherwise the first run's texts
        // come before the second's.
        if (!one) return std::nullopt;
        seen.insert(seen.end(), one->begin(), one->end());
    }
    return seen;
}

}  // namespace vantrel::test
