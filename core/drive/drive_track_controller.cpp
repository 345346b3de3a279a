#include "core/drive/drive_track_controller.h"

#include <algorithm>

#include "core/drive/g64_image.h"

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
    half_track = std::clamp(half_track, kFirstHalfTrack, kLastHalfTrack);
    std::erase_if(weak_regions, [&](const WeakRegion& r) { return r.half_track == half_track; });
    if (length != 0) weak_regions.push_back({half_track, start, length, seed});
}
