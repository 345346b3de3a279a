#pragma once

#include <cstdint>

#include "core/cpu/cpu.h"

// Flags the soft KERNAL's routines leave as the stock code's last load or
// compare would.
inline void set_nz(Cpu& cpu, uint8_t value) {
    cpu.Z = value == 0;
    cpu.N = (value & 0x80) != 0;
}

// The flags CHRGET leaves for a text byte: C clear only for a digit, Z for
// the end of the line or a colon.
inline void set_chrget_flags(Cpu& cpu, uint8_t value) {
    cpu.C = !(value >= '0' && value <= '9');
    cpu.Z = value == 0 || value == ':';
    cpu.N = value > ':' && (uint8_t(value - 0x3A) & 0x80) != 0;
}
