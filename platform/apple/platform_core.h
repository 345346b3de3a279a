#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/rom_profiles.h"
#include "platform/apple/frame_pacer.h"
#include "platform/apple/platform_core_interface.h"

class AvRecorder;
class C64;
class Vic;
class Drive15xx;
class Loader;
struct SoftRuntimeState;

namespace vantrel::apple {

class AppleInputSource;

// Where the core keeps its files and what it runs on; everything has a default.
struct PlatformOptions {
    // The documents root; empty: the private data folder (default_data_dir()).
    std::string data_dir;
    // The shipped resources; empty: default_resources_dir() (may be none).
    std::string resources_dir;
    // The machine powers on with Simons' BASIC (the soft KERNAL's BASIC).
    bool simons_basic = false;
    // The ROM profile to power on under in place of the first available one;
    // start-up fails (lastOperationError says so) when its ROMs are missing.
    std::optional<rom_profiles::C64RomProfile> rom_profile;
    // Time base of frame pacing; null: the steady clock.
    MonotonicClock* clock = nullptr;
    // Size in KB of a RAM Expansion Unit (DMA type) built into the machine
    // in place of the configuration's; 0 keeps the configuration's (the app
    // builds none).
    int32_t reu_size_kb = 0;
    // Runs just before the machine is built; a throw takes the start-up
    // failure path (lets tests reach it without breaking a real part).
    std::function<void()> before_machine;
};

// 16 colours of the failure picture, 0xAARRGGBB.
extern const std::array<uint32_t, 16> kC64Palette;

// The host adapter between the bridge and the machine: builds the machine
// from the documents root and its ROMs, paces it against real time, carries
// input into it and hands out its picture and sound.
class ApplePlatformCore final : public IPlatformCore {
public:
    static constexpr int32_t kFrameWidth = 384;
    static constexpr int32_t kPalFrameHeight = 272;
    static constexpr int32_t kNtscFrameHeight = 248;
    // A pixel of a picture without light (0xFFRRGGBB).
    static constexpr uint32_t kBlackPixel = 0xFF000000u;

    ApplePlatformCore();
    explicit ApplePlatformCore(PlatformOptions options);
    ApplePlatformCore(const ApplePlatformCore&) = delete;
    ApplePlatformCore& operator=(const ApplePlatformCore&) = delete;
    ~ApplePlatformCore() override;

    // Start-up. False when the machine could not be built: the frame buffer
    // then shows the blue "READY." failure picture.
    bool initialize(const CoreConfig& config) override;
    void shutdown() override;
    void fillTestPattern();

    void runFrameAtMost(uint32_t max_frames) override;
    // Whole frames are handed over by exchanging buffers with the VIC-II;
    // off, every picture is copied (to check the exchange against).
    void set_frame_exchange(bool on);
    using IPlatformCore::runFrame;
    FrameDimensions getFrameDimensions() const override;
    const uint32_t* frameBuffer() const override;
    int getAudioSamples(float* buffer, int count) override;
    int getAudioChannels() const override;
    bool isWarpMode() const override;
    void setWarpMode(bool on) override;
    void setWarpAudioEnabled(bool on) override;
    uint64_t emulatedFrameCount() const override { return total_frames_; }

    void setJoystick(JoystickPort port, const JoystickState& state) override;
    void setControlPortMapping(int port, int mapping) override;
    void setPointerPosition(int port, float x, float y) override;
    void triggerLightPen(float x, float y) override;
    void setLightPenPosition(float x, float y) override;
    void pressKey(int row, int column) override;
    void releaseKey(int row, int column) override;
    void setRestoreKey(bool down) override;
    void releaseAllKeys() override;
    void typeString(const std::string& text) override;

    void softReset() override;
    void hardReset(bool switched_on = false) override;
    void prepareMagicLoadAndRun() override;
    bool setSuperCpuFirmwareSelector(const std::string& selector) override;
    bool setSuperCpuEnabledWithReboot(bool on) override;

    using RomProfileInfo = vantrel::apple::RomProfileInfo;
    std::vector<RomProfileInfo> allRomProfiles() const override;
    std::vector<std::string> availableRomProfileCodes() const override;
    bool setRomProfileWithReboot(const std::string& code) override;
    bool selectMagicLoadRomProfile(const std::string& media_name, bool keep_current) override;

    void setVideoStandard(int standard) override;
    bool isPAL() const override { return video_standard_ == 0; }
    std::string getScreenText() const override;

    bool loadPRG(const std::vector<uint8_t>& data, bool auto_run) override;
    bool magicLoadFile(const std::string& path) override;
    bool attachD64FromPath(const std::string& path) override;
    bool loadCRTFromPath(const std::string& path) override;
    bool loadTAPFromPath(const std::string& path) override;
    bool loadSIDFromPath(const std::string& path, int song) override;
    bool loadTCRTFromPath(const std::string& path) override;
    bool attachTAP(const std::string& path) override;
    bool isSupportedMediaPath(const std::string& path) const override;
    bool isSnapshotPath(const std::string& path) const override;
    MediaStartStatus mediaStartStatus() const override;
    std::optional<uint64_t> keyboardWaitCount() const override;
    void watchKeyboardLocations(bool on) override;
    std::optional<uint64_t> programMatrixReadCount() const override;
    std::optional<uint64_t> keyboardBufferReadCount() const override;
    std::optional<bool> keyReadSinceChange(int row, int column) const override;
    std::optional<RewindCount> rewindCount() const override;
    bool typedTextPending() const override;
    std::optional<bool> keyboardBufferHasRoom() const override;
    bool basicWaitsAtReady() const override;
    bool typeAheadPending() const override { return type_ahead_pending(); }

    std::string sidTuneName() const override;
    std::string sidTuneAuthor() const override;
    std::string sidTuneReleased() const override;
    int sidCurrentSong() const override;
    int sidTotalSongs() const override;

    int diskSwapperSlotCount() const override;
    bool diskSwapperSlotInfo(int index, DiskSwapperSlotInfo& info) const override;
    int diskSwapperActiveSlot() const override;
    bool diskSwapperSelectSlot(int index) override;
    bool diskSwapperSelectNext() override;
    bool diskSwapperSelectPrev() override;
    bool diskSwapperAutoDetection() const override;
    void setDiskSwapperAutoDetection(bool on) override;

    using DiskEntry = vantrel::apple::DiskEntry;
    bool isDriveActive() const override { return false; }
    bool hasDiskMounted() const override;
    std::vector<DiskEntry> getDiskDirectory() const override;
    bool loadFromDisk(const std::string& name, bool auto_run) override;
    bool hasTapeAttached() const override;
    void detachTAP() override;

    void datasettePlay() override;
    void datasetteStop() override;
    // The datasette has no recording.
    void datasetteRecord() override {}
    void datasetteRewind() override;
    void datasetteFastForward() override;
    void datasetteResetCounter() override;
    bool datasetteIsPlaying() const override;

    bool saveState(std::vector<uint8_t>& out, const std::vector<uint8_t>* preview) override;
    bool loadState(const std::vector<uint8_t>& data, bool allow_rom_fallback,
                   const std::string& media_folder) override;
    std::string makeNextSnapshotPath(std::string* passedOver = nullptr) override;
    std::string findLatestSnapshotPath() override;
    std::vector<Snapshot::Entry> listSnapshots(size_t max_count) override;
    bool deleteSnapshot(const std::string& path) override;

    const std::string& lastOperationError() const override { return last_operation_error_; }
    bool lastOperationRequiresConfirmation() const override { return last_operation_requires_confirmation_; }
    const std::string& lastOperationNotice() const override { return last_operation_notice_; }

    bool triggerTimeTravelRewind() override;
    bool triggerTimeTravelForward() override;
    bool startAnimatedTimeTravel(uint64_t target_index, bool pause_on_completion) override;
    void stepTimeTravelDelta(float delta) override;
    bool isTimeTravelAnimating() const override;
    uint64_t timeTravelMemoryBudget() const override;
    void setTimeTravelMemoryBudget(uint64_t bytes) override;

    bool startAVRecording(const std::string& path) override;
    bool startOwnAVRecording(const std::string& own_base, const std::string& path) override;
    bool stopAVRecording() override;
    void cancelAVRecording() override;
    bool isAVRecording() const override;
    bool avRecordingHasPictures() const override { return isAVRecording() && recorded_pictures_ > 0; }
    std::optional<double> lastAVRecordingCutAt() const override { return recording_cut_at_; }

    void writeBackMedia() override;
    std::vector<WriteBackFailure> takeWriteBackFailures() override;
    void giveUpUnwrittenMedia() override;

    bool saveConfiguration(const std::string& name) override;

    // Status (platform_core_status.cpp): each call reads a fresh status
    // snapshot of the machine.
    JoystickStatusInfo getJoystickStatus(int port) const override;
    DriveStatusInfo getDriveStatus(int index) const override;
    TapeStatusInfo getTapeStatus() const override;
    TapecartStatusInfo getTapecartStatus() const override;
    CartridgeStatusInfo getCartridgeStatus() const override;
    bool isCpuJamHalted() const override;
    std::string cpuJamStatusText() const override;
    std::string cpuJamDumpFailure() const override;
    std::string transientStatusMessage() const override;
    bool transientStatusIsError() const override;
    void getSidVoiceMeters(SidVoiceMeterInfo* meters, int sid_count) const override;
    int getWarpSpeedPercent() const override;
    void resetSpeedTracking() override;
    int getAudioLatencyMs() const override;
    bool isWarpIndicatorActive() const override;

    // Settings (platform_core_settings.cpp).
    using DriveOptionInfo = vantrel::apple::DriveOptionInfo;
    std::string driveModelName(int device) const override;
    bool isDriveOn(int device) const override;
    bool hasDiskInserted(int device) const override;
    bool insertDisk(const std::string& path, int device) override;
    bool ejectDisk(int device) override;
    std::vector<DriveOptionInfo> availableDriveConfigurations(int device) const override;
    bool switchDriveModel(const std::string& model_name, const std::string& rom_path, int device) override;
    bool hasForensicImage() const override;
    std::string forensicDiskLabel(int device) const override;
    std::string getDiskName() const override;
    std::string getDiskFileName() const override;

    bool areMetersEnabled() const override;
    void setShowMeters(bool on) override;
    int getActiveSidCount() const override;
    void setSidCount(int count, uint16_t sid2_address, uint16_t sid3_address) override;
    void setSidModel(int sid_index, int model) override;
    int getSidModel(int sid_index) const override;
    bool canUseResidEngine() const override;
    bool isUsingNewSidEngine() const override;
    bool isNewSidSimpler() const override;
    bool setUseNewSidEngine(bool on) override;
    void setNewSidSimpler(bool on) override;
    bool isSidPlayerActive() const override;
    bool sidNextSong() override;
    bool sidPreviousSong() override;

    bool isSelectingText() const override;
    void startSelection(int column, int row) override;
    void updateSelection(int column, int row) override;
    void finishSelection() override;
    void clearSelection() override;
    bool hasActiveSelection() const override;
    void getSelectionRange(int& start_column, int& start_row, int& end_column, int& end_row) const override;
    std::string getSelectionText() const override;

    bool isDiskSoundsEnabled() const override;
    void setDiskSoundsEnabled(bool on) override;
    bool isAutoWarpEnabled() const override { return auto_warp_enabled_; }
    void setAutoWarpEnabled(bool on) override;
    bool isSimonsBasicEnabled() const override;
    void setSimonsBasicEnabled(bool on) override;
    bool isHostSpeedEnabled() const override;
    void setHostSpeedEnabled(bool on) override;
    bool isFixBasicQuirksEnabled() const override;
    void setFixBasicQuirksEnabled(bool on) override;
    bool isPatchMultiplyBugEnabled() const override;
    void setPatchMultiplyBugEnabled(bool on) override;

    std::string getSuperCpuFirmwareSelector() const override;
    bool isSuperCpuFirmwareAvailable() override;
    bool isSuperCpuEnabled() const override;
    bool isSuperCpuActive() const override;
    int getSuperCpuMhz() const override;
    bool toggleSuperCpuSpeed() override;
    double currentCpuMhz() const override;
    std::string getClockPortDevice() const override;
    bool setClockPortDevice(const std::string& name) override;
    std::string currentRomProfileCode() const override;

    // The composite filter runs on every picture (VANTREL_CRT_FILTER).
    bool crtFilterEnabled() const { return crt_filter_; }

    // State the status and settings operations read.
    bool isInitialized() const { return initialized_; }
    bool coreFailed() const;
    bool hasMachine() const;
    // The drive model start-up chose (0: the high-level drive).
    int driveModel() const;
    uint64_t framesRun() const { return frames_run_; }
    int32_t controlPortMapping(int port) const;
    uint8_t joystickByte(int port) const;
    const std::string& assetsRoot() const { return assets_root_; }
    AppleInputSource* inputSource();
    // The machine, or null before start-up and after a failed one.
    C64* machine() const;
    // The drive on device 8, with the machine.
    Drive15xx* drive() const;

    // Frame pacing (tests drive it with their own clock).
    FramePacer& pacer() { return pacer_; }

    // The SID player's display, painted over the frame buffer after every
    // frame copy. Coordinates are frame pixels, clipped to the buffer;
    // colours are kC64Palette indices (low four bits).
    void renderSidOverlay();
    void overlayDrawBox(int x, int y, int width, int height, uint8_t border, uint8_t fill);
    void overlayDrawGlyph(int x, int y, const std::array<uint8_t, 8>* glyph, uint8_t foreground,
                          uint8_t background);
    void overlayDrawText(int x, int y, const std::string& text, uint8_t foreground, uint8_t background);
    // The spectrum's 16 bar heights, 0-1.
    const std::array<float, 16>& sidOverlayBars() const { return sid_overlay_bars_; }

private:
    struct Impl;

    void build_folders();
    void build_machine();
    // A recording into `path`; with `own_base`, a file of the program's own there.
    bool start_recording(const std::string& path, const std::string& own_base);
    void pollLightGun();
    void renderSidInfoPanel();
    void renderSidSpectrumPanel();
    void overlayPutPixel(int x, int y, uint32_t colour);
    // The machine's finished picture becomes the front end's: by exchanging
    // buffers with the VIC-II when the frame is whole, else by copying.
    void hand_over_frame();
    // The rows of the VIC-II's buffer that came from an exchange and were not
    // drawn since get the picture back, so the chip's buffer holds its newest
    // rows again (before the front end's buffer goes or is copied into).
    void return_exchanged_rows();
    // What one emulated frame made, for a running recording: its sound,
    // taken from the machine and held for the host's next pull, and its
    // picture. The recording so holds the emulated time's sound and one
    // picture for each frame, whatever the host asks or how often it calls.
    void record_frame_sound(C64& c64);
    void record_frame_picture();
    // Says in the strip and the log that a write cut the app's recording
    // short, and whether what fitted is `kept`.
    void say_recording_cut_short(bool kept);
    void say_recording_note();
    void resize_frame_buffer();
    void pass_mappings_to_input();
    // After a state load: the port mappings, the video standard and the
    // picture it brought.
    void adopt_loaded_state(const std::vector<uint8_t>& state);
    // The picture a state carries becomes the one shown, so that a machine
    // restored while paused is seen as it was saved (a state without one of
    // the frame's size leaves the picture as it is). A picture that cannot
    // be read is refused, and the refusal said: the machine is whole without it.
    void show_state_picture(const std::vector<uint8_t>& state);
    // A picture of the frame's size becomes the one shown, and the chip's
    // for the rows it does not draw again (another size changes nothing).
    void show_picture(const std::vector<uint32_t>& pixels, int width, int height);
    // The machine with its loader when the core is up, else null.
    C64* media_machine() const;
    // Clears the error and the loader's, stops the SID player and runs a
    // loader operation; a failure leaves the loader's text, else the prefix
    // and the path.
    bool run_loader_operation(const std::string& path, const char* failure_prefix,
                              const std::function<bool(Loader&)>& operation);
    void stop_sid_player();
    // Starts a program placed at its own address as every route starts one
    // (Loader::starts_with_run): RUN typed, else a SYS to its load address.
    void start_placed_program(const std::vector<uint8_t>& program);
    // Typed text still waits in the input source's type-ahead.
    bool type_ahead_pending() const;
    // The frame size and pacing follow the machine's video standard when a
    // tune, a state or a loaded file has switched it.
    void follow_machine_video_standard();
    // Initialized with a machine: what status and settings calls need.
    C64* ready_machine() const;
    // The soft KERNAL's state of a ready machine's memory, else null.
    SoftRuntimeState* soft_state() const;
    // Starts a new speed window now.
    void restart_speed_window() const;

    PlatformOptions options_;

    bool initialized_ = false;
    bool warp_mode_ = false;
    int32_t video_standard_ = 0;
    bool crt_filter_ = false;
    bool frame_exchange_ = true;
    bool auto_warp_enabled_ = true;
    // The picture shown: frame width x height pixels at the start of a
    // buffer of the VIC-II's size, so that the two can be exchanged.
    std::unique_ptr<uint32_t[]> frame_buffer_;
    size_t frame_buffer_size_ = 0;
    std::vector<uint32_t> filter_buffer_;
    // The VIC-II whose buffer holds, since its frames_ended count stood at
    // exchanged_at_, the front end's old picture in the rows not drawn since
    // (null: none does); and its frames_ended at the last hand-over.
    const Vic* exchanged_vic_ = nullptr;
    uint64_t exchanged_at_ = 0;
    uint64_t handed_frames_ = 0;
    int32_t frame_width_ = kFrameWidth;
    int32_t frame_height_ = kPalFrameHeight;
    std::array<uint8_t, 2> joystick_bytes_{0xFF, 0xFF};
    std::array<int32_t, 2> port_mappings_{0, 4};
    std::array<int32_t, 2> light_gun_x_{0, 0};
    std::array<int32_t, 2> light_gun_y_{0, 0};
    std::array<bool, 2> light_gun_pending_{false, false};
    // Speed measurement: frames since the last measurement, its time on the
    // pacer's clock in seconds (0: none yet) and its result. Status calls are
    // const and measure.
    mutable uint64_t frames_run_ = 0;
    mutable double speed_sample_start_ = 0.0;
    mutable int32_t last_speed_ = 100;
    FramePacer pacer_;
    std::string last_operation_error_;
    bool last_operation_requires_confirmation_ = false;
    std::string last_operation_notice_;
    std::unique_ptr<Impl> impl_;
    // Made for each recording; destroyed before the machine.
    std::unique_ptr<AvRecorder> recorder_;
    // Pictures given to the recording.
    uint64_t recorded_pictures_ = 0;
    // The recording is one of the app's own (startOwnAVRecording).
    bool own_recording_ = false;
    // What the strip said of the last recording cut short, until a Stop
    // says it again.
    std::string recording_cut_note_;
    // The seconds the last stopped recording holds when its size limit ended it.
    std::optional<double> recording_cut_at_;
    // Failed write-backs taken from the media, not yet asked for.
    std::vector<WriteBackFailure> write_back_failures_;
    void collect_write_back_failures();
    std::vector<float> recorder_mono_;
    // Sound taken for a recording that the host has not pulled yet
    // (interleaved, held_sound_channels_ samples a frame); a host that pulls
    // none leaves only the newest.
    std::vector<float> held_sound_;
    int held_sound_channels_ = 1;
    // The part of a sample the frames so far owe the recording.
    double recording_sound_owed_ = 0.0;
    std::array<float, 16> sid_overlay_bars_{};

    CoreConfig config_;
    uint64_t total_frames_ = 0;
    bool warp_audio_ = false;
    std::string documents_dir_;
    std::string assets_root_;
    std::string resources_dir_;
    std::string bundle_rom_folder_;
    std::string user_rom_folder_;
};

}  // namespace vantrel::apple
