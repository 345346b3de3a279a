// Preloaded into a process that a test starts, it makes the disk under it
// fail as a worn one does: after VANTREL_PWRITES_BEFORE_FAILING calls of
// pwrite succeed, the next VANTREL_FAILING_PWRITES fail with EIO. Writes
// made in place (into a file that keeps its inode) go through pwrite, so a
// copy in place is cut short mid-way. With VANTREL_FAILING_PWRITES_KILL set
// the first call that would fail ends the process instead, as a power cut
// or a kill does: nothing after it runs.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>

#include <atomic>

namespace {

long setting(const char* name) {
    const char* text = getenv(name);
    return text != nullptr ? atol(text) : 0;
}

// True when this call is to fail.
bool fails() {
    static const long before = setting("VANTREL_PWRITES_BEFORE_FAILING");
    static const long failing = setting("VANTREL_FAILING_PWRITES");
    static std::atomic<long> calls{0};
    const long call = calls++;
    return call >= before && call < before + failing;
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

// The call failing, or made by the real function.
ssize_t write_at(Pwrite real, int fd, const void* buffer, size_t count, off_t offset) {
    if (fails()) {
        if (setting("VANTREL_FAILING_PWRITES_KILL") != 0) raise(SIGKILL);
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
