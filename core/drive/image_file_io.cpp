/*
 * Reads and writes image files through POSIX calls. Reads accept only regular files and cap the
 * size at a limit; writes go to a fresh temporary beside the link-resolved target, take the old
 * file's permission bits, are flushed and renamed over the target, then the folder is synced so
 * the rename persists. user_may_write and write_atomically share one check that both the file and
 * its folder are writable.
 */
#include "core/drive/image_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace image_file_io {

namespace {

// Loops over partial writes and retries on EINTR; a zero or failing write returns false.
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

// Opens a new file next to `target` that nobody else can have opened: O_EXCL
// refuses a name that exists, including a planted link.
int create_temporary(const std::string& target, std::string& temp_path) {
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The name combines the process ID with a process-wide counter; a new name is tried only
        // on EEXIST, up to 100 times, and any other open error returns at once.
        temp_path = target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        const int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The file a symbolic link names; the path itself otherwise.
std::string link_target(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // On any error the path itself is returned.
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
    // A failing stat counts as not writable.
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & 0222) == 0) return false;
    return ::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

bool target_may_be_written(const std::string& target) {
    const std::string folder = std::filesystem::path(target).parent_path().string();
    // The folder needs write and search permission to create the temporary and rename it; an empty
    // parent means the current directory.
    return writable(target, W_OK) && writable(folder.empty() ? "." : folder, W_OK | X_OK);
}

}  // namespace

bool user_may_write(const std::string& path) { return target_may_be_written(link_target(path)); }

ReadResult read_whole(const std::string& path, std::vector<uint8_t>& out) {
    return read_up_to(path, SIZE_MAX, out);
}

ReadResult read_up_to(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
    // O_NONBLOCK keeps opening a FIFO from blocking before fstat rejects anything that is not a
    // regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return ReadResult::OpenFailed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return ReadResult::OpenFailed;
    }
    std::vector<uint8_t> bytes;
    ReadResult result = ReadResult::Ok;
    try {
        // The size is capped at limit; a failed allocation becomes ReadFailed instead of an
        // exception.
        bytes.resize(std::min<uint64_t>(uint64_t(st.st_size), limit));
    } catch (const std::exception&) {
        result = ReadResult::ReadFailed;
    }
    size_t got = 0;
    while (result == ReadResult::Ok && got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // A zero read before the expected size, as when the file shrank, counts as failure.
        if (n <= 0) result = ReadResult::ReadFailed;
        else got += size_t(n);
    }
    ::close(fd);
    // out is left untouched on failure.
    if (result == ReadResult::Ok) out = std::move(bytes);
    return result;
}

WriteResult write_atomically(const std::string& path, std::span<const std::span<const uint8_t>> parts) {
    namespace fs = std::filesystem;
    const std::string target = link_target(path);
    std::error_code ec;
    // A new target passes; an existing one must be writable along with its folder.
    if (fs::exists(target, ec) && !target_may_be_written(target)) return WriteResult::OpenFailed;

    std::string temp_path;
    const int fd = create_temporary(target, temp_path);
    if (fd < 0) return WriteResult::OpenFailed;

    bool ok = true;
    struct stat old {};
    // Keeps the old file's permission bits; a new file keeps the creation mode.
    if (::stat(target.c_str(), &old) == 0) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    for (const std::span<const uint8_t>& part : parts) {
        ok = ok && write_all(fd, part.data(), part.size());
    }
    ok = ok && ::fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is always released.
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp_path.c_str(), target.c_str()) == 0;
    // On any failure the temporary is removed and the target stays as it was.
    if (!ok) {
        ::unlink(temp_path.c_str());
        return WriteResult::WriteFailed;
    }
    // The rename itself reaches the disk with the folder.
    const std::string folder = fs::path(target).parent_path().string();
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failing folder sync is ignored; the result stays Ok.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return WriteResult::Ok;
}

WriteResult write_atomically(const std::string& path, std::span<const uint8_t> bytes) {
    // Wraps the single buffer as a one-part list.
    return write_atomically(path, std::span<const std::span<const uint8_t>>(&bytes, 1));
}

}  // namespace image_file_io
