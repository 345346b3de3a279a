#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Memory;
class Cpu;

// RAM expansion on the expansion port: a DMA register file at $DF00 (type 0)
// or a 256-byte window at $DE00 moved by two page registers (types 1, 2).
// Declares what the memory map uses.
class Reu {
public:
    enum Type : int32_t { Dma = 0, GeoRam = 1, NeoRam = 2 };

    Reu(Memory* memory, Cpu* processor, uint32_t size_kb, Type type);
    Reu(const Reu&) = delete;
    Reu& operator=(const Reu&) = delete;

    Memory* memory = nullptr;
    Cpu* processor = nullptr;
    std::vector<uint8_t> ram;
    uint64_t address_mask = 0;
    Type type = Dma;

    // Window types: 16 KB blocks and the page inside the selected block.
    uint64_t window_blocks = 0;
    uint64_t window_block = 0;
    uint8_t window_page = 0;

    // An execute command waits for a processor write to $FF00.
    bool trigger_pending = false;
    bool running = false;

    // Register 0; bit 7 is the interrupt output, held until status is read.
    static constexpr uint8_t kStatusInterrupt = 0x80;
    uint8_t status = 0;
    bool irq_asserted() const { return (status & kStatusInterrupt) != 0; }
    // Power-on register state.
    void reset() {
        status = 0;
        trigger_pending = false;
        running = false;
        window_block = 0;
        window_page = 0;
    }

    bool uses_window() const { return type == GeoRam || type == NeoRam; }

    uint8_t read(uint16_t address);
    void write_reg(uint8_t reg, uint8_t value);
    void execute_dma();
};
