#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"

class Drive15xx;

namespace vantrel::fuzz {

// Mounts the file write-protected in a fresh high-level drive, as the user
// inserts a disk, and reads it as programs do: the directory, the first
// program, the first files by name, and the DOS's file operations on a copy
// of the sectors in memory (scratch, rename, save). False when the drive
// refuses the disk.
bool mount_and_read_disk(const std::string& path);

// The seeds both disk targets start from: images of the given formats made
// by the disk fixtures, each with a program, a sequential file and a relative
// file on it.
std::vector<uint8_t> disk_with_files(int format);

}  // namespace vantrel::fuzz
