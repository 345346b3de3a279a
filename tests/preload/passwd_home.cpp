// Preloaded into a process that a test starts, it plays the password
// database's entry for the user the process runs as: VANTREL_PASSWD_HOME
// names the home it gives, or, where it is "-", there is no entry at all,
// as for a user id the database does not list (a container's numeric
// user). Without it the system's database answers. With it, where
// VANTREL_GROUP_OTHERS is set, it also plays the group database: every
// group holds the user alone ("0"), or the user and one other user ("1").
#include <dlfcn.h>
#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char kName[] = "vantrel-test";
constexpr char kOther[] = "vantrel-other";
constexpr uid_t kOtherId = 4242;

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

}  // namespace

extern "C" int getpwuid_r(uid_t uid, passwd* entry, char* buffer, size_t size, passwd** result) {
    const char* home = getenv("VANTREL_PASSWD_HOME");
    if (home == nullptr) {
        using Real = int (*)(uid_t, passwd*, char*, size_t, passwd**);
        static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getpwuid_r"));
        return real(uid, entry, buffer, size, result);
    }
    return fake_entry(home, uid, entry, buffer, size, result);
}

extern "C" passwd* getpwuid(uid_t uid) {
    const char* home = getenv("VANTREL_PASSWD_HOME");
    if (home == nullptr) {
        using Real = passwd* (*)(uid_t);
        static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getpwuid"));
        return real(uid);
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
        using Real = int (*)(const char*, passwd*, char*, size_t, passwd**);
        static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getpwnam_r"));
        return real(name, entry, buffer, size, result);
    }
    const char* home = getenv("VANTREL_PASSWD_HOME");
    *result = nullptr;
    if (strcmp(name, kName) == 0) return fake_entry(home, geteuid(), entry, buffer, size, result);
    if (others && strcmp(name, kOther) == 0) return fake_entry("/", kOtherId, entry, buffer, size, result, kOther);
    return 0;
}

extern "C" void setpwent() {
    bool others = false;
    if (!groups_played(&others)) {
        using Real = void (*)();
        static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setpwent"));
        real();
        return;
    }
    g_next_user = 0;
}

extern "C" void endpwent() {
    bool others = false;
    if (!groups_played(&others)) {
        using Real = void (*)();
        static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "endpwent"));
        real();
    }
}

extern "C" int getpwent_r(passwd* entry, char* buffer, size_t size, passwd** result) {
    bool others = false;
    if (!groups_played(&others)) {
        using Real = int (*)(passwd*, char*, size_t, passwd**);
        static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getpwent_r"));
        return real(entry, buffer, size, result);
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
        using Real = int (*)(gid_t, group*, char*, size_t, group**);
        static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getgrgid_r"));
        return real(gid, entry, buffer, size, result);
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
