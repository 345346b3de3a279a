#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/apple/emulator_bridge.h"
#include "platform/apple/frame_pacer.h"

namespace vantrel::app {

// Status records the status bar reads (plain scalars; their texts come from
// separate calls).
struct C64JoystickStatus {
    bool active = false;
    uint8_t directions = 0;  // active high: bit 0 up, 1 down, 2 left, 3 right, 4 fire
    bool reserved1 = false;
    bool reserved2 = false;
    bool reserved3 = false;
    bool reserved4 = false;
    int32_t portMapping = 0;  // ControlPortMapping id
};

struct C64DriveStatus {
    bool present = false;
    int32_t device = 8;
    bool noDisk = true;
    bool hasDisk = false;
    bool writeProtected = false;
    bool busy = false;
    bool reserved = false;
};

struct C64TapeStatus {
    bool attached = false;
    bool playing = false;
    bool recording = false;
    int32_t counter = 0;
    bool isWritable = false;
    bool isBlank = false;
};

struct C64TapecartStatus {
    bool loaded = false;
    bool active = false;
    bool reserved = false;
};

struct C64SidVoiceMeter {
    float level = 0.0f;
    bool gate = false;
};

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
};

// The real bridge behind the screen's interface. The status and settings
// calls the bridge does not offer yet answer as the bridge does without a
// machine (nothing attached, one SID, the stock profile code), except the
// speed, measured here from the emulated frame count, and the control
// ports, whose devices and sticks are those last sent through here.
class BridgeAdapter final : public IEmulatorBridge {
public:
    explicit BridgeAdapter(EmulatorBridge& bridge,
                           vantrel::apple::MonotonicClock& clock = vantrel::apple::SteadyClock::instance())
        : bridge_(bridge), clock_(clock) {}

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
    // The bridge does not report a processor jam yet: a jammed machine then
    // reads as resumable, and simply stands still.
    bool cpuJamHalted() override { return false; }

    void setJoystickPort(int64_t port, bool up, bool down, bool left, bool right, bool fire) override;
    void pressKeyRow(int row, int column) override { bridge_.pressKeyRow(row, column); }
    void releaseKeyRow(int row, int column) override { bridge_.releaseKeyRow(row, column); }
    void setRestoreKey(bool down) override { bridge_.setRestoreKey(down); }
    void typeString(const std::string& text) override { bridge_.typeString(text); }
    std::string getScreenText() override { return bridge_.getScreenText(); }

    bool magicLoadFile(const std::string& path, BridgeError* error) override {
        return bridge_.magicLoadFile(path, error);
    }

    void setWarpMode(bool on) override { bridge_.setWarpMode(on); }
    void setControlPortMapping(int64_t port, int mappingType) override;
    void resetSpeedTracking() override;

    int warpSpeedPercent() override;
    C64JoystickStatus joystickStatusForPort(int64_t port) override;
    bool showMeters() override { return show_meters_; }
    void setShowMeters(bool on) override { show_meters_ = on; }
    int activeSidCount() override { return 1; }
    void getSidVoiceMeters(C64SidVoiceMeter* meters, int sidCount) override;
    std::string currentRomProfileCode() override { return "ST"; }
    bool cartridgeLoaded() override { return false; }
    std::optional<std::string> cartridgeTypeName() override { return std::nullopt; }
    C64DriveStatus driveStatusAtIndex(int index) override;
    C64TapecartStatus tapecartStatus() override { return {}; }
    C64TapeStatus tapeStatus() override { return {}; }
    std::optional<std::string> tapecartImageName() override { return std::nullopt; }
    std::optional<std::string> tapeFilename() override { return std::nullopt; }
    std::optional<std::string> loaderStatusMessage() override { return std::nullopt; }
    bool loaderStatusIsError() override { return false; }
    bool isAVRecording() override { return false; }
    std::optional<std::string> cpuJamStatusText() override { return std::nullopt; }

    bool superCpuAvailable() override { return false; }
    bool superCpuEnabled() override { return false; }
    bool superCpuActive() override { return false; }
    int superCpuMHz() override { return 1; }
    bool toggleSuperCpuSpeed() override { return false; }
    // The machine's base clock; no SuperCPU or clock multiplier is reported yet.
    double currentCpuMHz() override { return bridge_.isPAL() ? 0.985248 : 1.022727; }

    void setSidCount(int) override {}
    bool setUsingNewSidEngine(bool) override { return false; }
    void setUsingNewSidSimpler(bool) override {}
    bool sidPlayerActive() override { return false; }
    bool sidNextSong() override { return false; }
    bool sidPreviousSong() override { return false; }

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

    EmulatorBridge& bridge() { return bridge_; }

private:
    EmulatorBridge& bridge_;
    vantrel::apple::MonotonicClock& clock_;
    bool show_meters_ = false;
    // Port 1 starts with nothing, port 2 with a joystick, as the machine does.
    int mapping_[2] = {0, 4};
    uint8_t directions_[2] = {0, 0};
    // Speed measurement: frames counted against the video rate over windows
    // of at least 0.3 s.
    uint64_t speed_frames_at_ = 0;
    int64_t speed_time_ns_ = 0;
    bool speed_started_ = false;
    int speed_percent_ = 100;
};

}  // namespace vantrel::app
