#pragma once

#include <cstdint>
#include <vector>

#include "core/drive/gcr.h"

class G64Image;
class GcrSectorIndex;

// Keeps the GCR track under the drive's head: one track per half-track in the
// drive's cache, copied from a mounted raw image or encoded from the sector
// image, with runs of weak bits that read differently on every revolution.
// It refers to the drive's media and cache; it owns only its weak regions.
class DriveSoftTrackController {
public:
    static constexpr uint16_t kFirstHalfTrack = 2;
    static constexpr uint16_t kLastHalfTrack = 169;
    static constexpr size_t kHalfTracks = 170;

    struct WeakRegion {
        uint16_t half_track = 0;
        uint64_t start = 0;
        uint64_t length = 0;
        uint32_t seed = 0;
    };
    struct WeakByteRegion {
        uint16_t half_track = 0;
        uint64_t start = 0;
        uint64_t length = 0;
    };

    const G64Image* g64 = nullptr;
    std::vector<gcr::TrackData>* track_cache = nullptr;
    std::vector<uint64_t>* bit_cursors = nullptr;
    const GcrSectorIndex* sector_index = nullptr;
    std::vector<WeakRegion> weak_regions;
    uint16_t active_half_track = 36;

    // Copies every half-track the raw image holds into the cache; false
    // without a cache or a raw image. The counts are of copies made and of
    // those on odd half-tracks.
    bool preload_attached_image_half_tracks(size_t* count, size_t* odd_count);
    // Each run of at least run_length zero bytes on a cached half-track (one
    // reaching the track's end included); nothing for a length of 0.
    std::vector<WeakByteRegion> detect_weak_regions_in_attached_cache(size_t run_length) const;
    // Replaces the half-track's region (none when length is 0).
    void set_runtime_weak_region(uint16_t half_track, uint64_t start, uint64_t length, uint32_t seed);
};
