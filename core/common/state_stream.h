#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

// Little-endian readers and writers of the state blocks. Each reader returns
// false when the stream ends early; the value is then left unspecified.
bool read_u16(std::istream& in, uint16_t& value);
bool load_u32(std::istream& in, uint32_t& value);
// A 16-bit length (low byte first), then that many bytes. The text is sized
// to the length first; false when the bytes run out.
bool load_string(std::istream& in, std::string& text);
bool read_u8(std::istream& in, uint8_t& value);
// Any non-zero byte reads as true.
bool read_flag(std::istream& in, bool& value);
bool read_bytes(std::istream& in, uint8_t* out, size_t count);

void write_u8(std::ostream& out, uint8_t value);
void write_u16(std::ostream& out, uint16_t value);
void write_u32(std::ostream& out, uint32_t value);
// The string's length as 16 bits, then its bytes; longer texts are cut to 65,535.
void write_string(std::ostream& out, const std::string& text);

// True when the file opens for reading.
bool file_exists_readable(const std::string& path);
