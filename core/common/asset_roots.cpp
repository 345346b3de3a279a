/*
 * Finds ROM images and asset folders by joining names to an ordered list of candidate folders: the
 * caller's base folder, then the roots registered in the AssetRoots singleton, then fixed folders
 * relative to the working directory. Every folder handed out by these lists ends with "/", so a
 * relative name is appended directly. Leading separators are stripped from names, and any ".."
 * step makes a name unusable, so a joined path stays under its folder. Existence is tested with
 * stat, which follows symbolic links.
 */
#include "core/common/asset_roots.h"

#include <sys/stat.h>

#include <algorithm>

namespace {

bool ends_with_slash(const std::string& s) { return !s.empty() && s.back() == '/'; }

std::string with_slash(std::string s) {
    if (!ends_with_slash(s)) s += '/';
    return s;
}

// Either separator counts, so "/roms/x.bin" and "\\x.bin" become "roms/x.bin" and "x.bin"; a name
// made only of separators becomes empty.
std::string strip_leading_separators(const std::string& name) {
    size_t i = 0;
    while (i < name.size() && (name[i] == '/' || name[i] == '\\')) ++i;
    return name.substr(i);
}

// Tried after the registered roots, in order; each entry climbs one more parent of the working
// directory.
const std::vector<std::string>& assets_fallbacks() {
    static const std::vector<std::string> list = {"assets/", "../assets/", "../../assets/",
                                                  "../../../assets/"};
    return list;
}

// At each level the roms/ subfolder is tried before the assets folder itself.
const std::vector<std::string>& rom_fallbacks() {
    static const std::vector<std::string> list = {
        "assets/roms/",       "assets/",       "../assets/roms/",       "../assets/",
        "../../assets/roms/", "../../assets/", "../../../assets/roms/", "../../../assets/"};
    return list;
}

const std::vector<std::string>& development_fallbacks() {
    static const std::vector<std::string> list = {
        "tests/assets/copyrighted/roms/",       "tests/assets/roms/",       "tests/assets/",
        "../tests/assets/copyrighted/roms/",    "../tests/assets/roms/",    "../tests/assets/",
        "../../tests/assets/copyrighted/roms/", "../../tests/assets/roms/", "../../tests/assets/"};
    return list;
}

// The first candidate enters unchecked; later ones must be new and exist.
void offer(std::vector<std::string>& list, const std::string& candidate) {
    if (candidate.empty()) return;
    std::string folder = with_slash(candidate);
    if (list.empty()) {
        list.push_back(std::move(folder));
        return;
    }
    // Duplicates are compared after the slash is added, so "x" and "x/" count as one; the test is
    // textual, so two spellings of one folder both enter.
    if (std::find(list.begin(), list.end(), folder) != list.end()) return;
    if (!asset_path::exists_as_directory(folder)) return;
    list.push_back(std::move(folder));
}

}  // namespace

AssetRoots& AssetRoots::instance() {
    // Built on the first call; the language makes that construction happen once, even across
    // threads.
    static AssetRoots roots;
    return roots;
}

void AssetRoots::add_root(const std::string& path) {
    if (path.empty()) return;
    std::string root = with_slash(path);
    if (std::find(roots_.begin(), roots_.end(), root) != roots_.end()) return;
    roots_.push_back(std::move(root));
}

namespace asset_path {

bool exists_as_directory(const std::string& path) {
    struct stat st {};
    // An empty path is rejected before stat is called.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string contained_relative_name(const std::string& name) {
    std::string rel = strip_leading_separators(name);
    // A NUL is rejected because c_str would end the path there for stat.
    if (rel.empty() || rel.find('\0') != std::string::npos) return {};
    // Reject any ".." step, whichever separator delimits it.
    size_t start = 0;
    // The loop runs until start passes the end, so the last segment is tested too: "a/../b" splits
    // into "a", "..", "b" and is rejected, while "..." or "a..b" pass because only a segment of
    // exactly two dots counts.
    while (start <= rel.size()) {
        size_t end = rel.find_first_of("/\\", start);
        if (end == std::string::npos) end = rel.size();
        if (rel.compare(start, end - start, "..") == 0 && end - start == 2) return {};
        start = end + 1;
    }
    return rel;
}

std::string resolve_assets_directory(const std::string& name) {
    std::string rel = strip_leading_separators(name);
    if (!rel.empty() && !ends_with_slash(rel)) rel += '/';
    // An empty name skips the check, because contained_relative_name rejects empty input; the
    // search then returns the first existing root itself.
    if (!rel.empty() && contained_relative_name(rel).empty()) return {};
    for (const std::string& root : AssetRoots::instance().roots()) {
        const std::string candidate = root + rel;
        if (exists_as_directory(candidate)) return with_slash(candidate);
    }
    for (const std::string& fallback : assets_fallbacks()) {
        const std::string candidate = fallback + rel;
        if (exists_as_directory(candidate)) return with_slash(candidate);
    }
    return {};
}

std::vector<std::string> rom_search_roots(const std::string& base) {
    std::vector<std::string> list;
    if (!base.empty()) {
        // When a base is given it becomes the first entry, whether or not it exists.
        offer(list, base);
        offer(list, base + "/roms");
        offer(list, base + "/ROMs");
    }
    for (const std::string& root : AssetRoots::instance().roots()) {
        offer(list, root);
        offer(list, root + "roms");
        offer(list, root + "ROMs");
        offer(list, root + "bundled/ROMs");
        offer(list, root + "bundled");
    }
    // Empty when no roms folder is found, and offer ignores it.
    offer(list, resolve_assets_directory("roms"));
    for (const std::string& f : rom_fallbacks()) offer(list, f);
    for (const std::string& f : development_fallbacks()) offer(list, f);
    return list;
}

std::string resolve_rom_file(const std::string& name, const std::string& base) {
    return resolve_rom_file(std::vector<std::string>{name}, base);
}

std::string resolve_rom_file(const std::vector<std::string>& names, const std::string& base) {
    for (const std::string& name : names) {
        // A name that already names a file, absolute or relative to the working directory, wins
        // before any search.
        if (!name.empty() && is_regular_file(name)) return name;
    }
    std::vector<std::string> relative;
    relative.reserve(names.size());
    for (const std::string& name : names) relative.push_back(contained_relative_name(name));
    // Folders form the outer loop, so folder order beats name order: with names {"a","b"} and only
    // "b" in the first folder, that "b" is returned.
    for (const std::string& folder : rom_search_roots(base)) {
        for (const std::string& rel : relative) {
            // Names that would leave their folder were mapped to empty here.
            if (rel.empty()) continue;
            const std::string candidate = folder + rel;
            if (is_regular_file(candidate)) return candidate;
        }
    }
    return {};
}

}  // namespace asset_path
