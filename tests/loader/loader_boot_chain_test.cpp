// Boot chains of raw disks, read from a drive whose decoded sectors a test
// lays out by hand.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/gcr_sector_index.h"
#include "core/loader/loader_kernal_load.h"
#include "loader/kernal_load_rig.h"

namespace {

using Bytes = std::vector<uint8_t>;
using loadertest::last_sector;

// A sector that links on to (track, sector).
Bytes linked_sector(uint8_t track, uint8_t sector, uint8_t fill) {
    // Bytes 0 and 1 hold the link to the next sector, and every other byte is the fill value.
    Bytes bytes(256, fill);
    bytes[0] = track;
    bytes[1] = sector;
    return bytes;
}

// Each test starts with an empty D64 mounted and an empty GCR sector index; decoded() adds sectors
// only to the index, and in_image() writes only to the D64.
class BootChain : public ::testing::Test {
protected:
    void SetUp() override {
        drive.d64 = std::make_unique<D64Image>();
        std::string error;
        ASSERT_TRUE(drive.d64->create_empty(D64Image::DiskFormat::D64, "raw", "ab", &error)) << error;
        drive.disk_mounted = true;
        drive.sector_index = std::make_unique<GcrSectorIndex>();
    }

    // Each call marks the sector present, copies its bytes, adds it to the track's order list in
    // call order and counts it.
    void decoded(int track, int sector, const Bytes& bytes) {
        GcrSectorIndex::Track& t = drive.sector_index->tracks[size_t(track)];
        t.present[size_t(sector)] = true;
        std::copy(bytes.begin(), bytes.end(), t.data[size_t(sector)].begin());
        t.order[t.order_count++] = uint8_t(sector);
        ++drive.sector_index->sector_count;
    }
    void in_image(int track, int sector, const Bytes& bytes) {
        std::string error;
        ASSERT_TRUE(drive.d64->write_sector(uint8_t(track), uint8_t(sector), bytes.data(), &error)) << error;
    }

    // Both searches default to the wildcard request with no empty-directory condition; track1()
    // searches track 1 only, anywhere() every track.
    std::optional<Bytes> track1(const std::string& request = "*", bool empty_directory = false) {
        return loader_resolve_raw_track1_boot_chain_request(drive, request, empty_directory);
    }
    std::optional<Bytes> anywhere(const std::string& request = "*", bool empty_directory = false) {
        return loader_resolve_raw_boot_chain_request(drive, request, empty_directory);
    }

    Drive15xx drive;
};

}  // namespace

// The result runs from byte 2 of the chain: a two-byte load address and then the data; SetUp() is
// called again for each case so no case sees another's sectors.
TEST_F(BootChain, OneSectorChainsAndTheirLimits) {
    const struct {
        const char* what;
        Bytes body;  // load address and data, from byte 2
        std::optional<Bytes> result;
    } cases[] = {
        {"one data byte", {0x00, 0xC0, 0xA9}, Bytes{0x00, 0xC0, 0xA9}},
        {"no data byte (byte 1 is 3)", {0x00, 0xC0}, std::nullopt},
        {"a load address in zero page", {0x10, 0x00, 0xA9}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh drive per case keeps sectors from earlier cases out of the index.
        SetUp();
        decoded(1, 0, last_sector(c.body));
        EXPECT_EQ(track1(), c.result) << c.what;
        EXPECT_EQ(anywhere(), c.result) << c.what;
    }
}

// "", "*" and "*,1" are answered, while a file name, device suffix ",8" or a doubled star get no
// chain from either search.
TEST_F(BootChain, OnlyWildcardRequestsAreAnswered) {
    decoded(1, 0, last_sector({0x00, 0xC0, 0xA9}));
    for (const char* request : {"", "*", "*,1"}) EXPECT_TRUE(track1(request)) << request;
    for (const char* request : {"BOOT", "*,8", "**"}) {
        EXPECT_FALSE(track1(request)) << request;
        EXPECT_FALSE(anywhere(request)) << request;
    }
}

// The first sector links to (1,3) and loads at $2000; it gives 2 address bytes and 252 data bytes,
// and the last sector gives 2 more, 256 in all.
TEST_F(BootChain, ChainsFollowTheirLinksAndStopAtLoops) {
    Bytes first = linked_sector(1, 3, 0x11);
    first[2] = 0x00;
    first[3] = 0x20;
    decoded(1, 0, first);
    decoded(1, 3, last_sector({0x22, 0x33}));
    const std::optional<Bytes> chain = loader_read_raw_boot_chain(drive, 1, 0);
    ASSERT_TRUE(chain);
    ASSERT_EQ(chain->size(), 2u + 252u + 2u);
    // Bytes 4-255 of the first sector, then 2 up to the last one in use.
    EXPECT_EQ((*chain)[2], 0x11);
    EXPECT_EQ((*chain)[253], 0x11);
    EXPECT_EQ((*chain)[254], 0x22);
    EXPECT_EQ((*chain)[255], 0x33);

    // A sector whose link points back to itself must not be followed forever, so the read gives no
    // result.
    Bytes loop = linked_sector(1, 5, 0x11);
    loop[3] = 0x20;
    decoded(1, 5, loop);
    EXPECT_FALSE(loader_read_raw_boot_chain(drive, 1, 5));
}

// While track 2 is not marked scanned, the missing sector (2,7) is read from the image; once it is
// marked scanned, the index's gap ends the chain.
TEST_F(BootChain, AScannedTrackWithoutTheSectorEndsTheChain) {
    Bytes first = linked_sector(2, 7, 0x11);
    first[3] = 0x20;
    decoded(1, 0, first);
    in_image(2, 7, last_sector({0x44}));
    EXPECT_TRUE(track1()) << "track 2 was not scanned: the sector image answers";
    drive.sector_index->tracks[2].track_kind = GcrSectorIndex::kScanned;
    EXPECT_FALSE(track1());
}

// Sector (1,2) loads at $0000 in zero page, so it has no valid chain; the track 1 search stops
// there, while the all-tracks search goes on to the chain at (5,1), which loads at $3000.
TEST_F(BootChain, TheTrack1SearchStopsWhereTheAllTracksSearchGoesOn) {
    decoded(1, 2, last_sector({0x00, 0x00, 0xEA}));  // listed, but no chain
    decoded(5, 1, last_sector({0x00, 0x30, 0xEA}));
    EXPECT_FALSE(track1());
    EXPECT_EQ(anywhere(), (Bytes{0x00, 0x30, 0xEA}));
}

// Track 1 has nothing in the index, so its sectors are read from the image; both searches return
// (1,4) and not the indexed (5,1), so track 1 is tried first.
TEST_F(BootChain, UnlistedTrack1SectorsAreTriedInOrder) {
    decoded(5, 1, last_sector({0x00, 0x30, 0xEA}));  // the index has decoded something
    in_image(1, 4, last_sector({0x00, 0x40, 0xEA}));
    EXPECT_EQ(track1(), (Bytes{0x00, 0x40, 0xEA}));
    EXPECT_EQ(anywhere(), (Bytes{0x00, 0x40, 0xEA}));
}

TEST_F(BootChain, PreconditionsOfTheSearches) {
    decoded(1, 0, last_sector({0x00, 0xC0, 0xA9}));
    std::string error;
    ASSERT_TRUE(drive.d64->save_prg_file("LISTED", {0x01, 0x08, 0x00}, &error)) << error;
    // With a file in the directory, asking for an empty directory refuses both searches, while
    // false lets track 1 answer; an unmounted disk or a missing sector index (a plain D64) also
    // gives no chain.
    EXPECT_FALSE(track1("*", true)) << "the directory lists a file";
    EXPECT_FALSE(anywhere("*", true));
    EXPECT_TRUE(track1("*", false));
    drive.disk_mounted = false;
    EXPECT_FALSE(track1());
    drive.disk_mounted = true;
    drive.sector_index.reset();  // a plain D64
    EXPECT_FALSE(track1());
    EXPECT_FALSE(anywhere());
}
