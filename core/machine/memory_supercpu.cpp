// Placeholder bodies of the SuperCPU's map: bank 0 is the stock map, the
// other banks and the firmware are empty until that map is built.
#include "core/machine/memory.h"

uint8_t Memory::read_byte_bank(uint8_t bank, uint16_t address) {
    return bank == 0 ? read_byte_c64_standard(address) : 0xFF;
}

void Memory::write_byte_bank(uint8_t bank, uint16_t address, uint8_t value) {
    if (bank == 0) write_byte_c64_standard(address, value);
}

uint8_t Memory::read_supercpu_banked_ram_direct(uint8_t, uint16_t) { return 0xFF; }
void Memory::write_supercpu_banked_ram_direct(uint8_t, uint16_t, uint8_t) {}
uint8_t Memory::supercpu_firmware_read(uint16_t) const { return 0xFF; }
uint8_t Memory::supercpu_register_read(uint16_t) const { return 0xFF; }
void Memory::supercpu_register_write(uint16_t, uint8_t) {}
void Memory::supercpu_mirror_bank0_write(uint16_t, uint8_t) {}
