// Preloaded into a process that a test starts, it plays the password
// database's entry for the user the process runs as: VANTREL_PASSWD_HOME
// names the home it gives, or, where it is "-", there is no entry at all,
// as for a user id the database does not list (a container's numeric
// user). Without it the system's database answers.
#include <dlfcn.h>
#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

constexpr char kName[] = "vantrel-test";

// The entry for `uid`, its strings in `buffer`.
int fake_entry(const char* home, uid_t uid, passwd* entry, char* buffer, size_t size, passwd** result) {
    *result = nullptr;
    if (strcmp(home, "-") == 0) return 0;
    const size_t home_size = strlen(home) + 1;
    if (sizeof kName + home_size + 2 > size) return ERANGE;
    char* at = buffer;
    entry->pw_name = static_cast<char*>(memcpy(at, kName, sizeof kName));
    at += sizeof kName;
    entry->pw_dir = static_cast<char*>(memcpy(at, home, home_size));
    at += home_size;
    *at = '\0';
    entry->pw_passwd = at;
    entry->pw_gecos = at;
    entry->pw_shell = at;
    entry->pw_uid = uid;
    entry->pw_gid = getegid();
    *result = entry;
    return 0;
}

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
