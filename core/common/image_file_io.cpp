#include "core/common/image_file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include "core/common/private_folder.h"

namespace image_file_io {

namespace {

// "NAME.tmp-PID-N": a new file being written; "NAME.new-PID-N": a whole new
// file that is being copied into NAME in place (see install), with
// "NAME.was-PID-N" beside it: what NAME was as that copy began, or how the
// copy left it where it was cut short.
constexpr char kTemporaryInfix[] = ".tmp-";
constexpr char kWholeInfix[] = ".new-";
constexpr char kRecordInfix[] = ".was-";
constexpr size_t kInfixSize = sizeof kTemporaryInfix - 1;
static_assert(sizeof kWholeInfix - 1 == kInfixSize && sizeof kRecordInfix - 1 == kInfixSize);

std::atomic<uint32_t> g_counter{0};

// "PID-N", this process's own for each use.
std::string own_tag() { return std::to_string(::getpid()) + "-" + std::to_string(g_counter++); }

std::string own_name(const std::string& target, const char* infix) { return target + infix + own_tag(); }

// Opens a new file next to `target` (in the open folder `dir`, or relative
// to the working folder) that nobody else can have opened: O_EXCL refuses a
// name that exists, O_NOFOLLOW a planted link; only the user may read it
// until it takes the target's place.
int create_temporary(const std::string& target, std::string& temp_path, int dir = AT_FDCWD) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = own_name(target, kTemporaryInfix);
        const int fd = ::openat(dir, temp_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

constexpr char kFolderRefusal[] = "a folder, not a file";
constexpr char kSpecialRefusal[] = "not a regular file (a pipe, device or socket)";

// Why what stands with this mode is not a regular file; empty when it is.
std::string not_regular_reason(mode_t mode) {
    if (S_ISREG(mode)) return {};
    return S_ISDIR(mode) ? kFolderRefusal : kSpecialRefusal;
}

// A descriptor of the file at `path` (in the open folder `dir`) when it is a
// regular file, else -1. O_NONBLOCK: a pipe opens at once, to be refused,
// instead of waiting for a writer.
int open_regular_at(int dir, const std::string& path, int flags) {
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

// The file a symbolic link names; the path itself otherwise.
std::string link_target(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(path, ec)) {
        const fs::path resolved = fs::weakly_canonical(path, ec);
        if (!ec) return resolved.string();
    }
    return path;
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

bool user_may_write(const std::string& path) { return target_write_refusal(link_target(path)) == nullptr; }

namespace {

FileIdentity identity_from(const struct stat& st) {
    return {uint64_t(st.st_dev), uint64_t(st.st_ino), uint64_t(st.st_size),
            int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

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

namespace {

// At most `limit` bytes from `offset` on of the open regular file; as
// read_at.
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

// The same for a file opened for the read alone, which is closed.
ReadResult read_open_file(int fd, uint64_t offset, size_t limit, std::vector<uint8_t>& out) {
    const ReadResult result = read_range(fd, offset, limit, out);
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

}  // namespace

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

void sync_folder_of(const std::string& target) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

enum class InPlace { Done, Untouched, Partial };

// Copies the whole file behind `source` over the bytes of the open target
// `out`, which keeps its inode, so its owner, mode and every hard link to
// it, and flushes it to disk. Where it is not done errno says why.
InPlace copy_in_place(int source, int out) {
    struct stat from {};
    if (::fstat(source, &from) != 0) return InPlace::Untouched;
    std::vector<uint8_t> buffer(1 << 16);
    bool ok = true;
    for (off_t at = 0; ok && at < from.st_size;) {
        const ssize_t n = ::pread(source, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        for (ssize_t done = 0; ok && done < n;) {
            const ssize_t w = ::pwrite(out, buffer.data() + done, size_t(n - done), at + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ok = false;
            else done += w;
        }
        at += n;
    }
    ok = ok && ::ftruncate(out, from.st_size) == 0 && ::fsync(out) == 0;
    return ok ? InPlace::Done : InPlace::Partial;
}

std::string os_reason() { return std::strerror(errno); }

// The process id in "PID-N" (digits, a dash, digits), or 0.
pid_t temporary_owner(const std::string& suffix) {
    const size_t dash = suffix.find('-');
    if (dash == 0 || dash == std::string::npos || dash + 1 == suffix.size() || dash > 9) return 0;
    const auto digits = [](const std::string& text) {
        return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(suffix.substr(0, dash)) || !digits(suffix.substr(dash + 1))) return 0;
    return pid_t(std::stol(suffix.substr(0, dash)));
}

// What a killed write left: "NAME.tmp-PID-N", "NAME.new-PID-N" or its
// record "NAME.was-PID-N".
struct Leftover {
    enum class Kind { Temporary, Whole, Record };
    std::string name;  // NAME
    Kind kind = Kind::Temporary;
    std::string tag;   // "PID-N"
    pid_t owner = 0;   // 0 for anything else
    bool whole() const { return kind == Kind::Whole; }
    // The record of a whole new file, or the whole new file of a record.
    std::string partner() const { return name + (whole() ? kRecordInfix : kWholeInfix) + tag; }
};

Leftover leftover_of(const std::string& found) {
    Leftover left;
    size_t at = std::string::npos;
    for (const auto& [infix, kind] : {std::pair{kTemporaryInfix, Leftover::Kind::Temporary},
                                      std::pair{kWholeInfix, Leftover::Kind::Whole},
                                      std::pair{kRecordInfix, Leftover::Kind::Record}}) {
        const size_t here = found.rfind(infix);
        if (here != std::string::npos && (at == std::string::npos || here > at)) {
            at = here;
            left.kind = kind;
        }
    }
    if (at == std::string::npos || at == 0) return left;
    left.name = found.substr(0, at);
    left.tag = found.substr(at + kInfixSize);
    left.owner = temporary_owner(left.tag);
    return left;
}

// Whether a regular file (never a link) stands at `name` in the open folder.
bool regular_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// What a copy in place goes over: the file as the copy began (`left`
// unset), its identity and a hash of each of its pages, or as the copy left
// it where it was cut short (`left`). The whole new file goes in at a later
// start only over the file as that copy left it.
struct CopyRecord {
    bool left = false;
    FileIdentity file;
    std::vector<uint64_t> pages;
};

constexpr size_t kPage = 4096;

uint64_t page_hash(const uint8_t* bytes, size_t size) {
    uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    return hash;
}

std::vector<uint64_t> page_hashes(const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> hashes;
    for (size_t at = 0; at < bytes.size(); at += kPage) {
        hashes.push_back(page_hash(bytes.data() + at, std::min(kPage, bytes.size() - at)));
    }
    return hashes;
}

// Into the open record, whole, on disk.
bool write_record(int fd, const CopyRecord& record) {
    const FileIdentity& f = record.file;
    std::string text = std::string(record.left ? "left " : "from ") + std::to_string(f.device) + " " +
                       std::to_string(f.inode) + " " + std::to_string(f.size) + " " + std::to_string(f.modified_ns) +
                       "\n";
    for (const uint64_t hash : record.pages) text += std::to_string(hash) + "\n";
    if (::lseek(fd, 0, SEEK_SET) != 0) return false;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return ::ftruncate(fd, off_t(text.size())) == 0 && ::fsync(fd) == 0;
}

// The record `name` in the open folder; false where it cannot be read whole.
bool read_record(int dir, const std::string& name, CopyRecord& record) {
    std::vector<uint8_t> bytes;
    const int fd = open_regular_at(dir, name, O_RDONLY | O_NOFOLLOW);
    if (fd < 0 || read_open_file(fd, 0, size_t(1) << 24, bytes) != ReadResult::Ok) return false;
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::string kind;
    FileIdentity& f = record.file;
    if (!(in >> kind >> f.device >> f.inode >> f.size >> f.modified_ns) || (kind != "left" && kind != "from")) {
        return false;
    }
    record.left = kind == "left";
    for (uint64_t hash = 0; in >> hash;) record.pages.push_back(hash);
    return in.eof() && (record.left || record.pages.size() == (f.size + kPage - 1) / kPage);
}

// Whether the open file `out` is as the copy in place of the open whole new
// file `copy` left it, by its record: the identity a copy cut short noted;
// else (its process was killed mid-copy) the file as the copy began, or its
// first pages the copy's and the rest as they were then, on the same inode.
bool as_the_copy_left_it(int out, int copy, const CopyRecord& record) {
    struct stat now {};
    if (::fstat(out, &now) != 0) return false;
    const FileIdentity found = identity_from(now);
    if (record.left || found == record.file) return found == record.file;
    if (!found.same_file(record.file)) return false;
    std::vector<uint8_t> file, whole;
    if (read_range(out, 0, SIZE_MAX, file) != ReadResult::Ok || read_range(copy, 0, SIZE_MAX, whole) != ReadResult::Ok) {
        return false;
    }
    // The copy writes from the start, a page at a time at the least.
    size_t landed = 0;
    while (landed < whole.size()) {
        const size_t n = std::min(kPage, whole.size() - landed);
        if (landed + n > file.size() || std::memcmp(file.data() + landed, whole.data() + landed, n) != 0) break;
        landed += n;
    }
    if (landed == whole.size() && file.size() == whole.size()) return true;
    const size_t was = size_t(record.file.size);
    if (landed == 0 || file.size() != std::max(was, landed) || (landed % kPage != 0 && landed < file.size())) {
        return false;
    }
    for (size_t at = landed; at < file.size(); at += kPage) {
        const size_t n = std::min(kPage, file.size() - at);
        if (at / kPage >= record.pages.size() || page_hash(file.data() + at, n) != record.pages[at / kPage]) {
            return false;
        }
    }
    return true;
}

// Removes the whole new files this process kept for `target` (with their
// records) but `keep`: a later write of its changes got in, or kept them.
// A whole new file without a record, which an older writer left, goes too
// once its process has ended. Another process's recorded copy is left: while
// it runs it may be mid-copy, and once it has ended the next start keeps
// the changes the copy holds.
void drop_kept_copies(const std::string& target, const std::string& keep) {
    const std::filesystem::path at(target);
    const std::string folder = at.has_parent_path() ? at.parent_path().string() : ".";
    const std::string name = at.filename().string();
    const std::string kept = std::filesystem::path(keep).filename().string();
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const int dir = ::dirfd(listing);
    std::vector<std::string> gone;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string found = entry->d_name;
        const Leftover left = leftover_of(found);
        if (!left.whole() || left.owner <= 0 || left.name != name || found == kept || !regular_at(dir, found)) continue;
        const bool own = left.owner == ::getpid();
        const bool recorded = regular_at(dir, left.partner());
        if (!own && (recorded || private_folder::process_lives(left.owner))) continue;
        gone.push_back(found);
        if (recorded) gone.push_back(left.partner());
    }
    for (const std::string& found : gone) ::unlinkat(dir, found.c_str(), 0);
    ::closedir(listing);
}

// What install made of its target.
struct Installed {
    bool touched = false;  // the target's bytes changed, though the write failed
    bool changed = false;  // the target was not the file expected: nothing written
    FileIdentity written;  // the target as written, or as a copy cut short left it
};

// Writes the finished temporary (open as `fd`) into the target itself,
// found as `old`: the target keeps its inode. The temporary is first renamed
// to "NAME.new-PID-N", with a record of the file beside it, so that a process
// killed while copying leaves the whole new file for the next start to put
// in place (remove_stale_temporaries) over the file as the copy left it.
bool install_in_place(int fd, const std::string& temp, const std::string& target, const struct stat& old,
                      const FileIdentity& expected, Installed& done, std::string& reason) {
    // Every step from here acts on the file opened now, which must be the
    // one looked at (and the one expected): a file moved to the name in
    // between is never written into.
    const int out = open_regular_at(AT_FDCWD, target, O_RDWR | O_NOFOLLOW);
    if (out < 0) {
        reason = os_reason();
        return false;
    }
    struct stat now {};
    const FileIdentity was = expected.known() ? expected : identity_from(old);
    if (::fstat(out, &now) != 0 || now.st_dev != old.st_dev || now.st_ino != old.st_ino ||
        (expected.known() && identity_from(now) != expected)) {
        reason = change_reason(was, identity_from(now));
        done.changed = expected.known();
        ::close(out);
        return false;
    }
    // What the file is as the copy begins, noted first: a process killed
    // mid-copy leaves the whole new file with what it may go over.
    CopyRecord record{false, identity_from(now), {}};
    std::vector<uint8_t> bytes;
    const bool read = read_range(out, 0, SIZE_MAX, bytes) == ReadResult::Ok;
    if (read) record.pages = page_hashes(bytes);
    const std::string tag = own_tag();
    const std::string whole = target + kWholeInfix + tag;
    const std::string noted = target + kRecordInfix + tag;
    const int note = read ? ::open(noted.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
    if (note < 0 || !write_record(note, record) || ::rename(temp.c_str(), whole.c_str()) != 0) {
        reason = os_reason();
        if (note >= 0) {
            ::close(note);
            ::unlink(noted.c_str());
        }
        ::close(out);
        return false;
    }
    sync_folder_of(target);
    const InPlace copied = copy_in_place(fd, out);
    int error = copied == InPlace::Done ? 0 : errno;
    struct stat after {};
    if (::fstat(out, &after) != 0 && error == 0) error = errno;
    if (::close(out) != 0 && error == 0) error = errno;
    if (error == 0 || copied == InPlace::Untouched) {
        if (error == 0) done.written = identity_from(after);
        else reason = std::strerror(error);
        ::unlink(whole.c_str());
        ::close(note);
        ::unlink(noted.c_str());
        return error == 0;
    }
    // Cut short: the whole new file stays for the repair at the next start,
    // noted with the file as this copy left it.
    reason = std::strerror(error) + kept_copy_note(whole);
    done.touched = true;
    done.written = identity_from(after);
    write_record(note, {true, done.written, {}});
    ::close(note);
    // Only the newest whole file may put the target right: this process's
    // others hold older bytes.
    drop_kept_copies(target, whole);
    return false;
}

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
    // After the chown, which may clear set-id bits.
    if (owner_kept && old.st_nlink == 1) return rename_in(old.st_mode & 07777);
    return install_in_place(fd, temp, target, old, expected, done, reason);
}

// True once per target and process: the first write of a target cleans
// up what killed writes of it left behind.
bool first_write_of(const std::string& target) {
    static std::mutex mutex;
    static std::set<std::string> cleaned;
    std::lock_guard<std::mutex> lock(mutex);
    return cleaned.insert(target).second;
}

// A whole new file kept from a copy in place cut short that may not go in:
// something else reached the file since.
struct VoidEntry {
    std::string copy;    // its name in the folder
    std::string record;  // its record's
};

enum class Repair { Put, Void, Left };

// Puts the whole new file `copy` into the file `name` (both in the open
// folder `dir`) where its record, when it has one, says the file is still
// as the copy left it. Left: nothing could be done now (the file cannot be
// opened, the copy failed again).
Repair repair_from(int dir, const std::string& copy, const std::string& name, const std::string& record_name) {
    CopyRecord record;
    const bool recorded = !record_name.empty();
    if (recorded && !read_record(dir, record_name, record)) return Repair::Void;
    const int whole = open_regular_at(dir, copy, O_RDONLY | O_NOFOLLOW);
    if (whole < 0) return Repair::Left;
    const int out = open_regular_at(dir, name, O_RDWR | O_NOFOLLOW);
    Repair result = Repair::Left;
    if (out < 0) {
        if (recorded && errno == ENOENT) result = Repair::Void;
    } else if (recorded && !as_the_copy_left_it(out, whole, record)) {
        result = Repair::Void;
    } else {
        result = copy_in_place(whole, out) == InPlace::Done ? Repair::Put : Repair::Left;
    }
    if (out >= 0 && ::close(out) != 0 && result == Repair::Put) result = Repair::Left;
    ::close(whole);
    return result;
}

// What killed writes of `name` (of every file, when empty) left in the open
// folder `dir`. Only regular files of that folder are touched, never
// through a link. A whole new file is put in place first: for a file the
// user named, copied into it while the file is as that copy left it (else
// it is void: listed in `voided` when given, left as it is otherwise); for
// one of the program's own (`own`), renamed over it as its writer does, and
// only where a regular file or nothing stands.
size_t remove_stale_in(int dir, const std::string& name, bool own, std::vector<VoidEntry>* voided = nullptr) {
    // Listed through a description of its own: a dup would share the read
    // position with `dir`, and a later look in the folder would find the
    // listing at its end.
    const int listed = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* folder = listed < 0 ? nullptr : ::fdopendir(listed);
    if (folder == nullptr) {
        if (listed >= 0) ::close(listed);
        return 0;
    }
    struct Found {
        std::string entry;
        Leftover left;
        int64_t modified_ns = 0;
    };
    std::vector<Found> stale;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string found = entry->d_name;
        const Leftover left = leftover_of(found);
        if (left.owner <= 0 || (!name.empty() && left.name != name)) continue;
        struct stat st {};
        if (left.owner == ::getpid() || private_folder::process_lives(left.owner) ||
            ::fstatat(dir, found.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        stale.push_back({found, left, identity_from(st).modified_ns});
    }
    ::closedir(folder);

    // Newest first: of several whole new files for one name the newest was
    // written last.
    std::stable_sort(stale.begin(), stale.end(),
                     [](const Found& a, const Found& b) { return a.modified_ns > b.modified_ns; });
    const auto stale_has = [&stale](const std::string& entry) {
        return std::any_of(stale.begin(), stale.end(), [&](const Found& f) { return f.entry == entry; });
    };
    std::set<std::string> newest;   // names whose newest whole new file was seen
    std::set<std::string> settled;  // records that go or stay with their whole file
    size_t removed = 0;
    for (const Found& f : stale) {
        if (!f.left.whole()) continue;
        const char* target_name = f.left.name.c_str();
        const std::string record = stale_has(f.left.partner()) ? f.left.partner() : std::string();
        settled.insert(record);
        const bool first = newest.insert(f.left.name).second;
        if (own) {
            if (first) {
                struct stat target {};
                const bool free = ::fstatat(dir, target_name, &target, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
                if ((free || S_ISREG(target.st_mode)) && ::renameat(dir, f.entry.c_str(), dir, target_name) == 0) {
                    ++removed;
                }
                continue;
            }
        } else if (first || !record.empty()) {
            // One without a record (an older writer's) goes in as the
            // newest, as it always did; one with a record only over the file
            // as its copy left it, whichever went in before.
            const Repair repair = repair_from(dir, f.entry, f.left.name, record);
            if (repair == Repair::Left) continue;
            if (repair == Repair::Void) {
                if (voided) voided->push_back({f.entry, record});
                continue;
            }
        }
        // Put in, or overtaken by a newer one.
        if (::unlinkat(dir, f.entry.c_str(), 0) == 0) ++removed;
        if (!record.empty()) ::unlinkat(dir, record.c_str(), 0);
    }
    for (const Found& f : stale) {
        if (f.left.whole() || settled.count(f.entry)) continue;
        // A record whose whole file is gone is spent.
        if (f.left.kind == Leftover::Kind::Record) {
            if (!regular_at(dir, f.left.partner())) ::unlinkat(dir, f.entry.c_str(), 0);
            continue;
        }
        if (::unlinkat(dir, f.entry.c_str(), 0) == 0) ++removed;
    }
    return removed;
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

int at_folder(int dir) { return dir >= 0 ? dir : AT_FDCWD; }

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
    if (const std::string refused = output_refusal(path); !refused.empty()) {
        if (error) *error = refused;
        return false;
    }
    target_ = link_target(path);
    if (first_write_of(target_)) remove_stale_temporaries(target_);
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
    if (first_write_of(base.empty() ? relative : base + "/" + relative)) remove_stale_in(dir_, target_, true);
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
    // Looked at last, just before the target is replaced: the window in
    // which another writer could slip in is as short as it can be.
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
    } else if (ok) {
        // link() makes the name only where none is: the file appears whole
        // under it, or not at all. The temporary's name goes either way.
        ok = ::fchmod(fd, new_file_mode()) == 0 && ::linkat(at, temp_.c_str(), at, target_.c_str(), 0) == 0;
        if (ok) written_ = identity_from(mine);
        if (!ok) {
            if (taken) *taken = errno == EEXIST;
            reason = os_reason();
        }
        ::unlinkat(at, temp_.c_str(), 0);
    }
    const bool closed = std::fclose(file_) == 0;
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
    if (!out.open(path, reason)) return WriteBackResult::Failed;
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

constexpr char kKeptCopyNote[] = " (the whole new file is kept as ";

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

std::string kept_copy_note(const std::string& whole) { return kKeptCopyNote + whole + ")"; }

std::string without_kept_copy_note(const std::string& reason) {
    const size_t at = reason.rfind(kKeptCopyNote);
    return at == std::string::npos || reason.back() != ')' ? reason : reason.substr(0, at);
}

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

size_t remove_stale_temporaries(const std::string& path) { return remove_stale_temporaries(path, {}, nullptr); }

size_t remove_stale_temporaries(const std::string& path, const std::string& folder, std::vector<VoidCopy>* kept) {
    namespace fs = std::filesystem;
    const fs::path target(link_target(path));
    const std::string at = target.has_parent_path() ? target.parent_path().string() : ".";
    if (!target.has_filename()) return 0;
    const int dir = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return 0;
    std::vector<VoidEntry> voided;
    const size_t removed = remove_stale_in(dir, target.filename().string(), false, kept ? &voided : nullptr);
    for (const VoidEntry& v : voided) {
        // Its changes never reached the file: they go to a file of their
        // own, and the whole new file goes only once they are there.
        std::vector<uint8_t> bytes;
        std::string why;
        std::string as;
        const int fd = open_regular_at(dir, v.copy, O_RDONLY | O_NOFOLLOW);
        if (fd < 0 || read_open_file(fd, 0, SIZE_MAX, bytes) != ReadResult::Ok) {
            why = os_reason();
        } else {
            const std::span<const uint8_t> part(bytes);
            as = keep_as_new_file(target.string(), folder, std::span<const std::span<const uint8_t>>(&part, 1), &why);
        }
        std::string cause = "the file changed after a write of them was cut short";
        if (as.empty()) {
            cause += "; they stay in " + (fs::path(at) / v.copy).string() + " (not kept elsewhere: " + why + ")";
        } else {
            ::unlinkat(dir, v.copy.c_str(), 0);
            if (!v.record.empty()) ::unlinkat(dir, v.record.c_str(), 0);
        }
        kept->push_back({as, cause});
    }
    ::close(dir);
    return removed;
}

size_t remove_own_stale_temporaries(int dir, const std::string& name) {
    return name.empty() ? 0 : remove_stale_in(dir, name, true);
}

size_t remove_own_stale_temporaries(int dir) { return remove_stale_in(dir, std::string(), true); }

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
