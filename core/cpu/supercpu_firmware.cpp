/*
 * Finds and loads the SuperCPU firmware image from a selector. load_from_candidates clears the
 * image, then, for an empty or AUTO selector, tries the file the environment variable names or
 * each ROM root's validated catalogue image; for an alias, only the catalogue's discovered image
 * with the matching catalogue path; and otherwise the path as given, then relative to each root.
 * load_file vets the file's type and size through image_file_io before reading it.
 * named_file_refusal follows the same selector rules to explain why a named file would be refused.
 */
#include "core/cpu/supercpu_firmware.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/common/image_file_io.h"
#include "core/machine/memory.h"
#include "core/common/rom_catalog.h"

namespace {

namespace fs = std::filesystem;

// The variable that, when set and non-empty, names the one file tried for an empty or AUTO
// selector.
constexpr const char* kEnvironmentPath = "VANTREL_SUPERCPU_ROM";

struct FirmwareAlias {
    std::vector<std::string> selectors;  // matched against the whole selector
    std::string file_name;               // matched against its last component
    std::string catalog_path;
};

// Built once on first use and kept for the program's life.
const std::vector<FirmwareAlias>& aliases() {
    static const std::vector<FirmwareAlias> table = {
        {{"2.04", "dos204", "dos2.04", "scpu-dos-2.04"}, "scpu-dos-2.04.bin", "scpu/scpu-dos-2.04.bin"},
        {{"1.4", "dos14", "dos1.4", "scpu-dos-1.4"}, "scpu-dos-1.4.bin", "scpu/scpu-dos-1.4.bin"},
        {{"base", "scpu64", "scpu64.rom"}, "scpu64.rom", "scpu/scpu64.rom"},
    };
    return table;
}

// The C-locale white-space set, tested without depending on the current locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string lower(std::string s) {
    // The cast through unsigned char keeps negative char values out of std::tolower.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// The catalogue path of the alias a selector names; empty when it is none.
std::string alias_catalog_path(const std::string& selector) {
    std::string t = selector;
    // Backslashes become slashes and the text is lowered, so "C:\ROMS\SCPU64.ROM" yields the name
    // "scpu64.rom" and "Dos2.04" matches "dos2.04".
    std::replace(t.begin(), t.end(), '\\', '/');
    t = lower(t);
    const size_t slash = t.rfind('/');
    const std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
    for (const FirmwareAlias& alias : aliases()) {
        // A match on the last component alone turns any path ending in an alias file name into
        // that alias, so the catalogue image is loaded rather than that path.
        if (name == alias.file_name ||
            std::find(alias.selectors.begin(), alias.selectors.end(), t) != alias.selectors.end())
            return alias.catalog_path;
    }
    return std::string();
}

// Why a file cannot be firmware, from its type and size; empty when it may.
std::string firmware_file_refusal(const std::string& file) {
    const std::string refused = image_file_io::refusal(file, SuperCpuFirmware::kMaxImageBytes, "SuperCPU firmware");
    if (!refused.empty()) return refused;
    // A file that passes the type and size test but holds no bytes is refused as empty.
    return image_file_io::probe(file).size == 0 ? "an empty file" : std::string();
}

}  // namespace

namespace supercpu {

std::string named_file_refusal(const std::string& selector) {
    std::string s = trim_ascii(selector);
    // An empty or AUTO selector checks the environment file; with none set there is nothing to
    // report.
    if (s.empty() || lower(s) == "auto") {
        const char* env = std::getenv(kEnvironmentPath);
        if (env == nullptr || env[0] == '\0') return {};
        s = env;
    } else if (!alias_catalog_path(s).empty()) {
        // An alias is served from the catalogue, not from a path, so it has nothing to refuse.
        return {};
    }
    // A file that does not exist is not reported here.
    if (image_file_io::probe(s).kind == image_file_io::FileProbe::Kind::Missing) return {};
    const std::string refused = firmware_file_refusal(s);
    // The reason is prefixed with the file's name.
    return refused.empty() ? refused : image_file_io::named(s, refused);
}

std::string trim_ascii(std::string text) {
    const auto first = std::find_if_not(text.begin(), text.end(), is_space);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
    // An all-space text leaves first at or after last and gives an empty string; "  ab \n" gives
    // "ab".
    return first < last ? std::string(first, last) : std::string();
}

std::vector<std::string> supercpu_rom_roots() {
    std::vector<std::string> roots;
    const std::string& base = Memory::rom_base_path();
    const std::string& secondary = Memory::secondary_rom_base_path();
    if (!base.empty()) roots.push_back(base);
    // The secondary folder is dropped only when it equals the base folder as text.
    if (!secondary.empty() && secondary != base) roots.push_back(secondary);
    return roots;
}

std::vector<std::string> refused_firmware_files() {
    std::vector<std::string> messages;
    for (const std::string& root : supercpu_rom_roots()) {
        for (std::string& text : rom_profiles::rom_refusal_messages(rom_profiles::kSuperCpuFirmware, root)) {
            // A message found under both roots is kept once, in the order first seen.
            if (std::find(messages.begin(), messages.end(), text) == messages.end()) messages.push_back(std::move(text));
        }
    }
    return messages;
}

}  // namespace supercpu

bool SuperCpuFirmware::load_file(const std::string& file) {
    // Only a regular file is opened, so a pipe named as firmware never blocks.
    if (!firmware_file_refusal(file).empty()) return false;
    std::vector<uint8_t> bytes;
    // OpenFailed keeps the earlier image and path; a failed read empties both.
    switch (image_file_io::read_up_to(file, kMaxImageBytes, bytes)) {
    case image_file_io::ReadResult::OpenFailed: return false;
    case image_file_io::ReadResult::ReadFailed:
        image.clear();
        path.clear();
        return false;
    case image_file_io::ReadResult::Ok: break;
    }
    // The image and path change only after a complete read.
    image = std::move(bytes);
    path = file;
    return true;
}

bool SuperCpuFirmware::load_from_candidates(const std::string& selector) {
    // Cleared first, so every failed search ends with nothing loaded.
    image.clear();
    path.clear();
    const std::string s = supercpu::trim_ascii(selector);
    const std::vector<std::string> roots = supercpu::supercpu_rom_roots();

    if (s.empty() || lower(s) == "auto") {
        // A firmware named in the environment is the only candidate then.
        if (const char* env = std::getenv(kEnvironmentPath); env != nullptr && env[0] != '\0')
            return load_file(env);
        for (const std::string& root : roots) {
            const rom_profiles::ResolvedRomImage found =
                rom_profiles::resolve_validated_rom_image(rom_profiles::kSuperCpuFirmware, root);
            // The first root whose validated image loads wins.
            if (found.found && load_file(found.path)) return true;
        }
        return false;
    }

    // An alias is served by an image the catalogue knows, by its contents
    // or by its file name at its size.
    if (const std::string catalog_path = alias_catalog_path(s); !catalog_path.empty()) {
        for (const std::string& root : roots) {
            // Only the first matching catalogue entry of each root is tried; if it fails to load,
            // the next root is searched.
            for (const rom_profiles::DiscoveredRomImage& entry : rom_profiles::cached_discovery_for_root(root)) {
                if (entry.id != rom_profiles::kSuperCpuFirmware || entry.catalog_path != catalog_path) continue;
                if (load_file(entry.found_path)) return true;
                break;
            }
        }
        return false;
    }

    // A relative path is tried first against the current directory.
    if (load_file(s)) return true;
    // A path with a root directory is not retried under the ROM folders.
    if (fs::path(s).has_root_directory()) return false;
    for (const std::string& root : roots) {
        if (load_file((fs::path(root) / s).string())) return true;
    }
    return false;
}
