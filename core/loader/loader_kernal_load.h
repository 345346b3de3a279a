#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"

class Drive15xx;
class Memory;

// How a KERNAL LOAD finds and places its file: shared by the LOAD trap, the
// true-drive shortcut and named loads. Files are program files: the load
// address (low byte first), then the data.

// The file a request names on a disk. A request with '*' or '?' is a
// pattern that only PRG entries answer, dividers ("----") skipped; any
// other request is matched against each entry's name taken as the pattern,
// so a stored '?' answers any letter. DEL entries and entries whose chain
// cannot be read are skipped. `first_block_on_directory_chain` (cleared
// first) tells whether the file starts on a sector of the directory chain.
// A name the KERNAL holds (PETSCII) is `Stored`: compared byte for byte
// with the names as the directory holds them, as the drive does. A `Text`
// name, the readable one of a directory entry, is compared with those.
std::optional<std::vector<uint8_t>> loader_resolve_file_request(
    const D64Image& image, const std::string& request, bool* first_block_on_directory_chain = nullptr,
    D64Image::NameForm form = D64Image::NameForm::Text);

// Places a program as the KERNAL's LOAD does: the data from `load_address`
// (else the file's own) by the load store rule, wrapping at $FFFF; then
// $C1/$C2 and $AE/$AF, and for a load to $0801 the BASIC pointers $2B-$32.
// While BASIC verifies ($0A not 0) every byte, pointers included, is
// compared and a difference sets bit 4 of $90. False without a memory or
// with a file shorter than its load address.
bool inject_prg_for_kernal_load(Memory* memory, const std::vector<uint8_t>& program,
                                std::optional<uint16_t> load_address = std::nullopt);

// Boot programs of raw GCR disks (G64), which the directory may not list:
// a sector chain read straight from the decoded track data, the first
// sector's bytes 2-3 taken as the load address. Only the wildcard requests
// "", "*" and "*,1" are answered; with `require_empty_directory` only
// while the drive's sector image lists no files.
// The chain from one sector; nothing for a loop, a broken link, a load
// address below $0100 or no data byte.
std::optional<std::vector<uint8_t>> loader_read_raw_boot_chain(const Drive15xx& drive, uint8_t track, uint8_t sector);
// Chains that start on track 1.
std::optional<std::vector<uint8_t>> loader_resolve_raw_track1_boot_chain_request(const Drive15xx& drive,
                                                                                 const std::string& request,
                                                                                 bool require_empty_directory);
// Chains from track 1 first, then from every decoded sector of the disk.
std::optional<std::vector<uint8_t>> loader_resolve_raw_boot_chain_request(const Drive15xx& drive,
                                                                          const std::string& request,
                                                                          bool require_empty_directory);

// The name a small BASIC program loaded below $0801 LOADs itself (a loader
// stub: LOAD"NAME"...), or nothing.
std::optional<std::string> loader_low_basic_load_target(const std::vector<uint8_t>& program);
