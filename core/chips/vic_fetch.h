/*
 * Inline VIC-II memory reads: the two fetches mask the address to the 16 KB window ($3FFF) and
 * differ only in the flag passed, while colour RAM reads keep just the low nibble.
 */
#pragma once

// The VIC-II's memory accesses, inline for the two sources that step the chip.
#include "core/chips/vic.h"
#include "core/machine/memory.h"

inline uint8_t Vic::fetch(uint16_t address) const {
    // This path dereferences memory without the null check below, so it relies on memory being set
    // whenever no_cartridge_fetch is.
    if (no_cartridge_fetch) [[likely]]
        return memory->vic_read_without_cartridge(address & 0x3FFF, false);
    return memory ? memory->vic_read_byte(address & 0x3FFF, false) : 0xFF;
}

inline uint8_t Vic::fetch_graphics(uint16_t address) const {
    if (no_cartridge_fetch) [[likely]]
        return memory->vic_read_without_cartridge(address & 0x3FFF, true);
    return memory ? memory->vic_read_byte(address & 0x3FFF, true) : 0xFF;
}

inline uint8_t Vic::color_ram_nibble(uint16_t index) const {
    return memory ? uint8_t(memory->color_ram()[index & 0x3FF] & 0x0F) : 0x0F;
}
