#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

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

    // The machine's memory as a CP/M cartridge's processor would see it.
    using CpmRead = std::function<uint8_t(uint16_t)>;
    using CpmWrite = std::function<void(uint16_t, uint8_t)>;
    void wire_cpm_memory(CpmRead read, CpmWrite write) {
        cpm_read = std::move(read);
        cpm_write = std::move(write);
    }
    CpmRead cpm_read;
    CpmWrite cpm_write;

private:
    std::array<Cartridge*, kSlots> slots_{};
};
