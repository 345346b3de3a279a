/*
 * Maps the eight C64 ROM profiles to codes, names and parsed tokens, and decides which profiles
 * have their ROM images on disk. Names come from kNames, indexed by profile value, with fallbacks
 * for out-of-range values. The availability checks ask resolve_validated_rom_image about each
 * needed image in the given folders. The mask of answers is cached in one process-wide entry keyed
 * by the four normalized folders. After ROM files change,
 * invalidate_rom_profile_assets_available_mask_cache must run before the mask reflects the change.
 */
#include "core/state/rom_profiles.h"

#include <initializer_list>
#include <utility>

#include "core/machine/memory.h"
#include "core/state/asset_roots.h"
#include "core/state/rom_catalog.h"

namespace rom_profiles {
namespace {

struct ProfileNames {
    const char* code;
    const char* startup;
    const char* display;
};

// Rows are read as kNames[p], so their order must follow the profile enumeration's values.
constexpr ProfileNames kNames[8] = {
    {"ST", "stock", "Stock Kernal"},     {"OR", "openrom", "OpenROMs"},
    {"DP", "dolphin", "DolphinDOS"},     {"JD", "jiffydos", "JiffyDOS"},
    {"MJ", "maccjiffydos", "MaccJiffyDOS"}, {"SK", "softkernal", "SoftKernal"},
    {"SC", "supercpu", "SuperCPU"},      {"DTV", "dtv", "C64 Direct-to-TV"},
};

// Only 0 to 7 index kNames. Any other value gets "ST", "stock" or "Unknown" from the callers
// below.
bool in_range(C64RomProfile p) { return p >= 0 && p <= 7; }

struct AvailabilityCache {
    bool valid = false;
    std::string rom, dolphin, jiffy, macc;
    RomProfileAvailability flags{};
};

// A function-local static: one cache, shared by every caller and created on first use.
AvailabilityCache& availability_cache() {
    static AvailabilityCache cache;
    return cache;
}

bool found_in(RomImageId id, const std::string& folder) {
    return resolve_validated_rom_image(id, folder).found;
}

bool any_found_in(std::initializer_list<RomImageId> ids, const std::string& folder) {
    for (RomImageId id : ids) {
        if (found_in(id, folder)) return true;
    }
    return false;
}

bool either_is(const std::string& a, const std::string& b,
               std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (a == n || b == n) return true;
    }
    return false;
}

bool regular_file_in(const std::string& folder, const std::string& name) {
    if (name.empty()) return false;
    // A name that contained_relative_name turns into an empty string counts as absent, so only a
    // non-empty result is joined to the folder.
    const std::string rel = asset_path::contained_relative_name(name);
    return !rel.empty() && asset_path::is_regular_file(folder + rel);
}

}  // namespace

const std::array<C64RomProfile, 8>& all_c64_rom_profiles() { return kProfiles; }

std::string rom_profile_short_code(C64RomProfile p) { return in_range(p) ? kNames[p].code : "ST"; }

std::string startup_rom_profile_name(C64RomProfile p) {
    return in_range(p) ? kNames[p].startup : "stock";
}

std::string rom_profile_display_name(C64RomProfile p) {
    return in_range(p) ? kNames[p].display : "Unknown";
}

C64RomProfile parse_rom_profile_token(std::string token) {
    return find_rom_profile_token(std::move(token)).value_or(StockKernal);
}

std::optional<C64RomProfile> find_rom_profile_token(std::string token) {
    // Only ASCII letters are lowered, so "JIFFY" matches "jiffy". Nothing is trimmed, so " jd"
    // finds no profile.
    for (char& c : token) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    struct Alias {
        C64RomProfile profile;
        std::initializer_list<const char*> tokens;
    };
    const Alias aliases[] = {
        {OpenROMs, {"or", "open"}},
        {DolphinDOS, {"dp", "dolphin", "dolphindos"}},
        {JiffyDOS, {"jd", "jiffy", "jiffydos"}},
        {MaccJiffyDOS, {"mj", "macc", "maccjiffy", "maccjiffydos"}},
        {StockKernal, {"st", "stock", "original"}},
        {SoftKernal, {"sk", "softkernal", "sw", "soft", "software"}},
        {SuperCPU, {"sc", "scpu", "supercpu"}},
        {C64DirectToTV, {"dtv", "c64dtv", "c64dt"}},
    };
    // Aliases are scanned in table order and the first match wins. An unknown token gives nullopt
    // here, which parse_rom_profile_token turns into StockKernal.
    for (const Alias& a : aliases) {
        for (const char* t : a.tokens) {
            if (token == t) return a.profile;
        }
    }
    return std::nullopt;
}

std::string resolve_profile_rom_path(const std::string& base, const std::string& sub_folder,
                                     const std::string& first_name,
                                     const std::string& second_name) {
    const std::string b = ensure_trailing_slash(base);
    const std::string s = ensure_trailing_slash(b + sub_folder);
    // For known ROM file names, the whole family decides: if any image of that family validates in
    // the base, the base is returned. Example: "JiffyDOS_1541_5.0.rom" with only the JiffyDOS
    // kernal valid in the base still returns the base.
    if (either_is(first_name, second_name,
                  {"sd_dd2_kernal_rom.bin", "2dosa_c.bin", "1571-dolphin-dos-3.bin"})) {
        return any_found_in({kDolphinDosKernal, kDolphinDos1541, kDolphinDos1571}, b) ? b : s;
    }
    if (either_is(first_name, second_name,
                  {"JiffyDOS_C64_Kernal_6.01.rom", "JiffyDOS_1541_5.0.rom"})) {
        return any_found_in({kJiffyDosKernal, kJiffyDos1541}, b) ? b : s;
    }
    if (either_is(first_name, second_name, {"MaccJiffyDOS_C64_Kernal_6.01.rom"})) {
        return found_in(kMaccJiffyDosKernal, b) ? b : s;
    }
    // Any other name needs only a regular file of either name in the base; failing that, the sub
    // folder is used.
    if (regular_file_in(b, first_name) || regular_file_in(b, second_name)) return b;
    return s;
}

bool rom_profile_assets_available(C64RomProfile p, const std::string& rom_folder,
                                  const std::string& dolphin_folder,
                                  const std::string& jiffy_folder,
                                  const std::string& macc_folder) {
    const std::string r = ensure_trailing_slash(rom_folder);
    const std::string d = ensure_trailing_slash(dolphin_folder);
    const std::string j = ensure_trailing_slash(jiffy_folder);
    const std::string m = ensure_trailing_slash(macc_folder);
    const std::string second = ensure_trailing_slash(Memory::secondary_rom_base_path());
    // The secondary base is consulted only when it is set, judged from the raw path rather than
    // its slashed form.
    const bool second_set = !Memory::secondary_rom_base_path().empty();
    auto stock = [&] {
        return found_in(kC64Basic, r) && found_in(kC64Chargen, r) && found_in(kC64Kernal, r);
    };
    switch (p) {
    case StockKernal:
        return stock();
    case OpenROMs:
        return found_in(kOpenBasic, r) && found_in(kOpenChargen, r) && found_in(kOpenKernal, r);
    // DolphinDOS takes BASIC and the character ROM from the ROM folder, but its kernal and at
    // least one of its drive ROMs from the Dolphin folder.
    case DolphinDOS:
        return found_in(kC64Basic, r) && found_in(kC64Chargen, r) &&
               found_in(kDolphinDosKernal, d) &&
               (found_in(kDolphinDos1541, d) || found_in(kDolphinDos1571, d));
    case JiffyDOS:
        return found_in(kC64Basic, r) && found_in(kC64Chargen, r) &&
               found_in(kJiffyDosKernal, j) && found_in(kJiffyDos1541, j);
    // MaccJiffyDOS takes its kernal from its own folder, yet its 1541 ROM from the JiffyDOS
    // folder.
    case MaccJiffyDOS:
        return found_in(kC64Basic, r) && found_in(kC64Chargen, r) &&
               found_in(kMaccJiffyDosKernal, m) && found_in(kJiffyDos1541, j);
    case SoftKernal:
        // SoftKernal needs no files and is always reported available.
        return true;
    case SuperCPU:
        // SuperCPU needs the stock set plus firmware, found either in the ROM folder or in the
        // secondary base.
        return stock() && (found_in(kSuperCpuFirmware, r) ||
                           (second_set && found_in(kSuperCpuFirmware, second)));
    case C64DirectToTV:
        // The flash is looked up as the machine loads it, so a dump known
        // only by one of its file names counts too.
        if (resolve_dtv_flash_image(r).found) return true;
        // Without a secondary base the stock set decides. With one, either the stock set or a DTV
        // flash image there is enough.
        if (!second_set) return stock();
        return stock() || found_in(kDtvFlash, second);
    }
    return false;
}

RomProfileAvailability rom_profile_assets_available_mask(const std::string& rom_folder,
                                                         const std::string& dolphin_folder,
                                                         const std::string& jiffy_folder,
                                                         const std::string& macc_folder) {
    const std::string r = ensure_trailing_slash(rom_folder);
    const std::string d = ensure_trailing_slash(dolphin_folder);
    const std::string j = ensure_trailing_slash(jiffy_folder);
    const std::string m = ensure_trailing_slash(macc_folder);
    AvailabilityCache& cache = availability_cache();
    // A cache hit needs all four normalized folders to equal the last call's. Any other folder
    // recomputes all eight profiles and replaces the single entry, so alternating between two sets
    // of folders recomputes every time.
    if (cache.valid && cache.rom == r && cache.dolphin == d && cache.jiffy == j &&
        cache.macc == m)
        return cache.flags;
    RomProfileAvailability flags{};
    // Flags are indexed by position in kProfiles, not by profile value.
    for (size_t i = 0; i < kProfiles.size(); ++i)
        flags[i] = rom_profile_assets_available(kProfiles[i], r, d, j, m) ? 1 : 0;
    cache.valid = true;
    cache.rom = r;
    cache.dolphin = d;
    cache.jiffy = j;
    cache.macc = m;
    cache.flags = flags;
    return flags;
}

void invalidate_rom_profile_assets_available_mask_cache() {
    // Resetting the entry clears valid, so the next mask call rescans. The discovery cache is
    // cleared too, so that rescan sees the disk afresh.
    availability_cache() = AvailabilityCache{};
    clear_rom_discovery_cache();
}

C64RomProfile preferred_magic_load_rom_profile(const std::string& path, C64RomProfile current,
                                               const std::string& rom_folder,
                                               const std::string& dolphin_folder,
                                               const std::string& jiffy_folder,
                                               const std::string& macc_folder) {
    std::string ext;
    // The extension is whatever follows the last dot in the path, lowercased. "game.D64" gives
    // "d64"; a path with no dot gives an empty extension, which keeps the current profile.
    if (const size_t dot = path.rfind('.'); dot != std::string::npos) ext = path.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    // Both checks run uncached on every call, before the extension is looked at.
    const bool stock =
        rom_profile_assets_available(StockKernal, rom_folder, dolphin_folder, jiffy_folder,
                                     macc_folder);
    const bool jiffy = rom_profile_assets_available(JiffyDOS, rom_folder, dolphin_folder,
                                                    jiffy_folder, macc_folder);
    // Tapes pick stock when its ROMs exist. Disk images prefer JiffyDOS, then stock. Example:
    // "x.d64" with JiffyDOS missing but stock present gives StockKernal; with neither, the current
    // profile stays.
    if (ext == "tap" || ext == "t64") return stock ? StockKernal : current;
    if (ext == "d64" || ext == "d71" || ext == "d81" || ext == "g64" || ext == "g71") {
        if (jiffy) return JiffyDOS;
        return stock ? StockKernal : current;
    }
    return current;
}

}  // namespace rom_profiles
