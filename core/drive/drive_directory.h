#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

// Which entries a directory request lists, as the 1541 reads "$", "$0",
// "$:PAT", "$0:PAT,PAT" and "$:PAT=T": patterns with '*' and '?', any of
// which may match, and a type letter (S, P, U, R, or D for DEL) after "=".
// The header and the free count are listed whatever the filter.
struct ListingRequest {
    uint8_t drive = 0;  // the 1541 has drive 0 only
    std::vector<std::string> patterns;  // none: every entry
    std::optional<uint8_t> file_type;   // the kind in the type byte's low bits

    bool lists(const D64Image::ListedFile& file) const;
};
// The request a name beginning with "$" (or the empty name) makes. Without
// a colon nothing after the drive digit counts.
ListingRequest parse_listing_request(const std::string& name);

// The listing of the image's directory as read from its sectors: load
// address $0401, every line link the placeholder $0101 the drive sends,
// then the header, one line per directory slot the request lists and the
// free count.
std::vector<uint8_t> build_listing(const D64Image& image, uint16_t free_blocks, const ListingRequest& request = {});

// The free count the drive's listing buffer shows: the 1541 BAM sum at 18/0
// for D64 and D71 (664 when that sector cannot be read), the image's own
// count for every other format.
uint16_t rom_free_blocks(const D64Image& image);

// Moves a listing to another load address: the address bytes (with more than
// one byte) and every line link (with more than six bytes).
void rebase_program(std::vector<uint8_t>& program, uint16_t address);

}  // namespace drive_directory
