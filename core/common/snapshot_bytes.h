#pragma once

#include <cstdint>
#include <cstring>
#include <istream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

// Little-endian building blocks of the saved-state payloads. A payload
// string is a u16 length and its bytes.
namespace snapshot_bytes {

inline void put_u8(std::vector<uint8_t>& out, uint8_t v) { out.push_back(v); }
inline void put_u16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void put_u64(std::vector<uint8_t>& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
inline void put_bytes(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
// A block as a u32 length and its bytes; false for one longer than that can say.
inline bool put_block(std::vector<uint8_t>& out, const std::vector<uint8_t>& block) {
    if (block.size() > UINT32_MAX) return false;
    put_u32(out, uint32_t(block.size()));
    put_bytes(out, block);
    return true;
}
// What a writer puts into a stream, as bytes; false when it or the stream fails.
template <typename Write>
bool stream_bytes(std::vector<uint8_t>& out, Write&& write) {
    std::ostringstream stream(std::ios::binary);
    if (!write(static_cast<std::ostream&>(stream)) || !stream) return false;
    const std::string bytes = stream.str();
    out.assign(bytes.begin(), bytes.end());
    return true;
}
// False for a text longer than a u16 length can say.
inline bool put_string(std::vector<uint8_t>& out, const std::string& text) {
    if (text.size() > 0xFFFF) return false;
    put_u16(out, uint16_t(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    return true;
}

inline uint16_t get_u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t get_u64(const uint8_t* p) { return uint64_t(get_u32(p)) | (uint64_t(get_u32(p + 4)) << 32); }

// Reads a payload held in memory. Every read fails (and leaves its output
// alone) when fewer bytes are left than it needs; nothing is allocated
// before the bytes for it are known to be there.
class ByteReader {
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    explicit ByteReader(const std::vector<uint8_t>& bytes) : ByteReader(bytes.data(), bytes.size()) {}

    size_t left() const { return size_ - pos_; }
    size_t position() const { return pos_; }

    bool u8(uint8_t& v) {
        if (left() < 1) return false;
        v = data_[pos_++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (left() < 2) return false;
        v = get_u16(data_ + pos_);
        pos_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (left() < 4) return false;
        v = get_u32(data_ + pos_);
        pos_ += 4;
        return true;
    }
    bool u64(uint64_t& v) {
        if (left() < 8) return false;
        v = get_u64(data_ + pos_);
        pos_ += 8;
        return true;
    }
    bool bytes(size_t count, std::vector<uint8_t>& out) {
        if (left() < count) return false;
        out.assign(data_ + pos_, data_ + pos_ + count);
        pos_ += count;
        return true;
    }
    bool text(size_t count, std::string& out) {
        if (left() < count) return false;
        out.assign(reinterpret_cast<const char*>(data_ + pos_), count);
        pos_ += count;
        return true;
    }
    bool skip(size_t count) {
        if (left() < count) return false;
        pos_ += count;
        return true;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// One payload string (u16 length, bytes); false at the end of the payload.
inline bool read_length_prefixed_string(ByteReader& in, std::string& out) {
    uint16_t length = 0;
    return in.u16(length) && in.text(length, out);
}

// A read-only, seekable stream over bytes held elsewhere (no copy).
class MemoryStreamBuf : public std::streambuf {
public:
    MemoryStreamBuf(const uint8_t* data, size_t size) {
        char* base = const_cast<char*>(reinterpret_cast<const char*>(data));
        setg(base, base, base + size);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
        off_type base = 0;
        if (dir == std::ios_base::cur) base = gptr() - eback();
        else if (dir == std::ios_base::end) base = egptr() - eback();
        const off_type target = base + off;
        if (target < 0 || target > egptr() - eback()) return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }
};

class MemoryInputStream : public std::istream {
public:
    MemoryInputStream(const uint8_t* data, size_t size) : std::istream(nullptr), buf_(data, size) { rdbuf(&buf_); }
    explicit MemoryInputStream(const std::vector<uint8_t>& bytes) : MemoryInputStream(bytes.data(), bytes.size()) {}

private:
    MemoryStreamBuf buf_;
};

// Bytes left from the read position of a seekable stream to its end; false
// when the stream cannot tell.
inline bool bytes_left(std::istream& in, uint64_t& left) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) return false;
    in.seekg(0, std::ios_base::end);
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    if (end == std::istream::pos_type(-1) || !in || end < here) return false;
    left = uint64_t(end - here);
    return true;
}

}  // namespace snapshot_bytes
