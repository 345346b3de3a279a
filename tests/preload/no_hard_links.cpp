// Preloaded into a process that a test starts, it plays a file system with
// no hard links (FAT, exFAT, some network file systems): link and linkat
// fail with EPERM. With VANTREL_NO_RENAME_NOREPLACE set, a rename that may
// not replace (renameat2 with RENAME_NOREPLACE) is not known either and
// fails with EINVAL, as on a file system or kernel without it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <dlfcn.h>

extern "C" int link(const char*, const char*) {
    errno = EPERM;
    return -1;
}

extern "C" int linkat(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    using Renameat2 = int (*)(int, const char*, int, const char*, unsigned int);
    static const Renameat2 real = reinterpret_cast<Renameat2>(dlsym(RTLD_NEXT, "renameat2"));
    if (flags != 0 && getenv("VANTREL_NO_RENAME_NOREPLACE") != nullptr) {
        errno = EINVAL;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}
