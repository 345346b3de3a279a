#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Cartridge, tapecart and Direct-to-TV flash image files built in the tests.
namespace vantrel::test {

// One CHIP packet of a CRT image.
struct CrtPacket {
    std::vector<uint8_t> data;
    uint16_t bank = 0;
    uint16_t load_address = 0x8000;
    uint16_t chip_type = 0;  // 0 ROM, 1 RAM, 2 flash
    // The size field; 0 takes data.size(). A larger one cuts the data short.
    uint16_t declared_size = 0;
    // The packet length field; 0 takes 16 + the declared size.
    uint32_t packet_length = 0;
};

struct CrtHeader {
    uint16_t hardware_type = 0;
    uint8_t exrom = 0;
    uint8_t game = 1;
    std::string name = "TEST CART";
    // The header length field; the packets always start at offset 64 plus
    // whatever a longer length adds.
    uint32_t header_length = 64;
    uint16_t version = 0x0100;
};

std::vector<uint8_t> crt_image(const CrtHeader& header, const std::vector<CrtPacket>& packets);

// An 8 KB ROM image whose first bytes hold a cold-start vector and "CBM80".
std::vector<uint8_t> cbm80_rom(uint16_t cold_start, size_t size = 0x2000);

struct TcrtHeader {
    uint16_t version = 1;
    uint16_t data_offset = 0;
    uint16_t data_length = 0;
    uint16_t call_address = 0;
    // 0 takes the size of the flash contents.
    uint32_t flash_size = 0;
    // Written padded with spaces.
    std::string name;
    // Not empty: written with flag bit 0 set.
    std::vector<uint8_t> loader;
};

// The signature, the header fields and the flash contents after offset 216.
std::vector<uint8_t> tcrt_image(const TcrtHeader& header, const std::vector<uint8_t>& flash);

// A program entry of a Direct-to-TV flash directory.
struct DtvFlashEntry {
    std::string name;
    uint32_t flash_offset = 0;
    uint16_t load_address = 0x0801;
};

// A 2 MB Direct-to-TV flash: the assembled dtv_flash_kernal program in the
// KERNAL area at $E000 and a directory of the given entries at $10000.
std::vector<uint8_t> dtv_flash_image(const std::vector<DtvFlashEntry>& directory);

}  // namespace vantrel::test
