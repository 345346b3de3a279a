// Placeholder bodies of the Direct-to-TV map: without its processor the map
// is the identity onto the stock map, and no flash image loads.
#include "core/machine/memory.h"

uint8_t Memory::read_byte_dtv(uint16_t address) { return read_byte_c64_standard(address); }
void Memory::write_byte_dtv(uint16_t address, uint8_t value) {
    write_byte_c64_standard(address, value);
}
bool Memory::load_dtv_flash_image() { return false; }
void Memory::reset_dtv_state() {}
void Memory::set_dtv_blitter_revision(int) {}
