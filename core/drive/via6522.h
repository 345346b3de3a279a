#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

// The MOS 6522 as the disk drives use it: two ports with input latching, T1
// (one-shot or free-running, optionally on PB7) and T2, the CA1/CB1 edge
// inputs, manual CA2/CB2 outputs, and IFR/IER with an interrupt output that
// the owner learns through a callback. The shift register only stores; PB6
// pulse counting, handshakes and shifting are not modelled.
class Via6522 {
public:
    // Register numbers.
    static constexpr uint8_t kOrb = 0;
    static constexpr uint8_t kOra = 1;
    static constexpr uint8_t kDdrb = 2;
    static constexpr uint8_t kDdra = 3;
    static constexpr uint8_t kT1CounterLow = 4;
    static constexpr uint8_t kT1CounterHigh = 5;
    static constexpr uint8_t kT1LatchLow = 6;
    static constexpr uint8_t kT1LatchHigh = 7;
    static constexpr uint8_t kT2Low = 8;
    static constexpr uint8_t kT2High = 9;
    static constexpr uint8_t kSr = 10;
    static constexpr uint8_t kAcr = 11;
    static constexpr uint8_t kPcr = 12;
    static constexpr uint8_t kIfr = 13;
    static constexpr uint8_t kIer = 14;
    static constexpr uint8_t kOraNoHandshake = 15;

    // IFR and IER bits.
    static constexpr uint8_t kIrqCa2 = 0x01;
    static constexpr uint8_t kIrqCa1 = 0x02;
    static constexpr uint8_t kIrqSr = 0x04;
    static constexpr uint8_t kIrqCb2 = 0x08;
    static constexpr uint8_t kIrqCb1 = 0x10;
    static constexpr uint8_t kIrqT2 = 0x20;
    static constexpr uint8_t kIrqT1 = 0x40;
    static constexpr uint8_t kIrqAny = 0x80;

    // ACR bits.
    static constexpr uint8_t kAcrLatchA = 0x01;
    static constexpr uint8_t kAcrLatchB = 0x02;
    static constexpr uint8_t kAcrT2Reload = 0x20;
    static constexpr uint8_t kAcrT1FreeRun = 0x40;
    static constexpr uint8_t kAcrT1Pb7 = 0x80;

    // PCR bits.
    static constexpr uint8_t kPcrCa1Rising = 0x01;
    static constexpr uint8_t kPcrCb1Rising = 0x10;

    static constexpr size_t kStateSize = 29;

    Via6522() = default;
    Via6522(const Via6522&) = delete;
    Via6522& operator=(const Via6522&) = delete;

    uint8_t read(uint8_t reg);
    void write(uint8_t reg, uint8_t value);
    // Advances both timers, T1 first in each cycle. Inline: the drive ticks
    // both VIAs every cycle, and stopped timers have nothing to do.
    void tick(uint32_t cycles) {
        if (t1_running || t2_running) run_timers(cycles);
    }
    void set_ca1(bool level);
    void set_cb1(bool level);
    // IFR bit 7 and the interrupt output from IFR AND IER; the callback is
    // told every time, changed or not.
    void update_irq_line();
    // The RES line: ports, control and interrupt registers cleared, timers,
    // latches and SR kept; then the callback with false.
    void reset();

    bool save_state(std::ostream& out) const;
    bool load_state(std::istream& in);

    // Fields the owner reads and writes directly.
    uint8_t ora = 0;
    uint8_t orb = 0;  // bit 7 also carries the PB7 timer output
    uint8_t ddra = 0;
    uint8_t ddrb = 0;
    uint8_t port_a_pins = 0xFF;
    uint8_t port_b_pins = 0xFF;
    uint8_t port_a_latch = 0xFF;
    uint8_t port_b_latch = 0xFF;
    uint16_t t1_counter = 0;
    uint16_t t1_latch = 0;
    bool t1_running = false;
    uint16_t t2_counter = 0;
    uint16_t t2_latch = 0;
    bool t2_running = false;
    uint8_t sr = 0;
    uint8_t acr = 0;
    uint8_t pcr = 0;
    uint8_t ifr = 0;
    uint8_t ier = 0;  // bit 7 always 0 here
    bool irq_output = false;
    bool ca1_level = true;
    bool ca2_level = true;
    bool cb1_level = true;
    bool cb2_level = true;
    bool ca2_output = true;
    bool cb2_output = true;

    std::function<void(bool)> irq_callback;

private:
    void run_timers(uint32_t cycles);
    void clear_flag(uint8_t mask);
    void edge_input(bool level, bool& stored, uint8_t pcr_rising, uint8_t acr_latch, uint8_t& latch, uint8_t pins,
                    uint8_t flag);
    uint8_t read_port_a() const;
};
