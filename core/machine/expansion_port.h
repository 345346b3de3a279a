#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

class Cartridge;

// The four cartridge slots of the expansion port; slot 2 holds the machine's
// cartridge. The port does not own the cartridges.
class ExpansionPort {
public:
    static constexpr int kSlots = 4;
    static constexpr int kMainSlot = 2;

    // What a read returns when several cartridges drive the bus.
    static constexpr int32_t kCollisionFF = 0;
    static constexpr int32_t kCollisionLowestSlot = 2;
    static constexpr int32_t kCollisionHighestSlot = 3;
    // Any other value: the AND of the driven bytes, as open-collector data
    // lines pulled low by any driver would give.
    static constexpr int32_t kCollisionAnd = 1;

    ExpansionPort() = default;
    ExpansionPort(const ExpansionPort&) = delete;
    ExpansionPort& operator=(const ExpansionPort&) = delete;

    // A slot number outside 0-3 is ignored; null empties the slot.
    void attach(Cartridge* cartridge, int slot);
    Cartridge* slot(int index) const {
        return index >= 0 && index < kSlots ? slots_[std::size_t(index)] : nullptr;
    }
    // The name of the cartridge in a slot; empty for an empty slot.
    std::string name(int slot) const;

    // Bit 8 set when some cartridge drives the bus.
    uint16_t read(uint16_t address);
    // I/O 1 and I/O 2 writes reach every loaded cartridge, enabled or not;
    // ROM-area writes only those that answer the address.
    void write(uint16_t address, uint8_t value);

    int32_t collision_rule = kCollisionAnd;

    // The machine's memory as a CP/M cartridge's processor would see it.
    using CpmRead = std::function<uint8_t(uint16_t)>;
    using CpmWrite = std::function<void(uint16_t, uint8_t)>;
    void wire_cpm_memory(CpmRead read, CpmWrite write) {
        cpm_read = std::move(read);
        cpm_write = std::move(write);
    }
    CpmRead cpm_read;
    CpmWrite cpm_write;
    // No cartridge here carries a Z80: nothing runs.
    uint32_t step_z80(uint32_t) { return 0; }

private:
    static bool answers(const Cartridge& cartridge, uint16_t address);

    std::array<Cartridge*, kSlots> slots_{};
};
