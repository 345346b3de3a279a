/*
 * Holds five process-wide ROM folder strings behind setters and getters. Each setter stores its
 * path with a trailing "/". Every setter except the secondary one also resets the profile
 * availability cache, and that reset clears the catalogue's discovery cache too. The getters
 * return references to the stored strings, so a held reference shows later sets.
 */
#include "core/common/rom_folders.h"

#include "core/common/rom_profiles.h"

namespace rom_folders {

namespace {

std::string base_folder;
std::string secondary_folder;
std::string dolphindos_folder;
std::string jiffydos_folder;
std::string maccjiffydos_folder;

// An empty path stays empty, so an unset folder stays unset. For example, "roms" becomes "roms/"
// and "roms/" is kept as it is.
std::string with_trailing_slash(const std::string& path) {
    if (path.empty() || path.back() == '/') return path;
    return path + "/";
}

}  // namespace

void set_rom_base_path(const std::string& path) {
    base_folder = with_trailing_slash(path);
    rom_profiles::invalidate_rom_profile_assets_available_mask_cache();
}

void set_secondary_rom_path(const std::string& path) { secondary_folder = with_trailing_slash(path); }

void set_dolphindos_rom_base_path(const std::string& path) {
    dolphindos_folder = with_trailing_slash(path);
    rom_profiles::invalidate_rom_profile_assets_available_mask_cache();
}

void set_jiffydos_rom_base_path(const std::string& path) {
    jiffydos_folder = with_trailing_slash(path);
    rom_profiles::invalidate_rom_profile_assets_available_mask_cache();
}

void set_maccjiffydos_rom_base_path(const std::string& path) {
    maccjiffydos_folder = with_trailing_slash(path);
    rom_profiles::invalidate_rom_profile_assets_available_mask_cache();
}

const std::string& rom_base_path() { return base_folder; }
const std::string& secondary_rom_base_path() { return secondary_folder; }
const std::string& dolphindos_rom_base_path() { return dolphindos_folder; }
const std::string& jiffydos_rom_base_path() { return jiffydos_folder; }
const std::string& maccjiffydos_rom_base_path() { return maccjiffydos_folder; }

}  // namespace rom_folders
