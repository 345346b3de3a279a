#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/drive_directory.h"
#include "drive/soft_dos_rig.h"
#include "support/paths.h"
#include "support/temp_dir.h"

using namespace disktest;
namespace dir = drive_directory;

namespace {

struct Line {
    uint16_t number = 0;
    std::string text;
};

// The 1541's directory format: load address $0401, then per line the
// placeholder link $0101, the line number, the text and a zero byte, then
// the end marker.
std::vector<uint8_t> listing_of(const std::vector<Line>& lines) {
    std::vector<uint8_t> bytes = {0x01, 0x04};
    for (const Line& line : lines) {
        bytes.insert(bytes.end(), {0x01, 0x01, uint8_t(line.number), uint8_t(line.number >> 8)});
        bytes.insert(bytes.end(), line.text.begin(), line.text.end());
        bytes.push_back(0);
    }
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// The lines of a listing, checking that every link points at the next line
// for the program's load address.
std::vector<Line> relinked_lines(const std::vector<uint8_t>& program) {
    std::vector<Line> lines;
    const uint16_t base = uint16_t(program[0] | program[1] << 8);
    size_t at = 2;
    while (at + 1 < program.size() && (program[at] | program[at + 1]) != 0) {
        Line line;
        const uint16_t link = uint16_t(program[at] | program[at + 1] << 8);
        line.number = uint16_t(program[at + 2] | program[at + 3] << 8);
        size_t end = at + 4;
        while (end < program.size() && program[end] != 0) ++end;
        line.text.assign(program.begin() + ptrdiff_t(at + 4), program.begin() + ptrdiff_t(end));
        EXPECT_EQ(link, base + (end + 1 - 2)) << "line " << lines.size();
        lines.push_back(line);
        at = end + 1;
    }
    EXPECT_EQ(at + 2, program.size()) << "end marker";
    return lines;
}

// The lines of the image's listing, relinked for $0801.
std::vector<Line> listed_lines(const D64Image& image) {
    std::vector<uint8_t> program = dir::build_listing(image, 0);
    dir::rebase_program(program, dir::kBasicStart);
    return relinked_lines(program);
}

uint8_t* sector_at(D64Image& image, int track, int sector) {
    bool valid = false;
    const size_t offset = image.sectorOffset(uint8_t(track), uint8_t(sector), &valid);
    EXPECT_TRUE(valid);
    return image.data.data() + offset;
}

// Slot n of the first directory sector.
uint8_t* slot(D64Image& image, size_t n) { return sector_at(image, 18, 1) + 32 * n; }

// What a disk with a blank name holds: a program, a DEL separator line of
// no blocks, a locked program, an unclosed file and a 16-character name.
D64Image listed_disk() {
    D64Image image = formatted(Format::D64, "", "ab");
    std::string error;
    EXPECT_TRUE(image.save_prg_file("PROGRAM", pattern(1, 100), &error)) << error;
    EXPECT_TRUE(image.save_prg_file("----------------", {1, 8}, &error)) << error;
    EXPECT_TRUE(image.save_prg_file("LOCKED", pattern(2, 100), &error)) << error;
    EXPECT_TRUE(image.save_prg_file("OPENFILE", pattern(3, 3000), &error)) << error;
    EXPECT_TRUE(image.save_prg_file("SIXTEENCHARSNAME", pattern(4, 3000), &error, D64Image::kFileTypeSeq)) << error;
    uint8_t* separator = slot(image, 1);
    separator[2] = 0x80;
    separator[30] = separator[31] = 0;
    slot(image, 2)[2] = 0xC2;
    slot(image, 3)[2] = 0x02;
    // Shifted space between ID and DOS type, as the 1541 formats a disk.
    sector_at(image, 18, 0)[0xA4] = 0xA0;
    image.parseDirectory();
    return image;
}

const std::vector<Line> kListedDisk = {
    {0, "\x12\"                \" AB 2A"},
    {1, "   \"PROGRAM\"          PRG  "},
    {0, "   \"----------------\" DEL  "},
    {1, "   \"LOCKED\"           PRG< "},
    {12, "  \"OPENFILE\"        *PRG   "},
    {12, "  \"SIXTEENCHARSNAME\" SEQ   "},
};

// What LIST prints of a listing, line by line without trailing spaces and
// with the reverse-on code left out.
std::string listed_text(const std::vector<Line>& lines) {
    std::string out;
    for (const Line& line : lines) {
        std::string text = std::to_string(line.number) + " ";
        for (const char c : line.text) {
            if (c != '\x12') text += c;
        }
        text.erase(text.find_last_not_of(' ') + 1);
        out += text + "\n";
    }
    return out;
}

// The directory as cc1541 prints it, upper-cased, without its terminal's
// reverse-video escapes and trailing spaces.
std::string cc1541_listing(const std::string& image_path) {
    const std::string command = "cc1541 '" + image_path + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "";
    std::string raw;
    char buffer[256];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) raw.append(buffer, n);
    pclose(pipe);
    std::string out;
    size_t at = 0;
    while (at < raw.size()) {
        size_t end = raw.find('\n', at);
        if (end == std::string::npos) end = raw.size();
        std::string line;
        for (size_t i = at; i < end; ++i) {
            if (raw[i] == '\x1B') {
                while (i < end && raw[i] != 'm') ++i;
                continue;
            }
            line += char(raw[i] >= 'a' && raw[i] <= 'z' ? raw[i] - 32 : raw[i]);
        }
        line.erase(line.find_last_not_of(' ') + 1);
        // Only the listing: the lines that start with a block count.
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') out += line + "\n";
        at = end + 1;
    }
    return out;
}

}  // namespace

TEST(DirectoryListing, AllBytesAsA1541SendsThem) {
    SoftDosRig rig;
    rig.image = listed_disk();
    rig.open(0, "$");
    std::vector<Line> expected = kListedDisk;
    expected.push_back({uint16_t(664 - 1 - 1 - 1 - 12 - 12), "BLOCKS FREE.             "});
    for (size_t i = 1; i + 1 < expected.size(); ++i) ASSERT_EQ(expected[i].text.size(), 27u) << i;
    EXPECT_EQ(rig.read(0), listing_of(expected));
}

// Another tool reading the same image lists the same lines.
TEST(DirectoryListing, Cc1541ReadsTheSameDirectory) {
    if (std::system("command -v cc1541 >/dev/null 2>&1") != 0) GTEST_SKIP() << "cc1541 not installed";
    vantrel::test::TempDir temp;
    const std::string path = temp.file("listed.d64");
    D64Image image = listed_disk();
    std::string error;
    ASSERT_TRUE(image.save_to_file(path, &error)) << error;
    const std::vector<uint8_t> listing = dir::build_listing(image, image.free_blocks());
    std::vector<uint8_t> relinked = listing;
    dir::rebase_program(relinked, dir::kBasicStart);
    EXPECT_EQ(cc1541_listing(path), listed_text(relinked_lines(relinked)));
}

TEST(DirectoryListing, NamesAreTheDirectorysBytes) {
    D64Image image = formatted(Format::D64);
    ASSERT_TRUE(image.save_prg_file("X", {1, 8}, nullptr));
    uint8_t* entry = slot(image, 0);
    const struct {
        std::vector<uint8_t> name;
        const char* text;
    } cases[] = {
        // After the first shifted space the name goes on outside the quotes.
        {{'G', 'O', 0xA0, ',', '8', ',', '1'}, "   \"GO\",8,1           PRG  "},
        {{}, "   \"\"                 PRG  "},
        // PETSCII graphics and shifted letters go out unchanged; a zero
        // byte, which would end the line, as a space.
        {{0xC1, 0x60, 0x00, 0x7E}, "   \"\xC1\x60 \x7E\"             PRG  "},
    };
    for (const auto& c : cases) {
        std::fill(entry + 5, entry + 21, 0xA0);
        std::copy(c.name.begin(), c.name.end(), entry + 5);
        const std::vector<Line> lines = listed_lines(image);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1].text, c.text);
    }
}

TEST(DirectoryListing, CountsAndTypes) {
    D64Image image = formatted(Format::D64);
    ASSERT_TRUE(image.save_prg_file("A", {1, 8}, nullptr));
    uint8_t* entry = slot(image, 0);
    const struct {
        uint8_t type;
        uint16_t blocks;
        const char* text;
    } cases[] = {
        {0x81, 9, "   \"A\"                SEQ  "},
        {0x83, 10, "  \"A\"                USR   "},
        {0x84, 99, "  \"A\"                REL   "},
        {0x82, 100, " \"A\"                PRG    "},
        {0x82, 1000, " \"A\"                PRG    "},
        {0x06, 2, "   \"A\"               *DIR  "},
        {0x45, 3, "   \"A\"               *??\?< "},
        {0x87, 4, "   \"A\"                ???  "},
    };
    for (const auto& c : cases) {
        entry[2] = c.type;
        entry[30] = uint8_t(c.blocks);
        entry[31] = uint8_t(c.blocks >> 8);
        const std::vector<Line> lines = listed_lines(image);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1].number, c.blocks);
        EXPECT_EQ(lines[1].text, c.text) << int(c.type);
    }
    // A scratched slot (type 0) is not listed.
    entry[2] = 0;
    EXPECT_EQ(listed_lines(image).size(), 2u);
}

TEST(DirectoryListing, HeaderOfEachFormat) {
    const struct {
        Format format;
        const char* text;
    } cases[] = {
        {Format::D64, "\x12\"GAMES           \" AB 2A"},
        {Format::D71, "\x12\"GAMES           \" AB 2A"},
        {Format::D81, "\x12\"GAMES           \" AB 3D"},
        {Format::Tracks77x27, "\x12\"GAMES           \" AB 2A"},
        // No header at all.
        {Format::D2M, "\x12\"                \"    2A"},
    };
    for (const auto& c : cases) {
        const D64Image image = formatted(c.format, "games", "ab");
        EXPECT_EQ(listed_lines(image)[0].text, c.text) << int(c.format);
    }
    // A disk's own DOS type, and shifted spaces in its ID, as stored.
    D64Image image = formatted(Format::D64, "games", "ab");
    uint8_t* header = sector_at(image, 18, 0);
    header[0xA3] = 0xA0;
    header[0xA5] = '4';
    header[0xA6] = 'A';
    EXPECT_EQ(listed_lines(image)[0].text, "\x12\"GAMES           \" A  4A");
}

TEST(DirectoryListing, RebaseRoundTrip) {
    D64Image image = formatted(Format::D64);
    ASSERT_TRUE(image.save_prg_file("ONE", {1, 8}, nullptr));
    ASSERT_TRUE(image.save_prg_file("TWO", {1, 8}, nullptr));
    std::vector<uint8_t> original = dir::build_listing(image, 5);
    dir::rebase_program(original, dir::kBasicStart);
    EXPECT_EQ(relinked_lines(original).size(), 4u);
    std::vector<uint8_t> moved = original;
    dir::rebase_program(moved, dir::kDolphinBasicStart);
    EXPECT_EQ(moved[0], 0x01);
    EXPECT_EQ(moved[1], 0x04);
    EXPECT_EQ(relinked_lines(moved).size(), 4u);
    size_t differing = 0;
    for (size_t i = 0; i < moved.size(); ++i) differing += moved[i] != original[i];
    EXPECT_EQ(differing, 1u + 4u);  // the address's high byte and each link's
    dir::rebase_program(moved, dir::kBasicStart);
    EXPECT_EQ(moved, original);

    std::vector<uint8_t> tiny = {0x01, 0x08, 0x00};
    dir::rebase_program(tiny, 0x0401);
    EXPECT_EQ(tiny, (std::vector<uint8_t>{0x01, 0x04, 0x00}));
    std::vector<uint8_t> unterminated = {0x01, 0x08, 0x01, 0x01, 0x00, 0x00, 'A', 'B'};
    dir::rebase_program(unterminated, 0x0401);
    EXPECT_EQ(unterminated, (std::vector<uint8_t>{0x01, 0x04, 0x01, 0x01, 0x00, 0x00, 'A', 'B'}));
}

TEST(DirectoryListing, RomFreeBlocksReadTheBamOnlyWhereItIs) {
    D64Image d64 = formatted(Format::D64);
    EXPECT_EQ(dir::rom_free_blocks(d64), 664);
    sector_at(d64, 18, 0)[4 * 18] = 99;  // track 18's count is left out
    sector_at(d64, 18, 0)[4 * 1] = 0;
    EXPECT_EQ(dir::rom_free_blocks(d64), 664 - 21);
    // A D71 is summed as a 1541 disk: its second side does not count.
    EXPECT_EQ(dir::rom_free_blocks(formatted(Format::D71)), 664);
    EXPECT_EQ(dir::rom_free_blocks(formatted(Format::D81)), 3160);
    D64Image cut = formatted(Format::D64);
    cut.data.resize(100);
    EXPECT_EQ(dir::rom_free_blocks(cut), 664);
}

namespace {

// The names a listing shows, in order, between its header and its free count.
std::vector<std::string> names_listed(std::vector<uint8_t> listing) {
    dir::rebase_program(listing, dir::kBasicStart);
    const std::vector<Line> lines = relinked_lines(listing);
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return {};
    EXPECT_EQ(lines.front().text.substr(0, 9), "\x12\"GAMES  ");
    EXPECT_EQ(lines.back().text.substr(0, 12), "BLOCKS FREE.");
    std::vector<std::string> names;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::string& text = lines[i].text;
        const size_t open = text.find('"');
        names.push_back(text.substr(open + 1, text.find('"', open + 1) - open - 1));
    }
    return names;
}

}  // namespace

// As the 1541 reads a "$" name: a drive number, then after a colon the
// patterns any of which may match, and a type letter after "=".
TEST(DirectoryListing, PatternsAndTypesPickTheEntries) {
    using Names = std::vector<std::string>;
    const struct {
        const char* request;
        Names names;
    } cases[] = {
        {"$", {"ALPHA", "BETA", "ZETA", "ABC", "NOTES", "AUX"}},
        {"", {"ALPHA", "BETA", "ZETA", "ABC", "NOTES", "AUX"}},
        {"$0", {"ALPHA", "BETA", "ZETA", "ABC", "NOTES", "AUX"}},
        {"$:", {"ALPHA", "BETA", "ZETA", "ABC", "NOTES", "AUX"}},
        {"$:A*", {"ALPHA", "ABC", "AUX"}},
        {"$0:?ETA", {"BETA", "ZETA"}},
        {"$0:ALPHA", {"ALPHA"}},
        {"$:B*,Z*", {"BETA", "ZETA"}},
        {"$:*=P", {"ALPHA", "BETA", "ZETA", "ABC"}},
        {"$:*=S", {"NOTES"}},
        {"$0:A*=U", {"AUX"}},
        {"$:*=R", {}},
        {"$:X*", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        SoftDosRig rig;
        for (const char* name : {"ALPHA", "BETA", "ZETA", "ABC"}) rig.save(name, {1, 8, 0});
        rig.save("NOTES", {'H', 'I'}, D64Image::kFileTypeSeq);
        rig.save("AUX", {1, 2}, D64Image::kFileTypeUsr);
        rig.open(0, c.request);
        EXPECT_EQ(rig.dos.status, "00, OK,00,00\r");
        EXPECT_EQ(names_listed(rig.read(0)), c.names);
    }
}

// The 1541 has drive 0 only: a listing, a file or a SAVE for drive 1 is
// refused as the drive refuses it, and nothing is read or written.
TEST(DirectoryListing, DriveOneIsNotReady) {
    SoftDosRig rig;
    rig.save("PROG", {1, 8, 42});
    for (const char* name : {"$1", "$1:P*", "1:PROG"}) {
        rig.open(0, name);
        EXPECT_EQ(rig.dos.status, "74, DRIVE NOT READY,00,00\r") << name;
        EXPECT_TRUE(rig.read(0).empty()) << name;
    }
    rig.open(2, "1:DATA,S,W");
    EXPECT_EQ(rig.dos.status, "74, DRIVE NOT READY,00,00\r");
    rig.send(2, "LOST");
    rig.close(2);
    EXPECT_FALSE(rig.dos.save_named_file(rig.image, "1:SAVED", {1, 8}, nullptr));
    EXPECT_EQ(rig.dos.status, "74, DRIVE NOT READY,00,00\r");
    ASSERT_EQ(rig.image.entries.size(), 1u);
    EXPECT_EQ(rig.image.entries[0].name, "PROG");
}
