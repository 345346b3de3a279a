/*
 * Provides the run's temporary folder and writes files into it. path() asks private_folder for the
 * run folder on each call unless a fixed folder was given, so a failure is retried the next time;
 * fileURL and writeFile build on it. Without replace, writeFile works through numbered names until
 * one is free.
 */
#include "app/private_temp_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app_log.h"
#include "app/file_placement.h"
#include "core/common/private_folder.h"
#include "core/loader/loader_temp_files.h"

namespace vantrel::app {

namespace {

constexpr const char* kFallbackDownloadName = "download.bin";
// The plain name counts as attempt 1, so numbered names run from NAME-2 to NAME-999.
constexpr int kMaxFreeNameAttempts = 999;

// "NAME.EXT" as "NAME-n.EXT"; a name starting with its only dot has no extension.
std::string numbered_name(const std::string& name, int n) {
    const size_t dot = name.rfind('.');
    // Example: "tape.tap" with n 2 gives "tape-2.tap", while ".rc" gives ".rc-2".
    if (dot == std::string::npos || dot == 0) return name + "-" + std::to_string(n);
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
}

}  // namespace

PrivateTempFolder& PrivateTempFolder::shared() {
    static PrivateTempFolder folder;
    return folder;
}

std::string PrivateTempFolder::path(std::string* why) {
    // A fixed folder is returned without checks or logging.
    if (!folder_.empty()) return folder_;
    std::string failure;
    const std::string run = private_folder::run_folder(&failure);
    if (run.empty()) {
        ui_log("[Emulator] Cannot make a temporary folder in the data folder: %s", failure.c_str());
        if (why) *why = failure;
    } else if (run != logged_) {
        logged_ = run;
        ui_log("[Emulator] Temporary folder: %s", run.c_str());
    }
    return run;
}

std::string PrivateTempFolder::fileURL(const std::string& name) {
    const std::string folder = path();
    return folder.empty() ? std::string() : folder + "/" + name;
}

std::string PrivateTempFolder::writeFile(const std::string& name, const std::vector<uint8_t>& bytes, bool replace,
                                         std::string* error) {
    std::string why;
    const std::string folder = path(&why);
    if (folder.empty()) {
        if (error) *error = "no temporary folder (" + why + ")";
        return {};
    }
    for (int n = 1; n <= kMaxFreeNameAttempts; ++n) {
        const std::string file = folder + "/" + (n == 1 ? name : numbered_name(name, n));
        // Made afresh either way (O_EXCL): what stands at the name is never
        // written through, and a replaced file only goes if it is a plain one.
        const int fd = replace ? open_loader_output_file(file)
                               : ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            // Only a taken name moves on to the next number; any other open failure, and every
            // failure with replace, ends the write.
            if (!replace && errno == EEXIST) continue;
            if (error) *error = std::strerror(errno);
            return {};
        }
        const bool written = write_fully(fd, reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // errno is saved before close can overwrite it, so close's errno is reported only when the
        // write itself succeeded; a partly written or unclosed file is unlinked.
        const int saved_errno = errno;
        if (::close(fd) != 0 || !written) {
            if (error) *error = std::strerror(written ? errno : saved_errno);
            ::unlink(file.c_str());
            return {};
        }
        return file;
    }
    if (error) *error = "no free file name";
    return {};
}

std::string safeDownloadName(const std::string& name) {
    // Falls back to the fixed name whenever safeFileNameComponent gives no value.
    return safeFileNameComponent(name).value_or(kFallbackDownloadName);
}

}  // namespace vantrel::app
