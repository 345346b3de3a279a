// Multi-disk sets from file names: temporary prefixes, bare titles, disk
// numbers and letters, and the walk over a folder or an archive.
#include "core/loader/disk_guesser.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <regex>
#include <string_view>
#include <system_error>

#include "core/loader/archive_helper.h"
#include "core/loader/loader_archive.h"
#include "core/loader/loader_text.h"

namespace fs = std::filesystem;

namespace {

// The loader's own temporary-file prefixes, longest first where one starts
// another.
constexpr std::string_view kTemporaryPrefixes[] = {"tmp_loader_swap_", "tmp_loader_probe_", "tmp_loader_",
                                                   "tmp_main_",        "tmp_rp9_",          "tmp_reu_"};
// In a name this is followed by one or more digits and an underscore, as in "tmp_drive8_";
// drive_prefix_length matches it.
constexpr std::string_view kDrivePrefix = "tmp_drive";

// These are compared with the lower-cased last extension, so "GAME.D64" counts.
constexpr std::string_view kMediaExtensions[] = {".d64", ".g64", ".d71", ".d81", ".g41", ".x64",
                                                 ".prg", ".p00", ".t64", ".crt", ".tap"};

// Titles whose lengths differ by more than this are different programs.
constexpr size_t kMaxTitleLengthDifference = 5;
// This is the share of the longer title that must match from its first character. "game" against
// "gamex" shares 4 of 5 characters (0.8) and passes; "ab" against "ac" shares 1 of 2 and fails.
constexpr double kMinCommonStartShare = 0.6;
// "Disk 12345" is a catalogue number, not a disk number.
constexpr size_t kMaxSequenceDigits = 4;
// No file system holds a longer name. The patterns below recurse once per
// character, so a longer name (an archive member's) gives no title or number.
constexpr size_t kMaxNameLength = 255;

// Compiled on first use, once for the process.
const std::regex& bracket_groups() {
    // Removes every "[...]" or "(...)" tag together with the blanks before it, so "Game (1987)[cr]
    // Disk 2" becomes "Game Disk 2".
    static const std::regex r(R"(\s*\[[^\]]*\]|\s*\([^\)]*\))", std::regex::ECMAScript);
    return r;
}
const std::regex& title_disk_words() {
    // Matches a disk word after at least one separator, followed by a number or a single letter
    // that ends at a word edge. The whole match is deleted, so "game disk 2" and "game side b"
    // both leave "game".
    static const std::regex r(R"([ _\-\.]+(?:disk|disc|side|seite|face|part|pt|vol)[ _\-\.]*([0-9]+|[a-z])\b)",
                              std::regex::ECMAScript);
    return r;
}
const std::regex& title_trailing_number() {
    // Matches a final number, or a letter a to d, after a separator, with an optional "of N". This
    // strips "game 1 of 3" and "game-b" down to "game".
    static const std::regex r(R"([ _\-\.]+([0-9]+|[a-d])(?:\s*of\s*[0-9]+)?$)", std::regex::ECMAScript);
    return r;
}
const std::regex& sequence_disk_words() {
    // Unlike the title pattern, this needs no separator before the word and takes a run of
    // letters, so roman numerals such as "ii" reach roman_value whole.
    static const std::regex r(R"((?:disk|disc|side|seite|face|part|pt|vol)[ _\-\.]*([0-9]+|[a-z]+))",
                              std::regex::ECMAScript);
    return r;
}
const std::regex& sequence_trailing() {
    // Group 1 is the value after a "d" ("game_d2", "game_dc"). Group 2 is a bare number or a
    // letter a to d, optionally followed by "of N".
    static const std::regex r(R"([ _\-\.](?:d([0-9]+|[a-z])|([0-9]+|[a-d])(?:\s*of\s*[0-9]+)?)$)",
                              std::regex::ECMAScript);
    return r;
}

std::string stem_of(const std::string& name) { return fs::path(name).stem().string(); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_letter(char c) { return c >= 'a' && c <= 'z'; }

bool is_trim_character(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '-' || c == '_' ||
           c == '.';
}

// Length of the "tmp_drive<digits>_" prefix at the start of a lower-cased
// name, 0 when it is not there.
size_t drive_prefix_length(const std::string& lower) {
    // Names under ten characters, or names not starting with "tmp_drive", have no drive prefix.
    if (lower.size() < 10 || lower.compare(0, kDrivePrefix.size(), kDrivePrefix) != 0) return 0;
    size_t i = kDrivePrefix.size();
    while (i < lower.size() && is_digit(lower[i])) ++i;
    // At least one digit and then an underscore are required: "tmp_drive_" and "tmp_drive8" give
    // 0, while "tmp_drive8_x" gives 11.
    if (i == kDrivePrefix.size() || i >= lower.size() || lower[i] != '_') return 0;
    return i + 1;
}

size_t temporary_prefix_length(const std::string& name) {
    const std::string lower = lower_ascii(name);
    // The first match wins, so a longer prefix must come before any shorter one it starts with;
    // otherwise "tmp_loader_swap_x" would be left as "swap_x".
    for (std::string_view prefix : kTemporaryPrefixes) {
        if (lower.compare(0, prefix.size(), prefix) == 0) return prefix.size();
    }
    return drive_prefix_length(lower);
}

// A number of up to four digits, or a single letter with its place in the
// alphabet. False when the text is neither.
bool sequence_value(const std::string& group, int& number, char& letter) {
    if (!group.empty() && is_digit(group[0])) {
        if (group.size() > kMaxSequenceDigits) return false;
        int value = 0;
        const auto result = std::from_chars(group.data(), group.data() + group.size(), value);
        number = result.ec == std::errc() ? value : 0;
        return true;
    }
    if (group.size() == 1 && is_lower_letter(group[0])) {
        // A letter sets both values: "b" becomes letter 'B' and number 2, so lettered disks sort
        // among the numbered ones.
        letter = char(group[0] - 'a' + 'A');
        number = group[0] - 'a' + 1;
        return true;
    }
    return false;
}

int roman_value(const std::string& group) {
    // Only i to vi are recognised. They are checked before sequence_value, so "disk i" and "disk
    // v" read as numbers 1 and 5, not as letters.
    static constexpr std::string_view kRoman[] = {"i", "ii", "iii", "iv", "v", "vi"};
    for (size_t i = 0; i < std::size(kRoman); ++i) {
        if (group == kRoman[i]) return int(i) + 1;
    }
    return 0;
}

DiskCandidate candidate_for(const std::string& path, const std::string& archive_entry, const std::string& name) {
    DiskCandidate c;
    c.path = path;
    c.archive_entry = archive_entry;
    c.display_name = DiskGuesser::strip_temporary_prefix(name);
    DiskGuesser::extract_sequence_info(name, c.sequence_number, c.sequence_letter);
    return c;
}

bool takes_part(const std::string& name) {
    return !ArchiveHelper::is_ignored_filesystem_artifact(name) && has_media_extension(name);
}

void collect_from_archive(const std::string& archive, const std::string& title, std::vector<DiskCandidate>& out) {
    for (const ArchiveEntry& entry : ArchiveHelper::list_files(archive)) {
        if (entry.is_directory || !takes_part(entry.name)) continue;
        if (!DiskGuesser::titles_similar(title, DiskGuesser::clean_media_title(entry.name))) continue;
        out.push_back(candidate_for(archive, entry.name, path_file_name(entry.name)));
    }
}

void collect_from_folder(const std::string& path, const std::string& title, std::vector<DiskCandidate>& out) {
    std::error_code ec;
    fs::path folder = fs::path(path).parent_path();
    // A bare file name has no parent, so the working directory is searched instead.
    if (folder.empty()) folder = fs::current_path(ec);
    if (ec || !fs::is_directory(folder, ec)) return;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Only the folder's own files: a link could lead anywhere.
        const fs::file_status status = it->symlink_status(ec);
        if (ec) break;
        if (!fs::is_regular_file(status)) continue;
        const std::string full = it->path().string();
        // The attached file passes these same tests, so it joins its own set whenever its title is
        // not empty.
        if (!takes_part(full)) continue;
        const std::string name = it->path().filename().string();
        if (!DiskGuesser::titles_similar(title, DiskGuesser::clean_media_title(name))) continue;
        out.push_back(candidate_for(full, {}, name));
    }
}

}  // namespace

bool has_media_extension(const std::string& name) {
    const std::string ext = lower_ascii(fs::path(name).extension().string());
    return std::find(std::begin(kMediaExtensions), std::end(kMediaExtensions), ext) != std::end(kMediaExtensions);
}

std::string DiskGuesser::strip_temporary_prefix(const std::string& path) {
    std::string name = path_file_name(path);
    // Repeats because prefixes can stack: "tmp_loader_swap_tmp_drive8_game.d64" becomes
    // "game.d64".
    while (!name.empty()) {
        const size_t length = temporary_prefix_length(name);
        if (length == 0) break;
        name.erase(0, length);
    }
    return name;
}

bool DiskGuesser::is_temporary_file(const std::string& path) {
    return strip_temporary_prefix(path) != path_file_name(path);
}

std::string DiskGuesser::clean_media_title(const std::string& path) {
    std::string title = stem_of(strip_temporary_prefix(path));
    // An over-long name yields an empty title, and titles_similar never matches an empty title.
    if (title.size() > kMaxNameLength) return {};
    // "game.d64" left over from "game.d64.gz".
    if (has_media_extension(title)) title = stem_of(title);
    // Trace: "tmp_loader_Game (1987)[cr] Disk 2.d64" gives the stem "Game (1987)[cr] Disk 2", then
    // "Game Disk 2", then "game disk 2", then "game"; the trailing-number step finds nothing left
    // to remove.
    title = std::regex_replace(title, bracket_groups(), "");
    title = lower_ascii(title);
    title = std::regex_replace(title, title_disk_words(), "");
    title = std::regex_replace(title, title_trailing_number(), "");
    // Separators and blanks left at either end are trimmed; a title made only of them comes back
    // empty.
    const auto first = std::find_if_not(title.begin(), title.end(), is_trim_character);
    const auto last = std::find_if_not(title.rbegin(), title.rend(), is_trim_character).base();
    return first < last ? std::string(first, last) : std::string();
}

void DiskGuesser::extract_sequence_info(const std::string& path, int& number, char& letter) {
    number = 0;
    letter = 0;
    const std::string name = lower_ascii(stem_of(strip_temporary_prefix(path)));
    if (name.size() > kMaxNameLength) return;
    std::smatch m;
    // Brackets are not removed here, so the whole lower-cased stem is searched; "game (1987) disk
    // 2" gives 2.
    if (std::regex_search(name, m, sequence_disk_words())) {
        const std::string group = m[1].str();
        if (const int roman = roman_value(group); roman != 0) {
            number = roman;
        } else {
            sequence_value(group, number, letter);
        }
    }
    // If the text after a disk word is neither a roman numeral, a number of up to four digits nor
    // a single letter, both values stay 0 and the trailing form is tried next.
    if (number != 0 || letter != 0) return;
    if (std::regex_search(name, m, sequence_trailing())) {
        const std::string group = m[1].matched ? m[1].str() : m[2].str();
        if (!group.empty()) sequence_value(group, number, letter);
    }
}

bool DiskGuesser::titles_similar(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    const size_t longer = std::max(a.size(), b.size());
    if (longer - std::min(a.size(), b.size()) > kMaxTitleLengthDifference) return false;
    const auto [mismatch_a, mismatch_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    const size_t common = size_t(mismatch_a - a.begin());
    return double(common) / double(longer) >= kMinCommonStartShare;
}

std::vector<DiskCandidate> DiskGuesser::find_all_disks(const std::string& path, const std::string& archive_entry) {
    // For an archive member the title comes from the member's file name; for a plain file it comes
    // from the path's file name.
    const std::string title = clean_media_title(path_file_name(archive_entry.empty() ? path : archive_entry));
    std::vector<DiskCandidate> found;
    // A member name, or a path whose name shows an archive kind, means the set is sought inside
    // that archive; otherwise it is sought in the file's folder.
    if (!archive_entry.empty() || ArchiveHelper::detect_format(path) != kArchiveNone) {
        collect_from_archive(path, title, found);
    } else {
        collect_from_folder(path, title, found);
    }
    // Unnumbered names (0) come first. "side b" (number 2) sorts with "disk 2", and the letter and
    // then the name break ties.
    std::stable_sort(found.begin(), found.end(), [](const DiskCandidate& x, const DiskCandidate& y) {
        if (x.sequence_number != y.sequence_number) return x.sequence_number < y.sequence_number;
        if (x.sequence_letter != y.sequence_letter) return x.sequence_letter < y.sequence_letter;
        return x.display_name < y.display_name;
    });
    return found;
}
