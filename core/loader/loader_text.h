#pragma once

#include <algorithm>
#include <iterator>
#include <string>

// ASCII letters lower-cased; other bytes (UTF-8 included) kept as they are,
// whatever the process locale says.
inline std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}

// Whether a lower-case extension names a disk image the drive can take.
inline bool is_disk_extension(const std::string& ext) {
    static const char* const kDiskExtensions[] = {"d64", "d71", "d81", "g64", "g71", "g41", "x64", "d2m", "d4m"};
    return std::find(std::begin(kDiskExtensions), std::end(kDiskExtensions), ext) != std::end(kDiskExtensions);
}
