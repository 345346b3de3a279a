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

// The seeds both disk targets start from: images of the given formats made
// by the disk fixtures, each with a program, a sequential file and a relative
// file on it.
std::vector<uint8_t> disk_with_files(int format);

}  // namespace vantrel::fuzz
