#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel {

// Drive mechanics, signed 8-bit PCM at 44,100 Hz, synthesised at build time.
extern const std::array<int8_t, 8101> wave_spinup;    // motor starting; flows into the hum
extern const std::array<int8_t, 8819> wave_hum;       // motor running; loops
extern const std::array<int8_t, 7481> wave_spindown;  // motor stopping
extern const std::array<int8_t, 104> wave_headbang;   // head against its stop
extern const std::array<int8_t, 60> wave_stepseek;    // one step of a fast seek
extern const std::array<int8_t, 691> wave_stepping;   // one head step, tracks above 17
extern const std::array<int8_t, 681> wave_stepping2;  // one head step, tracks up to 17
extern const std::array<int8_t, 1> wave_nosound;      // silence marker (identity, not content)

// The sound of one disk drive: a motor channel and a head channel. The drive
// writes the fields (or uses the helpers) on the emulation thread; the audio
// mix renders them on the same thread.
class DriveSoundCore {
public:
    const int8_t* motor_sample = wave_nosound.data();
    uint64_t motor_length = 1;
    double motor_position = 0.0;
    const int8_t* head_sample = wave_nosound.data();
    uint64_t head_length = 1;
    double head_position = 0.0;
    int32_t head_volume = 0;    // 1/256
    int32_t motor_volume = 10;  // 1/256
    float gain = 1.0f;
    bool motor_state = false;
    bool playing = false;
    uint64_t last_step_time_ms = 0;  // host monotonic ms, 0 = no step yet
    int32_t step_burst_count = 0;

    // Renders n samples at the output rate into out (overwriting).
    void read_samples(float* out, size_t n, int rate);

    // Follows the drive's spinning state: a change starts the spin-up or the
    // spin-down from its beginning.
    void set_motor_state(bool spinning);
    // Starts a head sample (stepping, seek step or head bang) at a volume in 1/256.
    void start_head_sample(const int8_t* sample, uint64_t length, int32_t volume);
    // Both channels silent, motor off, stepper history cleared.
    void silence();

    bool motor_silent() const { return motor_sample == wave_nosound.data(); }
    bool head_silent() const { return head_sample == wave_nosound.data(); }
};

}  // namespace vantrel
