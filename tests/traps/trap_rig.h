#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "core/chips/cia.h"
#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/drive/iec_bus.h"
#include "core/loader/loader.h"
#include "core/machine/c64.h"
#include "core/machine/memory.h"
#include "support/paths.h"
#include "support/temp_dir.h"
#include "support/trap_device.h"

namespace traptest {

// A 6510 whose KERNAL LOAD answers with a fixed result: the loader's part
// of the trap is not under test here.
class TrapCpu : public Cpu6510 {
public:
    int load_result = 0;
    int load_calls = 0;

protected:
    int serve_kernal_load() override {
        ++load_calls;
        return load_result;
    }
};

// What the fetch at a trapped routine did.
enum class Outcome { Returned, Jumped, RomRan };

// A machine whose KERNAL is the jam_kernal image (every routine a JAM), with
// its loader and its serial bus holding trap-served devices 8 and 9, and a
// processor of the test's own wired to them and clocked here.
class TrapRig : public ::testing::Test {
protected:
    void SetUp() override {
        Memory::set_rom_base_path(roms_.path());
        C64::Options o;
        o.rom_profile = rom_profiles::SoftKernal;
        machine = std::make_unique<C64>(o);
        mem = machine->memory.get();
        loader = machine->loader;
        const std::vector<uint8_t> kernal = vantrel::test::asm_program("jam_kernal");
        ASSERT_EQ(kernal.size(), 0x2000u);
        std::copy(kernal.begin(), kernal.end(), mem->rom() + 0xE000);
        mem->rom_profile = rom_profiles::StockKernal;
        cpu.memory = mem;
        cpu.loader = loader;
        cpu.vic = machine->vic.get();
        cpu.cia1 = machine->cia1.get();
        cpu.cia2 = machine->cia2.get();
        cpu.clock_cycle_counter = &clock;
        cpu.nmi_cycle_counter = &clock;
        cpu.SP = 0xFD;
        ram(0x00BA, 8);
        // The test devices count as high-level disk drives.
        loader->drive_model_probe = [](const IIecDevice&) -> std::optional<int32_t> { return 0; };
    }
    void TearDown() override {
        machine.reset();
        Memory::set_rom_base_path("");
    }

    void attach(std::initializer_list<vantrel::test::TrapDevice*> devices) {
        for (auto* d : devices) bus.attach_device(d);
        machine->set_iec_bus(&bus);
    }
    void profile(rom_profiles::C64RomProfile p) { mem->rom_profile = p; }

    void ram(uint16_t address, uint8_t value) { mem->write_byte_no_io(address, value); }
    uint8_t ram(uint16_t address) const { return mem->read_byte_no_io(address); }
    void bytes(uint16_t address, const std::string& text) {
        for (const char c : text) ram(address++, uint8_t(c));
    }
    // A text line on the screen at $0400, in screen codes.
    void screen_line(int row, const std::string& text) {
        for (int column = 0; column < 40; ++column) {
            uint8_t code = ' ';
            if (column < int(text.size())) {
                const char c = text[size_t(column)];
                code = c == '@' ? 0 : (c >= 'A' && c <= 'Z') ? uint8_t(c - 'A' + 1) : uint8_t(c);
            }
            ram(uint16_t(0x0400 + 40 * row + column), code);
        }
    }
    std::string screen_row(int row) const {
        const std::string text = mem->screen_text_ascii();
        return text.substr(size_t(row) * 41, 40);
    }
    // The BASIC input buffer as the KERNAL leaves an entered line.
    void input_line(const std::string& text) {
        for (uint16_t i = 0; i < 41; ++i) ram(uint16_t(0x0200 + i), i < text.size() ? uint8_t(text[i]) : 0);
    }

    // One machine cycle of the processor, with the interrupt poll after a
    // retirement.
    bool cycle() {
        ++clock;
        const bool retired = cpu.execute_cycle();
        if (retired) cpu.interrupt_poll();
        return retired;
    }
    void instruction() {
        for (int i = 0; i < 16 && !cycle(); ++i) {
        }
    }
    // The fetch at PC, as the first cycle of whatever is there.
    Outcome fetch() {
        if (cycle()) return Outcome::Returned;
        return cpu.micro_state == 0 ? Outcome::Jumped : Outcome::RomRan;
    }
    // JSR to the routine from $1000 with A, then the fetch at the routine.
    Outcome call(uint16_t routine, uint8_t a = 0) {
        ram(0x1000, 0x20);
        ram(0x1001, uint8_t(routine));
        ram(0x1002, uint8_t(routine >> 8));
        ram(0x1003, 0xEA);
        ram(0x1004, 0xEA);
        const bool irq_line = cpu.irq_line;
        cpu.clear_in_flight_state();
        cpu.irq_line = irq_line;
        cpu.jammed = false;
        cpu.PC = 0x1000;
        cpu.SP = 0xFD;
        cpu.A = a;
        instruction();
        EXPECT_EQ(cpu.PC, routine);
        return fetch();
    }
    // The fetch at an address entered without a JSR.
    Outcome fetch_at(uint16_t pc) {
        cpu.clear_in_flight_state();
        cpu.jammed = false;
        cpu.PC = pc;
        return fetch();
    }

    // Declared before the machine: the machine goes first.
    IecBus bus;
    vantrel::test::TrapDevice drive8{8};
    vantrel::test::TrapDevice drive9{9};
    std::unique_ptr<C64> machine;
    Memory* mem = nullptr;
    Loader* loader = nullptr;
    TrapCpu cpu;
    uint64_t clock = 0;

private:
    vantrel::test::TempDir roms_;
};

}  // namespace traptest
