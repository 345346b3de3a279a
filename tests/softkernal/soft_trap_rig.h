#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/loader/loader.h"
#include "core/chips/input_source.h"
#include "core/machine/memory.h"
#include "support/temp_dir.h"
#include "core/softkernal/soft_kernal_runtime.h"
#include "core/softkernal/soft_runtime_state.h"

namespace softtest {

// An empty folder for the ROM search, so the memory map falls back to the
// soft KERNAL without any image.
class EmptyRomFolder {
public:
    EmptyRomFolder() { Memory::set_rom_base_path(folder_.path()); }

private:
    vantrel::test::TempDir folder_;
};

// Keyboard and joysticks as a test sets them: matrix byte k is column k, bit j
// row j, active low.
class FakeInput : public vantrel::IInputSource {
public:
    std::array<uint8_t, 8> matrix{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    void hold(int byte, int bit) { matrix[size_t(byte)] &= uint8_t(~(1u << bit)); }
    void release(int byte, int bit) { matrix[size_t(byte)] |= uint8_t(1u << bit); }
    void release_all() { matrix.fill(0xFF); }

    uint16_t get_joystick_state() const override { return 0xFFFF; }
    uint8_t get_keyboard_matrix(int column) const override {
        return column >= 0 && column < 8 ? matrix[size_t(column)] : 0xFF;
    }
    void press_key(vantrel::KeyPosition key) override { hold(key.column, key.row); }
    void release_key(vantrel::KeyPosition key) override { release(key.column, key.row); }
    void release_all_keys() override { release_all(); }
    void set_joystick(int, uint8_t) override {}
    void type_string(const std::string&) override {}
    void poll() override {}
    bool pot_device_active_on_port(int) const override { return false; }
    uint8_t pot_value(int, bool) const override { return 0xFF; }
    bool is_active() const override { return true; }
};

// A 6510, the memory map under the soft KERNAL profile, both CIAs, a VIC-II
// and a loader, wired as the machine wires them, without the frame loop.
struct SoftRig {
    EmptyRomFolder roms;
    Memory memory{false, false, false, false, rom_profiles::SoftKernal};
    Cpu6510 cpu;
    Cia1 cia1;
    Cia2 cia2;
    Vic vic{Vic::PAL};
    FakeInput input;
    Loader loader{nullptr};
    uint64_t clock = 0;

    SoftRig() {
        cpu.memory = &memory;
        cpu.cia1 = &cia1;
        cpu.cia2 = &cia2;
        cpu.vic = &vic;
        cpu.loader = &loader;
        cpu.clock_cycle_counter = &clock;
        cpu.nmi_cycle_counter = &clock;
        memory.cpu = &cpu;
        memory.cia1 = &cia1;
        memory.cia2 = &cia2;
        memory.vic = &vic;
        memory.input_source = &input;
        cia1.cpu = &cpu;
        cia2.cpu = &cpu;
        cia1.input_source = &input;
        vic.memory = &memory;
        vic.cpu = &cpu;
        vic.cia1 = &cia1;
        vic.cia2 = &cia2;
        loader.memory = &memory;
        loader.cpu = &cpu;
    }
    ~SoftRig() { SoftKernalRuntime::cleanup_memory_state(memory); }
    SoftRig(const SoftRig&) = delete;
    SoftRig& operator=(const SoftRig&) = delete;

    uint8_t* ram() { return memory.ram(); }
    SoftRuntimeState& state() { return runtime_state(memory); }

    // Power-on: the processor's reset through $FFFC reaches the reset entry,
    // which cold-starts and idles at $FFF6.
    void power_on() {
        cpu.reset();
        run_cycles(4);
    }

    void poke(uint16_t address, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) ram()[address++] = b;
    }
    void poke_text(uint16_t address, const std::string& text) {
        for (char c : text) ram()[address++] = uint8_t(c);
    }
    uint16_t word(uint16_t address) { return uint16_t(ram()[address] | (ram()[uint16_t(address + 1)] << 8)); }
    void set_word(uint16_t address, uint16_t value) {
        ram()[address] = uint8_t(value);
        ram()[uint16_t(address + 1)] = uint8_t(value >> 8);
    }

    // The stack as a JSR at `jsr_address` leaves it for the called routine.
    void push_return_from_jsr(uint16_t jsr_address) {
        const uint16_t pushed = uint16_t(jsr_address + 2);
        ram()[0x0100 | cpu.SP] = uint8_t(pushed >> 8);
        --cpu.SP;
        ram()[0x0100 | cpu.SP] = uint8_t(pushed);
        --cpu.SP;
    }

    // Asks the trap at `pc` as the processor does at an opcode fetch.
    bool trap_at(uint16_t pc) {
        cpu.PC = pc;
        return handle_softkernal_cpu_trap(cpu, memory, &loader);
    }
    // A JSR at $C000 calling `entry`: a served routine comes back to $C003.
    bool call(uint16_t entry) {
        push_return_from_jsr(0xC000);
        return trap_at(entry);
    }

    // Machine cycles as the master clock runs them: the CIAs, then the
    // processor, then the interrupt poll after a retiring cycle.
    void run_cycles(uint64_t cycles) {
        for (uint64_t i = 0; i < cycles; ++i) {
            ++clock;
            cia1.pending_cycles += 1;
            cia1.emulate();
            cia2.pending_cycles += 1;
            cia2.emulate();
            if (cpu.execute_cycle()) cpu.interrupt_poll();
        }
    }

    // One frame of the poll at the idle address, as the frame loop calls it.
    void poll() { SoftKernalRuntime::poll_basic_input(cpu, memory, &loader); }

    // Text row r of the screen, trailing spaces removed.
    std::string row(int r) {
        std::string line = vantrel::softkernal::screen_text(memory).substr(size_t(r) * 41, 40);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return line;
    }
    std::string screen() { return vantrel::softkernal::screen_text(memory); }
};

}  // namespace softtest
