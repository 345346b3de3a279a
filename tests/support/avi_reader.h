#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// An AVI file as the recorder writes it (a 324-byte header, then the
// "movi" chunks and "idx1"), read back for checks.
struct AviFile {
    struct Chunk {
        std::string id;
        size_t at = 0;  // of the chunk's id
        uint32_t size = 0;
    };

    std::vector<uint8_t> bytes;
    std::vector<Chunk> chunks;  // inside "movi", in file order
    size_t idx1_at = 0;

    // Fails the current test when the file is shorter than an empty recording.
    explicit AviFile(const std::string& path);

    uint32_t u32(size_t at) const;
    uint16_t u16(size_t at) const;
    std::string id(size_t at) const;

    size_t count(const std::string& chunk_id) const;
    // Every "01wb" sample, in order.
    std::vector<int16_t> samples() const;
    // The pixels of the n-th "00db" chunk.
    std::vector<uint32_t> picture(size_t n) const;
};

// The lengths an AVI's header declares, read without the rest of the file
// (a long recording is gigabytes).
struct AviLengths {
    uint32_t frames = 0;        // the video stream's length
    uint32_t scale = 0;         // a picture lasts scale / rate seconds
    uint32_t rate = 0;
    uint32_t us_per_frame = 0;  // the main header's
    uint32_t samples = 0;       // the sound stream's length
    uint32_t sample_rate = 0;

    double video_seconds() const { return rate == 0 ? 0.0 : double(frames) * scale / rate; }
    double sound_seconds() const { return sample_rate == 0 ? 0.0 : double(samples) / sample_rate; }
    double frame_seconds() const { return rate == 0 ? 0.0 : double(scale) / rate; }
};
AviLengths avi_lengths(const std::string& path);

}  // namespace vantrel::test
