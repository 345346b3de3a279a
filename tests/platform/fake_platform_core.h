#pragma once

#include <string>
#include <vector>

#include "platform/apple/platform_core_interface.h"

namespace vantrel::test {

// A platform core that records what the bridge asks of it.
class FakePlatformCore final : public vantrel::apple::IPlatformCore {
public:
    static uint32_t pattern(size_t i) { return 0xFF000000u | uint32_t(i * 2654435761u) >> 8; }

    // Behaviour.
    bool init_result = true;
    bool media_result = false;
    bool supercpu_result = true;
    std::string error_text;
    bool requires_confirmation = false;
    int channels = 1;
    vantrel::apple::FrameDimensions dims{384, 272, 4};
    bool warp_in_effect = false;

    // What happened.
    int init_calls = 0;
    vantrel::apple::CoreConfig last_config;
    int shutdown_calls = 0;
    int run_calls = 0;
    uint32_t last_max_frames = 0;
    int audio_requested = -1;
    std::vector<std::string> calls;
    // Also receives every call, for a caller that outlives the core.
    std::vector<std::string>* echo = nullptr;
    void record(const std::string& call) {
        calls.push_back(call);
        if (echo) echo->push_back(call);
    }
    mutable int error_reads = 0;
    std::vector<uint32_t> pixels;

    bool initialize(const vantrel::apple::CoreConfig& config) override {
        ++init_calls;
        last_config = config;
        if (init_result) {
            pixels.resize(size_t(dims.width) * dims.height);
            for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = pattern(i);
        }
        return init_result;
    }
    void shutdown() override { ++shutdown_calls; }
    void runFrameAtMost(uint32_t max_frames) override {
        ++run_calls;
        last_max_frames = max_frames;
    }
    vantrel::apple::FrameDimensions getFrameDimensions() const override { return dims; }
    const uint32_t* frameBuffer() const override { return pixels.empty() ? nullptr : pixels.data(); }
    int getAudioSamples(float* buffer, int count) override {
        audio_requested = count;
        for (int i = 0; i < count * channels; ++i) buffer[i] = 0.25f;
        return count;
    }
    int getAudioChannels() const override { return channels; }
    bool isWarpMode() const override { return warp_in_effect; }
    void setWarpMode(bool on) override { record(std::string("warp ") + (on ? "on" : "off")); }
    void setWarpAudioEnabled(bool on) override { record(std::string("warp audio ") + (on ? "on" : "off")); }
    uint64_t emulatedFrameCount() const override { return uint64_t(run_calls); }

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
    void hardReset() override { record("hard reset"); }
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
        dims.height = standard == 0 ? 272 : 248;
    }
    bool isPAL() const override { return dims.height == 272; }
    std::string getScreenText() const override { return "READY."; }

    bool media(const std::string& what) {
        record(what);
        return media_result;
    }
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
    bool isSupportedMediaPath(const std::string&) const override { return true; }
    bool isSnapshotPath(const std::string&) const override { return true; }

    // Saved states: saveState hands out `state_bytes`, loadState keeps what
    // it was given; both answer `state_result`.
    bool state_result = true;
    std::vector<uint8_t> state_bytes{'V', 'A', 'N'};
    std::vector<uint8_t> loaded_state;
    std::string next_snapshot_path;
    std::string latest_snapshot_path;
    std::vector<Snapshot::Entry> snapshot_entries;
    bool saveState(std::vector<uint8_t>& out, const std::vector<uint8_t>* preview) override {
        record("save state" + std::string(preview ? " with preview" : ""));
        if (state_result) out = state_bytes;
        return state_result;
    }
    bool loadState(const std::vector<uint8_t>& data, bool allow, const std::string& folder) override {
        record(std::string("load state") + (allow ? " with fallback" : "") + " from " + folder);
        loaded_state = data;
        return state_result;
    }
    std::string makeNextSnapshotPath() override { return next_snapshot_path; }
    std::string findLatestSnapshotPath() override { return latest_snapshot_path; }
    std::vector<Snapshot::Entry> listSnapshots(size_t) override { return snapshot_entries; }
    bool deleteSnapshot(const std::string& p) override { return media("delete " + p); }

    const std::string& lastOperationError() const override {
        ++error_reads;
        return error_text;
    }
    bool lastOperationRequiresConfirmation() const override { return requires_confirmation; }

    // Rewind, recording and the configuration file answer `tool_result`.
    bool tool_result = true;
    bool recording = false;
    bool tool(const std::string& what) {
        record(what);
        return tool_result;
    }
    bool triggerTimeTravelRewind() override { return tool("rewind after " + std::to_string(run_calls)); }
    bool triggerTimeTravelForward() override { return tool("forward"); }
    bool startAnimatedTimeTravel(uint64_t index, bool pause) override {
        return tool("travel " + std::to_string(index) + (pause ? " pause" : ""));
    }
    void stepTimeTravelDelta(float delta) override { record("scrub " + std::to_string(delta)); }
    bool isTimeTravelAnimating() const override { return false; }
    bool startAVRecording(const std::string& p) override {
        recording = tool("record " + p);
        return recording;
    }
    bool stopAVRecording() override {
        record("stop recording");
        const bool was = recording;
        recording = false;
        return was;
    }
    bool isAVRecording() const override { return recording; }
    bool saveConfiguration(const std::string& name) override { return tool("cfg " + name); }
};

}  // namespace vantrel::test
