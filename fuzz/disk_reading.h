#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

class Drive15xx;

namespace vantrel::fuzz {

// Opens the file as the user opens a disk: the loader attaches it to the
// drive on the serial bus and starts the program it picks. Then the disk is
// read as programs read it: the directory program, the DOS's directory and
// first program, its first files by name (the first also through the
// KERNAL's serial traps), and the DOS's file operations on a
// copy of the sectors in memory (scratch, rename, save). Returns whether the
// drive took the disk.
bool open_and_read_disk(const std::string& path);

// The image read by its reader alone, as every part of the program reads a
// disk: the sector image (or the sectors a raw GCR file decodes to), its
// directory listing with each file's block count, every file's bytes, and
// the DOS's file operations on a copy in memory. Returns whether the reader
// took the file.
bool read_disk_image(const std::string& path);

// The file name of a sector disk picked by an input's first byte (d64, d71,
// d81, d2m, d4m, x64, or another name whose size tells the format), and the
// seeds of the targets that read them: every format with files, error bytes,
// spare tracks, chains that loop or leave the disk, and refused files.
std::string sector_disk_name(uint8_t selector);
std::vector<Seed> sector_disk_seeds();

// The seeds the disk targets start from: images of the given formats made
// by the disk fixtures, each with a program, a sequential file and a relative
// file on it.
std::vector<uint8_t> disk_with_files(int format);

}  // namespace vantrel::fuzz
