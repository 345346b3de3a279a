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

}  // namespace vantrel::test
