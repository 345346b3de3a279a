#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// VICE and Frodo snapshot files made from their published layouts (the
// tables the importer follows), field by field; never taken from either
// emulator.
namespace vantrel::test {

struct VsfModuleSpec {
    std::string name;
    std::vector<uint8_t> data;
    uint8_t major = 1;
    uint8_t minor = 0;
};

// Signature, format version, machine name, the "VICE Version" block (left out
// for older files, whose modules start at offset 37), then the modules and
// `trailing` zero bytes.
std::vector<uint8_t> vsf_file(const std::vector<VsfModuleSpec>& modules, bool version_block = true,
                              size_t trailing = 0);

// MAINCPU data: u64 cycles, A, X, Y, SP, u16 PC, status.
std::vector<uint8_t> vsf_maincpu(uint64_t cycles, uint8_t a, uint8_t x, uint8_t y, uint8_t sp, uint16_t pc,
                                 uint8_t status);
// C64MEM data: port data, port direction, two unused bytes, 64 KB of RAM.
std::vector<uint8_t> vsf_c64mem(uint8_t port_data, uint8_t port_ddr, const std::vector<uint8_t>& ram);
// VIC-II data of 1,183 bytes: colour RAM at 43, the 64 registers at 1,119.
std::vector<uint8_t> vsf_vic(const std::vector<uint8_t>& color_ram, const std::array<uint8_t, 64>& registers);

// CIA registers as both formats carry them.
struct CiaFields {
    uint8_t port_a = 0xFF, port_b = 0xFF, ddr_a = 0, ddr_b = 0;
    uint16_t timer_a_counter = 0, timer_b_counter = 0;
    uint16_t timer_a_latch = 0, timer_b_latch = 0;
    std::array<uint8_t, 4> tod{};    // tenths, seconds, minutes, hours
    uint8_t serial = 0;
    std::array<uint8_t, 4> alarm{};  // the same order
    uint8_t mask = 0;
    uint8_t control_a = 0, control_b = 0;
};

// CIA data: 20 bytes (counters, no alarm, mask at 13) or 77 bytes (latches at
// 16-19, alarm at 23-26, mask at 47).
std::vector<uint8_t> vsf_cia(const CiaFields& cia, bool long_form);

// Everything a Frodo snapshot holds that the importer reads.
struct FssContents {
    std::vector<uint8_t> ram = std::vector<uint8_t>(0x10000, 0);
    std::vector<uint8_t> color_ram = std::vector<uint8_t>(1024, 0);
    uint32_t cycles = 0;
    uint8_t a = 0, x = 0, y = 0, status = 0x20;
    uint16_t pc = 0, sp = 0x01FF;
    uint8_t port_ddr = 0x2F, port_data = 0x37;
    std::array<uint8_t, 47> vic{};
    uint16_t raster = 0;
    uint16_t horizontal = 0;
    CiaFields cia1, cia2;
};

// 69,286 bytes with the words in little- or big-endian order.
std::vector<uint8_t> fss_file(const FssContents& contents, bool big_endian);

}  // namespace vantrel::test
