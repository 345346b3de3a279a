// Placeholder bodies so the rest of the core links while the processor is built.
#include "core/cpu/cpu.h"

#include "core/machine/memory.h"

Cpu::Cpu() = default;
Cpu::~Cpu() = default;
Cpu6510::~Cpu6510() = default;

void Cpu::set_irq_line(bool level) { irq_line = level; }
void Cpu::set_nmi_line(bool level) { nmi_line = level; }
void Cpu::set_so_line(bool level) {
    if (level && !so_line) so_edge_pending = true;
    so_line = level;
}
void Cpu::consume_cycles(uint8_t n) {
    if (so_edge_pending) {
        V = true;
        so_edge_pending = false;
    }
    cycle_count += n;
}
void Cpu::rts() {}
uint16_t Cpu::read_word_no_io(uint16_t address) {
    return uint16_t(load_byte(address) | (load_byte(uint16_t(address + 1)) << 8));
}
uint8_t Cpu::flags() const {
    return uint8_t((C ? 0x01 : 0) | (Z ? 0x02 : 0) | (I ? 0x04 : 0) | (D ? 0x08 : 0) | 0x30 |
                   (V ? 0x40 : 0) | (N ? 0x80 : 0));
}
void Cpu::flags(uint8_t value) {
    C = value & 0x01;
    Z = value & 0x02;
    I = value & 0x04;
    D = value & 0x08;
    V = value & 0x40;
    N = value & 0x80;
}
uint8_t Cpu::fetch_op() { return load_byte(PC++); }
uint8_t Cpu::load_byte(uint16_t address) {
    if (read_override) return read_override(address);
    return memory ? memory->read_byte_c64_standard(address) : 0xFF;
}
void Cpu::store_byte(uint16_t address, uint8_t value) {
    if (write_override) {
        write_override(address, value);
        return;
    }
    if (memory) memory->write_byte_c64_standard(address, value);
}
uint32_t Cpu::step() { return 0; }
bool Cpu::execute_cycle() { return false; }
void Cpu::reset() {
    SP = 0xFD;
    A = X = Y = 0;
    C = Z = D = V = N = false;
    I = true;
    PC = uint16_t(load_byte(0xFFFC) | (load_byte(0xFFFD) << 8));
    cycle_count = 6;
}
void Cpu::execute_instruction(uint8_t) {}
uint32_t Cpu::get_opcode_dispatch(uint8_t) const { return 0; }
