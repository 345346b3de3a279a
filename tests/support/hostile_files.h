#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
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

}  // namespace vantrel::test
