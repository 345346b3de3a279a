#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/drive/drive_directory.h"
#include "drive/soft_dos_rig.h"

using namespace disktest;
namespace dir = drive_directory;

namespace {

struct Line {
    uint16_t link = 0;
    uint16_t number = 0;
    std::string text;
};

// The lines of a listing, checking that every link points at the next line
// for the program's load address.
std::vector<Line> lines_of(const std::vector<uint8_t>& program) {
    std::vector<Line> lines;
    const uint16_t base = uint16_t(program[0] | program[1] << 8);
    size_t at = 2;
    while (at + 1 < program.size() && (program[at] | program[at + 1]) != 0) {
        Line line;
        line.link = uint16_t(program[at] | program[at + 1] << 8);
        line.number = uint16_t(program[at + 2] | program[at + 3] << 8);
        size_t end = at + 4;
        while (end < program.size() && program[end] != 0) ++end;
        line.text.assign(program.begin() + ptrdiff_t(at + 4), program.begin() + ptrdiff_t(end));
        EXPECT_EQ(line.link, base + (end + 1 - 2)) << "line " << lines.size();
        lines.push_back(line);
        at = end + 1;
    }
    EXPECT_EQ(at + 2, program.size()) << "end marker";
    return lines;
}

std::string dos_listing_text(D64Image& image, size_t line) {
    const std::vector<Line> lines = lines_of(dir::build_listing(image, dir::TypeNames::Dos, image.free_blocks(), dir::kBasicStart));
    return line < lines.size() ? lines[line].text : std::string();
}

uint8_t* sector_at(D64Image& image, int track, int sector) {
    bool valid = false;
    const size_t offset = image.sectorOffset(uint8_t(track), uint8_t(sector), &valid);
    EXPECT_TRUE(valid);
    return image.data.data() + offset;
}

}  // namespace

TEST(DirectoryListing, EmptyDiskBytes) {
    SoftDosRig rig;
    rig.image = formatted(Format::D64, "games", "ab");
    rig.open(0, "$");
    const std::vector<uint8_t> listing = rig.read(0);

    std::vector<uint8_t> expected = {0x01, 0x08, 0x1F, 0x08, 0x00, 0x00, 0x12, '"'};
    const std::string name = "GAMES           ";
    expected.insert(expected.end(), name.begin(), name.end());
    for (char c : std::string("\" AB 2A")) expected.push_back(uint8_t(c));
    expected.push_back(0);
    expected.insert(expected.end(), {0x3D, 0x08, 0x98, 0x02});
    const std::string footer = "BLOCKS FREE.             ";
    expected.insert(expected.end(), footer.begin(), footer.end());
    expected.insert(expected.end(), {0, 0, 0});
    EXPECT_EQ(listing, expected);
}

TEST(DirectoryListing, HeaderDefaultsAndDosType) {
    D64Image image = formatted(Format::D64, "", "");
    EXPECT_EQ(dos_listing_text(image, 0), "\x12\"DISK            \" 01 2A");
    const std::pair<Format, const char*> types[] = {
        {Format::D81, "3D"}, {Format::D71, "2A"}, {Format::Tracks77x27, "2A"}, {Format::D2M, "2A"}};
    for (const auto& [format, type] : types) {
        D64Image other = formatted(format, "x", "y");
        EXPECT_EQ(dos_listing_text(other, 0).substr(23), type) << int(format);
    }
}

TEST(DirectoryListing, FileLines) {
    D64Image image = formatted(Format::D64);
    std::string error;
    ASSERT_TRUE(image.save_prg_file("A", {1, 8}, &error));
    ASSERT_TRUE(image.save_prg_file("SIXTEEN CHARS 16", pattern(1, 99 * 254 + 1), &error));
    ASSERT_TRUE(image.save_prg_file("TEN", pattern(2, 10 * 254), &error, D64Image::kFileTypeSeq));
    const std::vector<Line> lines = lines_of(dir::build_listing(image, dir::TypeNames::Dos, image.free_blocks(), dir::kBasicStart));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].number, 1);
    EXPECT_EQ(lines[1].text, "   \"A\"               PRG   ");
    EXPECT_EQ(lines[2].number, 100);
    EXPECT_EQ(lines[2].text, " \"SIXTEEN CHARS 16\" PRG    ");
    EXPECT_EQ(lines[3].number, 10);
    EXPECT_EQ(lines[3].text, "  \"TEN\"             SEQ    ");
    EXPECT_EQ(lines[4].number, 664 - 111);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(lines[i].text.size(), 27u);
}

TEST(DirectoryListing, DeletedEntriesAndBrokenChains) {
    D64Image image = formatted(Format::D64);
    ASSERT_TRUE(image.save_prg_file("GONE", {1, 8}, nullptr));
    ASSERT_TRUE(image.save_prg_file("LOOP", {1, 8}, nullptr));
    ASSERT_TRUE(image.save_prg_file("EMPTY", {1, 8}, nullptr));
    uint8_t* directory = sector_at(image, 18, 1);
    directory[2] = 0x80;  // a closed DEL file
    // LOOP's only block links to itself; EMPTY has no first block.
    const uint8_t loop_track = directory[32 + 3];
    const uint8_t loop_sector = directory[32 + 4];
    uint8_t* block = sector_at(image, loop_track, loop_sector);
    block[0] = loop_track;
    block[1] = loop_sector;
    directory[64 + 3] = 0;
    image.parseDirectory();

    const std::vector<Line> dos = lines_of(dir::build_listing(image, dir::TypeNames::Dos, 0, dir::kBasicStart));
    const std::vector<Line> rom = lines_of(dir::build_listing(image, dir::TypeNames::Rom, 0, dir::kBasicStart));
    EXPECT_EQ(dos[1].text.substr(21, 3), "???");
    EXPECT_EQ(rom[1].text.substr(21, 3), "DEL");
    // The link back to a counted block is counted and ends the count, as a
    // link to no sector does: a loop costs no more steps than it has blocks.
    EXPECT_EQ(dos[2].number, 2);
    EXPECT_EQ(dos[2].text.substr(0, 4), "   \"");
    EXPECT_EQ(dos[3].number, 1);
}

TEST(DirectoryListing, AFileLoopingThroughTheWholeDiskCountsEachBlockOnce) {
    for (const Format format : {Format::D64, Format::D71, Format::D81}) {
        SCOPED_TRACE(int(format));
        const D64Image image = every_sector_listed(format);
        // Every sector from the first directory sector on is in the loop, and
        // the link back into it is counted.
        const size_t first_directory_sector = format == Format::D81 ? 3 : 1;
        EXPECT_EQ(dir::file_block_count(image, image.entries.back()), image.total_sectors() - first_directory_sector + 1);
    }
}

// A listing counts every file with one counter that walks each block once;
// each count is still the one the file's chain gives alone, whichever file
// the counter meets first.
TEST(DirectoryListing, ChainsSharingBlocksCountAsEachAlone) {
    D64Image image = formatted(Format::D64);
    const auto link = [&](int track, int sector, uint8_t to_track, uint8_t to_sector) {
        sector_at(image, track, sector)[0] = to_track;
        sector_at(image, track, sector)[1] = to_sector;
    };
    // 1/0 -> 1/1 -> 1/2 -> 1/3 -> back to 1/1; 2/0 -> 1/2 joins the loop;
    // 2/1 ends at once; 2/3 -> 2/2 -> a track the disk lacks.
    link(1, 0, 1, 1);
    link(1, 1, 1, 2);
    link(1, 2, 1, 3);
    link(1, 3, 1, 1);
    link(2, 0, 1, 2);
    link(2, 1, 0, 0xFF);
    link(2, 2, 40, 0);
    link(2, 3, 2, 2);
    const struct {
        uint8_t track, sector;
        uint16_t blocks;
    } starts[] = {{1, 0, 5}, {1, 1, 4}, {1, 2, 4}, {1, 3, 4}, {2, 0, 5}, {2, 1, 1}, {2, 2, 2}, {2, 3, 3}, {0, 0, 1}};
    std::vector<D64Image::FileEntry> entries;
    for (const auto& start : starts) {
        D64Image::FileEntry entry;
        entry.track = start.track;
        entry.sector = start.sector;
        entries.push_back(entry);
        EXPECT_EQ(dir::file_block_count(image, entry), start.blocks) << int(start.track) << "/" << int(start.sector);
    }
    for (const bool backwards : {false, true}) {
        dir::BlockCounter counter(image);
        for (size_t n = 0; n < entries.size(); ++n) {
            const size_t i = backwards ? entries.size() - 1 - n : n;
            EXPECT_EQ(counter.count(entries[i]), starts[i].blocks) << i << (backwards ? " backwards" : "");
        }
    }
}

TEST(DirectoryListing, ChainToAnInvalidSectorCountsTheLink) {
    D64Image image = formatted(Format::D64);
    ASSERT_TRUE(image.save_prg_file("F", {1, 8}, nullptr));
    uint8_t* block = sector_at(image, image.entries[0].track, image.entries[0].sector);
    block[0] = 40;  // no track 40 on a D64
    block[1] = 0;
    EXPECT_EQ(dir::file_block_count(image, image.entries[0]), 2);
}

TEST(DirectoryListing, RebaseRoundTrip) {
    D64Image image = formatted(Format::D64);
    ASSERT_TRUE(image.save_prg_file("ONE", {1, 8}, nullptr));
    ASSERT_TRUE(image.save_prg_file("TWO", {1, 8}, nullptr));
    const std::vector<uint8_t> original = dir::build_listing(image, dir::TypeNames::Dos, 5, dir::kBasicStart);
    std::vector<uint8_t> moved = original;
    dir::rebase_program(moved, dir::kDolphinBasicStart);
    EXPECT_EQ(moved[0], 0x01);
    EXPECT_EQ(moved[1], 0x04);
    EXPECT_EQ(lines_of(moved).size(), 4u);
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
