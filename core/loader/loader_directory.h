#pragma once

#include <cstdint>
#include <string>
#include <vector>

class D64Image;
class Memory;

// A disk's directory as the BASIC program LIST shows, written at $0801 the
// way a drive delivers LOAD"$": the header line with the title and disk ID,
// one line per entry numbered with its block count (counted along its
// sector chain), and the BLOCKS FREE line. Every byte goes by the load store
// rule. The title falls back to `fallback_title`, then "DISK". `end_out`
// receives the end of the program's variables area. False only without a
// memory.
bool write_basic_directory_program(Memory* memory, const D64Image& image, const std::string& fallback_title,
                                   uint16_t* end_out = nullptr);

// One line of a directory program before it is placed.
struct LoaderDirectoryLine {
    uint16_t number = 0;
    std::vector<uint8_t> text;
};
