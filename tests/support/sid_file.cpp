/*
 * Lays out PSID/RSID files: each header field goes big-endian at its fixed offset into a zero
 * buffer of data_offset bytes, the data is appended, and write_sid_file saves the result.
 */
#include "support/sid_file.h"

#include <algorithm>
#include <fstream>

namespace vantrel::test {

namespace {

void put_word(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    // A word that does not fit whole is dropped: with data_offset 0x76 the buffer holds 118 bytes,
    // so the flags word at 118 is skipped.
    if (at + 1 >= b.size()) return;
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

void put_text(std::vector<uint8_t>& b, size_t at, const std::string& s) {
    // Up to 32 characters are kept; a shorter text leaves zeros after it.
    for (size_t i = 0; i < std::min<size_t>(s.size(), 32); ++i) {
        if (at + i < b.size()) b[at + i] = uint8_t(s[i]);
    }
}

}  // namespace

std::vector<uint8_t> sid_file_bytes(const SidFileSpec& s) {
    // Fields past a short data offset are dropped with the header's end.
    std::vector<uint8_t> b(s.data_offset, 0);
    for (size_t i = 0; i < 4 && i < s.magic.size() && i < b.size(); ++i) b[i] = uint8_t(s.magic[i]);
    put_word(b, 4, s.version);
    put_word(b, 6, s.data_offset);
    put_word(b, 8, s.load_address);
    put_word(b, 10, s.init_address);
    put_word(b, 12, s.play_address);
    put_word(b, 14, s.songs);
    put_word(b, 16, s.start_song);
    // The 32-bit speed goes high word first, at 18-19, then the low word at 20-21.
    put_word(b, 18, uint16_t(s.speed >> 16));
    put_word(b, 20, uint16_t(s.speed));
    put_text(b, 22, s.name);
    put_text(b, 54, s.author);
    put_text(b, 86, s.released);
    put_word(b, 118, s.flags);
    if (b.size() > 122) b[122] = s.sid2;
    if (b.size() > 123) b[123] = s.sid3;
    if (b.size() > 124) b[124] = s.sid4;
    b.insert(b.end(), s.data.begin(), s.data.end());
    return b;
}

std::string write_sid_file(const std::string& path, const SidFileSpec& spec) {
    const std::vector<uint8_t> bytes = sid_file_bytes(spec);
    // No error is reported, and the path is returned even when the write fails.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    return path;
}

}  // namespace vantrel::test
