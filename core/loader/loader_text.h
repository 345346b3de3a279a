#pragma once

#include <string>

// ASCII letters lower-cased; other bytes (UTF-8 included) kept as they are,
// whatever the process locale says.
inline std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return text;
}
