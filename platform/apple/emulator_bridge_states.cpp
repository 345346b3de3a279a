// The bridge's state files: a state file with its preview beside it, quick
// copies in memory, the state kept across a suspension and the numbered
// snapshots of the documents root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/common/image_file_io.h"
#include "core/state/snapshot.h"
#include "platform/apple/emulator_bridge.h"
#include "platform/apple/platform_log.h"
#include "platform/common/utf8.h"

using vantrel::apple::system_log;
namespace fs = std::filesystem;

namespace {

constexpr char kAutosuspendName[] = "autosuspend.csf";
constexpr char kManualStateName[] = "manual_state.csf";
// Beside it: why the last session's state was not written, for the next
// start to say.
constexpr char kNotKeptNoteName[] = "autosuspend-not-kept.txt";
constexpr size_t kMaxNoteBytes = 512;
// A suspension older than this boots afresh instead.
constexpr double kAutosuspendMaxAgeSeconds = 300.0;

// A file the user named: written where its links lead.
bool write_users_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* reason, bool*) {
    return image_file_io::write_atomically(path, bytes, reason) == image_file_io::WriteResult::Ok;
}

std::string state_folder() {
    const char* over = std::getenv("VANTREL_STATE_DIR");
    if (over && *over) return over;
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && *xdg) return (fs::path(xdg) / "vantrel" / "state").string();
    const char* home = std::getenv("HOME");
    if (home && *home) return (fs::path(home) / ".local" / "state" / "vantrel" / "state").string();
    return std::string();
}

// The note, in the state folder, that the last session's state was not
// written and why. Where the disk has no room even for its few bytes, an
// empty one (which needs none) still says that it was not.
void note_not_kept(const std::string& folder, const std::string& cause) {
    const std::vector<uint8_t> text(cause.begin(), cause.end());
    if (image_file_io::write_own_file(folder, kNotKeptNoteName, text) == image_file_io::WriteResult::Ok) return;
    image_file_io::write_own_file(folder, kNotKeptNoteName, std::vector<uint8_t>());
}

// What a note left in the state folder says, taken away so that it is said
// once; empty when there is none.
std::string take_not_kept_note(const std::string& folder) {
    const std::string path = (fs::path(folder) / kNotKeptNoteName).string();
    std::vector<uint8_t> bytes;
    if (image_file_io::read_own(path, kMaxNoteBytes, bytes) != image_file_io::ReadResult::Ok) return {};
    std::error_code ec;
    fs::remove(path, ec);
    std::string cause(bytes.begin(), bytes.end());
    cause = cause.substr(0, cause.find('\n'));
    if (cause.empty() || !vantrel::text::valid_utf8(cause)) cause = "its cause could not be noted";
    return cause;
}

// A message on one line: its first paragraph, lines joined.
std::string one_line(const std::string& message) {
    std::string line = message.substr(0, message.find("\n\n"));
    std::replace(line.begin(), line.end(), '\n', ' ');
    return line;
}

}  // namespace

std::string state_file_url(const std::string& name) {
    if (name.empty()) return std::string();
    const std::string folder = state_folder();
    if (folder.empty()) return std::string();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) return std::string();
    return (fs::path(folder) / name).string();
}

void EmulatorBridge::refresh_frame_dimensions() {
    if (!core_) return;
    const vantrel::apple::FrameDimensions dims = core_->getFrameDimensions();
    frame_width_ = dims.width;
    frame_height_ = dims.height;
    video_standard_ = core_->isPAL() ? 0 : 1;
}

bool EmulatorBridge::saveState(const std::string& path, const std::vector<uint8_t>* previewData, BridgeError* error) {
    return save_state_files(path, previewData, write_users_file, false, error);
}

bool EmulatorBridge::save_state_files(const std::string& path, const std::vector<uint8_t>* previewData,
                                      const StateFileWriter& write, bool own, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Saving state to: %s", path.c_str());
    state_write_failure_.clear();
    state_saved_without_picture_ = false;
    const std::vector<uint8_t>* preview = previewData && !previewData->empty() ? previewData : nullptr;
    std::vector<uint8_t> state;
    if (!core_ || !core_->saveState(state, preview)) {
        state_write_failure_ = bridge_error_text(core_ ? core_->lastOperationError() : std::string(),
                                                 "Failed to save state");
        return report_core_failure(error, kBridgeErrorSaveFailed, "Failed to save state");
    }
    // Every cause is kept for the caller to say; what stands at a name and
    // is refused is named in the message too.
    const auto fail = [&](const char* what, const std::string& reason, bool refused) {
        state_write_failure_ = reason;
        system_log("[EmulatorBridge] %s not written: %s", what, reason.c_str());
        const std::string message = std::string("Failed to write state ") + what;
        set_bridge_error(error, kBridgeErrorSaveFailed, refused ? message + ": " + reason : message);
        return false;
    };
    std::string reason;
    bool refused = false;
    if (path.empty()) return fail("file", "no file name", false);
    if (!write(path, state, &reason, &refused)) return fail("file", reason, refused);
    if (!preview || write(make_preview_path_for_snapshot(path), *preview, &reason, &refused)) return true;
    fail("preview", reason, refused);
    state_saved_without_picture_ = true;
    // The state holds its own picture, which the slot list makes into the
    // file again: a state of the program's own is saved without it.
    return own;
}

bool EmulatorBridge::saveState(const std::string& path, BridgeError* error) { return saveState(path, nullptr, error); }

bool EmulatorBridge::loadStateAtURL(const std::string& path, bool allowRomFallback, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Loading state from: %s", path.c_str());
    // The file is judged by its headers before it is read; then only the
    // state it holds is read.
    const image_file_io::FileProbe found = image_file_io::probe(path);
    if (found.kind == image_file_io::FileProbe::Kind::Missing) {
        set_bridge_error(error, kBridgeErrorFileMissing, "State file not found");
        return false;
    }
    if (!found.regular()) {
        set_bridge_error(error, kBridgeErrorFileMissing, image_file_io::named(path, image_file_io::unreadable_reason(found)));
        return false;
    }
    uint64_t state_bytes = 0;
    const std::string refused = Snapshot::file_refusal(path, &state_bytes);
    if (!refused.empty()) {
        set_bridge_error(error, kBridgeErrorLoadRefused, image_file_io::named(path, refused));
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!Snapshot::read_state_file(path, state_bytes, bytes)) {
        set_bridge_error(error, kBridgeErrorFileMissing, image_file_io::named(path, "cannot be read"));
        return false;
    }
    // Media stored relative to the state are found beside the file read here.
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    const std::string folder = ec ? std::string() : absolute.parent_path().string();
    if (core_ && core_->loadState(bytes, allowRomFallback, folder)) {
        refresh_frame_dimensions();
        return true;
    }
    const bool ask = core_ && core_->lastOperationRequiresConfirmation();
    return report_core_failure(error, ask ? kBridgeErrorNeedsRomFallback : kBridgeErrorLoadRefused,
                               "Failed to load state");
}

bool EmulatorBridge::loadState(const std::string& path, BridgeError* error) {
    return loadStateAtURL(path, false, error);
}

std::optional<std::vector<uint8_t>> EmulatorBridge::quickSaveStateData() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    std::vector<uint8_t> state;
    if (!core_ || !core_->saveState(state, nullptr)) return std::nullopt;
    return state;
}

bool EmulatorBridge::quickRestoreStateData(const std::vector<uint8_t>* data) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (!data || !core_) return false;
    if (!core_->loadState(*data, false, std::string())) return false;
    refresh_frame_dimensions();
    return true;
}

bool EmulatorBridge::saveAutosuspendState() {
    {
        std::lock_guard<std::mutex> lock(emulator_mutex_);
        autosuspend_failure_.clear();
    }
    const std::string path = state_file_url(kAutosuspendName);
    if (path.empty()) return false;
    // A state holds the machine, not the tune player that drives it: restored,
    // it would sit in the player's driver loop, deaf to the keyboard, with no
    // player to show. None is kept, and an older one must not come back in
    // its place: the next start boots afresh.
    if (sidPlayerActive()) {
        std::error_code ec;
        fs::remove(path, ec);
        system_log("[EmulatorBridge] A SID tune plays: no autosuspend state kept");
        return false;
    }
    // The state folder is the program's own: the file is written in it,
    // never through a link at its name.
    const fs::path file(path);
    const std::string folder = file.parent_path().string();
    std::string cause;
    const StateFileWriter own = [&folder, &cause](const std::string& at, const std::vector<uint8_t>& bytes,
                                                  std::string* reason, bool* refused) {
        const bool written = image_file_io::write_own_file(folder, fs::path(at).filename().string(), bytes, reason,
                                                           refused) == image_file_io::WriteResult::Ok;
        if (!written && reason) cause = *reason;
        return written;
    };
    if (save_state_files(path, nullptr, own, true, nullptr)) {
        // This session is the one the next start finds.
        std::error_code ec;
        fs::remove(file.parent_path() / kNotKeptNoteName, ec);
        return true;
    }
    if (cause.empty()) cause = "the machine's state could not be made";
    system_log("[EmulatorBridge] Autosuspend state not written: %s", cause.c_str());
    {
        std::lock_guard<std::mutex> lock(emulator_mutex_);
        autosuspend_failure_ = cause;
    }
    // An older state restored by the next start is said to be one.
    note_not_kept(folder, cause);
    return false;
}

bool EmulatorBridge::restoreAutosuspendStateIfAvailable() {
    const std::string path = state_file_url(kAutosuspendName);
    std::string refusal;
    std::string not_kept;
    bool restored = false;
    if (!path.empty()) {
        const std::string folder = fs::path(path).parent_path().string();
        not_kept = take_not_kept_note(folder);
        restored = restore_autosuspend(path, refusal);
        // Where nothing can be written now, no note could say that the
        // last session's state was not kept either.
        if (restored && not_kept.empty() && ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
            not_kept = std::string("the state folder cannot be written (") + std::strerror(errno) + ")";
        }
    }
    if (!refusal.empty()) system_log("[EmulatorBridge] Autosuspend state not read: %s", refusal.c_str());
    if (!not_kept.empty()) system_log("[EmulatorBridge] The last session's state was not kept: %s", not_kept.c_str());
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    autosuspend_read_refusal_ = refusal;
    last_session_not_kept_ = not_kept;
    return restored;
}

bool EmulatorBridge::restore_autosuspend(const std::string& path, std::string& refusal) {
    // Taken only where a regular file of the folder's own stands: a link at
    // its name is never followed, and a pipe is refused without waiting.
    const int fd = image_file_io::open_own_regular(path, O_RDONLY, &refusal);
    if (fd < 0) return false;
    struct stat st {};
    const bool stated = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!stated) return false;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    const double age = std::chrono::duration<double>(std::chrono::system_clock::now() - modified).count();
    // Whole seconds count: file times often have no finer grain, and a file
    // written 300 s ago must still load when the check runs a moment later.
    if (std::floor(age) > kAutosuspendMaxAgeSeconds) {
        system_log("[EmulatorBridge] Autosuspend state too old (%.0fs), booting fresh", std::floor(age));
        return false;
    }
    BridgeError error;
    if (loadStateAtURL(path, false, &error)) return true;
    refusal = one_line(error.message);
    return false;
}

std::string EmulatorBridge::autosuspendFailure() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return autosuspend_failure_;
}

std::string EmulatorBridge::autosuspendReadRefusal() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return autosuspend_read_refusal_;
}

std::string EmulatorBridge::lastSessionNotKept() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return last_session_not_kept_;
}

bool EmulatorBridge::saveManualState() { return saveManualStateWithPreview(nullptr); }

bool EmulatorBridge::saveManualStateWithPreview(const std::vector<uint8_t>* preview) {
    if (!core_) return false;
    // Loaded later, a tune's machine would sit in the player's driver loop
    // with no player, deaf to the keyboard (see the autosuspend state).
    if (sidPlayerActive()) {
        system_log("[EmulatorBridge] A SID tune plays: no manual state taken");
        return false;
    }
    // A slot name where something else stands is passed over for the next
    // free one, and said.
    std::string passed_over;
    const std::string path = core_->makeNextSnapshotPath(&passed_over);
    {
        std::lock_guard<std::mutex> lock(emulator_mutex_);
        state_slot_passed_over_ = passed_over;
        state_write_failure_.clear();
        state_saved_without_picture_ = false;
    }
    if (!passed_over.empty()) system_log("[EmulatorBridge] State slot passed over: %s", passed_over.c_str());
    if (path.empty()) return false;
    const StateFileWriter slot = [](const std::string& at, const std::vector<uint8_t>& bytes, std::string* reason,
                                    bool* refused) { return Snapshot::write_slot_file(at, bytes, reason, refused); };
    return save_state_files(path, preview, slot, true, nullptr);
}

std::string EmulatorBridge::latestManualSnapshotURLIfAvailable() {
    if (core_) {
        const std::string path = core_->findLatestSnapshotPath();
        if (!path.empty()) return path;
    }
    const std::string legacy = state_file_url(kManualStateName);
    std::error_code ec;
    if (!legacy.empty() && fs::exists(legacy, ec)) return legacy;
    return std::string();
}

bool EmulatorBridge::restoreManualStateIfAvailable() {
    const std::string path = latestManualSnapshotURLIfAvailable();
    if (path.empty()) return false;
    return loadStateAtURL(path, false, nullptr);
}

bool EmulatorBridge::deleteManualStateAtURL(const std::string& path, BridgeError* error) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (!core_ || path.empty()) {
        set_bridge_error(error, kBridgeErrorFileMissing, "State file not found");
        return false;
    }
    if (core_->deleteSnapshot(path)) return true;
    return report_core_failure(error, kBridgeErrorLoadRefused, "Failed to delete state");
}

std::vector<SnapshotListRecord> EmulatorBridge::manualSnapshotList() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    std::vector<SnapshotListRecord> records;
    if (!core_) return records;
    for (const Snapshot::Entry& entry : core_->listSnapshots(0)) {
        SnapshotListRecord record;
        record.path = vantrel::text::valid_utf8(entry.path) ? entry.path : std::string();
        record.previewPath = entry.preview_path;
        record.modifiedMs = entry.modified_ms;
        record.previewFailure = entry.preview_failure;
        if (!entry.preview_failure.empty()) {
            system_log("[EmulatorBridge] State preview not made again: %s", entry.preview_failure.c_str());
        }
        records.push_back(std::move(record));
    }
    return records;
}

std::string EmulatorBridge::stateWriteFailure() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return state_write_failure_;
}

bool EmulatorBridge::stateSavedWithoutPicture() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return state_saved_without_picture_;
}

std::string EmulatorBridge::stateSlotPassedOver() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return state_slot_passed_over_;
}
