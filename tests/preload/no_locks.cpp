// Preloaded into a process that a test starts, it plays a file system
// without locks (a network one mounted without them): every record lock,
// and every flock, fails with ENOLCK.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/file.h>

namespace {

bool lock_command(int command) {
    return command == F_SETLK || command == F_SETLKW || command == F_GETLK || command == F_OFD_SETLK ||
           command == F_OFD_SETLKW || command == F_OFD_GETLK;
}

}  // namespace

extern "C" int fcntl(int fd, int command, ...) {
    va_list args;
    va_start(args, command);
    void* argument = va_arg(args, void*);
    va_end(args);
    if (lock_command(command)) {
        errno = ENOLCK;
        return -1;
    }
    using Real = int (*)(int, int, ...);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fcntl"));
    return real(fd, command, argument);
}

extern "C" int fcntl64(int fd, int command, ...) __attribute__((alias("fcntl")));

extern "C" int flock(int, int) {
    errno = ENOLCK;
    return -1;
}
