#include "core/drive/gcr_sector_index.h"

#include <algorithm>

#include "core/drive/g64_image.h"
#include "core/drive/gcr.h"

GcrSectorIndex::GcrSectorIndex() : tracks(kMaxTracks + 1) {}

bool GcrSectorIndex::build_from_image(const G64Image& raw_image, std::string* error) {
    double_sided = false;
    sector_count = 0;
    std::fill(tracks.begin(), tracks.end(), Track{});
    if (!raw_image.loaded) {
        if (error) *error = "Raw GCR image is not loaded";
        return false;
    }
    double_sided = raw_image.is_1571;
    const int last_track = double_sided ? 70 : 35;
    for (int t = 1; t <= last_track; ++t) {
        const std::vector<uint8_t>* bits = raw_image.whole_track(t);
        if (!bits) continue;
        Track& track = tracks[size_t(t)];
        const int sectors = gcr::sectors_per_track(t);
        auto add = [&](const gcr::DecodedSector& decoded, const TrackScanEntry& where) {
            track.present[decoded.sector] = true;
            track.data[decoded.sector] = decoded.data;
            track.positions[decoded.sector] = where;
            track.order[track.order_count++] = decoded.sector;
            ++sector_count;
        };

        // The header's track byte is not compared: copied disks often carry
        // another track's headers. A sector number met twice keeps its first
        // copy, as a search by number would find it.
        std::vector<gcr::ScannedSector> scanned;
        const bool scan_ok = gcr::ScanTrackSectors(*bits, &scanned, nullptr);
        for (const gcr::ScannedSector& s : scanned) {
            if (s.sector >= sectors || track.present[s.sector]) continue;
            add(s, TrackScanEntry{s.sector, s.header_position, s.header_sync_end, s.data_position, s.data_sync_end});
        }
        // A second pass searching each missing number from bit 0 walks the
        // same syncs and decodes the same blocks as the scan, so it could
        // find nothing the scan missed; it is left out.
        if (scan_ok) track.track_kind = kScanned;
        else if (track.order_count > 0) track.track_kind = kFoundByNumber;
    }
    if (sector_count == 0) {
        if (error) *error = "Raw GCR sector index did not recover any sectors";
        return false;
    }
    return true;
}

std::vector<uint8_t> GcrSectorIndex::sectors_on_track(int track) const {
    std::vector<uint8_t> result;
    if (track < 1 || track > kMaxTracks) return result;
    const Track& entry = tracks[size_t(track)];
    const int sectors = gcr::sectors_per_track(track);
    for (int s = 0; s < sectors; ++s) {
        if (entry.present[size_t(s)]) result.push_back(uint8_t(s));
    }
    return result;
}

const uint8_t* GcrSectorIndex::sector_data(int track, int sector) const {
    if (track < 1 || track > kMaxTracks || sector < 0 || sector >= kMaxSectors) return nullptr;
    const Track& entry = tracks[size_t(track)];
    return entry.present[size_t(sector)] ? entry.data[size_t(sector)].data() : nullptr;
}
