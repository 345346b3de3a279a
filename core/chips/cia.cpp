// Placeholder so the rest of the core links while the CIAs are built.
#include "core/chips/cia.h"

#include <istream>
#include <ostream>

Cia1::Cia1() = default;
void Cia1::reset() {}
void Cia1::emulate() {}
uint8_t Cia1::read_register(uint8_t) { return 0xFF; }
void Cia1::write_register(uint8_t, uint8_t) {}
void Cia1::tod_tick() {}
bool Cia1::interrupt_asserted() const { return false; }
bool Cia1::save_state(std::ostream& out) const { return bool(out); }
bool Cia1::load_state(std::istream& in) { return bool(in); }

Cia2::Cia2() = default;
void Cia2::reset() {}
void Cia2::emulate() {}
uint8_t Cia2::read_register(uint8_t) { return 0xFF; }
void Cia2::write_register(uint8_t, uint8_t) {}
void Cia2::tod_tick() {}
bool Cia2::interrupt_asserted() const { return false; }
uint8_t Cia2::port_a_data() const { return 0x3F; }
uint8_t Cia2::port_a_ddr() const { return 0x3F; }
bool Cia2::save_state(std::ostream& out) const { return bool(out); }
bool Cia2::load_state(std::istream& in) { return bool(in); }
