// The bridge's status, settings and tool methods: speed, jam, options,
// status records, SIDs, the cartridge, recording, autoinput, the
// configuration file, drives, text selection and rewind.
#include <algorithm>
#include <array>

#include "platform/apple/emulator_bridge.h"

#include "core/state/time_travel.h"

using vantrel::apple::IPlatformCore;

namespace {

using Core = IPlatformCore;

// Default base address of the second SID, used when setSidCount is called with only a count.
constexpr uint16_t kSid2Address = 0xD420;
// Default base address of the third SID, used alongside kSid2Address by the one-argument
// setSidCount.
constexpr uint16_t kSid3Address = 0xD440;

// Maps port 1 to index 0 and every other value to index 1, so port 2 gives 1, but 0, 3 or -1 also
// give 1.
int port_index(int64_t port) { return port == 1 ? 0 : 1; }

}  // namespace

// ---- speed ----

int EmulatorBridge::warpSpeedPercent() {
    // The core's warp speed goes through locked, with 100 as the helper's first argument.
    return locked(100, [](Core& c) { return c.getWarpSpeedPercent(); });
}

int EmulatorBridge::audioLatencyMs() {
    return locked(0, [](Core& c) { return c.getAudioLatencyMs(); });
}

bool EmulatorBridge::warpIndicatorActive() {
    return locked(false, [](Core& c) { return c.isWarpIndicatorActive(); });
}

void EmulatorBridge::resetSpeedTracking() {
    locked([](Core& c) { c.resetSpeedTracking(); });
}

// ---- processor jam ----

bool EmulatorBridge::cpuJamHalted() {
    return locked(false, [](Core& c) { return c.isCpuJamHalted(); });
}

std::optional<std::string> EmulatorBridge::cpuJamStatusText() {
    return locked(std::optional<std::string>(), [](Core& c) { return text_or_none(c.cpuJamStatusText()); });
}

std::optional<std::string> EmulatorBridge::cpuJamDumpFailure() {
    return locked(std::optional<std::string>(), [](Core& c) { return text_or_none(c.cpuJamDumpFailure()); });
}

// ---- options ----

std::string EmulatorBridge::clockPortDevice() {
    // The first argument "none" is not one of the codes clockPortDeviceName recognises, so that
    // path ends in "None".
    return locked(std::string("none"), [](Core& c) { return c.getClockPortDevice(); });
}

void EmulatorBridge::setClockPortDevice(const std::optional<std::string>& code) {
    // A missing code leaves the device as it was and makes no core call.
    if (!code) return;
    locked([&](Core& c) { c.setClockPortDevice(*code); });
}

// Exact, case-sensitive comparison against three codes: "rtc" gives "RTC (Real-Time Clock)", while
// "RTC" or any unknown code, including "none", gives "None".
std::string EmulatorBridge::clockPortDeviceName() {
    const std::string code = clockPortDevice();
    if (code == "rrnet_mk3") return "RR-Net MK3";
    if (code == "rtc") return "RTC (Real-Time Clock)";
    if (code == "silversurfer") return "SilverSurfer (16550 UART)";
    return "None";
}

bool EmulatorBridge::diskSoundsEnabled() {
    return locked(false, [](Core& c) { return c.isDiskSoundsEnabled(); });
}

void EmulatorBridge::setDiskSoundsEnabled(bool on) {
    locked([&](Core& c) { c.setDiskSoundsEnabled(on); });
}

bool EmulatorBridge::autoWarpEnabled() {
    return locked(false, [](Core& c) { return c.isAutoWarpEnabled(); });
}

void EmulatorBridge::setAutoWarpEnabled(bool on) {
    locked([&](Core& c) { c.setAutoWarpEnabled(on); });
}

bool EmulatorBridge::simonsBasicEnabled() {
    return locked(false, [](Core& c) { return c.isSimonsBasicEnabled(); });
}

void EmulatorBridge::setSimonsBasicEnabled(bool on) {
    locked([&](Core& c) { c.setSimonsBasicEnabled(on); });
}

bool EmulatorBridge::hostSpeedEnabled() {
    return locked(false, [](Core& c) { return c.isHostSpeedEnabled(); });
}

void EmulatorBridge::setHostSpeedEnabled(bool on) {
    locked([&](Core& c) { c.setHostSpeedEnabled(on); });
}

bool EmulatorBridge::fixBasicQuirksEnabled() {
    return locked(false, [](Core& c) { return c.isFixBasicQuirksEnabled(); });
}

void EmulatorBridge::setFixBasicQuirksEnabled(bool on) {
    locked([&](Core& c) { c.setFixBasicQuirksEnabled(on); });
}

bool EmulatorBridge::patchMultiplyBugEnabled() {
    return locked(false, [](Core& c) { return c.isPatchMultiplyBugEnabled(); });
}

void EmulatorBridge::setPatchMultiplyBugEnabled(bool on) {
    locked([&](Core& c) { c.setPatchMultiplyBugEnabled(on); });
}

// "auto" is the locked helper's first argument here; the core's selector string is returned
// unchanged.
std::string EmulatorBridge::superCpuFirmwareSelector() {
    return locked(std::string("auto"), [](Core& c) { return c.getSuperCpuFirmwareSelector(); });
}

bool EmulatorBridge::superCpuFirmwareAvailable() {
    return locked(false, [](Core& c) { return c.isSuperCpuFirmwareAvailable(); });
}

bool EmulatorBridge::hasForensicImage() {
    return locked(false, [](Core& c) { return c.hasForensicImage(); });
}

std::optional<std::string> EmulatorBridge::forensicDiskLabelForDevice(int device) {
    return locked(std::optional<std::string>(),
                  [&](Core& c) { return text_or_none(c.forensicDiskLabel(device)); });
}

bool EmulatorBridge::showMeters() {
    return locked(false, [](Core& c) { return c.areMetersEnabled(); });
}

void EmulatorBridge::setShowMeters(bool on) {
    locked([&](Core& c) { c.setShowMeters(on); });
}

// ---- status ----

C64JoystickStatus EmulatorBridge::joystickStatusForPort(int64_t port) {
    // The port is turned into an index by port_index before the core is asked, so port 1 reads
    // index 0.
    return locked(C64JoystickStatus(), [&](Core& c) {
        const vantrel::apple::JoystickStatusInfo i = c.getJoystickStatus(port_index(port));
        // Fields are copied by position, so this order must stay in step with the members of
        // C64JoystickStatus.
        return C64JoystickStatus{i.active,    i.directions, i.reserved1, i.reserved2,
                                 i.reserved3, i.reserved4,  i.mapping};
    });
}

C64DriveStatus EmulatorBridge::driveStatusAtIndex(int index) {
    // The value handed to locked as its first argument is a default status whose only set field is
    // the device number.
    C64DriveStatus fallback;
    // Drive numbers start at 8, so index 0 gives device 8 and index 1 gives device 9.
    fallback.device = index + 8;
    return locked(fallback, [&](Core& c) {
        const vantrel::apple::DriveStatusInfo i = c.getDriveStatus(index);
        // Aggregate order must follow C64DriveStatus's members: present, device, no_disk,
        // has_disk, write_protected, busy, reserved.
        return C64DriveStatus{i.present, i.device, i.no_disk, i.has_disk, i.write_protected, i.busy, i.reserved};
    });
}

std::optional<std::string> EmulatorBridge::driveLabelAtIndex(int index) {
    // Reads the whole drive status again, in its own locked call, and keeps only the label.
    return locked(std::optional<std::string>(), [&](Core& c) { return text_or_none(c.getDriveStatus(index).label); });
}

C64TapeStatus EmulatorBridge::tapeStatus() {
    return locked(C64TapeStatus(), [](Core& c) {
        const vantrel::apple::TapeStatusInfo i = c.getTapeStatus();
        // Positional copy; the order must match C64TapeStatus: attached, playing, recording,
        // counter, writable, blank.
        return C64TapeStatus{i.attached, i.playing, i.recording, i.counter, i.writable, i.blank};
    });
}

std::optional<std::string> EmulatorBridge::tapeFilename() {
    return locked(std::optional<std::string>(), [](Core& c) { return text_or_none(c.getTapeStatus().file_name); });
}

C64TapecartStatus EmulatorBridge::tapecartStatus() {
    return locked(C64TapecartStatus(), [](Core& c) {
        const vantrel::apple::TapecartStatusInfo i = c.getTapecartStatus();
        return C64TapecartStatus{i.loaded, i.active, i.reserved};
    });
}

std::optional<std::string> EmulatorBridge::tapecartImageName() {
    return locked(std::optional<std::string>(),
                  [](Core& c) { return text_or_none(c.getTapecartStatus().image_name); });
}

std::optional<std::string> EmulatorBridge::loaderStatusMessage() {
    return locked(std::optional<std::string>(), [](Core& c) { return text_or_none(c.transientStatusMessage()); });
}

bool EmulatorBridge::loaderStatusIsError() {
    return locked(false, [](Core& c) { return c.transientStatusIsError(); });
}

// ---- SIDs ----

int EmulatorBridge::activeSidCount() {
    return locked(0, [](Core& c) { return c.getActiveSidCount(); });
}

bool EmulatorBridge::canUseResidEngine() {
    return locked(false, [](Core& c) { return c.canUseResidEngine(); });
}

bool EmulatorBridge::usingNewSidEngine() {
    return locked(false, [](Core& c) { return c.isUsingNewSidEngine(); });
}

bool EmulatorBridge::usingNewSidSimpler() {
    return locked(false, [](Core& c) { return c.isNewSidSimpler(); });
}

// Forwards to the three-argument overload with the default addresses $D420 and $D440.
void EmulatorBridge::setSidCount(int count) { setSidCount(count, kSid2Address, kSid3Address); }

void EmulatorBridge::setSidCount(int count, uint16_t sid2Address, uint16_t sid3Address) {
    locked([&](Core& c) { c.setSidCount(count, sid2Address, sid3Address); });
}

void EmulatorBridge::setSidModel(int model, int sid) {
    // Any nonzero model is sent as 1, so 2 or -1 both become 1; note that the core takes the SID
    // index first and the model second.
    locked([&](Core& c) { c.setSidModel(sid, model != 0 ? 1 : 0); });
}

int EmulatorBridge::sidModelForSid(int sid) {
    // Any core value other than 1 is reported as 0, so the result is always 0 or 1.
    return locked(0, [&](Core& c) { return c.getSidModel(sid) == 1 ? 1 : 0; });
}

bool EmulatorBridge::setUsingNewSidEngine(bool on) {
    // Returns the core's own boolean answer rather than the value that was asked for.
    return locked(false, [&](Core& c) { return c.setUseNewSidEngine(on); });
}

void EmulatorBridge::setUsingNewSidSimpler(bool on) {
    locked([&](Core& c) { c.setNewSidSimpler(on); });
}

// Receives the core's meters into a local array first, then copies three entries per SID into the
// caller's buffer, which must hold 3 * min(sidCount, kMaxMeteredSids) entries.
void EmulatorBridge::getSidVoiceMeters(C64SidVoiceMeter* meters, int sidCount) {
    std::array<vantrel::apple::SidVoiceMeterInfo, vantrel::apple::kSidVoiceMeterCount> local{};
    // The nine meters hold three SIDs; a larger count would run past them.
    const int sids = sidCount < vantrel::apple::kMaxMeteredSids ? sidCount : vantrel::apple::kMaxMeteredSids;
    // Takes the mutex directly and holds it for the core read and the whole copy below.
    std::lock_guard<std::mutex> lock(emulator_mutex_);
    // With no core, the function returns before touching meters.
    if (!core_) return;
    // The core is read even when meters is null or sids is below 1; only the copy is skipped.
    core_->getSidVoiceMeters(local.data(), sids);
    // A count of 0 or a negative count copies nothing; for example, 2 SIDs copy entries 0 to 5.
    if (!meters || sids < 1) return;
    for (int i = 0; i < 3 * sids; ++i) meters[i] = {local[size_t(i)].level, local[size_t(i)].gate};
}

// ---- SID player ----

bool EmulatorBridge::sidPlayerActive() {
    return locked(false, [](Core& c) { return c.isSidPlayerActive(); });
}

bool EmulatorBridge::sidPreviousSong() {
    return locked(false, [](Core& c) { return c.sidPreviousSong(); });
}

bool EmulatorBridge::sidNextSong() {
    return locked(false, [](Core& c) { return c.sidNextSong(); });
}

// ---- SuperCPU, processor clock, ROM profile ----

bool EmulatorBridge::superCpuAvailable() {
    // Asks the same core query as superCpuFirmwareAvailable, so the two always agree.
    return locked(false, [](Core& c) { return c.isSuperCpuFirmwareAvailable(); });
}

bool EmulatorBridge::superCpuEnabled() {
    return locked(false, [](Core& c) { return c.isSuperCpuEnabled(); });
}

bool EmulatorBridge::superCpuActive() {
    return locked(false, [](Core& c) { return c.isSuperCpuActive(); });
}

int EmulatorBridge::superCpuMHz() {
    return locked(0, [](Core& c) { return c.getSuperCpuMhz(); });
}

bool EmulatorBridge::toggleSuperCpuSpeed() {
    return locked(false, [](Core& c) { return c.toggleSuperCpuSpeed(); });
}

double EmulatorBridge::currentCpuMHz() {
    // Uses unlocked rather than locked; 0.985248 is the helper's first argument.
    return unlocked(0.985248, [](Core& c) { return c.currentCpuMhz(); });
}

std::string EmulatorBridge::currentRomProfileCode() {
    // "ST" is the first argument to locked; the core's code string is otherwise passed through as
    // is.
    return locked(std::string("ST"), [](Core& c) { return c.currentRomProfileCode(); });
}

// ---- cartridge ----

bool EmulatorBridge::cartridgeLoaded() {
    return locked(false, [](Core& c) { return c.getCartridgeStatus().loaded; });
}

bool EmulatorBridge::cartridgeActive() {
    return locked(false, [](Core& c) { return c.getCartridgeStatus().active; });
}

std::optional<std::string> EmulatorBridge::cartridgeTypeName() {
    return locked(std::optional<std::string>(), [](Core& c) {
        const vantrel::apple::CartridgeStatusInfo i = c.getCartridgeStatus();
        // The type name is offered only while a cartridge is loaded; otherwise the result is empty
        // whatever text the core holds.
        return i.loaded ? text_or_none(i.type_name) : std::nullopt;
    });
}

// A bank of -1 comes back as 18446744073709551615, with every bit set, not as 0.
uint64_t EmulatorBridge::cartridgeBank() {
    // Widened from the signed bank number, as a cast to unsigned widens it.
    return locked(uint64_t(0), [](Core& c) { return uint64_t(int64_t(c.getCartridgeStatus().bank)); });
}

// ---- A/V recording ----

bool EmulatorBridge::isAVRecording() {
    return unlocked(false, [](Core& c) { return c.isAVRecording(); });
}

bool EmulatorBridge::avRecordingHasPictures() {
    return unlocked(false, [](Core& c) { return c.avRecordingHasPictures(); });
}

bool EmulatorBridge::startAVRecording(const std::string& path, BridgeError* error) {
    // An empty ownBase makes startOwnAVRecording take the plain startAVRecording path.
    return startOwnAVRecording({}, path, error);
}

bool EmulatorBridge::startOwnAVRecording(const std::string& ownBase, const std::string& path, BridgeError* error) {
    // Uses core_ directly with no mutex; an empty path and a missing core report the same error
    // code and message.
    if (path.empty() || !core_) {
        set_bridge_error(error, kBridgeErrorNoRecordingUrl, "Invalid recording URL");
        return false;
    }
    // A non-empty ownBase selects the core's startOwnAVRecording; a false result from either call
    // falls through to kBridgeErrorSaveFailed.
    if (ownBase.empty() ? core_->startAVRecording(path) : core_->startOwnAVRecording(ownBase, path)) return true;
    set_bridge_error(error, kBridgeErrorSaveFailed, "Failed to start A/V recording");
    return false;
}

bool EmulatorBridge::stopAVRecording() {
    return unlocked(false, [](Core& c) { return c.stopAVRecording(); });
}

std::optional<double> EmulatorBridge::avRecordingCutAt() {
    return unlocked(std::optional<double>(), [](Core& c) { return c.lastAVRecordingCutAt(); });
}

void EmulatorBridge::writeBackMedia() {
    locked([](Core& c) { c.writeBackMedia(); });
}

void EmulatorBridge::giveUpUnwrittenMedia() {
    locked([](Core& c) { c.giveUpUnwrittenMedia(); });
}

std::vector<WriteBackFailure> EmulatorBridge::takeWriteBackFailures() {
    return locked(std::vector<WriteBackFailure>(), [](Core& c) { return c.takeWriteBackFailures(); });
}

void EmulatorBridge::cancelAVRecording() {
    // The lambda returns true only so the value-returning helper can be used; that result is
    // thrown away.
    unlocked(false, [](Core& c) {
        c.cancelAVRecording();
        return true;
    });
}

// ---- autoinput ----

bool EmulatorBridge::isAutoinputRecording() { return false; }
// Like the other three autoinput queries here, it returns false without reaching the core.
bool EmulatorBridge::stopAutoinputRecording() { return false; }
bool EmulatorBridge::isReplaying() { return false; }
bool EmulatorBridge::stopAutoinputReplay() { return false; }

// Never starts a recording: it only fills error, with kBridgeErrorNoRecordingUrl for an empty path
// or no core and kBridgeErrorSaveFailed otherwise, and always returns false.
bool EmulatorBridge::startAutoinputRecording(const std::string& path, BridgeError* error) {
    if (path.empty() || !core_) {
        set_bridge_error(error, kBridgeErrorNoRecordingUrl, "Invalid autoinput URL");
    } else {
        set_bridge_error(error, kBridgeErrorSaveFailed, "Failed to start autoinput recording");
    }
    return false;
}

// Always returns false; an empty path or no core gives kBridgeErrorFileMissing, and anything else
// gives kBridgeErrorLoadRefused.
bool EmulatorBridge::startAutoinputReplay(const std::string& path, BridgeError* error) {
    if (path.empty() || !core_) {
        set_bridge_error(error, kBridgeErrorFileMissing, "Invalid autoinput URL");
    } else {
        set_bridge_error(error, kBridgeErrorLoadRefused, "Failed to load autoinput script");
    }
    return false;
}

// ---- configuration file ----

bool EmulatorBridge::saveConfigurationInCFG(BridgeError* error) {
    if (!core_) {
        set_bridge_error(error, kBridgeErrorSaveFailed, "Core not initialized");
        return false;
    }
    // Passes an empty string as the core's argument; any false result becomes the generic save
    // error.
    if (core_->saveConfiguration(std::string())) return true;
    set_bridge_error(error, kBridgeErrorSaveFailed, "Failed to save configuration");
    return false;
}

// ---- drives ----

std::optional<std::string> EmulatorBridge::driveModelNameForDevice(int device) {
    return unlocked(std::optional<std::string>(), [&](Core& c) { return text_or_none(c.driveModelName(device)); });
}

bool EmulatorBridge::ejectDiskForDevice(int device) {
    return unlocked(false, [&](Core& c) { return c.ejectDisk(device); });
}

bool EmulatorBridge::insertDisk(const std::string& path, int device) {
    // An empty path is refused before the core is reached.
    if (path.empty()) return false;
    return unlocked(false, [&](Core& c) { return c.insertDisk(path, device); });
}

bool EmulatorBridge::hasDiskInsertedForDevice(int device) {
    return unlocked(false, [&](Core& c) { return c.hasDiskInserted(device); });
}

bool EmulatorBridge::isDriveOnForDevice(int device) {
    return unlocked(false, [&](Core& c) { return c.isDriveOn(device); });
}

std::vector<DriveConfigurationRecord> EmulatorBridge::availableDriveConfigurationsForDevice(int device) {
    return unlocked(std::vector<DriveConfigurationRecord>{}, [&](Core& c) {
        std::vector<DriveConfigurationRecord> records;
        for (const vantrel::apple::DriveOptionInfo& row : c.availableDriveConfigurations(device)) {
            // Copied by position: label, modelName, available, romPath, in that order.
            records.push_back({row.label, row.modelName, row.available, row.romPath});
        }
        return records;
    });
}

bool EmulatorBridge::switchDriveModel(const std::optional<std::string>& modelName,
                                      const std::optional<std::string>& romPath, int device) {
    // With no model name, the drive is left as it is and false is returned.
    if (!modelName) return false;
    // A missing ROM path is passed as an empty string.
    return unlocked(false, [&](Core& c) { return c.switchDriveModel(*modelName, romPath.value_or(""), device); });
}

// ---- text selection ----

bool EmulatorBridge::isSelectingText() {
    return unlocked(false, [](Core& c) { return c.isSelectingText(); });
}

bool EmulatorBridge::hasActiveSelection() {
    return unlocked(false, [](Core& c) { return c.hasActiveSelection(); });
}

void EmulatorBridge::startSelectionAtCol(int col, int row) {
    // Each selection call below goes to core_ directly without the helpers and does nothing when
    // there is no core.
    if (core_) core_->startSelection(col, row);
}

void EmulatorBridge::updateSelectionAtCol(int col, int row) {
    if (core_) core_->updateSelection(col, row);
}

void EmulatorBridge::finishSelection() {
    if (core_) core_->finishSelection();
}

void EmulatorBridge::clearSelection() {
    if (core_) core_->clearSelection();
}

bool EmulatorBridge::getSelectionRangeStartCol(int* startCol, int* startRow, int* endCol, int* endRow) {
    // With no core or no active selection, the function returns false and leaves every output
    // untouched.
    if (!core_ || !core_->hasActiveSelection()) return false;
    // Pre-set to -1, so any value getSelectionRange does not write is reported as -1.
    int range[4] = {-1, -1, -1, -1};
    core_->getSelectionRange(range[0], range[1], range[2], range[3]);
    int* out[4] = {startCol, startRow, endCol, endRow};
    // Null out-pointers are skipped, so a caller can pass only startCol and startRow.
    for (int i = 0; i < 4; ++i) {
        if (out[i]) *out[i] = range[i];
    }
    return true;
}

std::string EmulatorBridge::getSelectionText() {
    return unlocked(std::string(), [](Core& c) { return c.getSelectionText(); });
}

// ---- rewind ----

bool EmulatorBridge::triggerTimeTravelRewind() {
    return unlocked(false, [](Core& c) { return c.triggerTimeTravelRewind(); });
}

bool EmulatorBridge::triggerTimeTravelForward() {
    return unlocked(false, [](Core& c) { return c.triggerTimeTravelForward(); });
}

bool EmulatorBridge::startAnimatedTimeTravelToOffsetIndex(int64_t index, bool pauseOnCompletion) {
    // The signed index is reinterpreted as unsigned, so -1 reaches the core as
    // 18446744073709551615.
    return unlocked(false, [&](Core& c) { return c.startAnimatedTimeTravel(uint64_t(index), pauseOnCompletion); });
}

void EmulatorBridge::stepTimeTravelDelta(float delta) {
    // Goes to core_ directly with no mutex; the delta is passed on without any checks.
    if (core_) core_->stepTimeTravelDelta(delta);
}

bool EmulatorBridge::isTimeTravelAnimating() {
    return unlocked(false, [](Core& c) { return c.isTimeTravelAnimating(); });
}

namespace {
// 1,048,576 bytes.
constexpr int64_t kMegabyte = int64_t(1) << 20;
// Far above any machine's memory, and clear of overflow in bytes.
constexpr int64_t kMostMegabytes = int64_t(1) << 20;
}  // namespace

// Integer division rounds down, so a budget of 1.5 MiB reports 1 and anything under 1 MiB reports
// 0; the default budget in megabytes is the first argument to the helper.
int64_t EmulatorBridge::timeTravelMemoryBudgetMB() {
    return unlocked(int64_t(TimeTravelManager::kDefaultMemoryBudget / kMegabyte),
                    [](Core& c) { return int64_t(c.timeTravelMemoryBudget() / kMegabyte); });
}

void EmulatorBridge::setTimeTravelMemoryBudgetMB(int64_t megabytes) {
    // Values below 1 are ignored, and larger ones are capped at 1,048,576 MB, which is 2^40 bytes;
    // for example, 512 becomes 536,870,912 bytes.
    if (core_ && megabytes >= 1)
        core_->setTimeTravelMemoryBudget(uint64_t(std::min(megabytes, kMostMegabytes) * kMegabyte));
}
