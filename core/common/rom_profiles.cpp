/*
 * Maps the eight C64 ROM profiles to their names and parses typed profile tokens. It decides
 * whether a profile's images are present from Requirement lists; each Requirement needs one image
 * from a set of ids found in a set of folders, checked through the catalogue's validated lookup.
 * The answer for all profiles is cached under the four normalised folders, and dropping that cache
 * also clears the catalogue's folder discovery. It also builds missing-image messages and the
 * wrapped help text of file names and sizes, and picks a profile for a magic-loaded file by its
 * extension.
 */
#include "core/common/rom_profiles.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "core/common/rom_folders.h"
#include "core/common/asset_roots.h"
#include "core/common/rom_catalog.h"

namespace rom_profiles {
namespace {

// Row p of kNames describes profile value p, because the name getters index the table by the
// profile itself.
struct ProfileNames {
    const char* code;
    const char* startup;
    const char* display;
};

constexpr ProfileNames kNames[8] = {
    {"ST", "stock", "Stock Kernal"},     {"OR", "openrom", "OpenROMs"},
    {"DP", "dolphin", "DolphinDOS"},     {"JD", "jiffydos", "JiffyDOS"},
    {"MJ", "maccjiffydos", "MaccJiffyDOS"}, {"SK", "softkernal", "SoftKernal"},
    {"SC", "supercpu", "SuperCPU"},      {"DTV", "dtv", "C64 Direct-to-TV"},
};

// Values outside 0..7 get the stock names, or "Unknown" for the display name.
bool in_range(C64RomProfile p) { return p >= 0 && p <= 7; }

// The flags hold only for the four normalised folders stored beside them; valid stays false until
// a whole mask has been computed.
struct AvailabilityCache {
    bool valid = false;
    std::string rom, dolphin, jiffy, macc;
    RomProfileAvailability flags{};
};

AvailabilityCache& availability_cache() {
    static AvailabilityCache cache;
    return cache;
}

// A row counts when the catalogue resolves the image in that one folder.
bool found_in(RomImageId id, const std::string& folder) {
    return resolve_validated_rom_image(id, folder).found;
}

bool any_found_in(std::initializer_list<RomImageId> ids, const std::string& folder) {
    for (RomImageId id : ids) {
        if (found_in(id, folder)) return true;
    }
    return false;
}

// Compares exactly and with case, so a name spelt any other way does not match.
bool either_is(const std::string& a, const std::string& b,
               std::initializer_list<const char*> names) {
    for (const char* n : names) {
        if (a == n || b == n) return true;
    }
    return false;
}

// One image a profile needs: any of the ids, in any of the folders.
struct Requirement {
    // Alternatives: any one of these images meets the need.
    std::vector<RomImageId> any_of;
    std::vector<std::string> folders;
};

// Searches ids in order, then folders, and stops at the first hit; an empty id or folder list is
// never met.
bool satisfied(const Requirement& need) {
    for (RomImageId id : need.any_of) {
        for (const std::string& folder : need.folders) {
            if (found_in(id, folder)) return true;
        }
    }
    return false;
}

// What profiles 0 to 4 and 6 need, with the folders already normalised. The
// Direct-to-TV is not a plain list (its flash or the stock images) and the
// soft KERNAL needs nothing.
std::vector<Requirement> requirements(C64RomProfile p, const std::string& r, const std::string& d,
                                      const std::string& j, const std::string& m) {
    // Every profile that uses the stock BASIC and character ROM takes them from the ROM folder r.
    const Requirement basic{{kC64Basic}, {r}};
    const Requirement chargen{{kC64Chargen}, {r}};
    switch (p) {
    case StockKernal:
        return {basic, chargen, {{kC64Kernal}, {r}}};
    case OpenROMs:
        return {{{kOpenBasic}, {r}}, {{kOpenChargen}, {r}}, {{kOpenKernal}, {r}}};
    case DolphinDOS:
        // Either the 1541 or the 1571 DolphinDOS drive ROM is enough.
        return {basic, chargen, {{kDolphinDosKernal}, {d}}, {{kDolphinDos1541, kDolphinDos1571}, {d}}};
    case JiffyDOS:
        return {basic, chargen, {{kJiffyDosKernal}, {j}}, {{kJiffyDos1541}, {j}}};
    case MaccJiffyDOS:
        // The MaccJiffyDOS drive ROM is the JiffyDOS 1541 one, looked for in the JiffyDOS folder j
        // and not in m.
        return {basic, chargen, {{kMaccJiffyDosKernal}, {m}}, {{kJiffyDos1541}, {j}}};
    case SuperCPU: {
        // The firmware may sit in the ROM folder or the secondary folder. The secondary path is
        // normalised here because its setter only appends a "/".
        Requirement firmware{{kSuperCpuFirmware}, {r}};
        if (!rom_folders::secondary_rom_base_path().empty())
            firmware.folders.push_back(ensure_trailing_slash(rom_folders::secondary_rom_base_path()));
        return {basic, chargen, {{kC64Kernal}, {r}}, firmware};
    }
    // An empty list would count as met, so callers handle SoftKernal and C64DirectToTV themselves.
    default:
        return {};
    }
}

// A separator goes before a part only when text is non-empty; for example, {"a","b"} with ", "
// gives "a, b". A leading empty part gets no separator after it.
std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
    return text;
}

// An empty name, or one that asset_path reduces to an empty relative name, is never found.
bool regular_file_in(const std::string& folder, const std::string& name) {
    if (name.empty()) return false;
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

// Unknown tokens fall back to StockKernal; callers needing to tell them apart use
// find_rom_profile_token.
C64RomProfile parse_rom_profile_token(std::string token) {
    return find_rom_profile_token(std::move(token)).value_or(StockKernal);
}

// Only ASCII capitals are lowered, and nothing is trimmed. For example, "JD" finds JiffyDOS, but "
// jd" finds nothing.
std::optional<C64RomProfile> find_rom_profile_token(std::string token) {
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
    for (const Alias& a : aliases) {
        for (const char* t : a.tokens) {
            if (token == t) return a.profile;
        }
    }
    return std::nullopt;
}

// Returns the base folder when the profile's images sit directly in it, else base plus sub_folder,
// both ending in "/". For example, base "/data/roms" and name "JiffyDOS_1541_5.0.rom" give
// "/data/roms/" when the JiffyDOS KERNAL or 1541 ROM validates there, else "/data/roms/jiffydos/"
// for sub_folder "jiffydos".
std::string resolve_profile_rom_path(const std::string& base, const std::string& sub_folder,
                                     const std::string& first_name,
                                     const std::string& second_name) {
    const std::string b = ensure_trailing_slash(base);
    const std::string s = ensure_trailing_slash(b + sub_folder);
    // Known DolphinDOS, JiffyDOS and MaccJiffyDOS file names are decided by a catalogue match in
    // the base folder, so a renamed dump still counts.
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
    // Any other name counts when a regular file with either name exists in the base folder.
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
    const std::string second = ensure_trailing_slash(rom_folders::secondary_rom_base_path());
    const bool second_set = !rom_folders::secondary_rom_base_path().empty();
    // Every Requirement of the profile must be met; each need walks its ids and folders through
    // the catalogue.
    auto all_met = [&](C64RomProfile profile) {
        for (const Requirement& need : requirements(profile, r, d, j, m)) {
            if (!satisfied(need)) return false;
        }
        return true;
    };
    switch (p) {
    // SoftKernal needs no files, so it is always available.
    case SoftKernal:
        return true;
    case C64DirectToTV:
        // The flash is looked up as the machine loads it, so a dump known
        // only by one of its file names counts too.
        if (resolve_dtv_flash_image(r).found) return true;
        if (!second_set) return all_met(StockKernal);
        // With a secondary folder set, a catalogue-validated flash there also serves.
        return all_met(StockKernal) || found_in(kDtvFlash, second);
    case StockKernal:
    case OpenROMs:
    case DolphinDOS:
    case JiffyDOS:
    case MaccJiffyDOS:
    case SuperCPU:
        return all_met(p);
    }
    // Reached only for values outside the eight profiles.
    return false;
}

// Empty when the profile is available. Otherwise it gives one text per unmet Requirement: the
// refusal messages for files of the right name but wrong size, or else "no <image> or <image>
// (<names>)".
std::vector<std::string> rom_profile_missing_images(C64RomProfile p, const std::string& rom_folder,
                                                    const std::string& dolphin_folder,
                                                    const std::string& jiffy_folder,
                                                    const std::string& macc_folder) {
    if (rom_profile_assets_available(p, rom_folder, dolphin_folder, jiffy_folder, macc_folder)) return {};
    const std::string r = ensure_trailing_slash(rom_folder);
    std::vector<Requirement> needs = requirements(p, r, ensure_trailing_slash(dolphin_folder),
                                                  ensure_trailing_slash(jiffy_folder),
                                                  ensure_trailing_slash(macc_folder));
    // Only the flash in the ROM folder is reported for the Direct-to-TV; its stock alternative
    // gets the closing line below.
    if (p == C64DirectToTV) needs = {{{kDtvFlash}, {r}}};
    std::vector<std::string> texts;
    for (const Requirement& need : needs) {
        if (satisfied(need)) continue;
        std::vector<std::string> refused;
        for (RomImageId id : need.any_of) {
            for (const std::string& folder : need.folders) {
                for (std::string& text : rom_refusal_messages(id, folder)) {
                    // A refusal reached through two ids or folders is kept once, in first-seen
                    // order.
                    if (std::find(refused.begin(), refused.end(), text) == refused.end())
                        refused.push_back(std::move(text));
                }
            }
        }
        // Refusals replace the generic "no ..." text, because they tell why a present file was not
        // used.
        if (!refused.empty()) {
            texts.insert(texts.end(), refused.begin(), refused.end());
            continue;
        }
        std::vector<std::string> images, names;
        for (RomImageId id : need.any_of) {
            images.push_back(rom_image_name(id));
            const std::vector<std::string> own =
                id == kDtvFlash ? dtv_flash_file_names() : rom_file_names(id);
            names.insert(names.end(), own.begin(), own.end());
        }
        texts.push_back("no " + joined(images, " or ") + " (" + joined(names, ", ") + ")");
    }
    // The stock images would serve the Direct-to-TV as well.
    if (p == C64DirectToTV) texts.push_back("nor the C64 BASIC, character ROM and KERNAL");
    return texts;
}

// Flag i is 1 when profile kProfiles[i] is available. A repeat call with the same four normalised
// folders returns the stored flags without walking any folder.
RomProfileAvailability rom_profile_assets_available_mask(const std::string& rom_folder,
                                                         const std::string& dolphin_folder,
                                                         const std::string& jiffy_folder,
                                                         const std::string& macc_folder) {
    const std::string r = ensure_trailing_slash(rom_folder);
    const std::string d = ensure_trailing_slash(dolphin_folder);
    const std::string j = ensure_trailing_slash(jiffy_folder);
    const std::string m = ensure_trailing_slash(macc_folder);
    AvailabilityCache& cache = availability_cache();
    if (cache.valid && cache.rom == r && cache.dolphin == d && cache.jiffy == j &&
        cache.macc == m)
        return cache.flags;
    RomProfileAvailability flags{};
    for (size_t i = 0; i < kProfiles.size(); ++i)
        flags[i] = rom_profile_assets_available(kProfiles[i], r, d, j, m) ? 1 : 0;
    // The cache is filled only after all eight answers exist.
    cache.valid = true;
    cache.rom = r;
    cache.dolphin = d;
    cache.jiffy = j;
    cache.macc = m;
    cache.flags = flags;
    return flags;
}

// valid becomes false, and discovery is cleared so the next lookup walks the folders again.
void invalidate_rom_profile_assets_available_mask_cache() {
    availability_cache() = AvailabilityCache{};
    clear_rom_discovery_cache();
}

namespace {

// Words wrapped at the width after a first-line prefix; later lines start
// with the indent. A '~' holds two words together and shows as a space.
void append_wrapped(std::string& out, const std::string& prefix, const std::string& text, size_t width,
                    const std::string& indent) {
    std::string line = prefix;
    bool fresh = true;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        std::string word = text.substr(start, end - start);
        std::replace(word.begin(), word.end(), '~', ' ');
        if (!fresh && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = indent;
            fresh = true;
        }
        line += (fresh ? "" : " ") + word;
        fresh = false;
        // Skips the space; after the last word start passes size and the loop ends.
        start = end + 1;
    }
    out += line + "\n";
}

// The names of an image, each followed by its size where that differs from
// the image's usual one (the size of its first row).
std::string names_with_sizes(RomImageId id, uint64_t* usual) {
    const auto& catalog = rom_catalog();
    *usual = 0;
    for (const ValidatedRomEntry& row : catalog) {
        if (row.id == id) {
            *usual = row.file_size;
            break;
        }
    }
    std::vector<std::string> parts;
    for (const std::string& name : rom_file_names(id)) {
        uint64_t size = *usual;
        for (const ValidatedRomEntry& row : catalog) {
            if (row.id == id && std::find(row.names.begin(), row.names.end(), name) != row.names.end()) {
                size = row.file_size;
                break;
            }
        }
        parts.push_back(size == *usual ? name : name + "~(" + std::to_string(size) + ")");
    }
    return joined(parts, ", ");
}

}  // namespace

// Help text of the ROM search and file names, wrapped at width. The users labels are fixed text
// and are not derived from requirements, so a change to what a profile needs must also be made
// here.
std::string rom_file_names_text(size_t width) {
    struct Line {
        RomImageId id;
        const char* users;
    };
    const Line lines[] = {
        {kC64Basic, "profiles st, dp, jd, mj, sc"},
        {kC64Chargen, "profiles st, dp, jd, mj, sc"},
        {kC64Kernal, "profiles st, sc"},
        {kOpenBasic, "profile or"},
        {kOpenChargen, "profile or"},
        {kOpenKernal, "profile or"},
        {kDolphinDosKernal, "profile dp"},
        {kDolphinDos1541, "profile dp"},
        {kDolphinDos1571, "profile dp"},
        {kJiffyDosKernal, "profile jd"},
        {kJiffyDos1541, "profiles jd, mj"},
        {kMaccJiffyDosKernal, "profile mj"},
        {kSuperCpuFirmware, "profile sc, --supercpu"},
        {kDrive1541, "drive 8"},
        {kDrive1571, "drive 8"},
        {kDrive1581, "drive 8"},
    };
    std::string out;
    append_wrapped(out, "",
                   "ROM images are looked for in the data folder's roms/ folder and every folder below it "
                   "(roms/open/, roms/stock/, roms/drive/, roms/dolphindos/, roms/jiffydos/, roms/macjiffydos/ "
                   "and roms/supercpu/ are made for them). A file is known by its contents or by one of these "
                   "names, in any case, at the size given in bytes; a file under one of these names at another "
                   "size is refused with a message that says so.",
                   width, "");
    // Each image line starts with two spaces and continues at six, showing the usual size and then
    // its names.
    for (const Line& line : lines) {
        uint64_t usual = 0;
        const std::string names = names_with_sizes(line.id, &usual);
        append_wrapped(out, "  ", rom_image_name(line.id) + " (" + line.users + "), " + std::to_string(usual) + ": " + names,
                       width, "      ");
    }
    // The flash has no catalogue size, so it is listed as any size with the names
    // dtv_flash_file_names returns.
    append_wrapped(out, "  ", rom_image_name(kDtvFlash) + " (profile dtv), any size: " +
                            joined(dtv_flash_file_names(), ", "),
                   width, "      ");
    append_wrapped(out, "",
                   "With no profile given, the first of st, or, dp, jd, mj whose images are all found is used, "
                   "else the built-in KERNAL and BASIC. At start-up the first of the 1541, 1571 and 1581 drive ROMs "
                   "found makes drive 8 a true drive; a D71 or D81 put in later takes the 1571 or 1581 ROM when one "
                   "is found, and without a drive ROM drive 8 is the high-level drive.",
                   width, "");
    return out;
}

// The extension is the text after the last '.' in the whole path, lowered in ASCII; for example,
// "GAME.D64" gives "d64". Tape files take StockKernal when its images are found. Disk images
// prefer JiffyDOS, then StockKernal. Anything else, or nothing available, keeps current.
C64RomProfile preferred_magic_load_rom_profile(const std::string& path, C64RomProfile current,
                                               const std::string& rom_folder,
                                               const std::string& dolphin_folder,
                                               const std::string& jiffy_folder,
                                               const std::string& macc_folder) {
    std::string ext;
    if (const size_t dot = path.rfind('.'); dot != std::string::npos) ext = path.substr(dot + 1);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    // Both checks run before the extension is tested, so every call consults the availability
    // lookup twice.
    const bool stock =
        rom_profile_assets_available(StockKernal, rom_folder, dolphin_folder, jiffy_folder,
                                     macc_folder);
    const bool jiffy = rom_profile_assets_available(JiffyDOS, rom_folder, dolphin_folder,
                                                    jiffy_folder, macc_folder);
    if (ext == "tap" || ext == "t64") return stock ? StockKernal : current;
    if (ext == "d64" || ext == "d71" || ext == "d81" || ext == "g64" || ext == "g71") {
        if (jiffy) return JiffyDOS;
        return stock ? StockKernal : current;
    }
    return current;
}

}  // namespace rom_profiles
