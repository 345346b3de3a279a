/*
 * Plays the drive's mechanical sound on two channels: a motor channel and a head channel.
 * set_motor_state points the motor channel at the spin-up or the spin-down sample, and
 * start_head_sample starts a one-shot knock on the head channel. read_samples resamples both
 * channels from 44,100 Hz to the output rate with linear interpolation and mixes them. As a sample
 * ends, read_samples chains spin-up into the looping hum and spin-down into silence, and returns
 * the head channel to silence. A channel is silent exactly when its pointer is the address of
 * wave_nosound; silence() resets both channels and the stepper history.
 */
#include "core/drive/drive_sound.h"

#include <cmath>

#include "core/common/audio_core_synth.h"

namespace vantrel {

// A 1541 spindle runs at 300 rpm through a belt; its sound is a low hum near
// 60 Hz with belt and bearing noise. Steps are knocks of the stepper and head.
constinit const std::array<int8_t, 8101> wave_spinup =
    synth::motor_sweep<8101>(6.0, 12.0 * synth::kRate / 8819.0, 10.0, 90.0, 0x51A7u, true);
constinit const std::array<int8_t, 8819> wave_hum = synth::motor_loop<8819>(12, 90.0, 0x4A3Du);
constinit const std::array<int8_t, 7481> wave_spindown =
    synth::motor_sweep<7481>(12.0 * synth::kRate / 8819.0, 8.0, 90.0, 0.0, 0x5D0Fu, false);
constinit const std::array<int8_t, 104> wave_headbang =
    synth::knock<104>(900.0, 2300.0, 0.0012, 0.0004, 120.0, 0xBA46u);
constinit const std::array<int8_t, 60> wave_stepseek =
    synth::knock<60>(2600.0, 5200.0, 0.0005, 0.0002, 90.0, 0x5EE4u);
constinit const std::array<int8_t, 691> wave_stepping =
    synth::knock<691>(420.0, 1650.0, 0.0035, 0.0006, 110.0, 0x57E9u);
constinit const std::array<int8_t, 681> wave_stepping2 =
    synth::knock<681>(360.0, 1400.0, 0.0035, 0.0006, 110.0, 0x57EAu);
// Its one zero sample is never heard for its content; only its address is compared, to mark a
// silent channel.
constinit const std::array<int8_t, 1> wave_nosound = {0};

namespace {

// Maps a signed byte to roughly -1..1: -128 gives -1.0 and 127 gives about 0.992.
inline float sample_at(const int8_t* s, uint64_t i) {
    return static_cast<float>(s[i]) / 128.0f;
}

}  // namespace

void DriveSoundCore::read_samples(float* out, size_t n, int rate) {
    if (!out || n == 0) return;
    // Source samples consumed per output sample: 48,000 Hz gives 0.91875 and 22,050 Hz gives 2.0.
    // A rate below 1 falls back to 1.0 so there is no division by zero.
    const double step = rate < 1 ? 1.0 : 44100.0 / static_cast<double>(rate);
    // Volumes are in 1/256: the default motor_volume of 10 gives 10/256, about 0.039, times gain.
    const float motor_scale = static_cast<float>(motor_volume) / 256.0f * gain;
    const float head_scale = static_cast<float>(head_volume) / 256.0f * gain;
    for (size_t i = 0; i < n; ++i) {
        float v = 0.0f;
        if (!motor_silent()) {
            const auto p = static_cast<uint64_t>(std::floor(motor_position));
            if (p < motor_length) {
                const float a = sample_at(motor_sample, p);
                // The motor channel interpolates round to its start.
                const float b = p + 1 < motor_length ? sample_at(motor_sample, p + 1) : sample_at(motor_sample, 0);
                // The fraction between the two samples: at position 10.25 the result is 0.75 of
                // sample 10 plus 0.25 of sample 11.
                const float frac = static_cast<float>(motor_position - static_cast<double>(p));
                v += (a + frac * (b - a)) * motor_scale;
            }
            motor_position += step;
            if (motor_position >= static_cast<double>(motor_length)) {
                // The motor sample is told apart by its address. Spin-up hands over to the hum at
                // position 0, dropping any overshoot.
                if (motor_sample == wave_spinup.data()) {
                    motor_sample = wave_hum.data();
                    motor_length = wave_hum.size();
                    motor_position = 0.0;
                } else if (motor_sample == wave_hum.data()) {
                    // The fmod keeps the fractional phase of the loop: 8819.4 becomes 0.4.
                    motor_position = std::fmod(motor_position, static_cast<double>(motor_length));
                } else if (motor_sample == wave_spindown.data()) {
                    motor_sample = wave_nosound.data();
                    motor_length = 1;
                    motor_position = 0.0;
                }
            }
        }
        if (!head_silent()) {
            const auto p = static_cast<uint64_t>(std::floor(head_position));
            if (p < head_length) {
                const float a = sample_at(head_sample, p);
                // A one-shot sample fades toward zero past its last byte rather than wrapping like
                // the motor.
                const float b = p + 1 < head_length ? sample_at(head_sample, p + 1) : 0.0f;
                const float frac = static_cast<float>(head_position - static_cast<double>(p));
                v += (a + frac * (b - a)) * head_scale;
            }
            head_position += step;
            // The head sample is played once; at its end the channel returns to the silence
            // marker.
            if (head_position >= static_cast<double>(head_length)) {
                head_sample = wave_nosound.data();
                head_length = 1;
                head_position = 0.0;
            }
        }
        out[i] = v;
    }
    // Recomputed after every block, so playing turns false once both one-shots and the spin-down
    // have finished.
    playing = !motor_silent() || !head_silent();
}

void DriveSoundCore::set_motor_state(bool spinning) {
    // A repeated call with the same state returns at once, so a spin-up or spin-down already
    // playing is not restarted.
    if (spinning == motor_state) return;
    motor_state = spinning;
    if (spinning) {
        motor_sample = wave_spinup.data();
        motor_length = wave_spinup.size();
    } else {
        motor_sample = wave_spindown.data();
        motor_length = wave_spindown.size();
    }
    motor_position = 0.0;
    playing = true;
}

// A null or empty sample leaves the current head sound playing; a valid one replaces it from its
// start.
void DriveSoundCore::start_head_sample(const int8_t* sample, uint64_t length, int32_t volume) {
    if (!sample || length == 0) return;
    head_sample = sample;
    head_length = length;
    head_position = 0.0;
    head_volume = volume;
    playing = true;
}

void DriveSoundCore::silence() {
    motor_sample = wave_nosound.data();
    motor_length = 1;
    motor_position = 0.0;
    head_sample = wave_nosound.data();
    head_length = 1;
    head_position = 0.0;
    motor_state = false;
    playing = false;
    // The stepper timing fields are cleared here too, so the next step is treated as the first.
    last_step_time_ms = 0;
    step_burst_count = 0;
}

}  // namespace vantrel
