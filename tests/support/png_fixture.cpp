/*
 * Builds a minimal PNG whose IHDR claims any size while its IDAT holds a single zlib-compressed
 * row, using zlib's crc32 and compress.
 */
#include "support/png_fixture.h"

#include <zlib.h>

namespace vantrel::test {

namespace {

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* tag, const std::vector<uint8_t>& data) {
    put_be32(out, uint32_t(data.size()));
    const size_t typed = out.size();
    out.insert(out.end(), tag, tag + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the tag and data but not the length, counted from the saved offset.
    put_be32(out, uint32_t(crc32(0, out.data() + typed, uInt(out.size() - typed))));
}

}  // namespace

std::vector<uint8_t> png_claiming(uint32_t width, uint32_t height) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    // Bit depth 8 and colour type 6, followed by compression, filter and interlace methods of 0.
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    put_chunk(png, "IHDR", header);
    // One row: its filter byte and zeros.
    const std::vector<uint8_t> row(1 + 4 * size_t(width), 0);
    // One row is 1 + 4 × width bytes, so width 100000 gives 400,001 zero bytes that compress to a
    // small fraction of that. compressBound sizes the buffer, and size shrinks to the real output.
    uLongf size = compressBound(uLong(row.size()));
    std::vector<uint8_t> compressed(size);
    compress(compressed.data(), &size, row.data(), uLong(row.size()));
    compressed.resize(size);
    put_chunk(png, "IDAT", compressed);
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace vantrel::test
