/*
 * Reads AVI recordings back for checks. AviFile loads the whole file, skips the fixed-size header
 * and walks the chunks behind it up to "idx1" or the end, keeping each chunk's id, offset and
 * declared size; the accessors then decode little-endian values from the held bytes. avi_lengths
 * reads only the header and takes the declared lengths from fixed offsets in it.
 */
#include "support/avi_reader.h"

#include <gtest/gtest.h>

#include "core/common/image_file_io.h"
#include "support/paths.h"

namespace vantrel::test {

namespace {

constexpr size_t kHeaderBytes = 324;
// The shortest accepted file: the header plus one 8-byte chunk header of id and size.
constexpr size_t kEmptyFileBytes = kHeaderBytes + 8;

}  // namespace

AviFile::AviFile(const std::string& path) {
    // Recordings are tens of megabytes: read in one go.
    image_file_io::read_whole(path, bytes);
    if (bytes.size() < kEmptyFileBytes) {
        ADD_FAILURE() << path << ": " << bytes.size() << " bytes";
        return;
    }
    size_t at = kHeaderBytes;
    while (at + 8 <= bytes.size() && id(at) != "idx1") {
        const uint32_t size = u32(at + 4);
        chunks.push_back({id(at), at, size});
        // Chunk data is padded to an even length, so an odd size skips one more byte: a 5-byte
        // chunk at 324 moves the walk to 324 + 8 + 5 + 1 = 338.
        at += 8 + size + (size & 1);
    }
    // Where the walk stopped: the offset of "idx1", or the first offset with no whole chunk header
    // left.
    idx1_at = at;
}

uint32_t AviFile::u32(size_t at) const {
    // The top byte is widened to uint32_t before its shift, so the value is built without going
    // through a signed int.
    return uint32_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24);
}

uint16_t AviFile::u16(size_t at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }

std::string AviFile::id(size_t at) const { return std::string(reinterpret_cast<const char*>(bytes.data() + at), 4); }

size_t AviFile::count(const std::string& chunk_id) const {
    size_t n = 0;
    for (const Chunk& c : chunks) n += c.id == chunk_id;
    return n;
}

std::vector<int16_t> AviFile::samples() const {
    std::vector<int16_t> out;
    for (const Chunk& c : chunks) {
        if (c.id != "01wb") continue;
        // Samples are 16-bit pairs read from past the 8-byte chunk header; an odd trailing byte is
        // dropped.
        for (uint32_t i = 0; i + 1 < c.size; i += 2) out.push_back(int16_t(u16(c.at + 8 + i)));
    }
    return out;
}

std::vector<uint32_t> AviFile::picture(size_t n) const {
    for (const Chunk& c : chunks) {
        if (c.id != "00db") continue;
        // n counts down at each "00db" chunk, so n == 0 picks the first; an n past the last chunk
        // returns an empty vector.
        if (n-- != 0) continue;
        // Only whole 4-byte pixels are read; trailing bytes short of a word are dropped.
        std::vector<uint32_t> pixels(c.size / 4);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = u32(c.at + 8 + 4 * i);
        return pixels;
    }
    return {};
}

AviLengths avi_lengths(const std::string& path) {
    std::vector<uint8_t> header;
    if (image_file_io::read_up_to(path, kHeaderBytes, header) != image_file_io::ReadResult::Ok ||
        header.size() < kHeaderBytes) {
        ADD_FAILURE() << path << ": no AVI header";
        // All lengths stay zero, so each seconds helper returns 0.0.
        return {};
    }
    const auto u32 = [&](size_t at) {
        return uint32_t(header[at] | header[at + 1] << 8 | header[at + 2] << 16 | uint32_t(header[at + 3]) << 24);
    };
    AviLengths l;
    l.us_per_frame = u32(32);
    l.scale = u32(128);
    l.rate = u32(132);
    l.frames = u32(140);
    l.samples = u32(264);
    l.sample_rate = u32(300);
    return l;
}

}  // namespace vantrel::test
