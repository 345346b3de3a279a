/*
 * Emulates the two copy engines' 64 registers and runs each transfer to completion inside the
 * register write that starts it. write_register stores the byte in one of the two 32-byte banks
 * through reg(), then a start bit calls execute_dma or execute_blit, and read_register replaces
 * the two control bytes with busy and done bits. Each transfer builds a Walker per address from
 * its registers, loops its count, and can write the final addresses back. Every RAM access goes
 * through ram_read and ram_write, which keep the machine's RAM and the first 64 KB of the large
 * RAM equal.
 */
#include "core/cpu/dtv_blitter.h"

#include <initializer_list>

namespace {

// Blitter addresses carry four fraction bits, so that a step can be a
// sixteenth of a byte.
constexpr uint32_t kFractionBits = 4;
// Blitter byte addresses keep 21 bits once the fraction is dropped; ram_read then folds them by
// the RAM size.
constexpr uint32_t kBlitAddressMask = 0x1FFFFF;

// One address of a transfer: every element adds the step; when a line
// length is set, every L elements also add the modulo. Step and modulo are
// already negated for an address that runs downwards; addresses wrap at 32 bits.
struct Walker {
    uint32_t address = 0;
    uint32_t step = 0;
    uint32_t modulo = 0;
    // Elements per line; 0 means the modulo is never added.
    uint32_t line = 0;
    // Elements already done in the current line.
    uint32_t counter = 0;

    // True when the line ended with this element.
    bool advance() {
        address += step;
        if (line == 0) return false;
        // With line = 3, the first two calls only count (0 to 1, 1 to 2); the third finds 3 > 3
        // false, adds the modulo and resets, so every third element jumps.
        if (line > counter + 1) {
            ++counter;
            return false;
        }
        counter = 0;
        address += modulo;
        return true;
    }
};

// Two's complement negation: adding the result with 32-bit wraparound subtracts. A downward step
// of 1 becomes 0xFFFFFFFF, taking address 10 to 9.
uint32_t directed(bool up, uint32_t value) { return up ? value : 0u - value; }

// Bits 0-15 come from the low and middle bytes and bits 16-21 from the high byte's low six bits;
// the two top bits of the high byte, which select RAM or flash for the DMA unit, are dropped.
uint32_t address22(uint8_t low, uint8_t middle, uint8_t high) {
    return uint32_t(low) | (uint32_t(middle) << 8) | (uint32_t(high & DtvBlitter::kDmaBankBits) << 16);
}

}  // namespace

DtvBlitter::DtvBlitter(uint8_t* ram, uint64_t ram_size, const uint8_t* flash, uint64_t flash_size,
                       uint8_t* low, uint64_t low_size)
    : dtv_ram(ram),
      dtv_ram_size(ram_size),
      dtv_flash(flash),
      dtv_flash_size(flash_size),
      low_ram(low),
      low_ram_size(low_size) {
    // Without reset every step would be 0, and each element would reuse the same address.
    reset();
}

void DtvBlitter::reset() {
    dma_registers.fill(0);
    blit_registers.fill(0);
    dma_registers[kDmaSourceStep] = 1;
    dma_registers[kDmaDestinationStep] = 1;
    // The blitter's steps count sixteenths of a byte.
    for (const uint8_t base : {kBlitA, kBlitB, kBlitDestination}) reg(uint8_t(base + 7)) = 16;
    // Transfers run to completion inside the starting write, so no transfer is left in progress.
    dma_busy = dma_done = false;
    blit_busy = blit_done = false;
    blit_last_a = 0;
}

// Swaps the flash view only; the registers stay. A null pointer or zero size makes every flash
// read return 0xFF.
void DtvBlitter::set_flash(const uint8_t* flash, uint64_t size) {
    dtv_flash = flash;
    dtv_flash_size = size;
}

// The first 64 KB of the RAM space are the machine's own RAM.
uint8_t DtvBlitter::ram_read(uint32_t offset) const {
    // No RAM reads as 0. The offset wraps by the RAM size, so a 2 MB RAM reads offset 0x200010
    // from 0x10.
    if (dtv_ram == nullptr || dtv_ram_size == 0) return 0;
    const uint64_t o = offset % dtv_ram_size;
    // Offsets inside the machine's RAM are read from that copy, which the processor may have
    // changed.
    if (low_ram != nullptr && o < low_ram_size) return low_ram[o];
    return dtv_ram[o];
}

void DtvBlitter::ram_write(uint32_t offset, uint8_t value) {
    if (dtv_ram == nullptr || dtv_ram_size == 0) return;
    const uint64_t o = offset % dtv_ram_size;
    dtv_ram[o] = value;
    // Both copies take the byte, so the next read sees it whichever copy it uses.
    if (low_ram != nullptr && o < low_ram_size) low_ram[o] = value;
}

uint8_t DtvBlitter::flash_read(uint32_t offset) const {
    // Without a flash image every flash byte reads as 0xFF.
    if (dtv_flash == nullptr || dtv_flash_size == 0) return 0xFF;
    return dtv_flash[offset % dtv_flash_size];
}

uint8_t DtvBlitter::read_register(uint8_t index) const {
    // Only six index bits count, so index 0x45 reaches register 5.
    const uint8_t n = index & kRegisterMask;
    // The control registers read back status (bit 0 busy, bit 1 done), not the byte last written.
    if (n == kDmaControl) return uint8_t((dma_busy ? 1 : 0) | (dma_done ? 2 : 0));
    if (n == kBlitWriteBack) return uint8_t((blit_busy ? 1 : 0) | (blit_done ? 2 : 0));
    return reg(n);
}

void DtvBlitter::write_register(uint8_t index, uint8_t value) {
    const uint8_t n = index & kRegisterMask;
    // The byte is stored before the dispatch, so execute_dma and execute_blit read the control
    // value that was just written.
    reg(n) = value;
    switch (n) {
    case kDmaWriteBack:
        // Done clears only when this write sets the clear bit; other writes leave it.
        if (value & kDmaClearDone) dma_done = false;
        break;
    case kDmaControl:
        // The whole transfer runs before this call returns.
        if (value & kDmaStart) execute_dma();
        break;
    case kBlitControl:
        if (value & kBlitStart) execute_blit();
        break;
    case kBlitWriteBack:
        if (value & kBlitClearDone) blit_done = false;
        break;
    default:
        break;
    }
}

void DtvBlitter::execute_dma() {
    dma_busy = true;
    auto& r = dma_registers;
    const uint8_t control = r[kDmaControl];
    // A high address byte above 0x3F selects RAM: 0x40 is RAM, 0x3F is flash.
    const bool source_ram = r[kDmaSource + 2] > kDmaBankBits;
    const bool destination_ram = r[kDmaDestination + 2] > kDmaBankBits;
    const bool source_up = control & kDmaSourceUp;
    const bool destination_up = control & kDmaDestinationUp;
    // With the direction bit clear, directed negates the step and the modulo, so that address
    // walks downwards.
    Walker s{address22(r[0], r[1], r[2]), directed(source_up, reg16(kDmaSourceStep)),
             directed(source_up, reg16(kDmaSourceModulo)), reg16(kDmaSourceLine)};
    Walker d{address22(r[3], r[4], r[5]), directed(destination_up, reg16(kDmaDestinationStep)),
             directed(destination_up, reg16(kDmaDestinationModulo)), reg16(kDmaDestinationLine)};

    // A length of 0 moves nothing, and the write-back still runs.
    for (uint32_t n = reg16(kDmaLength); n > 0; --n) {
        const uint8_t v = source_ram ? ram_read(s.address) : flash_read(s.address);
        // Both bytes are read before either write, so a swap exchanges the old values; a flash
        // side keeps its byte, so a swap with flash copies one way.
        if (control & kDmaSwap) {
            const uint8_t w = destination_ram ? ram_read(d.address) : flash_read(d.address);
            if (destination_ram) ram_write(d.address, v);
            if (source_ram) ram_write(s.address, w);
        } else if (destination_ram) {
            ram_write(d.address, v);
        }
        // Neither engine writes flash.
        s.advance();
        d.advance();
    }

    // The final address is split over the three registers; the high register keeps its top two
    // bits, so the RAM or flash choice survives the write-back.
    auto write_back = [&r](uint8_t first, uint32_t address) {
        r[first] = uint8_t(address);
        r[first + 1] = uint8_t(address >> 8);
        r[first + 2] = uint8_t((r[first + 2] & kDmaKeepBits) | ((address >> 16) & kDmaBankBits));
    };
    if (r[kDmaWriteBack] & kDmaSourceBack) write_back(kDmaSource, s.address);
    if (r[kDmaWriteBack] & kDmaDestinationBack) write_back(kDmaDestination, d.address);
    dma_busy = false;
    // Done is raised only when the control byte asked for it.
    if (control & kDmaSetDone) dma_done = true;
}

void DtvBlitter::execute_blit() {
    blit_busy = true;
    const uint8_t control = reg(kBlitControl);
    const uint8_t sources = reg(kBlitSourceControl);
    // Register 62 holds the shift amount in bits 0-2 and the operation in bits 3-5.
    const uint8_t shift = reg(kBlitOperation) & kBlitShiftMask;
    const uint8_t operation = uint8_t((reg(kBlitOperation) >> kBlitOperationShift) & 7);
    // The byte address is shifted into the integer part; the step register is already in
    // sixteenths and is not shifted, while the modulo counts whole bytes and is. A step of 8 moves
    // half a byte, so two elements read each byte address.
    auto walker = [this](uint8_t base, bool up) {
        return Walker{address22(reg(base), reg(uint8_t(base + 1)), reg(uint8_t(base + 2))) << kFractionBits,
                      directed(up, reg(uint8_t(base + 7))),
                      directed(up, uint32_t(reg16(uint8_t(base + 3))) << kFractionBits),
                      reg16(uint8_t(base + 5))};
    };
    Walker a_walk = walker(kBlitA, control & kBlitAUp);
    Walker b_walk = walker(kBlitB, control & kBlitBUp);
    Walker d_walk = walker(kBlitDestination, control & kBlitDestinationUp);
    // The carry of source A starts empty, so the first byte shifts in zeros.
    blit_last_a = 0;

    for (uint32_t n = reg16(kBlitCount); n > 0; --n) {
        // The fraction is dropped before the read, so a fractional walk rereads a byte.
        const uint8_t a = ram_read((a_walk.address >> kFractionBits) & kBlitAddressMask);
        // With source B off, B reads as 0.
        const uint8_t b =
            (sources & kBlitBOff) ? 0 : ram_read((b_walk.address >> kFractionBits) & kBlitAddressMask);
        // A is shifted right and the vacated top bits come from the previous A byte. With shift 3,
        // previous 0x05 and A 0xF0: 0x1E | 0xA0 = 0xBE.
        const uint8_t shifted =
            shift != 0 ? uint8_t((a >> shift) | (blit_last_a << (8 - shift))) : a;
        blit_last_a = a;
        uint8_t result = 0;
        // Operation 6 adds modulo 256; 7 subtracts B from the shifted byte.
        switch (operation) {
        case 0: result = uint8_t(b & shifted); break;
        case 1: result = uint8_t(~(b & shifted)); break;
        case 2: result = uint8_t(~(b | shifted)); break;
        case 3: result = uint8_t(b | shifted); break;
        case 4: result = uint8_t(b ^ shifted); break;
        case 5: result = uint8_t(~(b ^ shifted)); break;
        case 6: result = uint8_t(b + shifted); break;
        default: result = uint8_t(shifted - b); break;
        }
        // With a condition set, the byte of source A chooses where to write:
        // a transparent colour 0 is a copy with bit 2 alone.
        const uint8_t condition = sources & (kBlitWriteWhereZero | kBlitWriteWhereSet);
        // Without a condition bit every byte is written; with one, only an A byte that is zero or
        // non-zero, as chosen, lets the result through.
        const bool write = condition == 0 || (a == 0 && (condition & kBlitWriteWhereZero)) ||
                           (a != 0 && (condition & kBlitWriteWhereSet));
        if (write) ram_write((d_walk.address >> kFractionBits) & kBlitAddressMask, result);
        // When A's line ends, the carry is cleared so the next line starts without bits from this
        // one.
        if (a_walk.advance()) blit_last_a = 0;
        b_walk.advance();
        d_walk.advance();
    }

    const uint8_t back = reg(kBlitWriteBack);
    // The fraction is dropped and only six bits go to the high register, which is replaced whole.
    auto write_back = [this](uint8_t first, uint32_t address) {
        reg(first) = uint8_t(address >> kFractionBits);
        reg(uint8_t(first + 1)) = uint8_t(address >> (kFractionBits + 8));
        reg(uint8_t(first + 2)) = uint8_t((address >> (kFractionBits + 16)) & kDmaBankBits);
    };
    if (back & kBlitABack) write_back(kBlitA, a_walk.address);
    if (back & kBlitBBack) write_back(kBlitB, b_walk.address);
    if (back & kBlitDestinationBack) write_back(kBlitDestination, d_walk.address);
    blit_busy = false;
    // Done is raised only when the control byte asked for it.
    if (control & kBlitSetDone) blit_done = true;
}
