#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

class Cartridge;

// The four cartridge slots of the expansion port; slot 2 holds the machine's
// cartridge. The port does not own the cartridges.
class ExpansionPort {
public:
    static constexpr int kSlots = 4;
    static constexpr int kMainSlot = 2;

    ExpansionPort() = default;
    ExpansionPort(const ExpansionPort&) = delete;
    ExpansionPort& operator=(const ExpansionPort&) = delete;

    void attach(Cartridge* cartridge, int slot);
    Cartridge* slot(int index) const {
        return index >= 0 && index < kSlots ? slots_[std::size_t(index)] : nullptr;
    }

    // Bit 8 set when some cartridge drives the bus.
    uint16_t read(uint16_t address);
    void write(uint16_t address, uint8_t value);

private:
    std::array<Cartridge*, kSlots> slots_{};
};
