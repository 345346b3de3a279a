#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/apple/emulator_bridge.h"

namespace vantrel::app {

// The bridge's status records.
using ::C64DriveStatus;
using ::DriveConfigurationRecord;
using ::C64JoystickStatus;
using ::C64SidVoiceMeter;
using ::C64TapecartStatus;
using ::C64TapeStatus;
using ::DiskDirectoryRecord;
using ::RomProfileRecord;

// What the screen asks of the emulator: the bridge operations it calls, so
// that the screen logic is tested against a fake without a machine.
class IEmulatorBridge {
public:
    virtual ~IEmulatorBridge() = default;

    virtual bool initializeWithError(BridgeError* error) = 0;
    virtual void start() = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual int64_t state() const = 0;

    virtual C64VideoFrame runFrame() = 0;
    // Emulated frames so far (a frame-loop tick may run none, one or two).
    virtual uint64_t emulatedFrameCount() = 0;
    virtual C64VideoFrame currentFrameBuffer() = 0;
    virtual C64AudioBuffer getAudioSamples() = 0;
    virtual bool warpMode() = 0;
    virtual bool isPAL() = 0;
    virtual void setPALMode(bool pal) = 0;
    virtual bool cpuJamHalted() = 0;

    virtual void setJoystickPort(int64_t port, bool up, bool down, bool left, bool right, bool fire) = 0;
    // Pointer devices: pot values for a port (x and y 0 to 1), a light-pen
    // or light-gun trigger, and a light-pen position without a trigger.
    virtual void setPointerPositionForPort(int64_t port, float x, float y) = 0;
    virtual void triggerLightPenAt(float x, float y) = 0;
    virtual void setLightPenPositionAt(float x, float y) = 0;
    virtual void pressKeyRow(int row, int column) = 0;
    virtual void releaseKeyRow(int row, int column) = 0;
    virtual void setRestoreKey(bool down) = 0;
    virtual void typeString(const std::string& text) = 0;
    virtual std::string getScreenText() = 0;
    // BASIC waits at its READY prompt: a typed line reaches it, not a program.
    virtual bool basicWaitsAtReady() = 0;
    // Text given to typeString is still being typed, key by key.
    virtual bool typeAheadPending() = 0;

    virtual bool magicLoadFile(const std::string& path, BridgeError* error) = 0;
    // Media opened by kind: a program placed and run, a disk put into the
    // drive (its directory then names the program to start), a cartridge,
    // a tape or archive, a tune, a tapecart image.
    virtual bool loadPRG(const std::string& path, bool autoRun, BridgeError* error) = 0;
    virtual bool loadDisk(const std::string& path, int drive, BridgeError* error) = 0;
    // None without a mounted disk.
    virtual std::optional<std::vector<DiskDirectoryRecord>> diskDirectory() = 0;
    virtual void loadFromDiskFile(const std::string& name, bool autoRun) = 0;
    virtual bool loadCartridge(const std::string& path, BridgeError* error) = 0;
    virtual bool loadTape(const std::string& path, BridgeError* error) = 0;
    // Puts a tape into the datasette without pressing PLAY or starting anything.
    virtual bool attachTape(const std::string& path, BridgeError* error) = 0;
    virtual bool loadSID(const std::string& path, BridgeError* error) = 0;
    virtual bool loadTapecart(const std::string& path, BridgeError* error) = 0;

    // Machine options and control ports.
    virtual void setWarpMode(bool on) = 0;
    virtual void setControlPortMapping(int64_t port, int mappingType) = 0;
    virtual void resetSpeedTracking() = 0;

    // Status, read by the status bar. Ports are 1 and 2.
    virtual int warpSpeedPercent() = 0;
    virtual C64JoystickStatus joystickStatusForPort(int64_t port) = 0;
    virtual bool showMeters() = 0;
    virtual void setShowMeters(bool on) = 0;
    virtual int activeSidCount() = 0;
    // Fills 3 x sidCount meters (nothing for a count below 1).
    virtual void getSidVoiceMeters(C64SidVoiceMeter* meters, int sidCount) = 0;
    virtual std::string currentRomProfileCode() = 0;
    virtual bool cartridgeLoaded() = 0;
    virtual std::optional<std::string> cartridgeTypeName() = 0;
    virtual C64DriveStatus driveStatusAtIndex(int index) = 0;
    virtual C64TapecartStatus tapecartStatus() = 0;
    virtual C64TapeStatus tapeStatus() = 0;
    virtual std::optional<std::string> tapecartImageName() = 0;
    virtual std::optional<std::string> tapeFilename() = 0;
    virtual std::optional<std::string> loaderStatusMessage() = 0;
    virtual bool loaderStatusIsError() = 0;
    virtual bool isAVRecording() = 0;
    virtual std::optional<std::string> cpuJamStatusText() = 0;

    // SuperCPU.
    virtual bool superCpuAvailable() = 0;
    virtual bool superCpuEnabled() = 0;
    virtual bool superCpuActive() = 0;
    virtual int superCpuMHz() = 0;
    virtual bool toggleSuperCpuSpeed() = 0;
    virtual double currentCpuMHz() = 0;

    // SIDs and the SID player.
    virtual void setSidCount(int count) = 0;
    virtual bool setUsingNewSidEngine(bool on) = 0;
    virtual void setUsingNewSidSimpler(bool on) = 0;
    virtual bool sidPlayerActive() = 0;
    virtual bool sidNextSong() = 0;
    virtual bool sidPreviousSong() = 0;

    // Saved states (the manual slots with their previews).
    virtual bool saveManualStateWithPreview(const std::vector<uint8_t>* preview) = 0;
    // Empty when there is none.
    virtual std::string latestManualSnapshotURLIfAvailable() = 0;
    virtual bool loadStateAtURL(const std::string& path, bool allowRomFallback, BridgeError* error) = 0;
    virtual bool deleteManualStateAtURL(const std::string& path, BridgeError* error) = 0;
    virtual std::vector<SnapshotListRecord> manualSnapshotList() = 0;
    // The state kept across a suspension.
    virtual bool saveAutosuspendState() = 0;
    virtual bool restoreAutosuspendStateIfAvailable() = 0;
    // Why the last of these saves wrote nothing; empty when it wrote it or
    // kept none on purpose.
    virtual std::string autosuspendFailure() = 0;
    // What the last restore found: why the state was not read, and why the
    // last session's state was not kept; each empty when there is nothing.
    virtual std::string autosuspendReadRefusal() = 0;
    virtual std::string lastSessionNotKept() = 0;
    // Why the last of these states, or its preview, was not written: what
    // stands at its name or folder (a link, a pipe), or the system's cause
    // (no room, a read-only file system...); empty when all was written.
    virtual std::string stateWriteFailure() = 0;
    // Why the last manual state passed over a slot name; empty when it did not.
    virtual std::string stateSlotPassedOver() = 0;
    // Closes a running AVI recording; false when none runs.
    virtual bool stopAVRecording() = 0;

    // Machine control.
    virtual void softReset() = 0;
    virtual void hardReset(bool switched_on = false) = 0;
    virtual void prepareMagicLoadAndRun() = 0;

    // ROM profiles.
    virtual std::vector<RomProfileRecord> allRomProfiles() = 0;
    virtual std::vector<std::string> availableRomProfileCodes() = 0;
    virtual bool setRomProfileWithRebootCode(const std::string& code) = 0;
    virtual bool setSuperCpuEnabledWithReboot(bool on) = 0;
    virtual std::string superCpuFirmwareSelector() = 0;
    virtual void setSuperCpuFirmwareSelector(const std::string& selector) = 0;
    virtual bool superCpuFirmwareAvailable() = 0;

    // Drive 8 and its disks.
    virtual std::optional<std::string> driveModelNameForDevice(int device) = 0;
    virtual bool isDriveOnForDevice(int device) = 0;
    virtual bool hasDiskInsertedForDevice(int device) = 0;
    virtual std::vector<DriveConfigurationRecord> availableDriveConfigurationsForDevice(int device) = 0;
    virtual bool switchDriveModel(const std::string& modelName, const std::string& romPath, int device) = 0;
    virtual bool ejectDiskForDevice(int device) = 0;
    virtual bool attachNextDiskImageForDevice(int device) = 0;
    virtual bool hasDiskMounted() = 0;
    // The file name of the disk image in drive 8 (an archive member's own
    // name); none without one.
    virtual std::optional<std::string> diskFileName() = 0;
    // The media's changes (disks, the tapecart's flash) written to their
    // files now, as at quit; the write-backs that failed, to be said.
    virtual void writeBackMedia() {}
    virtual std::vector<WriteBackFailure> takeWriteBackFailures() { return {}; }
    // The changes said not written, given up: nothing later (the shutdown,
    // the drive's end) writes them.
    virtual void giveUpUnwrittenMedia() {}
    virtual bool hasForensicImage() = 0;
    virtual std::optional<std::string> forensicDiskLabelForDevice(int device) = 0;

    // Tape and datasette.
    virtual void detachTape() = 0;
    virtual void datasettePlay() = 0;
    virtual void datasetteStop() = 0;
    virtual void datasetteRecord() = 0;
    virtual void datasetteRewind() = 0;
    virtual void datasetteFastForward() = 0;
    virtual void datasetteResetCounter() = 0;

    // SID engine.
    virtual bool canUseResidEngine() = 0;
    virtual bool usingNewSidEngine() = 0;
    virtual bool usingNewSidSimpler() = 0;

    // Machine options.
    virtual bool diskSoundsEnabled() = 0;
    virtual void setDiskSoundsEnabled(bool on) = 0;
    virtual bool autoWarpEnabled() = 0;
    virtual void setAutoWarpEnabled(bool on) = 0;
    virtual bool simonsBasicEnabled() = 0;
    virtual void setSimonsBasicEnabled(bool on) = 0;
    virtual bool hostSpeedEnabled() = 0;
    virtual void setHostSpeedEnabled(bool on) = 0;
    virtual bool fixBasicQuirksEnabled() = 0;
    virtual void setFixBasicQuirksEnabled(bool on) = 0;
    virtual bool patchMultiplyBugEnabled() = 0;
    virtual void setPatchMultiplyBugEnabled(bool on) = 0;

    // Recording, input scripts, configuration and time travel.
    // A recording the app keeps below `ownBase`, never through a link.
    virtual bool startOwnAVRecording(const std::string& ownBase, const std::string& path, BridgeError* error) = 0;
    virtual bool startAutoinputRecording(const std::string& path, BridgeError* error) = 0;
    virtual bool stopAutoinputRecording() = 0;
    virtual bool stopAutoinputReplay() = 0;
    virtual bool saveConfigurationInCFG(BridgeError* error) = 0;
    virtual bool triggerTimeTravelRewind() = 0;
    virtual int64_t timeTravelMemoryBudgetMB() = 0;
    virtual void setTimeTravelMemoryBudgetMB(int64_t megabytes) = 0;
};

// The real bridge behind the screen's interface.
class BridgeAdapter final : public IEmulatorBridge {
public:
    explicit BridgeAdapter(EmulatorBridge& bridge) : bridge_(bridge) {}

    bool initializeWithError(BridgeError* error) override { return bridge_.initializeWithError(error); }
    void start() override { bridge_.start(); }
    void pause() override { bridge_.pause(); }
    void resume() override { bridge_.resume(); }
    int64_t state() const override { return bridge_.state(); }

    C64VideoFrame runFrame() override { return bridge_.runFrame(); }
    uint64_t emulatedFrameCount() override { return bridge_.emulatedFrameCount(); }
    C64VideoFrame currentFrameBuffer() override { return bridge_.currentFrameBuffer(); }
    C64AudioBuffer getAudioSamples() override { return bridge_.getAudioSamples(); }
    bool warpMode() override { return bridge_.warpMode(); }
    bool isPAL() override { return bridge_.isPAL(); }
    void setPALMode(bool pal) override { bridge_.setPALMode(pal); }
    bool cpuJamHalted() override { return bridge_.cpuJamHalted(); }

    void setJoystickPort(int64_t port, bool up, bool down, bool left, bool right, bool fire) override {
        bridge_.setJoystickPort(port, up, down, left, right, fire);
    }
    void setPointerPositionForPort(int64_t port, float x, float y) override {
        bridge_.setPointerPositionForPort(port, x, y);
    }
    void triggerLightPenAt(float x, float y) override { bridge_.triggerLightPenAt(x, y); }
    void setLightPenPositionAt(float x, float y) override { bridge_.setLightPenPositionAt(x, y); }
    void pressKeyRow(int row, int column) override { bridge_.pressKeyRow(row, column); }
    void releaseKeyRow(int row, int column) override { bridge_.releaseKeyRow(row, column); }
    void setRestoreKey(bool down) override { bridge_.setRestoreKey(down); }
    void typeString(const std::string& text) override { bridge_.typeString(text); }
    std::string getScreenText() override { return bridge_.getScreenText(); }
    bool basicWaitsAtReady() override { return bridge_.basicWaitsAtReady(); }
    bool typeAheadPending() override { return bridge_.typeAheadPending(); }

    bool magicLoadFile(const std::string& path, BridgeError* error) override {
        return bridge_.magicLoadFile(path, error);
    }
    bool loadPRG(const std::string& path, bool autoRun, BridgeError* error) override {
        return bridge_.loadPRG(path, autoRun, error);
    }
    bool loadDisk(const std::string& path, int drive, BridgeError* error) override {
        return bridge_.loadDisk(path, drive, error);
    }
    std::optional<std::vector<DiskDirectoryRecord>> diskDirectory() override { return bridge_.diskDirectory(); }
    void loadFromDiskFile(const std::string& name, bool autoRun) override { bridge_.loadFromDiskFile(name, autoRun); }
    bool loadCartridge(const std::string& path, BridgeError* error) override {
        return bridge_.loadCartridge(path, error);
    }
    bool loadTape(const std::string& path, BridgeError* error) override { return bridge_.loadTape(path, error); }
    bool attachTape(const std::string& path, BridgeError* error) override { return bridge_.attachTape(path, error); }
    bool loadSID(const std::string& path, BridgeError* error) override { return bridge_.loadSID(path, error); }
    bool loadTapecart(const std::string& path, BridgeError* error) override {
        return bridge_.loadTapecart(path, error);
    }

    void setWarpMode(bool on) override { bridge_.setWarpMode(on); }
    void setControlPortMapping(int64_t port, int mappingType) override {
        bridge_.setControlPortMapping(port, mappingType);
    }
    void resetSpeedTracking() override { bridge_.resetSpeedTracking(); }

    int warpSpeedPercent() override { return bridge_.warpSpeedPercent(); }
    C64JoystickStatus joystickStatusForPort(int64_t port) override { return bridge_.joystickStatusForPort(port); }
    bool showMeters() override { return bridge_.showMeters(); }
    void setShowMeters(bool on) override { bridge_.setShowMeters(on); }
    int activeSidCount() override { return bridge_.activeSidCount(); }
    void getSidVoiceMeters(C64SidVoiceMeter* meters, int sidCount) override {
        bridge_.getSidVoiceMeters(meters, sidCount);
    }
    std::string currentRomProfileCode() override { return bridge_.currentRomProfileCode(); }
    bool cartridgeLoaded() override { return bridge_.cartridgeLoaded(); }
    std::optional<std::string> cartridgeTypeName() override { return bridge_.cartridgeTypeName(); }
    C64DriveStatus driveStatusAtIndex(int index) override { return bridge_.driveStatusAtIndex(index); }
    C64TapecartStatus tapecartStatus() override { return bridge_.tapecartStatus(); }
    C64TapeStatus tapeStatus() override { return bridge_.tapeStatus(); }
    std::optional<std::string> tapecartImageName() override { return bridge_.tapecartImageName(); }
    std::optional<std::string> tapeFilename() override { return bridge_.tapeFilename(); }
    std::optional<std::string> loaderStatusMessage() override { return bridge_.loaderStatusMessage(); }
    bool loaderStatusIsError() override { return bridge_.loaderStatusIsError(); }
    bool isAVRecording() override { return bridge_.isAVRecording(); }
    std::optional<std::string> cpuJamStatusText() override { return bridge_.cpuJamStatusText(); }

    bool superCpuAvailable() override { return bridge_.superCpuAvailable(); }
    bool superCpuEnabled() override { return bridge_.superCpuEnabled(); }
    bool superCpuActive() override { return bridge_.superCpuActive(); }
    int superCpuMHz() override { return bridge_.superCpuMHz(); }
    bool toggleSuperCpuSpeed() override { return bridge_.toggleSuperCpuSpeed(); }
    double currentCpuMHz() override { return bridge_.currentCpuMHz(); }

    void setSidCount(int count) override { bridge_.setSidCount(count); }
    bool setUsingNewSidEngine(bool on) override { return bridge_.setUsingNewSidEngine(on); }
    void setUsingNewSidSimpler(bool on) override { bridge_.setUsingNewSidSimpler(on); }
    bool sidPlayerActive() override { return bridge_.sidPlayerActive(); }
    bool sidNextSong() override { return bridge_.sidNextSong(); }
    bool sidPreviousSong() override { return bridge_.sidPreviousSong(); }

    bool saveManualStateWithPreview(const std::vector<uint8_t>* preview) override {
        return bridge_.saveManualStateWithPreview(preview);
    }
    std::string latestManualSnapshotURLIfAvailable() override { return bridge_.latestManualSnapshotURLIfAvailable(); }
    bool loadStateAtURL(const std::string& path, bool allowRomFallback, BridgeError* error) override {
        return bridge_.loadStateAtURL(path, allowRomFallback, error);
    }
    bool deleteManualStateAtURL(const std::string& path, BridgeError* error) override {
        return bridge_.deleteManualStateAtURL(path, error);
    }
    std::vector<SnapshotListRecord> manualSnapshotList() override { return bridge_.manualSnapshotList(); }
    bool saveAutosuspendState() override { return bridge_.saveAutosuspendState(); }
    std::string stateWriteFailure() override { return bridge_.stateWriteFailure(); }
    std::string stateSlotPassedOver() override { return bridge_.stateSlotPassedOver(); }
    bool restoreAutosuspendStateIfAvailable() override { return bridge_.restoreAutosuspendStateIfAvailable(); }
    std::string autosuspendFailure() override { return bridge_.autosuspendFailure(); }
    std::string autosuspendReadRefusal() override { return bridge_.autosuspendReadRefusal(); }
    std::string lastSessionNotKept() override { return bridge_.lastSessionNotKept(); }
    bool stopAVRecording() override {
        // Started and stopped while the machine stood still, a recording
        // holds no picture: it leaves no file.
        if (bridge_.isAVRecording() && !bridge_.avRecordingHasPictures()) {
            bridge_.cancelAVRecording();
            return true;
        }
        return bridge_.stopAVRecording();
    }

    void softReset() override { bridge_.softReset(); }
    void hardReset(bool switched_on = false) override { bridge_.hardReset(switched_on); }
    void prepareMagicLoadAndRun() override { bridge_.prepareMagicLoadAndRun(); }

    std::vector<RomProfileRecord> allRomProfiles() override { return bridge_.allRomProfiles(); }
    std::vector<std::string> availableRomProfileCodes() override { return bridge_.availableRomProfileCodes(); }
    bool setRomProfileWithRebootCode(const std::string& code) override {
        return bridge_.setRomProfileWithRebootCode(code);
    }
    bool setSuperCpuEnabledWithReboot(bool on) override { return bridge_.setSuperCpuEnabledWithReboot(on); }
    std::string superCpuFirmwareSelector() override { return bridge_.superCpuFirmwareSelector(); }
    void setSuperCpuFirmwareSelector(const std::string& selector) override {
        bridge_.setSuperCpuFirmwareSelector(selector);
    }
    bool superCpuFirmwareAvailable() override { return bridge_.superCpuFirmwareAvailable(); }

    std::optional<std::string> driveModelNameForDevice(int device) override {
        return bridge_.driveModelNameForDevice(device);
    }
    bool isDriveOnForDevice(int device) override { return bridge_.isDriveOnForDevice(device); }
    bool hasDiskInsertedForDevice(int device) override { return bridge_.hasDiskInsertedForDevice(device); }
    std::vector<DriveConfigurationRecord> availableDriveConfigurationsForDevice(int device) override {
        return bridge_.availableDriveConfigurationsForDevice(device);
    }
    bool switchDriveModel(const std::string& modelName, const std::string& romPath, int device) override {
        return bridge_.switchDriveModel(modelName, romPath, device);
    }
    bool ejectDiskForDevice(int device) override { return bridge_.ejectDiskForDevice(device); }
    bool attachNextDiskImageForDevice(int device) override { return bridge_.attachNextDiskImageForDevice(device); }
    bool hasDiskMounted() override { return bridge_.hasDiskMounted(); }
    std::optional<std::string> diskFileName() override { return bridge_.diskFileName(); }
    void writeBackMedia() override { bridge_.writeBackMedia(); }
    std::vector<WriteBackFailure> takeWriteBackFailures() override { return bridge_.takeWriteBackFailures(); }
    void giveUpUnwrittenMedia() override { bridge_.giveUpUnwrittenMedia(); }
    bool hasForensicImage() override { return bridge_.hasForensicImage(); }
    std::optional<std::string> forensicDiskLabelForDevice(int device) override {
        return bridge_.forensicDiskLabelForDevice(device);
    }

    void detachTape() override { bridge_.detachTape(); }
    void datasettePlay() override { bridge_.datasettePlay(); }
    void datasetteStop() override { bridge_.datasetteStop(); }
    void datasetteRecord() override { bridge_.datasetteRecord(); }
    void datasetteRewind() override { bridge_.datasetteRewind(); }
    void datasetteFastForward() override { bridge_.datasetteFastForward(); }
    void datasetteResetCounter() override { bridge_.datasetteResetCounter(); }

    bool canUseResidEngine() override { return bridge_.canUseResidEngine(); }
    bool usingNewSidEngine() override { return bridge_.usingNewSidEngine(); }
    bool usingNewSidSimpler() override { return bridge_.usingNewSidSimpler(); }

    bool diskSoundsEnabled() override { return bridge_.diskSoundsEnabled(); }
    void setDiskSoundsEnabled(bool on) override { bridge_.setDiskSoundsEnabled(on); }
    bool autoWarpEnabled() override { return bridge_.autoWarpEnabled(); }
    void setAutoWarpEnabled(bool on) override { bridge_.setAutoWarpEnabled(on); }
    bool simonsBasicEnabled() override { return bridge_.simonsBasicEnabled(); }
    void setSimonsBasicEnabled(bool on) override { bridge_.setSimonsBasicEnabled(on); }
    bool hostSpeedEnabled() override { return bridge_.hostSpeedEnabled(); }
    void setHostSpeedEnabled(bool on) override { bridge_.setHostSpeedEnabled(on); }
    bool fixBasicQuirksEnabled() override { return bridge_.fixBasicQuirksEnabled(); }
    void setFixBasicQuirksEnabled(bool on) override { bridge_.setFixBasicQuirksEnabled(on); }
    bool patchMultiplyBugEnabled() override { return bridge_.patchMultiplyBugEnabled(); }
    void setPatchMultiplyBugEnabled(bool on) override { bridge_.setPatchMultiplyBugEnabled(on); }

    bool startOwnAVRecording(const std::string& ownBase, const std::string& path, BridgeError* error) override {
        return bridge_.startOwnAVRecording(ownBase, path, error);
    }
    // A recording into a path the user named, its links followed.
    bool startAVRecording(const std::string& path, BridgeError* error) { return bridge_.startAVRecording(path, error); }
    bool startAutoinputRecording(const std::string& path, BridgeError* error) override {
        return bridge_.startAutoinputRecording(path, error);
    }
    bool stopAutoinputRecording() override { return bridge_.stopAutoinputRecording(); }
    bool stopAutoinputReplay() override { return bridge_.stopAutoinputReplay(); }
    bool saveConfigurationInCFG(BridgeError* error) override { return bridge_.saveConfigurationInCFG(error); }
    bool triggerTimeTravelRewind() override { return bridge_.triggerTimeTravelRewind(); }
    int64_t timeTravelMemoryBudgetMB() override { return bridge_.timeTravelMemoryBudgetMB(); }
    void setTimeTravelMemoryBudgetMB(int64_t megabytes) override { bridge_.setTimeTravelMemoryBudgetMB(megabytes); }

    EmulatorBridge& bridge() { return bridge_; }

private:
    EmulatorBridge& bridge_;
};

}  // namespace vantrel::app
