/*
 * Emulates the two interface adapters. The CiaCore template keeps the timers, interrupt control,
 * time-of-day clock, serial shift register and both save formats, and reaches Cia1 or Cia2 through
 * chip() for ports, the interrupt line and serial events. Cia1 reads the keyboard matrix and
 * joysticks, drives IRQ and tracks how often programs poll; Cia2 drives the serial bus lines and
 * NMI and notes the VIC bank. emulate runs pending_cycles either by a countdown shortcut that arms
 * a quiet run or cycle by cycle through timer_cycle. During a quiet run the counters lag, and
 * settle_quiet_run must bring them up to date before they are read or saved.
 */
#include "core/chips/cia.h"

#include <algorithm>
#include <climits>
#include <istream>
#include <ostream>

#include "core/cpu/cpu.h"
#include "core/drive/flag_pin.h"
#include "core/drive/iec_bus.h"
#include "core/machine/memory.h"
#include "core/chips/input_source.h"

namespace {

// A high nibble reads as sixteen but means ten, so six is taken off per tens digit: 0x59 is 89,
// and 89 minus 30 gives 59.
uint8_t bcd_decode(uint8_t value) { return uint8_t(value - 6 * (value >> 4)); }

uint8_t bcd_encode(uint8_t value) { return uint8_t(((value / 10) << 4) | (value % 10)); }

// Hours register to 0-23: 12 counts as 0, bit 7 (PM) adds 12.
uint8_t decode_hours(uint8_t value) {
    // 0x12 (12 AM) gives 0, 0x92 (12 PM) gives 12, and 0x81 gives 13.
    unsigned h = bcd_decode(value & 0x1F);
    if (h == 12) h = 0;
    if (value & 0x80) h += 12;
    return uint8_t(h % 24);
}

// Inverse of decode_hours: 0 gives 0x12 and 13 gives 0x81, with bit 7 set from noon on.
uint8_t encode_hours(uint8_t h) {
    uint8_t twelve = h % 12;
    if (twelve == 0) twelve = 12;
    return uint8_t(bcd_encode(twelve) | (h >= 12 ? 0x80 : 0x00));
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared core

template <typename Chip>
void CiaCore<Chip>::reset_core() {
    wake();
    s_ = CiaState{};
    pending_cycles = 0;
    // The interrupt output is released with the registers; nothing else would
    // tell the processor while the chip idles.
    drive_line();
}

template <typename Chip>
void CiaCore<Chip>::raise(uint8_t source) {
    // A new source changes what the shortcut may skip, so any quiet run ends first. The flag
    // always latches, but an enabled source is only queued in next_interrupt and reaches the line
    // at the next full step; raised_since_step keeps that step off the shortcut.
    end_quiet_run();
    s_.icr_flags |= source;
    if (s_.icr_mask & source) s_.next_interrupt |= source;
    s_.raised_since_step = true;
}

template <typename Chip>
void CiaCore<Chip>::drive_line() {
    if (cpu) chip().drive_interrupt_line(s_.asserted != 0);
}

template <typename Chip>
void CiaCore<Chip>::set_flag_level(bool level) {
    // Only a high-to-low change raises FLAG; the level is stored either way so the next fall can
    // be seen.
    if (!level && s_.flag_level) raise(kIcrFlag);
    s_.flag_level = level;
    drive_line();
}

template <typename Chip>
uint8_t CiaCore<Chip>::with_timer_outputs(uint8_t value) const {
    const CiaTimer& a = s_.timer_a;
    const CiaTimer& b = s_.timer_b;
    // With port_b_on set, the timer's output replaces its port B bit (timer A on bit 6, timer B on
    // bit 7). The output is the toggle level in toggle mode and the one-step pulse otherwise.
    if (a.port_b_on) {
        const bool level = a.toggle_mode ? a.toggle_level : a.pulse;
        value = uint8_t((value & ~0x40) | (level ? 0x40 : 0));
    }
    if (b.port_b_on) {
        const bool level = b.toggle_mode ? b.toggle_level : b.pulse;
        value = uint8_t((value & ~0x80) | (level ? 0x80 : 0));
    }
    return value;
}

template <typename Chip>
bool CiaCore<Chip>::fast_path_applies(uint32_t n) const {
    const CiaTimer& a = s_.timer_a;
    const CiaTimer& b = s_.timer_b;
    // One OR over everything that must be clear, so the idle case is one test.
    const unsigned busy = s_.next_interrupt | s_.hold_off | s_.serial_irq_delay | unsigned(s_.refresh) |
                          unsigned(a.pulse) | unsigned(b.pulse) | unsigned(a.port_b_on) |
                          unsigned(b.port_b_on) | (s_.cra & kCraSerialOut) | a.start_delay |
                          a.load_delay | a.reload_hold | a.stop_delay | b.start_delay | b.load_delay |
                          b.reload_hold | b.stop_delay | a.count_mode;
    if (busy) return false;
    if (b.count_mode != 0 && b.count_mode != 2 && b.count_mode != 3) return false;
    // The shortcut must stop short of the cycle on which a counter would underflow: counter 5
    // fails for n 5 and passes for n 4, which leaves it at 1.
    if (a.started && a.counter <= n) return false;
    // In modes 2 and 3, timer B counts only timer A underflows, and none can occur inside a
    // shortcut that passed the test above.
    if (b.started && b.count_mode == 0 && b.counter <= n) return false;
    return true;
}

template <typename Chip>
void CiaCore<Chip>::settle_quiet_run(uint64_t upto) const {
    // run_end_ 0 means no quiet run is armed. Counters drop by the cycles since settled_at_ but
    // never past run_end_ - 1, so they stop at 1. Example: armed at 100 with A at 10, run_end_ is
    // 110; settling at 105 leaves A at 5, and settling at 200 leaves it at 1.
    if (run_end_ == 0) return;
    upto = std::min(upto, run_end_ - 1);
    if (upto <= settled_at_) return;
    const uint32_t done = uint32_t(upto - settled_at_);
    // The method is const so that save_state and rest can call it, yet it writes the counters it
    // brings up to date.
    auto& self = const_cast<CiaCore&>(*this);
    self.s_.timer_a.counter = uint16_t(s_.timer_a.counter - done * quiet_step_a_);
    self.s_.timer_b.counter = uint16_t(s_.timer_b.counter - done * quiet_step_b_);
    self.settled_at_ = upto;
}

template <typename Chip>
void CiaCore<Chip>::step_at(uint64_t now) {
    // Settles through the previous cycle and drops the run, then counts this cycle as pending, so
    // emulate chooses between the shortcut and a full step anew.
    settle_quiet_run(now - 1);
    quiet_end_ = 0;
    run_end_ = 0;
    ++pending_cycles;
    emulate();
}

template <typename Chip>
int CiaCore<Chip>::emulate() {
    settle_quiet_run(*clock_);
    const uint32_t n = pending_cycles;
    pending_cycles = 0;

    chip().serial_input_from_bus();

    const bool raised = s_.raised_since_step;
    s_.raised_since_step = false;
    // Idle timers only count down: skip the pipeline. Must match a full step exactly.
    if (fast_path_enabled && n != 0 && !raised && fast_path_applies(n)) {
        // Only counters that count phi2 move here; arm_quiet_run then lets the following cycles
        // count lazily. emulate returns 0 for a shortcut and 1 for a full step.
        if (s_.timer_a.started) s_.timer_a.counter = uint16_t(s_.timer_a.counter - n);
        if (s_.timer_b.started && s_.timer_b.count_mode == 0) {
            s_.timer_b.counter = uint16_t(s_.timer_b.counter - n);
        }
        arm_quiet_run();
        return 0;
    }

    // What was queued before this step reaches the output now, so an enabled source drives the
    // line at the next full step after it was raised.
    s_.asserted |= s_.next_interrupt;
    s_.next_interrupt = 0;
    // hold_off counts down the three steps after an interrupt control read; refresh makes this
    // step re-drive the line that the read cleared.
    if (s_.hold_off) --s_.hold_off;
    if (s_.refresh) {
        s_.refresh = false;
        drive_line();
    }

    // Pulses last one step: they are cleared before the timers run, so only an underflow in this
    // step sets them again.
    s_.timer_a.pulse = false;
    s_.timer_b.pulse = false;

    // A delay of 2 raises the serial interrupt on the second step after it was set.
    if (s_.serial_irq_delay && --s_.serial_irq_delay == 0) raise(kIcrSerial);

    // The start, load and stop pipelines run on phi2 in every input mode;
    // only counting phi2 cycles belongs to mode 0.
    const CiaTimer& a = s_.timer_a;
    // Timer A runs all n cycles before timer B does; B's counts of A underflows are made inside
    // timer_a_underflow, not in B's loop.
    if ((a.count_mode == 0 && a.started) || !a.idle_delays()) {
        for (uint32_t i = 0; i < n; ++i) timer_cycle<true>();
    }
    const CiaTimer& b = s_.timer_b;
    if ((b.count_mode == 0 && b.started) || !b.idle_delays()) {
        for (uint32_t i = 0; i < n; ++i) timer_cycle<false>();
    }

    drive_line();
    return 1;
}

// Called right after a shortcut: nothing but the counters changes until a
// counter would reach 1, so every cycle before that takes the shortcut too.
template <typename Chip>
void CiaCore<Chip>::arm_quiet_run() {
    // Example: A at 10 and B at 4 in mode 0 give a run of 3, so run_end_ is now + 4 and settling
    // stops with B at 1 and A at 7. Each counting counter is at least 1 here; with neither
    // counting, the run lasts UINT32_MAX cycles.
    const CiaTimer& a = s_.timer_a;
    const CiaTimer& b = s_.timer_b;
    const bool a_counts = a.started;
    const bool b_counts = b.started && b.count_mode == 0;
    uint32_t run = UINT32_MAX;
    if (a_counts) run = uint32_t(a.counter) - 1;
    if (b_counts) run = std::min(run, uint32_t(b.counter) - 1);
    const uint64_t now = *clock_;
    quiet_end_ = run_end_ = now + run + 1;
    settled_at_ = now;
    quiet_step_a_ = a_counts ? 1 : 0;
    quiet_step_b_ = b_counts ? 1 : 0;
}

template <typename Chip>
template <bool IsTimerA>
void CiaCore<Chip>::timer_cycle() {
    // Each cycle handles a pending load first, else a start delay, else a reload hold, else a
    // count; a stop delay then runs regardless.
    CiaTimer& t = IsTimerA ? s_.timer_a : s_.timer_b;
    bool loaded = false;
    // A force load sets load_delay to 2, so the latch is copied on the second cycle. That cycle
    // does not count, and reload_hold keeps the next one from counting too.
    if (t.load_delay && --t.load_delay == 0) {
        t.counter = t.latch;
        t.reload_hold = 1;
        if (t.start_delay) --t.start_delay;
        loaded = true;
    }
    if (!loaded) {
        if (t.start_delay) {
            --t.start_delay;
            if (t.reload_hold) --t.reload_hold;
        } else if (t.reload_hold) {
            --t.reload_hold;
        } else if (t.started && t.count_mode == 0) {
            // A counter at 0 underflows at once; otherwise it underflows on the count that reaches
            // 0, so a latch of 3 underflows on the third count.
            if (t.counter == 0 || --t.counter == 0) {
                if constexpr (IsTimerA) {
                    timer_a_underflow();
                } else {
                    timer_b_underflow(true);
                }
            }
        }
    }
    if (t.stop_delay && --t.stop_delay == 0) {
        // The stop takes effect only if the start bit is still clear; a start written during the
        // delay keeps the timer running.
        const uint8_t control = IsTimerA ? s_.cra : s_.crb;
        if (!(control & kCrStart)) t.started = false;
    }
}

template <typename Chip>
void CiaCore<Chip>::timer_a_underflow() {
    CiaTimer& a = s_.timer_a;
    raise(kIcrTimerA);
    // In serial output mode, each timer A underflow is one half-period of CNT.
    if (serial_output_mode()) serial_output_step();
    a.counter = a.latch;
    if (a.one_shot) {
        a.started = false;
        a.start_delay = 0;
    } else {
        // The cycle after an underflow does not count: a period is latch + 1.
        a.start_delay = 1;
    }
    CiaTimer& b = s_.timer_b;
    // Modes 2 and 3 count alike here. B underflows on the A underflow that finds it at 0, so a
    // latch of 2 takes three A underflows.
    if (b.started && (b.count_mode == 2 || b.count_mode == 3)) {
        if (b.counter) {
            --b.counter;
        } else {
            timer_b_underflow(false);
        }
    }
    if (a.toggle_mode) {
        a.toggle_level = !a.toggle_level;
    } else {
        a.pulse = true;
    }
}

template <typename Chip>
void CiaCore<Chip>::timer_b_underflow(bool phi2_mode) {
    CiaTimer& b = s_.timer_b;
    raise(kIcrTimerB);
    if (b.toggle_mode) {
        b.toggle_level = !b.toggle_level;
    } else {
        b.pulse = true;
    }
    b.counter = b.latch;
    if (b.one_shot) {
        b.started = false;
        // Only a phi2 underflow touches the start pipeline; an underflow counted from timer A
        // leaves it as it is.
        if (phi2_mode) b.start_delay = 0;
    } else if (phi2_mode) {
        b.start_delay = 1;
    }
}

template <typename Chip>
void CiaCore<Chip>::serial_output_step() {
    const bool cnt_before = s_.cnt_out;
    auto toggle_cnt = [this] {
        const bool was_high = s_.cnt_out;
        s_.cnt_out = !s_.cnt_out;
        if (was_high) {  // falling CNT edge: next bit out, most significant first
            s_.sp_out = (s_.shift_register & 0x8000) != 0;
            s_.shift_register = uint16_t(s_.shift_register << 1);
            // After the eighth bit, the serial interrupt follows two steps later.
            if (--s_.bit_counter == 0) s_.serial_irq_delay = 2;
        }
    };
    if (s_.bit_counter) {
        toggle_cnt();
    } else if (s_.serial_pending) {
        // The byte goes into the high half, so bit 7 leaves first through bit 15. The toggle that
        // follows is a falling edge when CNT idles high, so bit 7 goes out at once.
        s_.shift_register = uint16_t(s_.serial_data << 8);
        s_.bit_counter = 8;
        s_.transmitting = true;
        s_.serial_pending = false;
        toggle_cnt();
    } else {
        // With no byte to send, CNT rests high and the transmission ends.
        s_.cnt_out = true;
        s_.transmitting = false;
    }
    if (s_.cnt_out != cnt_before) chip().serial_output_changed();
}

template <typename Chip>
void CiaCore<Chip>::serial_input_edge() {
    end_quiet_run();
    // Bits enter at bit 0, so the first bit received ends up most significant in the byte. From 0,
    // the first edge gives 15 and the eighth gives 8, which completes the byte; 16 then steps to
    // 15, so every byte takes eight rising edges.
    s_.shift_register = uint16_t((s_.shift_register << 1) | (s_.sp_in ? 1 : 0));
    s_.bit_counter = s_.bit_counter == 0 ? 15 : uint8_t(s_.bit_counter - 1);
    if (s_.bit_counter == 16 || s_.bit_counter % 8 == 0) {
        s_.serial_data = uint8_t(s_.shift_register & 0xFF);
        s_.serial_irq_delay = 2;
        s_.bit_counter = 16;
    }
}

template <typename Chip>
void CiaCore<Chip>::write_start_bit(CiaTimer& timer, bool start) {
    const bool was_started = timer.started;
    // started turns true on the write itself and stays true through a stop delay, so control reads
    // show it at once.
    timer.started = was_started || start;
    if (start && !was_started) {
        timer.start_delay = 2;
        timer.stop_delay = 0;
        // The toggle output goes high on every start.
        timer.toggle_level = true;
    } else if (!start && was_started) {
        // Keeps running until the delay expires.
        timer.stop_delay = 2;
    } else if (!start && !was_started) {
        timer.start_delay = 0;
        timer.stop_delay = 0;
    }
    // Start written while running: a pending stop stays, and finds bit 0 set.
}

template <typename Chip>
uint8_t CiaCore<Chip>::read_register(uint8_t reg) {
    reg &= 0x0F;
    // Only the interrupt control read changes what the shortcut depends on;
    // port reads that pulse FLAG or CNT wake the chip where they do it.
    if (reg == 0xD) wake();
    CiaTimer& a = s_.timer_a;
    CiaTimer& b = s_.timer_b;
    switch (reg) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
        return chip().read_port(reg);
    case 0x4:
    case 0x6: {
        settle_quiet_run(*clock_);
        CiaTimer& t = reg == 0x4 ? a : b;
        // Reading the low byte freezes the whole counter, so a later high read matches it.
        // Example: counter 0x0100 reads low 0x00, and if the counter then drops to 0x00FF, the
        // high read still gives 0x01.
        t.read_buffer = t.counter;
        t.low_byte_read = true;
        return uint8_t(t.counter & 0xFF);
    }
    case 0x5:
    case 0x7: {
        settle_quiet_run(*clock_);
        CiaTimer& t = reg == 0x5 ? a : b;
        if (!t.low_byte_read) t.read_buffer = t.counter;
        t.low_byte_read = false;
        return uint8_t(t.read_buffer >> 8);
    }
    case 0x8: {
        // Reading tenths releases the latch that an hours read set.
        const uint8_t value = s_.tod_latched ? s_.tod_latch[0] : s_.tod[0];
        s_.tod_latched = false;
        return value;
    }
    case 0x9:
    case 0xA: {
        const size_t i = reg - 0x8;
        return s_.tod_latched ? s_.tod_latch[i] : s_.tod[i];
    }
    case 0xB:
        // Reading hours freezes a copy of the clock, so the other three reads come from the same
        // moment until tenths is read.
        if (s_.tod_latched) return s_.tod_latch[3];
        s_.tod_latch = s_.tod;
        s_.tod_latched = true;
        return s_.tod[3];
    case 0xC:
        return s_.serial_data;
    case 0xD: {
        // kIcrSetClear reports whether the line is asserted. The read clears all flags and
        // anything queued, releases the line at the next full step through refresh, and starts a
        // three-step hold-off.
        const uint8_t value = uint8_t(s_.icr_flags | (s_.asserted ? kIcrSetClear : 0));
        s_.icr_flags = 0;
        s_.next_interrupt = 0;
        s_.asserted = 0;
        s_.refresh = true;
        s_.hold_off = 3;
        return value;
    }
    case 0xE:
        // All but the top two bits are rebuilt from the timer fields rather than the written
        // value, so start reads as set through a stop delay and clears when a one-shot ends.
        return uint8_t((s_.cra & 0xC0) | (a.started ? kCrStart : 0) | (a.port_b_on ? kCrPortBOn : 0) |
                       (a.toggle_mode ? kCrToggle : 0) | (a.one_shot == 1 ? kCrOneShot : 0) |
                       (a.count_mode == 1 ? kCraCountCnt : 0));
    default:
        return uint8_t((s_.crb & 0x80) | (b.started ? kCrStart : 0) | (b.port_b_on ? kCrPortBOn : 0) |
                       (b.toggle_mode ? kCrToggle : 0) | (b.one_shot == 1 ? kCrOneShot : 0) |
                       ((b.count_mode & 3) << kCrbCountShift));
    }
}

template <typename Chip>
void CiaCore<Chip>::write_register(uint8_t reg, uint8_t value) {
    reg &= 0x0F;
    wake();
    CiaTimer& a = s_.timer_a;
    CiaTimer& b = s_.timer_b;
    switch (reg) {
    case 0x0:
    case 0x1:
    case 0x2:
    case 0x3:
        chip().write_port(reg, value);
        return;
    case 0x4:
    case 0x6: {
        CiaTimer& t = reg == 0x4 ? a : b;
        // Latch writes touch only the latch; writing the high byte also loads the counter while
        // the timer is stopped.
        t.latch = uint16_t((t.latch & 0xFF00) | value);
        return;
    }
    case 0x5:
    case 0x7: {
        CiaTimer& t = reg == 0x5 ? a : b;
        t.latch = uint16_t((t.latch & 0x00FF) | (value << 8));
        if (!t.started) t.counter = t.latch;
        return;
    }
    case 0x8:
        if (s_.crb & kCrbAlarm) {
            // Tenths keep four bits, seconds and minutes seven, and hours bit 7 plus the low five;
            // the alarm bit in CRB sends writes to the alarm instead.
            s_.alarm[0] = value & 0x0F;
        } else {
            s_.tod[0] = value & 0x0F;
            s_.tod_running = true;  // writing tenths restarts a clock stopped by an hours write
        }
        return;
    case 0x9:
    case 0xA: {
        const size_t i = reg - 0x8;
        (s_.crb & kCrbAlarm ? s_.alarm : s_.tod)[i] = value & 0x7F;
        return;
    }
    case 0xB:
        if (s_.crb & kCrbAlarm) {
            s_.alarm[3] = value & 0x9F;
        } else {
            s_.tod[3] = value & 0x9F;
            s_.tod_running = false;
        }
        return;
    case 0xC:
        s_.serial_data = value;
        // serial_pending marks the byte for serial_output_step, which loads it once the shift
        // register is empty.
        s_.serial_pending = true;
        // A byte written while one is shifted out waits and follows it; in
        // input mode a byte being received is abandoned.
        if (!serial_output_mode()) s_.bit_counter = 0;
        chip().serial_data_written(value);
        return;
    case 0xD: {
        // kIcrSetClear decides whether the named source bits are added to or removed from the
        // mask; other sources keep their mask bits.
        const uint8_t sources = value & kIcrSources;
        if (value & kIcrSetClear) {
            s_.icr_mask |= sources;
        } else {
            s_.icr_mask &= uint8_t(~sources);
        }
        const uint8_t waiting = s_.icr_mask & s_.icr_flags;
        // Enabling a source whose flag already stands queues it at once when the line is not
        // asserted. Otherwise, a write while hold_off is 1 drops whatever was queued and asserted.
        if (waiting && s_.asserted == 0) {
            s_.next_interrupt |= waiting;
        } else if (s_.hold_off == 1) {
            s_.next_interrupt = 0;
            s_.asserted = 0;
        }
        return;
    }
    case 0xE: {
        const bool was_output = serial_output_mode();
        s_.cra = value & uint8_t(~kCrForceLoad);
        a.one_shot = (value & kCrOneShot) ? 1 : 0;
        a.count_mode = (value & kCraCountCnt) ? 1 : 0;
        a.port_b_on = (value & kCrPortBOn) != 0;
        a.toggle_mode = (value & kCrToggle) != 0;
        write_start_bit(a, value & kCrStart);
        if (value & kCrForceLoad) a.load_delay = 2;
        const bool is_output = (value & kCraSerialOut) != 0;
        // Leaving output mode drops both the byte being sent and any byte waiting.
        if (!is_output) {
            s_.transmitting = false;
            s_.serial_pending = false;
        }
        // A turn of direction abandons the byte being shifted either way.
        if (is_output != was_output) s_.bit_counter = 0;
        chip().serial_direction_written(was_output, is_output);
        return;
    }
    default:
        s_.crb = value & uint8_t(~kCrForceLoad);
        b.one_shot = (value & kCrOneShot) ? 1 : 0;
        // CRB carries two count mode bits: 0 counts phi2, and 2 and 3 count timer A underflows.
        b.count_mode = (value >> kCrbCountShift) & 3;
        b.port_b_on = (value & kCrPortBOn) != 0;
        b.toggle_mode = (value & kCrToggle) != 0;
        write_start_bit(b, value & kCrStart);
        if (value & kCrForceLoad) b.load_delay = 2;
        return;
    }
}

template <typename Chip>
void CiaCore<Chip>::tod_tick() {
    if (!s_.tod_running) return;
    // The sixth call advances tenths by one; with the 50 Hz bit set, the fifth call does.
    const uint8_t divisor = (s_.cra & kCraTod50Hz) ? 5 : 6;
    if (++s_.tod_prescaler < divisor) return;
    s_.tod_prescaler = 0;

    uint8_t t = s_.tod[0] & 0x0F;
    uint8_t sec = bcd_decode(s_.tod[1]);
    uint8_t min = bcd_decode(s_.tod[2]);
    uint8_t hour = decode_hours(s_.tod[3]);
    // Carries run from tenths upward: 11:59:59.9 PM (hours 0x91) becomes 12:00:00.0 AM (hours
    // 0x12).
    if (t >= 9) {
        t = 0;
        if (sec >= 59) {
            sec = 0;
            if (min >= 59) {
                min = 0;
                hour = uint8_t((hour + 1) % 24);
            } else {
                ++min;
            }
        } else {
            ++sec;
        }
    } else {
        ++t;
    }
    s_.tod[0] = t;
    s_.tod[1] = bcd_encode(sec);
    s_.tod[2] = bcd_encode(min);
    s_.tod[3] = encode_hours(hour);

    // The alarm is compared only as the clock advances, never on a write.
    if (s_.tod[0] == s_.alarm[0] && s_.tod[1] == s_.alarm[1] && s_.tod[2] == s_.alarm[2] &&
        decode_hours(s_.tod[3]) == decode_hours(s_.alarm[3])) {
        raise(kIcrAlarm);
    }
    drive_line();
}

template <typename Chip>
bool CiaCore<Chip>::save_state(std::ostream& out) const {
    // Counters are settled first so the block holds their current values. Words go low byte first,
    // and only the timer A and B bits of the interrupt state are stored.
    settle_quiet_run(*clock_);
    const CiaTimer& a = s_.timer_a;
    const CiaTimer& b = s_.timer_b;
    const uint8_t block[kStateBlockSize] = {
        uint8_t(a.latch & 0xFF),
        uint8_t(a.latch >> 8),
        uint8_t(b.latch & 0xFF),
        uint8_t(b.latch >> 8),
        uint8_t(a.counter & 0xFF),
        uint8_t(a.counter >> 8),
        uint8_t(b.counter & 0xFF),
        uint8_t(b.counter >> 8),
        uint8_t(a.started ? 1 : 0),
        uint8_t(b.started ? 1 : 0),
        uint8_t((s_.icr_mask & kIcrTimerA) ? 1 : 0),
        uint8_t((s_.icr_mask & kIcrTimerB) ? 1 : 0),
        uint8_t((s_.icr_flags & kIcrTimerA) ? 1 : 0),
        uint8_t((s_.icr_flags & kIcrTimerB) ? 1 : 0),
        a.one_shot,
        b.one_shot,
        a.count_mode,
        b.count_mode,
        s_.port_a,
        s_.port_b,
    };
    out.write(reinterpret_cast<const char*>(block), sizeof block);
    return out.good();
}

template <typename Chip>
bool CiaCore<Chip>::load_state(std::istream& in) {
    wake();
    uint8_t block[kStateBlockSize] = {};
    size_t got = 0;
    // Bytes are read one at a time up to the block size. At end of stream, got holds how many
    // arrived and the stream is no longer good, so the result is false even though the fields read
    // are applied.
    while (got < kStateBlockSize) {
        const int c = in.get();
        if (c == std::istream::traits_type::eof()) break;
        block[got++] = uint8_t(c);
    }
    // A field whose bytes are missing keeps its value.
    auto word = [&](size_t offset, uint16_t& field) {
        if (got >= offset + 2) field = uint16_t(block[offset] | (block[offset + 1] << 8));
    };
    auto byte = [&](size_t offset, uint8_t& field) {
        if (got > offset) field = block[offset];
    };
    auto flag = [&](size_t offset, bool& field) {
        if (got > offset) field = block[offset] != 0;
    };
    auto icr_bit = [&](size_t offset, uint8_t& bits, uint8_t bit) {
        if (got > offset) bits = uint8_t(block[offset] ? (bits | bit) : (bits & ~bit));
    };
    CiaTimer& a = s_.timer_a;
    CiaTimer& b = s_.timer_b;
    word(0, a.latch);
    word(2, b.latch);
    word(4, a.counter);
    word(6, b.counter);
    flag(8, a.started);
    flag(9, b.started);
    icr_bit(10, s_.icr_mask, kIcrTimerA);
    icr_bit(11, s_.icr_mask, kIcrTimerB);
    icr_bit(12, s_.icr_flags, kIcrTimerA);
    icr_bit(13, s_.icr_flags, kIcrTimerB);
    byte(14, a.one_shot);
    byte(15, b.one_shot);
    byte(16, a.count_mode);
    byte(17, b.count_mode);
    byte(18, s_.port_a);
    byte(19, s_.port_b);

    // What the block does not carry starts afresh, whether or not it was whole.
    for (CiaTimer* t : {&a, &b}) {
        // The block has no byte for the low-byte latch, so the next high read returns the live
        // counter.
        t->read_buffer = t->counter;
        t->low_byte_read = false;
        t->start_delay = t->load_delay = t->reload_hold = t->stop_delay = 0;
    }
    s_.cra = 0;
    s_.crb = 0;
    s_.transmitting = false;
    s_.serial_pending = false;
    // The FLAG mask survives: a tape load resumed from a state needs its FLAG
    // interrupt, and the block has no byte for it.
    s_.icr_mask &= uint8_t(~(kIcrSerial | kIcrAlarm));
    s_.icr_flags &= uint8_t(~(kIcrSerial | kIcrAlarm | kIcrFlag));
    s_.flag_level = true;
    // The output is active while an enabled source's flag stands, until the
    // handler reads the register: a state saved in that window keeps it.
    // Nothing of the loading machine's own interrupt pipeline carries over.
    s_.asserted = s_.icr_flags & s_.icr_mask;
    s_.next_interrupt = 0;
    s_.hold_off = 0;
    s_.refresh = false;
    s_.tod = {};
    s_.alarm = {};
    s_.tod_latch = {};
    s_.tod_latched = false;
    s_.tod_running = true;
    return in.good();
}

namespace {

// The bits a time-of-day write keeps: tenths, seconds, minutes, hours.
constexpr std::array<uint8_t, 4> kTodBits = {0x0F, 0x7F, 0x7F, 0x9F};

// The rest record's fields in order, each with what the chip can hold
// there: `bits` a byte inside a mask, `upto` a count from 0 to its most,
// `flag` 0 or 1, `word` any 16-bit value. The writer, the reader and the
// count below walk this one list.
template <typename State, typename Fields>
constexpr void rest_fields(State& s, Fields& f) {
    // The call order is the byte order of the record. Adding, dropping or moving a field changes
    // the format, and the static_assert below checks the new length against kRestSize.
    f.bits(s.asserted, kIcrSources);
    f.bits(s.next_interrupt, kIcrSources);
    f.upto(s.hold_off, 3);  // an interrupt control read sets 3
    f.flag(s.refresh);
    // The most each delay counts from, as the chip sets them.
    for (auto* t : {&s.timer_a, &s.timer_b}) {
        f.upto(t->start_delay, 2);
        f.upto(t->load_delay, 2);
        f.upto(t->reload_hold, 1);
        f.upto(t->stop_delay, 2);
    }
    f.bits(s.cra, uint8_t(~kCrForceLoad));  // force load acts once and is not kept
    f.bits(s.crb, uint8_t(~kCrForceLoad));
    f.bits(s.icr_mask, kIcrSources);
    f.bits(s.icr_flags, kIcrSources);
    f.bits(s.ddr_a, 0xFF);
    f.bits(s.ddr_b, 0xFF);
    for (auto* t : {&s.timer_a, &s.timer_b}) {
        f.word(t->read_buffer);
        f.flag(t->low_byte_read);
        f.flag(t->port_b_on);
        f.flag(t->toggle_mode);
        f.flag(t->toggle_level);
        f.flag(t->pulse);
    }
    for (auto* time : {&s.tod, &s.alarm, &s.tod_latch}) {
        // The clock, the alarm and the hours-read latch each take four bytes under the same masks.
        for (size_t i = 0; i < kTodBits.size(); ++i) f.bits((*time)[i], kTodBits[i]);
    }
    f.flag(s.tod_latched);
    f.flag(s.tod_running);
    f.upto(s.tod_prescaler, 5);  // counts to 6 at 60 Hz; a switch to 50 Hz may leave 5
    f.bits(s.serial_data, 0xFF);
    f.flag(s.serial_pending);
    f.flag(s.transmitting);
    f.word(s.shift_register);
    f.upto(s.bit_counter, 16);  // 16: a received byte is complete
    f.flag(s.cnt_in);
    f.flag(s.cnt_out);
    f.flag(s.sp_in);
    f.flag(s.sp_out);
    f.upto(s.serial_irq_delay, 2);
    f.flag(s.flag_level);
}

// Walks the list at compile time to count its bytes: one per bits, upto and flag, and two per
// word, which comes to 59 in all.
struct RestCounter {
    size_t size = 0;
    constexpr void bits(uint8_t, uint8_t) { ++size; }
    constexpr void upto(uint8_t, uint8_t) { ++size; }
    constexpr void flag(bool) { ++size; }
    constexpr void word(uint16_t) { size += 2; }
};

constexpr size_t rest_size() {
    CiaState s{};
    RestCounter count;
    rest_fields(s, count);
    return count.size;
}
static_assert(rest_size() == CiaCore<Cia1>::kRestSize);

template <size_t N>
struct RestWriter {
    std::array<uint8_t, N>& out;
    size_t at = 0;
    void bits(uint8_t value, uint8_t) { out[at++] = value; }
    void upto(uint8_t value, uint8_t) { out[at++] = value; }
    void flag(bool value) { out[at++] = value ? 1 : 0; }
    void word(uint16_t value) {
        out[at++] = uint8_t(value & 0xFF);
        out[at++] = uint8_t(value >> 8);
    }
};

// Reads into a staging copy; `ok` falls at the first byte out of range.
template <size_t N>
struct RestReader {
    const std::array<uint8_t, N>& in;
    size_t at = 0;
    bool ok = true;
    // bits fails on any bit outside the mask, and upto on a value above its most, such as hold_off
    // 4. A word is never rejected, and reading continues after a failure.
    void bits(uint8_t& field, uint8_t mask) {
        ok = ok && (in[at] & ~mask) == 0;
        field = in[at++];
    }
    void upto(uint8_t& field, uint8_t most) {
        ok = ok && in[at] <= most;
        field = in[at++];
    }
    void flag(bool& field) {
        ok = ok && in[at] <= 1;
        field = in[at++] != 0;
    }
    void word(uint16_t& field) {
        field = uint16_t(in[at] | (in[at + 1] << 8));
        at += 2;
    }
};

}  // namespace

template <typename Chip>
typename CiaCore<Chip>::Rest CiaCore<Chip>::rest() const {
    settle_quiet_run(*clock_);
    Rest bytes{};
    RestWriter<kRestSize> writer{bytes};
    rest_fields(s_, writer);
    return bytes;
}

template <typename Chip>
bool CiaCore<Chip>::accepts_rest(const Rest& bytes) const {
    // Checks a record against a throwaway default state without touching the chip.
    CiaState staged{};
    RestReader<kRestSize> reader{bytes};
    rest_fields(staged, reader);
    return reader.ok;
}

template <typename Chip>
bool CiaCore<Chip>::set_rest(const Rest& bytes) {
    wake();
    // The record is staged over a copy of the current state and committed whole, so a rejected
    // record leaves the registers as they were.
    CiaState staged = s_;
    RestReader<kRestSize> reader{bytes};
    rest_fields(staged, reader);
    if (!reader.ok) return false;
    s_ = staged;
    return true;
}

// The template bodies live in this file, so both chips' instantiations are made here.
template class CiaCore<Cia1>;
template class CiaCore<Cia2>;

// ---------------------------------------------------------------------------
// CIA 1: keyboard, joysticks, IRQ

Cia1::Cia1() = default;

void Cia1::reset() {
    reset_core();
    // 0xFF in every row and joystick port means nothing is pressed, since pressed contacts read as
    // 0 bits. The polling statistics start over.
    keyboard_matrix.fill(0xFF);
    joystick_port1 = 0xFF;
    joystick_port2 = 0xFF;
    port_read_count = 0;
    last_port_read_cycle = 0;
    read_streak = 0;
    polling_flag = false;
    host_poll_count = 0;
}

void Cia1::drive_interrupt_line(bool level) { cpu->set_irq_line(level); }

void Cia1::set_flag_line(bool level, bool) { set_flag_level(level); }

void FlagPin::pulse() const {
    if (!cia) return;
    cia->set_flag_line(false);
    cia->set_flag_line(true);
}

void Cia1::count_port_read() {
    ++port_read_count;
    if (cpu) {
        const uint64_t now = cpu->cycle_count;
        // The first read only sets the reference; a counter that went back starts over.
        if (last_port_read_cycle != 0 && last_port_read_cycle <= now) {
            const uint64_t gap = now - last_port_read_cycle;
            // Reads at most 64 cycles apart build a streak, a gap of 251 cycles or more breaks it,
            // and gaps in between leave it alone. A streak above 5, or a 24th read since the frame
            // closed, marks the program as polling; only close_input_frame clears the mark.
            if (gap <= 64) {
                ++read_streak;
            } else if (gap >= 251) {
                read_streak = 0;
            }
        }
        last_port_read_cycle = now;
    } else {
        last_port_read_cycle = 0;
    }
    if (read_streak > 5 || port_read_count >= 24) polling_flag = true;
}

uint8_t Cia1::read_port(uint8_t reg) {
    switch (reg) {
    case 0: {
        count_port_read();
        const uint8_t j2 =
            input_source ? uint8_t(input_source->get_joystick_state() >> 8) : joystick_port2;
        // Bits set as inputs read 1 from the port side. The joystick's bits 5-7 are forced high,
        // so only its low five can pull the port down: joystick 0xFE with an all-ones port reads
        // 0xFE.
        return uint8_t((s_.port_a | ~s_.ddr_a) & (j2 | 0xE0));
    }
    case 1: {
        count_port_read();
        // The port A latch alone selects the columns, whatever its direction says.
        // Column 7 alone from the KERNAL is its look at CTRL or STOP.
        if (s_.port_a != 0xFF && (cpu == nullptr || !cpu->system_keyboard_work(s_.port_a == kColumn7Alone)))
            ++program_matrix_reads;
        uint8_t rows = 0xFF;
        // Each column driven low joins in by AND: port A 0xFE selects column 0 alone, 0x00 selects
        // all eight, and 0xFF selects none, leaving 0xFF.
        for (int column = 0; column < 8; ++column) {
            if (s_.port_a & (1u << column)) continue;
            rows &= keyboard_matrix[size_t(column)];
            if (input_source) rows &= input_source->get_keyboard_matrix(column);
        }
        const uint8_t j1 =
            input_source ? uint8_t(input_source->get_joystick_state() & 0xFF) : joystick_port1;
        // Joystick 1 shares port B with the rows; timer outputs then override bits 6 and 7 when
        // enabled.
        return with_timer_outputs(uint8_t(j1 & (s_.port_b | ~s_.ddr_b) & rows));
    }
    case 2:
        return s_.ddr_a;
    default:
        return s_.ddr_b;
    }
}

void Cia1::write_port(uint8_t reg, uint8_t value) {
    switch (reg) {
    case 0: s_.port_a = value; break;
    case 1: s_.port_b = value; break;
    case 2: s_.ddr_a = value; break;
    default: s_.ddr_b = value; break;
    }
}

void Cia1::close_input_frame() {
    // The mark survives only a frame with more than 15 reads or a streak above 3, which is looser
    // than the 24 and 5 that set it.
    if (port_read_count <= 15 && read_streak <= 3) polling_flag = false;
    port_read_count = 0;
    read_streak = 0;
    host_poll_count = 0;
}

bool Cia1::user_input_active() const {
    if (polling_flag) return true;
    // A low bit among the five lowest of either port counts as input; the input source packs both
    // ports, one per byte.
    if ((joystick_port1 & 0x1F) != 0x1F || (joystick_port2 & 0x1F) != 0x1F) return true;
    if (input_source && (input_source->get_joystick_state() & 0x1F1F) != 0x1F1F) return true;
    for (uint8_t row : keyboard_matrix) {
        if (row != 0xFF) return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// CIA 2: serial bus, VIC-II bank, NMI

Cia2::Cia2() = default;

void Cia2::reset() {
    reset_core();
    note_vic_bank();
    forget_bus_sample();
    // The bus hears from CIA 2 again at the next port write that changes a line.
    bus_output = 7;
}

void Cia2::drive_interrupt_line(bool level) { cpu->set_nmi_line(level); }

void Cia2::set_flag_edge() {
    set_flag_level(false);
    set_flag_level(true);
}

void Cia2::forget_bus_sample() {
    sampled_bus_ = nullptr;
    // A clock that leaves the sleeping bus alone must sample again.
    if (iec_bus && iec_bus->wake_signal) *iec_bus->wake_signal |= IecBus::kWokenBit;
}

bool Cia2::load_state(std::istream& in) {
    forget_bus_sample();
    const bool ok = CiaCore<Cia2>::load_state(in);
    note_vic_bank();
    return ok;
}

bool Cia2::set_rest(const Rest& bytes) {
    forget_bus_sample();
    const bool ok = CiaCore<Cia2>::set_rest(bytes);
    // The rest carries the direction register, which picks the bank too.
    note_vic_bank();
    return ok;
}

void Cia2::set_cnt_line(bool level) {
    forget_bus_sample();
    // In input mode, each rising CNT edge shifts one bit in; in output mode, CNT changes are only
    // stored.
    const bool rising = level && !s_.cnt_in;
    s_.cnt_in = level;
    if (rising && !serial_output_mode()) serial_input_edge();
}

void Cia2::sample_bus_lines() {
    if (!serial_output_mode()) {
        // In input mode, SP follows the bus DATA line and CNT follows the CLK line; a changed CLK
        // goes through set_cnt_line so its edge is handled.
        s_.sp_in = (iec_bus->bus_lines.data & 1) != 0;
        const bool clk = (iec_bus->bus_lines.clk & 1) != 0;
        if (clk != s_.cnt_in) set_cnt_line(clk);
    }
    if (!fast_path_enabled) return;
    sampled_bus_ = iec_bus;
    sampled_generation_ = &iec_bus->generation;
    sampled_at_ = iec_bus->generation;
}

void Cia2::serial_direction_written(bool was_output, bool is_output) {
    forget_bus_sample();
    if (is_output && !was_output) {
        // Turning output on starts CNT and SP high; a change of direction either way re-drives the
        // bus lines.
        s_.cnt_out = true;
        s_.sp_out = true;
    }
    if (is_output != was_output) update_iec_output();
}

void Cia2::serial_data_written(uint8_t value) {
    if (iec_bus && serial_output_mode()) inject_fast_serial_to_drives(value);
}

void Cia2::inject_fast_serial_to_drives(uint8_t byte) {
    if (!iec_bus) return;
    for (size_t i = 0; i < iec_bus->devices.size(); ++i) {
        IIecDevice* device = iec_bus->devices[i];
        if (device && device->iec_accepts_fast_serial_byte()) device->inject_fast_serial_byte(byte);
    }
}

// Devices in lockstep run with the processor; bring them and the queued line
// changes to the bus's cycle before the port is touched.
void Cia2::catch_up_bus() {
    const uint64_t cycle = iec_bus->current_cycle;
    for (size_t i = 0; i < iec_bus->devices.size(); ++i) {
        IIecDevice* device = iec_bus->devices[i];
        if (device && device->iec_uses_lockstep()) device->iec_execute_until(cycle);
    }
    iec_bus->process_events_until(cycle);
}

void Cia2::update_iec_output() {
    if (!cpu) return;
    // A 1 written to an output bit pulls its line through the inverting driver.
    auto released = [this](uint8_t bit) { return !((s_.ddr_a & bit) && (s_.port_a & bit)); };
    uint8_t atn = released(0x08) ? 1 : 0;
    uint8_t clk = released(0x10) ? 1 : 0;
    uint8_t data = released(0x20) ? 1 : 0;
    // In serial output mode, a low SP also pulls DATA and a low CNT pulls CLK.
    if (serial_output_mode()) {
        if (!s_.sp_out) data = 0;
        if (!s_.cnt_out) clk = 0;
    }
    if (!iec_bus) return;
    const uint8_t packed = uint8_t(atn | (clk << 1) | (data << 2));
    // The lines are packed as ATN in bit 0, CLK in bit 1 and DATA in bit 2. Unchanged lines skip
    // the bus call, and the 7 stored at reset means all lines released.
    if (packed == bus_output) return;
    iec_bus->set_c64_output(IecLines{atn, clk, data}, iec_bus->current_cycle);
    bus_output = packed;
}

uint8_t Cia2::read_port(uint8_t reg) {
    switch (reg) {
    case 0: {
        const uint8_t own = uint8_t(s_.port_a | ~s_.ddr_a);
        if (!iec_bus) return own;
        catch_up_bus();
        const IecLines& lines = iec_bus->bus_lines;
        // Bits 6 and 7 come from the bus CLK and DATA lines in place of the port's own, and bits
        // 0-5 are as the port holds them: CLK high and DATA low give own bits 0-5 | 0x40.
        const uint8_t value =
            uint8_t((own & 0x3F) | ((lines.clk & 1) ? 0x40 : 0) | ((lines.data & 1) ? 0x80 : 0));
        if (!serial_output_mode()) {
            s_.sp_in = (lines.data & 1) != 0;
            const bool clk = (lines.clk & 1) != 0;
            if (clk != s_.cnt_in) set_cnt_line(clk);
        }
        return value;
    }
    case 1: {
        const uint8_t value = uint8_t(s_.port_b | ~s_.ddr_b);
        // Nothing sits on the user port; the read strobes the chip's own FLAG.
        if (s_.icr_mask & kIcrFlag) set_flag_edge();
        return with_timer_outputs(value);
    }
    case 2:
        return s_.ddr_a;
    default:
        return s_.ddr_b;
    }
}

void Cia2::write_port(uint8_t reg, uint8_t value) {
    switch (reg) {
    case 0:
        // Devices catch up before the write, so their earlier cycles see the old lines.
        if (iec_bus) catch_up_bus();
        s_.port_a = value;
        // Both the port and its direction feed the bank and the bus outputs.
        note_vic_bank();
        update_iec_output();
        break;
    case 1:
        s_.port_b = value;
        break;
    case 2:
        s_.ddr_a = value;
        note_vic_bank();
        update_iec_output();
        break;
    default:
        s_.ddr_b = value;
        break;
    }
}
