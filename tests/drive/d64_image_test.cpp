/*
 * Tests the D64Image disk image class end to end: the geometry of each format, sector reads and
 * writes, PETSCII padding, the bytes that formatting lays down, how a file's name and size pick
 * its format on loading, and how saving keeps extra bytes and the old file. Most tests build an
 * image either with the local image_of helper or with the formatted fixture, then compare whole
 * sectors fetched by sector_bytes against bytes built by hand. File tests run inside a TempDir and
 * write inputs with write_file and the pattern fixture.
 */
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "core/drive/d64_image.h"
#include "drive/disk_fixtures.h"
#include "support/hostile_files.h"
#include "support/paths.h"
#include "support/temp_dir.h"

using namespace disktest;
using namespace vantrel::test;
using vantrel::test::TempDir;
using vantrel::test::write_file;

namespace {

// One row per format: its track count, the sector counts of its first and last tracks, and the
// total image size in bytes.
struct GeometryCase {
    Format format;
    int tracks;
    int first_track_sectors;
    int last_track_sectors;
    size_t bytes;
};

// Each size is its sector count times 256, e.g. D81 is 80 × 40 × 256 = 819200 and D64 is 683 × 256
// = 174848, since its zoned tracks hold 17 to 21 sectors.
const GeometryCase kGeometryCases[] = {
    {Format::D64, 35, 21, 17, 174848},        {Format::D71, 70, 21, 17, 349696},
    {Format::D81, 80, 40, 40, 819200},        {Format::D2M, 81, 80, 80, 1658880},
    {Format::D4M, 81, 160, 160, 3317760},     {Format::Tracks77x27, 77, 27, 27, 532224},
    {Format::Tracks77x54, 77, 54, 54, 1064448}, {Format::Tracks100x160, 100, 160, 160, 4096000},
};

// Builds an all-zero image of exactly the format's size without calling create_empty, so geometry
// queries run with no header or BAM present.
D64Image image_of(Format format) {
    D64Image image;
    image.format = format;
    image.data.assign(D64Image::image_size(format), 0);
    return image;
}

// Records a test failure if the load succeeds, and returns whatever message the loader put into
// error.
std::string load_error(const std::string& path) {
    D64Image image;
    std::string error;
    EXPECT_FALSE(image.loadFromFile(path, &error));
    return error;
}

}  // namespace

TEST(D64Geometry, TracksSectorsAndSizesOfEveryFormat) {
    for (const GeometryCase& c : kGeometryCases) {
        // Tags any failure with the numeric format value, because one loop covers every format.
        SCOPED_TRACE(int(c.format));
        const D64Image image = image_of(c.format);
        EXPECT_EQ(image.total_tracks(), c.tracks);
        EXPECT_EQ(image.sectors_on_track(1), c.first_track_sectors);
        // Track numbers are passed as uint8_t; the largest case, 100 tracks, fits.
        EXPECT_EQ(image.sectors_on_track(uint8_t(c.tracks)), c.last_track_sectors);
        EXPECT_EQ(image.sectors_on_track(0), 0);
        // Tracks are numbered from 1, so both track 0 and one past the last track report zero
        // sectors.
        EXPECT_EQ(image.sectors_on_track(uint8_t(c.tracks + 1)), 0);
        EXPECT_EQ(D64Image::image_size(c.format), c.bytes);

        bool valid = true;
        // Track 0 is rejected through the valid flag, whatever offset comes back.
        image.sectorOffset(0, 0, &valid);
        EXPECT_FALSE(valid);
        // The last sector ends exactly at the end of the image.
        const size_t last = image.sectorOffset(uint8_t(c.tracks), uint8_t(c.last_track_sectors - 1), &valid);
        EXPECT_TRUE(valid);
        // For D64, track 35 sector 16 starts at 174592, and 174592 + 256 = 174848, the full image
        // size.
        EXPECT_EQ(last + 256, c.bytes);
    }
}

TEST(D64Geometry, ZonedOffsets) {
    const D64Image d64 = image_of(Format::D64);
    bool valid = false;
    // Track 18 starts after tracks 1 to 17 of 21 sectors each: 17 × 21 × 256 = 91392.
    EXPECT_EQ(d64.sectorOffset(18, 0, &valid), 91392u);
    EXPECT_TRUE(valid);
    // Track 18 holds 19 sectors, numbered 0 to 18, so sector 19 is out of range.
    d64.sectorOffset(18, 19, &valid);
    EXPECT_FALSE(valid);
    d64.sectorOffset(36, 0, &valid);
    EXPECT_FALSE(valid);

    const D64Image d71 = image_of(Format::D71);
    // On a D71, track 36 begins right after the whole first side.
    EXPECT_EQ(d71.sectorOffset(36, 0, &valid), 174848u);
    EXPECT_TRUE(valid);
    // Track 53 is the second side's 18th track, so it sits the same 91392 bytes into side two and
    // also has 19 sectors.
    EXPECT_EQ(d71.sectorOffset(53, 0, &valid), 174848u + 91392u);
    EXPECT_EQ(d71.sectors_on_track(53), 19);
}

TEST(D64Sectors, ReadWriteAndWriteProtection) {
    D64Image image = image_of(Format::D64);
    const std::vector<uint8_t> bytes = pattern(1, 256);
    std::string error;
    // Track 35 has 17 sectors, so sector 16 is its last valid one.
    ASSERT_TRUE(image.write_sector(35, 16, bytes.data(), &error));
    EXPECT_TRUE(image.modified);
    EXPECT_EQ(sector_bytes(image, 35, 16), bytes);

    EXPECT_FALSE(image.write_sector(35, 17, bytes.data(), &error));
    EXPECT_EQ(error, "invalid sector");
    std::vector<uint8_t> out(256);
    EXPECT_FALSE(image.read_sector(36, 0, out.data()));

    // A sector inside the format but outside a short `data` is invalid too.
    D64Image short_image = image_of(Format::D64);
    // Track 4 sector 0 lies at 3 × 21 × 256 = 16128, well past the 1000 bytes left, so the bounds
    // check has to use the data's real length and not just the format.
    short_image.data.resize(1000);
    EXPECT_FALSE(short_image.write_sector(4, 0, bytes.data(), &error));
    EXPECT_FALSE(short_image.read_sector(4, 0, out.data()));

    image.write_protected = true;
    const std::vector<uint8_t> before = image.data;
    // While write protected, a write fails with a message and leaves every byte in place, but
    // reads still work.
    EXPECT_FALSE(image.write_sector(1, 0, bytes.data(), &error));
    EXPECT_EQ(error, "write protect on");
    EXPECT_EQ(image.data, before);
    EXPECT_TRUE(image.read_sector(1, 0, out.data()));
    // create_empty obeys write protection too, and accepts a null error pointer.
    EXPECT_FALSE(image.create_empty(Format::D64, "x", "y", nullptr));
    EXPECT_EQ(image.data, before);
}

TEST(D64Petscii, PaddedTextIsUpperCasedCutAndCleaned) {
    uint8_t out[8];
    // Lower-case letters are upper-cased, the control byte 0x01 becomes '?', '~' is kept, and the
    // rest of the field is padded with 0xA0.
    write_petscii_padded(out, 8, "ab\x01~");
    const uint8_t expected[8] = {'A', 'B', '?', '~', 0xA0, 0xA0, 0xA0, 0xA0};
    EXPECT_TRUE(std::equal(out, out + 8, expected));
    // Text longer than the field is cut to the field's width.
    write_petscii_padded(out, 3, "longer");
    EXPECT_EQ(std::string(out, out + 3), "LON");
}

// ---------------------------------------------------------------------------
// Formatting

TEST(D64Format, D64HeaderBamAndDirectoryBytes) {
    const D64Image image = formatted(Format::D64, "test disk", "ab");
    std::vector<uint8_t> expected(256, 0);
    // The header links to the first directory sector at 18/1, followed by the DOS version byte
    // 0x41.
    expected[0] = 18;
    expected[1] = 1;
    expected[2] = 0x41;
    // Each track has a 4-byte BAM entry at offset 4 × t: a free count and a 24-bit map in which
    // the third byte holds n − 16 bits, e.g. 0x1F for 21 sectors and 0x01 for 17.
    for (int t = 1; t <= 35; ++t) {
        const int n = gcr::sectors_per_track(t);
        expected[size_t(4 * t)] = uint8_t(n);
        expected[size_t(4 * t + 1)] = 0xFF;
        expected[size_t(4 * t + 2)] = 0xFF;
        expected[size_t(4 * t + 3)] = uint8_t((1 << (n - 16)) - 1);
    }
    // On track 18 the header and the first directory sector are in use: 17 free, and 0xFC clears
    // bits 0 and 1.
    expected[4 * 18] = 17;
    expected[4 * 18 + 1] = 0xFC;
    const std::string name = "TEST DISK";
    std::copy(name.begin(), name.end(), expected.begin() + 0x90);
    // The name is padded with 0xA0 from 0x99 through 0xAA; the ID then overwrites 0xA2 and 0xA3,
    // and "2A" goes to 0xA5 and 0xA6.
    std::fill(expected.begin() + 0x90 + 9, expected.begin() + 0xAB, 0xA0);
    expected[0xA2] = 0x41;
    expected[0xA3] = 0x42;
    expected[0xA5] = 0x32;
    expected[0xA6] = 0x41;
    EXPECT_EQ(sector_bytes(image, 18, 0), expected);

    std::vector<uint8_t> directory(256, 0);
    // An empty directory sector has a zero link track and 0xFF in its second byte.
    directory[1] = 0xFF;
    EXPECT_EQ(sector_bytes(image, 18, 1), directory);
    EXPECT_EQ(image.disk_name, "TEST DISK");
    EXPECT_EQ(image.disk_id, "AB");
    EXPECT_EQ(image.id_bytes[0], 0x41);
    EXPECT_TRUE(image.entries.empty());
    // 664 is 683 sectors minus track 18's 19, so the directory track never counts as free.
    EXPECT_EQ(image.free_blocks(), 664);

    // Everything else is zero.
    size_t nonzero = 0;
    for (uint8_t b : image.data) nonzero += b != 0;
    size_t counted = 0;
    for (uint8_t b : sector_bytes(image, 18, 0)) counted += b != 0;
    // The one extra nonzero byte is the 0xFF in directory sector 18/1.
    EXPECT_EQ(nonzero, counted + 1);
}

TEST(D64Format, NamesAreCutAndCleaned) {
    // A 20-character name is cut to the 16-byte field, and the control byte in the ID is replaced
    // by '?'.
    const D64Image image = formatted(Format::D64, "abcdefghijklmnopqrst", "\x01x");
    const std::vector<uint8_t> header = sector_bytes(image, 18, 0);
    EXPECT_EQ(std::string(header.begin() + 0x90, header.begin() + 0xA0), "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(header[0xA2], '?');
    EXPECT_EQ(header[0xA3], 'X');
}

TEST(D64Format, D71SecondSideBam) {
    const D64Image image = formatted(Format::D71);
    const std::vector<uint8_t> header = sector_bytes(image, 18, 0);
    const std::vector<uint8_t> side2 = sector_bytes(image, 53, 0);
    for (int t = 36; t <= 70; ++t) {
        SCOPED_TRACE(t);
        const int n = gcr::sectors_per_track(t);
        // Header bytes from 0xDD hold the second side's free counts; track 53 shows one fewer
        // because its sector 0 holds the second BAM.
        EXPECT_EQ(header[size_t(0xDD + t - 36)], t == 53 ? n - 1 : n);
        // The second-side BAM uses 3 bytes per track; 0xFE on track 53 marks sector 0 as used.
        EXPECT_EQ(side2[size_t(3 * (t - 36))], t == 53 ? 0xFE : 0xFF);
        EXPECT_EQ(side2[size_t(3 * (t - 36) + 2)], (1 << (n - 16)) - 1);
    }
    // 35 tracks × 3 bytes = 105; everything after them stays zero.
    EXPECT_EQ(std::count(side2.begin() + 105, side2.end(), 0), 256 - 105);
    EXPECT_EQ(header[3], 0);
    // 1328 is 1366 sectors minus the 19 on track 18 and the 19 on track 53.
    EXPECT_EQ(image.free_blocks(), 1328);
}

TEST(D64Format, D81HeaderAndBamSectors) {
    const D64Image image = formatted(Format::D81, "test disk", "ab");
    const std::vector<uint8_t> header = sector_bytes(image, 40, 0);
    // The D81 header links to 40/3, the first directory sector, and carries the version byte 0x44.
    const uint8_t head[3] = {40, 3, 0x44};
    EXPECT_TRUE(std::equal(head, head + 3, header.begin()));
    EXPECT_EQ(std::string(header.begin() + 4, header.begin() + 13), "TEST DISK");
    const uint8_t tail[9] = {0xA0, 0xA0, 0x41, 0x42, 0xA0, 0x33, 0x44, 0xA0, 0xA0};
    // From 0x14: two pad bytes, the ID "AB", a pad byte, the DOS type "3D", and two more pad
    // bytes.
    EXPECT_TRUE(std::equal(tail, tail + 9, header.begin() + 0x14));
    EXPECT_EQ(header[0x1D], 0);

    const std::vector<uint8_t> bam1 = sector_bytes(image, 40, 1);
    const std::vector<uint8_t> bam2 = sector_bytes(image, 40, 2);
    // The first BAM sector links to 40/2 and the second ends the chain with 0/0xFF; both carry
    // 0x44, its complement 0xBB, and the ID.
    const uint8_t start1[6] = {40, 2, 0x44, 0xBB, 0x41, 0x42};
    const uint8_t start2[6] = {0, 0xFF, 0x44, 0xBB, 0x41, 0x42};
    EXPECT_TRUE(std::equal(start1, start1 + 6, bam1.begin()));
    EXPECT_TRUE(std::equal(start2, start2 + 6, bam2.begin()));
    // D81 BAM entries are 6 bytes from 0x10: a free count, then a 40-bit map.
    const uint8_t free_track[6] = {40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Track 40 has sectors 0 to 3 in use (header, two BAM sectors, first directory sector), so 36
    // are free and the first map byte is 0xF0.
    const uint8_t track40[6] = {36, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(std::equal(free_track, free_track + 6, bam1.begin() + 0x10));
    EXPECT_TRUE(std::equal(track40, track40 + 6, bam1.begin() + 0x10 + 6 * 39));
    EXPECT_TRUE(std::equal(free_track, free_track + 6, bam2.begin() + 0x10 + 6 * 39));
    EXPECT_EQ(sector_bytes(image, 40, 3)[1], 0xFF);
    EXPECT_EQ(image.disk_name, "TEST DISK");
    EXPECT_EQ(image.disk_id, "AB");
    // 3160 = 80 × 40 minus track 40's 40 sectors.
    EXPECT_EQ(image.free_blocks(), 3160);
}

TEST(D64Format, LargeFormatsHeaderAndCounts) {
    for (Format f : {Format::Tracks77x27, Format::Tracks77x54}) {
        const D64Image image = formatted(f, "big", "cd");
        const std::vector<uint8_t> header = sector_bytes(image, 39, 0);
        const int n = f == Format::Tracks77x27 ? 27 : 54;
        // These formats keep their header at 39/0, linked to the directory at 39/1.
        EXPECT_EQ(header[0], 39);
        EXPECT_EQ(header[1], 1);
        EXPECT_EQ(header[0x19], 0x32);
        EXPECT_EQ(header[0x20], n);
        EXPECT_EQ(header[0x21], 0xFF);
        // The BAM uses 2-byte entries from 0x20, so track 39 sits at 0x20 + 2 × 38 and has two
        // sectors in use.
        EXPECT_EQ(header[0x20 + 2 * 38], n - 2);
        EXPECT_EQ(sector_bytes(image, 39, 1)[1], 0xFF);
        EXPECT_EQ(image.disk_name, "BIG");
        EXPECT_EQ(image.disk_id, "CD");
        // Here the directory track counts toward free blocks, e.g. 77 × 27 − 2 = 2077.
        EXPECT_EQ(image.free_blocks(), 77 * n - 2);
    }
    const D64Image big = formatted(Format::Tracks100x160, "huge", "ef");
    EXPECT_EQ(sector_bytes(big, 40, 0)[2], 0x44);
    const std::vector<uint8_t> bam1 = sector_bytes(big, 40, 1);
    EXPECT_EQ(bam1[0x10], 160);
    // The 100-track format uses 4-byte entries from 0x10; track 40 has 4 sectors in use, leaving
    // 156.
    EXPECT_EQ(bam1[0x10 + 4 * 39], 156);
    EXPECT_EQ(bam1[0x0F], 0);
    EXPECT_EQ(big.disk_name, "HUGE");
    // 100 × 160 − 4 = 15996, which fits the uint16_t result.
    EXPECT_EQ(big.free_blocks(), uint16_t(16000 - 4));

    for (Format f : {Format::D2M, Format::D4M}) {
        const D64Image image = formatted(f);
        // Formatting D2M and D4M writes no header, BAM or directory: the data stays zero and no
        // name is set.
        EXPECT_TRUE(std::all_of(image.data.begin(), image.data.end(), [](uint8_t b) { return b == 0; }));
        EXPECT_EQ(image.free_blocks(), 0);
        EXPECT_TRUE(image.disk_name.empty());
    }
}

TEST(D64Format, UnknownFormatValueIsRefused) {
    D64Image image = formatted(Format::D64);
    std::string error;
    // A value outside the enum is refused and the image keeps its earlier format.
    EXPECT_FALSE(image.create_empty(static_cast<Format>(8), "x", "y", &error));
    EXPECT_EQ(error, "Unsupported disk format");
    EXPECT_EQ(image.format, Format::D64);
}

// ---------------------------------------------------------------------------
// Loading

TEST(D64Load, RawImagesChosenBySize) {
    struct Case {
        const char* name;
        size_t size;
        Format format;
        // trailing counts the bytes kept apart from the sector data, such as one error byte per
        // sector or extra tracks.
        size_t trailing;
    };
    // A format's own name takes its sizes; any other name the size alone.
    const Case cases[] = {
        {"disk.d64", 174848, Format::D64, 0},        {"disk.D64", 175531, Format::D64, 683},
        {"disk.d64", 196608, Format::D64, 21760},    {"disk.d64", 197376, Format::D64, 22528},
        {"disk.d71", 349696, Format::D71, 0},        {"disk.d71", 351062, Format::D71, 1366},
        {"disk.d81", 819200, Format::D81, 0},        {"disk.d81", 822400, Format::D81, 3200},
        {"disk.d2m", 1658880, Format::D2M, 0},       {"disk.d4m", 3317760, Format::D4M, 0},
        {"disk.img", 532224, Format::Tracks77x27, 0}, {"disk.img", 1064448, Format::Tracks77x54, 0},
        {"disk.img", 4096000, Format::Tracks100x160, 0}, {"disk.img", 349696, Format::D71, 0},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
        const std::string path = dir.file(c.name);
        write_file(path, pattern(uint32_t(c.size), c.size));
        D64Image image;
        // Set beforehand so the test checks that a successful load clears it.
        image.modified = true;
        std::string error;
        ASSERT_TRUE(image.loadFromFile(path, &error)) << error;
        EXPECT_EQ(image.format, c.format);
        EXPECT_EQ(image.data.size(), c.size - c.trailing);
        EXPECT_EQ(image.trailing_bytes.size(), c.trailing);
        EXPECT_FALSE(image.modified);
        EXPECT_FALSE(image.decoded_from_gcr);
    }
}

TEST(D64Load, Refusals) {
    TempDir dir;
    struct Case {
        std::string name;
        size_t size;
        std::string error;
    };
    // The accepted D64 sizes appear in the refusal text, so each refusal case spells out the whole
    // message.
    const std::string d64_sizes = " bytes is no D64 size (174848, 175531, 196608 or 197376)";
    const Case cases[] = {
        {"short.d64", 100000, "100000" + d64_sizes},
        {"tiny.d64", 11, "11" + d64_sizes},
        {"empty.d64", 0, "0" + d64_sizes},
        // Larger than a D64 is no D64 with trailing bytes either.
        {"zeros.d64", 1 << 20, "1048576" + d64_sizes},
        {"d64-sized.d71", 174848, "174848 bytes is no D71 size (349696 or 351062)"},
        {"d64-sized.d81", 174848, "174848 bytes is no D81 size (819200 or 822400)"},
        {"tiny.img", 11, "File too small to be a valid disk image"},
        {"odd.img", 200000, "200000 bytes is no disk image size"},
        {"raw.g64", 174848, "Invalid G64/G71/G41 signature"},
        {"raw.G71", 174848, "Invalid G64/G71/G41 signature"},
        {"raw.g41", 174848, "Invalid G64/G71/G41 signature"},
        {"raw.X64", 174912, "Invalid X64 header magic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Zero-filled files lack the G64 and X64 signatures, so those are refused even at a valid
        // D64 size.
        write_file(dir.file(c.name), std::vector<uint8_t>(c.size, 0));
        EXPECT_EQ(load_error(dir.file(c.name)), c.error);
    }
    // The X64 magic bytes are correct here, so the refusal comes from the size: 200064 is not 64
    // plus any D64, D71 or D81 size.
    std::vector<uint8_t> x64 = {0x43, 0x15, 0x41, 0x64};
    x64.resize(64 + 200000);
    write_file(dir.file("odd.x64"), x64);
    EXPECT_EQ(load_error(dir.file("odd.x64")),
              "200064 bytes is no X64 size (a 64-byte header and a D64, D71 or D81 image)");

    // .g6 is no GCR extension: judged by its size.
    write_file(dir.file("odd.g6"), std::vector<uint8_t>(174848, 0));
    D64Image image;
    // An unknown extension falls back to choosing by size, so 174848 bytes loads as a D64.
    EXPECT_TRUE(image.loadFromFile(dir.file("odd.g6"), nullptr));
}

// A whole new file kept for a disk may go in only at a size its own format
// can have: the format its name gives, bare or behind an X64 header; any
// format's for a name that gives none.
TEST(D64Load, AKeptCopyMayHaveOnlyItsOwnFormatsSizes) {
    const struct {
        const char* target;
        uint64_t size;
        const char* refusal;
    } cases[] = {
        {"disk.d64", 174848, ""},
        {"disk.d64", 197376, ""},
        {"disk.d64", 64 + 174848, ""},
        {"disk.d64", 349696, "349696 bytes is no D64 size (174848, 175531, 196608 or 197376)"},
        {"disk.d64", 174849, "174849 bytes is no D64 size (174848, 175531, 196608 or 197376)"},
        {"disk.d71", 349696, ""},
        {"disk.D71", 174848, "174848 bytes is no D71 size (349696 or 351062)"},
        {"disk.d81", 819200, ""},
        {"disk.d4m", 3317760, ""},
        {"disk.x64", 64 + 349696, ""},
        {"disk.x64", 349696, "349696 bytes is no disk image size"},
        {"disk.img", 349696, ""},
        {"disk.img", 64 + 819200, ""},
        {"disk.img", 200000, "200000 bytes is no disk image size"},
        {"disk.d64", 4096001, "4096001 bytes is larger than any disk image (at most 4096000 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + std::to_string(c.size));
        EXPECT_EQ(D64Image::copy_size_refusal(c.target, c.size), c.refusal);
    }
}

// What is no file, or no file to read whole, is refused from its type and
// size alone: nothing blocks, nothing outsized is read.
TEST(D64Load, HostileFilesAreRefusedUnread) {
    TempDir dir;
    // Reading a FIFO with no writer would block, so it has to be refused from its file type.
    make_fifo(dir.file("pipe.d64"));
    // Sparse 2 GiB files take no real space; loading must refuse them from their size without
    // reading them.
    make_sparse(dir.file("huge.d64"), kTwoGigabytes);
    // Its header looks valid, so the refusal comes only from the size limit for G64 files.
    make_sparse(dir.file("huge.g64"), kTwoGigabytes, {'G', 'C', 'R', '-', '1', '5', '4', '1', 0, 84, 0, 0x1F});
    make_sparse(dir.file("huge.x64"), kTwoGigabytes, {0x43, 0x15, 0x41, 0x64});
    const std::pair<std::string, std::string> cases[] = {
        {"pipe.d64", "not a regular file (a pipe, device or socket)"},
        {"missing.d64", "no such file"},
        {"huge.d64", "2147483648 bytes is no D64 size (174848, 175531, 196608 or 197376)"},
        {"huge.g64", "2147483648 bytes is larger than any G64 image (at most 11011572 bytes)"},
        {"huge.x64", "2147483648 bytes is no X64 size (a 64-byte header and a D64, D71 or D81 image)"},
    };
    for (const auto& [name, error] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(load_error(dir.file(name)), error);
        // file_refusal gives the same message as a failed load, without loading anything.
        EXPECT_EQ(D64Image::file_refusal(dir.file(name)), error);
    }
    EXPECT_EQ(load_error(dir.path()), "a folder, not a file");
}

TEST(D64Load, X64FormatFromSizeKeepsHeader) {
    TempDir dir;
    // Each size is 64 plus a raw size: 174912 = 64 + 174848, and 175595 = 64 + 175531 with error
    // bytes.
    const std::pair<size_t, Format> cases[] = {
        {174912, Format::D64}, {175595, Format::D64}, {349760, Format::D71}, {819264, Format::D81}};
    for (const auto& [size, format] : cases) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> file = pattern(7, size);
        const uint8_t magic[4] = {0x43, 0x15, 0x41, 0x64};
        std::copy(magic, magic + 4, file.begin());
        write_file(dir.file("disk.x64"), file);
        D64Image image;
        std::string error;
        ASSERT_TRUE(image.loadFromFile(dir.file("disk.x64"), &error)) << error;
        EXPECT_EQ(image.format, format);
        // The whole 64-byte header is kept so that a save can write it back.
        EXPECT_EQ(image.x64_header, std::vector<uint8_t>(file.begin(), file.begin() + 64));
        EXPECT_TRUE(std::equal(image.data.begin(), image.data.end(), file.begin() + 64));
        // Header, sector data and trailing bytes together account for every byte of the file.
        EXPECT_EQ(64 + image.data.size() + image.trailing_bytes.size(), size);
    }
}

TEST(D64Load, FailedLoadLeavesImageAsItWas) {
    TempDir dir;
    D64Image image = formatted(Format::D81, "keep", "me");
    // Adds one directory entry, so the test can also check that entries survive a failed load.
    ASSERT_TRUE(image.save_prg_file("file", {1, 2, 3}, nullptr));
    const D64Image before = image;
    write_file(dir.file("bad.d64"), std::vector<uint8_t>(100, 0));
    EXPECT_FALSE(image.loadFromFile(dir.file("bad.d64"), nullptr));
    EXPECT_EQ(image.data, before.data);
    EXPECT_EQ(image.format, Format::D81);
    EXPECT_EQ(image.entries.size(), 1u);
    EXPECT_EQ(image.disk_name, "KEEP");
}

// A reader loading disk after disk empties its image first: the next file's
// sectors then go into the same buffer instead of a fresh one.
TEST(D64Load, AnEmptiedImageLendsItsBuffer) {
    TempDir dir;
    D64Image first = formatted(Format::D64, "first", "1a");
    write_file(dir.file("first.d64"), first.data);
    D64Image image;
    ASSERT_TRUE(image.loadFromFile(dir.file("first.d64"), nullptr));
    // Clearing a vector keeps its capacity, which is what lets the reload write into the same
    // allocation.
    const uint8_t* buffer = image.data.data();
    image.data.clear();
    ASSERT_TRUE(image.loadFromFile(dir.file("first.d64"), nullptr));
    EXPECT_EQ(image.data.data(), buffer);
    EXPECT_EQ(image.data, first.data);
    EXPECT_EQ(image.disk_name, "FIRST");
}

// ---------------------------------------------------------------------------
// Saving

TEST(D64Save, EveryFormatSurvivesCreateSaveLoad) {
    TempDir dir;
    for (Format f : kAllFormats) {
        SCOPED_TRACE(int(f));
        D64Image image = formatted(f, "round trip", "rt");
        // The .img name leaves the format to be found by size, so every format's size must differ
        // from all the others.
        const std::string path = dir.file("disk.img");
        std::string error;
        ASSERT_TRUE(image.save_to_file(path, &error)) << error;
        EXPECT_FALSE(image.modified);
        // A freshly formatted image saves as bare sector data, with no header or trailing bytes.
        EXPECT_EQ(std::filesystem::file_size(path), D64Image::image_size(f));
        D64Image loaded;
        loaded.write_protected = true;
        ASSERT_TRUE(loaded.loadFromFile(path, &error)) << error;
        EXPECT_EQ(loaded.format, f);
        EXPECT_EQ(loaded.data, image.data);
        EXPECT_EQ(loaded.disk_name, image.disk_name);
        EXPECT_TRUE(loaded.write_protected);  // the owner's setting survives loading
    }
}

TEST(D64Save, ErrorBytesSpareTracksAndX64HeaderAreKept) {
    TempDir dir;
    std::vector<uint8_t> x64 = pattern(3, 64 + 174848 + 683);
    const uint8_t magic[4] = {0x43, 0x15, 0x41, 0x64};
    std::copy(magic, magic + 4, x64.begin());
    const std::pair<std::string, std::vector<uint8_t>> files[] = {
        {"errors.d64", pattern(1, 175531)},
        {"forty.d64", pattern(2, 196608)},
        {"disk.x64", x64},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        write_file(path, bytes);
        D64Image image;
        ASSERT_TRUE(image.loadFromFile(path, nullptr));
        const std::vector<uint8_t> block = pattern(9, 256);
        ASSERT_TRUE(image.write_sector(1, 0, block.data(), nullptr));
        std::string error;
        ASSERT_TRUE(image.save_to_file(path, &error)) << error;

        const std::vector<uint8_t> saved = read_file(path);
        ASSERT_EQ(saved.size(), bytes.size());
        // x64_header is empty for raw files and 64 bytes for X64, so this is where sector data
        // starts in the file.
        const size_t sectors_at = image.x64_header.size();
        EXPECT_TRUE(std::equal(saved.begin(), saved.begin() + ptrdiff_t(sectors_at), bytes.begin()));
        // Track 1 sector 0 is at offset 0 of the sector data, so the new block must appear exactly
        // there.
        EXPECT_TRUE(std::equal(block.begin(), block.end(), saved.begin() + ptrdiff_t(sectors_at)));
        const size_t tail_at = sectors_at + image.data.size();
        // Everything after the sector data, whether error bytes or extra tracks, must come back
        // unchanged.
        EXPECT_TRUE(std::equal(saved.begin() + ptrdiff_t(tail_at), saved.end(), bytes.begin() + ptrdiff_t(tail_at)));

        D64Image again;
        ASSERT_TRUE(again.loadFromFile(path, &error)) << error;
        EXPECT_EQ(again.data, image.data);
    }
}

TEST(D64Save, ReformattingToAnotherFormatDropsTheOldTail) {
    TempDir dir;
    write_file(dir.file("errors.d64"), pattern(1, 175531));
    D64Image image;
    ASSERT_TRUE(image.loadFromFile(dir.file("errors.d64"), nullptr));
    ASSERT_TRUE(image.create_empty(Format::D64, "same", "00", nullptr));
    // Reformatting to the same format keeps the 683 error bytes, because the size still matches.
    EXPECT_EQ(image.trailing_bytes.size(), 683u);
    ASSERT_TRUE(image.create_empty(Format::D71, "other", "00", nullptr));
    // A different format drops them, since they belong to the old layout.
    EXPECT_TRUE(image.trailing_bytes.empty());
}

TEST(D64Save, FailureKeepsTheOldFileAndLeavesNoTemporary) {
    TempDir dir;
    const std::string path = dir.file("disk.d64");
    const std::vector<uint8_t> old_bytes = pattern(5, 174848);
    write_file(path, old_bytes);
    D64Image image = formatted(Format::D64);
    std::string error;

    // A missing folder fails at open time, before anything is written.
    EXPECT_FALSE(image.save_to_file(dir.file("no/such/folder/disk.d64"), &error));
    EXPECT_EQ(error, "Failed to open output file");

    // A file-size limit makes the write itself fail, even for root.
    struct rlimit old_limit {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit small = old_limit;
    // 4096 bytes is far below a D64's 174848, so the write exceeds the limit partway through.
    small.rlim_cur = 4096;
    // Ignoring SIGXFSZ makes the oversized write return an error instead of ending the test
    // process.
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved = image.save_to_file(path, &error);
    // The limit and handler are restored before any expectation, so a failing check cannot leave
    // them in place for later tests.
    setrlimit(RLIMIT_FSIZE, &old_limit);
    signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(saved);
    EXPECT_EQ(error, "Failed to write output file");
    EXPECT_TRUE(image.modified);
    // The original file is untouched, and modified stays set because nothing was saved.
    EXPECT_EQ(read_file(path), old_bytes);
    // Only disk.d64 remains in the folder, so no partly written file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(D64Save, SavingThroughALinkReplacesTheLinkedFileAndKeepsItsMode) {
    TempDir dir;
    const std::string target = dir.file("real.d64");
    write_file(target, pattern(5, 174848));
    std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                             std::filesystem::perms::group_read);
    std::filesystem::create_symlink(target, dir.file("link.d64"));
    D64Image image = formatted(Format::D64);
    // Saving goes through the link: the link remains a link, the target gets the new bytes, and
    // the target's 0640 mode is kept.
    ASSERT_TRUE(image.save_to_file(dir.file("link.d64"), nullptr));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("link.d64")));
    EXPECT_EQ(read_file(target), image.data);
    EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}
