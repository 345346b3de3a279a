#include "core/common/file_turn.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "core/common/image_file_io_detail.h"

namespace image_file_io {

namespace {

constexpr char kTurnsName[] = "turns";

// The user's home as the password database has it, which the runs of one
// user share whatever each was started with; none where the user id has no
// entry. $HOME is never asked: runs started apart (a desktop session, a
// cron job, sudo keeping it) would each find another.
std::string password_home() {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return {};
}

struct Roots {
    std::mutex mutex;
    bool set = false;
    std::string home, temp;
};

Roots& roots() {
    static Roots r;
    return r;
}

// A place the turns file may lie in: folders below a root, each made where
// missing. Most lasting first: every run of the user takes the first that
// can be had, so that all of them meet there. The folders before `own_from`
// are the user's (".local", ".local/state"), which the user may have made
// otherwise; those from it on are the program's own.
struct Place {
    std::string root;
    std::vector<std::string> folders;
    size_t own_from = 0;
};

std::vector<Place> turn_places() {
    std::string home, temp;
    bool set = false;
    {
        Roots& r = roots();
        std::lock_guard<std::mutex> lock(r.mutex);
        set = r.set;
        home = r.home;
        temp = r.temp;
    }
    if (!set) {
        static const std::string system_home = password_home();
        home = system_home;
        // The system's own, never $TMPDIR: that too differs between runs.
        temp = "/tmp";
    }
    std::vector<Place> places;
    if (!home.empty()) places.push_back({home, {".local", "state", "vantrel"}, 2});
    if (!temp.empty()) places.push_back({temp, {"vantrel-" + std::to_string(::geteuid())}, 0});
    return places;
}

// What the turns file or a folder of its way was refused for.
struct Refusal {
    std::string path;
    std::string why;
};

std::string kind_of(mode_t mode) {
    if (S_ISLNK(mode)) return "a symbolic link, never followed";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISREG(mode)) return "a file";
    if (S_ISSOCK(mode)) return "a socket";
    return "a device";
}

std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
    return text;
}

// The user id the password database gives `name`; -1 where it has none.
uid_t uid_named(const char* name) {
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    return ::getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
               ? found->pw_uid
               : uid_t(-1);
}

// Whether the group `gid` holds the user and nobody else, by its entry's
// members and every user whose own group it is (a group of the user's own
// name, as accounts get where umask 002 is the default). A group without
// an entry may hold anyone. Looked up once a process.
bool group_holds_user_alone(gid_t gid) {
    static std::mutex mutex;
    static std::map<gid_t, bool> known;
    std::lock_guard<std::mutex> lock(mutex);
    if (const auto it = known.find(gid); it != known.end()) return it->second;
    const uid_t me = ::geteuid();
    std::vector<char> buffer(65536);
    group entry {};
    group* found = nullptr;
    bool alone = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
    bool mine = false;
    for (char** member = alone ? found->gr_mem : nullptr; member != nullptr && *member != nullptr; ++member) {
        const bool me_named = uid_named(*member) == me;
        mine = mine || me_named;
        alone = alone && me_named;
    }
    if (alone) {
        std::vector<char> text(16384);
        passwd user {};
        passwd* next = nullptr;
        ::setpwent();
        while (alone && ::getpwent_r(&user, text.data(), text.size(), &next) == 0 && next != nullptr) {
            if (user.pw_gid != gid) continue;
            if (user.pw_uid == me) mine = true;
            else alone = false;
        }
        ::endpwent();
    }
    return known[gid] = alone && mine;
}

// Who else than the user may write (a folder) or open (a file) what `st`
// describes; empty where nobody may. A group that holds the user alone is
// nobody else only where `own_group_closed`.
std::string others_who_may(const struct stat& st, bool folder, bool own_group_closed) {
    const mode_t every = folder ? 002 : 007, group = folder ? 020 : 070;
    if ((st.st_mode & every) != 0) return "every user";
    if ((st.st_mode & group) == 0) return {};
    if (!group_holds_user_alone(st.st_gid)) return "its group, which holds other users,";
    return own_group_closed ? std::string() : "its group";
}

// Whether what `st` describes may hold the user's turns: the user's own, a
// folder that nobody else may write, or a file that nobody else may open
// (another who could, could lock its bytes). A folder of the user's
// (`users`) may be writable by a group that holds the user alone; the
// program's own folders and the file it makes closed to every group. Empty
// when it may; else why not.
std::string refusal_of(const struct stat& st, bool folder, bool users = false) {
    if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return kind_of(st.st_mode);
    if (st.st_uid != ::geteuid()) return folder ? "a folder of another user" : "a file of another user";
    const std::string who = others_who_may(st, folder, users);
    if (who.empty()) return {};
    return who + (folder ? " may write it" : " may open it") + " (mode " + mode_text(st.st_mode) + ")";
}

std::string refusal_of(int fd, bool folder) {
    struct stat st {};
    return ::fstat(fd, &st) != 0 ? std::strerror(errno) : refusal_of(st, folder);
}

// The folder `st` describes, refused for `refused`, in words that follow
// "a symbolic link in" or "to".
std::string folder_words(const struct stat& st, const std::string& refused) {
    const std::string who = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() ? others_who_may(st, true, true) : "";
    return who.empty() ? refused : "a folder that " + who + " may write (mode " + mode_text(st.st_mode) + ")";
}

// The folder of the user's that the link `name` in the open folder `dir`
// leads to, opened; -1 with `why` set where it is not taken: a link that
// is the user's own, in a folder nobody else may write, to a folder of the
// user's that nobody else may write (one a tool that keeps dotfiles made)
// is taken as that folder.
int follow_users_link(int dir, const std::string& name, const struct stat& link, std::string& why) {
    struct stat in {};
    if (link.st_uid != ::geteuid()) {
        why = "a symbolic link of another user";
        return -1;
    }
    if (::fstat(dir, &in) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    if (const std::string refused = refusal_of(in, true, true); !refused.empty()) {
        why = "a symbolic link in " + folder_words(in, refused);
        return -1;
    }
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    struct stat to {};
    if (fd < 0 || ::fstat(fd, &to) != 0) {
        why = "a symbolic link that cannot be followed (" + std::string(std::strerror(errno)) + ")";
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (const std::string refused = refusal_of(to, true, true); !refused.empty()) {
        why = "a symbolic link to " + folder_words(to, refused);
        ::close(fd);
        return -1;
    }
    return fd;
}

// Why what stands at `name` in `dir` could not be opened as it must be;
// empty where nothing stands (it could not be made: the place cannot be
// had, which is no refusal) or the file system is read-only.
std::string unopened_refusal(int dir, const std::string& name, bool folder, int error) {
    struct stat st {};
    if (error == EROFS || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    const std::string why = refusal_of(st, folder);
    return why.empty() ? std::strerror(error) : why;
}

// Whether locks can be had on the open file: a file system without them
// (some network ones) gives no turns.
bool locks_work(int fd) {
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
}

// The turns file of `place`, opened anew (an open file description of its
// own, so that turns of one process exclude each other too), made with its
// folders where missing; -1 where it cannot be had, with what was refused
// on the way in `refused`.
int open_turns_in(const Place& place, std::string& path, std::vector<Refusal>& refused) {
    int dir = ::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    path = place.root;
    std::string why;
    for (size_t i = 0; dir >= 0 && i < place.folders.size(); ++i) {
        const std::string& name = place.folders[i];
        const bool users = i < place.own_from;
        path += "/" + name;
        ::mkdirat(dir, name.c_str(), 0700);
        struct stat st {};
        int next = -1;
        if (users && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            next = follow_users_link(dir, name, st, why);
        } else {
            next = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (next < 0) why = unopened_refusal(dir, name, true, errno);
            else if (::fstat(next, &st) != 0) why = std::strerror(errno);
            else why = refusal_of(st, true, users);
        }
        ::close(dir);
        dir = next;
        if (!why.empty()) break;
    }
    int fd = -1;
    if (dir >= 0 && why.empty()) {
        path += std::string("/") + kTurnsName;
        fd = ::openat(dir, kTurnsName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        why = fd < 0 ? unopened_refusal(dir, kTurnsName, false, errno) : refusal_of(fd, false);
        if (fd >= 0 && (!why.empty() || !locks_work(fd))) {
            ::close(fd);
            fd = -1;
        }
    }
    if (dir >= 0) ::close(dir);
    if (!why.empty()) refused.push_back({path, why});
    return fd;
}

// What is to be said, each once in the process.
struct Notices {
    std::mutex mutex;
    std::set<std::string> said;
    std::vector<std::string> pending;
};

Notices& notices() {
    static Notices n;
    return n;
}

void notice(const std::string& text) {
    Notices& n = notices();
    std::lock_guard<std::mutex> lock(n.mutex);
    if (n.said.insert(text).second) n.pending.push_back(text);
}

// The user's turns file, the first of its places that can be had (its path
// in `found`, the place in `where`); -1 where none can. What was refused on
// the way is said.
int open_turns(std::string* found = nullptr, Place* where = nullptr) {
    std::vector<Refusal> refused;
    std::string path;
    int fd = -1;
    for (const Place& place : turn_places()) {
        if ((fd = open_turns_in(place, path, refused)) >= 0) {
            if (where) *where = place;
            break;
        }
    }
    for (const Refusal& r : refused) {
        notice(r.path + " is refused for the turns file: " + r.why + "; " +
               (fd >= 0 ? "runs take their turns at " + path + " instead"
                        : "each file's turn is then a lock on the file itself, which a program reading the file "
                          "may hold up"));
    }
    if (found && fd >= 0) *found = path;
    return fd;
}

// Whether the turns file open as `held` still stands in `place`, looked up
// from its root as a run that opens it now would: one removed meanwhile (a
// cache cleaner's work) is no one's any more.
bool turns_stand_in(const Place& place, int held) {
    struct stat mine {}, now {};
    int dir = ::fstat(held, &mine) == 0 && mine.st_nlink > 0
                  ? ::open(place.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                  : -1;
    for (size_t i = 0; dir >= 0 && i < place.folders.size(); ++i) {
        const int next = ::openat(dir, place.folders[i].c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    const bool stands = dir >= 0 && ::fstatat(dir, kTurnsName, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                        now.st_dev == mine.st_dev && now.st_ino == mine.st_ino;
    if (dir >= 0) ::close(dir);
    return stands;
}

// The file `name` in the open folder `dir` itself, for its own lock: for
// writing where the user may, else for reading (a read lock, which a
// writer's keeps out as well). Sets `writable`.
int open_for_its_lock(int dir, const std::string& name, bool& writable) {
    writable = true;
    int fd = detail::open_regular_at(dir, name, O_RDWR | O_NOFOLLOW);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY)) {
        writable = false;
        fd = detail::open_regular_at(dir, name, O_RDONLY | O_NOFOLLOW);
    }
    return fd;
}

std::string path_in(int dir, const std::string& name) {
    if (dir == AT_FDCWD || name.empty() || name[0] == '/') return name;
    char link[64];
    char buffer[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    const ssize_t n = ::readlink(link, buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, size_t(n)) + "/" + name : name;
}

using Key = std::pair<uint64_t, uint64_t>;

Key key_of(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// The files whose turn was found held past the wait.
std::mutex g_busy_mutex;
std::set<Key> g_busy;

bool lock_range(int fd, short type, off_t start, off_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

}  // namespace

FileTurn::Outcome FileTurn::take(int dir, const std::string& name, std::chrono::milliseconds wait) {
    release();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + wait;
    bool first = true;
    bool writable = true;
    Place turns;
    for (;;) {
        struct stat file {};
        if (::fstatat(dir, name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(file.st_mode)) {
            release();
            return Outcome::NoFile;
        }
        const Key key = key_of(file);
        if (fd_ < 0) {
            fd_ = open_turns(nullptr, &turns);
            on_file_ = fd_ < 0;
            if (on_file_) fd_ = open_for_its_lock(dir, name, writable);
            // A file that cannot be opened at all is looked at by nobody
            // else's lock either: nothing to wait for.
            if (fd_ < 0) return Outcome::Had;
        }
        struct stat mine {};
        if (on_file_ && (::fstat(fd_, &mine) != 0 || key_of(mine) != key)) {
            // Another file took the name since it was opened.
            release();
            continue;
        }
        const bool locked = on_file_ ? lock_range(fd_, writable ? F_WRLCK : F_RDLCK, 0, 0)
                                     : lock_range(fd_, F_WRLCK, turn_byte(key.first, key.second), 1);
        if (locked) {
            // A write that renamed a new file over the name while this
            // waited has made another file the one to take a turn at; a
            // turns file that was removed meanwhile is no one's any more.
            struct stat there {};
            const bool same_file = ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && key_of(there) == key;
            const bool turns_stand = on_file_ || turns_stand_in(turns, fd_);
            if (same_file && turns_stand) {
                std::lock_guard<std::mutex> guard(g_busy_mutex);
                g_busy.erase(key);
                return Outcome::Had;
            }
            release();
            if (Clock::now() >= deadline) return Outcome::Busy;
            continue;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
            // No locks on the file's own file system either: no turn can be
            // had, and the step goes on as before there were turns.
            if (on_file_) {
                notice("no turn can be taken at " + path_in(dir, name) + ": its file system has no locks (" +
                       std::strerror(errno) + "); another run of yours may write it at the same time");
            }
            release();
            return Outcome::Had;
        }
        bool known_busy = false;
        if (first) {
            std::lock_guard<std::mutex> guard(g_busy_mutex);
            known_busy = g_busy.count(key) != 0;
        }
        first = false;
        if (known_busy || Clock::now() >= deadline) {
            std::lock_guard<std::mutex> guard(g_busy_mutex);
            g_busy.insert(key);
            release();
            return Outcome::Busy;
        }
        ::usleep(10 * 1000);
    }
}

void FileTurn::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    on_file_ = false;
}

std::string busy_reason() {
    return "another process has held the file for more than " + std::to_string(kTurnWaitSeconds) +
           " seconds, and may be writing it";
}

std::string turns_file() {
    std::string path;
    const int fd = open_turns(&path);
    if (fd < 0) return {};
    ::close(fd);
    return path;
}

void set_turn_roots(const std::string& home, const std::string& temp) {
    Roots& r = roots();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.set = true;
    r.home = home;
    r.temp = temp;
}

std::vector<std::string> take_turn_notices() {
    Notices& n = notices();
    std::lock_guard<std::mutex> lock(n.mutex);
    return std::exchange(n.pending, {});
}

}  // namespace image_file_io
