#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/state/snapshot.h"

namespace vantrel::apple {

// Start-up settings the bridge hands to the platform core.
struct CoreConfig {
    int32_t video_standard = 0;  // 0 PAL, any other value NTSC
    int32_t sid_model = 0;       // 0 MOS 6581, any other value MOS 8580
    bool machine_flag = true;    // the machine's first constructor argument
    bool warp = false;
    bool show_meters = false;
    bool crt_filter = false;
    int32_t reu_size_kb = 0;
};

// 1 is control port 1; every other value is control port 2.
enum JoystickPort : int32_t {
    kJoystickPort1 = 1,
    kJoystickPort2 = 2,
};

struct JoystickState {
    bool up = false;
    bool down = false;
    bool left = false;
    bool right = false;
    bool fire = false;
};

struct FrameDimensions {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytes_per_pixel = 4;
};

// What the bridge needs of the platform core. ApplePlatformCore is the real
// one; the bridge's own tests put a recording fake in its place.
class IPlatformCore {
public:
    static constexpr uint32_t kNoFrameLimit = std::numeric_limits<uint32_t>::max();

    virtual ~IPlatformCore() = default;

    virtual bool initialize(const CoreConfig& config) = 0;
    virtual void shutdown() = 0;

    // One host tick: paced or warp frames, then the picture. max_frames caps
    // the emulated frames of this tick.
    virtual void runFrameAtMost(uint32_t max_frames) = 0;
    void runFrame() { runFrameAtMost(kNoFrameLimit); }
    virtual FrameDimensions getFrameDimensions() const = 0;
    // First pixel of the core's frame buffer; null while it has none.
    virtual const uint32_t* frameBuffer() const = 0;
    // Counts are sample frames; returns the frames written.
    virtual int getAudioSamples(float* buffer, int count) = 0;
    virtual int getAudioChannels() const = 0;
    virtual bool isWarpMode() const = 0;
    virtual void setWarpMode(bool on) = 0;
    virtual void setWarpAudioEnabled(bool on) = 0;
    // Every emulated frame since construction.
    virtual uint64_t emulatedFrameCount() const = 0;

    virtual void setJoystick(JoystickPort port, const JoystickState& state) = 0;
    virtual void setControlPortMapping(int port, int mapping) = 0;
    virtual void setPointerPosition(int port, float x, float y) = 0;
    virtual void triggerLightPen(float x, float y) = 0;
    virtual void setLightPenPosition(float x, float y) = 0;
    virtual void pressKey(int row, int column) = 0;
    virtual void releaseKey(int row, int column) = 0;
    virtual void setRestoreKey(bool down) = 0;
    virtual void releaseAllKeys() = 0;
    virtual void typeString(const std::string& text) = 0;

    virtual void softReset() = 0;
    virtual void hardReset() = 0;
    virtual void prepareMagicLoadAndRun() = 0;

    // SuperCPU: the firmware selector, taken at the next power cycle, and
    // the switch with its power cycle; false without a machine or when no
    // firmware can be found.
    virtual bool setSuperCpuFirmwareSelector(const std::string& selector) = 0;
    virtual bool setSuperCpuEnabledWithReboot(bool on) = 0;

    virtual void setVideoStandard(int standard) = 0;
    virtual bool isPAL() const = 0;
    virtual std::string getScreenText() const = 0;

    virtual bool loadPRG(const std::vector<uint8_t>& data, bool auto_run) = 0;
    virtual bool magicLoadFile(const std::string& path) = 0;
    virtual bool attachD64FromPath(const std::string& path) = 0;
    virtual bool loadCRTFromPath(const std::string& path) = 0;
    virtual bool loadTAPFromPath(const std::string& path) = 0;
    virtual bool loadSIDFromPath(const std::string& path, int song) = 0;
    virtual bool loadTCRTFromPath(const std::string& path) = 0;
    virtual bool attachTAP(const std::string& path) = 0;
    virtual bool isSupportedMediaPath(const std::string& path) const = 0;
    virtual bool isSnapshotPath(const std::string& path) const = 0;

    // Saved states as the bytes of a state file. media_folder stands for the
    // folder the bytes were read from, where media stored relative to the
    // state are looked up (empty: none).
    virtual bool saveState(std::vector<uint8_t>& out, const std::vector<uint8_t>* preview) = 0;
    virtual bool loadState(const std::vector<uint8_t>& data, bool allow_rom_fallback,
                           const std::string& media_folder) = 0;
    // The numbered snapshot slots of the documents root.
    virtual std::string makeNextSnapshotPath() = 0;
    virtual std::string findLatestSnapshotPath() = 0;
    virtual std::vector<Snapshot::Entry> listSnapshots(size_t max_count) = 0;
    virtual bool deleteSnapshot(const std::string& path) = 0;

    virtual const std::string& lastOperationError() const = 0;
    virtual bool lastOperationRequiresConfirmation() const = 0;

    // Rewind through the machine's rewind points; false (nothing) without a
    // machine.
    virtual bool triggerTimeTravelRewind() = 0;
    virtual bool triggerTimeTravelForward() = 0;
    virtual bool startAnimatedTimeTravel(uint64_t target_index, bool pause_on_completion) = 0;
    virtual void stepTimeTravelDelta(float delta) = 0;
    virtual bool isTimeTravelAnimating() const = 0;

    // An AVI recording of every picture and every sound block the host takes.
    virtual bool startAVRecording(const std::string& path) = 0;
    virtual bool stopAVRecording() = 0;
    virtual bool isAVRecording() const = 0;

    // The configuration envelope "cfg/<name>.cfg" with no steps below the
    // first asset root ("default" for an empty name).
    virtual bool saveConfiguration(const std::string& name) = 0;
};

}  // namespace vantrel::apple
