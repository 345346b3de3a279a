#pragma once

#include <string>

// The one file-name pattern rule of the drive's DOS, the disk image's scratch
// and the program loader: '?' is any one byte, '*' any run of bytes (empty
// included) anywhere in the pattern; other bytes compare after upper-casing the
// ASCII letters. A pattern byte is tried as a literal first, so a '*' facing a
// '*' in the name is taken as that byte.
bool loader_filename_matches_pattern(const std::string& pattern, const std::string& name);
