// The test binary's own pwrite, in place of the C library's for every call
// the binary makes (its libraries are linked in statically): the real one,
// unless a FailingWritesInPlace lives. Linked only into a binary that uses
// that class.
#include "support/failing_writes_in_place.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/types.h>

#include <atomic>

namespace {

std::atomic<int> failing{0};

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

// The call failing, or made by the real function.
ssize_t write_at(Pwrite real, int fd, const void* buffer, size_t count, off_t offset) {
    if (failing.load() > 0) {
        errno = EIO;
        return -1;
    }
    return real(fd, buffer, count, offset);
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const Pwrite real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
    return write_at(real, fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    static const Pwrite real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite64"));
    return write_at(real, fd, buffer, count, offset);
}

namespace vantrel::test {

FailingWritesInPlace::FailingWritesInPlace() { ++failing; }

FailingWritesInPlace::~FailingWritesInPlace() { --failing; }

}  // namespace vantrel::test
