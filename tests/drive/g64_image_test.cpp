/*
 * Exercises four things: G64Image loading raw GCR files, its reading of the disk name and ID from
 * track 18, D64Image loading sectors decoded from such files, and gcr_dos_shadow building a sector
 * image from a loaded raw image. Fixtures encode a formatted D64Image into per-half-track GCR with
 * encode_all and either wrap them in a file with g64_file or place them straight into an image
 * with raw_image. Each test can then damage, drop or swap entries and check what survives. Entries
 * are keyed by half-track, whole track n being entry 2 * (n - 1), so track 18 is entry 34. The
 * last test compares against the cc1541 tool's output when that tool is installed.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/drive/d64_image.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr.h"
#include "drive/disk_fixtures.h"
#include "support/paths.h"
#include "support/temp_dir.h"

using namespace disktest;
using vantrel::test::TempDir;
using vantrel::test::write_file;

namespace {

// A disk with a header and two files.
D64Image sample_disk(Format format) {
    // Files of 1000 and 5000 bytes put the directory and several data sectors in use.
    D64Image image = formatted(format, "my games", "zx");
    EXPECT_TRUE(image.save_prg_file("hello", pattern(1, 1000), nullptr));
    EXPECT_TRUE(image.save_prg_file("world", pattern(2, 5000), nullptr));
    return image;
}

// A loaded raw image holding the given entries.
G64Image raw_image(const std::map<int, gcr::TrackData>& entries, int half_tracks = 84, const std::string& path = "") {
    // Sets the fields directly and marks the image loaded with no file, so the BAM and shadow code
    // can be fed entries and half-track counts of any shape.
    G64Image raw;
    raw.loaded = true;
    raw.half_track_count = uint8_t(half_tracks);
    raw.path = path;
    for (const auto& [entry, bits] : entries) raw.tracks[size_t(entry)] = bits;
    return raw;
}

// Loads the bytes as a G64 file, expecting failure; returns the message.
std::string g64_error(const TempDir& dir, const std::vector<uint8_t>& file) {
    // Each failure must also leave the image unloaded with its first entry empty, so a failed load
    // keeps no partial data.
    write_file(dir.file("disk.g64"), file);
    G64Image image;
    std::string error;
    EXPECT_FALSE(image.load(dir.file("disk.g64"), &error));
    EXPECT_FALSE(image.loaded);
    EXPECT_TRUE(image.tracks[0].empty());
    return error;
}

// Writes v little-endian at byte at, the order in which the G64 tables are read.
void put32(std::vector<uint8_t>& file, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) file[at + size_t(i)] = uint8_t(v >> (8 * i));
}

}  // namespace

TEST(G64Load, KeepsEntriesTablesAndFlags) {
    const D64Image disk = sample_disk(Format::D64);
    std::map<int, gcr::TrackData> entries = encode_all(disk);
    // Entry 3 lies between entry 2 (track 2) and entry 4 (track 3), so it is a half-track that the
    // loader must keep apart from the whole tracks.
    entries[3] = {0x55, 0x55};  // a half-track
    TempDir dir;
    write_file(dir.file("disk.g64"), g64_file(false, 84, entries));
    G64Image image;
    std::string error;
    ASSERT_TRUE(image.load(dir.file("disk.g64"), &error)) << error;
    EXPECT_TRUE(image.loaded);
    EXPECT_FALSE(image.is_1571);
    EXPECT_EQ(image.half_track_count, 84);
    EXPECT_EQ(image.max_track_size, 7904);
    EXPECT_EQ(image.path, dir.file("disk.g64"));
    EXPECT_EQ(image.tracks[0], entries[0]);
    EXPECT_EQ(image.tracks[68], entries[68]);
    EXPECT_EQ(image.tracks[3].size(), 2u);
    EXPECT_TRUE(image.tracks[1].empty());
    // An absent entry has offset 0 and empty data.
    EXPECT_EQ(image.track_offsets[1], 0u);
    EXPECT_EQ(image.speed_zones[0], 3u);
    // whole_track(18) maps to entry 2 * (18 - 1) = 34; track 43 would be entry 84, one past the 84
    // half-tracks, so the result is null.
    EXPECT_EQ(image.whole_track(18), &image.tracks[34]);
    EXPECT_EQ(image.whole_track(43), nullptr);

    // The name and ID come from the decoded header sector on track 18, and the name keeps its
    // lower case.
    image.extract_bam_info();
    EXPECT_EQ(image.bam_name, "my games");
    EXPECT_EQ(image.disk_id(), "zx");
}

TEST(G64Load, ErrorsInOrder) {
    TempDir dir;
    const std::string path = dir.file("disk.g64");
    // Entries 0 and 2 are the only ones, so the last entry's offset and length can be pushed past
    // the end.
    const std::vector<uint8_t> good =
        g64_file(false, 84, {{0, gcr::TrackData(100, 0x55)}, {2, gcr::TrackData(10, 0x55)}});
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> file = good;
        file[at] = value;
        return file;
    };
    // Checks come in order: overall size, the signature byte at 7, the version at 8, the
    // half-track count at 9 (0 and 169 fail), the max length word at 10..11, then the tables, 12 +
    // 8 * 84 bytes for 84 half-tracks.
    EXPECT_EQ(g64_error(dir, std::vector<uint8_t>(good.begin(), good.begin() + 11)), "File too small to be G64: " + path);
    EXPECT_EQ(g64_error(dir, with(7, '2')), "Invalid G64 signature");
    EXPECT_EQ(g64_error(dir, with(8, 1)), "Unsupported G64 version: 1");
    EXPECT_EQ(g64_error(dir, with(9, 0)), "Invalid half-track count: 0");
    EXPECT_EQ(g64_error(dir, with(9, 169)), "Invalid half-track count: 169");
    std::vector<uint8_t> no_length = with(10, 0);
    no_length[11] = 0;
    EXPECT_EQ(g64_error(dir, no_length), "Invalid max track length: 0");
    EXPECT_EQ(g64_error(dir, std::vector<uint8_t>(good.begin(), good.begin() + 12 + 8 * 84 - 1)),
              "File too small for track/speed tables");
    // The last entry's bytes run past the end, its length word, or its offset.
    EXPECT_EQ(g64_error(dir, std::vector<uint8_t>(good.begin(), good.end() - 1)), "Half-track data beyond end of file");
    std::vector<uint8_t> length_cut = good;
    // Entry 2's offset word lies at 12 + 4 * 2; pointing it at the last byte leaves no room for
    // its two-byte length word.
    put32(length_cut, 12 + 4 * 2, uint32_t(good.size() - 1));
    EXPECT_EQ(g64_error(dir, length_cut), "Half-track data beyond end of file");
    std::vector<uint8_t> far = good;
    put32(far, 12 + 4 * 2, 0xFFFFFFFF);
    // An offset of 0xFFFFFFFF gives the same message as a short file.
    EXPECT_EQ(g64_error(dir, far), "Half-track data beyond end of file");

    G64Image image;
    std::string error;
    EXPECT_FALSE(image.load(dir.file("missing.g64"), &error));
    // A missing file gives this short message, with no path in it.
    EXPECT_EQ(error, "no such file");
}

TEST(G64Load, EmptyEntriesAndTheLargestTable) {
    TempDir dir;
    // 168 half-tracks, the upper bound, with the 1571 flag set in the header.
    write_file(dir.file("disk.g71"), g64_file(true, 168, {{0, gcr::TrackData(10, 0x55)}, {5, {}}}));
    G64Image image;
    ASSERT_TRUE(image.load(dir.file("disk.g71"), nullptr));
    EXPECT_TRUE(image.is_1571);
    EXPECT_EQ(image.half_track_count, 168);
    EXPECT_EQ(image.tracks[0].size(), 10u);
    // An entry stored with zero length has a real offset yet empty data, unlike an absent entry.
    EXPECT_TRUE(image.tracks[5].empty());
    EXPECT_NE(image.track_offsets[5], 0u);
}

TEST(G64Bam, NameAndIdConversionAndMissingTrack18) {
    D64Image disk = formatted(Format::D64);
    uint8_t header[256];
    ASSERT_TRUE(disk.read_sector(18, 0, header));
    // Name at 0x90 and ID at 0xA2 of sector 18/0. In the name, 'A' becomes 'a', 0xC2 becomes 'B',
    // '1' stays, 0x05 becomes '.', and 0xA0 ends the name, giving "aB1."; the ID bytes 0xC3 and
    // 0x90 become "C.".
    const uint8_t name[6] = {'A', 0xC2, '1', 0x05, 0xA0, 'X'};
    std::copy(name, name + 6, header + 0x90);
    header[0xA2] = 0xC3;
    header[0xA3] = 0x90;
    ASSERT_TRUE(disk.write_sector(18, 0, header, nullptr));
    G64Image image = raw_image({{34, encode_all(disk)[34]}});
    // The first disk_id call also fills bam_name and sets bam_extracted.
    EXPECT_EQ(image.disk_id(), "C.");
    EXPECT_EQ(image.bam_name, "aB1.");
    EXPECT_TRUE(image.bam_extracted);
    image.tracks[34].clear();
    // Once extracted, the values are kept, so clearing the track changes nothing.
    EXPECT_EQ(image.disk_id(), "C.");  // worked out once

    // With 34 half-tracks, entry 34 is out of range, so the ID falls back to ".." and the name
    // stays empty.
    const G64Image short_image = raw_image({{34, encode_all(disk)[34]}}, 34);
    EXPECT_EQ(short_image.disk_id(), "..");
    EXPECT_TRUE(short_image.bam_name.empty());
}

// ---------------------------------------------------------------------------
// Sector images read from GCR files

TEST(G64SectorImage, EncodedDisksLoadIntoIdenticalSectors) {
    TempDir dir;
    for (Format f : {Format::D64, Format::D71}) {
        SCOPED_TRACE(int(f));
        D64Image disk = sample_disk(f);
        fill_sectors(disk, 99);  // every byte of every sector checked, not only the files
        disk.id_bytes = {0x12, 0x34};
        const bool is_1571 = f == Format::D71;
        const std::string path = dir.file(is_1571 ? "disk.g71" : "disk.g64");
        write_file(path, g64_file(is_1571, is_1571 ? 168 : 84, encode_all(disk)));
        D64Image loaded;
        std::string error;
        // loadFromFile recognises the GCR file and decodes it into sectors; the format follows the
        // 1571 flag and the half-track count.
        ASSERT_TRUE(loaded.loadFromFile(path, &error)) << error;
        EXPECT_EQ(loaded.format, f);
        EXPECT_EQ(loaded.data, disk.data);
        EXPECT_TRUE(loaded.decoded_from_gcr);
        // A freshly decoded image is not marked modified.
        EXPECT_FALSE(loaded.modified);
    }
}

TEST(G64SectorImage, DamagedAndMissingTracksStillLoad) {
    TempDir dir;
    const D64Image disk = sample_disk(Format::D64);
    std::map<int, gcr::TrackData> entries = encode_all(disk);
    entries[34][381 + 10 + 1] ^= 0x5A;  // sector 18/1's header (381 bytes per sector)
    // Drops all of track 17, entry 2 * (17 - 1) = 32.
    entries.erase(2 * (17 - 1));
    // The signature wins over the extension.
    write_file(dir.file("disk.d64"), g64_file(false, 84, entries));
    D64Image loaded;
    ASSERT_TRUE(loaded.loadFromFile(dir.file("disk.d64"), nullptr));
    EXPECT_EQ(sector_bytes(loaded, 18, 0), sector_bytes(disk, 18, 0));
    // Sectors that do not decode, the damaged 18/1 and all of track 17, load as zeros, while the
    // others match the source.
    EXPECT_EQ(sector_bytes(loaded, 18, 1), std::vector<uint8_t>(256, 0));
    EXPECT_EQ(sector_bytes(loaded, 17, 10), std::vector<uint8_t>(256, 0));
    EXPECT_EQ(sector_bytes(loaded, 16, 0), sector_bytes(disk, 16, 0));
    EXPECT_EQ(loaded.disk_name, "MY GAMES");
    // With 18/1 unreadable no entries are recovered, yet the name from the intact 18/0 still
    // loads.
    EXPECT_TRUE(loaded.entries.empty());

    // Without track 18 the directory is empty, and the load still succeeds.
    entries.erase(34);
    write_file(dir.file("notrack.g64"), g64_file(false, 84, entries));
    ASSERT_TRUE(loaded.loadFromFile(dir.file("notrack.g64"), nullptr));
    EXPECT_TRUE(loaded.entries.empty());
    EXPECT_TRUE(loaded.disk_name.empty());

    // A GCR file that does not load is the load's failure.
    std::vector<uint8_t> bad = g64_file(false, 84, entries);
    // Version byte 1 is rejected, and loadFromFile passes on the G64 error unchanged.
    bad[8] = 1;
    write_file(dir.file("bad.d64"), bad);
    std::string error;
    EXPECT_FALSE(loaded.loadFromFile(dir.file("bad.d64"), &error));
    EXPECT_EQ(error, "Unsupported G64 version: 1");
}

// ---------------------------------------------------------------------------
// The DOS shadow

TEST(G64Shadow, CopiesDecodedSectorsAndRebuildsTheBam) {
    D64Image disk = sample_disk(Format::D64);
    // A wrong BAM on disk: the shadow's BAM follows the files instead.
    uint8_t bam[256];
    ASSERT_TRUE(disk.read_sector(18, 0, bam));
    // Byte 4 * 17 and the three after it hold track 17's BAM entry; they are overwritten to claim
    // all 21 sectors free.
    const uint8_t original_count = bam[4 * 17];
    bam[4 * 17] = 21;
    bam[4 * 17 + 1] = bam[4 * 17 + 2] = bam[4 * 17 + 3] = 0xFF;
    ASSERT_TRUE(disk.write_sector(18, 0, bam, nullptr));
    const G64Image raw = raw_image(encode_all(disk), 84, "/games/My Disk.g64");

    D64Image shadow;
    std::string error;
    // The shadow's BAM is rebuilt from the decoded files, so the entry returns to its original
    // count.
    ASSERT_TRUE(gcr_dos_shadow::build_from_raw_gcr(raw, &shadow, &error)) << error;
    EXPECT_EQ(shadow.format, Format::D64);
    EXPECT_TRUE(shadow.decoded_from_gcr);
    // Name and ID come out upper case here, unlike G64Image's bam_name.
    EXPECT_EQ(shadow.disk_name, "MY GAMES");
    EXPECT_EQ(shadow.disk_id, "ZX");
    ASSERT_EQ(shadow.entries.size(), 2u);
    EXPECT_EQ(shadow.loadFileData("WORLD"), pattern(2, 5000));
    EXPECT_EQ(sector_bytes(shadow, 18, 0)[4 * 17], original_count);

    // Failures come in order: a null output, an unloaded image, then a write-protected target.
    EXPECT_FALSE(gcr_dos_shadow::build_from_raw_gcr(raw, nullptr, &error));
    EXPECT_EQ(error, "Output DOS shadow is null");
    EXPECT_FALSE(gcr_dos_shadow::build_from_raw_gcr(G64Image{}, &shadow, &error));
    EXPECT_EQ(error, "Raw GCR image is not loaded");
    D64Image locked;
    locked.write_protected = true;
    EXPECT_FALSE(gcr_dos_shadow::build_from_raw_gcr(raw, &locked, &error));
    EXPECT_EQ(error, "write protect on");
}

TEST(G64Shadow, NamesFromTheFileWhenTheHeaderIsLost) {
    const D64Image disk = sample_disk(Format::D64);
    std::map<int, gcr::TrackData> entries = encode_all(disk);
    entries.erase(34);
    const std::pair<std::string, std::string> cases[] = {
        {"/x/my_disk-2.g64", "MY_DISK-2"}, {"a+b.g64", "A B"}, {"", "RAW GCR"}, {"/x/", "RAW GCR"}};
    for (const auto& [path, name] : cases) {
        SCOPED_TRACE(path);
        D64Image shadow;
        std::string error;
        EXPECT_FALSE(gcr_dos_shadow::build_from_raw_gcr(raw_image(entries, 84, path), &shadow, &error));
        // Other tracks still decode, so the error names the missing directory rather than missing
        // sectors.
        EXPECT_EQ(error, "Raw GCR DOS shadow decoded sectors but did not recover a DOS directory");
        EXPECT_EQ(shadow.disk_name, name);
        EXPECT_EQ(shadow.disk_id, "00");
    }

    D64Image shadow;
    std::string error;
    // A single entry of 100 bytes of 0x55 yields no sectors, which is reported before any
    // directory check.
    EXPECT_FALSE(gcr_dos_shadow::build_from_raw_gcr(raw_image({{0, gcr::TrackData(100, 0x55)}}, 2), &shadow, &error));
    EXPECT_EQ(error, "Raw GCR sector index did not recover any sectors");
}

TEST(G64Shadow, SectorsBeyondTheTrackAreNotCopied) {
    // Track 31 carries the 21 sectors of another disk's track 1; a 17-sector
    // track keeps only sectors 0-16.
    const D64Image disk = sample_disk(Format::D64);
    D64Image donor = formatted(Format::D64);
    fill_sectors(donor, 5);
    std::map<int, gcr::TrackData> entries = encode_all(disk);
    // Entry 60 is track 31, 2 * (31 - 1), and it gets the donor's track 1, which is encoded with
    // 21 sectors.
    ASSERT_TRUE(gcr::EncodeTrack(donor, 1, &entries[60], nullptr));
    D64Image shadow;
    ASSERT_TRUE(gcr_dos_shadow::build_from_raw_gcr(raw_image(entries), &shadow, nullptr));
    // Sectors 0 to 16 of track 31 take the donor's data; the extra ones are dropped, and both
    // directory entries remain.
    for (int s = 0; s < 17; ++s) EXPECT_EQ(sector_bytes(shadow, 31, uint8_t(s)), sector_bytes(donor, 1, uint8_t(s)));
    EXPECT_EQ(shadow.entries.size(), 2u);
}

// ---------------------------------------------------------------------------
// A GCR image written by another tool

TEST(G64Interop, Cc1541GcrOutputDecodesToItsSectorImage) {
    // Skips when cc1541 cannot be found on the PATH.
    if (std::system("command -v cc1541 >/dev/null 2>&1") != 0) GTEST_SKIP() << "cc1541 not installed";
    TempDir dir;
    write_file(dir.file("prog.prg"), pattern(21, 9000));
    const std::string command = "cd '" + dir.path() + "' && cc1541 -q -n 'gcr test' -f 'prog' -w prog.prg -g '" +
                                dir.file("disk.g64") + "' '" + dir.file("disk.d64") + "' >/dev/null 2>&1";
    // cc1541 writes a D64 and a G64 of the same disk holding one 9000-byte file, so the GCR decode
    // must equal the sector image.
    ASSERT_EQ(std::system(command.c_str()), 0);
    D64Image sectors;
    D64Image decoded;
    std::string error;
    ASSERT_TRUE(sectors.loadFromFile(dir.file("disk.d64"), &error)) << error;
    ASSERT_TRUE(decoded.loadFromFile(dir.file("disk.g64"), &error)) << error;
    EXPECT_EQ(decoded.data, sectors.data);
    EXPECT_EQ(decoded.loadFileData("PROG"), pattern(21, 9000));
    G64Image raw;
    ASSERT_TRUE(raw.load(dir.file("disk.g64"), &error)) << error;
    raw.extract_bam_info();
    // The raw image keeps the lower-case name given to cc1541.
    EXPECT_EQ(raw.bam_name, "gcr test");
    D64Image shadow;
    ASSERT_TRUE(gcr_dos_shadow::build_from_raw_gcr(raw, &shadow, &error)) << error;
    EXPECT_EQ(shadow.loadFileData("PROG"), pattern(21, 9000));
}
