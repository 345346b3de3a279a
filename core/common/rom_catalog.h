#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/common/rom_profiles.h"

namespace rom_profiles {

// Image ids of the catalogue.
enum RomImage : RomImageId {
    kC64Basic = 0,
    kC64Chargen = 1,
    kC64Kernal = 2,
    kOpenBasic = 3,
    kOpenChargen = 4,
    kOpenKernal = 5,
    kDolphinDosKernal = 6,
    kDolphinDos1541 = 7,
    kDolphinDos1571 = 8,
    kJiffyDosKernal = 9,
    kJiffyDos1541 = 10,
    kMaccJiffyDosKernal = 11,
    kDrive1541 = 12,
    kDrive1571 = 13,
    kDrive1581 = 14,
    kSx64Kernal = 15,
    kC128Kernal = 16,
    kC128Chargen = 17,
    kSuperCpuFirmware = 18,
    kDtvFlash = 19,
};

// One known dump. Digests are lowercase hex; an empty digest is absent.
struct ValidatedRomEntry {
    RomImageId id = 0;
    std::string path;  // labels the dump; never used to open a file
    std::string sha256;
    std::string sha1;
    std::string md5;
    uint64_t file_size = 0;   // the whole file must have this size
    uint64_t image_size = 0;  // bytes of ROM image
    uint64_t offset = 0;      // where the image starts in the file
    // File names the dump is also found under, compared without case (the
    // built-in rows: the names users give it, then the last part of `path`).
    std::vector<std::string> names;
};

// An image found in a folder: the matching digest sits in its own slot.
struct DiscoveredRomImage {
    RomImageId id = 0;
    std::string found_path;    // normalised absolute path of the file
    std::string catalog_path;  // path of the matching catalogue row
    std::string sha256;
    std::string sha1;
    std::string md5;
    uint64_t file_size = 0;
    uint64_t offset = 0;
    uint64_t image_size = 0;
    // Found by its file name and size: the contents match no row.
    bool by_name = false;
};

// A file under a row's name whose size fits no row of that name; it is not
// used, and the refusal says why.
struct RefusedRomFile {
    std::vector<RomImageId> ids;  // the images of the rows of that name
    std::string path;             // normalised absolute path of the file
    uint64_t size = 0;            // what the file holds
    std::vector<uint64_t> sizes;  // what the rows of that name want
};

struct ResolvedRomImage {
    std::string path;
    uint64_t offset = 0;
    uint64_t image_size = 0;
    bool found = false;
};

// Digests as lowercase hex text.
std::string md5_hex_data(const uint8_t* data, size_t length);
std::string sha1_hex_data(const uint8_t* data, size_t length);
std::string sha256_hex_data(const uint8_t* data, size_t length);
// SHA-256 of a whole file; empty when it cannot be opened or read.
std::string sha256_hex_file(const std::string& path);

// Trailing separators replaced by one "/"; a path of separators only gives "".
std::string ensure_trailing_slash(std::string path);

// The catalogue: the built-in rows, then any rows added at run time.
const std::vector<ValidatedRomEntry>& rom_catalog();
// Appends a row (for dumps the built-in table does not know) and drops every
// cached discovery and availability answer.
void add_rom_catalog_entry(const ValidatedRomEntry& entry);

// The discovery list of a folder, walked and hashed on first request; valid
// until the cache is cleared.
const std::vector<DiscoveredRomImage>& cached_discovery_for_root(const std::string& folder);
// The files of the same walk refused for their size.
const std::vector<RefusedRomFile>& cached_refusals_for_root(const std::string& folder);
void clear_rom_discovery_cache();

// What an image is called in messages: "C64 KERNAL", "1541 drive ROM", ...
std::string rom_image_name(RomImageId id);
// Every file name an image is found under, in catalogue order, without repeats.
std::vector<std::string> rom_file_names(RomImageId id);
// "<path>: <n> bytes is no size of a <image> (<sizes>)" for each file refused
// under the image's names in the folder (empty: the whole ROM search list).
std::vector<std::string> rom_refusal_messages(RomImageId id, const std::string& folder);

ResolvedRomImage resolve_validated_rom_image(RomImageId id, const std::string& folder);
ResolvedRomImage resolve_rom_image(RomImageId id, const std::vector<std::string>& names,
                                   const std::string& base);
bool validated_rom_path_matches(RomImageId id, const std::string& path);

// The file names a Direct-to-TV flash image is taken by besides the
// catalogue, in the order they are tried.
const std::vector<std::string>& dtv_flash_file_names();
// The flash image the Direct-to-TV map loads: a catalogue match, else the
// first of its file names under the ROM search list of the base folder.
ResolvedRomImage resolve_dtv_flash_image(const std::string& base);

}  // namespace rom_profiles
