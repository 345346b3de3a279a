#pragma once

#include <cstdint>
#include <vector>

class Cia1;

// The cassette recorder. Declares what the memory map reads and calls.
class Datasette {
public:
    Datasette() = default;
    Datasette(const Datasette&) = delete;
    Datasette& operator=(const Datasette&) = delete;

    Cia1* cia = nullptr;
    // The tape: cycles between falling edges of the read signal.
    std::vector<uint32_t> pulses;
    bool play_key = false;
    bool record_key = false;
    // While clear a loaded tape reads as a key held down (wait for PLAY).
    bool keys_honoured = false;
    // Cassette-port loopback plug: the write and motor lines read each other.
    bool loopback = false;

    bool tape_present() const { return !pulses.empty(); }

    // The processor port's direction and data after every change.
    void on_cpu_port_change(uint8_t ddr, uint8_t data);
};
