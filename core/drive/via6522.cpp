/*
 * Models a 6522's registers for the drive: read and write decode a register number, accesses clear
 * interrupt flags as a side effect, and tick hands run_timers a cycle count to step T1 and T2 one
 * cycle at a time. Every change to IFR or IER goes through update_irq_line, which rebuilds IFR bit
 * 7 and reports the level to irq_callback. The owner drives CA1 and CB1 through set_ca1 and
 * set_cb1 and sets pin fields directly. save_state and load_state stream the same fixed field
 * order, so the two must change together.
 */
#include "core/drive/via6522.h"

#include <istream>
#include <ostream>

#include "core/common/state_stream.h"

namespace {
// IFR and IER bits 0-6 are the seven sources; bit 7 is the IFR summary bit and the set-or-clear
// selector in IER writes.
constexpr uint8_t kFlagBits = 0x7F;
constexpr uint8_t kPb7 = 0x80;
// PCR CA2 (bits 1-3) and CB2 (bits 5-7) control: 6 drives the line low, 7 high.
constexpr uint8_t kManualLow = 6;
constexpr uint8_t kManualHigh = 7;
}  // namespace

void Via6522::update_irq_line() {
    // IFR bit 7 is not used as an input: it is rebuilt from the sources alone. Example: ifr 0x40
    // with ier 0x40 gives 0xC0 and active; with ier 0x20 ifr stays 0x40 and the line is inactive.
    const bool active = (ifr & ier & kFlagBits) != 0;
    ifr = active ? uint8_t(ifr | kIrqAny) : uint8_t(ifr & kFlagBits);
    irq_output = active;
    if (irq_callback) irq_callback(active);
}

// The callback hears each call, so reading ORB, which clears two flags, reports the line twice.
void Via6522::clear_flag(uint8_t mask) {
    ifr = uint8_t(ifr & ~mask);
    update_irq_line();
}

// RES clears the port, control and interrupt registers; the timers, their
// latches and the shift register keep what they held (6522 data sheet), so
// no timer flag can reach the processor until the DOS enables it again.
void Via6522::reset() {
    ora = orb = 0;
    ddra = ddrb = 0;
    // Pins and latches go back to all ones, matching a port whose DDR is now all inputs.
    port_a_pins = port_b_pins = 0xFF;
    port_a_latch = port_b_latch = 0xFF;
    acr = pcr = ifr = ier = 0;
    irq_output = false;
    ca1_level = ca2_level = cb1_level = cb2_level = true;
    ca2_output = cb2_output = true;
    if (irq_callback) irq_callback(false);
}

uint8_t Via6522::read_port_a() const {
    // With latching on, the value held since the last active CA1 edge (or since latching was
    // enabled) is returned, not the live pins.
    if (acr & kAcrLatchA) return port_a_latch;
    // Output bits come from ORA, input bits from the pins: ddra 0xF0, ora 0xA5, pins 0x3C gives
    // 0xAC.
    return uint8_t((ora & ddra) | (port_a_pins & ~ddra));
}

uint8_t Via6522::read(uint8_t reg) {
    // Only the low four bits pick the register, so the sixteen registers repeat across any wider
    // address.
    switch (reg & 0x0F) {
        case kOrb: {
            const uint8_t source = (acr & kAcrLatchB) ? port_b_latch : port_b_pins;
            const uint8_t value = uint8_t((orb & ddrb) | (source & ~ddrb));
            clear_flag(kIrqCb1);
            clear_flag(kIrqCb2);
            return value;
        }
        case kOra:
        case kOraNoHandshake: {
            const uint8_t value = read_port_a();
            clear_flag(kIrqCa1);
            clear_flag(kIrqCa2);
            return value;
        }
        case kDdrb: return ddrb;
        case kDdra: return ddra;
        // Reading the low counter byte clears the T1 flag; the high byte leaves it.
        case kT1CounterLow:
            clear_flag(kIrqT1);
            return uint8_t(t1_counter & 0xFF);
        case kT1CounterHigh: return uint8_t(t1_counter >> 8);
        case kT1LatchLow: return uint8_t(t1_latch & 0xFF);
        case kT1LatchHigh: return uint8_t(t1_latch >> 8);
        case kT2Low: {
            const uint8_t value = uint8_t(t2_counter & 0xFF);
            clear_flag(kIrqT2);
            return value;
        }
        case kT2High: return uint8_t(t2_counter >> 8);
        case kSr: {
            const uint8_t value = sr;
            clear_flag(kIrqSr);
            return value;
        }
        case kAcr: return acr;
        case kPcr: return pcr;
        case kIfr: return ifr;
        // IER reads back with bit 7 set.
        default: return uint8_t(ier | kIrqAny);  // kIer
    }
}

void Via6522::write(uint8_t reg, uint8_t value) {
    switch (reg & 0x0F) {
        case kOrb: orb = value; break;
        case kOra:
        case kOraNoHandshake: ora = value; break;
        case kDdrb: ddrb = value; break;
        case kDdra: ddra = value; break;
        case kT1CounterLow:
        // The counter is not touched here: the low byte waits in the latch until the high byte is
        // written.
        case kT1LatchLow: t1_latch = uint16_t((t1_latch & 0xFF00) | value); break;
        case kT1CounterHigh:
            // The whole latch then goes to the counter and T1 starts, so software must write low
            // before high.
            t1_latch = uint16_t((t1_latch & 0x00FF) | (value << 8));
            t1_counter = t1_latch;
            t1_running = true;
            clear_flag(kIrqT1);
            // PB7 goes low while the timer runs.
            if ((acr & kAcrT1Pb7) && (ddrb & kPb7)) orb = uint8_t(orb & ~kPb7);
            break;
        // Unlike the counter high write, this neither reloads nor restarts the counter, yet still
        // clears the flag.
        case kT1LatchHigh:
            t1_latch = uint16_t((t1_latch & 0x00FF) | (value << 8));
            clear_flag(kIrqT1);
            break;
        // T2 loads its counter only on the high write; its latch is never read back.
        case kT2Low: t2_latch = uint16_t((t2_latch & 0xFF00) | value); break;
        case kT2High:
            t2_latch = uint16_t((t2_latch & 0x00FF) | (value << 8));
            t2_counter = t2_latch;
            t2_running = true;
            clear_flag(kIrqT2);
            break;
        case kSr:
            sr = value;
            clear_flag(kIrqSr);
            break;
        case kAcr:
            // Enabling a latch captures the pins at that moment.
            if ((value & kAcrLatchA) && !(acr & kAcrLatchA)) port_a_latch = port_a_pins;
            if ((value & kAcrLatchB) && !(acr & kAcrLatchB)) port_b_latch = port_b_pins;
            acr = value;
            break;
        case kPcr: {
            pcr = value;
            // Only modes 6 and 7 set the outputs; other modes leave ca2_output and cb2_output as
            // they were.
            const uint8_t ca2 = (value >> 1) & 0x07;
            const uint8_t cb2 = (value >> 5) & 0x07;
            if (ca2 == kManualLow) ca2_output = false;
            if (ca2 == kManualHigh) ca2_output = true;
            if (cb2 == kManualLow) cb2_output = false;
            if (cb2 == kManualHigh) cb2_output = true;
            break;
        }
        case kIfr:
            // Written 1 bits clear those flags; bit 7 of the value is ignored and rebuilt by
            // update_irq_line.
            ifr = uint8_t(ifr & ~(value & kFlagBits));
            update_irq_line();
            break;
        default:  // kIer
            // Example: 0xC0 enables T1, 0x40 disables it; masking keeps ier bit 7 at 0 in both
            // branches.
            if (value & 0x80) {
                ier = uint8_t(ier | (value & kFlagBits));
            } else {
                ier = uint8_t(ier & ~value & kFlagBits);
            }
            update_irq_line();
            break;
    }
}

// A counter written with latch N underflows in its (N + 1)-th cycle; the
// cycle after the underflow reads $FFFF and reloads (free-run) or stops.
void Via6522::run_timers(uint32_t cycles) {
    for (uint32_t i = 0; i < cycles; ++i) {
        if (t1_running) {
            // Latch 2 traced: cycle 1 counts 2 to 1, cycle 2 counts 1 to 0, cycle 3 sees 0, raises
            // the flag and sets $FFFF, cycle 4 reloads or stops.
            if (t1_counter == 0) {
                ifr = uint8_t(ifr | kIrqT1);
                update_irq_line();
                if ((acr & kAcrT1Pb7) && (ddrb & kPb7)) {
                    // Free-run toggles PB7 on each underflow, giving a square wave; one-shot sets
                    // it high once.
                    orb = (acr & kAcrT1FreeRun) ? uint8_t(orb ^ kPb7) : uint8_t(orb | kPb7);
                }
                t1_counter = 0xFFFF;
            } else if (t1_counter == 0xFFFF) {
                if (acr & kAcrT1FreeRun) {
                    t1_counter = t1_latch;
                } else {
                    // The flag stays set after the timer stops, until a read or IFR write clears
                    // it.
                    t1_running = false;
                }
            } else {
                --t1_counter;
            }
        }
        if (t2_running) {
            if (t2_counter == 0) {
                ifr = uint8_t(ifr | kIrqT2);
                update_irq_line();
                t2_counter = 0xFFFF;
            } else if (t2_counter == 0xFFFF) {
                // T2 repeats only while this ACR bit is set; otherwise it stops after one
                // underflow.
                if (acr & kAcrT2Reload) {
                    t2_counter = t2_latch;
                } else {
                    t2_running = false;
                }
            } else {
                --t2_counter;
            }
        }
    }
}

// An active edge (the direction PCR selects) latches the port when ACR asks
// and raises the flag.
void Via6522::edge_input(bool level, bool& stored, uint8_t pcr_rising, uint8_t acr_latch, uint8_t& latch,
                         uint8_t pins, uint8_t flag) {
    // A repeated level is no edge and changes nothing.
    if (level == stored) return;
    stored = level;
    // A set PCR bit makes the rising edge active; an edge in the other direction only updates the
    // stored level.
    if (level != ((pcr & pcr_rising) != 0)) return;
    // The latch takes the pins as they stand at the edge.
    if (acr & acr_latch) latch = pins;
    ifr = uint8_t(ifr | flag);
    update_irq_line();
}

void Via6522::set_ca1(bool level) {
    edge_input(level, ca1_level, kPcrCa1Rising, kAcrLatchA, port_a_latch, port_a_pins, kIrqCa1);
}

void Via6522::set_cb1(bool level) {
    edge_input(level, cb1_level, kPcrCb1Rising, kAcrLatchB, port_b_latch, port_b_pins, kIrqCb1);
}

bool Via6522::save_state(std::ostream& out) const {
    // kStateSize 29 is these 8 bytes, 5 for each timer, 5 control bytes and 6 levels.
    for (uint8_t b : {ora, orb, ddra, ddrb, port_a_pins, port_b_pins, port_a_latch, port_b_latch}) write_u8(out, b);
    write_u16(out, t1_counter);
    write_u16(out, t1_latch);
    write_u8(out, t1_running ? 1 : 0);
    write_u16(out, t2_counter);
    write_u16(out, t2_latch);
    write_u8(out, t2_running ? 1 : 0);
    for (uint8_t b : {sr, acr, pcr, ifr, ier}) write_u8(out, b);
    for (bool level : {ca1_level, ca2_level, cb1_level, cb2_level, ca2_output, cb2_output}) write_u8(out, level ? 1 : 0);
    return out.good();
}

bool Via6522::load_state(std::istream& in) {
    // Fields are taken as they are read: a short block keeps the ones read
    // so far (the caller restores the whole machine on failure).
    for (uint8_t* b : {&ora, &orb, &ddra, &ddrb, &port_a_pins, &port_b_pins, &port_a_latch, &port_b_latch}) {
        if (!read_u8(in, *b)) return false;
    }
    if (!read_u16(in, t1_counter) || !read_u16(in, t1_latch) || !read_flag(in, t1_running)) return false;
    if (!read_u16(in, t2_counter) || !read_u16(in, t2_latch) || !read_flag(in, t2_running)) return false;
    for (uint8_t* b : {&sr, &acr, &pcr, &ifr, &ier}) {
        if (!read_u8(in, *b)) return false;
    }
    for (bool* level : {&ca1_level, &ca2_level, &cb1_level, &cb2_level, &ca2_output, &cb2_output}) {
        if (!read_flag(in, *level)) return false;
    }
    // irq_output is not stored: bit 7 is dropped and update_irq_line rebuilds it and tells the
    // callback the restored level.
    ifr = uint8_t(ifr & kFlagBits);
    update_irq_line();
    return in.good();
}
