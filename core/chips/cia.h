#pragma once

#include <cstdint>
#include <iosfwd>

class Cpu;
class IecBus;
namespace vantrel {
class IInputSource;
}

// CIA 1 at $DC00: keyboard, joysticks, IRQ.
class Cia1 {
public:
    Cia1();
    Cia1(const Cia1&) = delete;
    Cia1& operator=(const Cia1&) = delete;

    Cpu* cpu = nullptr;
    vantrel::IInputSource* input_source = nullptr;

    void reset();
    void emulate();  // one machine cycle
    uint8_t read_register(uint8_t reg);
    void write_register(uint8_t reg, uint8_t value);
    void tod_tick();
    bool interrupt_asserted() const;

    bool save_state(std::ostream& out) const;
    bool load_state(std::istream& in);
};

// CIA 2 at $DD00: serial bus, VIC-II bank, NMI.
class Cia2 {
public:
    Cia2();
    Cia2(const Cia2&) = delete;
    Cia2& operator=(const Cia2&) = delete;

    Cpu* cpu = nullptr;
    IecBus* iec_bus = nullptr;

    void reset();
    void emulate();
    uint8_t read_register(uint8_t reg);
    void write_register(uint8_t reg, uint8_t value);
    void tod_tick();
    bool interrupt_asserted() const;

    // Port A latch and direction, read by the memory map for the VIC-II bank.
    uint8_t port_a_data() const;
    uint8_t port_a_ddr() const;

    bool save_state(std::ostream& out) const;
    bool load_state(std::istream& in);
};
