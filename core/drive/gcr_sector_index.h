#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class G64Image;

// Every sector that decodes from a raw GCR image, by track 1-70 and sector 0-20.
class GcrSectorIndex {
public:
    static constexpr int kMaxTracks = 70;
    static constexpr int kMaxSectors = 21;

    // Where a sector's blocks start on its track (see gcr::ScannedSector).
    struct TrackScanEntry {
        uint8_t sector = 0;
        uint64_t header_position = 0;
        uint64_t header_sync_end = 0;
        uint64_t data_position = 0;
        uint64_t data_sync_end = 0;
    };

    enum TrackKind : uint8_t {
        kNothingFound = 0,
        kFoundByNumber = 1,  // the scan failed; sectors were found one by one
        kScanned = 2,  // the scan located sectors by their headers
    };

    struct Track {
        std::array<bool, kMaxSectors> present{};
        std::array<std::array<uint8_t, 256>, kMaxSectors> data{};
        // Zero for sectors found by number.
        std::array<TrackScanEntry, kMaxSectors> positions{};
        // Sector numbers in the order they were added.
        std::array<uint8_t, kMaxSectors> order{};
        uint8_t order_count = 0;
        uint8_t track_kind = kNothingFound;
    };

    GcrSectorIndex();

    bool double_sided = false;
    uint32_t sector_count = 0;
    // Indexed by track; entry 0 stays empty.
    std::vector<Track> tracks;

    bool build_from_image(const G64Image& raw_image, std::string* error);
    // Sector numbers present on track 1-70, ascending; empty for other tracks.
    std::vector<uint8_t> sectors_on_track(int track) const;
    // The decoded bytes of a sector, or null when the index does not hold it.
    const uint8_t* sector_data(int track, int sector) const;
};
