#include "platform/apple/documents_tree.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "core/common/image_file_io.h"
#include "platform/apple/platform_log.h"

namespace fs = std::filesystem;

namespace vantrel::apple {

namespace {

const char* const kRootFolders[] = {
    "roms/open", "roms/stock", "roms/drive", "roms/dolphindos", "roms/jiffydos", "roms/macjiffydos",
    "roms/supercpu", "cfg", "fonts", "csf", "inp",
    "Basic", "Cartridges", "Compressed", "Config", "Disks", "Music", "Programs", "ROMs", "Saves",
    "Snapshots", "Tapes",
};

const char* const kCategoryFolders[] = {"Basic", "Cartridges", "Compressed", "Config", "Disks", "Music",
                                        "Programs", "ROMs", "Saves", "Snapshots", "Tapes"};

}  // namespace

std::vector<fs::path> visible_entries(const fs::path& folder, std::error_code& ec) {
    std::vector<fs::path> entries;
    ec.clear();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] != '.') entries.push_back(it->path());
    }
    if (ec) entries.clear();
    return entries;
}

namespace {

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

std::vector<fs::path> visible_entries(const fs::path& folder) {
    std::error_code ec;
    return vantrel::apple::visible_entries(folder, ec);
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    return fs::weakly_canonical(a, ec) == fs::weakly_canonical(b, ec);
}

// Bundled files go only into folders of the tree's own, never through a
// link to one elsewhere (a user's linked folder of programs is read, not
// filled); the folder is made where missing.
bool own_folder(const std::string& root, const std::string& name) {
    const std::string refused = image_file_io::make_own_folder(root, name);
    if (!refused.empty()) system_log("[ApplePlatformCore] Not copying bundled files: %s", refused.c_str());
    return refused.empty();
}

void copy_tree_missing(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    for (const fs::path& entry : visible_entries(from)) {
        const fs::path target = to / entry.filename();
        if (is_dir(entry)) {
            if (fs::is_symlink(target, ec)) continue;
            copy_tree_missing(entry, target);
        } else if (!present(target)) {
            if (fs::copy_file(entry, target, ec)) {
                system_log("[ApplePlatformCore] Copied bundled asset: %s -> %s",
                           entry.filename().c_str(), target.c_str());
            }
        }
    }
}

std::string home_dir() {
    if (const char* home = std::getenv("HOME"); home && home[0] != '\0') return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return {};
}

}  // namespace

std::string default_data_dir() {
    if (const char* dir = std::getenv("VANTREL_DATA_DIR"); dir && dir[0] != '\0') return dir;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        return (fs::path(xdg) / "vantrel").string();
    }
    const std::string home = home_dir();
    if (home.empty()) return {};
    return (fs::path(home) / ".local" / "share" / "vantrel").string();
}

std::string default_resources_dir() {
    if (const char* dir = std::getenv("VANTREL_RESOURCES_DIR"); dir && dir[0] != '\0') return dir;
    return {};
}

void make_documents_tree(const std::string& root) {
    std::error_code ec;
    fs::create_directories(root, ec);
    for (const char* name : kRootFolders) fs::create_directories(fs::path(root) / name, ec);
}

void migrate_legacy_folders(const std::string& documents, const std::string& root) {
    std::vector<std::string> names(std::begin(kCategoryFolders), std::end(kCategoryFolders));
    names.push_back("vantrel");
    names.push_back("assets");
    for (const std::string& name : names) {
        const fs::path legacy = fs::path(documents) / name;
        if (!is_dir(legacy)) continue;
        const bool flatten = name == "vantrel" || name == "assets";
        const fs::path target_folder = flatten ? fs::path(root) : fs::path(root) / name;
        // With the documents folder as the root a category folder is its own target.
        if (same_folder(legacy, target_folder)) continue;
        std::error_code ec;
        for (const fs::path& entry : visible_entries(legacy)) {
            const fs::path target = target_folder / entry.filename();
            if (present(target)) continue;
            fs::rename(entry, target, ec);
        }
        if (fs::is_empty(legacy, ec) && !ec) {
            fs::remove(legacy, ec);
            system_log("[ApplePlatformCore] Cleaned up legacy root directory: %s", legacy.c_str());
        }
    }
}

void copy_shipped_assets(const std::string& resources, const std::string& root) {
    if (resources.empty() || !is_dir(resources)) return;
    const fs::path res(resources);
    const fs::path dest(root);
    std::error_code ec;

    for (const char* rom : {"mega65-basic.bin", "mega65-chargen.bin", "mega65-kernal.bin"}) {
        const fs::path target = dest / "roms/open" / rom;
        if (present(target)) continue;
        for (const char* sub : {"roms/open", "open"}) {
            const fs::path source = res / sub / rom;
            if (fs::is_regular_file(source, ec) && fs::copy_file(source, target, ec)) break;
        }
    }

    for (const char* name : {"cfg", "fonts"}) {
        const fs::path source = res / name;
        if (!is_dir(source)) continue;
        if (!own_folder(root, name)) continue;
        for (const fs::path& entry : visible_entries(source)) {
            const fs::path target = dest / name / entry.filename();
            if (present(target)) continue;
            fs::copy(entry, target, fs::copy_options::recursive, ec);
        }
    }

    for (const char* name : kCategoryFolders) {
        if (std::string(name) == "Snapshots") continue;
        fs::path source = res / "bundled" / name;
        if (!is_dir(source)) source = res / "bundled" / fs::path(name).filename();
        if (is_dir(source) && own_folder(root, name)) copy_tree_missing(source, dest / name);
    }
}

bool move_visible_entries(const fs::path& from, const fs::path& to, std::error_code& ec,
                          const std::function<void(const std::string& name)>& moved) {
    const std::vector<fs::path> entries = visible_entries(from, ec);
    if (ec) return false;
    for (const fs::path& entry : entries) {
        const fs::path target = to / entry.filename();
        if (present(target)) continue;
        fs::rename(entry, target, ec);
        if (ec) return false;
        if (moved) moved(entry.filename().string());
    }
    return true;
}

bool remove_if_no_visible_entries(const fs::path& folder, std::error_code& ec) {
    const std::vector<fs::path> left = visible_entries(folder, ec);
    if (ec || !left.empty()) return false;
    fs::remove_all(folder, ec);
    return !ec;
}

void gather_stray_folders(const std::string& parent, const std::string& root, const char* tag,
                          const std::function<void(const fs::path&)>& prepare) {
    for (const char* name : kLegacyRootNames) {
        const fs::path stray = fs::path(parent) / name;
        if (!present(stray)) continue;
        const bool flatten = std::string(name) == "vantrel" || std::string(name) == "assets";
        const fs::path destination = flatten ? fs::path(root) : fs::path(root) / name;
        if (same_folder(stray, destination)) continue;
        if (prepare) prepare(destination);
        std::error_code ec;
        if (move_visible_entries(stray, destination, ec) && remove_if_no_visible_entries(stray, ec)) {
            system_log("[%s] Removed empty stray root directory: %s", tag, name);
        }
        if (ec) system_log("[%s] Migration error for stray %s: %s", tag, name, ec.message().c_str());
    }
}

}  // namespace vantrel::apple
