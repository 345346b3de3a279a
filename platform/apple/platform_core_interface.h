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

// One line of the mounted disk's directory: the name as the directory holds
// it, the type ("DEL", "SEQ", "PRG", "USR", "REL", "???") and a field that
// stays 0.
struct DiskEntry {
    std::string name;
    std::string type;
    int32_t reserved = 0;
};

// One ROM profile as the menus list it.
struct RomProfileInfo {
    std::string code;
    std::string name;
    bool available = false;
};

// One slot of the disk swapper.
struct DiskSwapperSlotInfo {
    std::string label;
    std::string path;
    bool write_protected = false;
};

// Where a start through magicLoadFile stands: finished once the boot step
// has run and the typing it queued is done; failed when its load was refused
// (error says why).
struct MediaStartStatus {
    bool finished = true;
    bool failed = false;
    std::string error;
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
    virtual bool isSuperCpuFirmwareAvailable() const = 0;
    virtual bool isSuperCpuEnabled() const = 0;
    virtual bool isSuperCpuActive() const = 0;
    // 20 or 1 while the 65816 runs, else 0.
    virtual int getSuperCpuMhz() const = 0;
    virtual double currentCpuMhz() const = 0;
    virtual bool toggleSuperCpuSpeed() = 0;

    // ROM profiles, by their short codes ("ST", "JD", ...).
    virtual std::string currentRomProfileCode() const = 0;
    virtual std::vector<RomProfileInfo> allRomProfiles() const = 0;
    virtual std::vector<std::string> availableRomProfileCodes() const = 0;
    virtual bool setRomProfileWithReboot(const std::string& code) = 0;
    // keep_current true leaves the profile as it is.
    virtual bool selectMagicLoadRomProfile(const std::string& media_name, bool keep_current) = 0;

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
    // How the last magicLoadFile start stands (finished when none runs).
    virtual MediaStartStatus mediaStartStatus() const = 0;

    // The SID player: song numbers are 1-based, 0 while no tune plays.
    virtual bool isSidPlayerActive() const = 0;
    virtual std::string sidTuneName() const = 0;
    virtual std::string sidTuneAuthor() const = 0;
    virtual std::string sidTuneReleased() const = 0;
    virtual int sidCurrentSong() const = 0;
    virtual int sidTotalSongs() const = 0;
    virtual bool sidPreviousSong() = 0;
    virtual bool sidNextSong() = 0;

    // The disk swapper of the drive on device 8.
    virtual int diskSwapperSlotCount() const = 0;
    virtual bool diskSwapperSlotInfo(int index, DiskSwapperSlotInfo& info) const = 0;
    virtual int diskSwapperActiveSlot() const = 0;
    virtual bool diskSwapperSelectSlot(int index) = 0;
    virtual bool diskSwapperSelectNext() = 0;
    virtual bool diskSwapperSelectPrev() = 0;
    virtual bool diskSwapperAutoDetection() const = 0;
    virtual void setDiskSwapperAutoDetection(bool on) = 0;

    // The mounted disk and the tape.
    virtual bool isDriveActive() const = 0;
    virtual bool hasDiskMounted() const = 0;
    virtual std::string getDiskName() const = 0;
    virtual std::vector<DiskEntry> getDiskDirectory() const = 0;
    virtual bool loadFromDisk(const std::string& name, bool auto_run) = 0;
    virtual bool hasTapeAttached() const = 0;
    virtual void detachTAP() = 0;

    // The datasette's keys.
    virtual void datasettePlay() = 0;
    virtual void datasetteStop() = 0;
    virtual void datasetteRecord() = 0;
    virtual void datasetteRewind() = 0;
    virtual void datasetteFastForward() = 0;
    virtual void datasetteResetCounter() = 0;
    virtual bool datasetteIsPlaying() const = 0;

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
