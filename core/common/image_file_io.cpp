#include "core/common/image_file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "core/common/image_file_io_detail.h"
#include "core/common/private_folder.h"

namespace image_file_io {

namespace detail {

namespace {

// Bits from the kernel's random source, or where it has none to give, from
// the clock, the process and a count.
uint64_t drawn_bits() {
    uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, 0) == ssize_t(sizeof bits)) return bits;
    static std::atomic<uint64_t> counter{0};
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return (uint64_t(now) + counter++) * 0x9E3779B97F4A7C15ull ^ uint64_t(::getpid());
}

// Drawn once per process.
const std::string& process_token() {
    static const std::string token = [] {
        static_assert(kTokenDigits <= 16);
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(drawn_bits()));
        return std::string(text + 16 - kTokenDigits);
    }();
    return token;
}

// The whole new files this process holds, each by the stream it was
// written through, known by their file system object.
struct Held {
    uint64_t device;
    uint64_t inode;
    std::FILE* file;
};
std::mutex g_held_mutex;
std::vector<Held> g_held;

}  // namespace

std::string own_tag() {
    return std::to_string(::getpid()) + "-" + std::to_string(uint32_t(drawn_bits() >> 32)) + "-" + process_token();
}

bool own_token(const std::string& token) { return token == process_token(); }

// O_EXCL refuses a name that exists, O_NOFOLLOW a planted link; only the
// user may read the file until it takes the target's place.
int create_temporary(const std::string& target, std::string& temp_path, int dir) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = target + kTemporaryInfix + own_tag();
        const int fd = ::openat(dir, temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        // Another process looking whether its writer lives holds it for a
        // moment at most; where the file system has no locks, its files are
        // told by their process number, as an older build's are.
        for (int tries = 0; fd >= 0 && tries < 1000 && ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
            if (errno != EWOULDBLOCK && errno != EINTR) break;
            ::usleep(1000);
        }
        return fd;
    }
    return -1;
}

bool publish_new(int dir, const std::string& from, const std::string& to) {
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A link makes the name only where none is, for a moment a second one.
    if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) == 0) {
        ::unlinkat(dir, from.c_str(), 0);
        return true;
    }
    if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS && errno != EMLINK) return false;
    // No hard links either (FAT, some network file systems): looked at, then
    // renamed; the names are this process's own, so none other comes between.
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    return errno == ENOENT && ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
}

void keep_held(std::FILE* file) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) != 0) {
        std::fclose(file);
        return;
    }
    std::lock_guard<std::mutex> lock(g_held_mutex);
    g_held.push_back({uint64_t(st.st_dev), uint64_t(st.st_ino), file});
}

void release_held(const struct stat& file) {
    std::lock_guard<std::mutex> lock(g_held_mutex);
    std::erase_if(g_held, [&file](const Held& h) {
        if (h.device != uint64_t(file.st_dev) || h.inode != uint64_t(file.st_ino)) return false;
        std::fclose(h.file);
        return true;
    });
}

int open_regular_at(int dir, const std::string& path, int flags) {
    // O_NONBLOCK: a pipe opens at once, to be refused, instead of waiting
    // for a writer.
    const int fd = ::openat(dir, path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // Cleared for what follows: a regular file never waits anyway.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string link_target(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        const fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec) return resolved.string();
    }
    return path;
}

FileIdentity identity_from(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace detail

using namespace detail;

namespace {

constexpr char kFolderRefusal[] = "a folder, not a file";
constexpr char kSpecialRefusal[] = "not a regular file (a pipe, device or socket)";

// Why what stands with this mode is not a regular file; empty when it is.
std::string not_regular_reason(mode_t mode) {
    if (S_ISREG(mode)) return {};
    return S_ISDIR(mode) ? kFolderRefusal : kSpecialRefusal;
}

constexpr char kNotWritable[] = "not writable (permission denied)";
constexpr char kReadOnlyFileSystem[] = "not writable (read-only file system)";

// Why what stands at `path` in the open folder `dir`, with the mode bits
// `mode`, may not be written: no write bit set, or the `access` not allowed
// to the user as the kernel judges it with the effective IDs, where a file
// system mounted read-only is said as such. Null when it may.
const char* write_refusal(int dir, const char* path, mode_t mode, int access) {
    if (::faccessat(dir, path, access, AT_EACCESS) != 0) return errno == EROFS ? kReadOnlyFileSystem : kNotWritable;
    return (mode & 0222) == 0 ? kNotWritable : nullptr;
}

// The same for the file or folder at `path`, looked up through links.
const char* write_refusal(const std::string& path, int access) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return kNotWritable;
    return write_refusal(AT_FDCWD, path.c_str(), st.st_mode, access);
}

// Why the target may not be changed: it must be writable, and its folder
// must take the new file renamed over it. Null when it may.
const char* target_write_refusal(const std::string& target) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    const char* why = write_refusal(target, W_OK);
    return why ? why : write_refusal(folder.empty() ? "." : folder, W_OK | X_OK);
}

}  // namespace

const char* detail::in_place_refusal(int dir, const std::string& name) {
    struct stat file {}, folder {};
    if (::fstatat(dir, name.c_str(), &file, 0) != 0 || ::fstat(dir, &folder) != 0) return kNotWritable;
    const char* why = write_refusal(dir, name.c_str(), file.st_mode, W_OK);
    return why ? why : write_refusal(dir, ".", folder.st_mode, W_OK | X_OK);
}

bool user_may_write(const std::string& path) { return target_write_refusal(link_target(path)) == nullptr; }

FileIdentity identity_of(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    return identity_from(st);
}

FileProbe probe(const std::string& path) {
    FileProbe result;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) {
        result.kind = errno == EACCES ? FileProbe::Kind::Unreadable : FileProbe::Kind::Missing;
        return result;
    }
    if (S_ISDIR(st.st_mode)) {
        result.kind = FileProbe::Kind::Folder;
    } else if (!S_ISREG(st.st_mode)) {
        result.kind = FileProbe::Kind::Special;
    } else if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
        result.kind = FileProbe::Kind::Unreadable;
    } else {
        result.kind = FileProbe::Kind::Regular;
        result.size = uint64_t(st.st_size);
    }
    return result;
}

std::string unreadable_reason(const FileProbe& probe) {
    switch (probe.kind) {
    case FileProbe::Kind::Regular: return {};
    case FileProbe::Kind::Missing: return "no such file";
    case FileProbe::Kind::Unreadable: return "not readable (permission denied)";
    case FileProbe::Kind::Folder: return kFolderRefusal;
    case FileProbe::Kind::Special: return kSpecialRefusal;
    }
    return {};
}

std::string too_large_reason(uint64_t size, const char* what, uint64_t max_size) {
    return std::to_string(size) + " bytes is larger than any " + what + " (at most " + std::to_string(max_size) +
           " bytes)";
}

std::string file_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string named(const std::string& path, const std::string& reason) { return file_name(path) + ": " + reason; }

std::string refusal(const std::string& path, uint64_t max_size, const char* what) {
    const FileProbe found = probe(path);
    if (!found.regular()) return unreadable_reason(found);
    if (found.size > max_size) return too_large_reason(found.size, what, max_size);
    return {};
}

ReadResult read_whole(const std::string& path, std::vector<uint8_t>& out) {
    return read_up_to(path, SIZE_MAX, out);
}

ReadResult read_up_to(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
    return read_at(path, 0, limit, out);
}

namespace detail {

ReadResult read_range(int fd, uint64_t offset, size_t limit, std::vector<uint8_t>& out) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return ReadResult::OpenFailed;
    const uint64_t size = uint64_t(st.st_size);
    // An empty `out` has nothing to keep on failure: its buffer is reused,
    // which spares a large image a fresh allocation on every load.
    std::vector<uint8_t> bytes;
    const bool lent = out.empty();
    if (lent) bytes.swap(out);
    ReadResult result = ReadResult::Ok;
    try {
        bytes.resize(offset >= size ? 0 : std::min<uint64_t>(size - offset, limit));
    } catch (const std::exception&) {
        result = ReadResult::ReadFailed;
    }
    size_t got = 0;
    while (result == ReadResult::Ok && got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) result = ReadResult::ReadFailed;
        else got += size_t(n);
    }
    if (result != ReadResult::Ok) {
        if (!lent) return result;
        bytes.clear();
    }
    out = std::move(bytes);
    return result;
}

ReadResult read_open_file(int fd, uint64_t offset, size_t limit, std::vector<uint8_t>& out) {
    const ReadResult result = read_range(fd, offset, limit, out);
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

}  // namespace detail

ReadResult read_at(const std::string& path, uint64_t offset, size_t limit, std::vector<uint8_t>& out) {
    const int fd = open_regular_at(AT_FDCWD, path, O_RDONLY);
    return fd < 0 ? ReadResult::OpenFailed : read_open_file(fd, offset, limit, out);
}

int open_own_regular(const std::string& path, int flags, std::string* reason) {
    // Looked at first, so that nothing but a regular file is ever opened (a
    // device may act on an open); opened without following a link, so that
    // nothing put there since is taken either.
    std::string why;
    struct stat st {};
    int fd = -1;
    if (::lstat(path.c_str(), &st) != 0) {
        // A missing file is refused for no cause of its own.
        if (errno != ENOENT && reason) *reason = named(path, std::strerror(errno));
        return -1;
    }
    if (S_ISLNK(st.st_mode)) why = "a symbolic link, never followed";
    else if (!S_ISREG(st.st_mode)) why = not_regular_reason(st.st_mode);
    else fd = open_regular_at(AT_FDCWD, path, flags | O_NOFOLLOW);
    if (fd < 0 && why.empty()) why = std::strerror(errno);
    if (fd < 0 && reason) *reason = named(path, why);
    return fd;
}

ReadResult read_own(const std::string& path, size_t limit, std::vector<uint8_t>& out, std::string* reason) {
    const int fd = open_own_regular(path, O_RDONLY, reason);
    if (fd < 0) return ReadResult::OpenFailed;
    const ReadResult result = read_open_file(fd, 0, limit, out);
    if (result != ReadResult::Ok && reason) *reason = named(path, std::strerror(errno));
    return result;
}

namespace {

// The mode a file made by open(..., 0666) would get: the process's umask,
// read where the kernel publishes it (umask itself cannot be read without
// changing it).
mode_t new_file_mode() {
    mode_t mask = 022;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, status)) {
            unsigned value = 0;
            if (std::sscanf(line, "Umask: %o", &value) == 1) {
                mask = mode_t(value);
                break;
            }
        }
        std::fclose(status);
    }
    return 0666 & ~mask;
}

}  // namespace

namespace detail {

void sync_folder_of(const std::string& target) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

std::string os_reason() { return std::strerror(errno); }

int at_folder(int dir) { return dir >= 0 ? dir : AT_FDCWD; }

}  // namespace detail

namespace {

// Puts the finished temporary (open as `fd`, flushed to disk) in the
// target's place. Over nothing or a file that only this user's write would
// change, it is renamed in, with the old file's owner, group and mode; the
// identity noted is the new file's own, taken before it stands at the name.
// A file that is hard-linked, or whose owner or group this user cannot give
// the new file, is written in place instead (install_in_place). On failure
// the temporary is gone (except a copy cut short: its whole file stays for
// that repair) and `reason` says why.
bool install(int fd, const std::string& temp, const std::string& target, const FileIdentity& expected,
             Installed& done, std::string& reason) {
    struct stat old {};
    struct stat mine {};
    const auto rename_in = [&](mode_t mode) {
        if (::fchmod(fd, mode) != 0 || ::fstat(fd, &mine) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
            reason = os_reason();
            return false;
        }
        done.written = identity_from(mine);
        return true;
    };
    if (::stat(target.c_str(), &old) != 0) {
        if (errno != ENOENT) {
            reason = os_reason();
            return false;
        }
        return rename_in(new_file_mode());
    }
    if (!S_ISREG(old.st_mode)) {
        reason = not_regular_reason(old.st_mode);
        return false;
    }
    const bool same_owner = old.st_uid == ::geteuid() && old.st_gid == ::getegid();
    const bool owner_kept = same_owner || ::fchown(fd, old.st_uid, old.st_gid) == 0;
    if (owner_kept && old.st_nlink == 1) {
        // Another run copying into the file (where their turns did not
        // meet) is kept off while its whole new file stands; a copy in place
        // looks once its own whole new file stands beside the file.
        if (std::string live = live_copy_beside(target); !live.empty()) {
            reason = std::move(live);
            done.changed = true;
            return false;
        }
        // After the chown, which may clear set-id bits.
        return rename_in(old.st_mode & 07777);
    }
    return install_in_place(fd, temp, target, old, expected, done, reason);
}

constexpr char kLinkRefusal[] = "a symbolic link, never written through";

// Why `name` in the open folder `dir` cannot be taken as a folder of its
// own, or a file when `file` is set; empty when it can, or is missing.
// `refused` is set when what stands there is no file of the folder's own
// (a link, a pipe, a device, a socket, a folder for a file).
std::string own_entry_refusal(int dir, const std::string& name, bool file, bool* refused) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? std::string() : named(name, os_reason());
    }
    std::string why;
    if (S_ISLNK(st.st_mode)) why = kLinkRefusal;
    else if (!file) why = S_ISDIR(st.st_mode) ? "" : "not a folder";
    else why = not_regular_reason(st.st_mode);
    if (!why.empty() && refused && !S_ISREG(st.st_mode)) *refused = true;
    if (why.empty() && file) {
        if (const char* denied = write_refusal(dir, name.c_str(), st.st_mode, W_OK)) why = denied;
    }
    return why.empty() ? std::string() : named(name, why);
}

// The folder `name` inside the open folder `dir`, made where missing and
// opened without following a link; -1 with the reason otherwise.
int open_own_folder(int dir, const std::string& name, std::string& reason, bool* refused) {
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
        reason = named(name, os_reason());
        return -1;
    }
    reason = own_entry_refusal(dir, name, false, refused);
    if (!reason.empty()) return -1;
    // O_NOFOLLOW: a link put there since the look is refused all the same.
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const bool is_link = errno == ELOOP;
        reason = named(name, is_link ? std::string(kLinkRefusal) : os_reason());
        if (is_link && refused) *refused = true;
    }
    return fd;
}

// The base folder, made where missing (it is the program's own, and may
// lie behind a link of the user's).
int open_base(const std::string& base, std::string& reason) {
    const char* path = base.empty() ? "." : base.c_str();
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(path, ec);
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) reason = named(base, os_reason());
    return fd;
}

// Puts the finished temporary `temp` (open as `fd`) in the place of `name`,
// both in the open folder `dir`: renamed over it, which replaces a name and
// never follows one. A file that stood there passes on its mode.
bool install_own(int fd, int dir, const std::string& temp, const std::string& name, std::string& reason) {
    struct stat old {};
    const bool replaces = ::fstatat(dir, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (::fchmod(fd, replaces ? (old.st_mode & 0777) : new_file_mode()) != 0 ||
        ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        reason = os_reason();
        return false;
    }
    return true;
}

// The path's parts below its folder, each a plain name; empty when one is
// not ("", ".", "..").
std::vector<std::string> plain_parts(const std::string& relative) {
    std::vector<std::string> parts;
    for (size_t at = 0; at <= relative.size();) {
        const size_t slash = std::min(relative.find('/', at), relative.size());
        const std::string part = relative.substr(at, slash - at);
        if (part.empty() || part == "." || part == "..") return {};
        parts.push_back(part);
        at = slash + 1;
    }
    return parts;
}

// The base folder, then each of `parts` below it, made where missing and
// opened without following a link; -1 with the reason otherwise.
int open_own_parts(const std::string& base, const std::vector<std::string>& parts, size_t count, std::string& reason,
                   bool* refused) {
    int dir = open_base(base, reason);
    for (size_t i = 0; dir >= 0 && i < count; ++i) {
        const int next = open_own_folder(dir, parts[i], reason, refused);
        ::close(dir);
        dir = next;
    }
    return dir;
}

// The parts into the open file, then in place: over the target, or only
// where nothing stands with `taken` given.
WriteResult put(OutputFile& out, std::span<const std::span<const uint8_t>> parts, bool* taken, bool fresh,
                std::string* reason) {
    for (const std::span<const uint8_t>& part : parts) {
        if (!part.empty() && std::fwrite(part.data(), 1, part.size(), out.file()) != part.size()) {
            if (reason) *reason = os_reason();
            return WriteResult::WriteFailed;
        }
    }
    const bool done = fresh ? out.commit_new(taken, reason) : out.commit(reason);
    return done ? WriteResult::Ok : WriteResult::WriteFailed;
}

}  // namespace

std::string own_file_refusal(const std::string& path) { return own_entry_refusal(AT_FDCWD, path, true, nullptr); }

std::string output_refusal(const std::string& path) {
    if (path.empty()) return "no file name";
    struct stat st {};
    if (::stat(link_target(path).c_str(), &st) != 0) return errno == ENOENT ? std::string() : os_reason();
    if (!S_ISREG(st.st_mode)) return not_regular_reason(st.st_mode);
    const char* denied = target_write_refusal(link_target(path));
    return denied ? denied : std::string();
}

OutputFile::~OutputFile() { discard(); }

bool OutputFile::open(const std::string& path, std::string* error) {
    discard();
    changed_ = false;
    if (const std::string refused = output_refusal(path); !refused.empty()) {
        if (error) *error = refused;
        return false;
    }
    target_ = link_target(path);
    if (first_write_of(target_)) remove_stale_temporaries(target_);
    // Made in the file's turn: whoever looks at what writes left beside it
    // finds the temporary locked already.
    FileTurn turn;
    if (turn.take(AT_FDCWD, target_) == FileTurn::Outcome::Busy) {
        changed_ = true;
        if (error) *error = busy_reason();
        return false;
    }
    return make_temporary(error);
}

bool OutputFile::open_own(const std::string& base, const std::string& relative, std::string* error, bool* refused,
                          bool fresh) {
    discard();
    if (refused) *refused = false;
    std::string why;
    const auto fail = [&] {
        close_folder();
        if (error) *error = why;
        return false;
    };
    const std::vector<std::string> parts = plain_parts(relative);
    if (parts.empty()) {
        why = named(relative, "no plain file name");
        return fail();
    }
    dir_ = open_own_parts(base, parts, parts.size() - 1, why, refused);
    if (dir_ < 0) return fail();
    target_ = parts.back();
    if (!fresh) why = own_entry_refusal(dir_, target_, true, refused);
    if (!why.empty()) return fail();
    // What killed writes left beside the name goes, from the folder opened
    // just now: a link at the name is never followed.
    if (first_write_of(base.empty() ? relative : base + "/" + relative)) remove_own_stale_temporaries(dir_, target_);
    if (make_temporary(error)) return true;
    close_folder();
    return false;
}

bool OutputFile::make_temporary(std::string* error) {
    const int fd = create_temporary(target_, temp_, at_folder(dir_));
    if (fd >= 0) file_ = ::fdopen(fd, "wb");
    if (file_ != nullptr) return true;
    const std::string reason = os_reason();
    if (fd >= 0) {
        ::close(fd);
        ::unlinkat(at_folder(dir_), temp_.c_str(), 0);
    }
    if (error) *error = reason;
    return false;
}

void OutputFile::close_folder() {
    if (dir_ >= 0) ::close(dir_);
    dir_ = -1;
}

bool OutputFile::commit(std::string* error) { return finish(true, nullptr, error); }

bool OutputFile::commit_new(bool* taken, std::string* error) { return finish(false, taken, error); }

bool OutputFile::finish(bool replace, bool* taken, std::string* error) {
    if (taken) *taken = false;
    if (file_ == nullptr) {
        if (error) *error = "not open";
        return false;
    }
    std::string reason;
    const int fd = ::fileno(file_);
    const int at = at_folder(dir_);
    bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && ::fsync(fd) == 0;
    if (!ok) reason = os_reason();
    changed_ = false;
    // The look at the target and the new file's going in are one step,
    // in the file's turn: no other write, repair or look at what writes
    // left comes in between.
    FileTurn turn;
    if (ok && replace && dir_ < 0 && turn.take(AT_FDCWD, target_) == FileTurn::Outcome::Busy) {
        ok = false;
        changed_ = true;
        reason = busy_reason();
    }
    if (ok && replace && expected_.known()) {
        if (const FileIdentity now = identity_of(target_); now != expected_) {
            ok = false;
            changed_ = true;
            reason = change_reason(expected_, now);
        }
    }
    // What the target is once the new file stands there: the new file's
    // own identity, which taking the name leaves as it is.
    struct stat mine {};
    if (ok && ::fstat(fd, &mine) != 0) {
        ok = false;
        reason = os_reason();
    }
    if (ok && replace && dir_ >= 0) {
        ok = install_own(fd, dir_, temp_, target_, reason);
        if (ok) written_ = identity_from(mine);
    } else if (ok && replace) {
        Installed done;
        ok = install(fd, temp_, target_, expected_, done, reason);
        changed_ = done.changed;
        if (ok || done.touched) written_ = done.written;
        // The whole new files this run kept from earlier copies that were
        // cut short hold older changes.
        if (ok) drop_kept_copies(target_, std::string());
        // A copy cut short: its whole new file stays held, by the stream
        // it was written through, while this process lives.
        if (done.held) {
            keep_held(file_);
            file_ = nullptr;
        }
    } else if (ok) {
        // The name is made only where none is: the file appears whole under
        // it, or not at all. The temporary's name goes either way.
        ok = ::fchmod(fd, new_file_mode()) == 0 && publish_new(at, temp_, target_);
        if (ok) written_ = identity_from(mine);
        if (!ok) {
            if (taken) *taken = errno == EEXIST;
            reason = os_reason();
        }
        ::unlinkat(at, temp_.c_str(), 0);
    }
    const bool closed = file_ == nullptr || std::fclose(file_) == 0;
    file_ = nullptr;
    if (ok && !closed) reason = os_reason();
    if (!ok || !closed) {
        ::unlinkat(at, temp_.c_str(), 0);
        close_folder();
        if (error) *error = reason;
        return false;
    }
    if (dir_ >= 0) ::fsync(dir_);
    else sync_folder_of(target_);
    close_folder();
    return true;
}

void OutputFile::discard() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
        ::unlinkat(at_folder(dir_), temp_.c_str(), 0);
    }
    close_folder();
}

WriteResult write_atomically(const std::string& path, std::span<const std::span<const uint8_t>> parts,
                             std::string* reason) {
    OutputFile out;
    if (!out.open(path, reason)) return WriteResult::OpenFailed;
    return put(out, parts, nullptr, false, reason);
}

WriteBackResult write_back(const std::string& path, FileIdentity& expected,
                           std::span<const std::span<const uint8_t>> parts, std::string* reason) {
    if (const FileIdentity now = identity_of(path); now != expected) {
        // What is no file at all (a folder, a pipe) is refused as by any write.
        const std::string refused = now.known() ? std::string() : output_refusal(path);
        if (reason) *reason = refused.empty() ? change_reason(expected, now) : refused;
        return refused.empty() ? WriteBackResult::Changed : WriteBackResult::Failed;
    }
    OutputFile out;
    if (!out.open(path, reason)) return out.changed() ? WriteBackResult::Changed : WriteBackResult::Failed;
    out.expect(expected);
    const WriteResult result = put(out, parts, nullptr, false, reason);
    if (out.written().known()) expected = out.written();
    if (result == WriteResult::Ok) return WriteBackResult::Ok;
    return out.changed() ? WriteBackResult::Changed : WriteBackResult::Failed;
}

std::string change_reason(const FileIdentity& was, const FileIdentity& now) {
    if (!now.known()) return "the file is gone";
    return now.same_file(was) ? "the file changed since it was read" : "another file now stands at its name";
}

namespace {

// Whether `path` lies in `folder`, both as the file system resolves them.
bool lies_in(const std::string& path, const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    const std::filesystem::path root = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    return !relative_below(root.string(), file.string()).empty();
}

}  // namespace

std::string keep_as_new_file(const std::string& path, const std::string& folder,
                             std::span<const std::span<const uint8_t>> parts, std::string* reason,
                             FileIdentity* written) {
    namespace fs = std::filesystem;
    const fs::path original(link_target(path));
    const std::string data = private_folder::data_folder();
    std::error_code ec;
    const bool folder_stands = fs::is_directory(original.has_parent_path() ? original.parent_path() : ".", ec);
    // Beside the file where it lies in the data folder (or there is none),
    // unless its folder is gone: then in the data folder's own `folder`, as
    // for a file outside it.
    const bool beside = data.empty() || (lies_in(original.string(), data) && folder_stands);
    const std::string stem = original.stem().string();
    const std::string extension = original.extension().string();
    int own = -1;
    if (!beside && (own = open_own_dir(data, folder, reason)) < 0) return {};
    // A name is looked at before anything is written: a taken one costs
    // nothing. One taken meanwhile is found so as the new file takes it.
    const auto taken = [&](const std::string& name) {
        struct stat st {};
        return beside ? ::lstat((original.parent_path() / name).c_str(), &st) == 0
                      : ::fstatat(own, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    constexpr int kNames = 1000;
    std::string kept;
    bool names_left = false;
    for (int n = 1; n < kNames && kept.empty(); ++n) {
        const std::string name = stem + (n == 1 ? " (kept changes)" : " (kept changes " + std::to_string(n) + ")") +
                                 extension;
        if (taken(name)) continue;
        names_left = true;
        OutputFile out;
        const std::string target = beside ? (original.parent_path() / name).string() : (fs::path(data) / folder / name).string();
        if (!(beside ? out.open(target, reason) : out.open_own(data, folder + "/" + name, reason, nullptr, true))) break;
        bool taken_now = false;
        if (put(out, parts, &taken_now, true, reason) == WriteResult::Ok) {
            kept = target;
            if (written) *written = out.written();
        } else if (!taken_now) {
            break;
        }
        names_left = false;
    }
    if (own >= 0) ::close(own);
    if (kept.empty() && !names_left && reason) *reason = "no free name for a copy";
    return kept;
}

WriteBackResult write_back_or_keep(std::string& path, FileIdentity& identity,
                                   std::span<const std::span<const uint8_t>> parts, const std::string& folder,
                                   std::string* reason) {
    std::string why;
    WriteBackResult result = write_back(path, identity, parts, &why);
    if (result == WriteBackResult::Changed) {
        std::string not_kept;
        FileIdentity written;
        const std::string kept = keep_as_new_file(path, folder, parts, &not_kept, &written);
        if (kept.empty()) {
            why += "; no copy of the changes kept: " + not_kept;
            result = WriteBackResult::Failed;
        } else {
            // The whole new files this run kept from a write of them cut
            // short are overtaken: the changes are kept whole.
            drop_kept_copies(link_target(path), std::string());
            path = kept;
            identity = written;
            result = WriteBackResult::Kept;
        }
    }
    if (why.empty() && result == WriteBackResult::Failed) why = "not written";
    if (reason) *reason = why;
    return result;
}

WriteResult write_atomically(const std::string& path, std::span<const uint8_t> bytes, std::string* reason) {
    return write_atomically(path, std::span<const std::span<const uint8_t>>(&bytes, 1), reason);
}

bool write_new_file(const std::string& path, std::span<const uint8_t> bytes, bool* taken, std::string* reason) {
    if (taken) *taken = false;
    OutputFile out;
    return out.open(path, reason) &&
           put(out, std::span<const std::span<const uint8_t>>(&bytes, 1), taken, true, reason) == WriteResult::Ok;
}

std::string relative_below(const std::string& base, const std::string& path) {
    const bool below = !base.empty() && path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 &&
                       path[base.size()] == '/';
    return below ? path.substr(base.size() + 1) : std::string();
}

std::string make_own_folder(const std::string& base, const std::string& name, bool* refused) {
    std::string reason;
    const int folder = open_own_dir(base, name, &reason, refused);
    if (folder >= 0) ::close(folder);
    return reason;
}

int open_own_dir(const std::string& base, const std::string& relative, std::string* reason, bool* refused) {
    if (refused) *refused = false;
    std::string why;
    const std::vector<std::string> parts = plain_parts(relative);
    const bool plain = relative.empty() || !parts.empty();
    const int dir = plain ? open_own_parts(base, parts, parts.size(), why, refused) : -1;
    if (!plain) why = named(relative, "no plain folder name");
    if (reason) *reason = why;
    return dir;
}

WriteResult write_own_file(const std::string& base, const std::string& relative, std::span<const uint8_t> bytes,
                           std::string* reason, bool* refused) {
    OutputFile out;
    if (!out.open_own(base, relative, reason, refused)) return WriteResult::OpenFailed;
    return put(out, std::span<const std::span<const uint8_t>>(&bytes, 1), nullptr, false, reason);
}

bool write_own_new_file(const std::string& base, const std::string& relative, std::span<const uint8_t> bytes,
                        bool* taken, std::string* reason, bool* refused) {
    if (taken) *taken = false;
    OutputFile out;
    return out.open_own(base, relative, reason, refused, true) &&
           put(out, std::span<const std::span<const uint8_t>>(&bytes, 1), taken, true, reason) == WriteResult::Ok;
}

}  // namespace image_file_io
