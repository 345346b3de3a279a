#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rom_profiles {

// The eight ROM sets the machine can boot.
enum C64RomProfile : int32_t {
    StockKernal = 0,
    OpenROMs = 1,
    DolphinDOS = 2,
    JiffyDOS = 3,
    MaccJiffyDOS = 4,
    SoftKernal = 5,
    SuperCPU = 6,
    C64DirectToTV = 7,
};

using RomImageId = int32_t;

// Menu order: SuperCPU before SoftKernal.
constexpr std::array<C64RomProfile, 8> kProfiles = {StockKernal, OpenROMs,  DolphinDOS,
                                                    JiffyDOS,    MaccJiffyDOS, SuperCPU,
                                                    SoftKernal,  C64DirectToTV};

// One flag per profile, in menu order.
using RomProfileAvailability = std::array<uint8_t, 8>;

const std::array<C64RomProfile, 8>& all_c64_rom_profiles();
std::string rom_profile_short_code(C64RomProfile profile);
std::string startup_rom_profile_name(C64RomProfile profile);
std::string rom_profile_display_name(C64RomProfile profile);
// Case-insensitive aliases; anything else gives StockKernal.
C64RomProfile parse_rom_profile_token(std::string token);
// The same aliases; nothing for a token that names no profile.
std::optional<C64RomProfile> find_rom_profile_token(std::string token);

// The folder to use for a replacement ROM set: the base itself when the set
// lies anywhere under it, else the base's sub-folder.
std::string resolve_profile_rom_path(const std::string& base, const std::string& sub_folder,
                                     const std::string& first_name,
                                     const std::string& second_name);

bool rom_profile_assets_available(C64RomProfile profile, const std::string& rom_folder,
                                  const std::string& dolphin_folder,
                                  const std::string& jiffy_folder,
                                  const std::string& macc_folder);
// Why a profile cannot be chosen, one text per image it lacks: the files
// refused for their size, else "no <image> (<names>)". Empty when available.
std::vector<std::string> rom_profile_missing_images(C64RomProfile profile, const std::string& rom_folder,
                                                    const std::string& dolphin_folder,
                                                    const std::string& jiffy_folder,
                                                    const std::string& macc_folder);
RomProfileAvailability rom_profile_assets_available_mask(const std::string& rom_folder,
                                                         const std::string& dolphin_folder,
                                                         const std::string& jiffy_folder,
                                                         const std::string& macc_folder);
// Drops the availability flags and every folder's discovery list.
void invalidate_rom_profile_assets_available_mask_cache();

// The profile a one-touch load of this media file runs under.
C64RomProfile preferred_magic_load_rom_profile(const std::string& path, C64RomProfile current,
                                               const std::string& rom_folder,
                                               const std::string& dolphin_folder,
                                               const std::string& jiffy_folder,
                                               const std::string& macc_folder);

// Which file names each profile's images and each drive ROM are found
// under, wrapped to the width; README, --help and the settings sheet show it.
std::string rom_file_names_text(size_t width);

}  // namespace rom_profiles
