// Before a state is applied: which of the ROMs it names are missing here.
#include <algorithm>

#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/state/snapshot.h"
#include "core/common/snapshot_bytes.h"
#include "core/state/snapshot_devices.h"
#include "core/state/snapshot_internal.h"
#include "core/common/state_stream.h"

namespace {

// Display names of the tokens drive states carry; any other token shows as it is.
struct DriveRomName {
    const char* token;
    const char* display;
};

constexpr DriveRomName kDriveRomNames[] = {
    {"1541", "1541"},
    {"1571", "1571"},
    {"1581", "1581"},
    {"1541ii", "1541-II"},
    {"jiffy1541", "JiffyDOS 1541"},
    {"dolphin1541", "DolphinDOS 1541"},
    {"dolphin1571", "DolphinDOS 1571"},
};

}  // namespace

// A linear, case-sensitive search of the table: "1541ii" gives "1541-II", while an unknown or
// empty token comes back unchanged.
std::string snapshot_drive_rom_display_name(const std::string& token) {
    for (const DriveRomName& row : kDriveRomNames) {
        if (token == row.token) return row.display;
    }
    return token;
}

// The drive's own lookup, so that the check warns exactly when the drive
// will not find the ROM.
std::string snapshot_drive_rom_path_for_token(const std::string& token) {
    return drive_rom::snapshot_drive_rom_path_for_token(token);
}

// One header line, one "- " line per warning, then the question; an empty list still yields the
// header and question.
std::string rom_fallback_confirmation_message(const std::vector<std::string>& warnings) {
    std::string text = "Snapshot requires unavailable ROMs:\n";
    for (const std::string& warning : warnings) text += "- " + warning + "\n";
    return text + "\nLoad anyway with the current ROMs?";
}

// False only when the payload does not parse; a null machine or a payload below version 2 passes
// with no warning. With a null `warnings` the checks still run but nothing is recorded.
bool collect_config_rom_fallback_warnings(C64* machine, const std::vector<uint8_t>& payload,
                                          std::vector<std::string>* warnings) {
    ConfigPayload c;
    if (!parse_config_payload(payload, c)) return false;
    if (c.version < 2 || !machine) return true;
    const auto profile = rom_profiles::C64RomProfile(config_payload_profile(c));
    // A profile that matches either the machine's or its memory's current profile is already in
    // use, so its assets are not checked.
    const bool differs =
        profile != machine->rom_profile && (!machine->memory || profile != machine->memory->rom_profile);
    if (differs && !rom_profiles::rom_profile_assets_available(profile, Memory::rom_base_path(),
                                                               Memory::dolphindos_rom_base_path(),
                                                               Memory::jiffydos_rom_base_path(),
                                                               Memory::maccjiffydos_rom_base_path())) {
        if (warnings) warnings->push_back("C64 ROM profile " + rom_profiles::startup_rom_profile_name(profile));
    }
    // Only version 3 records the SuperCPU; warn when the saving machine had firmware loaded and
    // this one has none.
    if (c.version == 3 && c.supercpu_on && c.supercpu_firmware_loaded && !machine->supercpu_firmware_available()) {
        if (warnings) warnings->push_back("SuperCPU firmware");
    }
    return true;
}

bool collect_drive_rom_fallback_warnings(C64* machine, const std::vector<uint8_t>& payload,
                                         std::vector<std::string>* warnings) {
    std::vector<DrivePayloadEntry> entries;
    // False for an unparseable payload or a cut-off token or path in a version-2 block; unusable
    // entries below are skipped, not refused.
    if (!parse_drive_payload(payload, entries)) return false;
    IecBus* bus = machine ? machine->iec_bus : nullptr;
    for (const DrivePayloadEntry& entry : entries) {
        // The slot is bounds-checked against the bus before the drive is looked up.
        Drive15xx* drive = bus && entry.slot < bus->devices.size() ? snapshot_devices::drive_in_slot(*bus, entry.slot)
                                                                   : nullptr;
        // Ten bytes are the 8-byte magic plus the 16-bit block version read next; blocks without
        // this header are not inspected.
        if (!drive || entry.block.size() < 10 ||
            !std::equal(kDriveStateMagic, kDriveStateMagic + 8, entry.block.begin()))
            continue;
        snapshot_bytes::ByteReader in(entry.block);
        uint16_t block_version = 0;
        in.skip(8);
        in.u16(block_version);
        if (block_version < 2) continue;
        std::string token, path;
        if (!snapshot_bytes::read_length_prefixed_string(in, token) ||
            !snapshot_bytes::read_length_prefixed_string(in, path))
            return false;
        // A stored path counts only where the drive itself would open it.
        const bool stored_usable =
            !path.empty() && file_exists_readable(path) && drive_rom::trusted_snapshot_rom_path(path);
        // No warning when there is no token, the drive already runs that ROM, the stored path will
        // open, or a ROM file is found for the token.
        if (token.empty() || token == snapshot_devices::drive_rom_token(*drive) || stored_usable ||
            !snapshot_drive_rom_path_for_token(token).empty())
            continue;
        if (warnings)
            warnings->push_back("Drive " + std::to_string(entry.slot + 8) + " ROM " +
                                snapshot_drive_rom_display_name(token));
    }
    // Every entry was inspected; the caller decides from `warnings` whether to ask.
    return true;
}
