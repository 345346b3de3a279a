#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/gcr.h"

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
// BASIC files at $0801 holding a line with no text, which a converter given
// a bare line number makes (BASIC never does). `10 PRINT"A"`, `20` (no
// text), `30 END`, with the placeholder links ($0101) a converter writes.
std::vector<uint8_t> no_text_middle_file();
// `10 PRINT"A"`, `20` (no text), placeholder links.
std::vector<uint8_t> no_text_last_file();
// `10` (no text), `20 PRINT"NOTEXT"`, linked right.
std::vector<uint8_t> no_text_first_file();
// A BASIC file at $0801 whose lines lie in the order given, whatever their
// numbers, each linked to the next; without `end_link` the zero link behind
// the last line is left out, as some converters leave it out.
std::vector<uint8_t> basic_lines_file(const std::vector<std::pair<uint16_t, std::string>>& lines,
                                      bool end_link = true);

// A SEQ file, a divider of minus signs, a BASIC program printing 6*7 and
// code at $C000 (LDA #$2A, RTS), in that order: the files LOAD chooses from.
std::vector<DiskFile> load_choice_files();

// A formatted image holding the files in order; fails the current test when
// it cannot be built. Returns the path.
std::string write_disk(const std::string& path, const std::string& disk_name, const std::vector<DiskFile>& files,
                       D64Image::DiskFormat format = D64Image::DiskFormat::D64);

// Whether cc1541 is on the PATH.
bool cc1541_installed();
// The same made by cc1541 (D64, D71 or D81 by the path's extension).
std::string write_cc1541_disk(const std::string& path, const std::string& disk_name,
                              const std::vector<DiskFile>& files);

// A G64/G71 file: the header, the two tables and the given half-track entries.
std::vector<uint8_t> g64_file(bool is_1571, int half_tracks, const std::map<int, gcr::TrackData>& entries);
// Every track of a sector image encoded at its whole-track entry.
std::map<int, gcr::TrackData> encode_all(const D64Image& image);
// A raw GCR disk of a D64 image with sector 0's header on track 1 damaged
// and track 30 left out: the damage a program on other tracks must survive.
std::vector<uint8_t> damaged_g64_file(const D64Image& image);

}  // namespace vantrel::test
