/*
 * Emulates a RAM expansion that is either a DMA controller driven through registers 0 to 10 or a
 * 256-byte window paged over 16 KB blocks, the mode fixed by the type given at construction. The
 * constructor derives the address, bank and size masks from the RAM size, then applies reset. For
 * the controller, write_reg fills each register together with its autoload shadow. It then starts
 * execute_dma at once or leaves trigger_pending set for a $FF00 store. A transfer runs to
 * completion in one call, stealing one processor cycle per C64-side access, then updates
 * registers, status and the interrupt line, which a status read clears.
 */
#include "core/machine/reu.h"

#include <algorithm>

#include "core/cpu/cpu.h"
#include "core/machine/memory.h"

namespace {

constexpr uint64_t kBankBytes = 65536;
constexpr uint64_t kWindowBlockBytes = 16384;
// Units of this size or more report kStatusSize in every status read.
constexpr uint64_t kSizeBitBytes = 262144;

// Values of the command's low two bits (kCommandTypeMask), selecting what execute_dma moves.
enum Transfer : uint8_t { kStash = 0, kFetch = 1, kSwap = 2, kVerify = 3 };

// Bank bits a unit decodes: enough for its 64 KB banks, rounded up to a
// power of two.
uint8_t bank_mask_for(uint64_t bytes) {
    // A single bank needs no bank bits, so every bank bit reads back as 1.
    if (bytes <= kBankBytes) return 0;
    // Example: 512 KB is 8 banks, so the mask is 7; 1.5 MB is 24 banks, rounded up to 32, giving
    // 31. The 256-bank cap keeps the mask within a byte.
    const uint64_t banks = std::min<uint64_t>((bytes + kBankBytes - 1) / kBankBytes, 256);
    uint64_t power = 1;
    while (power < banks) power <<= 1;
    return uint8_t(std::min<uint64_t>(power - 1, 255));
}

}  // namespace

Reu::Reu(Memory* m, Cpu* p, uint32_t size_kb, Type t)
    : memory(m), processor(p), ram(std::size_t(size_kb) * 1024, 0), type(t) {
    // RAM indices are reduced with this mask, so offsets past the end wrap; an empty RAM makes
    // ram_read return 0xFF and ram_write do nothing.
    address_mask = ram.empty() ? 0 : ram.size() - 1;
    size_bit = ram.size() >= kSizeBitBytes ? kStatusSize : 0;
    bank_mask = bank_mask_for(ram.size());
    // reset loads these bits into bank and bank reads OR them in, so bits the unit lacks always
    // read as 1.
    absent_bank_bits = uint8_t(~bank_mask);
    // Whole 16 KB blocks; 0 for a unit smaller than one block, which read then treats as block 0.
    window_blocks = ram.size() / kWindowBlockBytes;
    reset();
    if (processor) processor->set_irq_line(false);
}

void Reu::reset() {
    window_block = 0;
    window_page = 0;
    status = 0;
    command = kCommandNoFF00;
    c64_address = c64_address_shadow = 0;
    reu_address = reu_address_shadow = 0;
    bank = bank_shadow = absent_bank_bits;
    length = length_shadow = 0xFFFF;
    interrupt_mask = kInterruptMaskUnused;
    address_control = kAddressControlUnused;
    trigger_pending = false;
    running = false;
}

uint8_t Reu::read(uint16_t address) {
    // Controller types decode only the address's low byte as the register number.
    if (!uses_window()) return read_register(uint8_t(address & 0xFF));
    if (ram.empty() || address < 0xDE00 || address > 0xDEFF) return 0xFF;
    // Example: with 64 KB (4 blocks), block 6, page 2 and $DE10 read RAM byte (6 mod 4) * 16384 +
    // 2 * 256 + 16 = 33296.
    const uint64_t block = window_blocks ? window_block % window_blocks : 0;
    return ram_read(block * kWindowBlockBytes + uint64_t(window_page) * 256 + (address & 0xFF));
}

uint8_t Reu::read_register(uint8_t reg) {
    // Only the transfer's own accesses reach the unit while it runs.
    if (running) return 0;
    switch (reg) {
    // A status read acknowledges: the three event bits and the IRQ line are cleared, yet the
    // returned value still shows them.
    case kRegStatus: {
        const uint8_t value = status | size_bit;
        status &= uint8_t(~(kStatusInterrupt | kStatusEndOfBlock | kStatusVerifyError));
        if (processor) processor->set_irq_line(false);
        return value;
    }
    case kRegCommand: return command;
    case kRegC64Low: return uint8_t(c64_address);
    case kRegC64High: return uint8_t(c64_address >> 8);
    case kRegReuLow: return uint8_t(reu_address);
    case kRegReuHigh: return uint8_t(reu_address >> 8);
    case kRegBank: return bank | absent_bank_bits;
    case kRegLengthLow: return uint8_t(length);
    case kRegLengthHigh: return uint8_t(length >> 8);
    case kRegInterruptMask: return interrupt_mask;
    case kRegAddressControl: return address_control;
    default: return 0xFF;
    }
}

namespace {

// A register byte and the same byte of its shadow.
void set_byte(uint16_t& word, uint16_t& shadow, bool high, uint8_t value) {
    const uint16_t keep = high ? 0x00FF : 0xFF00;
    const uint16_t byte = high ? uint16_t(value << 8) : value;
    word = uint16_t((word & keep) | byte);
    shadow = uint16_t((shadow & keep) | byte);
}

}  // namespace

void Reu::write_reg(uint8_t reg, uint8_t value) {
    switch (reg) {
    case kRegCommand:
        // Any command write cancels a pending $FF00 trigger; with kCommandNoFF00 clear, an execute
        // waits for that store instead of running here.
        command = value;
        trigger_pending = false;
        if (value & kCommandExecute) {
            if (value & kCommandNoFF00) execute_dma();
            else trigger_pending = true;
        }
        break;
    case kRegC64Low: set_byte(c64_address, c64_address_shadow, false, value); break;
    case kRegC64High: set_byte(c64_address, c64_address_shadow, true, value); break;
    case kRegReuLow: set_byte(reu_address, reu_address_shadow, false, value); break;
    case kRegReuHigh: set_byte(reu_address, reu_address_shadow, true, value); break;
    case kRegBank: bank = bank_shadow = value & bank_mask; break;
    case kRegLengthLow: set_byte(length, length_shadow, false, value); break;
    case kRegLengthHigh: set_byte(length, length_shadow, true, value); break;
    case kRegInterruptMask:
        // The mask's end-of-block and verify bits line up with the status bits of the same name,
        // so enabling with an event already latched raises the interrupt at once.
        interrupt_mask = value | kInterruptMaskUnused;
        if ((value & kMaskEnable) && (value & status & (kStatusEndOfBlock | kStatusVerifyError)))
            raise_interrupt();
        break;
    case kRegAddressControl: address_control = value | kAddressControlUnused; break;
    default: break;
    }
}

void Reu::raise_interrupt() {
    status |= kStatusInterrupt;
    if (processor) processor->set_irq_line(true);
}

void Reu::steal_cycle() {
    if (!processor) return;
    ++processor->step_stall_cycles;
    ++processor->stall_cycles;
}

uint8_t Reu::c64_read(uint16_t address) {
    // The cycle is charged even when no memory is attached.
    steal_cycle();
    if (!memory) return 0xFF;
    // The DMA sees RAM beneath the processor port, not its registers.
    if (address < 2) return memory->ram()[address];
    if (is_dtv_machine(memory->machine_type)) return memory->read_byte_dtv(address);
    if (memory->supercpu_active) return memory->read_byte_bank(0, address);
    return memory->read_byte_c64_standard(address);
}

void Reu::c64_write(uint16_t address, uint8_t value) {
    steal_cycle();
    if (!memory) return;
    if (address < 2) {
        memory->ram()[address] = value;
    } else if (is_dtv_machine(memory->machine_type)) {
        memory->write_byte_dtv(address, value);
    } else if (memory->supercpu_active) {
        memory->write_byte_bank(0, address, value);
    } else {
        memory->write_byte_c64_standard(address, value);
    }
}

void Reu::execute_dma() {
    // While running is set, a call returns at once, so no transfer can start inside another.
    if (running || uses_window()) return;
    running = true;
    uint16_t c = c64_address;
    // The bank extends the 16-bit REU address to a RAM offset, which ram_read and ram_write wrap
    // with address_mask.
    uint64_t r = uint64_t(bank) * kBankBytes + reu_address;
    uint32_t n = length == 0 ? 0x10000u : length;
    const uint16_t c_step = (address_control & kFixC64Address) ? 0 : 1;
    const uint64_t r_step = (address_control & kFixReuAddress) ? 0 : 1;
    auto advance = [&] {
        c = uint16_t(c + c_step);
        r += r_step;
    };

    // Defaults for a transfer that completes: end of block set and length left at 1.
    bool end_of_block = true;
    uint16_t final_length = 1;
    switch (command & kCommandTypeMask) {
    case kStash:
        for (; n > 0; --n, advance()) ram_write(r, c64_read(c));
        break;
    case kFetch:
        for (; n > 0; --n, advance()) c64_write(c, ram_read(r));
        break;
    case kSwap:
        for (; n > 0; --n, advance()) {
            const uint8_t from_c64 = c64_read(c);
            c64_write(c, ram_read(r));
            ram_write(r, from_c64);
        }
        break;
    case kVerify: {
        // Bytes still due, the differing one included, when a difference is found; 0 means none.
        uint32_t left_at_difference = 0;
        while (n > 0) {
            const bool equal = c64_read(c) == ram_read(r);
            advance();
            if (!equal) left_at_difference = n;
            --n;
            if (!equal) break;
        }
        // Example: length 10 differing at the fourth byte leaves 7; with 3 or more left the unit
        // stops with one extra cycle, no end of block and length 6. With 1 left the last byte
        // differed and end of block stays set.
        if (left_at_difference != 0) {
            status |= kStatusVerifyError;
            if (left_at_difference == 2) {
                // The controller has already fetched the last pair.
                end_of_block = c64_read(c) == ram_read(r);
            } else if (left_at_difference >= 3) {
                steal_cycle();
                end_of_block = false;
                final_length = uint16_t(left_at_difference - 1);
            }
        }
        break;
    }
    }

    // Autoload restores what the processor last wrote, so the same transfer can run again without
    // reloading registers.
    if (command & kCommandAutoload) {
        c64_address = c64_address_shadow;
        reu_address = reu_address_shadow;
        bank = bank_shadow & bank_mask;
        length = length_shadow;
    } else {
        if (!(address_control & kFixC64Address)) c64_address = c;
        if (!(address_control & kFixReuAddress)) {
            reu_address = uint16_t(r);
            // Carry out of the 16-bit address moves into the bank, wrapped to the unit's banks.
            bank = uint8_t(r >> 16) & bank_mask;
        }
        length = final_length;
    }
    if (end_of_block) status |= kStatusEndOfBlock;
    if (interrupt_mask & kMaskEnable) {
        // A verify error, from this or an earlier unread transfer, selects the mask's verify bit
        // instead of its end-of-block bit.
        const bool verify_error = status & kStatusVerifyError;
        if (verify_error ? (interrupt_mask & kMaskVerifyError) : (interrupt_mask & kMaskEndOfBlock))
            raise_interrupt();
    }
    // Clearing execute and setting kCommandNoFF00 keeps a later $FF00 store from repeating the
    // transfer.
    command = uint8_t((command & ~kCommandExecute) | kCommandNoFF00);
    trigger_pending = false;
    running = false;
}
