/*
 * Test doubles that let the app's emulator screen run without an emulator core, a display or a
 * sound device. FakeBridge answers every IEmulatorBridge call from public fields the test sets and
 * records requests as strings in `calls`, so a test sets fields, drives the screen, then reads
 * back what was asked. The renderer, audio engine, controller host and delegate fakes likewise
 * keep what they receive. ScreenServices owns a manual clock, a main queue and a frame timer read
 * from that clock, audio and in-memory preferences. ScreenRig and TimedScreen derive from it and
 * declare their screen last, so it is built after, and destroyed before, everything it was given.
 * The two log captures redirect a log sink only while they exist.
 */
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_log.h"
#include "app/audio_manager.h"
#include "app/bridge_port.h"
#include "app/emulator_screen.h"
#include "app/frame_renderer.h"
#include "app/frame_timer.h"
#include "app/game_controller_manager.h"
#include "platform/apple/platform_log.h"
#include "platform/common/main_queue.h"
#include "tests/platform/platform_test_support.h"

namespace vantrel::test {

// A bridge that records what the screen asks of it.
class FakeBridge final : public vantrel::app::IEmulatorBridge {
public:
    // Set to false to make initializeWithError fail; bridge_state then stays at kNotInitialized.
    bool init_result = true;
    bool pal = true;
    bool warp = false;
    bool jammed = false;
    // A small state machine: initializeWithError moves it to kPaused, start to kRunning only once
    // initialized, and pause and resume each change it only from the opposite state, so pause
    // before start, or resume while running, leaves it as it was.
    int64_t bridge_state = EmulatorBridge::kNotInitialized;
    int frame_width = 384;
    int frame_height = 272;
    // When set, frames carry a null pixel pointer but keep their width and height.
    bool null_pixels = false;
    // One word per pixel, all the same non-zero value, so a copy can be told from untouched
    // memory. It is sized for the 272-line frame; setPALMode(false) lowers frame_height to 248
    // without shrinking it, so the buffer stays large enough.
    std::vector<uint32_t> pixels = std::vector<uint32_t>(384 * 272, 0xFF123456u);
    // Interleaved samples; getAudioSamples divides the count by audio_channels, so 882 samples are
    // 882 frames in mono and 441 in stereo.
    std::vector<float> audio = std::vector<float>(882, 0.25f);
    int audio_channels = 1;
    std::string screen_text;

    // Counts runFrame calls and also serves as emulatedFrameCount, so every emulated frame
    // advances both.
    int run_calls = 0;
    int audio_calls = 0;
    // Every recorded request as text, such as "load-prg /path run" or "warp on", in call order;
    // count() tallies exact matches.
    std::vector<std::string> calls;

    struct Joystick {
        int64_t port;
        bool up, down, left, right, fire;
    };
    std::vector<Joystick> joysticks;
    std::vector<std::pair<int, int>> pressed;   // bridge order: (row, column)
    // Released keys in the same (row, column) order, kept apart from presses so a test can match
    // each press to its release.
    std::vector<std::pair<int, int>> released;

    // The error is filled only when a pointer is given; on success the bridge is paused rather
    // than running, so start is still needed.
    bool initializeWithError(BridgeError* error) override {
        calls.push_back("initialize");
        if (!init_result) {
            if (error) *error = {std::string(EmulatorBridgeErrorDomain), kBridgeErrorInitFailed,
                                 "Failed to initialize emulator core"};
            return false;
        }
        bridge_state = EmulatorBridge::kPaused;
        return true;
    }
    void start() override {
        calls.push_back("start");
        if (bridge_state != EmulatorBridge::kNotInitialized) bridge_state = EmulatorBridge::kRunning;
    }
    void pause() override {
        calls.push_back("pause");
        if (bridge_state == EmulatorBridge::kRunning) bridge_state = EmulatorBridge::kPaused;
    }
    void resume() override {
        calls.push_back("resume");
        if (bridge_state == EmulatorBridge::kPaused) bridge_state = EmulatorBridge::kRunning;
    }
    int64_t state() const override { return bridge_state; }

    // The frame points into `pixels`, so it stays valid only while that vector is neither resized
    // nor destroyed. Each pixel is four bytes, hence bytesPerRow of width times 4.
    C64VideoFrame frame() const {
        C64VideoFrame f;
        f.pixels = null_pixels ? nullptr : reinterpret_cast<const uint8_t*>(pixels.data());
        f.width = frame_width;
        f.height = frame_height;
        f.bytesPerRow = frame_width * 4;
        return f;
    }
    C64VideoFrame runFrame() override {
        ++run_calls;
        return frame();
    }
    // One emulated frame per tick.
    uint64_t emulatedFrameCount() override { return uint64_t(run_calls); }
    C64VideoFrame currentFrameBuffer() override { return frame(); }
    // The samples point into `audio`; frameCount is an integer division, so a size not divisible
    // by audio_channels drops the remainder.
    C64AudioBuffer getAudioSamples() override {
        ++audio_calls;
        C64AudioBuffer b;
        b.samples = audio.data();
        b.channels = audio_channels;
        b.frameCount = static_cast<int32_t>(audio.size()) / audio_channels;
        return b;
    }
    bool warpMode() override { return warp; }
    bool isPAL() override { return pal; }
    // The frame height follows the mode, 272 lines for PAL and 248 otherwise, while the width
    // stays as set.
    void setPALMode(bool p) override {
        pal = p;
        frame_height = p ? 272 : 248;
    }
    bool cpuJamHalted() override { return jammed; }

    void setJoystickPort(int64_t port, bool up, bool down, bool left, bool right, bool fire) override {
        joysticks.push_back({port, up, down, left, right, fire});
    }
    struct Pointer {
        std::string kind;  // "pot 1", "pot 2", "trigger", "pen"
        float x, y;
    };
    std::vector<Pointer> pointers;
    // The kind names the port, so port 2 is recorded as "pot 2".
    void setPointerPositionForPort(int64_t port, float x, float y) override {
        pointers.push_back({"pot " + std::to_string(port), x, y});
    }
    void triggerLightPenAt(float x, float y) override { pointers.push_back({"trigger", x, y}); }
    void setLightPenPositionAt(float x, float y) override { pointers.push_back({"pen", x, y}); }
    void pressKeyRow(int row, int column) override { pressed.emplace_back(row, column); }
    void releaseKeyRow(int row, int column) override { released.emplace_back(row, column); }
    void setRestoreKey(bool down) override { calls.push_back(down ? "restore-down" : "restore-up"); }
    void typeString(const std::string& text) override { calls.push_back("type " + text); }
    std::string getScreenText() override { return screen_text; }
    // What basicWaitsAtReady answers; it starts true.
    bool basic_ready = true;
    bool basicWaitsAtReady() override { return basic_ready; }
    bool typed_text_pending = false;
    bool typeAheadPending() override { return typed_text_pending; }
    // Fresh Start and Run fails with magic_error when it is set.
    std::optional<std::string> magic_error;
    // The call is recorded before the outcome is decided, so a refused load still shows in
    // `calls`; a failure carries kBridgeErrorLoadRefused with the magic_error text.
    bool magicLoadFile(const std::string& path, BridgeError* error) override {
        calls.push_back("magic-load " + path);
        if (!magic_error) return true;
        if (error) *error = {std::string(EmulatorBridgeErrorDomain), kBridgeErrorLoadRefused, *magic_error};
        return false;
    }

    // Plain opens by kind fail with open_error when it is set; a mounted
    // disk lists `directory`, and a disk loaded again gets back the
    // directory it had when prepareMagicLoadAndRun took it away.
    std::optional<std::string> open_error;
    bool disk_mounted = false;
    std::optional<std::vector<DiskDirectoryRecord>> directory;
    std::optional<std::vector<DiskDirectoryRecord>> directory_before_prepare;
    // Shared by every plain open: records the call first, then fails with open_error when it is
    // set, filling the error only if a pointer is given.
    bool open(const std::string& call, BridgeError* error) {
        calls.push_back(call);
        if (!open_error) return true;
        if (error) *error = {std::string(EmulatorBridgeErrorDomain), kBridgeErrorLoadRefused, *open_error};
        return false;
    }
    bool loadPRG(const std::string& path, bool autoRun, BridgeError* error) override {
        return open("load-prg " + path + (autoRun ? " run" : ""), error);
    }
    // A failed open leaves the mount state untouched. On success the disk counts as mounted and
    // disk_file gets only the name part of the path, so "/data/game.d64" becomes "game.d64".
    bool loadDisk(const std::string& path, int drive, BridgeError* error) override {
        if (!open("load-disk " + path + " " + std::to_string(drive), error)) return false;
        disk_mounted = true;
        disk_file = std::filesystem::path(path).filename().string();
        // A directory cleared by prepareMagicLoadAndRun comes back from directory_before_prepare;
        // a directory still set is kept.
        if (!directory) directory = directory_before_prepare;
        return true;
    }
    bool hasDiskMounted() override { return disk_mounted; }
    // The disk in drive 8 by its file name: a plain disk open puts its file
    // there, a test what an archive or a swap would.
    std::optional<std::string> disk_file;
    std::optional<std::string> diskFileName() override { return disk_file; }
    std::optional<std::vector<DiskDirectoryRecord>> diskDirectory() override { return directory; }
    void loadFromDiskFile(const std::string& name, bool autoRun) override {
        calls.push_back("from-disk " + name + (autoRun ? " run" : ""));
    }
    bool loadCartridge(const std::string& path, BridgeError* error) override { return open("load-crt " + path, error); }
    bool loadTape(const std::string& path, BridgeError* error) override { return open("load-tape " + path, error); }
    bool attachTape(const std::string& path, BridgeError* error) override {
        return open("attach-tape " + path, error);
    }
    bool loadSID(const std::string& path, BridgeError* error) override { return open("load-sid " + path, error); }
    bool loadTapecart(const std::string& path, BridgeError* error) override {
        return open("load-tcrt " + path, error);
    }

    // Status and settings: fields the test sets, calls it reads back.
    int speed_percent = 100;
    // Port 1 reads the default-constructed first entry, and any other port reads the second, which
    // is preset with non-default values.
    vantrel::app::C64JoystickStatus port_status[2] = {{}, {true, 0, false, false, false, false, 4}};
    bool meters = false;
    int sid_count = 1;
    // getSidVoiceMeters copies three entries per requested count but never more than these nine.
    std::vector<vantrel::app::C64SidVoiceMeter> voice_meters = std::vector<vantrel::app::C64SidVoiceMeter>(9);
    std::string profile_code = "ST";
    std::optional<std::string> cartridge_type;
    vantrel::app::C64DriveStatus drive;
    vantrel::app::C64TapecartStatus tapecart;
    vantrel::app::C64TapeStatus tape;
    std::optional<std::string> tapecart_name;
    std::optional<std::string> tape_name;
    std::optional<std::string> loader_message;
    bool loader_error = false;
    bool recording = false;
    std::optional<std::string> jam_text;
    bool scpu_available = false;
    bool scpu_enabled = false;
    bool scpu_active = false;
    int scpu_mhz = 20;
    bool sid_player = false;
    std::vector<std::pair<int64_t, int>> mappings;  // (port, mapping id) sent

    void setWarpMode(bool on) override {
        warp = on;
        calls.push_back(on ? "warp on" : "warp off");
    }
    void setControlPortMapping(int64_t port, int mappingType) override { mappings.emplace_back(port, mappingType); }
    void resetSpeedTracking() override { calls.push_back("reset-speed"); }
    int warpSpeedPercent() override { return speed_percent; }
    // Index 0 answers only port 1; every other port number, including 0 or 3, reads index 1.
    vantrel::app::C64JoystickStatus joystickStatusForPort(int64_t port) override {
        return port_status[port == 1 ? 0 : 1];
    }
    bool showMeters() override { return meters; }
    void setShowMeters(bool on) override {
        meters = on;
        calls.push_back(on ? "meters on" : "meters off");
    }
    int activeSidCount() override { return sid_count; }
    // For count 2 it copies entries 0 to 5; for count 4 it stops at 9 entries, and `out` must have
    // room for that many.
    void getSidVoiceMeters(vantrel::app::C64SidVoiceMeter* out, int count) override {
        for (int i = 0; i < 3 * count && i < 9; ++i) out[i] = voice_meters[size_t(i)];
    }
    std::string currentRomProfileCode() override { return profile_code; }
    bool cartridgeLoaded() override { return cartridge_type.has_value(); }
    std::optional<std::string> cartridgeTypeName() override { return cartridge_type; }
    vantrel::app::C64DriveStatus driveStatusAtIndex(int) override { return drive; }
    vantrel::app::C64TapecartStatus tapecartStatus() override { return tapecart; }
    vantrel::app::C64TapeStatus tapeStatus() override { return tape; }
    std::optional<std::string> tapecartImageName() override { return tapecart_name; }
    std::optional<std::string> tapeFilename() override { return tape_name; }
    std::optional<std::string> loaderStatusMessage() override { return loader_message; }
    bool loaderStatusIsError() override { return loader_error; }
    bool isAVRecording() override { return recording; }
    std::optional<std::string> cpuJamStatusText() override { return jam_text; }
    bool superCpuAvailable() override { return scpu_available; }
    bool superCpuEnabled() override { return scpu_enabled; }
    bool superCpuActive() override { return scpu_active; }
    int superCpuMHz() override { return scpu_mhz; }
    bool toggleSuperCpuSpeed() override {
        // Any speed of 20 or above drops to 1, anything below goes to 20, so repeated toggles
        // alternate 20, 1, 20, and each records "scpu" with the new value.
        scpu_mhz = scpu_mhz >= 20 ? 1 : 20;
        calls.push_back("scpu " + std::to_string(scpu_mhz));
        return true;
    }
    // The speed follows the current PAL flag, so setPALMode changes the answer.
    double currentCpuMHz() override { return pal ? 0.985248 : 1.022727; }
    void setSidCount(int count) override { calls.push_back("sid-count " + std::to_string(count)); }
    bool setUsingNewSidEngine(bool on) override {
        calls.push_back(std::string("sid-engine ") + (on ? "new" : "old"));
        return on;
    }
    void setUsingNewSidSimpler(bool on) override { calls.push_back(std::string("sid-simpler ") + (on ? "on" : "off")); }
    bool sidPlayerActive() override { return sid_player; }
    bool sidNextSong() override {
        calls.push_back("sid-next");
        return true;
    }
    bool sidPreviousSong() override {
        calls.push_back("sid-previous");
        return true;
    }

    // Saved states: a list the test fills; loads answer load_results in turn.
    std::vector<SnapshotListRecord> snapshots;
    std::vector<BridgeError> load_results;  // code 0: success
    bool save_result = true;
    std::vector<std::vector<uint8_t>> saved_previews;
    bool delete_result = true;

    // A null preview is kept as an empty vector, so saved_previews has one entry for every save
    // attempt, whatever save_result says.
    bool saveManualStateWithPreview(const std::vector<uint8_t>* preview) override {
        saved_previews.push_back(preview ? *preview : std::vector<uint8_t>{});
        return save_result;
    }
    // Reports the first record of the list as the latest, or an empty string when the list is
    // empty.
    std::string latestManualSnapshotURLIfAvailable() override {
        return snapshots.empty() ? std::string() : snapshots.front().path;
    }
    // Each call takes one answer from the front of load_results; once they run out every load
    // succeeds. With load_results holding a failure and then a code-0 entry, the first load fails
    // with that error and the second succeeds.
    bool loadStateAtURL(const std::string& path, bool allowRomFallback, BridgeError* error) override {
        calls.push_back("load " + path + (allowRomFallback ? " fallback" : ""));
        if (load_results.empty()) return true;
        const BridgeError r = load_results.front();
        load_results.erase(load_results.begin());
        if (r.code == 0) return true;
        if (error) *error = r;
        return false;
    }
    // On success every record with that exact path is dropped; a failure leaves the list as it
    // was.
    bool deleteManualStateAtURL(const std::string& path, BridgeError* error) override {
        calls.push_back("delete " + path);
        if (!delete_result) {
            if (error) *error = {std::string(EmulatorBridgeErrorDomain), kBridgeErrorLoadRefused, "Cannot delete"};
            return false;
        }
        snapshots.erase(std::remove_if(snapshots.begin(), snapshots.end(),
                                       [&](const SnapshotListRecord& r) { return r.path == path; }),
                        snapshots.end());
        return true;
    }
    std::vector<SnapshotListRecord> manualSnapshotList() override { return snapshots; }

    bool autosuspend_save_result = true;
    bool autosuspend_restore_result = false;
    bool saveAutosuspendState() override {
        calls.push_back("autosuspend-save");
        return autosuspend_save_result;
    }
    bool restoreAutosuspendStateIfAvailable() override {
        calls.push_back("autosuspend-restore");
        return autosuspend_restore_result;
    }
    std::string write_failure;
    std::string stateWriteFailure() override { return write_failure; }
    std::string autosuspendFailure() override { return {}; }
    std::string autosuspendReadRefusal() override { return {}; }
    std::string lastSessionNotKept() override { return {}; }
    std::string stateSlotPassedOver() override { return {}; }
    // Reports whether a recording was running, so a second call in a row returns false.
    bool stopAVRecording() override {
        calls.push_back("stop-recording");
        const bool was = recording;
        recording = false;
        return was;
    }

    // Machine control, media and options: fields the test sets, calls it reads back.
    std::vector<RomProfileRecord> rom_profiles;
    std::vector<std::string> rom_codes;
    bool rom_switch_result = true;
    bool scpu_switch_result = true;
    std::string firmware = "auto";
    bool firmware_available = false;
    std::optional<std::string> drive_model = std::string("SOFT");
    bool drive_on = false;
    bool disk_inserted = false;
    std::vector<vantrel::app::DriveConfigurationRecord> drive_configs;
    // What hasDiskMounted and diskDirectory answer once prepareMagicLoadAndRun ran.
    bool disk_kept_after_prepare = true;
    bool forensic = false;
    bool resid_possible = false;
    bool new_engine = true;
    bool simpler = false;
    bool disk_sounds = false, auto_warp = true, simons = false, host_speed = false, fix_quirks = false,
         patch_multiply = false;
    bool av_start_result = true;

    void softReset() override { calls.push_back("soft-reset"); }
    void hardReset(bool = false) override { calls.push_back("hard-reset"); }
    // With disk_kept_after_prepare false, the disk is unmounted and its directory moved into
    // directory_before_prepare, where the next successful loadDisk finds it.
    void prepareMagicLoadAndRun() override {
        calls.push_back("prepare-magic");
        if (!disk_kept_after_prepare) {
            disk_mounted = false;
            disk_file.reset();
            directory_before_prepare = directory;
            directory.reset();
        }
    }
    std::vector<RomProfileRecord> allRomProfiles() override { return rom_profiles; }
    std::vector<std::string> availableRomProfileCodes() override { return rom_codes; }
    bool setRomProfileWithRebootCode(const std::string& code) override {
        calls.push_back("rom " + code);
        return rom_switch_result;
    }
    // scpu_enabled changes only when the switch succeeds, so a failed switch leaves the earlier
    // setting.
    bool setSuperCpuEnabledWithReboot(bool on) override {
        calls.push_back(std::string("scpu-reboot ") + (on ? "on" : "off"));
        if (scpu_switch_result) scpu_enabled = on;
        return scpu_switch_result;
    }
    std::string superCpuFirmwareSelector() override { return firmware; }
    void setSuperCpuFirmwareSelector(const std::string& selector) override {
        calls.push_back("firmware " + selector);
        firmware = selector;
    }
    bool superCpuFirmwareAvailable() override { return firmware_available; }
    std::optional<std::string> driveModelNameForDevice(int) override { return drive_model; }
    bool isDriveOnForDevice(int) override { return drive_on; }
    bool hasDiskInsertedForDevice(int) override { return disk_inserted; }
    std::vector<vantrel::app::DriveConfigurationRecord> availableDriveConfigurationsForDevice(int) override {
        return drive_configs;
    }
    bool switchDriveModel(const std::string& model, const std::string& rom, int device) override {
        calls.push_back("drive " + model + " " + rom + " " + std::to_string(device));
        return true;
    }
    // Answers whether a disk was inserted but never clears disk_inserted, so repeated ejects give
    // the same answer.
    bool ejectDiskForDevice(int device) override {
        calls.push_back("eject " + std::to_string(device));
        return disk_inserted;
    }
    bool attachNextDiskImageForDevice(int device) override {
        calls.push_back("next-disk " + std::to_string(device));
        return false;
    }
    // What the next takeWriteBackFailures hands over.
    std::vector<WriteBackFailure> write_back_failures;
    // What each writeBackMedia leaves to be said, as a write-back that fails.
    std::vector<WriteBackFailure> failing_write_backs;
    // Appends the failing write-backs on every call, so two calls without a take in between queue
    // each failure twice.
    void writeBackMedia() override {
        write_back_failures.insert(write_back_failures.end(), failing_write_backs.begin(), failing_write_backs.end());
    }
    // Hands over and empties the pending failures, so a second take returns nothing until
    // writeBackMedia runs again.
    std::vector<WriteBackFailure> takeWriteBackFailures() override { return std::exchange(write_back_failures, {}); }
    bool hasForensicImage() override { return forensic; }
    std::optional<std::string> forensicDiskLabelForDevice(int) override { return std::nullopt; }
    void detachTape() override { calls.push_back("detach-tape"); }
    void datasettePlay() override { calls.push_back("datasette play"); }
    void datasetteStop() override { calls.push_back("datasette stop"); }
    void datasetteRecord() override { calls.push_back("datasette record"); }
    void datasetteRewind() override { calls.push_back("datasette rewind"); }
    void datasetteFastForward() override { calls.push_back("datasette fast-forward"); }
    void datasetteResetCounter() override { calls.push_back("datasette reset-counter"); }
    bool canUseResidEngine() override { return resid_possible; }
    bool usingNewSidEngine() override { return new_engine; }
    bool usingNewSidSimpler() override { return simpler; }
    bool diskSoundsEnabled() override { return disk_sounds; }
    void setDiskSoundsEnabled(bool on) override { option("disk-sounds", disk_sounds, on); }
    bool autoWarpEnabled() override { return auto_warp; }
    void setAutoWarpEnabled(bool on) override { option("auto-warp", auto_warp, on); }
    bool simonsBasicEnabled() override { return simons; }
    void setSimonsBasicEnabled(bool on) override { option("simons", simons, on); }
    bool hostSpeedEnabled() override { return host_speed; }
    void setHostSpeedEnabled(bool on) override { option("host-speed", host_speed, on); }
    bool fixBasicQuirksEnabled() override { return fix_quirks; }
    void setFixBasicQuirksEnabled(bool on) override { option("fix-quirks", fix_quirks, on); }
    bool patchMultiplyBugEnabled() override { return patch_multiply; }
    void setPatchMultiplyBugEnabled(bool on) override { option("patch-multiply", patch_multiply, on); }
    bool startOwnAVRecording(const std::string&, const std::string& path, BridgeError*) override {
        calls.push_back("record " + path);
        // The recording flag follows the configured result, so a failed start leaves no recording
        // to stop.
        recording = av_start_result;
        return av_start_result;
    }
    bool startAutoinputRecording(const std::string& path, BridgeError*) override {
        calls.push_back("autoinput " + path);
        return false;
    }
    bool stopAutoinputRecording() override {
        calls.push_back("stop-autoinput");
        return false;
    }
    bool stopAutoinputReplay() override {
        calls.push_back("stop-replay");
        return false;
    }
    bool saveConfigurationInCFG(BridgeError*) override {
        calls.push_back("save-cfg");
        return true;
    }
    bool triggerTimeTravelRewind() override {
        calls.push_back("rewind");
        return true;
    }
    int64_t history_mb = 64;
    int64_t timeTravelMemoryBudgetMB() override { return history_mb; }
    void setTimeTravelMemoryBudgetMB(int64_t megabytes) override {
        calls.push_back("history " + std::to_string(megabytes) + " MB");
        history_mb = megabytes;
    }
    // Sets the flag and records the change, so setAutoWarpEnabled(false) adds "auto-warp off" to
    // `calls`.
    void option(const char* name, bool& value, bool on) {
        value = on;
        calls.push_back(std::string(name) + (on ? " on" : " off"));
    }
    // Counts exact matches only; "load-prg /a" does not match "load-prg /a run".
    int count(const std::string& call) const { return int(std::count(calls.begin(), calls.end(), call)); }
};

// A renderer that keeps what the frame loop gives it.
class FakeRenderer final : public vantrel::app::FrameRenderer {
public:
    bool has_texture = false;
    int width = 1;
    int height = 1;
    int setups = 0;
    int copies = 0;
    int copied_width = 0;
    int copied_height = 0;
    // The last pointer handed to replaceRegion, stored as given; it is valid only while the
    // caller's buffer lives.
    const uint8_t* copied_pixels = nullptr;

    bool hasTexture() const override { return has_texture; }
    int textureWidth() const override { return width; }
    int textureHeight() const override { return height; }
    // Sizes below 1 are raised to 1, so a 0 by -5 request gives a 1 by 1 texture; each call counts
    // as one setup.
    void setupTexture(int w, int h) override {
        has_texture = true;
        width = w < 1 ? 1 : w;
        height = h < 1 ? 1 : h;
        ++setups;
    }
    void replaceRegion(int w, int h, const uint8_t* pixels, int) override {
        ++copies;
        copied_width = w;
        copied_height = h;
        copied_pixels = pixels;
    }
};

// An audio engine without a device: the test pulls the output itself.
class FakeAudioEngine final : public vantrel::app::AudioEngine {
public:
    // Kept outside the engine so the test can still read counts and pull output through `render`
    // while the AudioManager owns the engine. It must outlive the engine, which ScreenServices
    // ensures by declaring it first.
    struct Shared {
        bool build_ok = true;
        bool running = false;
        int builds = 0;
        int starts = 0;
        int stops = 0;
        int destroys = 0;
        int channels = 0;
        float volume = -1.0f;
        Render render;
    };

    explicit FakeAudioEngine(Shared& s) : s_(s) {}

    // Every attempt is counted, failed ones included; a failed build leaves channels and render as
    // they were.
    bool build(double, int channels, Render render, std::string* error) override {
        ++s_.builds;
        if (!s_.build_ok) {
            if (error) *error = "no device here";
            return false;
        }
        s_.channels = channels;
        s_.render = std::move(render);
        return true;
    }
    // Drops the render callback and stops, so nothing can be pulled after a destroy.
    void destroy() override {
        ++s_.destroys;
        s_.render = nullptr;
        s_.running = false;
    }
    bool start(std::string*) override {
        ++s_.starts;
        s_.running = true;
        return true;
    }
    void stop() override {
        ++s_.stops;
        s_.running = false;
    }
    bool running() const override { return s_.running; }
    void set_output_volume(float v) override { s_.volume = v; }

private:
    Shared& s_;
};

// A host with a keyboard and whatever controllers the test puts there.
class FakeControllerHost final : public vantrel::app::GameControllerHost {
public:
    // The controllers the host reports, returned as copies on each call.
    std::vector<vantrel::app::GameController> present;
    bool keyboard = true;
    std::vector<vantrel::app::GameController> controllers() override { return present; }
    bool hasKeyboard() override { return keyboard; }
};

// Everything the controller manager reports, one line per report.
class RecordingDelegate final : public vantrel::app::GameControllerManagerDelegate {
public:
    std::vector<std::string> reports;

    void controllerDidConnect(const vantrel::app::GameController& c) override {
        reports.push_back("connect " + std::to_string(c.id));
    }
    void controllerDidDisconnect(const vantrel::app::GameController& c) override {
        reports.push_back("disconnect " + std::to_string(c.id));
    }
    // Values are written with %g, so x 0.5, y -1 and fire pressed give "controller 0 x=0.5 y=-1
    // fire=1 fire2=0" for index 0.
    void controllerInput(float x, float y, bool fire, bool fire2, int index) override {
        char line[96];
        std::snprintf(line, sizeof line, "controller %d x=%g y=%g fire=%d fire2=%d", index, x, y, fire, fire2);
        reports.push_back(line);
    }
    // One letter per pressed input and a dash otherwise, so up with fire gives "joy U---F-".
    void keyboardJoystickInput(bool up, bool down, bool left, bool right, bool fire, bool fire2) override {
        reports.push_back(std::string("joy ") + (up ? "U" : "-") + (down ? "D" : "-") + (left ? "L" : "-") +
                          (right ? "R" : "-") + (fire ? "F" : "-") + (fire2 ? "2" : "-"));
    }
    void keyboardMatrixInput(int row, int column, bool pressed) override {
        reports.push_back("key " + std::to_string(row) + "," + std::to_string(column) + (pressed ? " down" : " up"));
    }
    void keyboardRestoreKey(bool pressed) override { reports.push_back(pressed ? "restore down" : "restore up"); }
};

// Takes the interface's log lines for the life of the object; afterwards
// they are dropped again, as for every test.
class UiLogCapture {
public:
    // The sink refers to this object, which is why the destructor replaces it with one that drops
    // every line.
    UiLogCapture() {
        vantrel::app::set_ui_log_sink([this](const std::string& l) { lines.push_back(l); });
    }
    ~UiLogCapture() { vantrel::app::set_ui_log_sink([](const std::string&) {}); }
    std::vector<std::string> lines;
};

// What a screen over fakes runs on besides its bridge: sound without a
// device, a display link and main queue on a clock the test moves, and
// preferences in memory. A rig derives from it, so these outlive its screen.
struct ScreenServices {
    // Moves the clock, runs the jobs that fell due, then the screen's timers.
    void tick(vantrel::app::EmulatorScreen& screen, double ms) {
        // The clock moves first so the queue sees jobs that are now due, and those jobs run before
        // the screen's timers react.
        clock.advance_ms(ms);
        queue.runPending();
        screen.updateTimers();
    }

    // Members are built in declaration order: the engine state comes before `audio`, whose engine
    // refers to it, and `clock` before the frame timer and queue that read it.
    FakeAudioEngine::Shared engine;
    vantrel::app::AudioManager audio{std::make_unique<FakeAudioEngine>(engine)};
    ManualClock clock;
    vantrel::app::FrameTimer link{clock};
    vantrel::MainQueue queue{
        [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock.now)); }};
    vantrel::app::MemoryPreferences prefs;
};

// An emulator screen over a fake bridge and the services above.
struct ScreenRig : ScreenServices {
    // Declared before the screen, which holds it and is destroyed first.
    FakeBridge bridge;
    vantrel::app::EmulatorScreen screen{bridge, audio, link, prefs};
};

// A local date and time as the wall clock gives it, for the names made
// from it (screenshots, recordings).
inline std::chrono::system_clock::time_point local_time(int y, int mo, int d, int h, int mi, int s) {
    // std::tm counts years from 1900 and months from zero; tm_isdst of -1 lets mktime decide
    // whether daylight saving applies.
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

// A screen over fakes whose time (media clock, main queue, wall clock) is
// moved by the test, in a 1048 by 600 window.
struct TimedScreen : ScreenServices {
    using Idiom = vantrel::app::IDeviceInfo::Idiom;
    // Wires the screen to the test's clock, queue, device info and wall clock before start() is
    // called; the wall clock reads `wall` on each call, so a test moves it by assigning that
    // field.
    explicit TimedScreen(Idiom idiom = Idiom::pad) : device(idiom) {
        screen.setClock(clock);
        screen.setMainQueue(queue);
        screen.setDeviceInfo(&device);
        screen.setWallClock([this] { return wall; });
        screen.setViewBounds({0, 0, 1048, 600}, {});
    }
    // Runs the view's load and appear steps in that order, after the constructor has wired the
    // screen.
    void start() {
        screen.viewDidLoad();
        screen.viewDidAppear();
    }
    void advance_ms(double ms) { tick(screen, ms); }
    // True only when one element matches both kind and text exactly.
    bool has(const std::string& kind, const std::string& text) const {
        for (const vantrel::app::SheetElement& e : screen.elements()) {
            if (e.kind == kind && e.text == text) return true;
        }
        return false;
    }
    // The newest alert, or null when none is shown.
    const vantrel::app::Alert* alert() const { return screen.alerts().empty() ? nullptr : &screen.alerts().back(); }

    // Declared before the screen so the bridge and device info exist when the screen is built and
    // outlive it.
    FakeBridge bridge;
    vantrel::app::FixedDeviceInfo device;
    std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
    vantrel::app::EmulatorScreen screen{bridge, audio, link, prefs};
};

// Takes the platform layer's log lines (the file management's
// "[CloudStorageManager]", "[ICloudAssets]", "[AssetsBrowser]") for the life
// of the object.
class SystemLogCapture {
public:
    SystemLogCapture() {
        vantrel::apple::set_system_log_sink([this](const std::string& l) { lines.push_back(l); });
    }
    // Clears the sink rather than restoring an earlier one, so no lambda referring to this object
    // stays installed.
    ~SystemLogCapture() { vantrel::apple::set_system_log_sink(nullptr); }
    // True only for an exact whole-line match.
    bool has(const std::string& line) const {
        for (const std::string& l : lines) {
            if (l == line) return true;
        }
        return false;
    }
    std::vector<std::string> lines;
};

}  // namespace vantrel::test
