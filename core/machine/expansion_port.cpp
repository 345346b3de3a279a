/*
 * Routes the machine's accesses to the cartridges in the port's slots. A cartridge takes part only
 * when it is loaded and the address lies in I/O 1 or I/O 2 or in an area it maps. A read gathers
 * the bytes of every cartridge that drives the bus and settles a collision with collision_rule.
 */
#include "core/machine/expansion_port.h"

#include "core/machine/cartridge.h"

namespace {

// $DE00 to $DFFF, the I/O 1 and I/O 2 pages.
bool in_io_area(uint16_t address) { return address >= 0xDE00 && address <= 0xDFFF; }

}  // namespace

void ExpansionPort::attach(Cartridge* cartridge, int slot) {
    if (slot >= 0 && slot < kSlots) slots_[std::size_t(slot)] = cartridge;
}

std::string ExpansionPort::name(int index) const {
    const Cartridge* c = slot(index);
    return c ? c->name : std::string();
}

bool ExpansionPort::answers(const Cartridge& c, uint16_t address) {
    return c.loaded && (in_io_area(address) || c.maps_address(address));
}

uint16_t ExpansionPort::read(uint16_t address) {
    int drivers = 0;
    uint8_t combined = 0xFF;
    uint8_t lowest = 0;
    uint8_t highest = 0;
    for (Cartridge* c : slots_) {
        if (!c || !answers(*c, address)) continue;
        const uint16_t r = c->read(address);
        if (!(r & 0x100)) continue;
        const uint8_t byte = uint8_t(r);
        // lowest is the byte from the first driving slot and highest the byte from the last.
        if (drivers == 0) lowest = byte;
        highest = byte;
        combined &= byte;
        ++drivers;
    }
    if (drivers == 0) return 0;
    if (drivers == 1) return uint16_t(0x100 | lowest);
    switch (collision_rule) {
    case kCollisionFF: return 0x1FF;
    case kCollisionLowestSlot: return uint16_t(0x100 | lowest);
    case kCollisionHighestSlot: return uint16_t(0x100 | highest);
    // With drivers giving 0xF0 and 0x3C, the AND rule returns 0x130.
    default: return uint16_t(0x100 | combined);
    }
}

void ExpansionPort::write(uint16_t address, uint8_t value) {
    const bool io = in_io_area(address);
    for (Cartridge* c : slots_) {
        if (!c || !c->loaded) continue;
        if (io || c->maps_address(address)) c->write(address, value);
    }
}
