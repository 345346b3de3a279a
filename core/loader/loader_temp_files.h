#pragma once

#include <cstddef>
#include <string>

// The loader's temporary files (archive members, RP9 media) live in the
// run's private folder (private_folder.h), removed at normal exit.
// A file's name comes from the last component of the name it is made for,
// so nothing read from an archive can steer it out of that folder.

// The run's folder; empty when none could be made, with `why` (when given)
// naming the folder that failed and the cause.
std::string loader_private_folder(std::string* why = nullptr);

// The last component of a name ('/' and '\' both separate); empty for an
// empty name, ".", "..".
std::string loader_safe_file_name(const std::string& name);

// Path of a temporary file: the private folder, the prefix and the last
// component of the name. Empty when the name is refused or no folder exists
// (then `why`, when given, says why none could be made).
// A later file of the same name replaces the earlier one.
std::string make_loader_temp_path(const std::string& prefix, const std::string& name, std::string* why = nullptr);

// The same with a run-wide counter after the prefix ("tmp_rp9_3_game.d64"),
// so no two files of one run share a name.
std::string make_rp9_temp_path(const std::string& prefix, const std::string& name, std::string* why = nullptr);

// Makes a new file for writing (mode 0600), replacing one of the name, never
// through a symbolic link at the path; -1 on failure (EEXIST when what
// stands there is not a regular file).
int open_loader_output_file(const std::string& path);

// Writes every byte, going on after short writes and interrupted calls.
bool write_fully(int fd, const char* data, size_t size);
