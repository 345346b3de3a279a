/*
 * Test helpers that clock a CIA one cycle at a time, wire it to a processor whose IRQ or NMI input
 * the tests read, and supply a keyboard and joystick source the tests set by hand. The CiaRig
 * constructor points the chip at the rig's own processor before reset, so every later step and
 * register access acts on a wired chip. step_cia is the only clocking path the rig uses.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/chips/cia.h"
#include "core/cpu/cpu.h"
#include "core/chips/input_source.h"

namespace vantrel::test {

// Steps a CIA the way the master clock does: one more pending cycle, then emulate.
template <typename Chip>
void step_cia(Chip& cia, int cycles = 1) {
    for (int i = 0; i < cycles; ++i) {
        // One cycle is owed before each emulate call, so emulate always sees exactly one pending
        // cycle; a count of zero or less runs nothing.
        cia.pending_cycles += 1;
        cia.emulate();
    }
}

// A chip wired to a processor whose interrupt inputs the tests read.
template <typename Chip>
struct CiaRig {
    Cpu6510 cpu;
    Chip cia;

    CiaRig() {
        // cpu is a member declared before cia, so the pointer stays valid for the rig's whole
        // lifetime.
        cia.cpu = &cpu;
        cia.reset();
    }
    void step(int cycles = 1) { step_cia(cia, cycles); }
    uint8_t read(uint8_t reg) { return cia.read_register(reg); }
    void write(uint8_t reg, uint8_t value) { cia.write_register(reg, value); }
    const CiaState& state() const { return cia.state(); }
    // Latch written while the timer is stopped also loads the counter.
    void set_latch_a(uint16_t value) {
        // Low byte first, so a stopped timer's counter ends with the full value, e.g. 0x0010
        // writes 0x10 to register 4, then 0x00 to register 5.
        write(4, uint8_t(value & 0xFF));
        write(5, uint8_t(value >> 8));
    }
    void set_latch_b(uint16_t value) {
        write(6, uint8_t(value & 0xFF));
        write(7, uint8_t(value >> 8));
    }
    // Decided at compile time: a Cia1 rig reports the IRQ input, any other chip type the NMI
    // input.
    bool line() const { return std::is_same_v<Chip, Cia1> ? cpu.irq_line : cpu.nmi_line; }
};

using Cia1Rig = CiaRig<Cia1>;
using Cia2Rig = CiaRig<Cia2>;

// Keyboard and joysticks held by the test.
class FakeInputSource : public vantrel::IInputSource {
public:
    std::array<uint8_t, 8> matrix{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    uint16_t joysticks = 0xFFFF;

    uint16_t get_joystick_state() const override { return joysticks; }
    uint8_t get_keyboard_matrix(int column) const override {
        // Columns outside 0 to 7 read as 0xFF, no key held.
        return column >= 0 && column < 8 ? matrix[size_t(column)] : 0xFF;
    }
    void press_key(vantrel::KeyPosition key) override {
        // Row and column are masked to 0 to 7, so column 9 row 10 clears bit 2 of column 1.
        matrix[key.column & 7] &= uint8_t(~(1u << (key.row & 7)));
    }
    void release_key(vantrel::KeyPosition key) override {
        matrix[key.column & 7] |= uint8_t(1u << (key.row & 7));
    }
    void release_all_keys() override { matrix.fill(0xFF); }
    void set_joystick(int port, uint8_t state) override {
        // Only the named port's byte changes; any other port number leaves joysticks as it was.
        if (port == 1) joysticks = uint16_t((joysticks & 0xFF00) | state);
        if (port == 2) joysticks = uint16_t((joysticks & 0x00FF) | (state << 8));
    }
    void type_string(const std::string&) override {}
    void poll() override {}
    bool pot_device_active_on_port(int) const override { return false; }
    uint8_t pot_value(int, bool) const override { return 0xFF; }
    bool is_active() const override { return true; }
};

}  // namespace vantrel::test
