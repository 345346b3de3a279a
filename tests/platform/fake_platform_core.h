/*
 * Stands in for the platform core behind EmulatorBridge: commands are written as short text lines
 * into calls, and queries answer from public fields a test sets before driving the bridge.
 * Commands and many queries pass through record, which also copies the line to an optional outside
 * vector and then runs an optional probe. Loads and swaps share media_result; rewind, recording
 * and configuration share tool_result; status getters share flag, number and text. FakeCoreBridge
 * builds a bridge that owns such a fake while keeping a plain pointer to it for the test.
 */
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <memory>

#include "platform/apple/emulator_bridge.h"
#include "platform/apple/platform_core_interface.h"

namespace vantrel::test {

// A platform core that records what the bridge asks of it.
class FakePlatformCore final : public vantrel::apple::IPlatformCore {
public:
    // Gives each pixel index a value. The top eight bits are always set, and the lower 24 are the
    // index times a fixed constant, truncated to 32 bits and shifted right by 8.
    static uint32_t pattern(size_t i) { return 0xFF000000u | uint32_t(i * 2654435761u) >> 8; }

    // Behaviour.
    bool init_result = true;
    // Loads, swaps, profile changes and deletes fail unless a test sets this.
    bool media_result = false;
    bool supercpu_result = true;
    // What lastOperationError returns; each read is counted in error_reads.
    std::string error_text;
    bool requires_confirmation = false;
    // getAudioSamples writes count times this many floats, so the buffer it gets must hold that
    // many.
    int channels = 1;
    // getFrameDimensions returns these, and initialize sizes pixels from width and height; the
    // test file expects 4 * 384 bytes per row with these values.
    vantrel::apple::FrameDimensions dims{384, 272, 4};
    // Only isWarpMode reads this; setWarpMode records a line and leaves it as it is.
    bool warp_in_effect = false;
    // A call runs every frame it may (a paced host catching up), not one.
    bool runs_every_frame_allowed = false;

    // What happened.
    int init_calls = 0;
    // Copy of the config from the latest initialize, kept even when that call fails.
    vantrel::apple::CoreConfig last_config;
    int shutdown_calls = 0;
    // frames_run adds 1 per call, or max_frames when runs_every_frame_allowed is set;
    // emulatedFrameCount reports frames_run.
    int run_calls = 0;
    uint64_t frames_run = 0;
    uint32_t last_max_frames = 0;
    // -1 until getAudioSamples is first called, so a request of 0 can be told from no request.
    int audio_requested = -1;
    // mutable because const getters record too.
    mutable std::vector<std::string> calls;
    // Also receives every call, for a caller that outlives the core.
    std::vector<std::string>* echo = nullptr;
    // Runs inside every recorded call (a test looking at the bridge then).
    std::function<void()> probe;
    // The line is in calls and echo before probe runs, so a probe sees the call that triggered it.
    void record(const std::string& call) const {
        calls.push_back(call);
        if (echo) echo->push_back(call);
        if (probe) probe();
    }
    // mutable so the const lastOperationError can count; a test checks it stays 0 when no error
    // object was passed.
    mutable int error_reads = 0;
    // Empty until the first successful initialize, and frameBuffer reports nullptr while it is.
    std::vector<uint32_t> pixels;

    // Counts the call and keeps the config whatever the result. Only success sizes pixels to width
    // * height and fills them with pattern: with the default dims that is 384 * 272 = 104448
    // entries. A failed call leaves any earlier pixels as they were.
    bool initialize(const vantrel::apple::CoreConfig& config) override {
        ++init_calls;
        last_config = config;
        if (init_result) {
            pixels.resize(size_t(dims.width) * dims.height);
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = pattern(i);
        }
        return init_result;
    }
    // Only counts: pixels stay, so frameBuffer still returns them after shutdown.
    void shutdown() override { ++shutdown_calls; }
    // Keeps the last limit, so a test can see what the bridge allowed.
    void runFrameAtMost(uint32_t max_frames) override {
        ++run_calls;
        last_max_frames = max_frames;
        frames_run += runs_every_frame_allowed ? max_frames : 1;
    }
    vantrel::apple::FrameDimensions getFrameDimensions() const override { return dims; }
    const uint32_t* frameBuffer() const override { return pixels.empty() ? nullptr : pixels.data(); }
    // Writes count * channels samples of 0.25 and returns count whatever the channel count, so
    // with channels 0 nothing is written.
    int getAudioSamples(float* buffer, int count) override {
        audio_requested = count;
        for (int i = 0; i < count * channels; ++i) buffer[i] = 0.25f;
        return count;
    }
    int getAudioChannels() const override { return channels; }
    bool isWarpMode() const override { return warp_in_effect; }
    // Records only; warp_in_effect is what the bridge reads back.
    void setWarpMode(bool on) override { record(std::string("warp ") + (on ? "on" : "off")); }
    void setWarpAudioEnabled(bool on) override { record(std::string("warp audio ") + (on ? "on" : "off")); }
    uint64_t emulatedFrameCount() const override { return frames_run; }

    // After the port's numeric value comes one letter per pressed direction, in the order up,
    // down, left, right, fire, with a dash for each released one.
    void setJoystick(vantrel::apple::JoystickPort port, const vantrel::apple::JoystickState& s) override {
        record("joystick " + std::to_string(int(port)) + " " + (s.up ? "U" : "-") +
                        (s.down ? "D" : "-") + (s.left ? "L" : "-") + (s.right ? "R" : "-") +
                        (s.fire ? "F" : "-"));
    }
    void setControlPortMapping(int port, int mapping) override {
        record("mapping " + std::to_string(port) + " " + std::to_string(mapping));
    }
    void setPointerPosition(int port, float, float) override {
        record("pointer " + std::to_string(port));
    }
    void triggerLightPen(float, float) override { record("trigger"); }
    void setLightPenPosition(float, float) override { record("pen"); }
    void pressKey(int row, int column) override {
        record("press " + std::to_string(row) + "," + std::to_string(column));
    }
    void releaseKey(int row, int column) override {
        record("release " + std::to_string(row) + "," + std::to_string(column));
    }
    void setRestoreKey(bool down) override { record(down ? "restore down" : "restore up"); }
    void releaseAllKeys() override { record("release all"); }
    void typeString(const std::string& text) override { record("type " + text); }
    void softReset() override { record("soft reset"); }
    void hardReset(bool = false) override { record("hard reset"); }
    void prepareMagicLoadAndRun() override { record("prepare"); }
    bool setSuperCpuFirmwareSelector(const std::string& selector) override {
        record("supercpu firmware " + selector);
        return true;
    }
    bool setSuperCpuEnabledWithReboot(bool on) override {
        record(std::string("supercpu ") + (on ? "on" : "off"));
        return supercpu_result;
    }
    void setVideoStandard(int standard) override {
        record("standard " + std::to_string(standard));
        // Standard 0 sets a height of 272 and any other value 248. isPAL reads the height back, so
        // it answers true only after standard 0 or with the default dims.
        dims.height = standard == 0 ? 272 : 248;
    }
    bool isPAL() const override { return dims.height == 272; }
    std::string getScreenText() const override { return "READY."; }

    // Shared by every load: records the line, then answers media_result, so one field switches all
    // of them.
    bool media(const std::string& what) {
        record(what);
        return media_result;
    }
    // Records the size only, so two programs of equal length look the same here; the second
    // argument is ignored.
    bool loadPRG(const std::vector<uint8_t>& data, bool) override {
        return media("prg " + std::to_string(data.size()));
    }
    bool magicLoadFile(const std::string& p) override { return media("magic " + p); }
    bool attachD64FromPath(const std::string& p) override { return media("disk " + p); }
    bool loadCRTFromPath(const std::string& p) override { return media("crt " + p); }
    bool loadTAPFromPath(const std::string& p) override { return media("tap " + p); }
    bool loadSIDFromPath(const std::string& p, int song) override {
        return media("sid " + p + " " + std::to_string(song));
    }
    bool loadTCRTFromPath(const std::string& p) override { return media("tcrt " + p); }
    bool attachTAP(const std::string& p) override { return media("attach " + p); }
    // Always true, so path checks never stop a load in these tests.
    bool isSupportedMediaPath(const std::string&) const override { return true; }
    bool isSnapshotPath(const std::string&) const override { return true; }

    // Saved states: saveState hands out `state_bytes`, loadState keeps what
    // it was given; both answer `state_result`.
    bool state_result = true;
    // Three bytes copied into out by a successful saveState.
    std::vector<uint8_t> state_bytes{'V', 'A', 'N'};
    std::vector<uint8_t> loaded_state;
    std::string next_snapshot_path;
    std::string latest_snapshot_path;
    std::vector<Snapshot::Entry> snapshot_entries;
    // out is replaced only when state_result is true; the line notes whether a preview was passed.
    bool saveState(std::vector<uint8_t>& out, const std::vector<uint8_t>* preview) override {
        record("save state" + std::string(preview ? " with preview" : ""));
        if (state_result) out = state_bytes;
        return state_result;
    }
    // Keeps the data even when state_result is false, so a test can check what was handed over
    // either way.
    bool loadState(const std::vector<uint8_t>& data, bool allow, const std::string& folder) override {
        record(std::string("load state") + (allow ? " with fallback" : "") + " from " + folder);
        loaded_state = data;
        return state_result;
    }
    // Answers the field as set; the pointer argument is not written.
    std::string makeNextSnapshotPath(std::string*) override { return next_snapshot_path; }
    std::string findLatestSnapshotPath() override { return latest_snapshot_path; }
    std::vector<Snapshot::Entry> listSnapshots(size_t) override { return snapshot_entries; }
    bool deleteSnapshot(const std::string& p) override { return media("delete " + p); }

    // Returns a reference to error_text, so it stays valid as long as the fake does; each read is
    // counted, also from const code.
    const std::string& lastOperationError() const override {
        ++error_reads;
        return error_text;
    }
    bool lastOperationRequiresConfirmation() const override { return requires_confirmation; }

    // Rewind, recording and the configuration file answer `tool_result`.
    bool tool_result = true;
    bool recording = false;
    // Like media, but for rewind, recording and configuration saving, answering tool_result.
    bool tool(const std::string& what) {
        record(what);
        return tool_result;
    }
    // The line includes run_calls, so a test can see how many frame runs the bridge asked for
    // before the rewind.
    bool triggerTimeTravelRewind() override { return tool("rewind after " + std::to_string(run_calls)); }
    bool triggerTimeTravelForward() override { return tool("forward"); }
    bool startAnimatedTimeTravel(uint64_t index, bool pause) override {
        return tool("travel " + std::to_string(index) + (pause ? " pause" : ""));
    }
    void stepTimeTravelDelta(float delta) override { record("scrub " + std::to_string(delta)); }
    // Records each query and always answers false.
    bool isTimeTravelAnimating() const override {
        record("animating");
        return false;
    }
    // 64 shifted left by 20 is 67108864 bytes; the setter records the new value and keeps it for
    // the getter.
    uint64_t budget = uint64_t(64) << 20;
    uint64_t timeTravelMemoryBudget() const override {
        record("budget?");
        return budget;
    }
    void setTimeTravelMemoryBudget(uint64_t bytes) override {
        record("budget " + std::to_string(bytes));
        budget = bytes;
    }
    // recording follows tool_result, so a failed start leaves no recording on.
    bool startAVRecording(const std::string& p) override {
        recording = tool("record " + p);
        return recording;
    }
    // Ignores its first argument and behaves as startAVRecording with the second.
    bool startOwnAVRecording(const std::string&, const std::string& p) override { return startAVRecording(p); }
    // Answers whether a recording was on, then turns it off; a second stop answers false.
    bool stopAVRecording() override {
        record("stop recording");
        const bool was = recording;
        recording = false;
        return was;
    }
    // Unlike stop, answers nothing and clears recording in every case.
    void cancelAVRecording() override {
        record("cancel recording");
        recording = false;
    }
    bool isAVRecording() const override {
        record("recording?");
        return recording;
    }
    // What the stopped recording answers when asked whether its size limit cut it.
    std::optional<double> recording_cut_at;
    // Empty unless a test sets recording_cut_at.
    std::optional<double> lastAVRecordingCutAt() const override { return recording_cut_at; }
    bool saveConfiguration(const std::string& name) override { return tool("cfg " + name); }

    // Status and settings: each call is recorded with its arguments; getters
    // answer from the fields below.
    vantrel::apple::JoystickStatusInfo joystick_status;
    vantrel::apple::DriveStatusInfo drive_status;
    vantrel::apple::TapeStatusInfo tape_status;
    vantrel::apple::TapecartStatusInfo tapecart_status;
    vantrel::apple::CartridgeStatusInfo cartridge_status;
    // Holds kSidVoiceMeterCount default entries. getSidVoiceMeters copies all of them whatever
    // sid_count is, so its out buffer must hold meters.size() entries.
    std::vector<vantrel::apple::SidVoiceMeterInfo> meters =
        std::vector<vantrel::apple::SidVoiceMeterInfo>(vantrel::apple::kSidVoiceMeterCount);
    std::vector<vantrel::apple::DriveOptionInfo> drive_options;
    bool flag = true;     // every bool getter and setter result
    int number = 7;       // every int getter
    std::string text;     // every text getter
    // Returned by getSelectionRange as start column, start row, end column and end row.
    std::array<int, 4> selection{1, 2, 3, 4};

    // yes, count and say record a line and answer flag, number or text, so all getters built on
    // one helper answer the same value.
    bool yes(const std::string& what) const {
        record(what);
        return flag;
    }
    int count(const std::string& what) const {
        record(what);
        return number;
    }
    std::string say(const std::string& what) const {
        record(what);
        return text;
    }
    // Argument text for call lines: a bool becomes " on" or " off", an int a space and its digits.
    static std::string arg(bool on) { return on ? " on" : " off"; }
    static std::string arg(int n) { return " " + std::to_string(n); }

    vantrel::apple::JoystickStatusInfo getJoystickStatus(int port) const override {
        record("joystick status" + arg(port));
        return joystick_status;
    }
    vantrel::apple::DriveStatusInfo getDriveStatus(int index) const override {
        record("drive status" + arg(index));
        return drive_status;
    }
    vantrel::apple::TapeStatusInfo getTapeStatus() const override {
        record("tape status");
        return tape_status;
    }
    vantrel::apple::TapecartStatusInfo getTapecartStatus() const override {
        record("tapecart status");
        return tapecart_status;
    }
    vantrel::apple::CartridgeStatusInfo getCartridgeStatus() const override {
        record("cartridge status");
        return cartridge_status;
    }
    bool isCpuJamHalted() const override { return yes("jam halted"); }
    std::string cpuJamStatusText() const override { return say("jam text"); }
    std::string transientStatusMessage() const override { return say("message"); }
    bool transientStatusIsError() const override { return yes("message is error"); }
    void getSidVoiceMeters(vantrel::apple::SidVoiceMeterInfo* out, int sid_count) const override {
        record("meters" + arg(sid_count));
        std::copy(meters.begin(), meters.end(), out);
    }
    int getWarpSpeedPercent() const override { return count("speed"); }
    void resetSpeedTracking() override { record("reset speed"); }
    int getAudioLatencyMs() const override { return count("latency"); }
    bool isWarpIndicatorActive() const override { return yes("warp indicator"); }

    std::string driveModelName(int device) const override { return say("drive model" + arg(device)); }
    bool isDriveOn(int device) const override { return yes("drive on" + arg(device)); }
    bool hasDiskInserted(int device) const override { return yes("disk inserted" + arg(device)); }
    bool insertDisk(const std::string& path, int device) override { return yes("insert " + path + arg(device)); }
    bool ejectDisk(int device) override { return yes("eject" + arg(device)); }
    std::vector<vantrel::apple::DriveOptionInfo> availableDriveConfigurations(int device) const override {
        record("drive options" + arg(device));
        return drive_options;
    }
    bool switchDriveModel(const std::string& model, const std::string& rom, int device) override {
        return yes("switch drive " + model + " [" + rom + "]" + arg(device));
    }
    bool hasForensicImage() const override { return yes("forensic image"); }
    std::string forensicDiskLabel(int device) const override { return say("forensic label" + arg(device)); }
    std::string getDiskName() const override { return say("disk name"); }
    std::string getDiskFileName() const override { return say("file of the disk"); }

    bool areMetersEnabled() const override { return yes("meters shown"); }
    void setShowMeters(bool on) override { record("show meters" + arg(on)); }
    int getActiveSidCount() const override { return count("sid count"); }
    void setSidCount(int n, uint16_t sid2, uint16_t sid3) override {
        record("set sid count" + arg(n) + arg(int(sid2)) + arg(int(sid3)));
    }
    void setSidModel(int sid, int model) override { record("set sid model" + arg(sid) + arg(model)); }
    int getSidModel(int sid) const override { return count("sid model" + arg(sid)); }
    bool canUseResidEngine() const override { return yes("resid"); }
    bool isUsingNewSidEngine() const override { return yes("newsid"); }
    bool isNewSidSimpler() const override { return yes("newsid simpler"); }
    bool setUseNewSidEngine(bool on) override { return yes("set newsid" + arg(on)); }
    void setNewSidSimpler(bool on) override { record("set newsid simpler" + arg(on)); }
    bool isSidPlayerActive() const override { return yes("sid player"); }
    bool sidNextSong() override { return yes("next song"); }
    bool sidPreviousSong() override { return yes("previous song"); }

    bool isSelectingText() const override { return yes("selecting"); }
    void startSelection(int col, int row) override { record("start selection" + arg(col) + arg(row)); }
    void updateSelection(int col, int row) override { record("update selection" + arg(col) + arg(row)); }
    void finishSelection() override { record("finish selection"); }
    void clearSelection() override { record("clear selection"); }
    bool hasActiveSelection() const override { return yes("active selection"); }
    // Writes all four outputs from selection on every call.
    void getSelectionRange(int& sc, int& sr, int& ec, int& er) const override {
        record("selection range");
        sc = selection[0];
        sr = selection[1];
        ec = selection[2];
        er = selection[3];
    }
    std::string getSelectionText() const override { return say("selection text"); }

    bool isDiskSoundsEnabled() const override { return yes("disk sounds"); }
    void setDiskSoundsEnabled(bool on) override { record("set disk sounds" + arg(on)); }
    bool isAutoWarpEnabled() const override { return yes("auto warp"); }
    void setAutoWarpEnabled(bool on) override { record("set auto warp" + arg(on)); }
    bool isSimonsBasicEnabled() const override { return yes("simons basic"); }
    void setSimonsBasicEnabled(bool on) override { record("set simons basic" + arg(on)); }
    bool isHostSpeedEnabled() const override { return yes("host speed"); }
    void setHostSpeedEnabled(bool on) override { record("set host speed" + arg(on)); }
    bool isFixBasicQuirksEnabled() const override { return yes("basic quirks"); }
    void setFixBasicQuirksEnabled(bool on) override { record("set basic quirks" + arg(on)); }
    bool isPatchMultiplyBugEnabled() const override { return yes("multiply bug"); }
    void setPatchMultiplyBugEnabled(bool on) override { record("set multiply bug" + arg(on)); }

    std::string getSuperCpuFirmwareSelector() const override { return say("supercpu selector"); }
    bool isSuperCpuFirmwareAvailable() override { return yes("supercpu firmware"); }
    bool isSuperCpuEnabled() const override { return yes("supercpu enabled"); }
    bool isSuperCpuActive() const override { return yes("supercpu active"); }
    int getSuperCpuMhz() const override { return count("supercpu mhz"); }
    bool toggleSuperCpuSpeed() override { return yes("toggle supercpu"); }
    // Records the query and always answers 1.5.
    double currentCpuMhz() const override {
        record("cpu mhz");
        return 1.5;
    }
    std::string getClockPortDevice() const override { return say("clock port"); }
    bool setClockPortDevice(const std::string& name) override { return yes("set clock port " + name); }
    std::string currentRomProfileCode() const override { return say("profile code"); }

    // ROM profiles, the SID tune, the swapper, the disk and the tape:
    // queries answer these fields, commands are recorded and answer
    // `media_result`.
    std::vector<vantrel::apple::RomProfileInfo> profiles;
    std::vector<std::string> profile_codes;
    vantrel::apple::MediaStartStatus start_status;
    std::string tune_name, tune_author, tune_released;
    int tune_song = 0;
    int tune_songs = 0;
    std::vector<vantrel::apple::DiskSwapperSlotInfo> swapper_slots;
    int swapper_active = 0;
    bool swapper_auto = true;
    std::vector<vantrel::apple::DiskEntry> directory;
    bool tape_attached = false;
    bool datasette_playing = false;

    std::vector<vantrel::apple::RomProfileInfo> allRomProfiles() const override { return profiles; }
    std::vector<std::string> availableRomProfileCodes() const override { return profile_codes; }
    // Profile changes go through media, so they fail unless media_result is set.
    bool setRomProfileWithReboot(const std::string& code) override { return media("profile " + code); }
    bool selectMagicLoadRomProfile(const std::string& name, bool keep) override {
        return media("select profile " + name + (keep ? " keep" : ""));
    }
    vantrel::apple::MediaStartStatus mediaStartStatus() const override { return start_status; }

    // The SID tune getters answer their fields without recording, so they leave no trace in calls.
    std::string sidTuneName() const override { return tune_name; }
    std::string sidTuneAuthor() const override { return tune_author; }
    std::string sidTuneReleased() const override { return tune_released; }
    int sidCurrentSong() const override { return tune_song; }
    int sidTotalSongs() const override { return tune_songs; }

    // Counts every slot, including those with an empty path, which diskSwapperSlotInfo refuses.
    int diskSwapperSlotCount() const override { return int(swapper_slots.size()); }
    // Fails for an index outside the slots or for a slot with an empty path, leaving info
    // unchanged; otherwise copies the slot.
    bool diskSwapperSlotInfo(int index, vantrel::apple::DiskSwapperSlotInfo& info) const override {
        if (index < 0 || size_t(index) >= swapper_slots.size() || swapper_slots[size_t(index)].path.empty()) {
            return false;
        }
        info = swapper_slots[size_t(index)];
        return true;
    }
    int diskSwapperActiveSlot() const override { return swapper_active; }
    // Selecting slots answers media_result and does not change swapper_active.
    bool diskSwapperSelectSlot(int index) override { return media("swap " + std::to_string(index)); }
    bool diskSwapperSelectNext() override { return media("swap next"); }
    bool diskSwapperSelectPrev() override { return media("swap previous"); }
    bool diskSwapperAutoDetection() const override { return swapper_auto; }
    void setDiskSwapperAutoDetection(bool on) override { record(std::string("auto detection ") + (on ? "on" : "off")); }

    // Always false, and not recorded.
    bool isDriveActive() const override { return false; }
    // A disk counts as mounted exactly when the directory listing has at least one entry.
    bool hasDiskMounted() const override { return !directory.empty(); }
    std::vector<vantrel::apple::DiskEntry> getDiskDirectory() const override { return directory; }
    bool loadFromDisk(const std::string& name, bool auto_run) override {
        return media("from disk " + name + (auto_run ? " run" : ""));
    }
    // detachTAP only records, so tape_attached changes only when a test sets it.
    bool hasTapeAttached() const override { return tape_attached; }
    void detachTAP() override { record("detach tape"); }

    void datasettePlay() override { record("datasette play"); }
    void datasetteStop() override { record("datasette stop"); }
    void datasetteRecord() override { record("datasette record"); }
    void datasetteRewind() override { record("datasette rewind"); }
    void datasetteFastForward() override { record("datasette fast forward"); }
    void datasetteResetCounter() override { record("datasette reset counter"); }
    // Datasette commands only record; datasette_playing changes only when a test sets it.
    bool datasetteIsPlaying() const override { return datasette_playing; }
};

// A bridge over a fake core the test keeps a hand on.
struct FakeCoreBridge {
    // The raw pointer is taken before the move, since afterwards owned is empty; the fake itself
    // is handed to the bridge.
    FakeCoreBridge() {
        auto owned = std::make_unique<FakePlatformCore>();
        core = owned.get();
        bridge = std::make_unique<EmulatorBridge>(std::move(owned));
    }
    // Not owning: the fake was handed to the bridge as a unique_ptr.
    FakePlatformCore* core;
    std::unique_ptr<EmulatorBridge> bridge;
};

}  // namespace vantrel::test
