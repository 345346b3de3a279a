// Preloaded into every process that a test starts, it plays where the
// user's places are, so that a run takes its turns in the test's own
// folders, never in the tester's home or the system's temporary folder:
// - VANTREL_PASSWD_HOME: the home the password database's entry for the
//   user gives, or, where it is "-", no entry at all, as for a user id the
//   database does not list (a container's numeric user);
// - VANTREL_SYSTEM_TMP: the folder that stands for the system's temporary
//   folder, "/tmp", where the program opens that itself;
// - VANTREL_GROUP_OTHERS (with VANTREL_PASSWD_HOME): the group database,
//   where every group holds the user alone ("0"), or the user and one
//   other user ("1").
// Where one is not set, the system answers.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char kName[] = "vantrel-test";
constexpr char kOther[] = "vantrel-other";
constexpr uid_t kOtherId = 4242;

// The system's own `name`, for what is not played.
template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The entry named `name` for `uid`, its strings in `buffer`.
int fake_entry(const char* home, uid_t uid, passwd* entry, char* buffer, size_t size, passwd** result,
               const char* name = kName) {
    *result = nullptr;
    if (strcmp(home, "-") == 0) return 0;
    const size_t home_size = strlen(home) + 1;
    const size_t name_size = strlen(name) + 1;
    if (name_size + home_size + 2 > size) return ERANGE;
    char* at = buffer;
    entry->pw_name = static_cast<char*>(memcpy(at, name, name_size));
    at += name_size;
    entry->pw_dir = static_cast<char*>(memcpy(at, home, home_size));
    at += home_size;
    *at = '\0';
    entry->pw_passwd = at;
    entry->pw_gecos = at;
    entry->pw_shell = at;
    entry->pw_uid = uid;
    entry->pw_gid = uid == kOtherId ? kOtherId : getegid();
    *result = entry;
    return 0;
}

// Whether the group database is played, and with the other user.
bool groups_played(bool* others) {
    const char* played = getenv("VANTREL_GROUP_OTHERS");
    if (played == nullptr || getenv("VANTREL_PASSWD_HOME") == nullptr) return false;
    *others = strcmp(played, "1") == 0;
    return true;
}

// The played database's users, in turn: the user, then the other.
int g_next_user = 0;

// The path to open for `path`: the played temporary folder for "/tmp".
const char* played_path(const char* path) {
    const char* tmp = getenv("VANTREL_SYSTEM_TMP");
    return tmp != nullptr && path != nullptr && (strcmp(path, "/tmp") == 0 || strcmp(path, "/tmp/") == 0) ? tmp : path;
}

}  // namespace

extern "C" int getpwuid_r(uid_t uid, passwd* entry, char* buffer, size_t size, passwd** result) {
    const char* home = getenv("VANTREL_PASSWD_HOME");
    if (home == nullptr) {
        static const auto system = real<int (*)(uid_t, passwd*, char*, size_t, passwd**)>("getpwuid_r");
        return system(uid, entry, buffer, size, result);
    }
    return fake_entry(home, uid, entry, buffer, size, result);
}

extern "C" passwd* getpwuid(uid_t uid) {
    const char* home = getenv("VANTREL_PASSWD_HOME");
    if (home == nullptr) {
        static const auto system = real<passwd* (*)(uid_t)>("getpwuid");
        return system(uid);
    }
    static passwd entry;
    static char buffer[4096];
    passwd* result = nullptr;
    errno = fake_entry(home, uid, &entry, buffer, sizeof buffer, &result);
    return result;
}

extern "C" int getpwnam_r(const char* name, passwd* entry, char* buffer, size_t size, passwd** result) {
    bool others = false;
    if (!groups_played(&others)) {
        static const auto system = real<int (*)(const char*, passwd*, char*, size_t, passwd**)>("getpwnam_r");
        return system(name, entry, buffer, size, result);
    }
    *result = nullptr;
    if (strcmp(name, kName) == 0) return fake_entry(getenv("VANTREL_PASSWD_HOME"), geteuid(), entry, buffer, size, result);
    if (others && strcmp(name, kOther) == 0) return fake_entry("/", kOtherId, entry, buffer, size, result, kOther);
    return 0;
}

extern "C" void setpwent() {
    bool others = false;
    static const auto system = real<void (*)()>("setpwent");
    if (groups_played(&others)) g_next_user = 0;
    else system();
}

extern "C" void endpwent() {
    bool others = false;
    static const auto system = real<void (*)()>("endpwent");
    if (!groups_played(&others)) system();
}

extern "C" int getpwent_r(passwd* entry, char* buffer, size_t size, passwd** result) {
    bool others = false;
    if (!groups_played(&others)) {
        static const auto system = real<int (*)(passwd*, char*, size_t, passwd**)>("getpwent_r");
        return system(entry, buffer, size, result);
    }
    *result = nullptr;
    const int which = g_next_user++;
    if (which == 0) return fake_entry(getenv("VANTREL_PASSWD_HOME"), geteuid(), entry, buffer, size, result);
    if (which == 1 && others) return fake_entry("/", kOtherId, entry, buffer, size, result, kOther);
    return ENOENT;
}

// Every group: named as the user, holding the user (and the other).
extern "C" int getgrgid_r(gid_t gid, group* entry, char* buffer, size_t size, group** result) {
    bool others = false;
    if (!groups_played(&others)) {
        static const auto system = real<int (*)(gid_t, group*, char*, size_t, group**)>("getgrgid_r");
        return system(gid, entry, buffer, size, result);
    }
    *result = nullptr;
    char** members = reinterpret_cast<char**>(buffer);
    char* at = buffer + 3 * sizeof(char*);
    if (3 * sizeof(char*) + sizeof kName + sizeof kOther + 1 > size) return ERANGE;
    members[0] = static_cast<char*>(memcpy(at, kName, sizeof kName));
    at += sizeof kName;
    members[1] = others ? static_cast<char*>(memcpy(at, kOther, sizeof kOther)) : nullptr;
    at += sizeof kOther;
    members[2] = nullptr;
    *at = '\0';
    entry->gr_name = members[0];
    entry->gr_passwd = at;
    entry->gr_gid = gid;
    entry->gr_mem = members;
    *result = entry;
    return 0;
}

extern "C" int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    static const auto system = real<int (*)(const char*, int, ...)>("open");
    return system(played_path(path), flags, mode);
}

// Another preload's open may come here as openat.
extern "C" int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    static const auto system = real<int (*)(int, const char*, int, ...)>("openat");
    return system(dir, dir == AT_FDCWD || (path != nullptr && path[0] == '/') ? played_path(path) : path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) __attribute__((alias("open")));
extern "C" int openat64(int dir, const char* path, int flags, ...) __attribute__((alias("openat")));
