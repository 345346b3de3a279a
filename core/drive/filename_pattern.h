#pragma once

#include <string>

// The one file-name pattern rule of the drive's DOS, the disk image's scratch
// and the program loader: '?' is any one byte, '*' any run of bytes (empty
// included) anywhere in the pattern; other bytes compare after upper-casing the
// ASCII letters. A pattern byte is tried as a literal first, so a '*' facing a
// '*' in the name is taken as that byte.
bool loader_filename_matches_pattern(const std::string& pattern, const std::string& name);

// The same rule over names as a 1541 holds them: every other byte compares
// exactly, so a shifted letter never stands for its capital.
bool dos_filename_matches_pattern(const std::string& pattern, const std::string& name);

// Whether a name holds '*' or '?': a pattern, which finds files but names
// no new one.
bool is_filename_pattern(const std::string& name);
