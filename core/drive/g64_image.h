#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class D64Image;

// A raw GCR image (G64 for the 1541, G71 for the 1571): one GCR byte string per
// half-track, as the head would read it. Entry i is half-track i + 2, so whole
// track t is entry 2(t - 1); a G71 continues tracks 36-70 at entries 70-138.
class G64Image {
public:
    static constexpr size_t kMaxHalfTracks = 168;
    // The largest file the format can describe: header, both tables and
    // every entry at the 16-bit length's limit. Anything larger is refused
    // before a byte is read.
    static constexpr uint64_t kMaxFileBytes = 12 + 8 * kMaxHalfTracks + kMaxHalfTracks * (2 + 0xFFFFull);

    bool loaded = false;
    bool is_1571 = false;
    uint8_t version = 0;
    uint8_t half_track_count = 0;
    uint16_t max_track_size = 0;
    std::string path;
    std::array<uint32_t, kMaxHalfTracks> track_offsets{};
    // The low two bits of an entry are the half-track's speed zone.
    std::array<uint32_t, kMaxHalfTracks> speed_zones{};
    std::array<std::vector<uint8_t>, kMaxHalfTracks> tracks;

    // Disk name and ID from track 18 sector 0, decoded once on first use.
    mutable bool bam_extracted = false;
    mutable std::array<uint8_t, 2> bam_id{};
    mutable std::string bam_name;

    // Reads and checks a G64/G71 file; on failure the object stays unloaded.
    bool load(const std::string& path, std::string* error);
    void extract_bam_info() const;
    // Two characters; two dots when no ID was found.
    std::string disk_id() const;
    // Whole track 1-70 as stored (entry 2(t - 1)); null when absent or empty.
    const std::vector<uint8_t>* whole_track(int track) const;
    // Every sector of whole tracks 1-35 (1-70 for a G71) that decodes, the
    // first copy of each number a track holds, in track order: its track,
    // sector and 256 data bytes.
    void for_each_decoded_sector(const std::function<void(int, uint8_t, const uint8_t*)>& take) const;
};

namespace gcr_dos_shadow {

// Formats `shadow` and fills it with every sector decodable from the raw
// image, then rebuilds its BAM from the files found.
bool build_from_raw_gcr(const G64Image& image, D64Image* shadow, std::string* error);

}  // namespace gcr_dos_shadow
