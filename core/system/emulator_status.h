#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

class C64;

namespace vantrel {

// A drive as the host knows it (a drive the machine itself does not model).
struct EmulatorStatusHostDrive {
    int32_t device = 8;
    bool has_disk = false;
    bool write_protected = false;
    bool busy = false;
    std::string label;
    bool switched_on = false;
};

// One drive's state forced by the host; an absent value counts as false.
struct EmulatorStatusDriveOverride {
    bool present = false;
    std::optional<int32_t> device;  // none: device 8
    std::optional<bool> has_disk;
    std::optional<bool> write_protected;
    std::optional<bool> busy;
    std::optional<std::string> label;
    bool switched_on = false;
};

// Four entries numbered as devices 8 to 11.
template <class Drive>
std::array<Drive, 4> devices_8_to_11() {
    std::array<Drive, 4> drives{};
    for (size_t i = 0; i < drives.size(); ++i) drives[i].device = int32_t(8 + i);
    return drives;
}

// What the host adds to the machine's own state.
struct EmulatorStatusHostContext {
    std::array<EmulatorStatusHostDrive, 4> drives = devices_8_to_11<EmulatorStatusHostDrive>();
    // The device that becomes the primary drive when an entry matches it.
    int32_t preferred_device = 8;
    EmulatorStatusDriveOverride drive_override;
    bool warp_requested = false;
    int32_t speed_percent = 100;
    bool audio_latency_wanted = false;
    // Copied into the snapshot unchanged.
    bool host_flag_a = false;
    bool host_flag_b = false;
};

struct EmulatorStatusDrive {
    // Where the entry's disk came from.
    static constexpr int32_t kSourceNone = 0;
    static constexpr int32_t kSourceLoader = 1;
    static constexpr int32_t kSourceHost = 2;

    int32_t device = 8;
    bool present = false;
    bool has_disk = false;
    bool write_protected = false;
    bool busy = false;
    bool switched_on = false;
    std::string label;
    int32_t source = kSourceNone;
};

struct EmulatorStatusRomProfile {
    int32_t profile = 0;
    std::string code;
    bool available = false;
};

struct EmulatorStatusTape {
    bool attached = false;
    bool playing = false;
    bool recording = false;
    int32_t counter = 0;  // 0-999
    std::string file_name;
    bool writable = false;
    bool blank = false;
};

struct EmulatorStatusTapecart {
    bool loaded = false;
    bool active = false;
    bool reserved = false;
    std::string image_name;
};

struct EmulatorStatusCartridge {
    bool loaded = false;
    bool active = false;
    std::string type_name;
    std::string name;
    int32_t bank = 0;
};

struct EmulatorStatusVoiceMeter {
    float level = 0.0f;  // 0-1
    bool gate = false;
};

// Everything the status display shows of the machine, read at one moment.
struct EmulatorStatusSnapshot {
    EmulatorStatusDrive primary_drive;
    std::array<EmulatorStatusDrive, 4> drives = devices_8_to_11<EmulatorStatusDrive>();
    int32_t preferred_device = 8;

    int32_t rom_profile = 0;
    std::string rom_profile_code = "ST";
    // Menu order.
    std::array<EmulatorStatusRomProfile, 8> rom_profiles{};

    EmulatorStatusTape tape;
    EmulatorStatusTapecart tapecart;
    EmulatorStatusCartridge cartridge;
    std::array<std::string, 4> slot_type_names{};
    std::array<std::string, 4> slot_names{};
    std::array<bool, 4> slot_active{};

    bool sid_tune_playing = false;
    std::string sid_tune_label;
    // Three entries per SID number (SID k at 3k); the count only counts SIDs present.
    int32_t voice_meter_count = 0;
    std::array<EmulatorStatusVoiceMeter, 12> voice_meters{};

    bool is_pal = false;

    bool warp_requested = false;
    int32_t speed_percent = 0;
    bool warp_indicator = false;
    int32_t audio_latency_ms = 0;
    bool host_flag_a = false;
    bool host_flag_b = false;

    bool cpu_65816_active = false;
    bool supercpu_change_pending = false;
    bool supercpu_firmware_loaded = false;
    int32_t supercpu_mhz = 1;
    double cpu_mhz = 0.0;

    bool cpu_jammed = false;
    bool jam_halted = false;
    std::string jam_text;

    bool message_present = false;
    bool message_is_error = false;
    std::string message_text;

    bool is_dtv = false;
    bool has_tape_port = true;
    bool has_serial_bus = true;
    bool dtv_flash_menu = false;
    std::string dtv_flash_selection;
};

// The tape counter's three digits for a tape position in machine cycles: the
// take-up reel grows, so the count slows as the tape winds on.
int32_t tape_counter_digits(uint64_t position_cycles);

// Reads the machine and its parts without changing anything. Status
// messages are compared with the steady clock's time now.
EmulatorStatusSnapshot build_emulator_status_snapshot(C64& machine, const EmulatorStatusHostContext& context);
// The same with the steady clock's time given (nanoseconds since its epoch).
EmulatorStatusSnapshot build_emulator_status_snapshot(C64& machine, const EmulatorStatusHostContext& context,
                                                      int64_t steady_now_ns);

}  // namespace vantrel
