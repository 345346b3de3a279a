// Before a state is applied: which of the ROMs it names are missing here.
#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/drive/iec_bus.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "core/state/rom_catalog.h"
#include "core/state/snapshot.h"
#include "core/state/snapshot_bytes.h"
#include "core/state/snapshot_devices.h"
#include "core/state/snapshot_internal.h"

namespace fs = std::filesystem;

namespace {

enum class RomFolder { Stock, Jiffy, Dolphin, None };

struct DriveRomToken {
    const char* token;
    const char* display;
    rom_profiles::RomImageId image;
    RomFolder folder;
};

// "1541ii" has no image id of its own: it is the 1541 image whose catalogue
// row names the 1541-II.
constexpr DriveRomToken kDriveRomTokens[] = {
    {"1541", "1541", rom_profiles::kDrive1541, RomFolder::Stock},
    {"1571", "1571", rom_profiles::kDrive1571, RomFolder::Stock},
    {"1581", "1581", rom_profiles::kDrive1581, RomFolder::Stock},
    {"1541ii", "1541-II", rom_profiles::kDrive1541, RomFolder::Stock},
    {"jiffy1541", "JiffyDOS 1541", rom_profiles::kJiffyDos1541, RomFolder::Jiffy},
    {"dolphin1541", "DolphinDOS 1541", rom_profiles::kDolphinDos1541, RomFolder::Dolphin},
    {"dolphin1571", "DolphinDOS 1571", rom_profiles::kDolphinDos1571, RomFolder::Dolphin},
};

const DriveRomToken* find_token(const std::string& token) {
    for (const DriveRomToken& row : kDriveRomTokens) {
        if (token == row.token) return &row;
    }
    return nullptr;
}

const std::string& folder_of(RomFolder folder) {
    switch (folder) {
    case RomFolder::Jiffy:
        return Memory::jiffydos_rom_base_path();
    case RomFolder::Dolphin:
        return Memory::dolphindos_rom_base_path();
    default:
        return Memory::rom_base_path();
    }
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// A ROM path stored in a state counts only when it names a file inside one of
// the ROM folders: a state from elsewhere must not make the drive read any
// file of the host as its ROM.
bool usable_stored_rom_path(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fs::is_regular_file(path, ec)) return false;
    const fs::path file = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) return false;
    for (const std::string* folder : {&Memory::rom_base_path(), &Memory::secondary_rom_base_path(),
                                      &Memory::dolphindos_rom_base_path(), &Memory::jiffydos_rom_base_path(),
                                      &Memory::maccjiffydos_rom_base_path()}) {
        if (folder->empty()) continue;
        const fs::path root = fs::weakly_canonical(fs::absolute(*folder, ec), ec);
        if (ec) continue;
        const fs::path relative = file.lexically_relative(root);
        if (!relative.empty() && *relative.begin() != "..") return true;
    }
    return false;
}

}  // namespace

std::string snapshot_drive_rom_display_name(const std::string& token) {
    const DriveRomToken* row = find_token(token);
    return row ? row->display : token;
}

std::string snapshot_drive_rom_path_for_token(const std::string& token) {
    const DriveRomToken* row = find_token(token);
    if (!row) return std::string();
    const std::string& folder = folder_of(row->folder);
    if (token == "1541ii") {
        for (const rom_profiles::DiscoveredRomImage& image : rom_profiles::cached_discovery_for_root(folder)) {
            if (image.id == rom_profiles::kDrive1541 && lower(image.catalog_path).find("1541-ii") != std::string::npos)
                return image.found_path;
        }
        return std::string();
    }
    const rom_profiles::ResolvedRomImage found = rom_profiles::resolve_validated_rom_image(row->image, folder);
    return found.found ? found.path : std::string();
}

std::string rom_fallback_confirmation_message(const std::vector<std::string>& warnings) {
    std::string text = "Snapshot requires unavailable ROMs:\n";
    for (const std::string& warning : warnings) text += "- " + warning + "\n";
    return text + "\nLoad anyway with the current ROMs?";
}

bool collect_config_rom_fallback_warnings(C64* machine, const std::vector<uint8_t>& payload,
                                          std::vector<std::string>* warnings) {
    ConfigPayload c;
    if (!parse_config_payload(payload, c)) return false;
    if (c.version < 2 || !machine) return true;
    const auto profile = rom_profiles::C64RomProfile(config_payload_profile(c));
    const bool differs =
        profile != machine->rom_profile && (!machine->memory || profile != machine->memory->rom_profile);
    if (differs && !rom_profiles::rom_profile_assets_available(profile, Memory::rom_base_path(),
                                                               Memory::dolphindos_rom_base_path(),
                                                               Memory::jiffydos_rom_base_path(),
                                                               Memory::maccjiffydos_rom_base_path())) {
        if (warnings) warnings->push_back("C64 ROM profile " + rom_profiles::startup_rom_profile_name(profile));
    }
    if (c.version == 3 && c.supercpu_on && c.supercpu_firmware_loaded && !machine->supercpu_firmware_available()) {
        if (warnings) warnings->push_back("SuperCPU firmware");
    }
    return true;
}

bool collect_drive_rom_fallback_warnings(C64* machine, const std::vector<uint8_t>& payload,
                                         std::vector<std::string>* warnings) {
    std::vector<DrivePayloadEntry> entries;
    if (!parse_drive_payload(payload, entries)) return false;
    IecBus* bus = machine ? machine->iec_bus : nullptr;
    for (const DrivePayloadEntry& entry : entries) {
        Drive15xx* drive = bus && entry.slot < bus->devices.size() ? snapshot_devices::drive_in_slot(*bus, entry.slot)
                                                                   : nullptr;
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
        if (token.empty() || token == snapshot_devices::drive_rom_token(*drive) || usable_stored_rom_path(path) ||
            !snapshot_drive_rom_path_for_token(token).empty())
            continue;
        if (warnings)
            warnings->push_back("Drive " + std::to_string(entry.slot + 8) + " ROM " +
                                snapshot_drive_rom_display_name(token));
    }
    return true;
}
