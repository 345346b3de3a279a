#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/apple/platform_core_interface.h"

// The one object through which a user interface reaches the emulator: it owns
// the platform core, serialises every call into it through one mutex, keeps
// the run state that decides whether frames are emulated, and reports
// failures as errors of its own domain.

namespace vantrel {
class IMainQueue;
class IDispatchQueue;
namespace networking {
class Networking;
}
}  // namespace vantrel

// Identifies the bridge's errors; callers compare domains for equality.
inline constexpr std::string_view EmulatorBridgeErrorDomain = "EmulatorBridgeErrorDomain";

// Error codes of EmulatorBridgeErrorDomain.
enum EmulatorBridgeErrorCode : int64_t {
    kBridgeErrorInitFailed = 1,
    kBridgeErrorFileMissing = 2,
    kBridgeErrorNoRecordingUrl = 3,
    kBridgeErrorLoadRefused = 4,
    kBridgeErrorSaveFailed = 5,
    kBridgeErrorNeedsRomFallback = 6,
};

struct BridgeError {
    std::string domain;
    int64_t code = 0;
    std::string message;
};

// 32-bit pixels 0xFFRRGGBB, row by row; owned by the platform core and valid
// until the next frame.
struct C64VideoFrame {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bytesPerRow = 0;
};

// Interleaved float samples (stereo when channels is 2); valid until the next call.
struct C64AudioBuffer {
    const float* samples = nullptr;
    int32_t frameCount = 0;
    int32_t sampleRate = 44100;
    int32_t channels = 1;
};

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

// One configuration drive 8 can be switched to.
struct DriveConfigurationRecord {
    std::string label;
    std::string modelName;  // what switchDriveModel takes
    bool available = false;
    std::string romPath;
};

// The fallback when the core has no text; bytes of it that are no UTF-8 become U+FFFD.
std::string bridge_error_text(const std::string& core_text, std::string_view fallback);
// Fills the error (when given) with the bridge's domain, the code and the text.
void set_bridge_error(BridgeError* error, int64_t code, std::string message);
// The text, or nothing when it is empty.
std::optional<std::string> text_or_none(std::string text);

// One numbered snapshot as the user interface lists it.
struct SnapshotListRecord {
    std::string path;         // empty when the path is not valid UTF-8
    std::string previewPath;  // empty when there is no preview
    int64_t modifiedMs = 0;
    // Why a lost preview was not made again (a link at its name, no room...);
    // empty otherwise.
    std::string previewFailure;
};

// One ROM profile as the menus list it (keys "code", "name", "available").
struct RomProfileRecord {
    std::string code;
    std::string name;
    bool available = false;
};

// One populated slot of the disk swapper.
struct DiskSwapperSlotRecord {
    int64_t index = 0;
    std::string label;
    std::string path;
    bool writeProtected = false;
};

// One entry of the mounted disk's directory; type is "PRG", "SEQ", ...
struct DiskDirectoryRecord {
    std::string name;
    std::string type;
};

// The path of a file of the bridge's own state folder ($VANTREL_STATE_DIR,
// else $XDG_STATE_HOME/vantrel/state, else ~/.local/state/vantrel/state),
// made with its parents on every call; empty when the name is empty or the
// folder cannot be made.
std::string state_file_url(const std::string& name);

class EmulatorBridge {
public:
    static constexpr int kAudioBufferFloats = 2048;
    static constexpr int32_t kSampleRate = 44100;

    enum RunState : int64_t { kNotInitialized = 0, kRunning = 1, kPaused = 2 };

    // The process's bridge, made on first use and never destroyed.
    static EmulatorBridge& shared();

    // A bridge over the real platform core with its default data folder.
    EmulatorBridge();
    // A bridge over the given core (a core with other options, or a test's).
    explicit EmulatorBridge(std::unique_ptr<vantrel::apple::IPlatformCore> core);
    EmulatorBridge(const EmulatorBridge&) = delete;
    EmulatorBridge& operator=(const EmulatorBridge&) = delete;
    ~EmulatorBridge();

    // Lifecycle.
    bool initializeWithError(BridgeError* error);
    void shutdown();
    void start();
    void pause();
    void resume();
    int64_t state() const { return state_.load(std::memory_order_relaxed); }
    int64_t videoStandard() const { return video_standard_.load(std::memory_order_relaxed); }
    int32_t frameWidth() const { return frame_width_.load(std::memory_order_relaxed); }
    int32_t frameHeight() const { return frame_height_.load(std::memory_order_relaxed); }

    // Machine control.
    void softReset();
    void hardReset(bool switched_on = false);
    void prepareMagicLoadAndRun();

    // SuperCPU.
    // Powers the machine on with (or without) the SuperCPU; false when no
    // firmware can be found for it.
    bool setSuperCpuEnabledWithReboot(bool on);
    // Which firmware the next power cycle with the SuperCPU loads: "AUTO", a
    // known version's alias or a file.
    void setSuperCpuFirmwareSelector(const std::string& selector);

    // Frames and audio.
    C64VideoFrame runFrame();
    // runFrame emulating at most max_frames frames (a runner stopping at an exact count).
    C64VideoFrame runFrameAtMost(uint32_t max_frames);
    C64VideoFrame currentFrameBuffer();
    C64AudioBuffer getAudioSamples();
    // The same, asking for at most max_frames sample frames (a runner that
    // takes exactly what the emulated time produced).
    C64AudioBuffer getAudioSamples(int max_frames);
    // Emulated frames since the core was made.
    uint64_t emulatedFrameCount();

    // Input. Ports are 1 and 2 (any other number is port 2).
    void setJoystickPort(int64_t port, bool up, bool down, bool left, bool right, bool fire);
    // A stick position, y positive upwards, turned into switches (dead zone +-0.5).
    void setJoystickPort(int64_t port, float x, float y, bool fire);
    void setControlPortMapping(int64_t port, int mappingType);
    void setPointerPositionForPort(int64_t port, float x, float y);
    void triggerLightPenAt(float x, float y);
    void setLightPenPositionAt(float x, float y);
    // Row is the keyboard's port-B line, column its port-A line.
    void pressKeyRow(int row, int column);
    void releaseKeyRow(int row, int column);
    void releaseAllKeys();
    void setRestoreKey(bool down);
    void typeString(const std::string& text);

    // Media. An empty path stands for no file.
    bool loadPRG(const std::string& path, bool autoRun, BridgeError* error);
    bool magicLoadFile(const std::string& path, BridgeError* error);
    bool bootUpFile(const std::string& path, BridgeError* error);
    bool loadDisk(const std::string& path, int drive, BridgeError* error);
    bool loadCartridge(const std::string& path, BridgeError* error);
    bool loadTape(const std::string& path, BridgeError* error);
    bool loadSID(const std::string& path, BridgeError* error);
    bool loadTapecart(const std::string& path, BridgeError* error);
    bool attachTape(const std::string& path, BridgeError* error);
    bool isSupportedMediaURL(const std::string& path);
    bool isSnapshotURL(const std::string& path);
    // How the last magicLoadFile start stands: finished once its boot step
    // has run and what it typed is taken; failed with the loader's text.
    vantrel::apple::MediaStartStatus mediaStartStatus();
    // Grows while the machine waits for keys; none when it cannot tell.
    std::optional<uint64_t> keyboardWaitCount();
    // The program's reads of the keyboard locations (197, 198, 203, 653 and
    // the buffer at 631-640) count as waits while watched.
    void watchKeyboardLocations(bool on);
    // Grows while the program reads the keyboard matrix itself.
    std::optional<uint64_t> programMatrixReadCount();
    // Grows while the program takes keys from the KERNAL's buffer.
    std::optional<uint64_t> keyboardBufferReadCount();
    // The machine has seen the key as it stands; none when it cannot tell.
    std::optional<bool> keyReadSinceChange(int row, int column);
    // The rewind history's count and its rewinds; none without one.
    std::optional<vantrel::apple::RewindCount> rewindCount();
    // Typed text the machine has not taken yet.
    bool typedTextPending();
    // The KERNAL's keyboard buffer takes another key; none without a machine.
    std::optional<bool> keyboardBufferHasRoom();
    // BASIC waits at its READY prompt: a typed line would reach it.
    bool basicWaitsAtReady();
    // Text given to typeString is still being typed.
    bool typeAheadPending();

    // The disk swapper.
    std::vector<DiskSwapperSlotRecord> diskSwapperSlots();
    int64_t diskSwapperActiveSlot();
    bool diskSwapperSelectSlot(int64_t index);
    bool diskSwapperSelectNext();
    bool diskSwapperSelectPrev();
    bool diskSwapperAutoDetection();
    void setDiskSwapperAutoDetection(bool on);
    // Always false: disks change through the swapper.
    bool attachNextDiskImageForDevice(int device);
    bool canAttachNextDiskForDevice(int device);

    // Disk and tape.
    // Always false.
    bool isDriveActive();
    bool hasDiskMounted();
    std::optional<std::string> diskName();
    // The file name of the disk image in drive 8, as the user knows it
    // (an archive member's own name); none without one.
    std::optional<std::string> diskFileName();
    // None without a mounted disk.
    std::optional<std::vector<DiskDirectoryRecord>> diskDirectory();
    // Loads a file of the mounted disk; a name the disk lacks gets LOAD typed.
    void loadFromDiskFile(const std::string& name, bool autoRun);
    bool hasTapeAttached();
    void detachTape();

    // The datasette's keys (RECORD only logs: the datasette does not record).
    void datasettePlay();
    void datasetteStop();
    void datasetteRecord();
    void datasetteRewind();
    void datasetteFastForward();
    void datasetteResetCounter();
    bool datasetteIsPlaying();

    // Saved states. A state file is written through a temporary file in its
    // folder and renamed over the old one; the preview PNG lies beside it.
    // The path is one the user named: its links are followed. The states
    // the bridge keeps by itself (the slots, the state kept across a
    // suspension) are files of the program's own, never written through a
    // link: one that stands there (or a pipe, a folder...) is refused.
    // stateWriteFailure() says why any save failed.
    bool saveState(const std::string& path, const std::vector<uint8_t>* previewData, BridgeError* error);
    bool saveState(const std::string& path, BridgeError* error);
    bool loadStateAtURL(const std::string& path, bool allowRomFallback, BridgeError* error);
    bool loadState(const std::string& path, BridgeError* error);
    std::optional<std::vector<uint8_t>> quickSaveStateData();
    bool quickRestoreStateData(const std::vector<uint8_t>* data);
    // The state kept across a suspension ("autosuspend.csf", at most 300 s
    // old), a file of the state folder's own: read only where a regular file
    // stands, never through a link at its name, and a pipe without waiting.
    // One that cannot be written leaves a note beside it for the next start.
    bool saveAutosuspendState();
    bool restoreAutosuspendStateIfAvailable();
    // Why the last saveAutosuspendState wrote nothing (the cause the system
    // gave, or a refused name); empty when it wrote it, or kept none on
    // purpose (a tune plays).
    std::string autosuspendFailure();
    // What the last restore found: why the state was not read (a link, a
    // pipe, a file that is no state), and why the last session's state was
    // not kept (from the note of its failed write, or a state folder that
    // cannot be written now); each empty when there is nothing to say.
    std::string autosuspendReadRefusal();
    std::string lastSessionNotKept();
    bool saveManualState();
    bool saveManualStateWithPreview(const std::vector<uint8_t>* preview);
    // Empty when there is none.
    std::string latestManualSnapshotURLIfAvailable();
    bool restoreManualStateIfAvailable();
    bool deleteManualStateAtURL(const std::string& path, BridgeError* error);
    std::vector<SnapshotListRecord> manualSnapshotList();
    // Why the last state saved, or its preview, was not written: a link, a
    // pipe or a folder at its name or its folder (named), or the system's
    // cause ("No space left on device"); empty when all was written.
    std::string stateWriteFailure();
    // Whether that state was written and only its preview was not: a state
    // the bridge keeps by itself then counts as saved.
    bool stateSavedWithoutPicture();
    // Why the last manual state passed over a slot name for a later one
    // ("vantrel000.csf: a symbolic link, ..."); empty when it did not.
    std::string stateSlotPassedOver();

    // Warp.
    bool warpMode();
    void setWarpMode(bool on);
    // Sound keeps running in warp (a recording of the whole run).
    void setWarpAudioEnabled(bool on);

    // Video standard and screen.
    void setPALMode(bool pal);
    bool isPAL();
    std::string getScreenText();

    // ---- Status, settings and tools (emulator_bridge_status.cpp) --------
    // A text that may be missing is nullopt where the core has none.

    // Speed: emulated frames against the video rate, over windows of at
    // least 0.3 s shared by every caller.
    int warpSpeedPercent();
    int audioLatencyMs();
    bool warpIndicatorActive();
    void resetSpeedTracking();

    // Processor jam: the machine stands still until a reset.
    bool cpuJamHalted();
    std::optional<std::string> cpuJamStatusText();
    // Why the jam's RAM dump was not written; nothing without a jam or when
    // it was written.
    std::optional<std::string> cpuJamDumpFailure();

    // Options.
    std::string clockPortDevice();
    // nullopt changes nothing.
    void setClockPortDevice(const std::optional<std::string>& code);
    std::string clockPortDeviceName();
    bool diskSoundsEnabled();
    void setDiskSoundsEnabled(bool on);
    bool autoWarpEnabled();
    void setAutoWarpEnabled(bool on);
    // Takes effect at the next cold start.
    bool simonsBasicEnabled();
    void setSimonsBasicEnabled(bool on);
    bool hostSpeedEnabled();
    void setHostSpeedEnabled(bool on);
    bool fixBasicQuirksEnabled();
    void setFixBasicQuirksEnabled(bool on);
    bool patchMultiplyBugEnabled();
    void setPatchMultiplyBugEnabled(bool on);
    std::string superCpuFirmwareSelector();
    bool superCpuFirmwareAvailable();
    bool hasForensicImage();
    std::optional<std::string> forensicDiskLabelForDevice(int device);
    bool showMeters();
    void setShowMeters(bool on);

    // Status, read by the status bar. Ports are 1 and 2 (any other number
    // is port 2); drive indices 0-3 are devices 8-11.
    C64JoystickStatus joystickStatusForPort(int64_t port);
    C64DriveStatus driveStatusAtIndex(int index);
    std::optional<std::string> driveLabelAtIndex(int index);
    C64TapeStatus tapeStatus();
    std::optional<std::string> tapeFilename();
    C64TapecartStatus tapecartStatus();
    std::optional<std::string> tapecartImageName();
    std::optional<std::string> loaderStatusMessage();
    bool loaderStatusIsError();

    // SIDs.
    int activeSidCount();
    bool canUseResidEngine();
    bool usingNewSidEngine();
    bool usingNewSidSimpler();
    // The second SID at $D420, the third at $D440.
    void setSidCount(int count);
    void setSidCount(int count, uint16_t sid2Address, uint16_t sid3Address);
    // Model 0 is the 6581, any other the 8580; SIDs 0-2.
    void setSidModel(int model, int sid);
    int sidModelForSid(int sid);
    bool setUsingNewSidEngine(bool on);
    void setUsingNewSidSimpler(bool on);
    // Fills 3 x sidCount meters (nothing for a count below 1; at most 3 SIDs).
    void getSidVoiceMeters(C64SidVoiceMeter* meters, int sidCount);

    // The SID player. Texts are none while no tune plays; songs count from 1.
    bool sidPlayerActive();
    bool sidPreviousSong();
    bool sidNextSong();
    std::optional<std::string> sidTuneName();
    std::optional<std::string> sidTuneAuthor();
    std::optional<std::string> sidTuneReleased();
    int sidCurrentSong();
    int sidTotalSongs();

    // SuperCPU, processor clock and ROM profile.
    bool superCpuAvailable();
    bool superCpuEnabled();
    bool superCpuActive();
    int superCpuMHz();
    bool toggleSuperCpuSpeed();
    double currentCpuMHz();
    std::string currentRomProfileCode();
    // ROM profiles by their short codes ("ST", "JD", ...).
    std::vector<std::string> availableRomProfileCodes();
    // Powers the machine on under the profile; false (no reset) when its
    // ROMs are missing.
    bool setRomProfileWithRebootCode(const std::string& code);
    // Requests the profile that suits a media file for the next power
    // cycle; cfgLocksRom keeps the current one.
    bool selectMagicLoadRomProfileForMediaName(const std::string& name, bool cfgLocksRom);
    std::vector<RomProfileRecord> allRomProfiles();
    // "Unknown" without a code.
    std::string romProfileDisplayNameForCode(const std::optional<std::string>& code);

    // The cartridge.
    bool cartridgeLoaded();
    bool cartridgeActive();
    std::optional<std::string> cartridgeTypeName();
    uint64_t cartridgeBank();

    // A/V recording of every picture and sound block the host takes.
    bool isAVRecording();
    bool startAVRecording(const std::string& path, BridgeError* error);
    // A recording the program keeps by itself below `ownBase` (the Saves
    // folder's parent): a link at its name or folder is refused.
    bool startOwnAVRecording(const std::string& ownBase, const std::string& path, BridgeError* error);
    bool stopAVRecording();
    // The seconds the last stopped recording holds when the AVI's size
    // limit ended it before the stop; none otherwise.
    std::optional<double> avRecordingCutAt();

    // The media's changes (disks, the tapecart's flash) written to their
    // files now, as at quit; the write-backs that failed, to be said.
    void writeBackMedia();
    std::vector<WriteBackFailure> takeWriteBackFailures();
    // The changes said as not written, given up: nothing later writes them.
    void giveUpUnwrittenMedia();
    // Ends the recording and drops its file: the path stays as it was.
    void cancelAVRecording();
    // The running recording holds a picture (none yet while the machine
    // has stood still since its start).
    bool avRecordingHasPictures();

    // Input scripts are neither recorded nor replayed: these never succeed.
    bool isAutoinputRecording();
    bool stopAutoinputRecording();
    bool isReplaying();
    bool stopAutoinputReplay();
    bool startAutoinputRecording(const std::string& path, BridgeError* error);
    bool startAutoinputReplay(const std::string& path, BridgeError* error);

    // The configuration envelope named after the mounted disk.
    bool saveConfigurationInCFG(BridgeError* error);

    // Drives (device 8 only).
    std::optional<std::string> driveModelNameForDevice(int device);
    bool ejectDiskForDevice(int device);
    bool insertDisk(const std::string& path, int device);
    bool hasDiskInsertedForDevice(int device);
    bool isDriveOnForDevice(int device);
    std::vector<DriveConfigurationRecord> availableDriveConfigurationsForDevice(int device);
    // nullopt model: NO; nullopt ROM path: keep the drive's ROM.
    bool switchDriveModel(const std::optional<std::string>& modelName, const std::optional<std::string>& romPath,
                          int device);

    // Text selection on the emulated screen, in character cells.
    bool isSelectingText();
    bool hasActiveSelection();
    void startSelectionAtCol(int col, int row);
    void updateSelectionAtCol(int col, int row);
    void finishSelection();
    void clearSelection();
    // False without an active selection; else fills the pointers given.
    bool getSelectionRangeStartCol(int* startCol, int* startRow, int* endCol, int* endRow);
    std::string getSelectionText();

    // Rewind.
    bool triggerTimeTravelRewind();
    bool triggerTimeTravelForward();
    bool startAnimatedTimeTravelToOffsetIndex(int64_t index, bool pauseOnCompletion);
    void stepTimeTravelDelta(float delta);
    bool isTimeTravelAnimating();
    // The rewind history's memory budget in whole megabytes (64 unless set);
    // a value below 1 changes nothing.
    int64_t timeTravelMemoryBudgetMB();
    void setTimeTravelMemoryBudgetMB(int64_t megabytes);

    // Online catalogues. Each call returns at once and runs its request on a
    // background thread of its own; the completion is called exactly once on
    // the main queue, with a result and no error text or with no result and
    // the error text. A call without a completion starts nothing.
    // Search hits are objects {"identifier", "title"}; files are objects
    // {"name", "format", "size" (unsigned)}; both in the client's order.
    using CloudListCompletion = std::function<void(const nlohmann::json* results, const std::string* error)>;
    using CloudDataCompletion = std::function<void(const std::vector<uint8_t>* data, const std::string* error)>;
    // Percentages of a running download, polled every 0.1 s, on the main queue.
    using CloudProgressHandler = std::function<void(int32_t percent)>;
    void cloudSearchGamesWithQuery(const std::string& query, CloudListCompletion completion);
    void cloudFetchFilesForIdentifier(const std::string& identifier, CloudListCompletion completion);
    void cloudDownloadFileForIdentifier(const std::string& identifier, const std::string& filename,
                                        CloudProgressHandler progress, CloudDataCompletion completion);
    // Stops the requests in flight; each still completes, as a rule with
    // "Request cancelled by user".
    void cloudCancelCurrentOperation();
    // The combined catalogue client, made on first use and kept.
    vantrel::networking::Networking* getCloudClient();

    // Where catalogue work runs and what makes the catalogue client: by
    // default the process's main queue, a thread per request and per progress
    // poller, and the combined client over the configured services. A member
    // left empty keeps its default; set before the first catalogue call.
    struct CloudEnvironment {
        vantrel::IMainQueue* main_queue = nullptr;
        vantrel::IDispatchQueue* request_queue = nullptr;
        vantrel::IDispatchQueue* progress_queue = nullptr;
        std::function<std::unique_ptr<vantrel::networking::Networking>()> make_client;
    };
    void setCloudEnvironment(CloudEnvironment environment);

private:
    // Lets the bridge's tests see whether a call into the core held the mutex.
    friend struct BridgeLockProbe;
    // A datasette key: its log line, then the core's operation, under the mutex.
    void datasette_key(const char* key, void (vantrel::apple::IPlatformCore::*press)());

    // The core's answer under the mutex; the fallback without a core.
    template <class Result, class Call>
    Result locked(Result fallback, Call&& call) {
        std::lock_guard<std::mutex> lock(emulator_mutex_);
        return core_ ? call(*core_) : fallback;
    }
    template <class Call>
    void locked(Call&& call) {
        std::lock_guard<std::mutex> lock(emulator_mutex_);
        if (core_) call(*core_);
    }
    // The same for calls that take no mutex.
    template <class Result, class Call>
    Result unlocked(Result fallback, Call&& call) {
        return core_ ? call(*core_) : fallback;
    }

    C64VideoFrame frame_record() const;
    bool report_core_failure(BridgeError* error, int64_t code, std::string_view fallback);
    // Writes one file of a state, or says why not.
    using StateFileWriter = std::function<bool(const std::string& path, const std::vector<uint8_t>& bytes,
                                               std::string* reason, bool* refused)>;
    // The state and its preview through `write`; a preview refused for what
    // stands at its name leaves the state saved (true) when `own` is set.
    bool save_state_files(const std::string& path, const std::vector<uint8_t>* preview, const StateFileWriter& write,
                          bool own, BridgeError* error);
    // The frame size and video standard the core has now (a loaded state may change them).
    void refresh_frame_dimensions();
    // Loads the state kept across a suspension at `path` when it may be
    // taken; `refusal` says why not where something stands there.
    bool restore_autosuspend(const std::string& path, std::string& refusal);

    std::unique_ptr<vantrel::apple::IPlatformCore> core_;
    std::mutex emulator_mutex_;
    std::string state_write_failure_;
    std::string autosuspend_failure_;
    std::string autosuspend_read_refusal_;
    std::string last_session_not_kept_;
    bool state_saved_without_picture_ = false;
    std::string state_slot_passed_over_;
    bool warp_mode_ = false;
    std::atomic<int32_t> frame_width_{384};
    std::atomic<int32_t> frame_height_{272};
    std::atomic<int64_t> state_{kNotInitialized};
    std::atomic<int64_t> video_standard_{0};
    std::array<float, kAudioBufferFloats> audio_buffer_{};

    // Catalogue state (emulator_bridge_cloud.cpp), made on first use. Kept
    // last: it is destroyed first, cancelling and waiting for its requests
    // while the rest of the bridge still exists.
    struct CloudCatalogue;
    CloudCatalogue& cloud();
    std::once_flag cloud_once_;
    std::shared_ptr<CloudCatalogue> cloud_;
};
