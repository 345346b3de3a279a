#pragma once

#include <string>
#include <vector>

// The process-wide list of folders under which ROM images and assets live,
// registered by the platform start-up. Entries end with "/", are unique as
// strings and are never removed.
class AssetRoots {
public:
    static AssetRoots& instance();

    // Appends the folder (with a trailing "/") unless empty or already listed.
    void add_root(const std::string& path);
    const std::vector<std::string>& roots() const { return roots_; }

private:
    AssetRoots() = default;
    std::vector<std::string> roots_;
};

namespace asset_path {

// The first existing folder that holds the named sub-folder (ending in "/"),
// under a registered root or else under the working-directory fallbacks.
std::string resolve_assets_directory(const std::string& name);

// The ordered ROM search list for a base folder (which may be empty).
std::vector<std::string> rom_search_roots(const std::string& base);

// The named file as given, or under the first folder of the search list that
// holds it; empty when none does. Names joined to a folder must stay inside it.
std::string resolve_rom_file(const std::string& name, const std::string& base);
std::string resolve_rom_file(const std::vector<std::string>& names, const std::string& base);

// True when the query succeeds and the path is a directory (links followed).
bool exists_as_directory(const std::string& path);
// True when the query succeeds and the path is a regular file (links followed).
bool is_regular_file(const std::string& path);

// A relative name with its leading separators removed, or empty when it would
// climb out of the folder it is joined to ("..") or is otherwise unusable.
std::string contained_relative_name(const std::string& name);

}  // namespace asset_path
