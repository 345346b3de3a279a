/*
 * Reads the program directory of a flash image into a list of entries. It scans fixed-size records
 * until a terminator and skips internal files. The title and start address come from a built-in
 * table of known programs, or else from the record itself. Each scan discards the previous list
 * and resets the current index.
 */
#include "core/loader/dtv_flash_swapper.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace {

struct KnownProgram {
    const char* title;
    uint16_t start;
};

// The built-in programs of the Direct-to-TV flashes, by upper-cased name.
const std::unordered_map<std::string_view, KnownProgram>& known_programs() {
    // Keys must equal the upper-cased directory name exactly; a hit replaces both the shown title
    // and the start address.
    static const std::unordered_map<std::string_view, KnownProgram> table = {
        {"ALLEYKAT1", {"Alleykat", 0xC0A0}},
        {"CGSTART", {"California Games", 0x080D}},
        {"WRESTLING", {"Championship Wrestling", 0x080D}},
        {"CYBERDYNE6", {"Cyberdyne Warrior", 0x4400}},
        {"CYBERNOID", {"Cybernoid", 0x0824}},
        {"CYBERNOID2", {"Cybernoid II", 0x07B0}},
        {"ELIMINATOR", {"Eliminator", 0x080D}},
        {"EXOLON3", {"Exolon", 0x080D}},
        {"FIRELORD", {"Firelord", 0x0900}},
        {"GTA", {"Gateway to Apshai", 0x7FF8}},
        {"HEAD1", {"Head the Ball", 0xC087}},
        {"IMPOSSIBLEMISSION", {"Impossible Mission", 0x4168}},
        {"IM2START", {"Impossible Mission II", 0xC000}},
        {"JMJR4", {"Jumpman Junior", 0xC39F}},
        {"MARAUDER8", {"Marauder", 0x4000}},
        {"MAZE9", {"Maze Mania", 0xC6E0}},
        {"MI2", {"Mission Impossible 2", 0x0810}},
        {"NEBULUS1", {"Nebulus", 0x8000}},
        {"NETHER1", {"Netherworld", 0x0830}},
        {"PARADROID3", {"Paradroid", 0x1000}},
        {"PITSTOP", {"Pitstop", 0x8009}},
        {"PITSTOP2J", {"Pitstop II", 0xC118}},
        {"RANARAMA", {"Ranarama", 0x080D}},
        {"SPEEDBALL", {"Speedball", 0x0400}},
        {"SUMMERGAMES", {"Summer Games", 0x0C80}},
        {"SUPERCYCLE", {"Super Cycle", 0xC000}},
        {"FG32", {"Sword of Fargoal", 0x2400}},
        {"URIDIUM", {"Uridium", 0x0900}},
        {"WGSTART", {"Winter Games", 0x7F40}},
        {"ZYNAPS", {"Zynaps", 0xCA00}},
        {"DTVMENU", {"DTV Menu", 0x080D}},
        {"BASICPROMPT", {"BASIC Prompt", 0x080D}},
        {"MINIMARELOADED", {"Minima Reloaded", 0x1800}},
        {"DTVTEST5", {"DTV Diagnostics", 0x080D}},
        {"EGGS", {"Easter Eggs", 0x080D}},
        {"CLIFFDIVING", {"Cliff Diving", 0x080D}},
        {"TINYRINTH", {"Tinyrinth", 0x1000}},
        {"SPLATFORM", {"Splatform", 0x7AE7}},
        {"DWCAVE", {"Downwards Cave", 0x1000}},
        {"1337", {"1337", 0x080D}},
        {"DTVTEAM", {"DTV Team", 0x080D}},
        {"DC", {"Dragon's Cross", 0x4000}},
        {"TOYLOBSTER", {"Toy Lobster", 0x4000}},
        {"MAMMOTH", {"Mammoth", 0x4000}},
        {"IRONSTONE", {"Ironstone", 0x4000}},
    };
    return table;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Menus, intro pictures, fonts and data parts of the flash, not programs.
bool internal_file(const std::string& name, const std::string& upper) {
    static constexpr std::string_view kNames[] = {"$", "INTRO", "SGDEFAU", "INTROPIC", "1337.DTV", "DTVTEAM.DTV"};
    if (std::find(std::begin(kNames), std::end(kNames), upper) != std::end(kNames)) return true;
    if (std::find(upper.begin(), upper.end(), ';') != upper.end()) return true;
    const size_t n = upper.size();
    const auto starts = [&upper](std::string_view prefix) { return upper.compare(0, prefix.size(), prefix) == 0; };
    // Short names of a fixed shape are internal: "CG" or "WG" plus a digit, "S" plus a digit, or
    // any three-character name starting with "SC" or "SG".
    if (n == 3 && starts("CG") && is_digit(upper[2])) return true;
    if (n == 2 && upper[0] == 'S' && is_digit(upper[1])) return true;
    if (n == 3 && (starts("SC") || starts("SG"))) return true;
    if (n == 3 && starts("WG") && is_digit(upper[2])) return true;
    // A byte below 0x20 or above 0x7E anywhere in the raw name also marks the file as internal.
    return std::any_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b > 0x7E;
    });
}

}  // namespace

// Works byte by byte on ASCII letters only, so bytes of multi-byte characters pass through
// unchanged.
std::string string_to_upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return text;
}

bool DtvFlashSwapper::scan_flash(const uint8_t* data, size_t size) {
    entries_.clear();
    current_index_ = 0;
    // The old list is already gone, so a null or too-small image leaves the list empty and returns
    // false.
    if (data == nullptr || size < kMinimumSize) return false;
    // Records are read only while a whole 32-byte record fits before both the image end and the
    // directory end; a truncated last record is never read.
    const size_t end = std::min(size, kDirectoryEnd);
    for (size_t at = kDirectoryStart; at + kEntrySize <= end; at += kEntrySize) {
        const uint8_t* e = data + at;
        // A first byte of 0x00 or 0xFF ends the directory, and no later record is read.
        if (e[0] == 0x00 || e[0] == 0xFF) break;
        // The name runs to the first zero byte within its 24 bytes, or takes all 24 bytes when
        // there is no zero.
        const size_t length = size_t(std::find(e, e + kNameSize, uint8_t(0)) - e);
        const std::string name(reinterpret_cast<const char*>(e), length);
        const std::string upper = string_to_upper(name);
        if (internal_file(name, upper)) continue;

        Entry entry;
        entry.name = name;
        // Three little-endian bytes from offset 24 give the flash offset, and two from offset 27
        // give the load address.
        entry.flash_offset = uint32_t(e[24] | (e[25] << 8) | (e[26] << 16));
        entry.load_address = uint16_t(e[27] | (e[28] << 8));
        const auto& known = known_programs();
        if (const auto it = known.find(upper); it != known.end()) {
            entry.title = it->second.title;
            entry.start_address = it->second.start;
        } else {
            // An unknown program keeps its raw directory name as its title. For its start, a load
            // address of 0x0801 becomes 0x080D and any other load address is used as is.
            entry.title = name;
            // A BASIC program's SYS line leaves its code at $080D.
            entry.start_address = entry.load_address == 0x0801 ? 0x080D : entry.load_address;
        }
        entry.valid = true;
        entries_.push_back(std::move(entry));
    }
    // Duplicate names are kept as separate entries, in directory order.
    return !entries_.empty();
}
