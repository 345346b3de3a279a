#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantrel::test {

// Files an attacker or a careless user hands over: a named pipe (opening
// it for reading would wait for a writer forever) and a sparse file of any
// size that starts with the given bytes and costs no disk space.
inline void make_fifo(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; }

inline void make_sparse(const std::string& path, uint64_t size, const std::vector<uint8_t>& head = {}) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    if (!head.empty()) {
        ASSERT_EQ(::write(fd, head.data(), head.size()), ssize_t(head.size()));
    }
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

inline constexpr uint64_t kTwoGigabytes = 2ull << 30;

// A named pipe that cannot hang the test that plants it: should the code
// under test open it and wait (for a writer, a reader or bytes), the guard
// opens its other end after `seconds`, drains it for a moment and closes
// it, so the wait ends and the test fails on waited() instead of blocking
// forever.
class GuardedFifo {
public:
    explicit GuardedFifo(std::string path, int seconds = 10) : path_(std::move(path)) {
        make_fifo(path_);
        guard_ = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(mutex_);
            auto wait = std::chrono::seconds(seconds);
            while (!stop_.wait_for(lock, wait, [this] { return done_; })) {
                waited_ = true;
                lock.unlock();
                // Both ends at once: never waits itself.
                const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                char sink[4096];
                for (int i = 0; fd >= 0 && i < 100; ++i) {
                    while (::read(fd, sink, sizeof sink) > 0) {
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (fd >= 0) ::close(fd);
                lock.lock();
                wait = std::chrono::seconds(1);
            }
        });
    }
    GuardedFifo(const GuardedFifo&) = delete;
    GuardedFifo& operator=(const GuardedFifo&) = delete;
    ~GuardedFifo() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        stop_.notify_all();
        guard_.join();
    }
    // Whether anything waited on the pipe for the guard's time.
    bool waited() {
        std::lock_guard<std::mutex> lock(mutex_);
        return waited_;
    }

private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool done_ = false;
    bool waited_ = false;
    std::thread guard_;
};

}  // namespace vantrel::test
