#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/drive/drive_directory.h"

class D64Image;
class Memory;

// A disk's directory as the BASIC program LIST shows, as a LOAD"$",8 from a
// drive leaves it: the drive's listing of the entries the request names
// placed at $0801 with its lines relinked there. Every byte goes by the load
// store rule. `end_out` receives the end of the program's variables area.
// False only without a memory.
bool write_basic_directory_program(Memory* memory, const D64Image& image, uint16_t* end_out = nullptr,
                                   const drive_directory::ListingRequest& request = {});

// One line of a directory program before it is placed.
struct LoaderDirectoryLine {
    uint16_t number = 0;
    std::vector<uint8_t> text;
};
