#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/drive/write_back_failure.h"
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

// The rewind history's own count of frames, and the rewinds that put one of
// its points into the machine: how many so far, and the count the last was
// taken at. What the machine did from that count on is undone. While a
// rewind's steps are still being put in, the machine runs nothing of its own.
struct RewindCount {
    uint64_t frames = 0;
    uint64_t restores = 0;
    uint64_t restored_at = 0;
    bool stepping = false;
};

struct FrameDimensions {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytes_per_pixel = 4;
};

// Status records of the platform core; their texts travel separately
// through the bridge.
struct JoystickStatusInfo {
    bool active = false;
    uint8_t directions = 0;  // active high: bit 0 up, 1 down, 2 left, 3 right, 4 fire
    bool reserved1 = false;
    bool reserved2 = false;
    bool reserved3 = false;
    bool reserved4 = false;
    int32_t mapping = 0;  // ControlPortMapping id
    std::string mapping_name = "None";
};

struct DriveStatusInfo {
    bool present = false;
    int32_t device = 8;
    bool no_disk = true;
    bool has_disk = false;
    bool write_protected = false;
    bool busy = false;
    bool reserved = false;
    std::string label;
};

struct TapeStatusInfo {
    bool attached = false;
    bool playing = false;
    bool recording = false;
    int32_t counter = 0;
    std::string file_name;
    bool writable = false;
    bool blank = false;
};

struct TapecartStatusInfo {
    bool loaded = false;
    bool active = false;
    bool reserved = false;
    std::string image_name;
};

struct CartridgeStatusInfo {
    bool loaded = false;
    bool active = false;
    std::string type_name;
    int32_t bank = 0;
};

struct SidVoiceMeterInfo {
    float level = 0.0f;
    bool gate = false;
};

// Voice meters: three per SID for at most three SIDs.
inline constexpr int kMaxMeteredSids = 3;
inline constexpr int kSidVoiceMeterCount = 3 * kMaxMeteredSids;

// One selectable configuration of drive 8.
struct DriveOptionInfo {
    std::string label;
    std::string modelName;  // "1541", "1571", "1581" or "soft"
    bool available = false;
    std::string romPath;  // empty when none was found and for the software drive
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
    // Power-cycling; `switched_on`: RAM as a machine just switched on holds
    // it, for a file started directly.
    virtual void hardReset(bool switched_on = false) = 0;
    virtual void prepareMagicLoadAndRun() = 0;

    // SuperCPU: the firmware selector, taken at the next power cycle, and
    // the switch with its power cycle; false without a machine or when no
    // firmware can be found.
    virtual bool setSuperCpuFirmwareSelector(const std::string& selector) = 0;
    virtual bool setSuperCpuEnabledWithReboot(bool on) = 0;

    // ROM profiles, by their short codes ("ST", "JD", ...); the current one
    // is among the settings below.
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
    // How often the machine has asked for a key and found none (a line
    // input, a key read on an empty buffer, READY, a SCNKEY the program
    // calls, and while watched any read of the KERNAL's keyboard locations
    // by the program, its own interrupt routine included, that finds no key,
    // with the built-in KERNAL and with ROM images); it grows while the
    // machine waits. None when the machine cannot tell.
    virtual std::optional<uint64_t> keyboardWaitCount() const { return std::nullopt; }
    // The processor's reads of the keyboard locations count only while
    // watched: watching slows its reads of pages 0 to 2.
    virtual void watchKeyboardLocations(bool) {}
    // How often the program has read the keyboard matrix itself (not the
    // system interrupt's scan); grows while it polls the keys.
    virtual std::optional<uint64_t> programMatrixReadCount() const { return std::nullopt; }
    // How often the program has taken keys from the KERNAL's buffer (GET,
    // GETIN, its reads of location 198 while watched); grows while it does.
    virtual std::optional<uint64_t> keyboardBufferReadCount() const { return std::nullopt; }
    // The machine has read the key at this matrix row and column since it
    // last went down or up; none when it cannot tell.
    virtual std::optional<bool> keyReadSinceChange(int, int) const { return std::nullopt; }
    // None without a rewind history.
    virtual std::optional<RewindCount> rewindCount() const { return std::nullopt; }
    // Typed text the machine has not taken yet: keys still to be pressed, the
    // loader's queue, or keys in the KERNAL's keyboard buffer.
    virtual bool typedTextPending() const { return false; }
    // The KERNAL's keyboard buffer takes another key: fewer keys wait in it
    // (location 198) than it holds (location 649). None without a machine.
    virtual std::optional<bool> keyboardBufferHasRoom() const { return std::nullopt; }
    // BASIC waits at its READY prompt for a line: nothing runs that text
    // typed now would reach instead (a program, a routine started by SYS, a
    // tune, a jammed processor). True without a machine.
    virtual bool basicWaitsAtReady() const { return true; }
    // Text typed with typeString still waits to reach the keyboard.
    virtual bool typeAheadPending() const { return false; }

    // The tune the SID player plays: song numbers are 1-based, 0 while no
    // tune plays (switching songs is among the settings below).
    virtual std::string sidTuneName() const = 0;
    virtual std::string sidTuneAuthor() const = 0;
    virtual std::string sidTuneReleased() const = 0;
    virtual int sidCurrentSong() const = 0;
    virtual int sidTotalSongs() const = 0;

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
    // The numbered snapshot slots of the documents root. `passedOver`, when
    // given, says why a slot name before the one returned was passed over
    // (Snapshot::make_next_name).
    virtual std::string makeNextSnapshotPath(std::string* passedOver = nullptr) = 0;
    virtual std::string findLatestSnapshotPath() = 0;
    virtual std::vector<Snapshot::Entry> listSnapshots(size_t max_count) = 0;
    virtual bool deleteSnapshot(const std::string& path) = 0;

    virtual const std::string& lastOperationError() const = 0;
    virtual bool lastOperationRequiresConfirmation() const = 0;
    // What an operation that succeeded left out, and why (a loaded state's
    // picture that could not be read); empty when it left out nothing.
    virtual const std::string& lastOperationNotice() const {
        static const std::string none;
        return none;
    }

    // Rewind through the machine's rewind points; false (nothing) without a
    // machine.
    virtual bool triggerTimeTravelRewind() = 0;
    virtual bool triggerTimeTravelForward() = 0;
    virtual bool startAnimatedTimeTravel(uint64_t target_index, bool pause_on_completion) = 0;
    virtual void stepTimeTravelDelta(float delta) = 0;
    virtual bool isTimeTravelAnimating() const = 0;
    // The most memory the rewind points may hold together, in bytes (64 MB
    // until set; the default without a machine). A smaller budget drops the
    // oldest points at once; 0 is not a budget and changes nothing.
    virtual uint64_t timeTravelMemoryBudget() const = 0;
    virtual void setTimeTravelMemoryBudget(uint64_t bytes) = 0;

    // An AVI recording of one picture and the sound of each emulated frame,
    // whatever sound the host takes; each picture lasts its frame.
    // A start or stop that fails leaves the reason in lastOperationError.
    virtual bool startAVRecording(const std::string& path) = 0;
    // The same for a file of the program's own below `own_base`: a link at
    // its name or at a folder on the way is refused.
    virtual bool startOwnAVRecording(const std::string& own_base, const std::string& path) = 0;
    virtual bool stopAVRecording() = 0;
    // Ends the recording and drops what it wrote; the path stays as it was.
    virtual void cancelAVRecording() = 0;
    virtual bool isAVRecording() const = 0;
    // The running recording has been given a picture.
    virtual bool avRecordingHasPictures() const { return false; }
    // The seconds of pictures the last stopped recording holds when it
    // reached the AVI's size limit before it was stopped; none otherwise.
    virtual std::optional<double> lastAVRecordingCutAt() const { return std::nullopt; }

    // The media's changes (disks, the tapecart's flash) written to their
    // files now, as at quit.
    virtual void writeBackMedia() {}
    // The write-backs that failed since last asked, to be said; the changes
    // stay in memory, due for the next write-back. Kept across shutdown().
    virtual std::vector<WriteBackFailure> takeWriteBackFailures() { return {}; }
    // The changes that failures said are not written, given up: due no
    // more, nothing later (the shutdown, a drive's end) writes them unsaid.
    virtual void giveUpUnwrittenMedia() {}

    // The configuration envelope "cfg/<name>.cfg" with no steps below the
    // first asset root (an empty name takes the disk's name, else "default").
    virtual bool saveConfiguration(const std::string& name) = 0;

    // ---- Status and settings -----------------------------------------
    // Each answers as a core without a machine does unless a core overrides
    // it: nothing attached, nothing changed.

    // Status, read afresh from the machine on every call. Ports and drives
    // are indices: port 0 is control port 1, drive 0 is device 8.
    virtual JoystickStatusInfo getJoystickStatus(int) const { return {}; }
    virtual DriveStatusInfo getDriveStatus(int index) const {
        DriveStatusInfo info;
        info.device = index + 8;
        return info;
    }
    virtual TapeStatusInfo getTapeStatus() const { return {}; }
    virtual TapecartStatusInfo getTapecartStatus() const { return {}; }
    virtual CartridgeStatusInfo getCartridgeStatus() const { return {}; }
    virtual bool isCpuJamHalted() const { return false; }
    virtual std::string cpuJamStatusText() const { return {}; }
    virtual std::string cpuJamDumpFailure() const { return {}; }
    virtual std::string transientStatusMessage() const { return {}; }
    virtual bool transientStatusIsError() const { return false; }
    // Clears kSidVoiceMeterCount meters, then fills 3 per SID for up to
    // three SIDs.
    virtual void getSidVoiceMeters(SidVoiceMeterInfo* meters, int) const {
        if (meters) std::fill(meters, meters + kSidVoiceMeterCount, SidVoiceMeterInfo{});
    }
    // Emulated frames against the video rate over windows of at least 0.3 s.
    virtual int getWarpSpeedPercent() const { return 100; }
    virtual void resetSpeedTracking() {}
    virtual int getAudioLatencyMs() const { return 0; }
    virtual bool isWarpIndicatorActive() const { return false; }

    // Drive 8 (any other device is refused).
    virtual std::string driveModelName(int) const { return {}; }
    virtual bool isDriveOn(int) const { return false; }
    virtual bool hasDiskInserted(int) const { return false; }
    virtual bool insertDisk(const std::string&, int) { return false; }
    virtual bool ejectDisk(int) { return false; }
    virtual std::vector<DriveOptionInfo> availableDriveConfigurations(int) const { return {}; }
    virtual bool switchDriveModel(const std::string&, const std::string&, int) { return false; }
    virtual bool hasForensicImage() const { return false; }
    virtual std::string forensicDiskLabel(int) const { return {}; }
    // The mounted disk's own name.
    virtual std::string getDiskName() const { return {}; }
    // The file name of the disk image in drive 8 (an archive member's own
    // name); empty without one.
    virtual std::string getDiskFileName() const { return {}; }

    // SIDs; indices 0-2 are SIDs 1-3, models 0 (6581) and 1 (8580).
    virtual bool areMetersEnabled() const { return false; }
    virtual void setShowMeters(bool) {}
    virtual int getActiveSidCount() const { return 0; }
    virtual void setSidCount(int, uint16_t, uint16_t) {}
    virtual void setSidModel(int, int) {}
    virtual int getSidModel(int) const { return 0; }
    virtual bool canUseResidEngine() const { return false; }
    virtual bool isUsingNewSidEngine() const { return true; }
    virtual bool isNewSidSimpler() const { return false; }
    virtual bool setUseNewSidEngine(bool) { return false; }
    virtual void setNewSidSimpler(bool) {}

    // The SID player's songs.
    virtual bool isSidPlayerActive() const { return false; }
    virtual bool sidNextSong() { return false; }
    virtual bool sidPreviousSong() { return false; }

    // Text selection on the emulated screen, in character cells.
    virtual bool isSelectingText() const { return false; }
    virtual void startSelection(int, int) {}
    virtual void updateSelection(int, int) {}
    virtual void finishSelection() {}
    virtual void clearSelection() {}
    virtual bool hasActiveSelection() const { return false; }
    virtual void getSelectionRange(int& start_column, int& start_row, int& end_column, int& end_row) const {
        start_column = start_row = end_column = end_row = -1;
    }
    virtual std::string getSelectionText() const { return {}; }

    // Machine options.
    virtual bool isDiskSoundsEnabled() const { return false; }
    virtual void setDiskSoundsEnabled(bool) {}
    virtual bool isAutoWarpEnabled() const { return true; }
    virtual void setAutoWarpEnabled(bool) {}
    // Simons' BASIC takes effect at the next cold start.
    virtual bool isSimonsBasicEnabled() const { return false; }
    virtual void setSimonsBasicEnabled(bool) {}
    // The soft KERNAL's options; every cold start clears them.
    virtual bool isHostSpeedEnabled() const { return false; }
    virtual void setHostSpeedEnabled(bool) {}
    virtual bool isFixBasicQuirksEnabled() const { return false; }
    virtual void setFixBasicQuirksEnabled(bool) {}
    virtual bool isPatchMultiplyBugEnabled() const { return false; }
    virtual void setPatchMultiplyBugEnabled(bool) {}

    // The SuperCPU, the processor clock, the clock port and the ROM profile.
    virtual std::string getSuperCpuFirmwareSelector() const { return {}; }
    virtual bool isSuperCpuFirmwareAvailable() { return false; }
    virtual bool isSuperCpuEnabled() const { return false; }
    virtual bool isSuperCpuActive() const { return false; }
    virtual int getSuperCpuMhz() const { return 0; }
    virtual bool toggleSuperCpuSpeed() { return false; }
    virtual double currentCpuMhz() const { return 0.985248; }
    // "none", "rrnet_mk3", "rtc" or "silversurfer".
    virtual std::string getClockPortDevice() const { return "none"; }
    virtual bool setClockPortDevice(const std::string&) { return false; }
    virtual std::string currentRomProfileCode() const { return "ST"; }
};

}  // namespace vantrel::apple
