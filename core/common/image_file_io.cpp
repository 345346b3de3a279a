#include "core/common/image_file_io.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace image_file_io {

namespace {

bool write_all(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

constexpr char kTemporaryInfix[] = ".tmp-";

// Opens a new file next to `target` that nobody else can have opened: O_EXCL
// refuses a name that exists, including a planted link.
int create_temporary(const std::string& target, std::string& temp_path) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp_path = target + kTemporaryInfix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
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

// Some write bit set, and the write allowed to the user as the kernel judges
// it with the effective IDs (a read-only file system included).
bool writable(const std::string& path, int mode) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

bool target_may_be_written(const std::string& target) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    return writable(target, W_OK) && writable(folder.empty() ? "." : folder, W_OK | X_OK);
}

}  // namespace

bool user_may_write(const std::string& path) { return target_may_be_written(link_target(path)); }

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
    case FileProbe::Kind::Folder: return "a folder, not a file";
    case FileProbe::Kind::Special: return "not a regular file (a pipe, device or socket)";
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

ReadResult read_at(const std::string& path, uint64_t offset, size_t limit, std::vector<uint8_t>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ReadResult::OpenFailed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::OpenFailed;
    }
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
    ::close(fd);
    if (result != ReadResult::Ok) {
        if (!lent) return result;
        bytes.clear();
    }
    out = std::move(bytes);
    return result;
}

WriteResult write_atomically(const std::string& path, std::span<const std::span<const uint8_t>> parts) {
    namespace fs = std::filesystem;
    const std::string target = link_target(path);
    std::error_code ec;
    if (fs::exists(target, ec) && !target_may_be_written(target)) return WriteResult::OpenFailed;

    std::string temp_path;
    const int fd = create_temporary(target, temp_path);
    if (fd < 0) return WriteResult::OpenFailed;

    bool ok = true;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    for (const std::span<const uint8_t>& part : parts) {
        ok = ok && write_all(fd, part.data(), part.size());
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp_path.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp_path.c_str());
        return WriteResult::WriteFailed;
    }
    // The rename itself reaches the disk with the folder.
    const std::string folder = fs::path(target).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return WriteResult::Ok;
}

WriteResult write_atomically(const std::string& path, std::span<const uint8_t> bytes) {
    return write_atomically(path, std::span<const std::span<const uint8_t>>(&bytes, 1));
}

namespace {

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

bool process_runs(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

size_t remove_stale_temporaries(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path target(link_target(path));
    const std::string prefix = target.filename().string() + kTemporaryInfix;
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        const pid_t owner = temporary_owner(name.substr(prefix.size()));
        // Only plain files this code could have made; never a link or folder.
        std::error_code type_ec;
        if (owner <= 0 || owner == ::getpid() || process_runs(owner) ||
            !fs::is_regular_file(fs::symlink_status(it->path(), type_ec))) {
            continue;
        }
        if (::unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace image_file_io
