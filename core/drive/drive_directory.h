#pragma once

#include <cstdint>
#include <vector>

#include "core/drive/d64_image.h"

// A disk's directory as the tokenless BASIC program that LOAD"$" returns and
// LIST prints: the reversed header line, one line per file with its block
// count as line number, and the BLOCKS FREE line.
namespace drive_directory {

inline constexpr uint16_t kBasicStart = 0x0801;
// Where DolphinDOS loads a listing.
inline constexpr uint16_t kDolphinBasicStart = 0x0401;
// A chain longer than this is taken to loop.
inline constexpr uint16_t kMaxBlockCount = 10000;

// Type letters for kinds 0 (DEL), 5 and 7: the DOS channel shows "???" for a
// DEL entry, the drive's own listing buffer "DEL".
enum class TypeNames { Dos, Rom };

// The three letters of a directory entry's type byte (its low three bits).
const char* type_letters(uint8_t type, TypeNames names);

// The number of sectors along the file's chain on the disk (not the count in
// its directory entry): at least 1, at most kMaxBlockCount. A link to a
// sector the chain has passed is counted and ends it, like a link to no sector.
uint16_t file_block_count(const D64Image& image, const D64Image::FileEntry& entry);

// The same count for every file of one unchanged image, each block of the
// disk walked once in all: where a chain runs into a block an earlier count
// passed, the rest of its count is known. A directory whose files all run
// round one long loop so costs one walk round it, not one per file.
class BlockCounter {
public:
    explicit BlockCounter(const D64Image& image);
    uint16_t count(const D64Image::FileEntry& entry);

private:
    // The block index of a sector, or -1 when the sector is not on the disk.
    int32_t block_at(uint8_t track, uint8_t sector) const;

    const D64Image& image_;
    // Per block, the linked blocks a chain counts from it on; -1 unknown.
    std::vector<int32_t> rest_;
    // Per block, its place on the chain being walked; -1 off it.
    std::vector<int32_t> place_;
};

std::vector<uint8_t> build_listing(const D64Image& image, TypeNames names, uint16_t free_blocks,
                                   uint16_t load_address);

// The free count the drive's listing buffer shows: the 1541 BAM sum at 18/0
// for D64 and D71 (664 when that sector cannot be read), the image's own
// count for every other format.
uint16_t rom_free_blocks(const D64Image& image);

// Moves a listing to another load address: the address bytes (with more than
// one byte) and every line link (with more than six bytes).
void rebase_program(std::vector<uint8_t>& program, uint16_t address);

}  // namespace drive_directory
