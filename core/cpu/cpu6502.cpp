/*
 * Gives the drive processor its memory map and its SO input. load_byte checks the ROM range, then
 * the RAM window, then the read callback, then the low RAM bytes, and store_byte checks in the
 * same spirit with RAM first. A rising edge of the SO line is latched by set_so_line and turns
 * into a set V flag at the start of the next execute_cycle, before the shared engine runs the
 * cycle.
 */
#include "core/cpu/cpu6502.h"

namespace {
// The RAM window; $0000-$0004 are left to the I/O callbacks, which see the
// processor-port addresses of the drive's bus.
constexpr uint16_t kRamWindowFirst = 0x0005;
constexpr uint16_t kRamWindowLast = 0x17FF;
constexpr uint16_t kLowRamLast = 0x0004;

// Covers $0005-$17FF; with the default ram_mask of $07FF the 2 KB RAM repeats through the window,
// so $0805 and $1005 both reach ram[$0005].
inline bool in_ram_window(uint16_t address) {
    return address >= kRamWindowFirst && address <= kRamWindowLast;
}
}  // namespace

Cpu6502::Cpu6502() {
    SP = 0xFD;
    I = true;
    PC = 0xFFFF;
    cycle_count = 6;
}

Cpu6502::~Cpu6502() = default;

uint8_t Cpu6502::load_byte(uint16_t address) {
    if (rom != nullptr && address >= rom_base) {
        const uint64_t offset = uint64_t(address - rom_base);
        // Addresses past the image read $FF: with rom_base $8000 and a 16 KB image, $C000 gives
        // offset $4000, which is not below rom_size.
        return offset < rom_size ? rom[offset] : 0xFF;
    }
    if (ram != nullptr && in_ram_window(address)) return ram[address & ram_mask];
    // Outside both windows, $0000-$0004 included, a set callback answers; the low RAM bytes are
    // read only when there is no callback.
    if (read_override) return read_override(address);
    if (ram != nullptr && address <= kLowRamLast) return ram[address];
    return 0xFF;
}

void Cpu6502::store_byte(uint16_t address, uint8_t value) {
    if (ram != nullptr && in_ram_window(address)) {
        ram[address & ram_mask] = value;
        return;
    }
    if (rom != nullptr && address >= rom_base) return;
    if (write_override) {
        write_override(address, value);
        return;
    }
    if (ram != nullptr && address <= kLowRamLast) ram[address] = value;
}

void Cpu6502::set_so_line(bool level) {
    // Only a low-to-high change arms the flag; a line held high sets V once.
    if (level && !so_line) so_edge_pending = true;
    so_line = level;
}

bool Cpu6502::execute_cycle() {
    // SO sets V before the cycle; only a rising edge does.
    if (so_edge_pending) {
        V = true;
        so_edge_pending = false;
    }
    bus_ready = true;
    return Cpu::execute_cycle();
}

void Cpu6502::reset() { Cpu::reset(); }
