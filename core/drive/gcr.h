#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class D64Image;

// Group-coded recording as the 1541 and 1571 write it: every nibble becomes a
// 5-bit code, blocks follow sync marks (runs of at least ten one bits).
namespace gcr {

// One track's bit stream, most significant bit first; bit positions wrap
// around, the bit after the last being bit 0.
using TrackData = std::vector<uint8_t>;

// Sectors per track of a 1541 disk, by track (entry 0 unused); the second side
// of a 1571 disk repeats it (track 35 + n as track n).
inline constexpr std::array<uint8_t, 36> kSectorsPerTrack = {
    0,  21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21, 21,
    19, 19, 19, 19, 19, 19, 19, 18, 18, 18, 18, 18, 18, 17, 17, 17, 17, 17};

// Sectors of a 1541/1571 track 1-70; 0 for any other.
constexpr uint8_t sectors_per_track(int track) {
    if (track >= 36 && track <= 70) track -= 35;
    return track >= 1 && track <= 35 ? kSectorsPerTrack[size_t(track)] : 0;
}

struct DecodedSector {
    uint8_t track = 0;
    uint8_t sector = 0;
    uint8_t id0 = 0;  // disk ID bytes in image order
    uint8_t id1 = 0;
    uint8_t checksum = 0;  // the data block's checksum byte
    std::array<uint8_t, 256> data{};
};

// A decoded sector and where its blocks start on the track. A block's start is
// the first bit after its sync; each is kept twice, as the drive's scan
// entries carry it.
struct ScannedSector : DecodedSector {
    uint64_t header_position = 0;
    uint64_t header_sync_end = 0;
    uint64_t data_position = 0;
    uint64_t data_sync_end = 0;
};

// Appends bits most significant first, a byte at a time.
class BitstreamBuilder {
public:
    explicit BitstreamBuilder(TrackData& out) : out_(out) {}
    // Bits 4 down to 0 of a 5-bit code.
    void WriteCode(uint8_t code);
    // A plain byte (sync, gap).
    void WriteRawByte(uint8_t value);
    // A byte as two codes, high nibble first.
    void WriteGcrByte(uint8_t value);
    // Appends a partly filled byte left-aligned.
    void Flush();

private:
    void WriteBits(uint32_t bits, int count);
    TrackData& out_;
    uint32_t pending_ = 0;
    int pending_bits_ = 0;
};

// Encodes track 1-70 of the sector image (all sectors in ascending order, no
// interleave) and replaces `out` with it; `out` is unchanged on failure.
bool EncodeTrack(const D64Image& image, int track, TrackData* out, std::string* error);

// Finds the sector with that number within one revolution from bit 0.
bool DecodeSectorFromTrack(const TrackData& track_data, uint8_t sector, DecodedSector* out,
                           std::string* error);

// Every sector that decodes within one revolution from bit 0, in track order.
bool ScanTrackSectors(const TrackData& track_data, std::vector<ScannedSector>* out,
                      std::string* error);

}  // namespace gcr
