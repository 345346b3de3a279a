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

// Makes the folder `relative` ("roms/open") below the root where it is
// missing. Nothing is made inside a folder that a link stands for: a link
// on the way is refused, so nothing outside the data folder is touched. A
// folder that is there already, through a link of the user's or not, is
// left as it is (a linked folder of programs is read, not filled). Empty,
// or why not.
std::string make_tree_folder(const std::string& root, const std::string& relative);

// Creates the documents root and its folders (make_tree_folder); a folder
// that is refused is logged and the rest go on.
void make_documents_tree(const std::string& root);

// Moves the contents of older folders into the current layout. Only folders
// inside `documents` are read, and `documents` is the private data folder:
// nothing outside the program's own folder is ever touched, so a legacy or
// target folder that a link stands for is refused and logged. An entry whose
// target exists stays where it is; an emptied legacy folder is removed.
void migrate_legacy_folders(const std::string& documents, const std::string& root);

// Hears of one shipped file put into the tree: where it went, below the
// root, and an empty `failure`; or what was not copied (a file, or a folder
// that a link stands for) and why.
using CopyNote = std::function<void(const std::string& relative, const std::string& failure)>;

// Copies what is missing of the folder `source`, folders and all, into the
// folder `relative` below the root ("" for the root itself). Each file is a
// new file of the tree's own, never written through a link and never over
// anything; a folder of the tree that a link stands for is passed over
// whole. Entries named ".NAME" only with `hidden`.
void copy_missing(const std::filesystem::path& source, const std::string& root, const std::string& relative,
                  bool hidden, const CopyNote& note);

// The open replacement ROMs the resources ship (in "roms/open", "open" or
// at their top) into the folder `folder` below the root where missing, as
// copy_missing copies.
void copy_open_roms(const std::string& resources, const std::string& root, const std::string& folder,
                    const CopyNote& note);

// Copies what the resources folder ships (open ROMs, cfg, fonts, examples)
// into the root, never replacing a file the user has.
void copy_shipped_assets(const std::string& resources, const std::string& root);

// Folders of older layouts, in the order they are gathered into the root.
inline constexpr std::array<const char*, 13> kLegacyRootNames = {
    "Basic", "Cartridges", "Compressed", "Config", "Disks", "Music", "Programs",
    "ROMs",  "Saves",      "Snapshots",  "Tapes",  "vantrel", "assets"};

// The entries of a folder whose names do not start with ".", in listing order.
std::vector<std::filesystem::path> visible_entries(const std::filesystem::path& folder, std::error_code& ec);

// Moves each visible entry of the folder `from` below `from_base` into the
// folder `to` below `to_base` ("" for `to_base` itself, made where missing)
// under its own name; an entry whose name is taken there stays where it is.
// Both folders are opened without following a link: one that a link stands
// for is refused, so nothing is moved out of or into a folder outside.
// `moved` hears of each move. Stops at the first failure: false, with
// `error` saying why.
bool move_visible_entries(const std::string& from_base, const std::string& from, const std::string& to_base,
                          const std::string& to, std::string& error,
                          const std::function<void(const std::string& name)>& moved = {});

// Moves the visible entries of the folder `from` below the root into its
// folder `to` (move_visible_entries), then removes `from`, hidden files and
// all, when no visible entry is left there: true when it was removed. False
// with `error` set on a failure.
bool gather_folder(const std::string& root, const std::string& from, const std::string& to, std::string& error,
                   const std::function<void(const std::string& name)>& moved = {});

// Gathers the folders named in kLegacyRootNames found in the root into it:
// "vantrel" and "assets" into the root itself, every other into the root's
// folder of the same name (move_visible_entries). A folder that is its own
// destination is passed over. Logs "[TAG] Removed empty stray root
// directory: NAME" and, ending that folder's gathering at its first
// failure, "[TAG] Migration error for stray NAME: ERROR".
void gather_stray_folders(const std::string& root, const char* tag);

}  // namespace vantrel::apple
