#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel {

// Datasette one-shots, signed 8-bit PCM at 44,100 Hz, synthesised at build time.
extern const std::array<int8_t, 63> wave_tape_button_click;  // key click
extern const std::array<int8_t, 63> wave_tape_latch;         // cassette door latch
extern const std::array<int8_t, 1> wave_tape_nosound;        // silence marker

// The datasette's sounds: a synthesised motor hum and one click channel.
class TapeSoundCore {
public:
    float hum_phase = 0.0f;   // radians
    float hum_level = 0.0f;   // 0-1, present loudness
    float hum_target = 0.0f;  // 1 while the motor runs
    const int8_t* click_sample = wave_tape_nosound.data();
    uint64_t click_length = 1;
    double click_position = 0.0;
    int32_t click_volume = 60;  // 1/256
    float gain = 0.8f;
    bool playing = false;

    void update_motor(bool on);
    // The STOP key (true, volume 80) or the PLAY key (false, volume 65).
    void trigger_button(bool stop);
    // Any one-shot on the click channel, e.g. wave_tape_latch at 60 on a mount
    // and at 75 on an eject.
    void start_click(const int8_t* sample, uint64_t length, int32_t volume);
    void play_latch(int32_t volume) { start_click(wave_tape_latch.data(), wave_tape_latch.size(), volume); }

    // Renders n samples at the output rate into out (overwriting).
    void read_samples(float* out, size_t n, int rate);

    bool click_silent() const { return click_sample == wave_tape_nosound.data(); }
};

}  // namespace vantrel
