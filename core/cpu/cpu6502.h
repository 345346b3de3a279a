#pragma once

#include <cstdint>

#include "core/cpu/cpu.h"

// The disk drive's processor: the 6510 engine without a processor port,
// machine memory or host traps. A RAM and a ROM window serve most accesses;
// every other address goes to the drive's I/O callbacks (read_override and
// write_override), and retire_hook is the drive's clock input.
class Cpu6502 : public Cpu {
public:
    Cpu6502();
    ~Cpu6502() override;

    uint8_t* ram = nullptr;
    uint16_t ram_mask = 0x07FF;
    const uint8_t* rom = nullptr;
    uint64_t rom_size = 0;
    uint16_t rom_base = 0x8000;

    uint8_t load_byte(uint16_t address) override;
    void store_byte(uint16_t address, uint8_t value) override;
    const char* backend_name() const override { return "6502"; }
    bool is_65816_backend() const override { return false; }
    void set_so_line(bool level) override;
    bool execute_cycle() override;
    void reset() override;
    bool dtv_mode() const override { return false; }
};
