/*
 * Keeps the adapter's own control-port and speed state alongside the bridge. Joystick presses are
 * forwarded to the bridge and packed into a per-port direction byte, and port mappings are
 * recorded so joystickStatusForPort reports them from local state. warpSpeedPercent compares
 * emulated frames with wall-clock time, recomputing only after at least 0.3 s have passed since
 * the last sample.
 */
#include "app/bridge_port.h"

#include <algorithm>

namespace vantrel::app {

namespace {

constexpr int64_t kSpeedWindowNs = 300'000'000;
constexpr int kMappingNone = 0;
constexpr int kMappingGamepad = 4;

// Port 1 maps to slot 0; any other value, including 0 or 3, maps to slot 1.
int port_index(int64_t port) { return port == 1 ? 0 : 1; }

}  // namespace

void BridgeAdapter::setJoystickPort(int64_t port, bool up, bool down, bool left, bool right, bool fire) {
    bridge_.setJoystickPort(port, up, down, left, right, fire);
    const int i = port_index(port);
    // Bits 0 to 3 are up, down, left and right, and bit 4 is fire; for example, up with fire gives
    // 17.
    directions_[i] = static_cast<uint8_t>(up | down << 1 | left << 2 | right << 3 | fire << 4);
    // While neither port has a device other than a joystick, the stick's port is the joystick's.
    const auto stick_or_none = [](int m) { return m == kMappingNone || m == kMappingGamepad; };
    // If either port holds another device type, both mappings are left as they are.
    if (stick_or_none(mapping_[0]) && stick_or_none(mapping_[1])) {
        mapping_[i] = kMappingGamepad;
        mapping_[1 - i] = kMappingNone;
    }
}

void BridgeAdapter::setControlPortMapping(int64_t port, int mappingType) {
    bridge_.setControlPortMapping(port, mappingType);
    mapping_[port_index(port)] = mappingType;
}

C64JoystickStatus BridgeAdapter::joystickStatusForPort(int64_t port) {
    C64JoystickStatus status;
    const int i = port_index(port);
    status.portMapping = mapping_[i];
    status.active = mapping_[i] != kMappingNone;
    status.directions = directions_[i];
    return status;
}

void BridgeAdapter::resetSpeedTracking() {
    speed_started_ = false;
    speed_percent_ = 100;
}

int BridgeAdapter::warpSpeedPercent() {
    const int64_t now = clock_.now_ns();
    const uint64_t frames = bridge_.emulatedFrameCount();
    if (!speed_started_) {
        speed_started_ = true;
        speed_time_ns_ = now;
        speed_frames_at_ = frames;
        return 100;
    }
    // Within the window, the last computed percent is returned unchanged.
    if (now - speed_time_ns_ < kSpeedWindowNs) return speed_percent_;
    // For example, 0.5 s on PAL expects 25 frames, so 50 emulated frames give 200.
    const double expected = static_cast<double>(now - speed_time_ns_) / 1e9 * (bridge_.isPAL() ? 50.0 : 60.0);
    speed_percent_ = expected > 0.0 ? static_cast<int>(static_cast<double>(frames - speed_frames_at_) / expected * 100.0)
                                    : 100;
    speed_time_ns_ = now;
    speed_frames_at_ = frames;
    return speed_percent_;
}

void BridgeAdapter::getSidVoiceMeters(C64SidVoiceMeter* meters, int sidCount) {
    if (!meters || sidCount < 1) return;
    // At most three SIDs of three voices are zeroed, so a sidCount of 5 fills 9 meters.
    std::fill_n(meters, 3 * std::min(sidCount, 3), C64SidVoiceMeter{});
}

C64DriveStatus BridgeAdapter::driveStatusAtIndex(int index) {
    C64DriveStatus status;
    // Index 0 is device 8.
    status.device = index + 8;
    return status;
}

}  // namespace vantrel::app
