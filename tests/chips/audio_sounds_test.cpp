/*
 * Tests the mechanical sounds: the signed 8-bit sample tables and DriveSoundCore's motor, which
 * spins up, loops a hum and spins down. It also covers one-shot head samples, how AudioCore's
 * enable switch and warp hold their positions, and TapeSoundCore's hum ramps and button clicks.
 * The expected values scale each table value by 1/128 and then by volume/256.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/chips/audio_core.h"

using namespace vantrel;

namespace {

// Returns true at the first non-zero value, showing that a table holds more than silence.
bool not_silent(const int8_t* data, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (data[i] != 0) return true;
    return false;
}

// Renders n samples of a single drive at the given output rate and returns them.
std::vector<float> render(DriveSoundCore& d, size_t n, int rate = 44100) {
    std::vector<float> out(n);
    d.read_samples(out.data(), n, rate);
    return out;
}

}  // namespace

TEST(DriveSounds, TablesHaveTheirLengthsAndContent) {
    struct Table {
        const int8_t* data;
        size_t size, expected;
    };
    const Table tables[] = {
        {wave_spinup.data(), wave_spinup.size(), 8101},      {wave_hum.data(), wave_hum.size(), 8819},
        {wave_spindown.data(), wave_spindown.size(), 7481},  {wave_headbang.data(), wave_headbang.size(), 104},
        {wave_stepseek.data(), wave_stepseek.size(), 60},    {wave_stepping.data(), wave_stepping.size(), 691},
        {wave_stepping2.data(), wave_stepping2.size(), 681}, {wave_tape_button_click.data(), wave_tape_button_click.size(), 63},
        {wave_tape_latch.data(), wave_tape_latch.size(), 63},
    };
    for (const Table& t : tables) {
        EXPECT_EQ(t.size, t.expected);
        EXPECT_TRUE(not_silent(t.data, t.size)) << t.expected;
    }
    EXPECT_EQ(wave_nosound.size(), 1u);
    EXPECT_EQ(wave_tape_nosound.size(), 1u);
    // The hum loops and the spin-up flows into it without a jump.
    EXPECT_LE(std::abs(wave_hum.back() - wave_hum.front()), 24);
    EXPECT_LE(std::abs(wave_spinup.back() - wave_hum.front()), 24);
}

// The spin-up table has 8101 samples. After 8100 it is still playing, and one more switches to the
// hum, whose position restarts at 0 with its length of 8819. Two renders of exactly that length
// are equal, so the hum wraps cleanly at 44100 Hz.
TEST(DriveSounds, MotorSpinsUpHumsAndSpinsDown) {
    DriveSoundCore d;
    d.set_motor_state(true);
    EXPECT_TRUE(d.playing);
    EXPECT_EQ(d.motor_sample, wave_spinup.data());
    render(d, 8100);
    EXPECT_EQ(d.motor_sample, wave_spinup.data());
    render(d, 1);
    EXPECT_EQ(d.motor_sample, wave_hum.data());
    EXPECT_EQ(d.motor_length, 8819u);
    EXPECT_EQ(d.motor_position, 0.0);
    // The hum loops for as long as the motor runs.
    const auto a = render(d, 8819);
    const auto b = render(d, 8819);
    EXPECT_EQ(a, b);
    EXPECT_EQ(d.motor_sample, wave_hum.data());
    float peak = 0.0f;
    for (float v : a) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);
    EXPECT_LE(peak, 10.0f / 256.0f) << "motor volume 10/256";

    // Asking for the running state again leaves the hum alone. Turning the motor off starts the
    // spin-down, and its 7481 samples end with the drive silent and no longer playing.
    d.set_motor_state(true);
    EXPECT_EQ(d.motor_sample, wave_hum.data()) << "no restart without a change";
    d.set_motor_state(false);
    EXPECT_EQ(d.motor_sample, wave_spindown.data());
    render(d, 7481);
    EXPECT_TRUE(d.motor_silent());
    EXPECT_FALSE(d.playing);
    for (float v : render(d, 100)) EXPECT_EQ(v, 0.0f);
}

// A volume of 100 - 18 = 82 scales the first value as wave_stepping[0] / 128 × 82 / 256. The head
// is silent after exactly the table's 691 samples.
TEST(DriveSounds, HeadSamplePlaysOnceAtItsVolume) {
    DriveSoundCore d;
    d.start_head_sample(wave_stepping.data(), wave_stepping.size(), 100 - 18);
    const auto out = render(d, 691);
    const float first = static_cast<float>(wave_stepping[0]) / 128.0f * 82.0f / 256.0f;
    EXPECT_FLOAT_EQ(out[0], first);
    EXPECT_TRUE(d.head_silent());
    EXPECT_FALSE(d.playing);
    // At half the output rate each output sample advances two recorded ones.
    d.start_head_sample(wave_stepping2.data(), wave_stepping2.size(), 25);
    // At 22050 Hz each output sample moves 2 samples through the table. 340 outputs reach 680, one
    // short of the 681 in wave_stepping2, and one more passes the end.
    render(d, 340, 22050);
    EXPECT_FALSE(d.head_silent());
    render(d, 1, 22050);
    EXPECT_TRUE(d.head_silent());
}

// Disabling drive sounds silences the drive at once. It also clears the motor state and resets the
// step timing and the burst count.
TEST(DriveSounds, SwitchingOffSilencesAtOnceAndStartsWaitUntilOn) {
    AudioCore core;
    core.set_drive_sounds_enabled(true);
    DriveSoundCore& d = core.drive_sounds[0];
    d.set_motor_state(true);
    d.last_step_time_ms = 1234;
    d.step_burst_count = 3;
    std::vector<float> out(1000);
    core.read_samples(out.data(), 1000);
    EXPECT_GT(d.motor_position, 0.0);
    core.set_drive_sounds_enabled(false);
    EXPECT_TRUE(d.motor_silent());
    EXPECT_TRUE(d.head_silent());
    EXPECT_FALSE(d.motor_state);
    EXPECT_FALSE(d.playing);
    EXPECT_EQ(d.last_step_time_ms, 0u);
    EXPECT_EQ(d.step_burst_count, 0);

    // The drive keeps starting samples; they wait at position 0.
    d.set_motor_state(true);
    d.start_head_sample(wave_headbang.data(), wave_headbang.size(), 130);
    core.read_samples(out.data(), 1000);
    for (float v : out) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(d.motor_position, 0.0);
    EXPECT_EQ(d.head_position, 0.0);
    core.set_drive_sounds_enabled(true);
    core.read_samples(out.data(), 50);
    EXPECT_EQ(d.motor_position, 50.0);
    EXPECT_EQ(d.head_position, 50.0);
}

// In warp the motor position holds at 100 over 300 frames, then moves one per frame again, to 110.
TEST(DriveSounds, WarpPausesThemWhereTheyAre) {
    AudioCore core;
    core.set_drive_sounds_enabled(true);
    core.drive_sounds[2].set_motor_state(true);
    std::vector<float> out(300);
    core.read_samples(out.data(), 100);
    core.warp = true;
    core.read_samples(out.data(), 300);
    EXPECT_EQ(core.drive_sounds[2].motor_position, 100.0);
    core.warp = false;
    core.read_samples(out.data(), 10);
    EXPECT_EQ(core.drive_sounds[2].motor_position, 110.0);
}

// The hum ramps up over about 1/30 s: at 44100 Hz, 1469 frames leave the level just under 1 and
// two more reach 1. After the motor stops, 2941 frames, about 1/15 s, bring the level to 0.001 or
// below and playing ends.
TEST(TapeSounds, HumRisesAndFallsWithTheMotor) {
    TapeSoundCore t;
    std::vector<float> out(4410);
    t.update_motor(true);
    EXPECT_TRUE(t.playing);
    t.read_samples(out.data(), 1469, 44100);  // just under 1/30 s
    EXPECT_LT(t.hum_level, 1.0f);
    EXPECT_GT(t.hum_level, 0.99f);
    t.read_samples(out.data(), 2, 44100);
    EXPECT_EQ(t.hum_level, 1.0f);
    t.read_samples(out.data(), 4410, 44100);
    float peak = 0.0f;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.05f);
    EXPECT_LE(peak, 0.8f * 0.12f * 1.8f);
    t.update_motor(false);
    t.read_samples(out.data(), 2941, 44100);  // 1/15 s
    EXPECT_LE(t.hum_level, 0.001f);
    EXPECT_FALSE(t.playing);
    t.read_samples(out.data(), 100, 44100);
    for (size_t i = 0; i < 100; ++i) EXPECT_EQ(out[i], 0.0f);
}

// A press starts the click at volume 80. Stopping partway restarts the same table from 0 at volume
// 65, and the expected first value adds a factor of 0.8. After the table's 63 samples the click is
// silent. play_latch switches to the latch table at the volume given.
TEST(TapeSounds, StopThenPlayRestartsTheClickAtThePlayVolume) {
    TapeSoundCore t;
    t.trigger_button(true);
    EXPECT_EQ(t.click_volume, 80);
    std::vector<float> out(63);
    t.read_samples(out.data(), 30, 44100);
    t.trigger_button(false);
    EXPECT_EQ(t.click_volume, 65);
    EXPECT_EQ(t.click_position, 0.0);
    EXPECT_EQ(t.click_sample, wave_tape_button_click.data());
    t.read_samples(out.data(), 63, 44100);
    EXPECT_FLOAT_EQ(out[0], static_cast<float>(wave_tape_button_click[0]) / 128.0f * 65.0f / 256.0f * 0.8f);
    EXPECT_TRUE(t.click_silent());
    EXPECT_FALSE(t.playing);

    t.play_latch(75);
    EXPECT_EQ(t.click_sample, wave_tape_latch.data());
    EXPECT_EQ(t.click_volume, 75);
    EXPECT_TRUE(t.playing);
}
