// Placeholder: flat RAM only, so other parts link while the map is built.
#include "core/machine/memory.h"

#include <cstring>

Memory::Memory(bool, bool, bool, bool, rom_profiles::C64RomProfile profile)
    : rom_profile(profile),
      ram_(new uint8_t[0x10000]()),
      rom_(new uint8_t[0x10000]()),
      color_ram_(new uint8_t[0x400]()) {}
Memory::~Memory() = default;

uint8_t Memory::read_byte(uint16_t a) { return read_byte_c64_standard(a); }
void Memory::write_byte(uint16_t a, uint8_t v) { write_byte_c64_standard(a, v); }
void Memory::write_word(uint16_t a, uint16_t v) {
    write_byte(a, uint8_t(v));
    write_byte(uint16_t(a + 1), uint8_t(v >> 8));
}
uint8_t Memory::read_byte_c64_standard(uint16_t a) { return ram_[a]; }
void Memory::write_byte_c64_standard(uint16_t a, uint8_t v) { ram_[a] = v; }
uint8_t Memory::read_byte_no_io(uint16_t a) const { return ram_[a]; }
uint16_t Memory::read_word_no_io(uint16_t a) const {
    return uint16_t(ram_[a] | (ram_[uint16_t(a + 1)] << 8));
}
void Memory::write_byte_no_io(uint16_t a, uint8_t v) { ram_[a] = v; }
void Memory::write_word_no_io(uint16_t a, uint16_t v) {
    write_byte_no_io(a, uint8_t(v));
    write_byte_no_io(uint16_t(a + 1), uint8_t(v >> 8));
}
uint8_t Memory::vic_read_byte(uint16_t a, bool) const { return ram_[0xC000 | (a & 0x3FFF)]; }
bool Memory::cartridge_visible(uint16_t) const { return false; }
void Memory::update_memory_banks_from_port() {}
void Memory::reset() { std::memset(ram_.get(), 0, 0x10000); }
