#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "core/cpu/cpu.h"

namespace vantrel::test {

struct BusCycle {
    uint16_t address = 0;
    uint8_t value = 0;
    bool write = false;
    bool operator==(const BusCycle&) const = default;
};

inline BusCycle rd(uint16_t address, uint8_t value) { return {address, value, false}; }
inline BusCycle wr(uint16_t address, uint8_t value) { return {address, value, true}; }

// A 6510 on flat RAM through the override path, with a recorded bus and a
// stand-in master clock that runs the interrupt poll after each retirement,
// in the order the machine uses.
template <typename CpuType = Cpu6510>
struct CpuRig {
    CpuType cpu;
    std::array<uint8_t, 0x10000> ram{};
    std::vector<BusCycle> bus;
    uint64_t clock = 0;

    explicit CpuRig(bool clocked = true) {
        cpu.read_override = [this](uint16_t address) {
            bus.push_back(rd(address, ram[address]));
            return ram[address];
        };
        cpu.write_override = [this](uint16_t address, uint8_t value) {
            ram[address] = value;
            bus.push_back(wr(address, value));
        };
        if (clocked) {
            cpu.clock_cycle_counter = &clock;
            cpu.nmi_cycle_counter = &clock;
        }
    }

    void poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
        for (const uint8_t b : bytes) ram[address++] = b;
    }
    void poke(uint16_t address, const std::vector<uint8_t>& bytes) {
        for (const uint8_t b : bytes) ram[address++] = b;
    }
    void vector(uint16_t at, uint16_t target) {
        ram[at] = uint8_t(target);
        ram[uint16_t(at + 1)] = uint8_t(target >> 8);
    }

    // Resets through the reset vector at $FFFC, then forgets the reset's reads.
    void boot(uint16_t pc) {
        vector(0xFFFC, pc);
        cpu.reset();
        bus.clear();
    }

    // One machine cycle: the clock advances, then the processor runs.
    bool cycle() {
        ++clock;
        const bool retired = cpu.execute_cycle();
        if (retired) cpu.interrupt_poll();
        return retired;
    }

    // Cycles until the next retirement; returns how many it took.
    int instruction(int limit = 32) {
        for (int n = 1; n <= limit; ++n) {
            if (cycle()) return n;
        }
        return -1;
    }
};

}  // namespace vantrel::test
