/*
 * Reads and writes little-endian integers, flags and u16-length strings on streams, and checks
 * whether a path is a regular file. Each read returns false when the stream yields fewer bytes
 * than it asked for.
 */
#include "core/common/state_stream.h"

#include <algorithm>
#include <fstream>
#include <istream>
#include <ostream>

#include "core/common/image_file_io.h"

bool read_bytes(std::istream& in, uint8_t* out, size_t count) {
    // A zero-byte read takes nothing and only reports whether the stream is still good.
    if (count == 0) return in.good();
    in.read(reinterpret_cast<char*>(out), std::streamsize(count));
    return size_t(in.gcount()) == count;
}

bool read_u8(std::istream& in, uint8_t& value) { return read_bytes(in, &value, 1); }

bool read_flag(std::istream& in, bool& value) {
    uint8_t byte = 0;
    if (!read_u8(in, byte)) return false;
    // Any nonzero byte reads as true.
    value = byte != 0;
    return true;
}

bool read_u16(std::istream& in, uint16_t& value) {
    uint8_t b[2];
    if (!read_bytes(in, b, 2)) return false;
    value = uint16_t(b[0] | (b[1] << 8));
    return true;
}

bool load_u32(std::istream& in, uint32_t& value) {
    uint8_t b[4];
    if (!read_bytes(in, b, 4)) return false;
    value = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

bool load_string(std::istream& in, std::string& text) {
    uint16_t length = 0;
    if (!read_u16(in, length)) return false;
    // The text takes the new length before the read, so it keeps that length even when the read
    // comes up short.
    text.resize(length);
    if (length == 0) return true;
    in.read(text.data(), length);
    return size_t(in.gcount()) == length && !in.fail();
}

void write_u8(std::ostream& out, uint8_t value) { out.put(char(value)); }

void write_u16(std::ostream& out, uint16_t value) {
    out.put(char(value & 0xFF));
    out.put(char(value >> 8));
}

void write_u32(std::ostream& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.put(char((value >> (8 * i)) & 0xFF));
}

void write_string(std::ostream& out, const std::string& text) {
    // A text over 65535 bytes is cut to its first 65535, so the written length always matches the
    // bytes that follow it; no failure is reported.
    const size_t length = std::min<size_t>(text.size(), 0xFFFF);
    write_u16(out, uint16_t(length));
    out.write(text.data(), std::streamsize(length));
}

// A regular file the user may read; a pipe is never opened (it would block).
bool file_exists_readable(const std::string& path) { return image_file_io::probe(path).regular(); }
