#pragma once

#include <array>
#include <cstdint>

// The C64 Direct-to-TV's two copy engines at $D300-$D33F: a DMA unit
// (registers 0-31) that copies or swaps bytes between RAM and flash, and a
// blitter (registers 32-63) that combines two RAM sources through a shift
// and a logic or arithmetic operation into RAM. Addresses are up to 22 bits,
// each with a step, a line length and a modulo, so rectangles can be walked
// in either direction. A transfer runs to its end inside the register write
// that starts it; no processor time is taken.
//
// The unit views memory it does not own: the Direct-to-TV RAM, the flash and
// the machine's 64 KB RAM, which stands in for the first 64 KB of the RAM
// space.
class DtvBlitter {
public:
    static constexpr uint8_t kRegisterMask = 0x3F;

    // DMA registers (little-endian pairs).
    static constexpr uint8_t kDmaSource = 0;           // 0-2
    static constexpr uint8_t kDmaDestination = 3;      // 3-5
    static constexpr uint8_t kDmaSourceStep = 6;       // 6-7
    static constexpr uint8_t kDmaDestinationStep = 8;  // 8-9
    static constexpr uint8_t kDmaLength = 10;          // 10-11
    static constexpr uint8_t kDmaSourceModulo = 12;
    static constexpr uint8_t kDmaDestinationModulo = 14;
    static constexpr uint8_t kDmaSourceLine = 16;
    static constexpr uint8_t kDmaDestinationLine = 18;
    static constexpr uint8_t kDmaWriteBack = 29;
    static constexpr uint8_t kDmaControl = 31;
    // Register 2 or 5 above $3F: the address is in RAM, else in flash.
    static constexpr uint8_t kDmaBankBits = 0x3F;
    static constexpr uint8_t kDmaKeepBits = 0xC0;
    // Register 29.
    static constexpr uint8_t kDmaClearDone = 0x01;
    static constexpr uint8_t kDmaSourceBack = 0x02;
    static constexpr uint8_t kDmaDestinationBack = 0x08;
    // Register 31.
    static constexpr uint8_t kDmaStart = 0x01;
    static constexpr uint8_t kDmaSwap = 0x02;
    static constexpr uint8_t kDmaSourceUp = 0x04;
    static constexpr uint8_t kDmaDestinationUp = 0x08;
    static constexpr uint8_t kDmaSetDone = 0x80;

    // Blitter registers.
    static constexpr uint8_t kBlitA = 32;            // address 32-34, modulo 35-36, line 37-38, step 39
    static constexpr uint8_t kBlitB = 40;            // 40-47 likewise
    static constexpr uint8_t kBlitDestination = 48;  // 48-55 likewise
    static constexpr uint8_t kBlitCount = 56;        // 56-57
    static constexpr uint8_t kBlitControl = 58;
    static constexpr uint8_t kBlitSourceControl = 59;
    static constexpr uint8_t kBlitOperation = 62;
    static constexpr uint8_t kBlitWriteBack = 63;
    // Register 58.
    static constexpr uint8_t kBlitStart = 0x01;
    static constexpr uint8_t kBlitAUp = 0x02;
    static constexpr uint8_t kBlitBUp = 0x04;
    static constexpr uint8_t kBlitDestinationUp = 0x08;
    static constexpr uint8_t kBlitSetDone = 0x80;
    // Register 59.
    static constexpr uint8_t kBlitBOff = 0x01;
    static constexpr uint8_t kBlitWriteWhereZero = 0x02;
    static constexpr uint8_t kBlitWriteWhereSet = 0x04;
    // Register 62.
    static constexpr uint8_t kBlitShiftMask = 0x07;
    static constexpr uint8_t kBlitOperationShift = 3;
    // Register 63.
    static constexpr uint8_t kBlitClearDone = 0x01;
    static constexpr uint8_t kBlitABack = 0x02;
    static constexpr uint8_t kBlitBBack = 0x04;
    static constexpr uint8_t kBlitDestinationBack = 0x08;

    DtvBlitter(uint8_t* ram, uint64_t ram_size, const uint8_t* flash, uint64_t flash_size,
               uint8_t* low_ram, uint64_t low_ram_size);
    DtvBlitter(const DtvBlitter&) = delete;
    DtvBlitter& operator=(const DtvBlitter&) = delete;

    uint8_t read_register(uint8_t index) const;
    void write_register(uint8_t index, uint8_t value);
    void execute_dma();
    void execute_blit();
    // The construction values: every register 0 except the steps of one
    // byte (DMA registers 6 and 8 = 1, blitter steps 39, 47, 55 = 16).
    void reset();
    void set_flash(const uint8_t* flash, uint64_t size);

    uint8_t* dtv_ram = nullptr;
    uint64_t dtv_ram_size = 0;
    const uint8_t* dtv_flash = nullptr;
    uint64_t dtv_flash_size = 0;
    uint8_t* low_ram = nullptr;
    uint64_t low_ram_size = 0;

    std::array<uint8_t, 32> dma_registers{};
    bool dma_busy = false;
    bool dma_done = false;
    std::array<uint8_t, 32> blit_registers{};
    bool blit_busy = false;
    bool blit_done = false;
    uint8_t blit_last_a = 0;
    // 3 for the Direct-to-TV, 2 for its variant; nothing reads it.
    uint32_t revision = 3;

private:
    uint8_t ram_read(uint32_t offset) const;
    void ram_write(uint32_t offset, uint8_t value);
    uint8_t flash_read(uint32_t offset) const;
    uint8_t& reg(uint8_t number) {
        return number < 32 ? dma_registers[number] : blit_registers[number - 32];
    }
    uint8_t reg(uint8_t number) const {
        return number < 32 ? dma_registers[number] : blit_registers[number - 32];
    }
    uint16_t reg16(uint8_t number) const { return uint16_t(reg(number) | (reg(uint8_t(number + 1)) << 8)); }
};
