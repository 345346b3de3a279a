#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/drive/gcr.h"
#include "core/drive/gcr_sector_index.h"

class D64Image;
class G64Image;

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
    // A half-track of the sector image that would not encode: the head stays
    // over no bits there without trying again every cycle. 0 for none.
    uint16_t unencodable_half_track = 0;

    // The cached track under the head, filled lazily: copied from the raw
    // image, else encoded from the sector image (even half-tracks only). Null
    // without a cache, beyond it, or when the encoding fails.
    gcr::TrackData* prepare_active_track_for_rotation(const D64Image* image, bool* encoded = nullptr,
                                                      std::string* error = nullptr);
    // The cache entry under the head, an empty one filled from the raw image.
    gcr::TrackData* mutable_active_track_with_lazy_encode(bool* copied = nullptr, std::string* error = nullptr);
    // Byte i of the track under the head; inside a weak region a hash of the
    // revolution (epoch), so it reads alike within one and differently after.
    uint8_t active_track_byte_with_runtime_weak_regions(uint64_t byte_index, uint64_t epoch) const;
    // Moves the head's bit position on, wrapping at the track's end.
    uint64_t advance_active_bit_cursor(uint64_t bits);
    // Empties a cached half-track so that it is built again from the image.
    void invalidate_half_track(uint16_t half_track);
    // The scanned sector whose data passes the head next (raw images only):
    // its entry, its place in the track's list and the bits until its data.
    bool read_next_active_track_scan_entry(GcrSectorIndex::TrackScanEntry* entry, size_t* place,
                                           uint64_t* distance) const;
    // The same, and the head moves to the bit after that sector's data start.
    bool read_and_advance_next_active_track_scan_entry(GcrSectorIndex::TrackScanEntry* entry, size_t* place,
                                                       uint64_t* distance);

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
