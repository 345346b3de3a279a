// The bridge's SID-tune, ROM-profile, disk-swapper, disk and tape, and
// datasette families, and the start of a media file.
#include <cstdint>

#include "core/common/rom_profiles.h"
#include "platform/apple/emulator_bridge.h"
#include "platform/apple/platform_log.h"

using vantrel::apple::IPlatformCore;
using vantrel::apple::system_log;

namespace {

using Core = IPlatformCore;

}  // namespace

// ---- ROM profiles ----

std::vector<std::string> EmulatorBridge::availableRomProfileCodes() {
    // The codes come back in the core's order, under the bridge mutex.
    return locked(std::vector<std::string>{}, [](Core& c) { return c.availableRomProfileCodes(); });
}

// The profile change and the reboot it needs are one core call, made while the bridge mutex is
// held.
bool EmulatorBridge::setRomProfileWithRebootCode(const std::string& code) {
    return locked(false, [&](Core& c) { return c.setRomProfileWithReboot(code); });
}

// cfgLocksRom is passed through to the core, which alone decides whether the media name's profile
// is selected.
bool EmulatorBridge::selectMagicLoadRomProfileForMediaName(const std::string& name, bool cfgLocksRom) {
    return locked(false, [&](Core& c) { return c.selectMagicLoadRomProfile(name, cfgLocksRom); });
}

std::vector<RomProfileRecord> EmulatorBridge::allRomProfiles() {
    // Unlike the other queries here this goes through unlocked; each profile is copied into a
    // record of its code, name and availability, in the core's order.
    return unlocked(std::vector<RomProfileRecord>{}, [](Core& c) {
        std::vector<RomProfileRecord> records;
        for (const vantrel::apple::RomProfileInfo& info : c.allRomProfiles()) {
            records.push_back({info.code, info.name, info.available});
        }
        return records;
    });
}

std::string EmulatorBridge::romProfileDisplayNameForCode(const std::optional<std::string>& code) {
    // No core is involved: a missing code gives "Unknown", and any other code is parsed into a
    // token and named by rom_profiles.
    if (!code) return "Unknown";
    return rom_profiles::rom_profile_display_name(rom_profiles::parse_rom_profile_token(*code));
}

// ---- the tune the SID player plays ----

std::optional<std::string> EmulatorBridge::sidTuneName() {
    return locked(std::optional<std::string>{}, [](Core& c) { return text_or_none(c.sidTuneName()); });
}

std::optional<std::string> EmulatorBridge::sidTuneAuthor() {
    return locked(std::optional<std::string>{}, [](Core& c) { return text_or_none(c.sidTuneAuthor()); });
}

std::optional<std::string> EmulatorBridge::sidTuneReleased() {
    return locked(std::optional<std::string>{}, [](Core& c) { return text_or_none(c.sidTuneReleased()); });
}

int EmulatorBridge::sidCurrentSong() {
    return locked(0, [](Core& c) { return c.sidCurrentSong(); });
}

int EmulatorBridge::sidTotalSongs() {
    return locked(0, [](Core& c) { return c.sidTotalSongs(); });
}

// ---- the start of a media file ----

vantrel::apple::MediaStartStatus EmulatorBridge::mediaStartStatus() {
    return locked(vantrel::apple::MediaStartStatus{}, [](Core& c) { return c.mediaStartStatus(); });
}

std::optional<uint64_t> EmulatorBridge::keyboardWaitCount() {
    return locked(std::optional<uint64_t>(), [](Core& c) { return c.keyboardWaitCount(); });
}

void EmulatorBridge::watchKeyboardLocations(bool on) {
    locked([on](Core& c) { c.watchKeyboardLocations(on); });
}

std::optional<uint64_t> EmulatorBridge::programMatrixReadCount() {
    return locked(std::optional<uint64_t>(), [](Core& c) { return c.programMatrixReadCount(); });
}

std::optional<uint64_t> EmulatorBridge::keyboardBufferReadCount() {
    return locked(std::optional<uint64_t>(), [](Core& c) { return c.keyboardBufferReadCount(); });
}

std::optional<bool> EmulatorBridge::keyReadSinceChange(int row, int column) {
    // Row and column are passed to the core unchecked.
    return locked(std::optional<bool>(), [&](Core& c) { return c.keyReadSinceChange(row, column); });
}

std::optional<vantrel::apple::RewindCount> EmulatorBridge::rewindCount() {
    return locked(std::optional<vantrel::apple::RewindCount>(), [](Core& c) { return c.rewindCount(); });
}

bool EmulatorBridge::typedTextPending() {
    return locked(false, [](Core& c) { return c.typedTextPending(); });
}

std::optional<bool> EmulatorBridge::keyboardBufferHasRoom() {
    return locked(std::optional<bool>(), [](Core& c) { return c.keyboardBufferHasRoom(); });
}

bool EmulatorBridge::basicWaitsAtReady() {
    // The value handed to locked is true here, unlike most of the yes/no queries in this file.
    return locked(true, [](Core& c) { return c.basicWaitsAtReady(); });
}

bool EmulatorBridge::typeAheadPending() {
    return locked(false, [](Core& c) { return c.typeAheadPending(); });
}

// ---- disk swapper ----

std::vector<DiskSwapperSlotRecord> EmulatorBridge::diskSwapperSlots() {
    // The core's slot count is read first, then each slot by index.
    return locked(std::vector<DiskSwapperSlotRecord>{}, [](Core& c) {
        std::vector<DiskSwapperSlotRecord> slots;
        const int count = c.diskSwapperSlotCount();
        for (int i = 0; i < count; ++i) {
            vantrel::apple::DiskSwapperSlotInfo info;
            // A slot whose info cannot be read is skipped, yet kept slots keep their core index,
            // so indices can have gaps: a count of 3 with slot 1 unreadable gives records 0 and 2.
            if (c.diskSwapperSlotInfo(i, info)) slots.push_back({i, info.label, info.path, info.write_protected});
        }
        return slots;
    });
}

int64_t EmulatorBridge::diskSwapperActiveSlot() {
    // The core's int is widened to the int64_t the caller works in.
    return locked(int64_t{0}, [](Core& c) { return int64_t(c.diskSwapperActiveSlot()); });
}

bool EmulatorBridge::diskSwapperSelectSlot(int64_t index) {
    // Negatives and values beyond the int range are refused before the narrowing cast: 2147483648
    // returns false without asking the core.
    if (index < 0 || index > INT32_MAX) return false;
    return locked(false, [&](Core& c) { return c.diskSwapperSelectSlot(int(index)); });
}

bool EmulatorBridge::diskSwapperSelectNext() {
    return locked(false, [](Core& c) { return c.diskSwapperSelectNext(); });
}

bool EmulatorBridge::diskSwapperSelectPrev() {
    return locked(false, [](Core& c) { return c.diskSwapperSelectPrev(); });
}

bool EmulatorBridge::diskSwapperAutoDetection() {
    return locked(true, [](Core& c) { return c.diskSwapperAutoDetection(); });
}

void EmulatorBridge::setDiskSwapperAutoDetection(bool on) {
    locked([&](Core& c) { c.setDiskSwapperAutoDetection(on); });
}

// Ignores its device and attaches nothing; it always reports false.
bool EmulatorBridge::attachNextDiskImageForDevice(int) { return false; }

// Ignores its device; it always reports that no next disk can be attached.
bool EmulatorBridge::canAttachNextDiskForDevice(int) { return false; }

// ---- disk and tape ----

bool EmulatorBridge::isDriveActive() {
    return locked(false, [](Core& c) { return c.isDriveActive(); });
}

bool EmulatorBridge::hasDiskMounted() {
    return locked(false, [](Core& c) { return c.hasDiskMounted(); });
}

std::optional<std::string> EmulatorBridge::diskName() {
    return locked(std::optional<std::string>{}, [](Core& c) { return text_or_none(c.getDiskName()); });
}

std::optional<std::string> EmulatorBridge::diskFileName() {
    return locked(std::optional<std::string>{}, [](Core& c) { return text_or_none(c.getDiskFileName()); });
}

std::optional<std::vector<DiskDirectoryRecord>> EmulatorBridge::diskDirectory() {
    using Directory = std::optional<std::vector<DiskDirectoryRecord>>;
    // No disk gives nullopt, which is not the same as an empty list for a mounted disk with no
    // entries.
    return locked(Directory{}, [](Core& c) -> Directory {
        if (!c.hasDiskMounted()) return std::nullopt;
        std::vector<DiskDirectoryRecord> entries;
        // Each entry keeps its name and type, in the order the core lists them.
        for (const vantrel::apple::DiskEntry& entry : c.getDiskDirectory()) entries.push_back({entry.name, entry.type});
        return entries;
    });
}

void EmulatorBridge::loadFromDiskFile(const std::string& name, bool autoRun) {
    locked([&](Core& c) { c.loadFromDisk(name, autoRun); });
}

bool EmulatorBridge::hasTapeAttached() {
    return locked(false, [](Core& c) { return c.hasTapeAttached(); });
}

void EmulatorBridge::detachTape() {
    // The mutex is held across the log line; the line is logged even when there is no core, and
    // only the detach needs one.
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Detaching tape");
    if (core_) core_->detachTAP();
}

// ---- datasette ----

void EmulatorBridge::datasette_key(const char* key, void (IPlatformCore::*press)()) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Datasette %s", key);
    // Without a core the press is only logged.
    if (core_) (core_.get()->*press)();
}

void EmulatorBridge::datasettePlay() { datasette_key("PLAY", &Core::datasettePlay); }

void EmulatorBridge::datasetteStop() { datasette_key("STOP", &Core::datasetteStop); }

void EmulatorBridge::datasetteRecord() { datasette_key("RECORD", &Core::datasetteRecord); }

void EmulatorBridge::datasetteRewind() { datasette_key("REWIND", &Core::datasetteRewind); }

void EmulatorBridge::datasetteFastForward() { datasette_key("FAST FORWARD", &Core::datasetteFastForward); }

void EmulatorBridge::datasetteResetCounter() { datasette_key("RESET COUNTER", &Core::datasetteResetCounter); }

bool EmulatorBridge::datasetteIsPlaying() {
    // A yes/no query like the others: it goes through locked with false, unlike the six buttons
    // above.
    return locked(false, [](Core& c) { return c.datasetteIsPlaying(); });
}
