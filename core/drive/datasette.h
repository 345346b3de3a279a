#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "core/drive/flag_pin.h"
#include "core/drive/tape_sound.h"
#include "core/drive/tape_pulses.h"

// The cassette recorder on the cassette port. A tape is a list of pulse
// lengths, each the machine cycles from one falling edge of the read signal
// to the next; every pulse end is one FLAG edge on CIA 1. The processor port
// drives the motor and write lines and reads the sense switch. Fields are
// public: the memory map, the loader and the platform layer read and press
// them directly.
class Datasette {
public:
    // The capstan motor needs this long to reach speed and to stop.
    static constexpr uint32_t kSpinCycles = 32000;
    // since_last_pulse while no pulse has played.
    static constexpr uint32_t kIdle = 0xFFFFFFFF;
    // last_write_level while the write line is not an output.
    static constexpr uint32_t kWriteLineUndriven = 0xFFFFFFFF;
    static constexpr uint8_t kStateVersion = 4;
    // Magic, version, 7 flags, 3 counters, position, remaining, the record
    // fields and the pulse count: a state with no pulses.
    static constexpr size_t kEmptyStateSize = 71;

    // Processor-port bits of the cassette lines.
    static constexpr uint8_t kWriteLine = 0x08;
    static constexpr uint8_t kSenseLine = 0x10;
    static constexpr uint8_t kMotorLine = 0x20;

    Datasette() = default;
    Datasette(const Datasette&) = delete;
    Datasette& operator=(const Datasette&) = delete;

    // Links set by the machine at construction (not owned).
    FlagPin flag;
    vantrel::TapeSoundCore* tape_sound = nullptr;

    TapePulses pulses;
    // Index of the current pulse and the cycles left in it.
    uint64_t position = 0;
    uint32_t remaining = 0;
    // The tape can move: set by a mount, cleared by STOP, fast forward and
    // the end of the tape.
    bool transport_on = false;
    // A tape is in the recorder (a blank one counts).
    bool tape_loaded = false;
    bool motor_at_speed = false;
    // The motor line is low.
    bool motor_requested = false;
    bool play_key = false;
    // While set the sense switch and the tape follow PLAY and RECORD; while
    // clear a loaded tape reads as a key held down and moves with the motor.
    bool keys_honoured = false;
    // Cassette-port loopback plug: the write and motor lines read each other.
    bool loopback = false;
    bool writable = false;
    bool blank = false;
    bool record_key = false;
    // Cycles since the last recorded edge.
    uint32_t record_counter = 0;
    uint32_t last_write_level = kWriteLineUndriven;
    // The three port lines as last seen: the data bit when an output, else 1.
    uint8_t write_level = 1;
    uint8_t motor_level = 1;
    uint8_t sense_level = 1;
    // FLAG pulses since the mount or the last rewind.
    uint64_t pulses_played = 0;
    // Cycles during which the tape moved (the tape counter).
    uint64_t tape_counter = 0;
    uint32_t spin_up_left = 0;
    uint32_t spin_down_left = 0;
    uint32_t since_last_pulse = kIdle;

    // The tape moves in this cycle. The status shown to the user and the
    // automatic warp use this one predicate.
    bool transport_running() const {
        return transport_on && motor_at_speed && (keys_honoured ? (play_key || record_key) : tape_loaded);
    }
    // The datasette drives the sense line: a tape is in and no loopback plug.
    bool drives_sense_line() const { return tape_loaded && !loopback; }
    // The sense switch is closed (bit 4 reads 0).
    bool sense_key_down() const { return !keys_honoured || play_key || record_key; }

    // Inserts a tape, rewound; the motor and the keys stay as they are.
    void mount_tap(const std::vector<uint32_t>& tape);
    // Inserts an empty writable tape.
    void mount_blank_tape();
    // Takes the tape out: keys up, motor stopped, counters cleared.
    void eject();
    // The STOP key.
    void stop();
    // Transport requests of the platform layer.
    void play();
    void rewind();
    void fast_forward();
    void reset_counter() { tape_counter = 0; }
    bool is_playing() const { return play_key; }

    // Nothing moves and tick() changes nothing: the motor stands, or it runs
    // with no tape in and nothing counting. Only a change of the processor
    // port (on_cpu_port_change), a tape put in, PLAY or a loaded state
    // starts it; the first three signal wake_signal.
    bool at_rest() const {
        if (spin_up_left != 0 || since_last_pulse != kIdle) return false;
        if (!motor_at_speed) return true;
        return !tape_loaded && pulses.empty() && !loopback && spin_down_left == 0 && !record_key &&
               !(keys_honoured && play_key);
    }
    // Set by the master clock while its frame loop leaves a datasette at
    // rest alone; the loop ends when kWoken is set there.
    uint8_t* wake_signal = nullptr;
    static constexpr uint8_t kWoken = 1;
    // Advances by machine cycles; the master clock passes 1 every cycle.
    void tick(uint32_t cycles) {
        // Motor stopped and not spinning up: nothing moves and no pulse
        // plays (a spin-down runs only while the motor is at speed).
        if (!motor_at_speed && spin_up_left == 0) [[likely]] {
            since_last_pulse = kIdle;
            return;
        }
        for (uint32_t i = 0; i < cycles; ++i) tick_one();
    }
    // The processor port's direction and data after every change.
    void on_cpu_port_change(uint8_t ddr, uint8_t data);
    // One tape edge: CIA 1's FLAG input low and at once high again.
    void set_flag_edge();

    // The "DSTTST10" block. load_state reads versions 1 to 4 and changes
    // nothing unless the whole block is valid.
    bool save_state(std::ostream& out) const;
    bool load_state(std::istream& in);
    // The same block without the pulse lengths, only their count, for a
    // holder that keeps the list itself (pulses.share()): the rewind
    // history. load_state with that list reads such a block and takes the
    // list when its length is the count; a block written this way is refused
    // by the plain load_state.
    bool save_state_without_pulses(std::ostream& out) const;
    bool load_state(std::istream& in, const std::shared_ptr<const TapePulses::List>& held_pulses);

private:
    // Out of line: the master clock's loop inlines only the idle test.
    [[gnu::noinline]] void tick_one();
    // The cycle ends the current pulse.
    void end_pulse();
    uint32_t pulse_length(uint64_t index) const { return pulses[size_t(index)]; }
    void clear_motion_state();
    void wake() {
        if (wake_signal) *wake_signal |= kWoken;
    }
};
