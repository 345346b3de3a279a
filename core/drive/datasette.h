#pragma once

#include <cstdint>
#include <vector>

#include "core/chips/tape_sound.h"

class Cia1;

// The cassette recorder. Declares what the memory map reads and calls.
class Datasette {
public:
    Datasette() = default;
    Datasette(const Datasette&) = delete;
    Datasette& operator=(const Datasette&) = delete;

    Cia1* cia = nullptr;
    // The tape: cycles between falling edges of the read signal.
    std::vector<uint32_t> pulses;
    bool play_key = false;
    bool record_key = false;
    // While clear a loaded tape reads as a key held down (wait for PLAY).
    bool keys_honoured = false;
    // Cassette-port loopback plug: the write and motor lines read each other.
    bool loopback = false;

    // The motor line as the processor port drives it.
    bool motor_on = false;
    // The audio mix's tape-sound channel (not owned).
    vantrel::TapeSoundCore* tape_sound = nullptr;

    bool tape_present() const { return !pulses.empty(); }
    // The tape moves: a tape is in, the motor runs and a key is down.
    bool transport_running() const { return tape_present() && motor_on && (play_key || record_key); }

    // The processor port's direction and data after every change.
    void on_cpu_port_change(uint8_t ddr, uint8_t data);
    // Moves the tape by machine cycles.
    void tick(uint32_t) {}
    // Tape out, keys up, motor off; the door latch sounds.
    void reset() {
        pulses.clear();
        play_key = record_key = false;
        keys_honoured = false;
        motor_on = false;
        if (tape_sound) {
            tape_sound->update_motor(false);
            tape_sound->play_latch(75);
        }
    }
};
