// Plain ROM behaviour only: the bank lookup of a cartridge without registers.
#include "core/machine/cartridge.h"

uint16_t Cartridge::read(uint16_t address) const {
    if (!loaded) return 0;
    const bool io = address >= 0xDE00 && address <= 0xDFFF;
    if (!io && exrom == 1 && game == 1) return 0;
    for (const CrtChip& chip : chips) {
        if (chip.bank != bank) continue;
        if (address < chip.load_address || address >= chip.load_address + chip.size) continue;
        const size_t index = size_t(address - chip.load_address);
        if (index >= chip.data.size()) return 0;
        return uint16_t(0x100 | chip.data[index]);
    }
    return 0;
}

void Cartridge::write(uint16_t, uint8_t) {}

bool Cartridge::is_enabled() const {
    switch (hardware_type) {
    case kActionReplay:
    case kRetroReplay:
    case kMmcReplay:
        return cartridge_enabled;
    default:
        return true;
    }
}
