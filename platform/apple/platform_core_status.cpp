// The status the user interface shows: joystick ports from the core's own
// fields, everything else from a fresh status snapshot of the machine; and
// the emulation speed measured against the video rate.
#include <algorithm>
#include <cmath>

#include "core/machine/c64.h"
#include "core/system/emulator_status.h"
#include "platform/apple/input_source.h"
#include "platform/apple/platform_core.h"

namespace vantrel::apple {

namespace {

// By ControlPortMapping id.
constexpr const char* kMappingNames[] = {"None",    "Keypad",   "Arrows",   "WASD",      "Gamepad",  "Mouse",
                                         "Paddles", "LightPen", "LightGun", "Mouse1350", "NeosMouse"};
// Shortest interval the frame count is gathered over before a new speed figure replaces the last
// one.
constexpr double kSpeedWindowSeconds = 0.3;
constexpr double kPalFramesPerSecond = 50.0;
constexpr double kNtscFramesPerSecond = 60.0;

// Converts the pacer clock's nanoseconds to seconds; the speed window's start and end both come
// from this clock.
double seconds_now(MonotonicClock& clock) { return static_cast<double>(clock.now_ns()) / 1e9; }

}  // namespace

// Returns a default, inactive entry when the core is not initialized or the port is anything but 0
// or 1.
JoystickStatusInfo ApplePlatformCore::getJoystickStatus(int port) const {
    JoystickStatusInfo info;
    if (!initialized_ || (port != 0 && port != 1)) return info;
    // The stored byte holds a cleared bit for each active line, so it is inverted and cut to the
    // low five bits: a stored 0x1E gives directions 0x01.
    info.directions = static_cast<uint8_t>(~joystick_bytes_[size_t(port)] & 0x1F);
    info.mapping = port_mappings_[size_t(port)];
    info.active = info.mapping != kMappingNone;
    // Ids outside the name table, negative or past its last entry, read "Unknown" instead of
    // indexing out of range.
    info.mapping_name = info.mapping >= 0 && size_t(info.mapping) < std::size(kMappingNames)
                            ? kMappingNames[info.mapping]
                            : "Unknown";
    return info;
}

// The device number defaults to index + 8 (index 1 gives 9), so even the early return below
// reports a device number; only indices 0 to 3 are read from the snapshot.
DriveStatusInfo ApplePlatformCore::getDriveStatus(int index) const {
    DriveStatusInfo info;
    info.device = index + 8;
    C64* c64 = ready_machine();
    if (!c64 || index < 0 || index > 3) return info;
    // Each call builds a whole status snapshot with an empty host context and keeps only this
    // drive's entry.
    const EmulatorStatusDrive entry = build_emulator_status_snapshot(*c64, {}).drives[size_t(index)];
    info.present = entry.present;
    info.device = entry.device;
    info.no_disk = !entry.has_disk;
    info.has_disk = entry.has_disk;
    info.write_protected = entry.write_protected;
    info.busy = entry.busy;
    info.label = entry.label;
    return info;
}

TapeStatusInfo ApplePlatformCore::getTapeStatus() const {
    C64* c64 = ready_machine();
    if (!c64) return {};
    const EmulatorStatusTape tape = build_emulator_status_snapshot(*c64, {}).tape;
    // Braced fields fill TapeStatusInfo in declaration order, so this list must follow that
    // struct's member order.
    return {tape.attached, tape.playing, tape.recording, tape.counter, tape.file_name, tape.writable, tape.blank};
}

TapecartStatusInfo ApplePlatformCore::getTapecartStatus() const {
    C64* c64 = ready_machine();
    if (!c64) return {};
    const EmulatorStatusTapecart tapecart = build_emulator_status_snapshot(*c64, {}).tapecart;
    // The third field is always false here; the snapshot has nothing for it.
    return {tapecart.loaded, tapecart.active, false, tapecart.image_name};
}

CartridgeStatusInfo ApplePlatformCore::getCartridgeStatus() const {
    C64* c64 = ready_machine();
    if (!c64) return {};
    const EmulatorStatusCartridge cartridge = build_emulator_status_snapshot(*c64, {}).cartridge;
    return {cartridge.loaded, cartridge.active, cartridge.type_name, cartridge.bank};
}

bool ApplePlatformCore::isCpuJamHalted() const {
    C64* c64 = ready_machine();
    return c64 && build_emulator_status_snapshot(*c64, {}).jam_halted;
}

std::string ApplePlatformCore::cpuJamStatusText() const {
    C64* c64 = ready_machine();
    return c64 ? build_emulator_status_snapshot(*c64, {}).jam_text : std::string();
}

// Read straight from the machine rather than a snapshot, and empty unless the CPU is currently
// jammed.
std::string ApplePlatformCore::cpuJamDumpFailure() const {
    C64* c64 = ready_machine();
    return c64 && c64->cpu_jammed ? c64->cpu_jam_dump_failure : std::string();
}

std::string ApplePlatformCore::transientStatusMessage() const {
    C64* c64 = ready_machine();
    if (!c64) return {};
    const EmulatorStatusSnapshot s = build_emulator_status_snapshot(*c64, {});
    // Text is returned only while the snapshot marks a message as present.
    return s.message_present ? s.message_text : std::string();
}

bool ApplePlatformCore::transientStatusIsError() const {
    C64* c64 = ready_machine();
    if (!c64) return false;
    const EmulatorStatusSnapshot s = build_emulator_status_snapshot(*c64, {});
    return s.message_present && s.message_is_error;
}

// Every one of the kSidVoiceMeterCount entries is cleared first, so meters past the copied ones,
// and all of them with no machine, read as zero. Up to three meters per SID are copied, capped by
// how many the snapshot holds; sid_count is clamped, so a negative count copies nothing. Unlike
// its neighbours it uses machine(), not ready_machine().
void ApplePlatformCore::getSidVoiceMeters(SidVoiceMeterInfo* meters, int sid_count) const {
    if (!meters) return;
    std::fill(meters, meters + kSidVoiceMeterCount, SidVoiceMeterInfo{});
    C64* c64 = machine();
    if (!c64) return;
    // A fourth SID (from a tune) has no room in the nine meters.
    const int sids = std::clamp(sid_count, 0, kMaxMeteredSids);
    const EmulatorStatusSnapshot s = build_emulator_status_snapshot(*c64, {});
    const int n = std::min(s.voice_meter_count, 3 * sids);
    for (int i = 0; i < n; ++i) meters[i] = {s.voice_meters[size_t(i)].level, s.voice_meters[size_t(i)].gate};
}

// The first call only opens a window and reports 100; calls inside the window repeat the last
// figure. Once the window has lasted kSpeedWindowSeconds, the figure is frames run against frames
// expected at the video rate, truncated: 50 frames in 0.5 s on PAL expects 25, giving 200. The
// window then restarts from now.
int ApplePlatformCore::getWarpSpeedPercent() const {
    const double now = seconds_now(pacer_.clock());
    if (speed_sample_start_ == 0.0) {
        speed_sample_start_ = now;
        return 100;
    }
    const double elapsed = now - speed_sample_start_;
    if (elapsed < kSpeedWindowSeconds) return last_speed_;
    // video_standard_ 0 uses the 50 Hz rate; any other value uses 60 Hz.
    const double expected = elapsed * (video_standard_ == 0 ? kPalFramesPerSecond : kNtscFramesPerSecond);
    last_speed_ = expected > 0.0 ? static_cast<int32_t>(std::trunc(double(frames_run_) / expected * 100.0)) : 100;
    // Counting restarts with the new window, so each figure covers only its own interval.
    frames_run_ = 0;
    speed_sample_start_ = now;
    return last_speed_;
}

// Starts a fresh window from now and reports 100 until that window has run long enough to measure.
void ApplePlatformCore::restart_speed_window() const {
    frames_run_ = 0;
    speed_sample_start_ = seconds_now(pacer_.clock());
    last_speed_ = 100;
}

void ApplePlatformCore::resetSpeedTracking() { restart_speed_window(); }

int ApplePlatformCore::getAudioLatencyMs() const {
    C64* c64 = ready_machine();
    return c64 ? c64->max_sid_buffered_latency_ms() : 0;
}

// Feeds the warp request and the current speed into the snapshot; calling getWarpSpeedPercent here
// can close a speed window and reset the frame count as a side effect.
bool ApplePlatformCore::isWarpIndicatorActive() const {
    C64* c64 = ready_machine();
    if (!c64) return false;
    EmulatorStatusHostContext context;
    context.warp_requested = warp_mode_;
    context.speed_percent = getWarpSpeedPercent();
    return build_emulator_status_snapshot(*c64, context).warp_indicator;
}

}  // namespace vantrel::apple
