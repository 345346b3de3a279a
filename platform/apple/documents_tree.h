#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

namespace vantrel::apple {

// The program's private data folder: VANTREL_DATA_DIR when set, else
// $XDG_DATA_HOME/vantrel (an absolute XDG_DATA_HOME only), else
// ~/.local/share/vantrel. Empty when no home folder can be found.
std::string default_data_dir();

// The app's shipped resources (open replacement ROMs, cfg, fonts, examples):
// VANTREL_RESOURCES_DIR when set, else none.
std::string default_resources_dir();

// Creates the documents root and its folders; errors are ignored.
void make_documents_tree(const std::string& root);

// Moves the contents of older folders into the current layout. Only folders
// inside `documents` are read, and `documents` is the private data folder:
// nothing outside the program's own folder is ever touched. An entry whose
// target exists stays where it is; an emptied legacy folder is removed.
void migrate_legacy_folders(const std::string& documents, const std::string& root);

// Copies what the resources folder ships (open ROMs, cfg, fonts, examples)
// into the root, never replacing a file the user has.
void copy_shipped_assets(const std::string& resources, const std::string& root);

// Folders of older layouts, in the order they are gathered into the root.
inline constexpr std::array<const char*, 13> kLegacyRootNames = {
    "Basic", "Cartridges", "Compressed", "Config", "Disks", "Music", "Programs",
    "ROMs",  "Saves",      "Snapshots",  "Tapes",  "vantrel", "assets"};

// The entries of a folder whose names do not start with ".", in listing order.
std::vector<std::filesystem::path> visible_entries(const std::filesystem::path& folder, std::error_code& ec);

// Moves each visible entry of `from` into `to` under its own name; an entry
// whose name is taken there stays where it is. `moved` hears of each move.
// Stops at the first failure: false, with `ec` set.
bool move_visible_entries(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec,
                          const std::function<void(const std::string& name)>& moved = {});

// Removes the folder, hidden files and all, when no visible entry is left;
// true when it was removed. False with `ec` set on a failure.
bool remove_if_no_visible_entries(const std::filesystem::path& folder, std::error_code& ec);

// Gathers the folders named in kLegacyRootNames found in `parent` into the
// root: "vantrel" and "assets" into the root itself, every other into the
// root's folder of the same name, after `prepare` (when given) has been
// called with it. A folder that is its own destination is passed over. Logs
// "[TAG] Removed empty stray root directory: NAME" and, ending that folder's
// gathering at its first failure, "[TAG] Migration error for stray NAME: ERROR".
void gather_stray_folders(const std::string& parent, const std::string& root, const char* tag,
                          const std::function<void(const std::filesystem::path&)>& prepare = {});

}  // namespace vantrel::apple
