#pragma once

#include <cstdint>

class Cia1;

// The tapecart on the cassette port. Declares what the memory map calls.
class Tapecart {
public:
    Tapecart() = default;
    Tapecart(const Tapecart&) = delete;
    Tapecart& operator=(const Tapecart&) = delete;

    Cia1* cia = nullptr;
    // An image is loaded; only then does the tapecart answer on the port.
    bool present = false;

    // The processor port's direction and data after every change.
    void on_cpu_port_change(uint8_t ddr, uint8_t data);
    // The port value with the cassette bits the tapecart drives; a read may
    // advance its transfer.
    uint8_t read_cpu_port(uint8_t ddr, uint8_t data, uint8_t value);
};
