// The 1571's CIA, the 1581's CIA and the 1581's WD1770, as far as the drive
// ROMs use them: the CIAs' serial ports for the fast (burst) protocol, the
// 1581 CIA's ports and timers, and a controller that moves whole 256-byte
// logical sectors between its data register and the image. Time of day, the
// 1571's timers and the controller's track-level commands are not modelled.
#include <algorithm>

#include "core/cpu/cpu6502.h"
#include "core/drive/d64_image.h"
#include "core/drive/drive15xx.h"
#include "core/drive/iec_bus.h"

namespace {

// CIA registers and bits.
constexpr uint8_t kRegPra = 0;
constexpr uint8_t kRegPrb = 1;
constexpr uint8_t kRegDdra = 2;
constexpr uint8_t kRegDdrb = 3;
constexpr uint8_t kRegTaLow = 4;
constexpr uint8_t kRegTaHigh = 5;
constexpr uint8_t kRegTbLow = 6;
constexpr uint8_t kRegTbHigh = 7;
constexpr uint8_t kRegSdr = 12;
constexpr uint8_t kRegIcr = 13;
constexpr uint8_t kRegCra = 14;
constexpr uint8_t kRegCrb = 15;
constexpr uint8_t kIcrTimerA = 0x01;
constexpr uint8_t kIcrTimerB = 0x02;
constexpr uint8_t kIcrSerial = 0x08;
constexpr uint8_t kIcrSources = 0x1F;
constexpr uint8_t kIcrSet = 0x80;
constexpr uint8_t kCrStart = 0x01;
constexpr uint8_t kCrOneShot = 0x08;
constexpr uint8_t kCrLoad = 0x10;
constexpr uint8_t kCraCountCnt = 0x20;
constexpr uint8_t kCrSerialOut = 0x40;
constexpr uint8_t kCrbCountModes = 0x60;

// 1581 CIA port A: side and motor (both active low), the LED, the device
// jumpers, write protect and the disk-change line.
constexpr uint8_t kPaSide = 0x01;
constexpr uint8_t kPaMotor = 0x04;
constexpr int kPaJumperShift = 3;
constexpr uint8_t kPaWritable = 0x40;
constexpr uint8_t kPaDiskChange = 0x80;
constexpr uint8_t kPaLed = 0x40;
// 1581 CIA port B: the serial bus.
constexpr uint8_t kPbDataIn = 0x01;
constexpr uint8_t kPbOutputs = 0x1A;  // DATA out, CLK out, ATN acknowledge
constexpr uint8_t kPbClkIn = 0x04;
constexpr uint8_t kPbWritable = 0x40;
constexpr uint8_t kPbAtnIn = 0x80;

// 1581 DOS addresses where its serial code looks at the lines while the
// trapped-byte queue stands in for the bus.
constexpr uint16_t kQueueClkFirst = 0xAE60;
constexpr uint16_t kQueueClkLast = 0xAE70;
constexpr uint16_t kQueueAtnFirst = 0xAC96;
constexpr uint16_t kQueueAtnLast = 0xAC9D;
constexpr uint16_t kQueueSecondaryFirst = 0xAC50;
constexpr uint16_t kQueueSecondaryLast = 0xAC59;
constexpr uint16_t kQueueIcrFirst = 0xAE8D;
constexpr uint16_t kQueueIcrLast = 0xAE95;

// WD1770 status bits.
constexpr uint8_t kFdcBusy = 0x01;
constexpr uint8_t kFdcDataRequest = 0x02;
constexpr uint8_t kFdcTrack0 = 0x04;
constexpr uint8_t kFdcRecordNotFound = 0x10;
constexpr uint8_t kFdcWriteProtect = 0x40;
constexpr uint8_t kFdcMotorOn = 0x80;
constexpr uint8_t kFdcStarted = kFdcMotorOn | kFdcBusy;
constexpr uint8_t kFdcTypeIDone = kFdcMotorOn | kFdcTrack0 | kFdcBusy;
constexpr uint8_t kFdcVerify = 0x04;  // type I V flag (type II/III: the E flag)
constexpr uint8_t kFdcUpdateTrack = 0x10;
constexpr uint8_t kFdcForceIrqNow = 0x08;
constexpr uint8_t kFdcIdle = 0;
constexpr uint8_t kFdcTypeIPending = 1;
constexpr uint8_t kFdcTransfer = 2;
constexpr uint32_t kSectorBytes = 256;
constexpr uint32_t kAddressBytes = 6;
// The 1581's logical sectors: 256 bytes, ten per side of a cylinder, the
// image's tracks counting the cylinders from 1.
constexpr int kSectorsPerSide = 10;
constexpr int kLogicalSectors = 40;
constexpr uint8_t kCylinders = 80;

constexpr uint8_t kFirstSecondary = 0x60;
constexpr uint8_t kLastSecondary = 0x6F;

}  // namespace

// Every register and latch returns to zero except three: CLK is taken as already seen, the first
// STEP goes inward until a STEP OUT reverses it, and the first READ ADDRESS reports sector 1.
void Drive15xx::reset_controller_chips() {
    cia1571_regs.fill(0);
    cia1571_sdr = cia1571_icr_flags = cia1571_icr_mask = cia1571_shift = cia1571_bit_count = 0;
    cia1571_clk_seen = true;
    cia1571_sp_delay = cia1571_irq_delay = 0;

    cia1581_pra = cia1581_prb = cia1581_ddra = cia1581_ddrb = 0;
    cia1581_ta = cia1581_tb = cia1581_ta_latch = cia1581_tb_latch = 0;
    cia1581_sdr = cia1581_shift = cia1581_bit_count = 0;
    cia1581_cnt = false;
    cia1581_icr_flags = cia1581_icr_mask = cia1581_cra = cia1581_crb = 0;
    cia1581_irq = false;
    fast_serial_busy = false;
    fast_serial_timer_a = fast_serial_timer_b = 0;

    fdc_status = fdc_track = fdc_sector = fdc_data = fdc_command = 0;
    fdc_state = kFdcIdle;
    fdc_step_in = true;
    fdc_cylinder = 0;
    fdc_buffer.fill(0);
    fdc_transfer_pos = fdc_transfer_length = 0;
    fdc_side = 0;
    fdc_motor = false;
    fdc_intrq = false;
    read_addr_sector = 1;
}

// ---------------------------------------------------------------------------
// 1571 CIA

uint8_t Drive15xx::read_1571_cia(uint8_t reg) {
    // Only the low four bits pick a register, so all sixteen repeat through the chip's address
    // window.
    reg &= 0x0F;
    switch (reg) {
        // Bits set as inputs in the data direction register read as 1, and output bits read back
        // the latched value. For example, DDRA 0xF0 and PRA 0x50 read as 0x5F.
        case kRegPra: return uint8_t(~cia1571_regs[kRegDdra] | cia1571_regs[kRegPra]);
        case kRegPrb: return uint8_t(~cia1571_regs[kRegDdrb] | cia1571_regs[kRegPrb]);
        case kRegSdr: return cia1571_sdr;
        // Reading ICR reports the pending sources, with bit 7 set if any of them is enabled. It
        // then clears every flag and any pending delayed interrupt, so the read is the
        // acknowledge.
        case kRegIcr: {
            const uint8_t flags = cia1571_icr_flags & kIcrSources;
            const uint8_t value = uint8_t(flags | ((flags & cia1571_icr_mask) ? kIcrSet : 0));
            cia1571_icr_flags = 0;
            cia1571_irq_delay = 0;
            update_irq_line();
            return value;
        }
        // The other registers, timers included, read back whatever was last written, because the
        // 1571's timers never count.
        default: return cia1571_regs[reg];
    }
}

void Drive15xx::write_1571_cia(uint8_t reg, uint8_t value) {
    reg &= 0x0F;
    if (reg == kRegIcr) {
        const uint8_t before = cia1571_icr_mask;
        // Bit 7 of the written value chooses whether its low five bits are set in or cleared from
        // the mask. For example, 0x88 enables the serial source and 0x08 disables it.
        if (value & kIcrSet) {
            cia1571_icr_mask = uint8_t(cia1571_icr_mask | (value & kIcrSources));
        } else {
            cia1571_icr_mask = uint8_t(cia1571_icr_mask & ~(value & kIcrSources));
        }
        // A source enabled while its flag already stands interrupts one
        // cycle later, as the chip's interrupt latch does.
        const uint8_t enabled_now = uint8_t(cia1571_icr_mask & ~before);
        if (enabled_now & cia1571_icr_flags) cia1571_irq_delay = 1;
        // Once no enabled flag stands, the delayed interrupt is dropped, so enabling and at once
        // disabling a source raises nothing.
        if ((cia1571_icr_flags & cia1571_icr_mask) == 0) cia1571_irq_delay = 0;
        update_irq_line();
        return;
    }
    // SDR writes go to both copies, so a read of register 12 and the array agree.
    if (reg == kRegSdr) cia1571_sdr = value;
    cia1571_regs[reg] = value;
}

void Drive15xx::tick_1571_cia(uint32_t cycles) {
    // The serial-port flag waits sp_delay cycles before it is raised. For example, a delay of 1
    // followed by a 3-cycle tick clamps to 0 and sets the flag in that tick, not before.
    if (cia1571_sp_delay != 0) {
        cia1571_sp_delay = cia1571_sp_delay > cycles ? cia1571_sp_delay - cycles : 0;
        if (cia1571_sp_delay == 0) {
            cia1571_icr_flags = uint8_t(cia1571_icr_flags | kIcrSerial);
            update_irq_line();
        }
    }
    // The interrupt line is only re-evaluated when the one-cycle delay started by an ICR mask
    // write runs out.
    if (cia1571_irq_delay != 0) {
        cia1571_irq_delay = cia1571_irq_delay > cycles ? cia1571_irq_delay - cycles : 0;
        if (cia1571_irq_delay == 0) update_irq_line();
    }
}

void Drive15xx::cia1571_take_serial_byte(uint8_t byte) {
    cia1571_sdr = byte;
    cia1571_regs[kRegSdr] = byte;
    cia1571_shift = 0;
    cia1571_bit_count = 0;
    // If the serial flag is already set, a new byte changes no flag and only refreshes the line.
    // Otherwise the flag is raised one tick later, and a delay that is already running is left
    // alone.
    if (cia1571_icr_flags & kIcrSerial) {
        update_irq_line();
    } else if (cia1571_sp_delay != 1) {
        cia1571_sp_delay = 1;
    }
}

// ---------------------------------------------------------------------------
// Fast-serial bytes from the machine's CIA 2

void Drive15xx::inject_fast_serial_byte(uint8_t byte) {
    // Only after the bus is woken can a byte arriving while the drive is idle be accepted.
    wake_bus();
    if (!iec_accepts_fast_serial_byte()) return;
    if (uses_1581_map()) {
        // A byte that arrives while the drive's serial port is set to shift out is dropped.
        if (cia1581_cra & kCrSerialOut) return;
        cia1581_sdr = byte;
        cia1581_shift = 0;
        cia1581_bit_count = 0;
        // Unlike the 1571 path, the 1581 raises its serial flag at once, and marks the interrupt
        // if that source is enabled.
        cia1581_icr_flags = uint8_t(cia1581_icr_flags | kIcrSerial);
        if (cia1581_icr_mask & kIcrSerial) cia1581_irq = true;
        update_irq_line();
        return;
    }
    if (cia1571_regs[kRegCra] & kCrSerialOut) return;
    cia1571_take_serial_byte(byte);
}

// ---------------------------------------------------------------------------
// 1581 CIA

uint8_t Drive15xx::read_1581_cia(uint8_t reg) {
    reg &= 0x0F;
    // The port B and ICR reads below replace the real line levels with faked ones while queued
    // burst bytes are still owed to the DOS.
    const bool queue_busy = !fast_serial_queue.empty() || burst_byte_pending;
    // Without a CPU the address is 0, which lies outside every address window used below.
    const uint16_t pc = cpu ? cpu->PC : 0;
    switch (reg) {
        case kRegPra: {
            const int device = device_number();
            // The device number's low two bits become the jumper bits 3 and 4. For example, device
            // 9 gives 0x08 and device 8 gives 0x00; numbers below 8 give none.
            uint8_t pins = uint8_t(device >= 8 ? (device & 0x03) << kPaJumperShift : 0);
            if (disk_mounted && !write_protect) pins |= kPaWritable;
            if (!disk_mounted || disk_changed) pins |= kPaDiskChange;
            // Bit 6 is both this input (writable) and the LED output. Input pins only show where
            // DDRA marks the bit as an input.
            return uint8_t((cia1581_pra & cia1581_ddra) | (pins & ~cia1581_ddra));
        }
        case kRegPrb: {
            const IecLines lines = line_levels();
            // Only the three output bits in kPbOutputs echo back from the latch. The input bits
            // are built up afresh below.
            uint8_t value = uint8_t(cia1581_prb & cia1581_ddrb & kPbOutputs);
            if (disk_mounted && !write_protect) value |= kPbWritable;
            if (queue_busy && cpu) {
                // The queue stands in for the bus: the DOS's serial loops see
                // the line levels they wait for at their own addresses.
                if (pc >= kQueueClkFirst && pc <= kQueueClkLast) value |= kPbClkIn;
                const bool secondary = last_burst_byte >= kFirstSecondary && last_burst_byte <= kLastSecondary;
                // ATN reads low in the ATN window. In the secondary-address window it reads low
                // only if the last burst byte was a secondary address (0x60 to 0x6F) or above
                // 0xEF.
                const bool atn_low = (pc >= kQueueAtnFirst && pc <= kQueueAtnLast) ||
                                     (pc >= kQueueSecondaryFirst && pc <= kQueueSecondaryLast &&
                                      (secondary || last_burst_byte > 0xEF));
                if (!atn_low) value |= kPbAtnIn;
            } else {
                // The DATA input bit is set while the DATA line is low or while a fast-serial
                // transfer holds the drive busy. CLK and ATN follow the line levels directly.
                if (!(lines.data & 1) || fast_serial_busy) value |= kPbDataIn;
                if (lines.clk & 1) value |= kPbClkIn;
                if (lines.atn & 1) value |= kPbAtnIn;
            }
            return value;
        }
        case kRegDdra: return cia1581_ddra;
        case kRegDdrb: return cia1581_ddrb;
        case kRegTaLow: return uint8_t(cia1581_ta & 0xFF);
        case kRegTaHigh: return uint8_t(cia1581_ta >> 8);
        case kRegTbLow: return uint8_t(cia1581_tb & 0xFF);
        case kRegTbHigh: return uint8_t(cia1581_tb >> 8);
        case kRegSdr:
            // Each SDR read takes the next queued byte. Once the queue is empty,
            // burst_byte_pending is cleared and later reads repeat the last byte.
            if (!fast_serial_queue.empty()) {
                cia1581_sdr = fast_serial_queue.front();
                fast_serial_queue.pop_front();
                if (fast_serial_queue.empty()) burst_byte_pending = false;
            }
            return cia1581_sdr;
        case kRegIcr: {
            uint8_t flags = uint8_t(cia1581_icr_flags & kIcrSources);
            // While bytes are queued, the DOS's ICR poll at these addresses sees the serial flag
            // even though nothing was shifted in.
            if (!fast_serial_queue.empty() && pc >= kQueueIcrFirst && pc <= kQueueIcrLast) flags |= kIcrSerial;
            const uint8_t value = uint8_t(flags | ((flags & cia1581_icr_mask) ? kIcrSet : 0));
            cia1581_icr_flags = 0;
            cia1581_irq = false;
            update_irq_line();
            return value;
        }
        case kRegCra: return cia1581_cra;
        case kRegCrb: return cia1581_crb;
        // Registers 8 to 11, the time of day, always read 0.
        default: return 0;
    }
}

void Drive15xx::write_1581_cia(uint8_t reg, uint8_t value) {
    reg &= 0x0F;
    switch (reg) {
        case kRegPra:
            cia1581_pra = value;
            // Side select is active low: a written 1 selects side 0 and a 0 selects side 1. Like
            // the motor and LED lines, it takes effect only while DDRA makes the bit an output.
            if (cia1581_ddra & kPaSide) fdc_side = (value & kPaSide) ? 0 : 1;
            if (cia1581_ddra & kPaMotor) {
                fdc_motor = !(value & kPaMotor);
                if (fdc_motor) {
                    // Turning the motor on spins the disk only if one is mounted and sets the
                    // controller's motor-on status bit. Turning it off leaves that status bit as
                    // it is.
                    disk_spinning = disk_mounted;
                    fdc_status = uint8_t(fdc_status | kFdcMotorOn);
                } else {
                    disk_spinning = false;
                }
            }
            if (cia1581_ddra & kPaLed) led_on = (value & kPaLed) != 0;
            break;
        case kRegPrb:
            cia1581_prb = value;
            // Changing the port B latch or its direction can change what the drive drives onto the
            // bus, so the lines are recomputed at once.
            update_bus_lines(0);
            break;
        case kRegDdra: cia1581_ddra = value; break;
        case kRegDdrb:
            cia1581_ddrb = value;
            update_bus_lines(0);
            break;
        // Low-byte writes change only the latch. The counter takes the latch on a high-byte write
        // while the timer is stopped, or on a load strobe.
        case kRegTaLow: cia1581_ta_latch = uint16_t((cia1581_ta_latch & 0xFF00) | value); break;
        case kRegTbLow: cia1581_tb_latch = uint16_t((cia1581_tb_latch & 0xFF00) | value); break;
        case kRegTaHigh:
            // Writing 0x34 to the low byte and then 0x12 to the high byte of a stopped timer sets
            // both latch and counter to 0x1234.
            cia1581_ta_latch = uint16_t((value << 8) | (cia1581_ta_latch & 0xFF));
            if (!(cia1581_cra & kCrStart)) cia1581_ta = cia1581_ta_latch;
            break;
        case kRegTbHigh:
            cia1581_tb_latch = uint16_t((value << 8) | (cia1581_tb_latch & 0xFF));
            if (!(cia1581_crb & kCrStart)) cia1581_tb = cia1581_tb_latch;
            break;
        case kRegSdr: cia1581_sdr = value; break;
        case kRegIcr:
            if (value & kIcrSet) {
                cia1581_icr_mask = uint8_t(cia1581_icr_mask | (value & kIcrSources));
            } else {
                cia1581_icr_mask = uint8_t(cia1581_icr_mask & ~(value & kIcrSources));
            }
            // Enabling a source whose flag already stands raises the interrupt at once. Clearing
            // mask bits never lowers cia1581_irq; only an ICR read does.
            if (cia1581_icr_flags & cia1581_icr_mask) cia1581_irq = true;
            update_irq_line();
            break;
        case kRegCra:
            // The load bit is a strobe: it copies the latch into the counter and is not kept in
            // the control register.
            cia1581_cra = uint8_t(value & ~kCrLoad);
            if (value & kCrLoad) cia1581_ta = cia1581_ta_latch;
            break;
        case kRegCrb:
            cia1581_crb = uint8_t(value & ~kCrLoad);
            if (value & kCrLoad) cia1581_tb = cia1581_tb_latch;
            break;
        default: break;
    }
}

namespace {

// One timer counting `cycles` machine cycles; true when it underflowed.
// A one-shot timer stops at its first underflow (clearing `stop_bits`).
bool count_timer(uint16_t& counter, uint16_t latch, uint8_t& control, uint8_t stop_bits, uint32_t cycles) {
    // One cycle is simulated per loop turn, and several underflows in one call still return a
    // single true. For example, counter 2, latch L and 5 cycles give 1, 0, underflow reloading L,
    // then L-1 and L-2.
    bool underflow = false;
    for (uint32_t i = 0; i < cycles; ++i) {
        if (counter != 0) {
            --counter;
            continue;
        }
        underflow = true;
        // A zero latch reloads as 0xFFFF rather than leaving the counter stuck at 0.
        counter = latch != 0 ? latch : 0xFFFF;
        if (control & kCrOneShot) {
            // Besides the start bit, a one-shot underflow clears the count-mode bits, and the
            // counter is left holding the latch.
            control = uint8_t(control & ~stop_bits);
            break;
        }
    }
    return underflow;
}

}  // namespace

void Drive15xx::tick_1581_cia(uint32_t cycles) {
    // Timer A counts machine cycles only when it is started and not counting CNT pulses. In the
    // same way, timer B below needs both of its mode bits clear.
    if ((cia1581_cra & (kCrStart | kCraCountCnt)) == kCrStart &&
        count_timer(cia1581_ta, cia1581_ta_latch, cia1581_cra, kCrStart | kCraCountCnt, cycles)) {
        cia1581_icr_flags = uint8_t(cia1581_icr_flags | kIcrTimerA);
        if (cia1581_icr_mask & kIcrTimerA) cia1581_irq = true;
    }
    if ((cia1581_crb & (kCrStart | kCrbCountModes)) == kCrStart &&
        count_timer(cia1581_tb, cia1581_tb_latch, cia1581_crb, kCrStart | kCrbCountModes, cycles)) {
        cia1581_icr_flags = uint8_t(cia1581_icr_flags | kIcrTimerB);
        if (cia1581_icr_mask & kIcrTimerB) cia1581_irq = true;
    }

    // Serial input: the machine clocks bits in on CLK rising edges.
    if (!(cia1581_cra & kCrSerialOut)) {
        const IecLines lines = line_levels();
        if (lines.clk & 1) {
            if (!cia1581_cnt) {
                cia1581_cnt = true;
                // During a fast-serial busy period, edges are ignored and any partly built byte is
                // discarded.
                if (fast_serial_busy) {
                    cia1581_shift = 0;
                    cia1581_bit_count = 0;
                } else {
                    // The bit is the machine's own DATA output, read before the drive's pull is
                    // mixed in, or the local data_in flag when there is no bus.
                    const bool bit = bus ? (bus->c64_output.data & 1) != 0 : data_in;
                    // Bits arrive most significant first. For example, the edges 1,0,1,0,0,0,0,0
                    // leave 0xA0 in SDR.
                    cia1581_shift = uint8_t((cia1581_shift << 1) | (bit ? 1 : 0));
                    if (++cia1581_bit_count == 8) {
                        cia1581_sdr = cia1581_shift;
                        cia1581_shift = 0;
                        cia1581_bit_count = 0;
                        cia1581_icr_flags = uint8_t(cia1581_icr_flags | kIcrSerial);
                        if (cia1581_icr_mask & kIcrSerial) cia1581_irq = true;
                    }
                }
            }
        } else {
            cia1581_cnt = false;
        }
    }

    bool ended = false;
    // Both busy timers count down, and the first to reach zero ends the busy period for both.
    // Values of zero or less are idle, and the 64-bit compare keeps a large cycle count from
    // wrapping.
    for (int32_t* timer : {&fast_serial_timer_b, &fast_serial_timer_a}) {
        if (*timer <= 0) continue;
        *timer = int64_t(*timer) > int64_t(cycles) ? int32_t(*timer - int64_t(cycles)) : 0;
        if (*timer == 0) ended = true;
    }
    if (ended) {
        fast_serial_busy = false;
        fast_serial_timer_a = fast_serial_timer_b = 0;
        // With busy over, the drive's DATA output may change, so the bus is recomputed.
        update_bus_lines(0);
    }
    // The line is refreshed on every tick because the timer and serial steps above only set
    // cia1581_irq.
    update_irq_line();
}

IecLines Drive15xx::line_levels() const {
    // With a bus the combined line levels are used; otherwise the drive's own input flags stand in
    // for them.
    if (bus) return bus->bus_lines;
    return IecLines{uint8_t(atn_in ? 1 : 0), uint8_t(clk_in ? 1 : 0), uint8_t(data_in ? 1 : 0)};
}

// ---------------------------------------------------------------------------
// WD1770

uint8_t Drive15xx::read_1581_fdc(uint8_t reg) {
    // Only the low two bits are decoded, so the four registers repeat.
    switch (reg & 0x03) {
        case 0: {
            const uint8_t before = fdc_status;
            fdc_intrq = false;
            // A type I command completes at its first status read.
            if (fdc_state == kFdcTypeIPending && (fdc_status & kFdcBusy)) {
                fdc_status = uint8_t(fdc_status & ~kFdcBusy);
                fdc_intrq = true;
                fdc_state = kFdcIdle;
            }
            update_irq_line();
            // The write-protect bit always shows the current protect state, whatever the command
            // left there.
            return uint8_t((before & ~kFdcWriteProtect) | (write_protect ? kFdcWriteProtect : 0));
        }
        case 1: return fdc_track;
        case 2: return fdc_sector;
        default:
            // A data read only advances during a transfer with DRQ set. Taking the last byte ends
            // the command and raises INTRQ; at other times the last data value repeats.
            if (fdc_state == kFdcTransfer && (fdc_status & kFdcDataRequest) && fdc_transfer_pos < fdc_transfer_length) {
                fdc_data = fdc_buffer[fdc_transfer_pos++];
                if (fdc_transfer_pos == fdc_transfer_length) {
                    fdc_status = uint8_t(fdc_status & ~(kFdcBusy | kFdcDataRequest));
                    fdc_state = kFdcIdle;
                    fdc_intrq = true;
                }
            }
            return fdc_data;
    }
}

void Drive15xx::write_1581_fdc(uint8_t reg, uint8_t value) {
    switch (reg & 0x03) {
        case 0:
            // Commands run to completion or to their transfer phase at the moment they are
            // written; no timing is modelled.
            fdc_command = value;
            wd1770_execute_command();
            break;
        case 1: fdc_track = value; break;
        case 2: fdc_sector = value; break;
        default:
            fdc_data = value;
            // Each data write clears DRQ. Outside a transfer, or past 256 bytes, the value only
            // lands in the data register.
            fdc_status = uint8_t(fdc_status & ~kFdcDataRequest);
            if (fdc_state != kFdcTransfer || fdc_transfer_pos >= kSectorBytes) break;
            fdc_buffer[fdc_transfer_pos++] = value;
            if (fdc_transfer_pos < kSectorBytes) {
                fdc_status = uint8_t(fdc_status | kFdcDataRequest);
                break;
            }
            if (disk_mounted && d64) {
                // Logical sectors count 1 to 10 on each side. For example, side 1, sector 10 and
                // track register 5 write logical sector 19 of image track 6.
                const int sector = fdc_side * kSectorsPerSide + fdc_sector - 1;
                if (sector >= 0 && sector < kLogicalSectors && fdc_track < kCylinders) {
                    d64->write_sector(uint8_t(fdc_track + 1), uint8_t(sector), fdc_buffer.data(), nullptr);
                }
            }
            // The command ends and INTRQ rises after the 256th byte, whether or not the image
            // accepted the sector.
            fdc_status = uint8_t(fdc_status & ~kFdcBusy);
            fdc_state = kFdcIdle;
            fdc_intrq = true;
            break;
    }
}

void Drive15xx::wd1770_write_protect_report() {
    // Mask 0xBC keeps bits 7, 5, 4, 3 and 2 and clears busy, DRQ and bit 6, which is then set to
    // report write protect. The command ends with INTRQ.
    fdc_status = uint8_t((fdc_status & 0xBC) | kFdcWriteProtect);
    fdc_state = kFdcIdle;
    fdc_intrq = true;
    update_irq_line();
}

void Drive15xx::wd1770_execute_command() {
    const uint8_t command = fdc_command;
    // Each command starts from motor-on and busy alone, so status bits from the previous command
    // never carry over.
    fdc_status = kFdcStarted;
    fdc_intrq = false;

    if (command < 0x80) {
        const bool update = (command & kFdcUpdateTrack) != 0;
        bool report_track0 = false;
        if (command < 0x10) {  // RESTORE
            fdc_cylinder = 0;
            fdc_track = 0;
            fdc_status = kFdcTypeIDone;
        } else if (command < 0x20) {  // SEEK
            // SEEK moves the head by the difference between the data and track registers. For
            // example, cylinder 5, track register 10 and target 20 leave the head at cylinder 15,
            // clamped at 0 with no upper limit.
            const int cylinder = int(fdc_cylinder) + int(fdc_data) - int(fdc_track);
            fdc_cylinder = uint8_t(std::max(cylinder, 0));
            fdc_track = fdc_data;
            if (fdc_cylinder == 0) fdc_status = kFdcTypeIDone;
        } else if (command < 0x40) {  // STEP, in the last direction
            if (fdc_step_in) {
                ++fdc_cylinder;
                if (update) ++fdc_track;
            } else {
                if (fdc_cylinder > 0) --fdc_cylinder;
                if (update && fdc_track > 0) --fdc_track;
            }
            // Only moves that can go outward check for cylinder 0; STEP IN never reaches it.
            report_track0 = true;
        } else if (command < 0x60) {  // STEP IN
            fdc_step_in = true;
            ++fdc_cylinder;
            if (update) ++fdc_track;
        } else {  // STEP OUT
            fdc_step_in = false;
            if (fdc_cylinder > 0) --fdc_cylinder;
            if (update && fdc_track > 0) --fdc_track;
            report_track0 = true;
        }
        disk_changed = false;
        if (report_track0 && fdc_cylinder == 0) fdc_status = uint8_t(fdc_status | kFdcTrack0);
        fdc_state = kFdcTypeIPending;
    }
    if ((command & kFdcVerify) && fdc_cylinder != fdc_track && (command < 0x80 || fdc_state == kFdcTypeIPending)) {
        fdc_status = uint8_t(fdc_status | kFdcRecordNotFound);
    }
    if (command < 0x80) return;

    switch (command & 0xF0) {
        case 0x80:
        case 0x90: {  // READ SECTOR
            fdc_state = kFdcTransfer;
            fdc_transfer_pos = 0;
            fdc_transfer_length = kSectorBytes;
            // The read uses the same side and sector mapping as writes. An unmounted disk, an
            // index outside 0 to 39, cylinder 80 or more, or a failed image read ends at once with
            // record not found.
            const int sector = fdc_side * kSectorsPerSide + fdc_sector - 1;
            if (disk_mounted && d64 && sector >= 0 && sector < kLogicalSectors && fdc_track < kCylinders &&
                d64->read_sector(uint8_t(fdc_track + 1), uint8_t(sector), fdc_buffer.data())) {
                fdc_status = uint8_t(fdc_status | kFdcBusy | kFdcDataRequest);
                // The data register is filled before the first read. That first read still returns
                // buffer[0], because the position is still 0.
                fdc_data = fdc_buffer[0];
            } else {
                fdc_status = uint8_t((fdc_status | kFdcRecordNotFound) & ~(kFdcBusy | kFdcDataRequest));
                fdc_state = kFdcIdle;
                fdc_intrq = true;
            }
            break;
        }
        case 0xA0:
        case 0xB0:  // WRITE SECTOR
            if (write_protect) {
                wd1770_write_protect_report();
                break;
            }
            // A write transfer always takes 256 bytes; the length field is not used on this path.
            fdc_state = kFdcTransfer;
            fdc_transfer_pos = 0;
            fdc_status = uint8_t(fdc_status | kFdcBusy | kFdcDataRequest);
            break;
        case 0xC0:  // READ ADDRESS: the ID field of the next sector passing
            // The six ID bytes are cylinder, side, sector, size code and two zero bytes, read out
            // through the same transfer path as a sector.
            fdc_buffer[0] = fdc_cylinder;
            fdc_buffer[1] = fdc_side;
            fdc_buffer[2] = read_addr_sector;
            fdc_buffer[3] = 1;  // 256-byte sectors
            fdc_buffer[4] = 0;
            fdc_buffer[5] = 0;
            fdc_sector = read_addr_sector;
            // The reported sector cycles from 1 to 10 on each READ ADDRESS. For example, 3 becomes
            // 4 and 10 becomes 1.
            read_addr_sector = uint8_t(read_addr_sector % kSectorsPerSide + 1);
            fdc_transfer_pos = 0;
            fdc_transfer_length = kAddressBytes;
            fdc_state = kFdcTransfer;
            fdc_status = uint8_t(fdc_status | kFdcBusy | kFdcDataRequest);
            fdc_data = fdc_cylinder;
            break;
        case 0xD0:  // FORCE INTERRUPT
            // Only busy is cleared, leaving motor-on. INTRQ rises only when bit 3 of the command
            // asks for an immediate interrupt.
            fdc_status = uint8_t(fdc_status & ~kFdcBusy);
            fdc_state = kFdcIdle;
            if (command & kFdcForceIrqNow) fdc_intrq = true;
            break;
        case 0xE0:  // READ TRACK: nothing is read
            // Status is rebuilt from the motor state alone, dropping the busy bit set at the
            // start.
            fdc_status = fdc_motor ? kFdcMotorOn : 0;
            fdc_state = kFdcIdle;
            fdc_intrq = true;
            break;
        default:  // WRITE TRACK: nothing is written
            if (write_protect) {
                wd1770_write_protect_report();
                break;
            }
            // DRQ is reported but the state stays idle, so data written afterwards never reaches
            // the buffer or the image.
            fdc_status = uint8_t((fdc_status & ~kFdcBusy) | kFdcDataRequest);
            fdc_state = kFdcIdle;
            fdc_intrq = true;
            break;
    }
}
