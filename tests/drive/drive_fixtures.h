#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/drive/drive15xx.h"
#include "support/paths.h"

namespace drivetest {

// A 16 KB drive ROM image mapped from $C000: `code` at $C000 and the reset
// vector pointing there; every other byte `fill`.
inline std::vector<uint8_t> rom16k(const std::vector<uint8_t>& code, uint8_t fill = 0xEA) {
    std::vector<uint8_t> image(16384, fill);
    std::copy(code.begin(), code.end(), image.begin());
    image[0x3FFC] = 0x00;
    image[0x3FFD] = 0xC0;
    return image;
}

// A 32 KB image ($8000-$FFFF) holding a 16 KB one in its upper half, as
// the 1571 and 1581 ROM files come.
inline std::vector<uint8_t> rom32k(const std::vector<uint8_t>& upper16k) {
    std::vector<uint8_t> image(32768, 0xFF);
    std::copy_n(upper16k.begin(), std::min<size_t>(upper16k.size(), 16384), image.begin() + 16384);
    return image;
}

// INC $10; JMP $C000: the counter at $10 shows the processor running.
inline const std::vector<uint8_t> kCountingLoop = {0xE6, 0x10, 0x4C, 0x00, 0xC0};

inline std::string write_rom(const std::string& path, const std::vector<uint8_t>& bytes) {
    vantrel::test::write_file(path, bytes);
    return path;
}

}  // namespace drivetest

#include "core/machine/memory.h"
#include "core/common/rom_catalog.h"

namespace drivetest {

// Points the process-wide stock ROM folder somewhere for the life of the object.
class RomBaseGuard {
public:
    explicit RomBaseGuard(const std::string& folder) : saved_(Memory::rom_base_path()) {
        Memory::set_rom_base_path(folder);
        rom_profiles::clear_rom_discovery_cache();
    }
    ~RomBaseGuard() {
        Memory::set_rom_base_path(saved_);
        rom_profiles::clear_rom_discovery_cache();
    }
    RomBaseGuard(const RomBaseGuard&) = delete;
    RomBaseGuard& operator=(const RomBaseGuard&) = delete;

private:
    std::string saved_;
};

// Teaches the catalogue a dump, as a known image of the given id.
inline void catalogue(rom_profiles::RomImageId id, const std::string& label, const std::vector<uint8_t>& bytes) {
    rom_profiles::ValidatedRomEntry row;
    row.id = id;
    row.path = label;
    row.sha256 = rom_profiles::sha256_hex_data(bytes.data(), bytes.size());
    row.file_size = bytes.size();
    row.image_size = bytes.size();
    rom_profiles::add_rom_catalog_entry(row);
}

}  // namespace drivetest
