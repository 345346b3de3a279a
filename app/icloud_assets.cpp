#include "app/icloud_assets.h"

#include <array>
#include <filesystem>
#include <utility>

#include "app/name_order.h"
#include "core/common/image_file_io.h"
#include "platform/apple/documents_tree.h"
#include "platform/apple/platform_log.h"

namespace fs = std::filesystem;
using vantrel::apple::system_log;

namespace vantrel::app {

namespace {

// Made in this order; "roms" is lower case, unlike the document storage's "ROMs".
constexpr std::array<const char*, 19> kLayoutFolders = {
    "roms/open", "roms/dolphindos", "roms/jiffydos", "roms/macjiffydos", "cfg",   "fonts",    "Programs",
    "Basic",     "Disks",           "Cartridges",    "Music",            "Tapes", "Compressed", "Saves",
    "Snapshots", "Config",          "csf",           "inp",              "imports"};

// Folders of an older layout inside the root and where their files go.
constexpr std::array<std::pair<const char*, const char*>, 11> kLegacyDirMigration = {{
    {"prg", "Programs"},
    {"d64", "Disks"},
    {"d71", "Disks"},
    {"d81", "Disks"},
    {"g64", "Disks"},
    {"tap", "Tapes"},
    {"t64", "Tapes"},
    {"crt", "Cartridges"},
    {"sid", "Music"},
    {"tcrt", "Tapes"},
    {"compressed", "Compressed"},
}};

constexpr std::array<const char*, 3> kOpenRoms = {"mega65-basic.bin", "mega65-chargen.bin", "mega65-kernal.bin"};

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

}  // namespace

std::string ICloudAssets::assetsRootURL() const {
    if (const std::optional<std::string> container = container_.containerURL("")) {
        return (fs::path(*container) / "Documents" / kRootFolderName).string();
    }
    return localRoot_;
}

void ICloudAssets::adoptLegacyRootFolder(const std::string& documents, const char* tag) {
    const fs::path legacy = fs::path(documents) / kLegacyRootFolderName;
    const fs::path root = fs::path(documents) / kRootFolderName;
    if (!is_dir(legacy)) return;
    if (present(root)) {
        system_log("[%s] Both root folders exist; using %s and leaving %s as it is", tag, root.c_str(),
                   legacy.c_str());
        return;
    }
    std::error_code ec;
    fs::rename(legacy, root, ec);
    if (ec) {
        system_log("[%s] Could not rename %s to %s: %s", tag, legacy.c_str(), root.c_str(), ec.message().c_str());
    } else {
        system_log("[%s] Renamed root folder %s to %s", tag, legacy.c_str(), root.c_str());
    }
}

std::string ICloudAssets::ensureAssetsLayout() const {
    if (const std::optional<std::string> container = container_.containerURL("")) {
        adoptLegacyRootFolder((fs::path(*container) / "Documents").string(), "ICloudAssets");
    }
    const std::string root = assetsRootURL();
    for (const char* folder : kLayoutFolders) {
        const fs::path path = fs::path(root) / folder;
        std::error_code ec;
        fs::create_directories(path, ec);
        if (ec) system_log("[ICloudAssets] Failed to create directory %s: %s", path.c_str(), ec.message().c_str());
    }
    migrateLegacyDirectories(root);
    copyBundledOpenRomsIfNeeded(root);
    // Settings files go into a settings folder of the tree's own only,
    // never through a link to one elsewhere.
    if (const std::string refused = image_file_io::make_own_folder(root, "cfg"); refused.empty()) {
        copyBundledFolderIfNeeded("cfg", root);
    } else {
        system_log("[ICloudAssets] Not copying bundled settings: %s", refused.c_str());
    }
    copyBundledFolderIfNeeded("fonts", root);
    copyBundledPlayableAssetsIfNeeded(root);
    return root;
}

// Older layouts are gathered from inside the root only: the folder above it
// holds the user's own files (a desktop's documents), which are not ours to move.
void ICloudAssets::migrateLegacyDirectories(const std::string& root) const {
    vantrel::apple::gather_stray_folders(root, root, "ICloudAssets");

    for (const auto& [old_name, new_name] : kLegacyDirMigration) {
        const fs::path old_folder = fs::path(root) / old_name;
        const fs::path new_folder = fs::path(root) / new_name;
        if (!present(old_folder)) continue;
        std::error_code ec;
        // Where case does not count both names are one folder: nothing to move.
        if (fs::equivalent(old_folder, new_folder, ec)) continue;
        ec.clear();
        const bool moved = vantrel::apple::move_visible_entries(
            old_folder, new_folder, ec, [&, new_name = new_name](const std::string& name) {
                system_log("[ICloudAssets] Migrated %s -> %s/%s", name.c_str(), new_name, name.c_str());
            });
        if (moved && vantrel::apple::remove_if_no_visible_entries(old_folder, ec)) {
            system_log("[ICloudAssets] Removed empty legacy directory: %s", old_name);
        }
        if (ec) system_log("[ICloudAssets] Migration error for %s: %s", old_name, ec.message().c_str());
    }
}

void ICloudAssets::copyBundledOpenRomsIfNeeded(const std::string& root) const {
    if (resources_.empty()) return;
    const fs::path target_folder = fs::path(root) / "roms/open";
    for (const char* rom : kOpenRoms) {
        const fs::path target = target_folder / rom;
        if (present(target)) continue;
        fs::path source;
        for (const char* sub : {"roms/open", "open"}) {
            std::error_code ec;
            if (fs::is_regular_file(fs::path(resources_) / sub / rom, ec)) {
                source = fs::path(resources_) / sub / rom;
                break;
            }
        }
        if (source.empty()) continue;
        std::error_code ec;
        fs::copy_file(source, target, fs::copy_options::none, ec);
        if (ec) {
            system_log("[ICloudAssets] Failed to copy ROM %s: %s", rom, ec.message().c_str());
        } else {
            system_log("[ICloudAssets] Copied ROM to assets: %s", target.c_str());
        }
    }
}

void ICloudAssets::copyBundledFolderIfNeeded(const std::string& folder, const std::string& root) const {
    if (resources_.empty()) return;
    const fs::path source = fs::path(resources_) / folder;
    if (!is_dir(source)) return;
    std::error_code ec;
    for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path target = fs::path(root) / folder / it->path().filename();
        if (present(target)) continue;
        fs::copy(it->path(), target, fs::copy_options::recursive, ec);
        if (ec) break;
    }
    if (ec) system_log("[ICloudAssets] Failed to copy bundled folder %s: %s", folder.c_str(), ec.message().c_str());
}

void ICloudAssets::copyBundledPlayableAssetsIfNeeded(const std::string& root) const {
    if (resources_.empty()) return;
    const fs::path bundled = fs::path(resources_) / "bundled";
    if (!is_dir(bundled)) return;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(bundled, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name[0] == '.') {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(ec)) continue;
        const fs::path relative = it->path().lexically_relative(bundled);
        const fs::path target = fs::path(root) / relative;
        std::error_code item_ec;
        fs::create_directories(target.parent_path(), item_ec);
        if (item_ec) {
            system_log("[ICloudAssets] Failed to create bundled target dir %s: %s", target.parent_path().c_str(),
                       item_ec.message().c_str());
            continue;
        }
        if (present(target)) continue;
        fs::copy_file(it->path(), target, fs::copy_options::none, item_ec);
        if (item_ec) {
            system_log("[ICloudAssets] Failed to copy bundled asset %s: %s", relative.c_str(),
                       item_ec.message().c_str());
        } else {
            system_log("[ICloudAssets] Copied bundled asset %s -> %s", relative.c_str(), target.c_str());
        }
    }
}

std::string ICloudAssets::preferredSubdirectory(const std::string& path) {
    // The first row of an extension wins.
    static constexpr std::pair<const char*, const char*> rows[] = {
        {"prg", "Programs"}, {"p00", "Programs"},   {"bas", "Basic"},       {"d64", "Disks"},
        {"d71", "Disks"},    {"d81", "Disks"},      {"g64", "Disks"},       {"g71", "Disks"},
        {"tap", "Tapes"},    {"t64", "Tapes"},      {"tcrt", "Tapes"},      {"crt", "Cartridges"},
        {"bin", "Cartridges"}, {"sid", "Music"},    {"psid", "Music"},      {"csf", "csf"},
        {"c64state", "csf"}, {"zip", "Compressed"}, {"7z", "Compressed"},   {"rar", "Compressed"},
        {"tar", "Compressed"}, {"gz", "Compressed"}, {"tgz", "Compressed"}, {"bz2", "Compressed"},
        {"tbz2", "Compressed"}, {"xz", "Compressed"}, {"txz", "Compressed"},
    };
    const std::string extension = lowercasedName(pathExtension(path));
    for (const auto& [e, folder] : rows) {
        if (extension == e) return folder;
    }
    return "imports";
}

}  // namespace vantrel::app
