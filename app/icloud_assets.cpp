/*
 * Builds and fills the assets tree, whose root is the cloud container's "Documents/<root name>"
 * when a container resolves and otherwise the local data folder. ensureAssetsLayout first takes
 * over a legacy root folder, then makes each layout folder, gathers files from older folders
 * inside the root, and copies what is missing of the shipped content, logging failures and going
 * on. The renaming must come first: a root made by the folder step would count as present and
 * leave the legacy folder aside. A separate table maps file extensions to the tree's folders.
 */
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

// symlink_status does not follow links, so a link counts as present even when its target is gone;
// a failed query counts as absent.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// This check follows links, so a link to a folder counts as a folder; errors read as false.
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
    // The legacy folder may be reached through a link, but anything at all standing at the new
    // name, a dangling link included, blocks the rename.
    if (!is_dir(legacy)) return;
    if (present(root)) {
        system_log("[%s] Both root folders exist; using %s and leaving %s as it is", tag, root.c_str(),
                   legacy.c_str());
        return;
    }
    std::error_code ec;
    fs::rename(legacy, root, ec);
    // On a failed rename the legacy folder stays where it is, and the folder step of
    // ensureAssetsLayout makes a fresh root.
    if (ec) {
        system_log("[%s] Could not rename %s to %s: %s", tag, legacy.c_str(), root.c_str(), ec.message().c_str());
    } else {
        system_log("[%s] Renamed root folder %s to %s", tag, legacy.c_str(), root.c_str());
    }
}

std::string ICloudAssets::ensureAssetsLayout() const {
    // Only a cloud container's root is adopted; the local root never is.
    if (const std::optional<std::string> container = container_.containerURL("")) {
        adoptLegacyRootFolder((fs::path(*container) / "Documents").string(), "ICloudAssets");
    }
    const std::string root = assetsRootURL();
    for (const char* folder : kLayoutFolders) {
        // make_tree_folder returns an empty string on success and the refusal otherwise; a failed
        // folder is logged and the next one is still tried.
        if (const std::string refused = vantrel::apple::make_tree_folder(root, folder); !refused.empty()) {
            system_log("[ICloudAssets] Failed to create directory %s: %s", (fs::path(root) / folder).c_str(),
                       refused.c_str());
        }
    }
    migrateLegacyDirectories(root);
    copyShippedContent(root);
    return root;
}

// Older layouts are gathered from inside the root only: the folder above it
// holds the user's own files (a desktop's documents), which are not ours to move.
void ICloudAssets::migrateLegacyDirectories(const std::string& root) const {
    vantrel::apple::gather_stray_folders(root, "ICloudAssets");

    // Several old folders share one target (d64, d71, d81 and g64 all go to "Disks") and are
    // gathered in table order.
    for (const auto& [old_name, new_name] : kLegacyDirMigration) {
        const fs::path old_folder = fs::path(root) / old_name;
        const fs::path new_folder = fs::path(root) / new_name;
        if (!present(old_folder)) continue;
        std::error_code ec;
        // Where case does not count both names are one folder: nothing to move.
        if (fs::equivalent(old_folder, new_folder, ec)) continue;
        // This line is also reached when the new folder does not exist yet: equivalent then fails
        // and returns false.
        std::string error;
        // gather_folder returns whether it removed the emptied old folder, fills `error` on
        // trouble, and reports each moved name through the callback.
        const bool removed = vantrel::apple::gather_folder(
            root, old_name, new_name, error, [&, new_name = new_name](const std::string& name) {
                system_log("[ICloudAssets] Migrated %s -> %s/%s", name.c_str(), new_name, name.c_str());
            });
        if (removed) system_log("[ICloudAssets] Removed empty legacy directory: %s", old_name);
        if (!error.empty()) system_log("[ICloudAssets] Migration error for %s: %s", old_name, error.c_str());
    }
}

// Each copy is a new file of the tree's own: a folder of the tree that a
// link stands for gets nothing, and the log says so.
void ICloudAssets::copyShippedContent(const std::string& root) const {
    if (resources_.empty()) return;
    // Each kind of content gets its own note callback, and an empty failure text means the copy
    // succeeded. root is captured by reference, which holds because the notes are used only within
    // this call.
    const auto logged = [&root](const char* what) -> vantrel::apple::CopyNote {
        return [&root, what](const std::string& relative, const std::string& failure) {
            if (failure.empty()) {
                system_log("[ICloudAssets] Copied %s %s -> %s", what, relative.c_str(),
                           (fs::path(root) / relative).c_str());
            } else {
                system_log("[ICloudAssets] Failed to copy %s %s: %s", what, relative.c_str(), failure.c_str());
            }
        };
    };
    const fs::path resources(resources_);
    // The open ROMs are copied without the folder check that the other kinds get.
    vantrel::apple::copy_open_roms(resources_, root, "roms/open", logged("ROM"));
    for (const char* folder : {"cfg", "fonts"}) {
        if (!is_dir(resources / folder)) continue;
        vantrel::apple::copy_missing(resources / folder, root, folder, true, logged("bundled file"));
    }
    if (is_dir(resources / "bundled")) {
        // The sample files of "bundled" go to the root itself, not into a folder of that name.
        vantrel::apple::copy_missing(resources / "bundled", root, "", false, logged("bundled asset"));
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
    // Matching is on the lower-cased extension, so "GAME.PRG" goes to "Programs", and any
    // extension not in the table goes to "imports".
    const std::string extension = lowercasedName(pathExtension(path));
    for (const auto& [e, folder] : rows) {
        if (extension == e) return folder;
    }
    return "imports";
}

}  // namespace vantrel::app
