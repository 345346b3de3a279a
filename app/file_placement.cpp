/*
 * Moves or copies a file into a folder under a name no entry there holds yet, and builds dated or
 * checked file names. placeFileUnderFreeName opens the folder once through
 * image_file_io::open_own_dir, then walks clash names from clash_name and hands each free-looking
 * one to place_at. place_at either copies into a file it creates exclusively, or hard-links and
 * then unlinks the source, copying when the link cannot be made. Creation never overwrites: a name
 * taken after the stat check fails with EEXIST, and the loop goes on to the next name.
 */
#include "app/file_placement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "core/common/image_file_io.h"
#include "core/loader/loader_temp_files.h"

namespace vantrel::app {

namespace {

// Suffixes tried before a clash name counts as taken for good.
constexpr int kMaxNameTries = 10000;

// With name "game.d64", extension "d64" and seconds 42: n=0 gives "game.d64", n=1 "game-42.d64",
// n=3 "game-42-3.d64". A name with no dot or a leading dot keeps all of it as the stem, and an
// empty extension drops the suffix.
std::string clash_name(const std::string& name, const std::string& extension, int64_t seconds, int n) {
    if (n == 0) return name;
    const size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    stem += "-" + std::to_string(seconds);
    if (n > 1) stem += "-" + std::to_string(n);
    return extension.empty() ? stem : stem + "." + extension;
}

// Copies into a file made for it as `target` in the open folder `dir`; the
// file is removed unless all arrived. Only a regular file is copied: opening
// a pipe would wait for a writer forever, so it is opened without waiting
// and refused.
bool copy_into_new_file(const std::string& source, int dir, const std::string& target, std::error_code& ec) {
    const int in = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ec.assign(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, std::generic_category());
        ::close(in);
        return false;
    }
    // O_EXCL makes creation fail with EEXIST if the name appeared since it was checked, and
    // O_NOFOLLOW refuses a link at the target.
    const int out = ::openat(dir, target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        ec.assign(errno, std::generic_category());
        ::close(in);
        return false;
    }
    std::array<char, 65536> buffer;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        // An interrupted read is retried; a zero-byte read ends the copy.
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0 || !write_fully(out, buffer.data(), size_t(n))) {
            ok = false;
            break;
        }
    }
    // EIO stands in when the failure left errno at zero.
    if (!ok) ec.assign(errno ? errno : EIO, std::generic_category());
    // A failing close of the copy also counts as a failed copy.
    if (::close(out) != 0 && ok) {
        ok = false;
        ec.assign(errno, std::generic_category());
    }
    ::close(in);
    // A partial copy is removed, so a name is either filled completely or freed.
    if (!ok) ::unlinkat(dir, target.c_str(), 0);
    return ok;
}

// One attempt at one name; EEXIST in `ec` means "try the next name".
bool place_at(const std::string& source, int dir, const std::string& target, Placement how, std::error_code& ec) {
    ec.clear();
    if (how == Placement::copy) return copy_into_new_file(source, dir, target, ec);
    // A hard link never replaces an existing name; across file systems the
    // file is copied instead.
    if (::linkat(AT_FDCWD, source.c_str(), dir, target.c_str(), 0) != 0) {
        const int error = errno;
        // Other link errors, EEXIST among them, go back to the caller, which decides whether to
        // try the next name.
        if (error != EXDEV && error != EPERM && error != ENOTSUP) {
            ec.assign(error, std::generic_category());
            return false;
        }
        if (!copy_into_new_file(source, dir, target, ec)) return false;
    }
    // The source is removed only once the target exists; if that fails, the new name is taken away
    // again.
    if (::unlink(source.c_str()) != 0) {
        ec.assign(errno, std::generic_category());
        ::unlinkat(dir, target.c_str(), 0);
        return false;
    }
    return true;
}

}  // namespace

std::string placeFileUnderFreeName(const std::string& source, const std::string& base, const std::string& folder,
                                   const std::string& name, const std::string& clashExtension, int64_t seconds,
                                   Placement how, std::error_code& ec, std::string* reason) {
    std::string refused;
    bool link = false;
    const int dir = image_file_io::open_own_dir(base, folder, &refused, &link);
    if (dir < 0) {
        ec = std::make_error_code(link ? std::errc::too_many_symbolic_link_levels : std::errc::not_a_directory);
        if (reason) *reason = refused;
        return {};
    }
    std::string placed;
    // Starting at file_exists means that when every candidate is skipped by the stat check, that
    // is the reported error.
    ec = std::make_error_code(std::errc::file_exists);
    // Tries n from 0 to 10000, 10001 names in all.
    for (int n = 0; n <= kMaxNameTries && placed.empty(); ++n) {
        const std::string candidate = clash_name(name, clashExtension, seconds, n);
        // A dangling link still takes the name.
        struct stat st {};
        if (::fstatat(dir, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        if (place_at(source, dir, candidate, how, ec)) {
            placed = (std::filesystem::path(base) / folder / candidate).string();
        } else if (ec != std::errc::file_exists) {
            break;
        }
    }
    ::close(dir);
    // On failure, the reason is the message of the last error.
    if (placed.empty() && reason) *reason = ec.message();
    return placed;
}

// Uses local time: prefix "shot" with suffix ".png" gives "shot-YYYYMMDD-HHMMSS.png" at attempt 1,
// with "-2" before the suffix at attempt 2.
std::string datedFileName(const std::string& prefix, std::chrono::system_clock::time_point when, int attempt,
                          const std::string& suffix) {
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return prefix + "-" + stamp + (attempt <= 1 ? "" : "-" + std::to_string(attempt)) + suffix;
}

// Reduces the name with loader_safe_file_name, then refuses an empty result or one holding control
// characters or DEL.
std::optional<std::string> safeFileNameComponent(const std::string& name) {
    const std::string last = loader_safe_file_name(name);
    if (last.empty()) return std::nullopt;
    for (const unsigned char c : last) {
        if (c < 0x20 || c == 0x7F) return std::nullopt;
    }
    return last;
}

}  // namespace vantrel::app
