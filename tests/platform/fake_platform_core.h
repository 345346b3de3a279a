#pragma once

#include <string>
#include <vector>

#include "platform/apple/platform_core_interface.h"

namespace vantrel::test {

// A platform core that records what the bridge asks of it.
class FakePlatformCore final : public vantrel::apple::IPlatformCore {
public:
    // Behaviour.
    bool init_result = true;
    bool media_result = false;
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
    mutable int error_reads = 0;
    std::vector<uint32_t> pixels;

    bool initialize(const vantrel::apple::CoreConfig& config) override {
        ++init_calls;
        last_config = config;
        if (init_result) pixels.assign(size_t(dims.width) * dims.height, 0xFF000000u);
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
    void setWarpMode(bool on) override { calls.push_back(std::string("warp ") + (on ? "on" : "off")); }
    void setWarpAudioEnabled(bool) override {}
    uint64_t emulatedFrameCount() const override { return uint64_t(run_calls); }

    void setJoystick(vantrel::apple::JoystickPort port, const vantrel::apple::JoystickState& s) override {
        calls.push_back("joystick " + std::to_string(int(port)) + " " + (s.up ? "U" : "-") +
                        (s.down ? "D" : "-") + (s.left ? "L" : "-") + (s.right ? "R" : "-") +
                        (s.fire ? "F" : "-"));
    }
    void setControlPortMapping(int port, int mapping) override {
        calls.push_back("mapping " + std::to_string(port) + " " + std::to_string(mapping));
    }
    void setPointerPosition(int port, float, float) override {
        calls.push_back("pointer " + std::to_string(port));
    }
    void triggerLightPen(float, float) override { calls.push_back("trigger"); }
    void setLightPenPosition(float, float) override { calls.push_back("pen"); }
    void pressKey(int row, int column) override {
        calls.push_back("press " + std::to_string(row) + "," + std::to_string(column));
    }
    void releaseKey(int row, int column) override {
        calls.push_back("release " + std::to_string(row) + "," + std::to_string(column));
    }
    void setRestoreKey(bool down) override { calls.push_back(down ? "restore down" : "restore up"); }
    void releaseAllKeys() override { calls.push_back("release all"); }
    void typeString(const std::string& text) override { calls.push_back("type " + text); }
    void softReset() override { calls.push_back("soft reset"); }
    void hardReset() override { calls.push_back("hard reset"); }
    void prepareMagicLoadAndRun() override { calls.push_back("prepare"); }
    void setVideoStandard(int standard) override {
        calls.push_back("standard " + std::to_string(standard));
        dims.height = standard == 0 ? 272 : 248;
    }
    bool isPAL() const override { return dims.height == 272; }
    std::string getScreenText() const override { return "READY."; }

    bool media(const std::string& what) {
        calls.push_back(what);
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

    const std::string& lastOperationError() const override {
        ++error_reads;
        return error_text;
    }
    bool lastOperationRequiresConfirmation() const override { return requires_confirmation; }
};

}  // namespace vantrel::test
