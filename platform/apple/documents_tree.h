#pragma once

#include <string>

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

}  // namespace vantrel::apple
