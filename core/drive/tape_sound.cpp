/*
 * Renders the datasette's sound as float samples: a motor hum that eases toward on or off, plus
 * one click channel that plays signed 8-bit one-shots. update_motor sets the hum's target, and
 * trigger_button, start_click and play_latch load a one-shot. read_samples then mixes both at any
 * output rate, advancing the public fields as it goes. click_sample pointing at the silence marker
 * stands for an idle click channel. playing tells whether anything is still audible after each
 * render.
 */
#include "core/drive/tape_sound.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/common/audio_core_synth.h"

namespace vantrel {

// constinit makes these tables ready at compile time, before any TapeSoundCore reads them.
constinit const std::array<int8_t, 63> wave_tape_button_click =
    synth::knock<63>(3100.0, 5400.0, 0.0004, 0.00025, 110.0, 0xC11Cu);
constinit const std::array<int8_t, 63> wave_tape_latch =
    synth::knock<63>(1500.0, 3900.0, 0.0006, 0.0003, 120.0, 0x1A7Cu);
constinit const std::array<int8_t, 1> wave_tape_nosound = {0};

void TapeSoundCore::update_motor(bool on) {
    hum_target = on ? 1.0f : 0.0f;
    // Set even when the motor stops, so that the hum's fade-out still gets rendered.
    playing = true;
}

void TapeSoundCore::trigger_button(bool stop) {
    start_click(wave_tape_button_click.data(), wave_tape_button_click.size(), stop ? 80 : 65);
}

void TapeSoundCore::start_click(const int8_t* sample, uint64_t length, int32_t volume) {
    // A null or empty sample leaves the click already playing untouched.
    if (!sample || length == 0) return;
    click_sample = sample;
    click_length = length;
    click_position = 0.0;
    click_volume = volume;
    playing = true;
}

void TapeSoundCore::read_samples(float* out, size_t n, int rate) {
    if (!out || n == 0) return;
    // A rate below 1 falls back to 44,100 Hz, so that dt and step stay finite.
    const double r = rate < 1 ? 44100.0 : static_cast<double>(rate);
    const float dt = static_cast<float>(1.0 / r);
    // Source samples per output sample: 1.0 at 44,100 Hz, 2.0 at 22,050 Hz, about 0.919 at 48,000
    // Hz.
    const double step = 44100.0 / r;
    constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
    // Fixed for the whole call: volume 80 with gain 0.8 gives 80 / 256 × 0.8 = 0.25.
    const float click_scale = static_cast<float>(click_volume) / 256.0f * gain;
    for (size_t i = 0; i < n; ++i) {
        float hum = 0.0f;
        // With both level and target near zero, the hum is skipped and stays 0.
        if (hum_level > 0.001f || hum_target > 0.001f) {
            // The motor takes 1/30 s to reach speed and 1/15 s to stop.
            if (hum_level < hum_target) hum_level = std::min(hum_level + dt * 30.0f, hum_target);
            else if (hum_level > hum_target) hum_level = std::max(hum_level - dt * 15.0f, hum_target);
            if (hum_level > 0.001f) {
                // Pitch rises with the capstan speed up to 92 Hz.
                hum_phase += kTwoPi * 92.0f * hum_level * dt;
                // The phase wraps after each cycle, so the float never grows without bound.
                if (hum_phase > kTwoPi) hum_phase -= kTwoPi;
                hum = gain * hum_level * 0.12f *
                      (std::sin(hum_phase) + 0.45f * std::sin(2.0f * hum_phase) + 0.35f * std::sin(hum_phase * 0.5f));
            }
        }
        float click = 0.0f;
        if (!click_silent()) {
            const auto p = static_cast<uint64_t>(std::floor(click_position));
            if (p < click_length) {
                // Dividing by 128 maps -128..127 to -1.0..0.99.
                const float a = static_cast<float>(click_sample[p]) / 128.0f;
                // The last sample interpolates toward zero.
                const float b = p + 1 < click_length ? static_cast<float>(click_sample[p + 1]) / 128.0f : 0.0f;
                const float frac = static_cast<float>(click_position - static_cast<double>(p));
                click = (a + frac * (b - a)) * click_scale;
            }
            click_position += step;
            // Past the end, the channel points back at the silence marker, which makes
            // click_silent true.
            if (click_position >= static_cast<double>(click_length)) {
                click_sample = wave_tape_nosound.data();
                click_length = 1;
                click_position = 0.0;
            }
        }
        out[i] = hum + click;
    }
    // Stays true while the hum fades or a click is left, so the caller keeps rendering.
    playing = hum_level > 0.001f || !click_silent();
}

}  // namespace vantrel
