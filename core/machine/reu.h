#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class Memory;
class Cpu;

// RAM expansion on the expansion port: a DMA controller with its register
// file at $DF00 (type 0, and any type above 2), or a 256-byte window at $DE00
// moved by two page registers (types 1, 2). Transfers finish inside the
// register write or $FF00 store that starts them; the processor pays for
// them afterwards through stolen cycles.
class Reu {
public:
    enum Type : int32_t { Dma = 0, GeoRam = 1, NeoRam = 2 };

    // Register numbers of the DMA controller.
    static constexpr uint8_t kRegStatus = 0;
    static constexpr uint8_t kRegCommand = 1;
    static constexpr uint8_t kRegC64Low = 2;
    static constexpr uint8_t kRegC64High = 3;
    static constexpr uint8_t kRegReuLow = 4;
    static constexpr uint8_t kRegReuHigh = 5;
    static constexpr uint8_t kRegBank = 6;
    static constexpr uint8_t kRegLengthLow = 7;
    static constexpr uint8_t kRegLengthHigh = 8;
    static constexpr uint8_t kRegInterruptMask = 9;
    static constexpr uint8_t kRegAddressControl = 10;

    // Status: interrupt pending, end of block, verify error; bit 4 is the
    // size jumper of the 256 KB and larger units (1764, 1750).
    static constexpr uint8_t kStatusInterrupt = 0x80;
    static constexpr uint8_t kStatusEndOfBlock = 0x40;
    static constexpr uint8_t kStatusVerifyError = 0x20;
    static constexpr uint8_t kStatusSize = 0x10;
    // Command: execute, autoload, $FF00 trigger off, transfer type.
    static constexpr uint8_t kCommandExecute = 0x80;
    static constexpr uint8_t kCommandAutoload = 0x20;
    static constexpr uint8_t kCommandNoFF00 = 0x10;
    static constexpr uint8_t kCommandTypeMask = 0x03;
    // Interrupt mask: enable, on end of block, on verify error.
    static constexpr uint8_t kMaskEnable = 0x80;
    static constexpr uint8_t kMaskEndOfBlock = 0x40;
    static constexpr uint8_t kMaskVerifyError = 0x20;
    // Address control: keep the C64 address, keep the REU address.
    static constexpr uint8_t kFixC64Address = 0x80;
    static constexpr uint8_t kFixReuAddress = 0x40;
    // Unused bits read back as 1.
    static constexpr uint8_t kInterruptMaskUnused = 0x1F;
    static constexpr uint8_t kAddressControlUnused = 0x3F;

    Reu(Memory* memory, Cpu* processor, uint32_t size_kb, Type type);
    Reu(const Reu&) = delete;
    Reu& operator=(const Reu&) = delete;

    Memory* memory = nullptr;
    Cpu* processor = nullptr;
    std::vector<uint8_t> ram;
    uint64_t address_mask = 0;
    Type type = Dma;
    uint8_t size_bit = 0;
    // Bank bits the RAM has; the others read back as 1.
    uint8_t bank_mask = 0;
    uint8_t absent_bank_bits = 0xFF;

    // Window types: 16 KB blocks and the page inside the selected block.
    uint64_t window_blocks = 0;
    uint64_t window_block = 0;
    uint8_t window_page = 0;

    // DMA registers; the shadows hold what the processor wrote last, for autoload.
    uint8_t status = 0;
    uint8_t command = kCommandNoFF00;
    uint16_t c64_address = 0;
    uint16_t c64_address_shadow = 0;
    uint16_t reu_address = 0;
    uint16_t reu_address_shadow = 0;
    uint8_t bank = 0xFF;
    uint8_t bank_shadow = 0xFF;
    // 0 means 65,536.
    uint16_t length = 0xFFFF;
    uint16_t length_shadow = 0xFFFF;
    uint8_t interrupt_mask = kInterruptMaskUnused;
    uint8_t address_control = kAddressControlUnused;

    // An execute command waits for a processor write to $FF00.
    bool trigger_pending = false;
    bool running = false;

    // The interrupt output, held until status is read.
    bool irq_asserted() const { return (status & kStatusInterrupt) != 0; }
    // Power-on register state; the RAM keeps its contents.
    void reset();

    bool uses_window() const { return type == GeoRam || type == NeoRam; }

    uint8_t read(uint16_t address);
    void write_reg(uint8_t reg, uint8_t value);
    void execute_dma();

private:
    uint8_t read_register(uint8_t reg);
    void raise_interrupt();
    // One C64-side access of a transfer, through the processor's view; each
    // costs the processor one cycle.
    uint8_t c64_read(uint16_t address);
    void c64_write(uint16_t address, uint8_t value);
    void steal_cycle();
    uint8_t ram_read(uint64_t index) const { return ram.empty() ? 0xFF : ram[index & address_mask]; }
    void ram_write(uint64_t index, uint8_t value) {
        if (!ram.empty()) ram[index & address_mask] = value;
    }
};
