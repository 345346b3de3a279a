#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>

class Cpu;

// Interrupt control register: one bit per source, bit 7 = set/clear on write,
// interrupt output active on read.
constexpr uint8_t kIcrTimerA = 0x01;
constexpr uint8_t kIcrTimerB = 0x02;
constexpr uint8_t kIcrAlarm = 0x04;
constexpr uint8_t kIcrSerial = 0x08;
constexpr uint8_t kIcrFlag = 0x10;
constexpr uint8_t kIcrSources = 0x1F;
constexpr uint8_t kIcrSetClear = 0x80;

// Control registers A ($0E) and B ($0F).
constexpr uint8_t kCrStart = 0x01;
constexpr uint8_t kCrPortBOn = 0x02;
constexpr uint8_t kCrToggle = 0x04;
constexpr uint8_t kCrOneShot = 0x08;
constexpr uint8_t kCrForceLoad = 0x10;
constexpr uint8_t kCraCountCnt = 0x20;
constexpr uint8_t kCraSerialOut = 0x40;
constexpr uint8_t kCraTod50Hz = 0x80;
constexpr uint8_t kCrbCountShift = 5;
constexpr uint8_t kCrbAlarm = 0x80;

struct CiaTimer {
    uint16_t latch = 0xFFFF;
    uint16_t counter = 0xFFFF;
    uint16_t read_buffer = 0xFFFF;  // counter captured by a read of the low byte
    bool low_byte_read = false;
    bool started = false;
    uint8_t one_shot = 0;
    // A: 0 = phi2, 1 = CNT. B: 0 = phi2, 1 = CNT, 2 and 3 = timer A underflows.
    uint8_t count_mode = 0;
    uint8_t start_delay = 0;
    uint8_t load_delay = 0;
    uint8_t reload_hold = 0;
    uint8_t stop_delay = 0;
    bool port_b_on = false;  // PB6 for A, PB7 for B
    bool toggle_mode = false;
    bool toggle_level = false;
    bool pulse = false;

    bool idle_delays() const {
        return (start_delay | load_delay | reload_hold | stop_delay) == 0;
    }
    bool operator==(const CiaTimer&) const = default;
};

// Everything a 6526 holds apart from its wiring.
struct CiaState {
    CiaTimer timer_a;
    CiaTimer timer_b;
    uint8_t cra = 0;  // as last written, bit 4 cleared
    uint8_t crb = 0;

    uint8_t icr_mask = 0;
    uint8_t icr_flags = 0;
    uint8_t next_interrupt = 0;  // joins the asserted set at the next step
    uint8_t asserted = 0;        // the interrupt output is active while non-zero
    bool refresh = false;        // re-drive the processor line at the next step
    uint8_t hold_off = 0;        // counts down after an interrupt control read
    bool raised_since_step = false;

    // Tenths, seconds, minutes, hours (BCD, hours 1-12 with bit 7 = PM).
    std::array<uint8_t, 4> tod{};
    std::array<uint8_t, 4> alarm{};
    std::array<uint8_t, 4> tod_latch{};
    bool tod_latched = false;
    bool tod_running = true;
    uint8_t tod_prescaler = 0;

    uint8_t serial_data = 0;
    bool serial_pending = false;
    bool transmitting = false;
    uint16_t shift_register = 0;
    uint8_t bit_counter = 0;
    bool cnt_in = true;
    bool cnt_out = true;
    bool sp_in = true;
    bool sp_out = true;
    uint8_t serial_irq_delay = 0;

    bool flag_level = true;

    uint8_t port_a = 0xFF;
    uint8_t port_b = 0xFF;
    uint8_t ddr_a = 0;
    uint8_t ddr_b = 0;

    bool operator==(const CiaState&) const = default;
};

// The timer, time-of-day, serial and interrupt core shared by both CIAs. The
// chip class supplies its ports and what its lines are wired to:
//   uint8_t read_port(uint8_t reg), void write_port(uint8_t reg, uint8_t value),
//   void drive_interrupt_line(bool level), void serial_input_from_bus(),
//   void serial_output_changed(), void serial_direction_written(bool was, bool now),
//   void serial_data_written(uint8_t value).
template <typename Chip>
class CiaCore {
public:
    CiaCore(const CiaCore&) = delete;
    CiaCore& operator=(const CiaCore&) = delete;

    Cpu* cpu = nullptr;
    // Cycles the next emulate() processes; each tick adds one.
    uint32_t pending_cycles = 0;
    // The idle shortcut; switched off only to check it against full steps.
    bool fast_path_enabled = true;

    // One step over the pending cycles: 1 after a full step, 0 after the shortcut.
    [[gnu::noinline]] int emulate();
    // Ticks the chip by the master clock's cycle count from here on, instead
    // of its own count of tick() calls; null: its own count again.
    void set_clock(const uint64_t* clock) {
        wake();
        clock_ = clock != nullptr ? clock : &own_cycles_;
    }
    // The count set_clock gave is about to jump: the cycles in between are
    // not the chip's.
    void clock_jumps() { wake(); }
    // One machine cycle on the chip's own count, exactly as ++pending_cycles
    // then emulate(); cycles added to pending_cycles from outside go with it.
    void tick() {
        ++own_cycles_;
        if (pending_cycles != 0) {
            step_at(own_cycles_);
        } else {
            tick_at(own_cycles_);
        }
    }
    // One machine cycle of the master clock, which adds no pending cycles of
    // its own; `now` is its count, already advanced to this cycle. The last
    // shortcut proves the cycles before a known one idle, so each of those
    // costs a comparison here, inline in the caller's loop; anything from
    // outside ends the run. The counters are brought up to date only when
    // something looks at them. `SerialBus` false: the caller knows no serial
    // bus is wired, so an idle cycle has no input to sample.
    template <bool SerialBus = true>
    [[gnu::always_inline]] inline void tick_at(uint64_t now) {
        if (now < quiet_end_) [[likely]] {
            if constexpr (!SerialBus) return;
            chip().serial_input_from_bus();
            if (now < quiet_end_) [[likely]]
                return;
        }
        step_at(now);
    }
    uint8_t read_register(uint8_t reg);
    void write_register(uint8_t reg, uint8_t value);
    // One time-of-day input pulse (the VIC-II gives one per frame).
    void tod_tick();
    bool interrupt_asserted() const { return s_.asserted != 0; }

    // The 20-byte state block saved states carry.
    static constexpr size_t kStateBlockSize = 20;
    bool save_state(std::ostream& out) const;
    bool load_state(std::istream& in);
    // The rest of the chip, which the block has no field for and a resumed
    // run needs to go on exactly: the interrupt pipeline (an output asserted
    // from an underflow until the handler reads the interrupt control
    // register, often across a state saved while the processor stalls), the
    // timers' delays, PB6/PB7 output state and read buffers, the whole
    // control registers, mask and flags, the direction registers, the time
    // of day with its alarm, latch, halt and divider phase, the serial port
    // and the FLAG input. Where it overlaps the block it holds the same.
    static constexpr size_t kRestSize = 59;
    using Rest = std::array<uint8_t, kRestSize>;
    Rest rest() const;
    // Whether set_rest would take these bytes: none holds what the chip never does.
    bool accepts_rest(const Rest& bytes) const;
    // False, changing nothing, when accepts_rest is.
    bool set_rest(const Rest& bytes);

    const CiaState& state() const {
        settle_quiet_run(*clock_);
        return s_;
    }

protected:
    CiaCore() = default;
    ~CiaCore() = default;

    void reset_core();
    // The processor or the host looks at or changes the chip between cycles:
    // the counters are brought up to date and the next cycle runs emulate().
    void wake() {
        settle_quiet_run(*clock_);
        quiet_end_ = 0;
        run_end_ = 0;
    }
    // An input changes the chip, perhaps before its tick in this cycle (the
    // VIC-II's time-of-day pulse, the serial input sampled by the tick): the
    // next tick runs emulate() and counts the run's cycles before it.
    void end_quiet_run() { quiet_end_ = 0; }
    void raise(uint8_t source);
    void drive_line();
    void set_flag_level(bool level);
    // One rising CNT edge in input mode.
    void serial_input_edge();
    // PB6/PB7 replace port B bits 6 and 7 while timer output to port B is on.
    uint8_t with_timer_outputs(uint8_t value) const;
    bool serial_output_mode() const { return (s_.cra & kCraSerialOut) != 0; }

    CiaState s_;

private:
    Chip& chip() { return static_cast<Chip&>(*this); }
    bool fast_path_applies(uint32_t n) const;
    void arm_quiet_run();
    // A tick outside the quiet run: the run's cycles before it are counted.
    [[gnu::noinline]] void step_at(uint64_t now);
    // Takes the run's cycles up to `upto` (at most its last) not yet taken
    // off the timer counters. Const: a look at the chip's state settles it,
    // and the chips are never const objects.
    void settle_quiet_run(uint64_t upto) const;
    template <bool IsTimerA>
    void timer_cycle();
    void timer_a_underflow();
    void timer_b_underflow(bool phi2_mode);
    void serial_output_step();
    static void write_start_bit(CiaTimer& timer, bool start);

    // The chip's own count of tick() calls, and the count it is ticked by.
    uint64_t own_cycles_ = 0;
    const uint64_t* clock_ = &own_cycles_;
    // The last shortcut's run: the cycles after settled_at_ and before
    // run_end_ take quiet_step_a_ and quiet_step_b_ (0 or 1) off the two
    // counters, and the ticks before quiet_end_ take the shortcut; 0: none.
    // An input ends the shortcut at once, the run at the next tick.
    uint64_t quiet_end_ = 0;
    uint64_t run_end_ = 0;
    uint64_t settled_at_ = 0;
    uint16_t quiet_step_a_ = 0;
    uint16_t quiet_step_b_ = 0;
};
