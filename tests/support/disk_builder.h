#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"

// Disk images for the tests: built here through D64Image, or by the outside
// tool cc1541 where a test wants a disk no code of ours wrote.
namespace vantrel::test {

struct DiskFile {
    std::string name;
    // The file's bytes, a program's load address first.
    std::vector<uint8_t> data;
    uint8_t type = D64Image::kFileTypePrg;
};

// A program file: the load address, then the data.
std::vector<uint8_t> program_file(uint16_t address, const std::vector<uint8_t>& data);
// A tokenised one-line BASIC program at $0801.
std::vector<uint8_t> basic_program_file(const std::string& line);

// A formatted image holding the files in order; fails the current test when
// it cannot be built. Returns the path.
std::string write_disk(const std::string& path, const std::string& disk_name, const std::vector<DiskFile>& files,
                       D64Image::DiskFormat format = D64Image::DiskFormat::D64);

// Whether cc1541 is on the PATH.
bool cc1541_installed();
// The same made by cc1541 (D64, D71 or D81 by the path's extension).
std::string write_cc1541_disk(const std::string& path, const std::string& disk_name,
                              const std::vector<DiskFile>& files);

}  // namespace vantrel::test
