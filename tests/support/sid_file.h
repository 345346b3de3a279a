#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

// tests/asm/sid_tune.s: the init that sounds a second SID at $D420 too, and
// the frequency register voice 1 holds.
constexpr uint16_t kSidTuneTwoSidInit = 0x1009;
constexpr uint16_t kSidTuneFrequency = 0x1CD6;

// The fields of a PSID/RSID header the tests vary; the rest are zero.
struct SidFileSpec {
    std::string magic = "PSID";
    uint16_t version = 2;
    uint16_t data_offset = 0x7C;
    uint16_t load_address = 0x1000;  // 0: the data starts with it
    uint16_t init_address = 0x1000;
    uint16_t play_address = 0x1003;
    uint16_t songs = 1;
    uint16_t start_song = 1;
    uint32_t speed = 0;
    std::string name;
    std::string author;
    std::string released;
    uint16_t flags = 0;
    // Bytes 122-124 (SID 2, 3 and 4 address bytes).
    uint8_t sid2 = 0;
    uint8_t sid3 = 0;
    uint8_t sid4 = 0;
    std::vector<uint8_t> data;
};

// The header (data_offset bytes, zero-filled past its fields) and the data.
std::vector<uint8_t> sid_file_bytes(const SidFileSpec& spec);
// The same written to a file; the path is returned.
std::string write_sid_file(const std::string& path, const SidFileSpec& spec);

}  // namespace vantrel::test
