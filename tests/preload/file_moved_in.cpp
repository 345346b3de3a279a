// Preloaded into a process that a test starts, it plays another program
// that puts a file of its own at a name at the worst moment: the file
// VANTREL_MOVE_IN_FROM is renamed over VANTREL_MOVE_IN_TO, once, when
// VANTREL_MOVE_IN_WHEN says:
//   "write-open"          just before the name is opened to be written into
//                         (an open for writing that makes nothing)
//   "rename"              just after a new file was renamed to the name
//   "read-after-rename"   just before the name is next opened for reading
//                         after such a rename
//   "pwrite-N"            just before the process's Nth write in place
//                         (pwrite), counting from 1
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

namespace {

using Rename = int (*)(const char*, const char*);

const char* setting(const char* name) {
    const char* text = getenv(name);
    return text != nullptr ? text : "";
}

bool when(const char* moment) { return strcmp(setting("VANTREL_MOVE_IN_WHEN"), moment) == 0; }

bool is_target(const char* path) {
    const char* to = setting("VANTREL_MOVE_IN_TO");
    return path != nullptr && to[0] != '\0' && strcmp(path, to) == 0;
}

std::atomic<bool> moved{false};
std::atomic<bool> renamed_onto{false};

Rename real_rename() {
    static const Rename real = reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "rename"));
    return real;
}

void move_in() {
    if (!moved.exchange(true)) real_rename()(setting("VANTREL_MOVE_IN_FROM"), setting("VANTREL_MOVE_IN_TO"));
}

void before_open(const char* path, int flags) {
    if (!is_target(path)) return;
    const bool writes = (flags & O_ACCMODE) != O_RDONLY && (flags & O_CREAT) == 0;
    if ((writes && when("write-open")) || (!writes && renamed_onto && when("read-after-rename"))) move_in();
}

void after_rename(int result, const char* to) {
    if (result != 0 || !is_target(to)) return;
    renamed_onto = true;
    if (when("rename")) move_in();
}

}  // namespace

// The program opens the files it reads and writes through openat.
extern "C" int openat(int dir, const char* path, int flags, ...) {
    static const auto real = reinterpret_cast<int (*)(int, const char*, int, ...)>(dlsym(RTLD_NEXT, "openat"));
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    if (dir == AT_FDCWD) before_open(path, flags);
    return real(dir, path, flags, mode);
}

using Pwrite = ssize_t (*)(int, const void*, size_t, off_t);

ssize_t before_write_in_place(Pwrite real, int fd, const void* buffer, size_t count, off_t offset) {
    static std::atomic<long> calls{0};
    const char* moment = setting("VANTREL_MOVE_IN_WHEN");
    if (strncmp(moment, "pwrite-", 7) == 0 && ++calls == atol(moment + 7)) move_in();
    return real(fd, buffer, count, offset);
}

extern "C" ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const Pwrite real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite"));
    return before_write_in_place(real, fd, buffer, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buffer, size_t count, off_t offset) {
    static const Pwrite real = reinterpret_cast<Pwrite>(dlsym(RTLD_NEXT, "pwrite64"));
    return before_write_in_place(real, fd, buffer, count, offset);
}

extern "C" int rename(const char* from, const char* to) {
    const int result = real_rename()(from, to);
    after_rename(result, to);
    return result;
}
