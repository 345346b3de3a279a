#pragma once

// The stock memory accesses of Cpu, inline for the cycle engine's plain path.
// Included only by the processor's own sources.
#include "core/cpu/cpu.h"
#include "core/machine/memory.h"

// Plain RAM inline; a test's override, no memory, the zero page while it is
// watched, and everything the full map decides go out of line, so the
// engine's cycles stay small.
[[gnu::always_inline]] inline uint8_t Cpu::stock_load(uint16_t address) {
    if (!read_override && memory != nullptr && uint16_t(address - inline_load_base_) < inline_load_span_) [[likely]]
        return memory->ram()[address];
    return stock_load_other(address);
}

[[gnu::always_inline]] inline void Cpu::stock_store(uint16_t address, uint8_t value) {
    if (!write_override && memory != nullptr && address >= 0x0200 && address < 0x8000 &&
        !memory->supercpu_active) [[likely]] {
        memory->ram()[address] = value;
        return;
    }
    stock_store_other(address, value);
}
