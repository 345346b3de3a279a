/*
 * Checks the GCR layer end to end. patterned() builds a formatted D64 or D71 image with filled
 * sectors and chosen ID bytes. EncodeTrack turns one track into a bitstream, and ScanTrackSectors
 * and DecodeSectorFromTrack read it back, with sector contents compared through sector_bytes.
 * header_bit gives the bit where each encoded header block starts, so tests can check reported
 * positions and damage one sector on purpose. SectorSpec writes a single sector code by code so
 * each error message can be provoked alone. The last tests put encoded tracks into a G64Image at
 * half-track entries and check what GcrSectorIndex recovers.
 */
#include <gtest/gtest.h>

#include "core/drive/d64_image.h"
#include "core/drive/g64_image.h"
#include "core/drive/gcr.h"
#include "core/drive/gcr_sector_index.h"
#include "drive/disk_fixtures.h"

using namespace disktest;

namespace {

// Sets the two ID bytes last, after formatting and filling, so the test chooses what every encoded
// header carries and can read it back.
D64Image patterned(Format format, uint8_t id0, uint8_t id1) {
    D64Image image = formatted(format);
    fill_sectors(image, 42);
    image.id_bytes = {id0, id1};
    return image;
}

// Uses EXPECT rather than ASSERT because it returns a value; on failure the test goes on with
// whatever bits EncodeTrack left, and the message shows the error text.
gcr::TrackData encoded(const D64Image& image, int track) {
    gcr::TrackData bits;
    std::string error;
    EXPECT_TRUE(gcr::EncodeTrack(image, track, &bits, &error)) << error;
    return bits;
}

// Bit offset of sector s's header block (just after its sync) in an encoded track.
size_t header_bit(int track, int s) {
    // Tracks 36 to 70 are the second side and reuse the zones of tracks 1 to 35, so track 40 is
    // sized like track 5.
    const int table = track > 35 ? track - 35 : track;
    // Each zone's gap makes a track hold exactly its sectors with no bytes left over: track 1 has
    // 21 sectors of 364 + 8 = 372 bytes, 7812 in all, the length TrackOneLayoutAndLengths expects.
    const int gap = table <= 17 ? 8 : table <= 24 ? 17 : table <= 30 ? 12 : 9;
    // A sector takes 10 sync + 10 header + 9 gap + 10 sync + 325 data bytes = 364, plus its zone
    // gap; the added 10 skips the header's sync. Track 1, sector 2: (2 * 372 + 10) * 8 = 6032.
    return (size_t(s) * size_t(364 + gap) + 10) * 8;
}

// Flips the bits of one GCR byte-pair inside a block.
void damage(gcr::TrackData& bits, size_t bit) { bits[bit / 8 + 1] ^= 0x5A; }

// Requires the decode to fail and hands back its message, so tests compare only the text.
std::string decode_error(const gcr::TrackData& bits, uint8_t sector) {
    gcr::DecodedSector out;
    std::string error;
    EXPECT_FALSE(gcr::DecodeSectorFromTrack(bits, sector, &out, &error));
    return error;
}

}  // namespace

// Ten bits for the GCR byte, then five, eight and five make 28: 0101001001 10101 11111111 01010
// regroups as 01010010 01101011 11111110 1010, and Flush pads the last four bits with zeros to
// give 0xA0.
TEST(GcrBitstream, CodesAndBytesPackMostSignificantFirst) {
    gcr::TrackData out;
    gcr::BitstreamBuilder builder(out);
    builder.WriteGcrByte(0x08);  // 01010 01001
    builder.WriteCode(0x15);     // 10101
    builder.WriteRawByte(0xFF);
    builder.WriteCode(0x0A);  // 01010 -> 28 bits, flushed left-aligned
    builder.Flush();
    EXPECT_EQ(out, (gcr::TrackData{0x52, 0x6B, 0xFE, 0xA0}));
}

TEST(GcrEncode, TrackOneLayoutAndLengths) {
    const D64Image image = patterned(Format::D64, 0, 0);
    const gcr::TrackData track1 = encoded(image, 1);
    ASSERT_EQ(track1.size(), 7812u);
    // Ten 0xFF sync bytes, the header's 8 bytes as 10 GCR bytes, nine 0x55 gap bytes, then the
    // first 0xFF of the data block's sync.
    const gcr::TrackData start = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                  0x52, 0x54, 0xB5, 0x29, 0x4B, 0x52, 0x94, 0xA5, 0x55, 0x55,
                                  0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55, 0xFF};
    EXPECT_TRUE(std::equal(start.begin(), start.end(), track1.begin()));

    // Each pair sits at a zone edge, and every length is sectors times (364 + gap): 19 * 381 =
    // 7239, 18 * 376 = 6768, 17 * 373 = 6341.
    const std::pair<int, size_t> lengths[] = {{17, 7812}, {18, 7239}, {24, 7239}, {25, 6768}, {30, 6768}, {31, 6341}, {35, 6341}};
    for (const auto& [track, size] : lengths) EXPECT_EQ(encoded(image, track).size(), size) << track;
}

// On a D71, track 40 is laid out like track 5 (21 sectors, 7812 bytes), but its headers carry 40,
// not 5.
TEST(GcrEncode, SecondSideUsesItsZoneAndFullTrackNumber) {
    const D64Image image = patterned(Format::D71, 1, 2);
    const gcr::TrackData track40 = encoded(image, 40);
    EXPECT_EQ(track40.size(), 7812u);
    std::vector<gcr::ScannedSector> sectors;
    ASSERT_TRUE(gcr::ScanTrackSectors(track40, &sectors, nullptr));
    ASSERT_EQ(sectors.size(), 21u);
    for (const gcr::ScannedSector& s : sectors) EXPECT_EQ(s.track, 40);
}

TEST(GcrEncode, Refusals) {
    const D64Image d64 = patterned(Format::D64, 0, 0);
    gcr::TrackData out = {1, 2, 3};
    std::string error;
    // Tracks 71 and 0 are refused by number; track 36 passes that check, but a D64 has no such
    // sector, so the error comes from reading it.
    EXPECT_FALSE(gcr::EncodeTrack(d64, 71, &out, &error));
    EXPECT_EQ(error, "Invalid track number: 71");
    EXPECT_FALSE(gcr::EncodeTrack(d64, 0, &out, &error));
    EXPECT_EQ(error, "Invalid track number: 0");
    EXPECT_FALSE(gcr::EncodeTrack(d64, 36, &out, &error));  // beyond a D64
    EXPECT_EQ(error, "Failed to read sector 0 on track 36");
    // The failed calls leave the output buffer as it was.
    EXPECT_EQ(out, (gcr::TrackData{1, 2, 3}));
    // A null output pointer also fails.
    EXPECT_FALSE(gcr::EncodeTrack(d64, 1, nullptr, &error));
}

// In an encoded track the header sync ends exactly where the header block starts. The data block
// begins 10 header bytes, 9 gap bytes and 10 sync bytes later: track 1, sector 0 gives header bit
// 80 and data bit 312.
TEST(GcrRoundTrip, EveryTrackOfAD64AndAD71) {
    for (Format f : {Format::D64, Format::D71}) {
        const D64Image image = patterned(f, 0x41, 0x42);
        for (int t = 1; t <= image.total_tracks(); ++t) {
            SCOPED_TRACE(t);
            const gcr::TrackData bits = encoded(image, t);
            std::vector<gcr::ScannedSector> sectors;
            ASSERT_TRUE(gcr::ScanTrackSectors(bits, &sectors, nullptr));
            ASSERT_EQ(sectors.size(), image.sectors_on_track(uint8_t(t)));
            for (size_t s = 0; s < sectors.size(); ++s) {
                EXPECT_EQ(sectors[s].sector, s);
                EXPECT_EQ(sectors[s].track, t);
                EXPECT_EQ(sectors[s].id0, 0x41);
                EXPECT_EQ(sectors[s].id1, 0x42);
                const std::vector<uint8_t> expected = sector_bytes(image, uint8_t(t), uint8_t(s));
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), sectors[s].data.begin()));
                EXPECT_EQ(sectors[s].header_position, header_bit(t, int(s)));
                EXPECT_EQ(sectors[s].header_sync_end, sectors[s].header_position);
                EXPECT_EQ(sectors[s].data_position, header_bit(t, int(s)) + (10 + 9 + 10) * 8);
            }
        }
    }
}

// The reported checksum is the XOR of the 256 data bytes, recomputed here. Without an output
// pointer the call fails even though the sector is there.
TEST(GcrDecode, FindsOneSectorWithItsIds) {
    const D64Image image = patterned(Format::D64, 0x30, 0x31);
    const gcr::TrackData bits = encoded(image, 7);
    gcr::DecodedSector out;
    ASSERT_TRUE(gcr::DecodeSectorFromTrack(bits, 5, &out, nullptr));
    EXPECT_EQ(out.sector, 5);
    EXPECT_EQ(out.track, 7);
    EXPECT_EQ(out.id0, 0x30);
    EXPECT_EQ(out.id1, 0x31);
    const std::vector<uint8_t> expected = sector_bytes(image, 7, 5);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.data.begin()));
    uint8_t sum = 0;
    for (uint8_t b : expected) sum ^= b;
    EXPECT_EQ(out.checksum, sum);
    EXPECT_FALSE(gcr::DecodeSectorFromTrack(bits, 5, nullptr, nullptr));
}

// One sector written code by code, so each part can be broken on its own.
struct SectorSpec {
    // Byte 0 is the header mark and byte 1 the XOR of bytes 2 to 5 (0 ^ 1 ^ 0 ^ 0 = 1); decoding
    // this header finds it as sector 0.
    std::array<uint8_t, 8> header = {0x08, 0x00 ^ 1, 0x00, 0x01, 0x00, 0x00, 0x0F, 0x0F};
    // All-zero data keeps the checksum, the last byte, at 0; the constructor sets the 0x07 mark.
    std::vector<uint8_t> block = std::vector<uint8_t>(258, 0x00);  // mark, 256 bytes, checksum
    bool data_sync = true;
    // Two five-bit codes fill the ten bits of one GCR byte, so every later field stays at its
    // usual bit position; -1 leaves every byte intact.
    int bad_header_byte = -1;  // written as two invalid codes
    int bad_data_byte = -1;

    SectorSpec() { block[0] = 0x07; }

    // Writes 10 sync bytes, the header, 9 gap bytes, 10 data sync bytes and the data block, then
    // two more GCR bytes and 8 gap bytes before the final flush.
    gcr::TrackData bits() const {
        gcr::TrackData out;
        gcr::BitstreamBuilder b(out);
        auto bytes = [&](const uint8_t* p, size_t n, int bad) {
            for (size_t i = 0; i < n; ++i) {
                if (int(i) == bad) {
                    b.WriteCode(0);
                    b.WriteCode(0);
                } else {
                    b.WriteGcrByte(p[i]);
                }
            }
        };
        for (int i = 0; i < 10; ++i) b.WriteRawByte(0xFF);
        bytes(header.data(), header.size(), bad_header_byte);
        for (int i = 0; i < 9; ++i) b.WriteRawByte(0x55);
        // Without data sync the ten bytes become gap bytes, so the stream keeps the same length.
        for (int i = 0; i < 10; ++i) b.WriteRawByte(data_sync ? 0xFF : 0x55);
        bytes(block.data(), block.size(), bad_data_byte);
        b.WriteGcrByte(0);
        b.WriteGcrByte(0);
        for (int i = 0; i < 8; ++i) b.WriteRawByte(0x55);
        b.Flush();
        return out;
    }
};

// An all-0xFF track reports the same message as one without any 0xFF at all.
TEST(GcrDecode, EveryFailureMessage) {
    EXPECT_EQ(decode_error({}, 0), "Track data is empty");
    EXPECT_EQ(decode_error(gcr::TrackData(100, 0x00), 0), "No sync mark found");
    EXPECT_EQ(decode_error(gcr::TrackData(100, 0xFF), 0), "No sync mark found");
    // The first failure met is sector 0's data block, read as a header.
    const D64Image image = patterned(Format::D64, 0, 0);
    // Track 1 holds sectors 0 to 20, so no header matches 21 and the search goes past every real
    // header.
    EXPECT_EQ(decode_error(encoded(image, 1), 21), "Missing header mark");

    gcr::DecodedSector out;
    // The unspoiled sector must decode, so each failure below comes from its one change alone.
    ASSERT_TRUE(gcr::DecodeSectorFromTrack(SectorSpec().bits(), 0, &out, nullptr));
    struct Case {
        std::string error;
        void (*spoil)(SectorSpec&);
    };
    // Flipping a bit of the header checksum, putting a 1 into all-zero data under a zero checksum,
    // or changing either mark each fails a different check; bad byte 200 lies inside the 258-byte
    // data block.
    const Case cases[] = {
        {"Failed to decode header block", [](SectorSpec& s) { s.bad_header_byte = 3; }},
        {"Missing header mark", [](SectorSpec& s) { s.header[0] = 0x09; }},
        {"Header checksum mismatch", [](SectorSpec& s) { s.header[1] ^= 0x10; }},
        {"No data sync found", [](SectorSpec& s) { s.data_sync = false; }},
        {"Failed to decode data block", [](SectorSpec& s) { s.bad_data_byte = 200; }},
        {"Missing data mark", [](SectorSpec& s) { s.block[0] = 0x06; }},
        {"Data checksum mismatch", [](SectorSpec& s) { s.block[100] = 0x01; }},
    };
    // For a track holding only this sector, the whole-track scan must fail with the same message
    // as decoding by number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        SectorSpec spec;
        c.spoil(spec);
        EXPECT_EQ(decode_error(spec.bits(), 0), c.error);
        std::vector<gcr::ScannedSector> scanned;
        std::string error;
        EXPECT_FALSE(gcr::ScanTrackSectors(spec.bits(), &scanned, &error));
        EXPECT_EQ(error, c.error);
    }
}

// The damage lands in the second byte of sector 4's header block; the scan skips that sector and
// still returns the other 20 of track 3's 21.
TEST(GcrDecode, DamagedHeaderLeavesTheOtherSectorsReadable) {
    const D64Image image = patterned(Format::D64, 0, 0);
    gcr::TrackData bits = encoded(image, 3);
    damage(bits, header_bit(3, 4));
    std::vector<gcr::ScannedSector> sectors;
    ASSERT_TRUE(gcr::ScanTrackSectors(bits, &sectors, nullptr));
    ASSERT_EQ(sectors.size(), 20u);
    for (const gcr::ScannedSector& s : sectors) EXPECT_NE(s.sector, 4);
    gcr::DecodedSector out;
    EXPECT_FALSE(gcr::DecodeSectorFromTrack(bits, 4, &out, nullptr));
    EXPECT_TRUE(gcr::DecodeSectorFromTrack(bits, 5, &out, nullptr));
}

TEST(GcrDecode, SyncAcrossTheTrackEndIsFound) {
    const D64Image image = patterned(Format::D64, 0, 0);
    // Track 20 is in the 19-sector zone.
    const gcr::TrackData bits = encoded(image, 20);
    // Start the track in the middle of sector 0's header sync.
    gcr::TrackData rotated(bits.begin() + 5, bits.end());
    // Five sync bytes now sit at the end and five at the start, so sector 0's sync is only whole
    // when the scan wraps; its header then starts at byte 5.
    rotated.insert(rotated.end(), bits.begin(), bits.begin() + 5);
    std::vector<gcr::ScannedSector> sectors;
    ASSERT_TRUE(gcr::ScanTrackSectors(rotated, &sectors, nullptr));
    EXPECT_EQ(sectors.size(), 19u);
    EXPECT_EQ(sectors.front().sector, 0);
    EXPECT_EQ(sectors.front().header_position, 5u * 8);
    // Starting exactly after the first sync: nothing is found twice.
    gcr::TrackData late(bits.begin() + 10, bits.end());
    // All ten sync bytes now sit at the end and the header at bit 0, so sector 0 must be found
    // once, through the wrap, and not again at the start.
    late.insert(late.end(), bits.begin(), bits.begin() + 10);
    ASSERT_TRUE(gcr::ScanTrackSectors(late, &sectors, nullptr));
    EXPECT_EQ(sectors.size(), 19u);
}

// The scan reads whole bytes where it can: blocks that start at any bit of a
// byte, and a sync cut by the track's end at any bit, must read as before.
TEST(GcrScan, BlocksAtEveryBitOffsetAreFound) {
    const D64Image image = patterned(Format::D64, 0x30, 0x31);
    const gcr::TrackData bits = encoded(image, 31);
    const size_t length = bits.size() * 8;
    // Bit i of the track, counted from the most significant bit of byte 0.
    const auto bit = [&](size_t i) { return (bits[i / 8] >> (7 - i % 8)) & 1; };
    // Every bit moved by `shift`: back by up to 5 bytes (the first header's
    // sync then crosses the track's end) and on by up to 4, at every bit.
    for (int shift = -40; shift < 32; ++shift) {
        SCOPED_TRACE(shift);
        gcr::TrackData rotated(bits.size(), 0);
        for (size_t i = 0; i < length; ++i) {
            // Rotated bit i is original bit (i - shift) modulo length, so every block moves on by
            // shift bits. Since shift + 40 runs from 0 to 71, the unsigned subtraction never goes
            // below zero. At shift -40, sector 0's sync starts 40 bits before the track's end and
            // its header lands at bit 40.
            if (bit((i + length - size_t(shift + 40) + 40) % length)) rotated[i / 8] |= uint8_t(0x80 >> (i % 8));
        }
        std::vector<gcr::ScannedSector> sectors;
        ASSERT_TRUE(gcr::ScanTrackSectors(rotated, &sectors, nullptr));
        // Track 31 is in the 17-sector zone.
        ASSERT_EQ(sectors.size(), 17u);
        for (size_t s = 0; s < sectors.size(); ++s) {
            EXPECT_EQ(sectors[s].sector, s);
            // Signed arithmetic lets shift be negative; the smallest result, sector 0 at shift
            // -40, is 80 - 40 = 40.
            EXPECT_EQ(sectors[s].header_position, uint64_t(int64_t(header_bit(31, int(s))) + shift));
            EXPECT_EQ(sectors[s].data_position, uint64_t(int64_t(header_bit(31, int(s))) + shift + (10 + 9 + 10) * 8));
            const std::vector<uint8_t> expected = sector_bytes(image, 31, uint8_t(s));
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sectors[s].data.begin()));
        }
        gcr::DecodedSector last;
        // Decoding by number must also work on every shifted track.
        EXPECT_TRUE(gcr::DecodeSectorFromTrack(rotated, 16, &last, nullptr));
    }
}

TEST(GcrScan, FailureMessages) {
    // Starts non-empty to show that a failed scan clears the output.
    std::vector<gcr::ScannedSector> out(3);
    std::string error;
    EXPECT_FALSE(gcr::ScanTrackSectors({}, &out, &error));
    EXPECT_EQ(error, "Track data is empty");
    EXPECT_TRUE(out.empty());
    // With no sync at all, the scan's message differs from the one DecodeSectorFromTrack gives for
    // such a track.
    EXPECT_FALSE(gcr::ScanTrackSectors(gcr::TrackData(50, 0), &out, &error));
    EXPECT_EQ(error, "No decodable sectors found");
    // A sync followed by zero bytes leads to a block that cannot be decoded as a header.
    gcr::TrackData sync_then_junk(10, 0xFF);
    sync_then_junk.resize(40, 0x00);
    EXPECT_FALSE(gcr::ScanTrackSectors(sync_then_junk, &out, &error));
    EXPECT_EQ(error, "Failed to decode header block");
    EXPECT_FALSE(gcr::ScanTrackSectors({}, nullptr, nullptr));
}

TEST(GcrScan, TinyAndOddTracksEnd) {
    // Every size is far shorter than one sector's 364 bytes, so whatever the fill, both calls must
    // fail.
    for (size_t size : {1u, 2u, 9u, 13u}) {
        for (uint8_t fill : {0x00, 0xFF, 0x7F, 0xFE, 0x55}) {
            gcr::TrackData bits(size, fill);
            std::vector<gcr::ScannedSector> out;
            EXPECT_FALSE(gcr::ScanTrackSectors(bits, &out, nullptr));
            gcr::DecodedSector one;
            EXPECT_FALSE(gcr::DecodeSectorFromTrack(bits, 0, &one, nullptr));
        }
    }
}

// ---------------------------------------------------------------------------
// Sector index

TEST(GcrSectorIndex, IndexesEverySectorWithPlacesAndKinds) {
    const D64Image image = patterned(Format::D64, 0, 0);
    // Entries are keyed by half-track, so track t sits at 2 * (t - 1).
    std::map<int, gcr::TrackData> entries = encode_all(image);
    entries.erase(2 * (5 - 1));                       // track 5 missing
    damage(entries[2 * (6 - 1)], header_bit(6, 2));   // track 6: one header broken
    entries[2 * (7 - 1)] = gcr::TrackData(500, 0x00);  // track 7: no sync at all
    G64Image raw;
    raw.loaded = true;
    // 84 half-tracks are 42 whole tracks.
    raw.half_track_count = 84;
    for (const auto& [entry, bits] : entries) raw.tracks[size_t(entry)] = bits;

    GcrSectorIndex index;
    std::string error;
    ASSERT_TRUE(index.build_from_image(raw, &error)) << error;
    EXPECT_FALSE(index.double_sided);
    // A D64 has 683 sectors; track 5 loses 21, track 6 one and track 7 all 21.
    EXPECT_EQ(index.sector_count, 683u - 21 - 1 - 21);
    EXPECT_EQ(index.tracks[1].track_kind, GcrSectorIndex::kScanned);
    // A missing track and a track without sync are both reported as nothing found.
    EXPECT_EQ(index.tracks[5].track_kind, GcrSectorIndex::kNothingFound);
    EXPECT_EQ(index.tracks[7].track_kind, GcrSectorIndex::kNothingFound);
    EXPECT_EQ(index.sectors_on_track(6).size(), 20u);
    EXPECT_TRUE(index.sectors_on_track(5).empty());
    // Track numbers out of range (0, 71, and 36 on a one-sided image) and a sector whose header
    // was damaged give no sectors and no data.
    EXPECT_TRUE(index.sectors_on_track(71).empty());
    EXPECT_EQ(index.sector_data(6, 2), nullptr);
    EXPECT_EQ(index.sector_data(0, 0), nullptr);
    EXPECT_EQ(index.sector_data(36, 0), nullptr);

    // Track 9 was encoded from sector 0 onwards, so the scan order matches sector numbers and
    // sector 3's header sits where header_bit puts it.
    const GcrSectorIndex::Track& t9 = index.tracks[9];
    EXPECT_EQ(t9.order_count, 21);
    EXPECT_EQ(t9.order[3], 3);
    EXPECT_EQ(t9.positions[3].sector, 3);
    EXPECT_EQ(t9.positions[3].header_position, header_bit(9, 3));
    const std::vector<uint8_t> expected = sector_bytes(image, 9, 3);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), index.sector_data(9, 3)));
}

TEST(GcrSectorIndex, DoubleSidedAndFailures) {
    const D64Image image = patterned(Format::D71, 0, 0);
    G64Image raw;
    raw.loaded = true;
    // is_1571 with 168 half-tracks makes the index treat the image as double-sided.
    raw.is_1571 = true;
    raw.half_track_count = 168;
    // Only track 53 is present; it is side two's track 18 and so has 19 sectors.
    raw.tracks[2 * (53 - 1)] = encoded(image, 53);
    GcrSectorIndex index;
    ASSERT_TRUE(index.build_from_image(raw, nullptr));
    EXPECT_TRUE(index.double_sided);
    EXPECT_EQ(index.sector_count, 19u);
    EXPECT_EQ(index.sectors_on_track(53).size(), 19u);
    const std::vector<uint8_t> expected = sector_bytes(image, 53, 18);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), index.sector_data(53, 18)));

    G64Image empty;
    std::string error;
    // A failed build resets the index, so the 19 sectors found before are gone.
    EXPECT_FALSE(index.build_from_image(empty, &error));
    EXPECT_EQ(error, "Raw GCR image is not loaded");
    EXPECT_EQ(index.sector_count, 0u);
    G64Image junk;
    junk.loaded = true;
    junk.half_track_count = 2;
    // 0x55 bytes hold no sync, so no sector is recovered.
    junk.tracks[0] = gcr::TrackData(100, 0x55);
    EXPECT_FALSE(index.build_from_image(junk, &error));
    EXPECT_EQ(error, "Raw GCR sector index did not recover any sectors");
}
