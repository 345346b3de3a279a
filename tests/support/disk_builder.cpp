/*
 * Builds C64 disk images and program files for tests. Program and BASIC files start with a
 * two-byte little-endian load address. write_disk fills a D64Image in order, while
 * write_cc1541_disk writes each file to a scratch folder and runs cc1541 once for all of them.
 * g64_file assembles a raw GCR image from per-half-track data, encode_all supplies that data from
 * a sector image, and damaged_g64_file combines the two with one track corrupted and one left out.
 */
#include "support/disk_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/softkernal/basic/basic_program.h"
#include "support/paths.h"

namespace vantrel::test {

namespace {

// A single-quoted shell word.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // Each single quote closes the word, adds an escaped quote and reopens it, so it's
            // becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

std::string lower(std::string text) {
    for (char& c : text) {
        // Only ASCII capitals change; every other byte stays as it is.
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    }
    return text;
}

const char* cc1541_type(uint8_t type) {
    static const char* kNames[] = {"DEL", "SEQ", "PRG", "USR", "REL"};
    // A type beyond the five named ones is passed to the tool as PRG.
    return type < 5 ? kNames[type] : "PRG";
}

}  // namespace

std::vector<uint8_t> program_file(uint16_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> bytes(data.size() + 2);
    // The load address goes low byte first.
    bytes[0] = uint8_t(address);
    bytes[1] = uint8_t(address >> 8);
    std::copy(data.begin(), data.end(), bytes.begin() + 2);
    return bytes;
}

std::vector<uint8_t> basic_program_file(const std::string& line) {
    // The line is numbered 10.
    return vantrel::softkernal::serialize_basic_program({{10, line}}, 0x0801);
}

std::vector<uint8_t> basic_lines_file(const std::vector<std::pair<uint16_t, std::string>>& lines, bool end_link) {
    std::vector<uint8_t> file = {0x01, 0x08};
    for (const auto& [number, text] : lines) {
        // One line on its own, tokenised, its link set for where it lies.
        const std::vector<uint8_t> one = vantrel::softkernal::serialize_basic_program({{number, text}}, 0x0801);
        // The code keeps one's bytes from its fifth to its second-to-last, so a line takes
        // one.size() - 4 bytes with its own link, and the link points just past it: with file at 2
        // bytes and one at 12, the link is 0x0801 + 0 + 8 = 0x0809.
        const uint16_t link = uint16_t(0x0801 + file.size() - 2 + one.size() - 4);
        file.push_back(uint8_t(link));
        file.push_back(uint8_t(link >> 8));
        file.insert(file.end(), one.begin() + 4, one.end() - 2);
    }
    // The zero link that ends the program.
    if (end_link) file.insert(file.end(), {0, 0});
    return file;
}

std::vector<uint8_t> no_text_middle_file() {
    return {0x01, 0x08, 1, 1, 10, 0, 0x99, '"', 'A', '"', 0, 1, 1, 20, 0, 0, 1, 1, 30, 0, 0x80, 0, 0, 0};
}

std::vector<uint8_t> no_text_last_file() {
    return {0x01, 0x08, 1, 1, 10, 0, 0x99, '"', 'A', '"', 0, 1, 1, 20, 0, 0, 0, 0};
}

std::vector<uint8_t> no_text_first_file() {
    return {0x01, 0x08, 0x06, 0x08, 10,  0,   0,   0x14, 0x08, 20, 0, 0x99,
            '"',  'N',  'O',  'T',  'E', 'X', 'T', '"',  0,    0,  0};
}

std::vector<DiskFile> load_choice_files() {
    return {
        {"NOTES", {'H', 'I', 13}, D64Image::kFileTypeSeq},
        {"----------------", program_file(0x0801, {0, 0}), D64Image::kFileTypePrg},
        {"GAME", basic_program_file("PRINT 6*7"), D64Image::kFileTypePrg},
        {"CODE", program_file(0xC000, {0xA9, 0x2A, 0x60}), D64Image::kFileTypePrg},
    };
}

std::string write_disk(const std::string& path, const std::string& disk_name, const std::vector<DiskFile>& files,
                       D64Image::DiskFormat format) {
    D64Image image;
    std::string error;
    // An image that cannot be created fails the test, but saving the files is still tried.
    EXPECT_TRUE(image.create_empty(format, disk_name, "ab", &error)) << error;
    for (const DiskFile& file : files) {
        EXPECT_TRUE(image.save_prg_file(file.name, file.data, &error, file.type)) << file.name << ": " << error;
    }
    // The image's folder is made first, so a path into a new folder can be saved.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(image.save_to_file(path, &error)) << error;
    return path;
}

bool cc1541_installed() { return std::system("command -v cc1541 >/dev/null 2>&1") == 0; }

std::string write_cc1541_disk(const std::string& path, const std::string& disk_name,
                              const std::vector<DiskFile>& files) {
    // The scratch folder sits beside the image, named after it.
    const std::filesystem::path parts = std::filesystem::path(path).string() + ".files";
    std::error_code ec;
    std::filesystem::remove(path, ec);  // the tool adds to an image it finds
    std::filesystem::create_directories(parts);
    std::string command = "cc1541 -q -n " + quoted(lower(disk_name)) + " -i ab";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string part = (parts / std::to_string(i)).string();
        // Each file is written under its index, so a name the shell or file system would not take
        // cannot break the command.
        write_file(part, files[i].data);
        // The tool writes lower-case letters as the unshifted capitals a C64
        // stores, and capitals as shifted letters (graphics on its screen).
        command += std::string(" -T ") + cc1541_type(files[i].type) + " -f " + quoted(lower(files[i].name)) + " -w " +
                   quoted(part);
    }
    command += " " + quoted(path) + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    // The scratch folder goes whether or not the tool succeeded; a removal error is ignored
    // through ec.
    std::filesystem::remove_all(parts, ec);
    return path;
}

std::vector<uint8_t> g64_file(bool is_1571, int half_tracks, const std::map<int, gcr::TrackData>& entries) {
    // A 12-byte header, then two tables of 4 bytes for each half track, all zero until filled;
    // track data is appended behind them.
    std::vector<uint8_t> file(12 + 8 * size_t(half_tracks));
    const char* signature = is_1571 ? "GCR-1571" : "GCR-1541";
    std::copy(signature, signature + 8, file.begin());
    file[9] = uint8_t(half_tracks);
    file[10] = 0xE0;  // 7,904 bytes: the usual maximum
    file[11] = 0x1E;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    for (const auto& [entry, bits] : entries) {
        // The offset table entry points to where this track's data starts, and the second table's
        // matching entry gets 3.
        put32(12 + 4 * size_t(entry), uint32_t(file.size()));
        put32(12 + 4 * size_t(half_tracks + entry), 3);
        // Each track's data is preceded by its length, low byte first.
        file.push_back(uint8_t(bits.size()));
        file.push_back(uint8_t(bits.size() >> 8));
        file.insert(file.end(), bits.begin(), bits.end());
    }
    return file;
}

std::map<int, gcr::TrackData> encode_all(const D64Image& image) {
    std::map<int, gcr::TrackData> entries;
    for (int t = 1; t <= image.total_tracks(); ++t) {
        std::string error;
        // Track t goes to whole-track entry 2 * (t - 1): track 1 at 0, track 18 at 34.
        EXPECT_TRUE(gcr::EncodeTrack(image, t, &entries[2 * (t - 1)], &error)) << error;
    }
    return entries;
}

std::vector<uint8_t> damaged_g64_file(const D64Image& image) {
    for (const D64Image::FileEntry& entry : image.entries) {
        // No file may lie on the two damaged tracks, or the damage would reach a file.
        EXPECT_NE(entry.track, 1) << entry.name;
        EXPECT_NE(entry.track, 30) << entry.name;
    }
    std::map<int, gcr::TrackData> tracks = encode_all(image);
    tracks[2 * (1 - 1)][10 + 1] ^= 0x5A;  // inside track 1 sector 0's header block
    tracks.erase(2 * (30 - 1));
    // Half-track entries with no data keep a zero offset.
    return g64_file(false, 84, tracks);
}

}  // namespace vantrel::test
