// Minimal forwarding to the slots; several drivers combine by AND.
#include "core/machine/expansion_port.h"

#include "core/machine/cartridge.h"

void ExpansionPort::attach(Cartridge* cartridge, int slot) {
    if (slot >= 0 && slot < kSlots) slots_[std::size_t(slot)] = cartridge;
}

uint16_t ExpansionPort::read(uint16_t address) {
    bool driven = false;
    uint8_t value = 0xFF;
    for (Cartridge* c : slots_) {
        if (!c || !c->loaded) continue;
        const uint16_t r = c->read(address);
        if (r & 0x100) {
            driven = true;
            value &= uint8_t(r);
        }
    }
    return driven ? uint16_t(0x100 | value) : 0;
}

void ExpansionPort::write(uint16_t address, uint8_t value) {
    for (Cartridge* c : slots_) {
        if (c && c->loaded) c->write(address, value);
    }
}
