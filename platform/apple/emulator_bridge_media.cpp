// The bridge's SID-player, SuperCPU and ROM-profile, disk-swapper, disk and
// tape, and datasette families.
#include <cstdint>

#include "core/state/rom_profiles.h"
#include "platform/apple/emulator_bridge.h"
#include "platform/apple/platform_log.h"

using vantrel::apple::system_log;

namespace {

std::optional<std::string> unless_empty(std::string text) {
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace

// ---- SuperCPU and ROM profiles ----

bool EmulatorBridge::superCpuAvailable() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->isSuperCpuFirmwareAvailable();
}

bool EmulatorBridge::superCpuEnabled() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->isSuperCpuEnabled();
}

bool EmulatorBridge::superCpuActive() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->isSuperCpuActive();
}

int EmulatorBridge::superCpuMHz() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? core_->getSuperCpuMhz() : 0;
}

bool EmulatorBridge::toggleSuperCpuSpeed() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->toggleSuperCpuSpeed();
}

double EmulatorBridge::currentCpuMHz() { return core_ ? core_->currentCpuMhz() : 0.985248; }

std::string EmulatorBridge::currentRomProfileCode() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? core_->currentRomProfileCode() : rom_profiles::rom_profile_short_code(rom_profiles::StockKernal);
}

std::vector<std::string> EmulatorBridge::availableRomProfileCodes() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? core_->availableRomProfileCodes() : std::vector<std::string>{};
}

bool EmulatorBridge::setRomProfileWithRebootCode(const std::string& code) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->setRomProfileWithReboot(code);
}

bool EmulatorBridge::selectMagicLoadRomProfileForMediaName(const std::string& name, bool cfgLocksRom) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->selectMagicLoadRomProfile(name, cfgLocksRom);
}

std::vector<RomProfileRecord> EmulatorBridge::allRomProfiles() {
    std::vector<RomProfileRecord> records;
    if (!core_) return records;
    for (const vantrel::apple::RomProfileInfo& info : core_->allRomProfiles()) {
        records.push_back({info.code, info.name, info.available});
    }
    return records;
}

std::string EmulatorBridge::romProfileDisplayNameForCode(const std::optional<std::string>& code) {
    if (!code) return "Unknown";
    return rom_profiles::rom_profile_display_name(rom_profiles::parse_rom_profile_token(*code));
}

// ---- SID player ----

bool EmulatorBridge::sidPlayerActive() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->isSidPlayerActive();
}

std::optional<std::string> EmulatorBridge::sidTuneName() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? unless_empty(core_->sidTuneName()) : std::nullopt;
}

std::optional<std::string> EmulatorBridge::sidTuneAuthor() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? unless_empty(core_->sidTuneAuthor()) : std::nullopt;
}

std::optional<std::string> EmulatorBridge::sidTuneReleased() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? unless_empty(core_->sidTuneReleased()) : std::nullopt;
}

int EmulatorBridge::sidCurrentSong() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? core_->sidCurrentSong() : 0;
}

int EmulatorBridge::sidTotalSongs() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? core_->sidTotalSongs() : 0;
}

bool EmulatorBridge::sidPreviousSong() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->sidPreviousSong();
}

bool EmulatorBridge::sidNextSong() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->sidNextSong();
}

// ---- the start of a media file ----

vantrel::apple::MediaStartStatus EmulatorBridge::mediaStartStatus() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? core_->mediaStartStatus() : vantrel::apple::MediaStartStatus{};
}

// ---- disk swapper ----

std::vector<DiskSwapperSlotRecord> EmulatorBridge::diskSwapperSlots() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    std::vector<DiskSwapperSlotRecord> slots;
    if (!core_) return slots;
    const int count = core_->diskSwapperSlotCount();
    for (int i = 0; i < count; ++i) {
        vantrel::apple::DiskSwapperSlotInfo info;
        if (core_->diskSwapperSlotInfo(i, info)) slots.push_back({i, info.label, info.path, info.write_protected});
    }
    return slots;
}

int64_t EmulatorBridge::diskSwapperActiveSlot() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? core_->diskSwapperActiveSlot() : 0;
}

bool EmulatorBridge::diskSwapperSelectSlot(int64_t index) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (!core_ || index < 0 || index > INT32_MAX) return false;
    return core_->diskSwapperSelectSlot(int(index));
}

bool EmulatorBridge::diskSwapperSelectNext() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->diskSwapperSelectNext();
}

bool EmulatorBridge::diskSwapperSelectPrev() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->diskSwapperSelectPrev();
}

bool EmulatorBridge::diskSwapperAutoDetection() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return !core_ || core_->diskSwapperAutoDetection();
}

void EmulatorBridge::setDiskSwapperAutoDetection(bool on) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->setDiskSwapperAutoDetection(on);
}

bool EmulatorBridge::attachNextDiskImageForDevice(int) { return false; }

bool EmulatorBridge::canAttachNextDiskForDevice(int) { return false; }

// ---- disk and tape ----

bool EmulatorBridge::isDriveActive() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->isDriveActive();
}

bool EmulatorBridge::hasDiskMounted() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->hasDiskMounted();
}

std::optional<std::string> EmulatorBridge::diskName() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ ? unless_empty(core_->getDiskName()) : std::nullopt;
}

std::optional<std::vector<DiskDirectoryRecord>> EmulatorBridge::diskDirectory() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (!core_ || !core_->hasDiskMounted()) return std::nullopt;
    std::vector<DiskDirectoryRecord> entries;
    for (const vantrel::apple::DiskEntry& entry : core_->getDiskDirectory()) entries.push_back({entry.name, entry.type});
    return entries;
}

void EmulatorBridge::loadFromDiskFile(const std::string& name, bool autoRun) {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    if (core_) core_->loadFromDisk(name, autoRun);
}

bool EmulatorBridge::hasTapeAttached() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->hasTapeAttached();
}

void EmulatorBridge::detachTape() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Detaching tape");
    if (core_) core_->detachTAP();
}

// ---- datasette ----

void EmulatorBridge::datasettePlay() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Datasette PLAY");
    if (core_) core_->datasettePlay();
}

void EmulatorBridge::datasetteStop() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Datasette STOP");
    if (core_) core_->datasetteStop();
}

void EmulatorBridge::datasetteRecord() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Datasette RECORD");
    if (core_) core_->datasetteRecord();
}

void EmulatorBridge::datasetteRewind() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Datasette REWIND");
    if (core_) core_->datasetteRewind();
}

void EmulatorBridge::datasetteFastForward() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Datasette FAST FORWARD");
    if (core_) core_->datasetteFastForward();
}

void EmulatorBridge::datasetteResetCounter() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    system_log("[EmulatorBridge] Datasette RESET COUNTER");
    if (core_) core_->datasetteResetCounter();
}

bool EmulatorBridge::datasetteIsPlaying() {
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    return core_ && core_->datasetteIsPlaying();
}
