#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "core/common/file_turn.h"

namespace vantrel::test {

// A program that only reads a file and locks what it reads, as some do
// (another user's, or the user's own reader): the file opened read-only,
// with a read lock on all of it for the life of the object, either of its
// open file description (F_OFD_SETLK) or of the process (F_SETLK).
class ReadLock {
public:
    enum class Kind { OpenFileDescription, Process };

    ReadLock(const std::string& path, Kind kind) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct flock lock {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        held_ = fd_ >= 0 && ::fcntl(fd_, kind == Kind::OpenFileDescription ? F_OFD_SETLK : F_SETLK, &lock) == 0;
    }
    ~ReadLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadLock(const ReadLock&) = delete;
    ReadLock& operator=(const ReadLock&) = delete;

    bool held() const { return held_; }

    static const char* name(Kind kind) {
        return kind == Kind::OpenFileDescription ? "an open file description's read lock" : "a process's read lock";
    }

private:
    int fd_;
    bool held_ = false;
};

// Counts the closes of a file opened for writing (IN_CLOSE_WRITE), which a
// folder watcher or a sync tool takes for "the file was written", from the
// object's making on.
class WriteCloses {
public:
    explicit WriteCloses(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ >= 0) watching_ = ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE) >= 0;
    }
    ~WriteCloses() {
        if (fd_ >= 0) ::close(fd_);
    }
    WriteCloses(const WriteCloses&) = delete;
    WriteCloses& operator=(const WriteCloses&) = delete;

    bool watching() const { return watching_; }
    // The closes seen so far; -1 where none can be watched.
    int count() {
        if (!watching_) return -1;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_CLOSE_WRITE) != 0) ++count_;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

private:
    int fd_;
    bool watching_ = false;
    int count_ = 0;
};

// Whether another process may have the file's turn now, without waiting.
inline bool turn_free_to_another(const std::string& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        image_file_io::FileTurn turn;
        const bool had = turn.take(AT_FDCWD, path, std::chrono::milliseconds(0)) == image_file_io::FileTurn::Outcome::Had;
        ::_exit(had ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace vantrel::test
