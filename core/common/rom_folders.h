#pragma once

#include <string>

// ROM folders, shared by every machine of the process. Setting one adds a
// trailing "/" and (except the secondary folder) drops the cached ROM
// discovery so the next lookup walks the folders again.
namespace rom_folders {

void set_rom_base_path(const std::string& path);
void set_secondary_rom_path(const std::string& path);
void set_dolphindos_rom_base_path(const std::string& path);
void set_jiffydos_rom_base_path(const std::string& path);
void set_maccjiffydos_rom_base_path(const std::string& path);
const std::string& rom_base_path();
const std::string& secondary_rom_base_path();
const std::string& dolphindos_rom_base_path();
const std::string& jiffydos_rom_base_path();
const std::string& maccjiffydos_rom_base_path();

}  // namespace rom_folders
