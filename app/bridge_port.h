#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/apple/emulator_bridge.h"

namespace vantrel::app {

// The bridge's status records.
using ::C64DriveStatus;
using ::C64JoystickStatus;
using ::C64SidVoiceMeter;
using ::C64TapecartStatus;
using ::C64TapeStatus;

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

    virtual bool magicLoadFile(const std::string& path, BridgeError* error) = 0;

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
    // Closes a running AVI recording; false when none runs.
    virtual bool stopAVRecording() = 0;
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

    bool magicLoadFile(const std::string& path, BridgeError* error) override {
        return bridge_.magicLoadFile(path, error);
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
    bool restoreAutosuspendStateIfAvailable() override { return bridge_.restoreAutosuspendStateIfAvailable(); }
    bool stopAVRecording() override { return bridge_.stopAVRecording(); }

    EmulatorBridge& bridge() { return bridge_; }

private:
    EmulatorBridge& bridge_;
};

}  // namespace vantrel::app
