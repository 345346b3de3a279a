#pragma once

#include <cstdint>
#include <string>

#include "platform/apple/emulator_bridge.h"

namespace vantrel::app {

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
};

// The real bridge behind the screen's interface.
class BridgeAdapter final : public IEmulatorBridge {
public:
    explicit BridgeAdapter(EmulatorBridge& bridge) : bridge_(bridge) {}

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

    void setJoystickPort(int64_t port, bool up, bool down, bool left, bool right, bool fire) override {
        bridge_.setJoystickPort(port, up, down, left, right, fire);
    }
    void pressKeyRow(int row, int column) override { bridge_.pressKeyRow(row, column); }
    void releaseKeyRow(int row, int column) override { bridge_.releaseKeyRow(row, column); }
    void setRestoreKey(bool down) override { bridge_.setRestoreKey(down); }
    void typeString(const std::string& text) override { bridge_.typeString(text); }
    std::string getScreenText() override { return bridge_.getScreenText(); }

    bool magicLoadFile(const std::string& path, BridgeError* error) override {
        return bridge_.magicLoadFile(path, error);
    }

    EmulatorBridge& bridge() { return bridge_; }

private:
    EmulatorBridge& bridge_;
};

}  // namespace vantrel::app
