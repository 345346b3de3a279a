#pragma once

// The stock memory accesses of Cpu, inline for the cycle engine's plain path.
// Included only by the processor's own sources.
#include "core/cpu/cpu.h"
#include "core/machine/memory.h"

inline uint8_t Cpu::stock_load(uint16_t address) {
    if (read_override) [[unlikely]]
        return read_override(address);
    if (memory == nullptr) [[unlikely]]
        return 0xFF;
    return memory->read_byte_c64_standard(address);
}

inline void Cpu::stock_store(uint16_t address, uint8_t value) {
    if (write_override) [[unlikely]] {
        write_override(address, value);
        return;
    }
    if (memory == nullptr) [[unlikely]]
        return;
    memory->write_byte_c64_standard(address, value);
}
