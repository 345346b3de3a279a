/*
 * Checks D64Image's Commodore file system on D64, D71 and D81 images made by the disk fixtures. It
 * covers saving PRG files and where their blocks land, reading chains that end, loop or break,
 * scratching by pattern, renaming, and rebuilding the BAM with refresh_directory_metadata. The
 * helpers work on raw sectors found through sectorOffset: chain_of follows link bytes, put_entry
 * and put_block build entries and chains by hand, and fill_track marks tracks used. After editing
 * directory bytes by hand, a test calls parseDirectory so that entries matches the data. A last
 * test reads images written by cc1541.
 */
#include <cstdlib>
#include <filesystem>
#include <utility>

#include <gtest/gtest.h>

#include "core/drive/d64_image.h"
#include "drive/disk_fixtures.h"
#include "support/paths.h"
#include "support/temp_dir.h"

using namespace disktest;
using vantrel::test::TempDir;
using vantrel::test::write_file;

namespace {

using Block = std::pair<int, int>;

// The blocks of a file's chain, following the links in the sectors.
std::vector<Block> chain_of(const D64Image& image, const std::string& name) {
    // Every entry with the given name adds its chain. A link to track 0 ends a chain, and the
    // 5000-block cap stops one that loops.
    std::vector<Block> blocks;
    for (const D64Image::FileEntry& e : image.entries) {
        if (e.name != name) continue;
        Block at{e.track, e.sector};
        while (at.first != 0 && blocks.size() < 5000) {
            blocks.push_back(at);
            const std::vector<uint8_t> bytes = sector_bytes(image, uint8_t(at.first), uint8_t(at.second));
            // Bytes 0 and 1 of a block name the next track and sector. In the last block the track
            // is 0, and byte 1 holds the index of the block's last used byte instead.
            at = {bytes[0], bytes[1]};
        }
    }
    return blocks;
}

// Returns a writable pointer into data. An invalid track or sector marks the test failed through
// EXPECT_TRUE but does not stop it.
uint8_t* sector(D64Image& image, int track, int s) {
    bool valid = false;
    const size_t offset = image.sectorOffset(uint8_t(track), uint8_t(s), &valid);
    EXPECT_TRUE(valid);
    return image.data.data() + offset;
}

// A directory entry written by hand into a directory sector.
void put_entry(D64Image& image, int track, int s, int slot, uint8_t type, const std::string& name, Block first) {
    // Directory entries are 32 bytes, eight to a 256-byte sector. Byte 2 is the type, bytes 3 and
    // 4 are the first block, and bytes 5 to 20 are the name padded with $A0.
    uint8_t* entry = sector(image, track, s) + 32 * slot;
    entry[2] = type;
    entry[3] = uint8_t(first.first);
    entry[4] = uint8_t(first.second);
    const std::array<uint8_t, 16> petscii = D64Image::asciiToPetsciiFilename(name);
    std::copy(petscii.begin(), petscii.end(), entry + 5);
}

// A data block with a link.
void put_block(D64Image& image, Block at, Block next, uint8_t fill) {
    uint8_t* bytes = sector(image, at.first, at.second);
    std::fill(bytes, bytes + 256, fill);
    bytes[0] = uint8_t(next.first);
    bytes[1] = uint8_t(next.second);
}

// Marks every sector of a track used in a D64/D71 BAM.
void fill_track(D64Image& image, int track) {
    // On tracks 1 to 35 each track has four bytes at 4 × track in sector 18/0: a free count and
    // three bitmap bytes, so zeroing them marks every sector used. On a D71, tracks 36 to 70 keep
    // their counts at $DD + track - 36 in 18/0 and their bitmaps, three bytes each, in 53/0.
    if (track <= 35) {
        uint8_t* entry = sector(image, 18, 0) + 4 * track;
        std::fill(entry, entry + 4, 0);
    } else {
        sector(image, 18, 0)[0xDD + track - 36] = 0;
        uint8_t* bits = sector(image, 53, 0) + 3 * (track - 36);
        std::fill(bits, bits + 3, 0);
    }
}

// ASSERT_TRUE inside this void helper returns only from the helper, so the calling test carries on
// after a failed save.
void save(D64Image& image, const std::string& name, size_t size, uint32_t seed = 1) {
    std::string error;
    ASSERT_TRUE(image.save_prg_file(name, pattern(seed, size), &error)) << name << ": " << error;
}

}  // namespace

// ---------------------------------------------------------------------------
// Saving files

TEST(D64Files, SizesToBlocksAndLastBlockIndex) {
    // A block carries 254 data bytes after its link, and the last block's byte 1 is the index of
    // its last byte. So 0 or 1 byte fits one block ending at 1 or 2, and 254 bytes ends at 255.
    // 255 bytes spills one byte into a second block ending at 2. Only the last element of each
    // list is compared.
    const std::pair<size_t, std::vector<int>> cases[] = {
        {0, {1}}, {1, {2}}, {254, {255}}, {255, {0, 2}}, {508, {0, 255}}};
    for (const auto& [size, last_bytes] : cases) {
        SCOPED_TRACE(size);
        D64Image image = formatted(Format::D64);
        save(image, "f", size, uint32_t(size));
        const std::vector<Block> blocks = chain_of(image, "F");
        ASSERT_EQ(blocks.size(), last_bytes.size());
        const std::vector<uint8_t> last = sector_bytes(image, uint8_t(blocks.back().first), uint8_t(blocks.back().second));
        EXPECT_EQ(last[0], 0);
        EXPECT_EQ(last[1], last_bytes.back());
        EXPECT_EQ(image.loadFileData(size_t(0)), pattern(uint32_t(size), size));
        // An empty D64 has 664 free blocks, and each block of the chain lowers that count by one.
        EXPECT_EQ(image.free_blocks(), 664 - blocks.size());
        const std::vector<uint8_t> dir = sector_bytes(image, 18, 1);
        // $82 is a closed PRG, and byte 30 of the first entry is the low byte of its block count.
        EXPECT_EQ(dir[2], 0x82);
        EXPECT_EQ(dir[30], blocks.size());
        EXPECT_EQ(image.entries[0].type, 0x82);
    }
}

// Allocation starts on track 17, next to the directory track, and steps ten sectors at a time
// around its 21 sectors: 10, 20, 9, 19, 8 and so on. Block 21 ends track 17 at sector 0, and block
// 22 opens track 16, whose BAM count drops from 21 to 20.
TEST(D64Files, D64AllocationInterleavesAwayFromTheDirectory) {
    D64Image image = formatted(Format::D64);
    save(image, "long", 22 * 254);
    const std::vector<Block> blocks = chain_of(image, "LONG");
    ASSERT_EQ(blocks.size(), 22u);
    const std::vector<Block> start = {{17, 10}, {17, 20}, {17, 9}, {17, 19}, {17, 8}};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), blocks.begin()));
    EXPECT_EQ(blocks[20], Block(17, 0));
    EXPECT_EQ(blocks[21], Block(16, 0));
    EXPECT_EQ(sector_bytes(image, 18, 0)[4 * 17], 0);
    EXPECT_EQ(sector_bytes(image, 18, 0)[4 * 16], 20);
}

// With side one full apart from the directory track, the file goes to track 36, sectors 0 and 10.
// In the bitmap at 53/0 a clear bit means a used sector: $FE clears sector 0 in the first byte,
// and $FB clears bit 2 of the second byte, which is sector 8 + 2 = 10.
TEST(D64Files, D71GoesToTheSecondSideButNeverTrack53) {
    D64Image image = formatted(Format::D71);
    for (int t = 1; t <= 35; ++t) {
        if (t != 18) fill_track(image, t);
    }
    save(image, "side2", 2 * 254);
    EXPECT_EQ(chain_of(image, "SIDE2"), (std::vector<Block>{{36, 0}, {36, 10}}));
    EXPECT_EQ(sector_bytes(image, 53, 0)[0], 0xFE);
    EXPECT_EQ(sector_bytes(image, 53, 0)[1], 0xFB);

    // Track 53 is left free yet never allocated. With every other track full, the save fails and
    // leaves the image byte for byte as it was.
    for (int t = 36; t <= 70; ++t) {
        if (t != 53) fill_track(image, t);
    }
    const std::vector<uint8_t> before = image.data;
    std::string error;
    EXPECT_FALSE(image.save_prg_file("more", {1}, &error));
    EXPECT_EQ(error, "Disk full");
    EXPECT_EQ(image.data, before);
}

// D81 tracks hold 40 sectors. The chain runs from 1/1 to 1/39, takes 1/0 last on that track, and
// then starts track 2 at sector 0. An empty D81 has 3160 free blocks.
TEST(D64Files, D81AllocatesUpwardsFromSectorOne) {
    D64Image image = formatted(Format::D81);
    save(image, "f", 41 * 254);
    const std::vector<Block> blocks = chain_of(image, "F");
    ASSERT_EQ(blocks.size(), 41u);
    EXPECT_EQ(blocks[0], Block(1, 1));
    EXPECT_EQ(blocks[38], Block(1, 39));
    EXPECT_EQ(blocks[39], Block(1, 0));
    EXPECT_EQ(blocks[40], Block(2, 0));  // another track starts at sector 0
    EXPECT_EQ(image.free_blocks(), 3160 - 41);
    EXPECT_EQ(image.loadFileData("F"), pattern(1, 41 * 254));
}

// Eight entries fill the first directory sector, so the ninth file links in a new one: 18/1 to
// 18/4 on a D64, and 40/3 to 40/4 on a D81. The new sector's link of 0, $FF marks it as the last.
TEST(D64Files, FullDirectorySectorGetsASuccessor) {
    for (Format f : {Format::D64, Format::D81}) {
        SCOPED_TRACE(int(f));
        D64Image image = formatted(f);
        for (int i = 0; i < 9; ++i) save(image, "file" + std::to_string(i), 10);
        const Block first = f == Format::D64 ? Block(18, 1) : Block(40, 3);
        const Block added = f == Format::D64 ? Block(18, 4) : Block(40, 4);
        const std::vector<uint8_t> head = sector_bytes(image, uint8_t(first.first), uint8_t(first.second));
        EXPECT_EQ(Block(head[0], head[1]), added);
        const std::vector<uint8_t> next = sector_bytes(image, uint8_t(added.first), uint8_t(added.second));
        EXPECT_EQ(next[0], 0);
        EXPECT_EQ(next[1], 0xFF);
        EXPECT_EQ(next[2], 0x82);
        ASSERT_EQ(image.entries.size(), 9u);
        EXPECT_EQ(image.entries[8].name, "FILE8");
        EXPECT_EQ(image.free_blocks(), (f == Format::D64 ? 664 : 3160) - 9);
    }
}

// Eight files fill 18/1 and all of track 18 is marked used, so no directory sector can be added.
// The ninth save fails with the data unchanged.
TEST(D64Files, NoFreeDirectorySectorChangesNothing) {
    D64Image image = formatted(Format::D64);
    for (int i = 0; i < 8; ++i) save(image, "file" + std::to_string(i), 10);
    fill_track(image, 18);
    const std::vector<uint8_t> before = image.data;
    std::string error;
    EXPECT_FALSE(image.save_prg_file("ninth", {1}, &error));
    EXPECT_EQ(error, "No free directory sector");
    EXPECT_EQ(image.data, before);
}

// Scratching "one" frees slot 0, and the next save takes that slot before the one after "two".
TEST(D64Files, ScratchedSlotIsReused) {
    D64Image image = formatted(Format::D64);
    save(image, "one", 10);
    save(image, "two", 10);
    ASSERT_EQ(image.scratch_files("one", nullptr), 1u);
    save(image, "three", 10);
    ASSERT_EQ(image.entries.size(), 2u);
    EXPECT_EQ(image.entries[0].name, "THREE");
    // The reused slot's bytes 21-29 are cleared.
    const std::vector<uint8_t> dir = sector_bytes(image, 18, 1);
    EXPECT_TRUE(std::all_of(dir.begin() + 21, dir.begin() + 30, [](uint8_t b) { return b == 0; }));
}

// Names are compared without regard to case, so "TeSt" collides with "TEST". Write protection
// refuses saving, scratching and renaming with one message and leaves the data as it was.
TEST(D64Files, Refusals) {
    D64Image image = formatted(Format::D64);
    save(image, "test", 10);
    std::string error;
    EXPECT_FALSE(image.save_prg_file("TeSt", {1}, &error));
    EXPECT_EQ(error, "File already exists");
    EXPECT_FALSE(image.save_prg_file("", {1}, &error));
    EXPECT_EQ(error, "Filename is empty");
    EXPECT_EQ(image.scratch_files("", &error), 0u);
    EXPECT_EQ(error, "Filename is empty");

    image.write_protected = true;
    const std::vector<uint8_t> before = image.data;
    EXPECT_FALSE(image.save_prg_file("new", {1}, &error));
    EXPECT_EQ(error, "write protect on");
    EXPECT_EQ(image.scratch_files("*", &error), 0u);
    EXPECT_EQ(error, "write protect on");
    EXPECT_FALSE(image.rename_file("test", "new", &error));
    EXPECT_EQ(error, "write protect on");
    EXPECT_EQ(image.data, before);
}

// These formats have no directory layout that the file functions know. Each function refuses, and
// refresh_directory_metadata neither changes the data nor sets modified.
TEST(D64Files, FormatsWithoutACbmLayoutRefuseAndStayUntouched) {
    for (Format f : {Format::D2M, Format::D4M, Format::Tracks77x27, Format::Tracks77x54, Format::Tracks100x160}) {
        SCOPED_TRACE(int(f));
        D64Image image = formatted(f);
        image.modified = false;
        const std::vector<uint8_t> before = image.data;
        std::string error;
        EXPECT_FALSE(image.save_prg_file("x", {1}, &error));
        EXPECT_EQ(error, "Unsupported disk format");
        error.clear();
        EXPECT_EQ(image.scratch_files("*", &error), 0u);
        EXPECT_EQ(error, "Unsupported disk format");
        error.clear();
        EXPECT_FALSE(image.rename_file("a", "b", &error));
        EXPECT_EQ(error, "Unsupported disk format");
        image.refresh_directory_metadata();
        EXPECT_EQ(image.data, before);
        EXPECT_FALSE(image.modified);
    }
}

// ---------------------------------------------------------------------------
// Reading

TEST(D64Files, ReadingFilesAndTheirEnds) {
    // The second block of "short end" links to 0, 1, so it holds no data and the file is the first
    // block's 254 bytes. "loop" links back on itself, and "broken" links to track 40, past a D64's
    // last track. "empty" is a SEQ ($81) with no first block.
    D64Image image = formatted(Format::D64);
    put_entry(image, 18, 1, 0, 0x82, "short end", {1, 0});
    put_block(image, {1, 0}, {1, 1}, 0x11);
    put_block(image, {1, 1}, {0, 1}, 0x22);  // a last block with nothing in it
    put_entry(image, 18, 1, 1, 0x82, "loop", {2, 0});
    put_block(image, {2, 0}, {2, 1}, 0x33);
    put_block(image, {2, 1}, {2, 0}, 0x44);
    put_entry(image, 18, 1, 2, 0x82, "broken", {3, 0});
    put_block(image, {3, 0}, {40, 0}, 0x55);
    put_entry(image, 18, 1, 3, 0x81, "empty", {0, 0});
    put_entry(image, 18, 1, 4, 0x82, "", {4, 0});  // all $A0: not listed
    put_entry(image, 18, 1, 5, 0x02, "open", {4, 0});  // not closed: not listed
    image.parseDirectory();

    // Six entries are written but two are skipped, so index 4 is past the end and loads nothing.
    ASSERT_EQ(image.entries.size(), 4u);
    EXPECT_EQ(image.loadFileData(size_t(0)), std::vector<uint8_t>(254, 0x11));
    EXPECT_EQ(image.loadFileData(size_t(1)), std::nullopt);
    EXPECT_EQ(image.loadFileData(size_t(2)), std::nullopt);
    EXPECT_EQ(image.loadFileData(size_t(3)), std::vector<uint8_t>{});
    EXPECT_EQ(image.loadFileData(size_t(4)), std::nullopt);
    // Loading by name must match the stored upper-case name exactly. has_file_named ignores case
    // but still needs the whole name.
    EXPECT_EQ(image.loadFileData("EMPTY"), std::vector<uint8_t>{});
    EXPECT_EQ(image.loadFileData("empty"), std::nullopt);
    EXPECT_TRUE(image.has_file_named("Short End"));
    EXPECT_FALSE(image.has_file_named("short"));
}

TEST(D64Files, NameConversion) {
    D64Image image = formatted(Format::D64);
    uint8_t* entry = sector(image, 18, 1);
    // $C2 is the closed PRG type with bit 6 also set; the entry is still listed and keeps the
    // whole byte as its type.
    entry[2] = 0xC2;  // locked PRG
    const uint8_t name[16] = {0xC1, 0x00, 'b', 0x01, 0xA0, 'c', 0xDA, 0xFF, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0};
    std::copy(name, name + 16, entry + 5);
    image.parseDirectory();
    ASSERT_EQ(image.entries.size(), 1u);
    // $C1 and $DA read as A and Z, and the trailing $A0 padding is not part of the name.
    EXPECT_EQ(image.entries[0].name, "Ab?cZ?");
    EXPECT_EQ(image.entries[0].type, 0xC2);

    const std::array<uint8_t, 16> petscii = D64Image::asciiToPetsciiFilename("hello\x80world12345678");
    // The conversion upper-cases letters, turns the non-ASCII byte $80 into ?, and keeps only the
    // first 16 characters of the 19.
    EXPECT_EQ(std::string(petscii.begin(), petscii.end()), "HELLO?WORLD12345");
    EXPECT_EQ(D64Image::asciiToPetsciiFilename("a")[1], 0xA0);
}

// Ten files fill 18/1 and put two entries in 18/4. Linking 18/4 back to 18/1 closes a loop, yet
// each sector is listed once, so ten entries remain.
TEST(D64Files, LoopingDirectoryListsEachSectorOnce) {
    D64Image image = formatted(Format::D64);
    for (int i = 0; i < 10; ++i) save(image, "f" + std::to_string(i), 10);
    ASSERT_EQ(image.entries.size(), 10u);
    // The second directory sector links back to the first.
    uint8_t* second = sector(image, 18, 4);
    second[0] = 18;
    second[1] = 1;
    image.parseDirectory();
    EXPECT_EQ(image.entries.size(), 10u);
    const std::vector<uint8_t> before = image.data;
    image.refresh_directory_metadata();  // the loop makes the BAM unprovable
    EXPECT_EQ(image.data, before);
    EXPECT_FALSE(image.rename_file("nothing", "x", nullptr));
    EXPECT_TRUE(image.rename_file("f9", "g9", nullptr));
    EXPECT_TRUE(image.has_file_named("g9"));
    // Once f9 is renamed g9, "f*" matches f0 to f8, which is nine files.
    EXPECT_EQ(image.scratch_files("f*", nullptr), 9u);
    // A later save takes the free slots of the sectors found.
    save(image, "new", 10);
    // g9 and new are the two entries left.
    EXPECT_EQ(image.entries.size(), 2u);
}

// Found by fuzzing: a directory running through every sector listed
// thousands of files, each a loop through the whole disk, and opening such a
// disk (choosing its program, LOAD"*") took seconds.
TEST(D64Files, ADirectoryEndsWithItsTrackAndAFileWithTheDisk) {
    for (const Format format : {Format::D64, Format::D71, Format::D81}) {
        SCOPED_TRACE(int(format));
        // This fixture's directory runs through every sector of the disk. Listing stops at the end
        // of the directory track with eight entries per sector, and the first file, whose chain
        // runs through the whole disk, loads nothing.
        const D64Image image = every_sector_listed(format);
        const uint8_t directory_track = format == Format::D81 ? 40 : 18;
        EXPECT_EQ(image.entries.size(), 8u * image.sectors_on_track(directory_track));
        EXPECT_EQ(image.loadFileData(0), std::nullopt);
    }
}

// Loading one file after another remembers the blocks of chains found
// broken: a file that runs into them fails at once, one that does not loads.
TEST(D64Files, BrokenChainsFoundOnceFailEveryFileThatJoinsThem) {
    D64Image image = formatted(Format::D64);
    save(image, "LOOP", 600);
    save(image, "GOOD", 600);
    save(image, "JOINS", 10);
    // LOOP's last block links back to its first; JOINS's one block links
    // into LOOP's second.
    const auto block = [&](const D64Image::FileEntry& entry) {
        return image.data.data() + image.sectorOffset(entry.track, entry.sector);
    };
    uint8_t* loop_first = block(image.entries[0]);
    uint8_t* loop_second = image.data.data() + image.sectorOffset(loop_first[0], loop_first[1]);
    uint8_t* loop_last = image.data.data() + image.sectorOffset(loop_second[0], loop_second[1]);
    ASSERT_EQ(loop_last[0], 0);  // 600 bytes: three blocks
    loop_last[0] = image.entries[0].track;
    loop_last[1] = image.entries[0].sector;
    uint8_t* joins = block(image.entries[2]);
    // JOINS copies LOOP's first link, so its next block is LOOP's second.
    joins[0] = loop_first[0];
    joins[1] = loop_first[1];

    // doomed is shared by the loads below. The failed load of LOOP records its blocks, so GOOD,
    // which shares none of them, loads the same as without it, while JOINS, which runs into them,
    // fails.
    std::vector<bool> doomed;
    EXPECT_EQ(image.loadFileData(0, doomed), std::nullopt);
    const std::optional<std::vector<uint8_t>> good = image.loadFileData(1, doomed);
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, image.loadFileData(1));
    EXPECT_EQ(image.loadFileData(2, doomed), std::nullopt);
    EXPECT_EQ(image.loadFileData(2), std::nullopt);
}

// ---------------------------------------------------------------------------
// Scratch and rename

TEST(D64Files, ScratchPatterns) {
    struct Case {
        std::string pattern;
        std::vector<std::string> removed;
    };
    const std::vector<std::string> names = {"ABC", "ABCD", "NAME.PRG", "X*Y", "XAY"};
    const Case cases[] = {
        {"*", names},
        {"A?C", {"ABC"}},
        {"*.PRG", {"NAME.PRG"}},
        {"abc*", {"ABC", "ABCD"}},
        {"X*Y", {"X*Y", "XAY"}},
        {"*D", {"ABCD"}},
        {"??", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        D64Image image = formatted(Format::D64);
        for (const std::string& n : names) save(image, n, 300);
        std::string error;
        EXPECT_EQ(image.scratch_files(c.pattern, &error), c.removed.size());
        if (c.removed.empty()) {
            EXPECT_EQ(error, "File not found");
        }
        for (const std::string& n : names) {
            const bool gone = std::find(c.removed.begin(), c.removed.end(), n) != c.removed.end();
            EXPECT_EQ(image.has_file_named(n), !gone) << n;
        }
        EXPECT_EQ(image.free_blocks(), 664 - 2 * (names.size() - c.removed.size()));
    }
}

TEST(D64Files, ScratchFreesEveryLayoutsBlocks) {
    for (Format f : {Format::D64, Format::D71, Format::D81}) {
        SCOPED_TRACE(int(f));
        D64Image image = formatted(f);
        const uint16_t empty = image.free_blocks();
        // 600 × 254 bytes fill exactly 600 blocks, and scratching gives all of them back on each
        // layout, including D71 side two and the D81.
        save(image, "big", 600 * 254);
        ASSERT_EQ(image.free_blocks(), empty - 600);
        ASSERT_EQ(image.scratch_files("big", nullptr), 1u);
        EXPECT_EQ(image.free_blocks(), empty);
        EXPECT_TRUE(image.entries.empty());
    }
}

TEST(D64Files, ScratchStopsAtABadChainKeepingTheFilesBefore) {
    D64Image image = formatted(Format::D64);
    save(image, "good", 600);
    put_entry(image, 18, 1, 1, 0x82, "loop", {20, 0});
    put_block(image, {20, 0}, {20, 1}, 0);
    put_block(image, {20, 1}, {20, 0}, 0);
    put_entry(image, 18, 1, 2, 0x82, "later", {21, 0});
    put_block(image, {21, 0}, {0, 10}, 0);
    image.refresh_directory_metadata();  // the loop keeps the BAM as it was
    const uint16_t free_before = image.free_blocks();

    std::string error;
    // Scratching "*" goes in directory order. good is removed and its three blocks freed; then
    // loop's chain cannot be followed and the scratch stops, so loop and the later file stay.
    EXPECT_EQ(image.scratch_files("*", &error), 1u);
    EXPECT_EQ(error, "Failed to free scratched file sector");
    EXPECT_FALSE(image.has_file_named("good"));
    EXPECT_TRUE(image.has_file_named("loop"));
    EXPECT_TRUE(image.has_file_named("later"));
    EXPECT_EQ(image.free_blocks(), free_before + 3);  // good's blocks, and only those

    // Pointing loop at track 40, past a D64's last track, makes its first block unreadable, which
    // gives a different failure.
    put_entry(image, 18, 1, 1, 0x82, "loop", {40, 0});
    image.parseDirectory();
    EXPECT_EQ(image.scratch_files("loop", &error), 0u);
    EXPECT_EQ(error, "Failed to read file sector while scratching");
}

TEST(D64Files, Rename) {
    D64Image image = formatted(Format::D64);
    save(image, "old", 10);
    save(image, "other", 10);
    std::string error;
    // Rename reports its errors in lower case. It refuses a new name already in use (compared
    // without case) and an old name that is not found.
    EXPECT_FALSE(image.rename_file("old", "OTHER", &error));
    EXPECT_EQ(error, "file exists");
    EXPECT_FALSE(image.rename_file("gone", "new", &error));
    EXPECT_EQ(error, "file not found");

    image.modified = false;
    ASSERT_TRUE(image.rename_file("OLD", "NEW NAME", &error));
    EXPECT_TRUE(image.modified);
    EXPECT_EQ(image.entries[0].name, "NEW NAME");
    const std::vector<uint8_t> dir = sector_bytes(image, 18, 1);
    // The new name fills bytes 5 to 12, and $A0 padding starts at byte 13.
    EXPECT_EQ(std::string(dir.begin() + 5, dir.begin() + 13), "NEW NAME");
    EXPECT_EQ(dir[13], 0xA0);
    EXPECT_EQ(image.loadFileData("NEW NAME"), pattern(1, 10));
}

// ---------------------------------------------------------------------------
// Validation

TEST(D64Validate, RebuildsTheBamFromTheFiles) {
    for (Format f : {Format::D64, Format::D71, Format::D81}) {
        SCOPED_TRACE(int(f));
        D64Image image = formatted(f);
        save(image, "keep", 30 * 254);
        save(image, "drop", 10 * 254);
        const D64Image with_files = image;
        // Scratching by hand leaves the BAM claiming the blocks.
        uint8_t* dir = sector(image, f == Format::D81 ? 40 : 18, f == Format::D81 ? 3 : 1);
        // Clearing the type of the entry in slot 1 (byte 32 + 2) scratches drop by hand. The BAM
        // still counts its ten blocks as used, and refresh_directory_metadata gives them back.
        dir[32 + 2] = 0;
        image.parseDirectory();
        const uint16_t full = image.free_blocks();
        image.refresh_directory_metadata();
        EXPECT_EQ(image.free_blocks(), full + 10);

        // A BAM claiming everything free is repaired to the files' blocks.
        D64Image wiped = with_files;
        D64Image blank = formatted(f);
        // The BAM sectors of a fresh image are copied over the image with files: 18/0 on a D64 or
        // D71, 40/1 and 40/2 on a D81, plus 53/0 on a D71. Rebuilding then restores every byte and
        // sets modified.
        for (int s : f == Format::D81 ? std::vector<int>{1, 2} : std::vector<int>{0}) {
            const int t = f == Format::D81 ? 40 : 18;
            std::copy(sector(blank, t, s), sector(blank, t, s) + 256, sector(wiped, t, s));
        }
        if (f == Format::D71) std::copy(sector(blank, 53, 0), sector(blank, 53, 0) + 256, sector(wiped, 53, 0));
        wiped.modified = false;
        wiped.refresh_directory_metadata();
        EXPECT_EQ(wiped.data, with_files.data);
        EXPECT_TRUE(wiped.modified);

        // A sound disk is written back unchanged and not marked changed.
        D64Image sound = with_files;
        sound.modified = false;
        sound.refresh_directory_metadata();
        EXPECT_EQ(sound.data, with_files.data);
        EXPECT_FALSE(sound.modified);
    }
}

TEST(D64Validate, LeavesACrossLinkedDiskAlone) {
    D64Image image = formatted(Format::D64);
    save(image, "one", 3 * 254);
    const std::vector<Block> blocks = chain_of(image, "ONE");
    // two starts at one's second block, so the two files share their last two blocks. With the
    // disk cross-linked, refresh changes nothing, even with track 5's count zeroed.
    put_entry(image, 18, 1, 1, 0x82, "two", blocks[1]);  // shares one's tail
    image.parseDirectory();
    uint8_t* bam = sector(image, 18, 0);
    bam[4 * 5] = 0;  // a wrong count that validation would fix on a sound disk
    const std::vector<uint8_t> before = image.data;
    image.refresh_directory_metadata();
    EXPECT_EQ(image.data, before);
    EXPECT_EQ(image.entries.size(), 2u);
}

// ---------------------------------------------------------------------------
// Images from another tool

TEST(D64Interop, ImagesWrittenByCc1541) {
    // The test runs only when the cc1541 command is found on the shell path.
    if (std::system("command -v cc1541 >/dev/null 2>&1") != 0) GTEST_SKIP() << "cc1541 not installed";
    TempDir dir;
    write_file(dir.file("one.prg"), pattern(11, 3000));
    write_file(dir.file("two.prg"), pattern(12, 40));
    for (const char* ext : {"d64", "d71", "d81"}) {
        SCOPED_TRACE(ext);
        const std::string image_path = dir.file(std::string("disk.") + ext);
        const std::string command = "cd '" + dir.path() + "' && cc1541 -q -n 'tool disk' -i 'xy' -f 'first' -w one.prg " +
                                    "-f 'second' -w two.prg '" + image_path + "' >/dev/null 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0);
        D64Image image;
        std::string error;
        ASSERT_TRUE(image.loadFromFile(image_path, &error)) << error;
        EXPECT_EQ(image.disk_name, "TOOL DISK");
        ASSERT_EQ(image.entries.size(), 2u);
        EXPECT_EQ(image.entries[0].name, "FIRST");
        EXPECT_EQ(image.loadFileData("FIRST"), pattern(11, 3000));
        EXPECT_EQ(image.loadFileData("SECOND"), pattern(12, 40));
        // Validation agrees with the other tool's BAM. That tool leaves a
        // D71's side-2 counts at $DD-$FF zero; validation fills them in.
        const std::vector<uint8_t> before = image.data;
        image.refresh_directory_metadata();
        if (std::string(ext) != "d71") {
            EXPECT_EQ(image.data, before);
        }
        // 3000 bytes take 12 blocks (11 × 254 = 2794) and 40 bytes take one, so 13 blocks come off
        // each empty total of 664, 1328 and 3160.
        EXPECT_EQ(image.free_blocks(), std::string(ext) == "d64" ? 664 - 13 : std::string(ext) == "d71" ? 1328 - 13 : 3160 - 13);
    }
}
