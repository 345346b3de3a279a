#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The SuperCPU's firmware image, found from a selector: "AUTO" or empty for
// the automatic search, a short alias of a known firmware version, or a file
// path. The machine keeps one and hands the loaded bytes to its memory map.
struct SuperCpuFirmware {
    static constexpr size_t kMaxImageBytes = 1024 * 1024;

    std::vector<uint8_t> image;  // empty when nothing is loaded
    std::string path;            // the file last loaded successfully

    // One file of 1 to 1,048,576 bytes; false leaves the structure unchanged
    // unless the read itself failed (then it is emptied).
    bool load_file(const std::string& file);
    // Empties the structure, then loads the first usable candidate.
    bool load_from_candidates(const std::string& selector);
};

namespace supercpu {

// The text without leading and trailing C-locale white space.
std::string trim_ascii(std::string text);
// The ROM folders searched: the ROM base folder, then the secondary folder
// when it differs; empty ones are left out.
std::vector<std::string> supercpu_rom_roots();
// Files in those folders under a firmware's name that were refused for their
// size, each with the reason.
std::vector<std::string> refused_firmware_files();
// Why the file a selector names by its path (for AUTO, the one
// $VANTREL_SUPERCPU_ROM names) cannot be firmware, as "NAME: reason" (not a
// regular file, too large, empty); empty when it names no file there or
// the file may be read.
std::string named_file_refusal(const std::string& selector);

}  // namespace supercpu
