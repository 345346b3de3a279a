#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/paths.h"

namespace vantrel::test {

// Pulse lengths the KERNAL writes, in machine cycles.
constexpr uint32_t kTapeShort = 0x30 * 8;
constexpr uint32_t kTapeMedium = 0x42 * 8;
constexpr uint32_t kTapeLong = 0x56 * 8;

// Builds a pulse list in the KERNAL's tape format.
class KernalTapeBuilder {
public:
    std::vector<uint32_t> pulses;

    // Short pulses: the leader before a block and the gap between copies.
    KernalTapeBuilder& leader(size_t count);
    // Marker, eight bits lowest first, odd parity.
    KernalTapeBuilder& byte(uint8_t value);
    KernalTapeBuilder& end_of_data();
    // Countdown ($89 down for the first copy, $09 down for the repeat),
    // the bytes, their XOR and the end-of-data marker.
    KernalTapeBuilder& block(const std::vector<uint8_t>& data, bool repeat = false);
    // A 192-byte header block: type, start, end (one past the last byte), name.
    KernalTapeBuilder& header(uint16_t start, uint16_t end, uint8_t type = 3, const std::string& name = "TEST");
    // Leader, header, leader, data block; with repeats each block is followed
    // by its second copy, as the KERNAL saves it. Header type 3 is an
    // absolute program, 1 a relocatable one.
    KernalTapeBuilder& program(uint16_t start, const std::vector<uint8_t>& bytes, bool repeats = true,
                               uint8_t type = 3);
};

// The 192 header bytes of a program file.
std::vector<uint8_t> tape_header_bytes(uint16_t start, uint16_t end, uint8_t type, const std::string& name);

// A whole TAP file holding raw pulse data.
std::vector<uint8_t> tap_file_bytes(const std::vector<uint8_t>& data, uint8_t version = 1, uint8_t platform = 0);
// A T64 of one used entry: a normal file from `start`, its end field one past
// the last byte in 16 bits (0 for data ending at $FFFF, before `start` for
// data running past it), its bytes right after the directory.
std::vector<uint8_t> t64_one_entry(uint16_t start, const std::vector<uint8_t>& bytes);
// Pulse lengths as TAP version 1 data: one byte for multiples of 8 below
// 2,048, else a zero and three bytes.
std::vector<uint8_t> tap_v1_data(const std::vector<uint32_t>& pulses);
// A tokenised BASIC program at $0801 of one line: `10 PRINT <expression>`.
std::vector<uint8_t> basic_print_program(const std::string& expression);

}  // namespace vantrel::test
