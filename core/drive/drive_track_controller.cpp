/*
 * Serves the GCR bytes under the drive's head from the drive's track cache, which is indexed by
 * half-track. An empty cache entry is filled lazily: copied from the raw G64 data, whose entries
 * start at kFirstHalfTrack, or encoded from the sector image. Per-half-track bit cursors stand for
 * the disk's rotation, and the active track's length in bits sets where they wrap. The sector
 * index's scan entries let the head jump to the next sector's data. Weak regions overlay bytes
 * that are hashed from the revolution number, ahead of both the cache and the raw data.
 */
#include "core/drive/drive_track_controller.h"

#include <algorithm>

#include "core/drive/d64_image.h"
#include "core/drive/g64_image.h"

// Cache index h maps to G64 entry h-2, so h=2 (track 1) reads entry 0. A copy overwrites the
// existing cache entry, and empty raw entries are skipped.
bool DriveSoftTrackController::preload_attached_image_half_tracks(size_t* count, size_t* odd_count) {
    size_t copies = 0;
    size_t odd = 0;
    if (track_cache != nullptr && g64 != nullptr) {
        const size_t end = std::min(track_cache->size(), kHalfTracks);
        for (size_t h = kFirstHalfTrack; h < end; ++h) {
            const size_t entry = h - kFirstHalfTrack;
            if (entry >= G64Image::kMaxHalfTracks || g64->tracks[entry].empty()) continue;
            (*track_cache)[h] = g64->tracks[entry];
            ++copies;
            if (h % 2 == 1) ++odd;
        }
    }
    if (count) *count = copies;
    if (odd_count) *odd_count = odd;
    return track_cache != nullptr && g64 != nullptr;
}

std::vector<DriveSoftTrackController::WeakByteRegion>
DriveSoftTrackController::detect_weak_regions_in_attached_cache(size_t run_length) const {
    std::vector<WeakByteRegion> found;
    if (run_length == 0 || track_cache == nullptr) return found;
    const size_t end = std::min(track_cache->size(), kHalfTracks);
    for (size_t h = kFirstHalfTrack; h < end; ++h) {
        const gcr::TrackData& track = (*track_cache)[h];
        size_t i = 0;
        // Counts each run of zero bytes: with run_length 3, bytes 01 00 00 00 05 give a region
        // starting at 1 with length 3.
        while (i < track.size()) {
            if (track[i] != 0) {
                ++i;
                continue;
            }
            const size_t start = i;
            while (i < track.size() && track[i] == 0) ++i;
            if (i - start >= run_length) found.push_back({uint16_t(h), start, i - start});
        }
    }
    return found;
}

void DriveSoftTrackController::set_runtime_weak_region(uint16_t half_track, uint64_t start, uint64_t length,
                                                       uint32_t seed) {
    // Clamped to 2..169; each half-track keeps at most one region, so an older one is removed
    // first.
    half_track = std::clamp(half_track, kFirstHalfTrack, kLastHalfTrack);
    std::erase_if(weak_regions, [&](const WeakRegion& r) { return r.half_track == half_track; });
    if (length != 0) weak_regions.push_back({half_track, start, length, seed});
}

namespace {

// Hash constants of the weak-bit generator: every revolution (epoch) gives
// each byte of a weak run a new value, fixed within the revolution.
constexpr uint32_t kWeakEpochMultiplier = 0x9E3779B9u;
constexpr uint32_t kWeakMix1 = 0x7FEB352Du;
constexpr uint32_t kWeakMix2 = 0x846CA68Bu;
// What the head reads where neither the cache nor the raw image has a byte.
constexpr uint8_t kGapByte = 0x55;
constexpr int kMaxScanTrack = 70;

// Null for a half-track out of range or an empty entry, so callers treat missing and empty raw
// data alike.
const gcr::TrackData* raw_half_track(const G64Image* g64, uint16_t half_track) {
    if (g64 == nullptr || half_track < DriveSoftTrackController::kFirstHalfTrack) return nullptr;
    const size_t entry = size_t(half_track - DriveSoftTrackController::kFirstHalfTrack);
    if (entry >= G64Image::kMaxHalfTracks || g64->tracks[entry].empty()) return nullptr;
    return &g64->tracks[entry];
}

}  // namespace

gcr::TrackData* DriveSoftTrackController::mutable_active_track_with_lazy_encode(bool* copied, std::string*) {
    if (copied) *copied = false;
    if (track_cache == nullptr || active_half_track >= track_cache->size()) return nullptr;
    gcr::TrackData& entry = (*track_cache)[active_half_track];
    // Only an empty entry is filled; a non-empty one, even a modified one, is returned as it is.
    if (entry.empty()) {
        if (const gcr::TrackData* raw = raw_half_track(g64, active_half_track)) {
            entry = *raw;
            if (copied) *copied = true;
        }
    }
    return &entry;
}

gcr::TrackData* DriveSoftTrackController::prepare_active_track_for_rotation(const D64Image* image, bool* encoded,
                                                                            std::string* error) {
    if (encoded) *encoded = false;
    gcr::TrackData* track = mutable_active_track_with_lazy_encode(nullptr, error);
    // Null, or an entry that is already filled, is returned unchanged.
    if (track == nullptr || !track->empty()) return track;
    // A sector image has whole tracks only: odd half-tracks stay empty.
    if (image == nullptr || active_half_track < kFirstHalfTrack || active_half_track % 2 != 0) return track;
    // A half-track that failed to encode is not tried again until invalidate_half_track clears
    // this mark.
    if (active_half_track == unencodable_half_track) return nullptr;
    // The half-track divided by 2 is the track number: half-track 36 gives track 18.
    if (!gcr::EncodeTrack(*image, active_half_track / 2, track, error)) {
        unencodable_half_track = active_half_track;
        return nullptr;
    }
    if (encoded) *encoded = true;
    return track;
}

uint8_t DriveSoftTrackController::active_track_byte_with_runtime_weak_regions(uint64_t byte_index,
                                                                               uint64_t epoch) const {
    // Weak regions come before the cache and the raw data, and the first region that covers the
    // byte wins.
    for (const WeakRegion& region : weak_regions) {
        if (region.half_track != active_half_track || byte_index < region.start ||
            byte_index - region.start >= region.length) {
            continue;
        }
        // The byte is a function of epoch, index, half-track and seed only, so the same revolution
        // reads the same value.
        uint32_t h = uint32_t(epoch) * kWeakEpochMultiplier ^ uint32_t(byte_index) ^
                     (uint32_t(active_half_track) << 24) ^ region.seed;
        h ^= h >> 16;
        h *= kWeakMix1;
        h ^= h >> 15;
        h *= kWeakMix2;
        h ^= h >> 16;
        return uint8_t(h);
    }
    if (track_cache != nullptr && active_half_track < track_cache->size()) {
        const gcr::TrackData& cached = (*track_cache)[active_half_track];
        // Once a cached track exists, reads beyond its end give the gap byte rather than falling
        // through to the raw data.
        if (!cached.empty()) return byte_index < cached.size() ? cached[byte_index] : kGapByte;
    }
    const gcr::TrackData* raw = raw_half_track(g64, active_half_track);
    return raw != nullptr && byte_index < raw->size() ? (*raw)[byte_index] : kGapByte;
}

namespace {

// The length in bits of what the head reads: the cached track if it is filled, else the raw one,
// else 0.
uint64_t active_track_bits(const DriveSoftTrackController& c) {
    if (c.track_cache != nullptr && c.active_half_track < c.track_cache->size()) {
        const gcr::TrackData& cached = (*c.track_cache)[c.active_half_track];
        if (!cached.empty()) return uint64_t(cached.size()) * 8;
    }
    const gcr::TrackData* raw = raw_half_track(c.g64, c.active_half_track);
    return raw != nullptr ? uint64_t(raw->size()) * 8 : 0;
}

}  // namespace

uint64_t DriveSoftTrackController::advance_active_bit_cursor(uint64_t bits) {
    if (bit_cursors == nullptr) return 0;
    const size_t cache_size = track_cache != nullptr ? track_cache->size() : 0;
    // When the cursor list and the cache differ in size, every cursor is reset to 0.
    if (bit_cursors->size() != cache_size) bit_cursors->assign(cache_size, 0);
    if (active_half_track >= bit_cursors->size()) return 0;
    uint64_t& cursor = (*bit_cursors)[active_half_track];
    const uint64_t length = active_track_bits(*this);
    // Wraps at the track's end: with 50,000 bits, 49,990 plus 20 gives 10. With no track the
    // cursor stays at 0.
    cursor = length != 0 ? (cursor + bits) % length : 0;
    return cursor;
}

void DriveSoftTrackController::invalidate_half_track(uint16_t half_track) {
    if (track_cache != nullptr && half_track < track_cache->size()) (*track_cache)[half_track].clear();
    // Clearing the mark lets the next prepare call try encoding this half-track again.
    if (unencodable_half_track == half_track) unencodable_half_track = 0;
}

bool DriveSoftTrackController::read_next_active_track_scan_entry(GcrSectorIndex::TrackScanEntry* entry,
                                                                 size_t* place, uint64_t* distance) const {
    if (sector_index == nullptr) return false;
    // Half-tracks below 3 read track 1; others read half-track / 2, capped at 70, so half-track 37
    // gives track 18.
    const int track = active_half_track < 3 ? 1 : std::min<int>(active_half_track / 2, kMaxScanTrack);
    const GcrSectorIndex::Track& scanned = sector_index->tracks[size_t(track)];
    if (scanned.track_kind != GcrSectorIndex::kScanned || scanned.order_count == 0) return false;

    uint64_t head = 0;
    if (bit_cursors != nullptr && active_half_track < bit_cursors->size()) head = (*bit_cursors)[active_half_track];
    // The first data block at or after the head, else the first of the next revolution.
    int ahead = -1;
    int first = -1;
    // ahead ends as the entry with the smallest data position at or after the head; first ends as
    // the smallest overall.
    for (int k = 0; k < scanned.order_count; ++k) {
        const uint64_t at = scanned.positions[scanned.order[size_t(k)]].data_position;
        if (at >= head && (ahead < 0 || at < scanned.positions[scanned.order[size_t(ahead)]].data_position)) ahead = k;
        if (first < 0 || at < scanned.positions[scanned.order[size_t(first)]].data_position) first = k;
    }
    const int chosen = ahead >= 0 ? ahead : first;
    const GcrSectorIndex::TrackScanEntry& found = scanned.positions[scanned.order[size_t(chosen)]];
    if (entry) *entry = found;
    if (place) *place = size_t(chosen);
    if (distance) {
        *distance = found.data_position >= head ? found.data_position - head
                                                : found.data_position + active_track_bits(*this) - head;
    }
    return true;
}

bool DriveSoftTrackController::read_and_advance_next_active_track_scan_entry(GcrSectorIndex::TrackScanEntry* entry,
                                                                             size_t* place, uint64_t* distance) {
    GcrSectorIndex::TrackScanEntry found;
    if (!read_next_active_track_scan_entry(&found, place, distance)) return false;
    if (entry) *entry = found;
    if (bit_cursors != nullptr && active_half_track < bit_cursors->size()) {
        const uint64_t length = active_track_bits(*this);
        (*bit_cursors)[active_half_track] = length != 0 ? (found.data_position + 1) % length : found.data_position + 1;
    }
    return true;
}
