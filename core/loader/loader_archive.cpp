/*
 * Picks one member of an archive and loads it from a temporary copy. choose_archive_member matches
 * a requested name, or ranks the loadable members by extension class and then by prefer_member's
 * sequence, order, title and variant tests. choose_member adds the listing and the size limit to
 * that choice and gives a MemberChoice with any refusal; archive_refusal, archive_start_extension
 * and load_from_archive all go through it. unpack_member extracts a member and records which
 * archive member each copy came from, and copy_of_member reuses a recorded copy while its file
 * still exists.
 */
#include "core/loader/loader_archive.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "core/loader/loader.h"
#include "core/loader/loader_temp_files.h"
#include "core/loader/loader_text.h"

namespace {

// Several extensions share one rank, so rank alone cannot separate a d64 from a g64.
struct ExtensionClass {
    std::string_view extension;
    int rank;
};

// Both loadable_member_extension (is it loadable) and archive_member_class (its rank) read this
// table, so a new row makes an extension loadable and ranks it at once.
constexpr ExtensionClass kLoadable[] = {
    {"crt", 0},  {"prg", 1},  {"p00", 1},  {"d64", 2}, {"d71", 2}, {"d81", 2},  {"g64", 2}, {"g71", 2},
    {"g41", 2},  {"x64", 2},  {"d2m", 2},  {"d4m", 2}, {"tap", 3}, {"t64", 3},  {"sid", 4}, {"psid", 4},
    {"rsid", 4}, {"bin", 5},  {"bas", 6},  {"tcrt", 7}, {"rp9", 8}, {"csf", 9}, {"vsf", 9},
};

// Disk kinds the member load attaches itself; the others go through the
// media dispatch.
constexpr std::string_view kAttachedDisks[] = {"d64", "d71", "d81", "g64", "g71"};

// Taken by value, so the caller's string is left as it was; '\\' paths then compare equal to '/'
// ones.
std::string forward_slashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// ASCII only: bytes above 127 count as separators.
bool is_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

bool contains_any(const std::string& text, std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return contains(text, w); });
}

// Letters and digits kept, every run of other characters between two kept
// ones turned into one '_'.
std::string join_words(const std::string& text, bool lower_case) {
    // Example: "  Zak -- Two!" gives "Zak_Two": a leading gap adds nothing because out is empty,
    // and a trailing gap adds nothing because '_' is written only before a kept character.
    std::string out;
    bool gap = false;
    for (char c : text) {
        if (!is_alnum(c)) {
            gap = true;
            continue;
        }
        if (gap && !out.empty()) out += '_';
        gap = false;
        out += lower_case && c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return out;
}

// The file name of a member without its extension, lower-cased.
std::string bare_lower_name(const std::string& name) {
    // The dot is searched in the file name alone, so "v1.0/Zak.d64" gives "zak" and not "v1".
    std::string n = path_file_name(forward_slashes(name));
    const size_t dot = n.rfind('.');
    if (dot != std::string::npos) n.erase(dot);
    return lower_ascii(n);
}

// One try of the sequence search: the first prefix of the list that stands
// before `mark` gives the name without that character as root.
MediaSequenceKey try_sequence_prefixes(const std::string& name, std::initializer_list<std::string_view> prefixes,
                                       char mark, int index) {
    // Prefixes are tried in list order and only the first place each needle occurs counts.
    // Example: "zak side a" with "side " and 'a' finds index 4, drops the 'a' and gives root "zak
    // side ", normalised to "zak_side" with index 0; "zak side b" gives the same root with index
    // 1, so the two form one set.
    for (std::string_view prefix : prefixes) {
        std::string needle(prefix);
        needle += mark;
        const size_t at = name.find(needle);
        if (at == std::string::npos) continue;
        std::string root = name;
        root.erase(at + prefix.size(), 1);
        return make_media_sequence_key(root, index);
    }
    return {};
}

// True when q should replace the current best b of the same class.
bool prefer_member(const std::string& q, const std::string& b) {
    // Tests run in order. Same sequence root: lower index wins. Then the boot/first/second order.
    // Then, for one title, fewer variant points and then the shorter name. A full tie returns
    // false, so the member listed earlier stays best.
    const MediaSequenceKey kq = infer_media_sequence_key_impl(q);
    const MediaSequenceKey kb = infer_media_sequence_key_impl(b);
    if (kq.valid && kb.valid && kq.root == kb.root) return kq.index < kb.index;
    const int oq = archive_member_order(q);
    const int ob = archive_member_order(b);
    if (oq != ob) return oq < ob;
    const std::string rq = archive_title_root(q);
    // A title with no letters or digits has an empty root and is never compared this way.
    if (!rq.empty() && rq == archive_title_root(b)) {
        const int pq = archive_variant_penalty(q);
        const int pb = archive_variant_penalty(b);
        if (pq != pb) return pq < pb;
        if (q.size() != b.size()) return q.size() < b.size();
    }
    return false;
}

// Directories and members with no loadable extension take part in neither the name match nor the
// ranking.
bool takes_part(const ArchiveEntry& entry) {
    return !entry.is_directory && !loadable_member_extension(entry.name).empty();
}

std::optional<size_t> choose_by_name(const std::vector<ArchiveEntry>& entries, const std::string& inner) {
    // Case and slash direction are ignored; the first exact match wins if the listing holds the
    // path twice.
    const std::string wanted = lower_ascii(forward_slashes(inner));
    for (size_t i = 0; i < entries.size(); ++i) {
        if (takes_part(entries[i]) && lower_ascii(forward_slashes(entries[i].name)) == wanted) return i;
    }
    // A request with a folder in it must match a full path; only a bare name falls through to the
    // file-name search.
    if (inner.find_first_of("/\\") != std::string::npos) return std::nullopt;
    // A bare file name finds a member in a folder, but only an unambiguous one.
    std::optional<size_t> found;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!takes_part(entries[i]) || path_file_name(lower_ascii(forward_slashes(entries[i].name))) != wanted) continue;
        // A second member with the same file name makes the request ambiguous: no member is chosen
        // rather than a guess.
        if (found) return std::nullopt;
        found = i;
    }
    return found;
}

std::optional<size_t> choose_by_ranking(const std::vector<ArchiveEntry>& entries) {
    std::optional<size_t> best;
    // The start value is never compared, since the first loadable member is taken through !best.
    int best_class = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!takes_part(entries[i])) continue;
        const std::string ext = loadable_member_extension(entries[i].name);
        const int cls = archive_member_class(ext);
        // A lower class wins outright, e.g. a crt (0) beats any prg (1); only within one class
        // does prefer_member decide.
        if (!best || cls < best_class || (cls == best_class && prefer_member(entries[i].name, entries[*best].name))) {
            best = i;
            best_class = cls;
        }
    }
    return best;
}

}  // namespace

// Only '/' splits, so callers turn '\\' into '/' first.
std::string path_file_name(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the text after the last dot counts: "game.d64.prg" gives "prg", and "v1.0/readme" gives an
// extension the table lacks, so empty.
std::string loadable_member_extension(const std::string& name) {
    if (ArchiveHelper::is_ignored_filesystem_artifact(name)) return {};
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    const std::string ext = lower_ascii(name.substr(dot + 1));
    for (const ExtensionClass& row : kLoadable) {
        if (row.extension == ext) return ext;
    }
    return {};
}

int archive_member_class(const std::string& extension) {
    for (const ExtensionClass& row : kLoadable) {
        if (row.extension == extension) return row.rank;
    }
    // An extension not in the table ranks after every row, since the table has more rows than its
    // highest rank.
    return int(std::size(kLoadable));
}

// Checked in this order, so "boot disk 2" gives 0. Unmarked names get 2, which places them between
// first and second parts.
int archive_member_order(const std::string& name) {
    const std::string n = lower_ascii(name);
    if (contains_any(n, {"boot", "load", "start", "newsid", "oldsid"})) return 0;
    if (contains_any(n, {"disk 0", "disk_0", "disk-0", "part 0", "part_0", "part-0", "side a", "side_a", "side-a",
                         "disk 1", "disk_1", "disk-1", "disk side 1", "part 1", "part_1", "part-1"})) {
        return 1;
    }
    if (contains_any(n, {"side b", "side_b", "side-b", "disk 2", "disk_2", "disk-2", "part 2", "part_2", "part-2"})) {
        return 3;
    }
    return 2;
}

// Example: "Zak (1988)[cr].d64" gives "zak", and "Zak McKracken [t+2].d64" gives "zak_mckracken".
std::string archive_title_root(const std::string& name) {
    std::string n = path_file_name(forward_slashes(name));
    const size_t dot = n.rfind('.');
    if (dot != std::string::npos) n.erase(dot);
    const size_t tag = n.find_first_of("([");
    if (tag != std::string::npos) n.erase(tag);
    return join_words(n, true);
}

int archive_variant_penalty(const std::string& name) {
    const std::string n = lower_ascii(name);
    // Example: "Zak [t+2].d64" scores 1 for '+' and 4 for "[t", so 5; "cracked" also holds
    // "crack", so it adds 8.
    int penalty = int(std::count(n.begin(), n.end(), '+') + std::count(n.begin(), n.end(), ','));
    for (std::string_view word : {"trainer", "trained", "cheat", "[t", "(t", " +", "crack", "cracked"}) {
        if (contains(n, word)) penalty += 4;
    }
    return penalty;
}

std::string normalize_media_sequence_root(const std::string& text) { return join_words(text, false); }

// The default key has valid false; a negative index or a root without letters or digits gives
// that.
MediaSequenceKey make_media_sequence_key(const std::string& root, int index) {
    const std::string normalized = normalize_media_sequence_root(root);
    if (index < 0 || normalized.empty()) return {};
    return {normalized, index, true};
}

MediaSequenceKey infer_media_sequence_key_impl(const std::string& name) {
    if (ArchiveHelper::is_ignored_filesystem_artifact(name)) return {};
    const std::string n = bare_lower_name(name);
    if (n.empty()) return {};

    // The bare "side" comes last, so "sidea" is still found after the forms with a separator miss.
    const auto sides = {std::string_view("side "), std::string_view("side_"), std::string_view("side-"),
                        std::string_view("side")};
    if (auto key = try_sequence_prefixes(n, sides, 'a', 0); key.valid) return key;
    if (auto key = try_sequence_prefixes(n, sides, 'b', 1); key.valid) return key;
    const auto disks = {std::string_view("disk "),      std::string_view("disk_"),      std::string_view("disk-"),
                        std::string_view("disk side "), std::string_view("disk side_"), std::string_view("disk side-"),
                        std::string_view("disk side"),  std::string_view("part "),      std::string_view("part_"),
                        std::string_view("part-")};
    // Digits are tried from 0 up, and the first that follows a prefix decides the index.
    for (int digit = 0; digit <= 9; ++digit) {
        if (auto key = try_sequence_prefixes(n, disks, char('0' + digit), digit); key.valid) return key;
    }

    // Otherwise the last letter or digit: "game2", "game_b".
    for (size_t i = n.size(); i-- > 0;) {
        const char c = n[i];
        if (!is_alnum(c)) continue;
        if (c >= '0' && c <= '9') return make_media_sequence_key(n.substr(0, i), c - '0');
        if (c == 'a' || c == 'b') return make_media_sequence_key(n.substr(0, i), c - 'a');
        // A last letter other than a or b means no sequence.
        return {};
    }
    return {};
}

std::optional<size_t> choose_archive_member(const std::vector<ArchiveEntry>& entries, const std::string& inner) {
    return inner.empty() ? choose_by_ranking(entries) : choose_by_name(entries, inner);
}

// ---------------------------------------------------------------------------
// The member load

namespace {

// The member a load of the archive would take, or why there is none.
struct MemberChoice {
    // The whole listing is kept so load_from_archive can look for tape members besides the chosen
    // one.
    std::vector<ArchiveEntry> entries;
    // Can be set while refusal is not empty, when the chosen member is over the size limit.
    std::optional<size_t> chosen;
    std::string refusal;
};

MemberChoice choose_member(const std::string& archive, const std::string& inner) {
    MemberChoice choice;
    std::string why;
    choice.entries = ArchiveHelper::list_files(archive, &why);
    if (choice.entries.empty()) {
        // An empty listing with no reason from the helper is reported as empty; a reason goes
        // through named_refusal.
        choice.refusal = why.empty() ? "archive has no entries: " + archive : Loader::named_refusal(archive, why);
        return choice;
    }
    choice.chosen = choose_archive_member(choice.entries, inner);
    if (!choice.chosen) {
        choice.refusal = inner.empty() ? "archive has no supported media files: " + archive
                                       : "archive entry not found or ambiguous: " + inner;
        return choice;
    }
    const ArchiveEntry& member = choice.entries[*choice.chosen];
    // The listing's size is the archive's claim; extraction stops at the
    // limit whatever it claims.
    if (member.size > ArchiveHelper::kMaxMemberBytes) {
        choice.refusal = "archive member " + member.name + " is larger than " +
                         std::to_string(ArchiveHelper::kMaxMemberBytes) + " bytes";
    }
    return choice;
}

// A file named as a ZIP, or one whose contents are an archive.
bool is_archive_file(const std::string& archive) {
    const std::string lower = lower_ascii(archive);
    // The ".zip" test needs a character before the suffix; any other name depends on detect_format
    // reading the contents.
    const bool zip = lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".zip") == 0;
    return zip || ArchiveHelper::detect_format(archive) != kArchiveNone;
}

}  // namespace

// Empty both for a file that is no archive and for an archive with a member that could be loaded.
std::string Loader::archive_refusal(const std::string& path) {
    const auto [archive, inner] = ArchiveHelper::split_path(path);
    if (!is_archive_file(archive)) return {};
    return choose_member(archive, inner).refusal;
}

std::string Loader::archive_start_extension(const std::string& path) {
    const auto [archive, inner] = ArchiveHelper::split_path(path);
    // With a member named in the path, the archive test is skipped and the listing decides;
    // starts_at_power_on compares the result with "crt".
    if (inner.empty() && !is_archive_file(archive)) return {};
    const MemberChoice choice = choose_member(archive, inner);
    if (!choice.chosen || !choice.refusal.empty()) return {};
    return loadable_member_extension(choice.entries[*choice.chosen].name);
}

bool Loader::load_from_archive(const std::string& archive, const std::string& inner) {
    const MemberChoice choice = choose_member(archive, inner);
    const std::vector<ArchiveEntry>& entries = choice.entries;
    // A tape collection keeps its archive, so the disk swapper can find the
    // other media of the set there.
    const bool tape_set = std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& e) {
        if (e.is_directory) return false;
        const std::string ext = loadable_member_extension(e.name);
        return ext == "tap" || ext == "t64";
    });
    if (tape_set) media_archive_path = archive;
    if (!choice.chosen) {
        set_load_error(choice.refusal);
        return false;
    }
    const std::optional<size_t> chosen = choice.chosen;
    const ArchiveEntry& member = entries[*chosen];
    // The member name is recorded before the size refusal, so a refused member is still remembered
    // for the set.
    if (tape_set) media_archive_member = member.name;
    if (!choice.refusal.empty()) {
        set_load_error(choice.refusal);
        return false;
    }

    std::string why;
    const std::string temp = unpack_member(archive, member.name, "tmp_loader_", &why);
    if (temp.empty()) {
        // A copy that could not be written, or a private folder that could
        // not be made, says why.
        set_load_error("failed to extract archive entry: " + member.name + (why.empty() ? "" : " (" + why + ")"));
        return false;
    }
    if (g_log_level > 0) debug_log("Archive: extracted \"%s\" to \"%s\"\n", member.name, temp);

    const std::string ext = loadable_member_extension(member.name);
    // Set only around the loader dispatch; each branch falls through to the reset below.
    keep_archive_context = true;
    bool ok = false;
    if (ext == "sid" || ext == "psid" || ext == "rsid") {
        std::string error;
        ok = load_sid_tune(temp.c_str(), &error);
        // The player's failures are not shown as a status.
        if (!ok) last_error = error.empty() ? "failed to load SID file" : error;
    } else if (std::find(std::begin(kAttachedDisks), std::end(kAttachedDisks), ext) != std::end(kAttachedDisks)) {
        // The disk load runs only when attaching succeeded.
        ok = attach_disk_image(temp.c_str(), false) && fake_load_from_attached_disk();
        ok = report_load_result(ok, "failed to load disk image from archive");
    } else {
        ok = load_file(temp.c_str());
    }
    keep_archive_context = false;
    return ok;
}

// ---------------------------------------------------------------------------
// Copies of members

std::string Loader::unpack_member(const std::string& archive, const std::string& member, const std::string& prefix,
                                  std::string* why) {
    // The copy is named after the member's file name, with no folder part.
    const std::string temp = make_loader_temp_path(prefix, path_file_name(forward_slashes(member)), why);
    if (temp.empty() || !ArchiveHelper::extract_file(archive, member, temp, why)) return {};
    std::error_code ec;
    // ec is shared by both calls, so a failure in either keeps the archive path as given.
    const std::filesystem::path whole = std::filesystem::weakly_canonical(std::filesystem::absolute(archive, ec), ec);
    // The recorded origin has the form "archive/member"; copy_of_member finds a copy only when it
    // is asked with that same text.
    unpacked_members[temp] = (ec ? archive : whole.string()) + "/" + member;
    return temp;
}

std::string Loader::unpacked_origin(const std::string& copy) const {
    const auto found = unpacked_members.find(copy);
    return found == unpacked_members.end() ? std::string() : found->second;
}

// A copy whose file is gone is skipped, and the new extraction adds one more record.
std::string Loader::copy_of_member(const std::string& archive_path) {
    const auto [archive, member] = ArchiveHelper::split_path(archive_path);
    if (member.empty()) return {};
    for (const auto& [copy, origin] : unpacked_members) {
        std::error_code ec;
        if (origin == archive_path && std::filesystem::is_regular_file(copy, ec)) return copy;
    }
    return unpack_member(archive, member, "tmp_loader_");
}
