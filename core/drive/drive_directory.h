#pragma once

#include <cstdint>
#include <vector>

#include "core/drive/d64_image.h"

// A disk's directory as the tokenless BASIC program that LOAD"$" returns and
// LIST prints, laid out as a 1541 sends it: the reversed header line, one
// line per directory entry with its block count as line number, and the
// BLOCKS FREE line.
namespace drive_directory {

// The load address a 1541 gives its listing: the PET's start of BASIC. The
// C64's LOAD"$",8 moves it to its own and BASIC relinks the lines.
inline constexpr uint16_t kListingAddress = 0x0401;
inline constexpr uint16_t kBasicStart = 0x0801;
// Where DolphinDOS loads a listing: the same address.
inline constexpr uint16_t kDolphinBasicStart = kListingAddress;

// The three letters of a directory entry's type byte (its low three bits).
const char* type_letters(uint8_t type);

// The listing of the image's directory as read from its sectors: load
// address $0401, every line link the placeholder $0101 the drive sends,
// then the header, one line per used directory slot and the free count.
std::vector<uint8_t> build_listing(const D64Image& image, uint16_t free_blocks);

// The free count the drive's listing buffer shows: the 1541 BAM sum at 18/0
// for D64 and D71 (664 when that sector cannot be read), the image's own
// count for every other format.
uint16_t rom_free_blocks(const D64Image& image);

// Moves a listing to another load address: the address bytes (with more than
// one byte) and every line link (with more than six bytes).
void rebase_program(std::vector<uint8_t>& program, uint16_t address);

}  // namespace drive_directory
