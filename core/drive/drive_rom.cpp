// Drive DOS ROM images: loading, the patches every image gets, the tokens
// that name them in saved states, and finding the file for a model.
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>

#include "core/cpu/cpu6502.h"
#include "core/drive/drive15xx.h"
#include "core/common/rom_folders.h"
#include "core/common/asset_roots.h"
#include "core/common/rom_catalog.h"
#include "core/common/image_file_io.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kHalfSize = 8192;
constexpr const char* kLowHalfMark = "1541-c000.";
constexpr const char* kHighHalfMark = "1541-e000.";

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string normal_absolute(const std::string& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(fs::path(path), ec);
    if (ec) return path;
    return absolute.lexically_normal().string();
}

// Up to `capacity` bytes of a file from an offset; false when it does not
// open. Only a regular file opens: a pipe named as a ROM never blocks.
bool read_file_prefix(const std::string& path, uint64_t offset, uint8_t* out, size_t capacity, size_t* count) {
    std::vector<uint8_t> bytes;
    if (image_file_io::read_at(path, offset, capacity, bytes) != image_file_io::ReadResult::Ok) return false;
    std::copy(bytes.begin(), bytes.end(), out);
    *count = bytes.size();
    return true;
}

// The 8-bit sum with end-around carry that the 1541 DOS checks per 8 KB half.
uint8_t rom_checksum(const uint8_t* bytes, size_t count) {
    unsigned s = 0;
    unsigned c = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned t = s + bytes[i] + c;
        s = t & 0xFF;
        c = t > 0xFF ? 1 : 0;
    }
    return uint8_t((s + c) & 0xFF);
}

// The first value of the byte at `fix` that gives the half its checksum; 255
// (the last tried) when none does.
void repair_checksum(uint8_t* half, size_t fix, uint8_t target) {
    for (unsigned v = 0; v < 256; ++v) {
        half[fix] = uint8_t(v);
        if (rom_checksum(half, kHalfSize) == target) return;
    }
}

// The 1541 DOS indexes zero page with $FF,X at five places and wraps inside
// page 0; on this processor core the sum may leave the page, so each site
// jumps to a trampoline that does the same through $00FF,X.
struct PatchSite {
    size_t offset;
    std::array<int, 4> expected;  // -1: any byte; unused tail entries are -2
    std::array<uint8_t, 4> written;
    size_t written_count;
};

constexpr PatchSite kPatchSites[] = {
    {0x01B3, {0xA9, -1, 0x95, 0xFF}, {0x4C, 0x62, 0xFF, 0xEA}, 4},
    {0x0661, {0x98, 0x95, 0xFF, -2}, {0x4C, 0x6A, 0, 0}, 2},
    {0x066B, {0xB5, 0xFF, 0x60, -2}, {0x4C, 0x56, 0xFF, 0}, 3},
    {0x1071, {0x95, 0x1C, 0x95, 0xFF}, {0x4C, 0x71, 0xFF, 0xEA}, 4},
    {0x3017, {0xA6, 0x7F, 0xB5, 0xFF}, {0x4C, 0x5A, 0xFF, 0xEA}, 4},
};

constexpr size_t kTrampolineOffset = 0x3F56;
constexpr std::array<uint8_t, 35> kTrampolines = {
    0xBD, 0xFF, 0x00, 0x60,                          // $FF56: LDA $00FF,X; RTS
    0xA6, 0x7F, 0xBD, 0xFF, 0x00, 0x4C, 0x1B, 0xF0,  // $FF5A: LDX $7F; LDA $00FF,X; JMP $F01B
    0xA9, 0x00, 0x9D, 0xFF, 0x00, 0x4C, 0xB7, 0xC1,  // $FF62: LDA #0; STA $00FF,X; JMP $C1B7
    0x98, 0x9D, 0xFF, 0x00, 0x4C, 0x64, 0xC6,        // $FF6A: TYA; STA $00FF,X; JMP $C664
    0x95, 0x1C, 0x9D, 0xFF, 0x00, 0x4C, 0x75, 0xD0,  // $FF71: STA $1C,X; STA $00FF,X; JMP $D075
};

constexpr size_t kLowChecksumFix = 0x0001;
constexpr size_t kHighChecksumFix = 0x3F10;
constexpr uint8_t kChecksumMarker = 0xAA;
constexpr uint8_t kLowChecksum = 0xC0;
constexpr uint8_t kHighChecksum = 0xE0;

bool site_matches(const uint8_t* image, const PatchSite& site) {
    for (size_t i = 0; i < site.expected.size(); ++i) {
        const int want = site.expected[i];
        if (want == -2) break;
        if (want >= 0 && image[site.offset + i] != uint8_t(want)) return false;
    }
    return true;
}

// The $C000 and $E000 halves of a 1541 ROM split in two files, found through
// the catalogue in the folder of the half offered. Both halves read in full
// into out, or false.
bool load_split_1541_pair(const std::string& path, uint8_t* out) {
    const std::string own = normal_absolute(path);
    const std::string folder = fs::path(own).parent_path().string();
    std::vector<const rom_profiles::DiscoveredRomImage*> kept;
    for (const auto& image : rom_profiles::cached_discovery_for_root(folder)) {
        if (image.id == rom_profiles::kDrive1541 && image.image_size == kHalfSize) kept.push_back(&image);
    }
    const rom_profiles::DiscoveredRomImage* low = nullptr;
    const rom_profiles::DiscoveredRomImage* high = nullptr;
    for (const auto* image : kept) {
        if (image->found_path != own) continue;
        if (contains(image->catalog_path, kLowHalfMark)) {
            low = image;
            break;
        }
        if (contains(image->catalog_path, kHighHalfMark)) {
            high = image;
            break;
        }
    }
    for (const auto* image : kept) {
        if (!low && contains(image->catalog_path, kLowHalfMark)) low = image;
        if (!high && contains(image->catalog_path, kHighHalfMark)) high = image;
    }
    if (!low || !high) return false;
    size_t n = 0;
    if (!read_file_prefix(low->found_path, low->offset, out, kHalfSize, &n) || n != kHalfSize) return false;
    if (!read_file_prefix(high->found_path, high->offset, out + kHalfSize, kHalfSize, &n) || n != kHalfSize) {
        return false;
    }
    return true;
}

rom_profiles::RomImageId catalogue_id_for_model(DriveModel model) {
    switch (model) {
        case DriveModel::D1581: return rom_profiles::kDrive1581;
        case DriveModel::D1571: return rom_profiles::kDrive1571;
        default: return rom_profiles::kDrive1541;
    }
}

}  // namespace

namespace drive_rom {

// Mounting, start-up, the drive list and saved states find drive ROMs the
// same way: a file the catalogue knows by its contents or by its name at its
// size, in the stock ROM folder and then the ROM search list.
std::string find_rom_path_for_model(DriveModel model) {
    const auto found = rom_profiles::resolve_rom_image(catalogue_id_for_model(model), {}, rom_folders::rom_base_path());
    return found.found ? found.path : std::string();
}

StartupRom find_startup_rom() {
    for (DriveModel model : {DriveModel::D1541, DriveModel::D1571, DriveModel::D1581}) {
        std::string path = find_rom_path_for_model(model);
        if (!path.empty()) return {model, std::move(path)};
    }
    return {};
}

std::vector<std::string> refused_rom_files(DriveModel model) {
    std::vector<std::string> messages;
    const std::string& base = rom_folders::rom_base_path();
    std::vector<std::string> folders = asset_path::rom_search_roots(base);
    for (const std::string& folder : folders) {
        for (std::string& text : rom_profiles::rom_refusal_messages(catalogue_id_for_model(model), folder)) {
            if (std::find(messages.begin(), messages.end(), text) == messages.end()) messages.push_back(std::move(text));
        }
    }
    return messages;
}

std::string snapshot_drive_rom_path_for_token(const std::string& token) {
    if (token == "1541") return find_rom_path_for_model(DriveModel::D1541);
    if (token == "1571") return find_rom_path_for_model(DriveModel::D1571);
    if (token == "1581") return find_rom_path_for_model(DriveModel::D1581);
    if (token == "1541ii") {
        for (const std::string& root : asset_path::rom_search_roots(rom_folders::rom_base_path())) {
            for (const auto& image : rom_profiles::cached_discovery_for_root(root)) {
                if (image.id != rom_profiles::kDrive1541) continue;
                const std::string name = lower(fs::path(image.found_path).filename().string());
                if (contains(lower(image.catalog_path), "1541-ii") || contains(name, "1541-ii") || name == "1541ii.bin") {
                    return image.found_path;
                }
            }
        }
        return std::string();
    }
    auto validated = [](rom_profiles::RomImageId id, const std::string& folder) {
        const auto found = rom_profiles::resolve_validated_rom_image(id, folder);
        return found.found ? found.path : std::string();
    };
    if (token == "jiffy1541") return validated(rom_profiles::kJiffyDos1541, rom_folders::jiffydos_rom_base_path());
    if (token == "dolphin1541") return validated(rom_profiles::kDolphinDos1541, rom_folders::dolphindos_rom_base_path());
    if (token == "dolphin1571") return validated(rom_profiles::kDolphinDos1571, rom_folders::dolphindos_rom_base_path());
    return std::string();
}

}  // namespace drive_rom

// A failed load leaves the image, its size, path and token as they were: the
// file is read into a scratch buffer first.
bool Drive15xx::load_rom_file(const std::string& path) {
    wake_bus();
    dolphin_rom = rom_profiles::validated_rom_path_matches(rom_profiles::kDolphinDos1541, path) ||
                  rom_profiles::validated_rom_path_matches(rom_profiles::kDolphinDos1571, path);

    std::vector<uint8_t> scratch(kRomCapacity, 0xFF);
    size_t n = 0;
    if (!read_file_prefix(path, 0, scratch.data(), kRomCapacity, &n)) return false;
    uint64_t size = 0;
    if (n == kRom16k || n == kRom32k) {
        size = n;
    } else if (n == kHalfSize) {
        std::fill(scratch.begin(), scratch.end(), 0xFF);
        if (!load_split_1541_pair(path, scratch.data())) return false;
        size = kRom16k;
    } else {
        return false;
    }

    std::copy(scratch.begin(), scratch.end(), rom.begin());
    rom_size = size;
    apply_patches();
    rom_path = normal_absolute(path);

    rom_token.clear();
    if (model != DriveModel::Soft && model != DriveModel::Sd2iec) {
        if (rom_profiles::validated_rom_path_matches(rom_profiles::kDolphinDos1541, rom_path)) {
            rom_token = "dolphin1541";
        } else if (rom_profiles::validated_rom_path_matches(rom_profiles::kDolphinDos1571, rom_path)) {
            rom_token = "dolphin1571";
        } else if (rom_profiles::validated_rom_path_matches(rom_profiles::kJiffyDos1541, rom_path)) {
            rom_token = "jiffy1541";
        } else if (model == DriveModel::D1541) {
            const std::string name = lower(fs::path(rom_path).filename().string());
            rom_token = contains(name, "1541-ii") || contains(name, "1541ii") ? "1541ii" : "1541";
        } else if (model == DriveModel::D1571) {
            rom_token = "1571";
        } else if (model == DriveModel::D1581) {
            rom_token = "1581";
        }
    }

    // The new image is mapped at once, so the processor never runs a stale window.
    map_rom_and_reset_cpu();
    return true;
}

// The sites are $C000-based addresses: only a 16 KB image is patched; a 32 KB
// image (from $8000) stays exactly as read.
void Drive15xx::apply_patches() {
    if (rom_size != kRom16k) return;
    bool any = false;
    for (const PatchSite& site : kPatchSites) {
        if (!site_matches(rom.data(), site)) continue;
        std::copy_n(site.written.begin(), site.written_count, rom.begin() + std::ptrdiff_t(site.offset));
        any = true;
    }
    if (!any) return;
    std::copy(kTrampolines.begin(), kTrampolines.end(), rom.begin() + std::ptrdiff_t(kTrampolineOffset));
    if (rom[kLowChecksumFix] == kChecksumMarker) repair_checksum(rom.data(), kLowChecksumFix, kLowChecksum);
    if (rom[kHighChecksumFix] == kChecksumMarker) {
        repair_checksum(rom.data() + kHalfSize, kHighChecksumFix - kHalfSize, kHighChecksum);
    }
}

std::string Drive15xx::resolve_rom_path(DriveModel wanted) const {
    if (dolphin_rom && (wanted == DriveModel::D1541 || wanted == DriveModel::D1571)) {
        const auto id = wanted == DriveModel::D1541 ? rom_profiles::kDolphinDos1541 : rom_profiles::kDolphinDos1571;
        const auto found = rom_profiles::resolve_validated_rom_image(id, rom_folders::dolphindos_rom_base_path());
        if (found.found) return found.path;
    }
    return drive_rom::find_rom_path_for_model(wanted);
}
