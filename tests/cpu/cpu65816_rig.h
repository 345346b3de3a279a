#pragma once

#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/cpu/cpu65816.h"

namespace vantrel::test {

// One access of the 65816 on its bank-aware bus, with the cycle it fell in.
struct Access816 {
    uint32_t address = 0;  // bank * $10000 + address
    uint8_t value = 0;
    Cpu65816::BusKind kind = Cpu65816::BusKind::Data;
    int cycle = 0;
};

using Bytes816 = std::vector<std::pair<uint32_t, uint8_t>>;

// The register state an instruction starts from. `p` is the whole status
// byte (m and x in bits 5 and 4); with `e` set the emulation-mode rules are
// applied on top (m and x set, S in page 1, X and Y below $100).
struct State816 {
    bool e = false;
    uint8_t p = 0;
    uint16_t c = 0, x = 0, y = 0, s = 0x1FF0, d = 0;
    uint8_t dbr = 0, pbr = 0;
    uint16_t pc = 0x1000;
};

// A 65816 on sparse 24-bit RAM (0 where nothing was written), with every bus
// access recorded and a stand-in master clock that runs the interrupt poll
// after each completed instruction.
struct Cpu65816Rig {
    Cpu65816 cpu;
    std::unordered_map<uint32_t, uint8_t> ram;
    std::vector<Access816> bus;
    uint64_t clock = 0;
    int cycles_run = 0;

    Cpu65816Rig() {
        cpu.bank_read = [this](uint8_t bank, uint16_t address, Cpu65816::BusKind kind) {
            const uint32_t linear = uint32_t(bank) << 16 | address;
            const uint8_t value = peek(linear);
            bus.push_back({linear, value, kind, cycles_run});
            return value;
        };
        cpu.bank_write = [this](uint8_t bank, uint16_t address, uint8_t value) {
            const uint32_t linear = uint32_t(bank) << 16 | address;
            ram[linear] = value;
            bus.push_back({linear, value, Cpu65816::BusKind::Write, cycles_run});
        };
        cpu.clock_cycle_counter = &clock;
        cpu.nmi_cycle_counter = &clock;
    }

    uint8_t peek(uint32_t address) const {
        const auto it = ram.find(address);
        return it == ram.end() ? 0 : it->second;
    }
    void poke(uint32_t address, std::initializer_list<uint8_t> bytes) {
        for (const uint8_t b : bytes) ram[address++] = b;
    }
    void poke(uint32_t address, const std::vector<uint8_t>& bytes) {
        for (const uint8_t b : bytes) ram[address++] = b;
    }
    void word(uint32_t address, uint16_t value) { poke(address, {uint8_t(value), uint8_t(value >> 8)}); }

    // Resets through the vector at $FFFC, then forgets the reset's reads.
    void boot(uint16_t pc) {
        word(0xFFFC, pc);
        cpu.reset();
        bus.clear();
        cycles_run = 0;
    }

    // Puts the processor into a state between two instructions.
    void load(const State816& s) {
        cpu.clear_progress();
        cpu.emulation_mode = false;
        cpu.accumulator_is_8bit = cpu.index_is_8bit = false;
        cpu.accumulator = s.c;
        cpu.x_index = s.x;
        cpu.y_index = s.y;
        cpu.stack_pointer16 = s.s;
        cpu.direct_page = s.d;
        cpu.data_bank = s.dbr;
        cpu.program_bank = s.pbr;
        cpu.PC = s.pc;
        cpu.apply_status_from_byte(s.p);
        if (s.e) cpu.debug_set_emulation_mode(true);
        cpu.mirror_registers();
        bus.clear();
        cycles_run = 0;
    }

    // An instruction at pbr:pc with its memory, ready to run from `s`.
    void prepare(const State816& s, const std::vector<uint8_t>& code, const Bytes816& bytes) {
        poke(uint32_t(s.pbr) << 16 | s.pc, code);
        for (const auto& [address, value] : bytes) ram[address] = value;
        load(s);
    }

    // One machine cycle: the clock advances, then the processor runs.
    bool cycle() {
        ++clock;
        ++cycles_run;
        const bool done = cpu.execute_cycle();
        if (done) cpu.interrupt_poll();
        return done;
    }

    // Cycles until the next completed instruction; -1 past the limit.
    int instruction(int limit = 40) {
        for (int n = 1; n <= limit; ++n) {
            if (cycle()) return n;
        }
        return -1;
    }

    // The accesses that drove the bus (dummy reads left out), in order.
    std::vector<Access816> real_accesses() const {
        std::vector<Access816> out;
        for (const Access816& a : bus) {
            if (a.kind != Cpu65816::BusKind::DummyRead) out.push_back(a);
        }
        return out;
    }
};

}  // namespace vantrel::test
