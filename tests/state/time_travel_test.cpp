/*
 * Tests for the rewind history. With it on, the history takes a point every ten counted frames,
 * keeps at most three hundred and stands on the newest. step_delta, forward_step and animated
 * travel restore a stored point into the machine and then hold recording until recording resumes
 * from that point. The fixture's make_counting runs a frame counter whose count sits in RAM.
 * fill_history instead calls tick_frame directly and stamps a marker byte before each point, so
 * marker() tells which point a restore brought back. The last tests check the rewind sound mix,
 * and that points share tape, cartridge, tapecart and firmware bodies under a memory budget.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/machine/master_clock.h"
#include "core/state/time_travel.h"
#include "core/drive/datasette.h"
#include "core/loader/loader.h"
#include "core/softkernal/soft_runtime_state.h"
#include "support/media_images.h"
#include "support/paths.h"
#include "support/supercpu_images.h"
#include "support/tape_builder.h"
#include "tests/chips/vic_fixture.h"
#include "tests/state/snapshot_fixture.h"

using namespace snapshot_test;

namespace {

// count() reads this as a little-endian word: the low byte here, the high byte at the next
// address.
constexpr uint16_t kCount = 0x00FB;   // the counter program's frame count
// fill_history writes point i's index here before taking it, so after a restore this byte names
// the point that was loaded.
constexpr uint16_t kMarker = 0x5000;  // which point fill_history saved

class TimeTravel : public SnapshotTest {
protected:
    // A machine running the frame counter, with no rewind history yet.
    std::unique_ptr<C64> make_counting() {
        auto m = make();
        const std::vector<uint8_t> prog = vantrel::test::asm_program("frame_count");
        std::copy(prog.begin(), prog.end(), m->memory->ram() + 0x0800);
        m->cpu->PC = 0x0800;
        // Drops any points make() left, so every test counts its points from zero.
        m->time_travel->clear();
        return m;
    }

    // Low byte ORed with the high byte shifted by eight, e.g. 0x34 and 0x12 give 0x1234.
    static uint16_t count(C64& m) { return uint16_t(m.memory->ram()[kCount] | m.memory->ram()[kCount + 1] << 8); }
    static uint8_t marker(C64& m) { return m.memory->ram()[kMarker]; }

    // n points, point i holding the marker i, counted without emulating.
    static void fill_history(C64& m, int n) {
        // Ten ticks per point because a point is taken on each tenth counted frame. The machine is
        // never run, so only the marker differs between the points.
        for (int i = 0; i < n; ++i) {
            m.memory->ram()[kMarker] = uint8_t(i);
            for (int f = 0; f < 10; ++f) m.time_travel->tick_frame(&m);
        }
    }

    // Animated frames until the animation ends (at most 200): the position
    // and the speed after each, index 0 for frame 1.
    struct Frame {
        uint64_t position;
        float speed;
    };
    static std::vector<Frame> animate(C64& m) {
        std::vector<Frame> frames;
        // The 200 cap keeps a test from hanging if an animation never ends; frames[k] is the state
        // after the (k+1)th tick.
        while (m.time_travel->animating && frames.size() < 200) {
            m.time_travel->tick_frame(&m);
            frames.push_back({m.time_travel->current_position, m.time_travel->speed});
        }
        return frames;
    }
};

}  // namespace

TEST_F(TimeTravel, RecordsAPointEveryTenCountedFramesAndKeepsThreeHundred) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    // Nine frames take no point; the tenth is the first capture.
    for (int i = 0; i < 9; ++i) m->run_frame();
    EXPECT_TRUE(tt.history.empty());
    m->run_frame();
    ASSERT_EQ(tt.history.size(), 1u);
    const TimeTravelSnapshot& first = tt.history[0];
    EXPECT_EQ(first.frame_number, 10u);
    EXPECT_EQ(first.cycle, m->master_clock->cycle);
    EXPECT_EQ(first.audio_clip, std::vector<float>(512, 0.0f)) << "no sound pulled yet";
    EXPECT_FALSE(m->cpu->inside_instruction()) << "taken on an instruction boundary";
    EXPECT_EQ(tt.current_position, 0u);

    // 3000 more ticks bring the counted frames to 3010, which is 301 points (10, 20, … 3010). The
    // cap of 300 drops the oldest, so the front is frame 20 and the newest sits at index 299.
    for (int i = 0; i < 3000; ++i) tt.tick_frame(m.get());
    ASSERT_EQ(tt.history.size(), 300u);
    EXPECT_EQ(tt.history.front().frame_number, 20u);
    EXPECT_EQ(tt.history.back().frame_number, 3010u);
    EXPECT_EQ(tt.current_position, 299u);

    tt.enabled = false;
    // With the history off, tick_frame counts nothing: the total stays 3010.
    for (int i = 0; i < 10; ++i) tt.tick_frame(m.get());
    EXPECT_EQ(tt.counted_frames, 3010u);
}

// A point taken while a BASIC program runs on the built-in KERNAL (every
// statement charges thousands of cycles) runs nothing of the next frame's
// picture: each frame is the one the chip drew without the history.
TEST_F(TimeTravel, PointsTakenWhileBasicRunsLeaveEveryPictureAsDrawn) {
    std::unique_ptr<C64> machines[2] = {make(), make()};
    // The second machine keeps no history, so its pictures are the reference.
    machines[1]->time_travel->enabled = false;
    const size_t pixels = size_t(machines[0]->get_frame_buffer_width()) *
                          size_t(machines[0]->get_frame_buffer_height());
    for (auto& m : machines) {
        m->time_travel->clear();
        m->loader->queue_basic_command("10 FOR I=1024 TO 1143:POKE I,160:NEXT\n20 GOTO 20\nRUN\n");
        for (int f = 0; f < 100; ++f) m->run_frame();
    }
    ASSERT_TRUE(runtime_state(*machines[0]->memory).program_running);
    for (int f = 1; f <= 30; ++f) {
        for (auto& m : machines) m->run_frame();
        const uint32_t* with = machines[0]->get_frame_buffer();
        ASSERT_TRUE(std::equal(with, with + pixels, machines[1]->get_frame_buffer())) << "frame " << f;
    }
    // 100 + 30 counted frames at one point per ten give 13 points.
    EXPECT_EQ(machines[0]->time_travel->history.size(), 13u);
}

TEST_F(TimeTravel, TheClipIsTheNewestSoundOfTheMix) {
    auto m = make_counting();
    m->set_warp_mode(false);  // in warp the SIDs make no sound
    m->memory->write_byte(0xD418, 0x0F);
    m->memory->write_byte(0xD401, 0x20);
    m->memory->write_byte(0xD406, 0xF0);
    m->memory->write_byte(0xD404, 0x21);
    std::vector<float> pulled(1000);
    // Pulling 882 samples after each frame moves the mix's history ring on, so the tenth frame's
    // point has real sound to clip.
    for (int i = 0; i < 9; ++i) {
        m->run_frame();
        m->read_audio_samples(pulled.data(), 882);
    }
    m->run_frame();  // the 10th: a point with what was pulled so far
    ASSERT_EQ(m->time_travel->history.size(), 1u);
    const std::vector<float>& ring = m->audio.history();
    const size_t end = m->audio.history_index();
    std::vector<float> expected(512);
    // The last 512 entries before history_index, oldest first. With end 100 and ring size N, this
    // runs from N-412, wraps at N and ends on entry 99.
    for (size_t i = 0; i < 512; ++i) expected[i] = ring[(end + ring.size() - 512 + i) % ring.size()];
    EXPECT_EQ(m->time_travel->history[0].audio_clip, expected);
    EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](float s) { return s != 0.0f; }));
}

TEST_F(TimeTravel, StepsRestoreTheMachineAndHoldRecording) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    std::vector<uint16_t> counts;
    for (int i = 0; i < 50; ++i) {
        m->run_frame();
        // Recorded only on frames that took a point, so counts[i] is the count stored in point i.
        if (tt.counted_frames % 10 == 0) counts.push_back(count(*m));
    }
    ASSERT_EQ(tt.history.size(), 5u);
    ASSERT_GT(counts[4], counts[3]);

    // From the newest point, 4, two back lands on 2. The restore puts point 2's count back.
    tt.step_delta(m.get(), -2.0f);
    EXPECT_EQ(tt.current_position, 2u);
    EXPECT_TRUE(tt.active);
    EXPECT_EQ(count(*m), counts[2]);

    EXPECT_TRUE(tt.forward_step(m.get(), 1));
    EXPECT_EQ(tt.current_position, 3u);
    EXPECT_EQ(count(*m), counts[3]);

    // Held: the machine runs on from the point, nothing is counted or taken.
    for (int i = 0; i < 20; ++i) m->run_frame();
    // While held, the counter advances one per frame from point 3's value, yet no frame is counted
    // and no point is taken.
    EXPECT_EQ(count(*m), uint16_t(counts[3] + 20));
    EXPECT_EQ(tt.history.size(), 5u);
    EXPECT_EQ(tt.counted_frames, 50u);
}

// A point from before a program the loader started directly takes the start
// back with the rest of the machine; one from after it brings it again.
TEST_F(TimeTravel, PointsHoldWhetherAProgramWasStartedDirectly) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    for (int i = 0; i < 20; ++i) m->run_frame();
    ASSERT_EQ(tt.history.size(), 2u);
    // Points 0 and 1 predate the flag; points 2 and 3, taken in the next 20 frames, carry it.
    m->loader->program_started_directly = true;
    for (int i = 0; i < 20; ++i) m->run_frame();
    ASSERT_EQ(tt.history.size(), 4u);

    // Two back from point 3 reaches point 1, taken before the flag was set, so the restore clears
    // it.
    tt.step_delta(m.get(), -2.0f);
    ASSERT_EQ(tt.current_position, 1u);
    EXPECT_FALSE(m->loader->program_started_directly);
    ASSERT_TRUE(tt.forward_step(m.get(), 1));
    EXPECT_TRUE(m->loader->program_started_directly);
}

TEST_F(TimeTravel, HotkeyGoesBackFifteenPoints) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    fill_history(*m, 30);
    const struct {
        uint64_t from;
        bool starts;
        uint64_t target;
    } cases[] = {{20, true, 5}, {10, true, 0}, {29, true, 14}, {0, false, 0}};
    for (const auto& c : cases) {
        tt.current_position = c.from;
        // Each case resets these fields so one case cannot leave an animation or target behind for
        // the next. pause_on_completion starts true to show the hotkey clears it.
        tt.animating = tt.active = false;
        tt.target_position = 0;
        tt.pause_on_completion = true;
        tt.trigger_hotkey_rewind(m.get());
        EXPECT_EQ(tt.animating, c.starts) << c.from;
        EXPECT_EQ(tt.target_position, c.target) << c.from;
        if (!c.starts) continue;
        EXPECT_TRUE(tt.active);
        EXPECT_FALSE(tt.pause_on_completion);
        EXPECT_FLOAT_EQ(tt.speed, 0.33f);
        EXPECT_EQ(tt.animation_frames, 0u);
    }

    tt.animating = tt.active = false;
    tt.current_position = 20;
    // A disabled history, and then an empty one, both refuse the hotkey.
    tt.enabled = false;
    tt.trigger_hotkey_rewind(m.get());
    EXPECT_FALSE(tt.animating);
    tt.enabled = true;
    tt.history.clear();
    tt.trigger_hotkey_rewind(m.get());
    EXPECT_FALSE(tt.animating);
}

TEST_F(TimeTravel, AnimationStartsSlowlyAndSpeedsUp) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    fill_history(*m, 61);
    ASSERT_EQ(tt.current_position, 60u);

    // 15 points by hotkey: one on frames 3, 6, 9 and 12, then one a frame.
    tt.trigger_hotkey_rewind(m.get());
    // The first tick does not move (f[1] is still 60). Frames 3, 6, 9 and 12 step once each,
    // leaving 56 at frame 14. From frame 15 it moves one a frame, reaching 45 at frame 25, 25
    // frames in all.
    std::vector<Frame> f = animate(*m);
    ASSERT_EQ(f.size(), 25u);
    EXPECT_EQ(f[1].position, 60u);
    EXPECT_EQ(f[2].position, 59u);
    EXPECT_EQ(f[13].position, 56u);
    EXPECT_EQ(f[14].position, 55u);
    EXPECT_EQ(f[24].position, 45u);
    EXPECT_FALSE(tt.active);
    EXPECT_EQ(marker(*m), 45);

    // 60 points: 4 by frame 14, 15 more by 29, 30 more by 44, then 3 a frame.
    fill_history(*m, 15);  // drops the points after 45 and refills to 60
    ASSERT_EQ(tt.current_position, 60u);
    tt.start_animated_time_travel(m.get(), 0, true);
    EXPECT_TRUE(tt.pause_on_completion);
    f = animate(*m);
    // Frames 1 to 14 at 0.33 take 4 steps (60 to 56). Frames 15 to 29 at 1.0 take 15 (to 41).
    // Frames 30 to 44 at 2.0 take 30 (to 11). At 3.0 it goes 8, 5, 2, and then clamps to 0 on
    // frame 48.
    ASSERT_EQ(f.size(), 48u);
    EXPECT_EQ(f[13].position, 56u);
    EXPECT_EQ(f[28].position, 41u);
    EXPECT_EQ(f[43].position, 11u);
    EXPECT_EQ(f[44].position, 8u);
    EXPECT_EQ(f[47].position, 0u);
    EXPECT_FLOAT_EQ(f[13].speed, 0.33f);
    EXPECT_FLOAT_EQ(f[14].speed, 1.0f);
    EXPECT_FLOAT_EQ(f[29].speed, 2.0f);
    EXPECT_FLOAT_EQ(f[44].speed, 3.0f);
    EXPECT_EQ(marker(*m), 0);
}

TEST_F(TimeTravel, AnimatedTravelTargetsAndTheNextRecording) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    fill_history(*m, 10);

    tt.start_animated_time_travel(m.get(), 9, false);  // where it stands
    // Travel to where it already stands ends on its first tick.
    EXPECT_EQ(animate(*m).size(), 1u);

    tt.step_delta(m.get(), -4.0f);
    ASSERT_EQ(tt.current_position, 5u);
    tt.start_animated_time_travel(m.get(), 1000, false);  // beyond the newest
    // A target past the newest point clamps to the newest, 9.
    EXPECT_EQ(tt.target_position, 9u);
    animate(*m);
    EXPECT_EQ(tt.current_position, 9u);
    EXPECT_EQ(marker(*m), 9);

    // Back to 5; recording resumes and the next point replaces 6-9.
    tt.start_animated_time_travel(m.get(), 5, false);
    animate(*m);
    ASSERT_EQ(tt.current_position, 5u);
    const uint64_t counted = tt.counted_frames;
    // Ten ticks from point 5 take a new point that replaces 6 to 9: points 0 to 6, standing on 6.
    for (int i = 0; i < 10; ++i) tt.tick_frame(m.get());
    EXPECT_EQ(tt.history.size(), 7u);
    EXPECT_EQ(tt.current_position, 6u);
    EXPECT_EQ(tt.history.back().frame_number, counted + 10);

    tt.history.clear();
    tt.start_animated_time_travel(m.get(), 0, false);
    EXPECT_FALSE(tt.animating) << "nothing to travel to";
}

TEST_F(TimeTravel, ScrubbingKeepsTheFraction) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    fill_history(*m, 10);

    tt.step_delta(m.get(), -3.0f);
    ASSERT_EQ(tt.current_position, 6u);
    tt.step_delta(m.get(), 0.6f);
    // +0.6 leaves a remainder of 0.6, under one step. The second +0.6 makes 1.2: one step to 7,
    // with 0.2 left.
    EXPECT_EQ(tt.current_position, 6u);
    tt.step_delta(m.get(), 0.6f);
    EXPECT_EQ(tt.current_position, 7u);
    EXPECT_NEAR(tt.scrub_remainder, 0.2f, 1e-5);
    EXPECT_EQ(marker(*m), 7);

    // Five forward from 7 clamps to the newest, 9.
    tt.forward_step(m.get(), 5);
    ASSERT_EQ(tt.current_position, 9u);
    tt.scrub_remainder = 0.0f;
    tt.step_delta(m.get(), 0.6f);
    tt.step_delta(m.get(), 0.6f);
    EXPECT_EQ(tt.current_position, 9u) << "the newest point is the end";
    // At the newest point the whole step is dropped, but the 0.2 fraction is kept.
    EXPECT_NEAR(tt.scrub_remainder, 0.2f, 1e-5);

    tt.scrub_remainder = 0.0f;
    tt.step_delta(m.get(), -0.5f);
    EXPECT_EQ(tt.current_position, 9u);
    tt.step_delta(m.get(), -0.5f);
    // Two halves add up to -1.0, one step back. The third leaves -0.5 waiting.
    EXPECT_EQ(tt.current_position, 8u);
    tt.step_delta(m.get(), -0.5f);
    EXPECT_EQ(tt.current_position, 8u);
    EXPECT_FLOAT_EQ(tt.scrub_remainder, -0.5f);

    tt.step_delta(m.get(), -100.0f);
    EXPECT_EQ(tt.current_position, 0u) << "the oldest point is the end";
    EXPECT_EQ(marker(*m), 0);
}

TEST_F(TimeTravel, ForwardStepRefusals) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    EXPECT_FALSE(tt.forward_step(m.get(), 1)) << "no history";
    fill_history(*m, 5);
    EXPECT_FALSE(tt.forward_step(m.get(), 1)) << "at the newest";
    tt.step_delta(m.get(), -3.0f);
    ASSERT_EQ(tt.current_position, 1u);
    // Each refusal: a null machine, a count of zero and a disabled history. The later call asking
    // for 100 steps from point 1 clamps to the newest, 4.
    EXPECT_FALSE(tt.forward_step(nullptr, 1));
    EXPECT_FALSE(tt.forward_step(m.get(), 0));
    tt.enabled = false;
    EXPECT_FALSE(tt.forward_step(m.get(), 1));
    tt.enabled = true;
    EXPECT_TRUE(tt.forward_step(m.get(), 100));
    EXPECT_EQ(tt.current_position, 4u);
    EXPECT_EQ(marker(*m), 4);
}

TEST_F(TimeTravel, AFailedRestoreEndsTheAnimationAndChangesNothing) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    fill_history(*m, 10);
    // Cut short: the reader gets past the RAM before it fails.
    Bytes spoiled = tt.history[9].state.bytes();
    spoiled.resize(kChunksOffset + 4);
    tt.history[9].state.assign(spoiled);
    // The marker is changed after point 9 was taken, so a successful restore of any point would
    // overwrite 77.
    m->memory->ram()[kMarker] = 77;
    const uint64_t cycle = m->master_clock->cycle;

    // The spoiled point is the one the history stands on. Within one tick the failed restore ends
    // the animation, and the load backs out, so neither RAM nor the master clock changes.
    tt.trigger_hotkey_rewind(m.get());
    tt.tick_frame(m.get());
    EXPECT_FALSE(tt.animating);
    EXPECT_FALSE(tt.active);
    EXPECT_EQ(tt.current_position, 9u);
    EXPECT_EQ(marker(*m), 77) << "the machine is as it was";
    EXPECT_EQ(m->master_clock->cycle, cycle);

    // Recording goes on.
    for (int i = 0; i < 10; ++i) tt.tick_frame(m.get());
    // Recording continues from position 9 after the failure, adding a tenth-frame point for 11 in
    // all.
    EXPECT_EQ(tt.history.size(), 11u);
}

TEST_F(TimeTravel, ResetEndsItAllButTheScrubFraction) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    fill_history(*m, 20);
    // Half a step back moves nothing but leaves -0.5 pending, which reset keeps.
    tt.step_delta(m.get(), -0.5f);
    tt.trigger_hotkey_rewind(m.get());
    tt.tick_frame(m.get());
    ASSERT_TRUE(tt.animating);

    m->reset();
    EXPECT_TRUE(tt.history.empty());
    EXPECT_FALSE(tt.animating);
    EXPECT_FALSE(tt.active);
    EXPECT_EQ(tt.current_position, 0u);
    EXPECT_EQ(tt.target_position, 0u);
    EXPECT_EQ(tt.counted_frames, 0u);
    EXPECT_EQ(tt.animation_frames, 0u);
    // Reset returns speed to its resting 1.0 and the sound phase to zero.
    EXPECT_FLOAT_EQ(tt.speed, 1.0f);
    EXPECT_FLOAT_EQ(tt.sound_phase, 0.0f);
    EXPECT_FLOAT_EQ(tt.scrub_remainder, -0.5f);
}

TEST_F(TimeTravel, TheOverlayShowsThePointThePictureCameFrom) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    fill_history(*m, 40);
    // Nine back from point 39 stands on point 30. At ten frames per point and 50 a second, that is
    // 90 frames, or 1.8 seconds: the time the overlay text shows.
    tt.step_delta(m.get(), -9.0f);
    tt.start_animated_time_travel(m.get(), 0, false);
    for (int i = 0; i < 3; ++i) m->run_frame();
    // The third frame was drawn at point 30 and then stepped to 29.
    EXPECT_EQ(tt.current_position, 29u);
    EXPECT_TRUE(vic_test::text_shown(*m->vic, "REWIND << -01.8s", 16, 16));
}

TEST_F(TimeTravel, TheOverlayFollowsEveryMove) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    // The VIC draws the manager's own overlay, so every overlay change below shows on screen.
    EXPECT_EQ(m->vic->rewind_overlay, &tt.overlay);
    // At 25 frames per point, 75 ticks take 3 points.
    tt.capture_interval = 25;
    for (int f = 0; f < 75; ++f) tt.tick_frame(m.get());
    ASSERT_EQ(tt.history.size(), 3u);
    EXPECT_FALSE(tt.overlay.shown);
    EXPECT_EQ(tt.overlay.seconds_back, 0.0);

    // Two points of 25 frames back, at 50 frames a second.
    tt.step_delta(m.get(), -2.0f);
    EXPECT_TRUE(tt.overlay.shown);
    EXPECT_DOUBLE_EQ(tt.overlay.seconds_back, 1.0);
    ASSERT_TRUE(tt.forward_step(m.get(), 1));
    // One point back is 25 frames, or 0.5 seconds.
    EXPECT_DOUBLE_EQ(tt.overlay.seconds_back, 0.5);

    // An animation shows until its last step, then the overlay goes.
    tt.start_animated_time_travel(m.get(), 0, false);
    EXPECT_TRUE(tt.overlay.shown);
    while (tt.animating) tt.tick_frame(m.get());
    EXPECT_FALSE(tt.overlay.shown);
    // After the animation's last step the overlay hides. It keeps the last distance: point 0 is
    // two points, 50 frames, or 1.0 second back.
    EXPECT_DOUBLE_EQ(tt.overlay.seconds_back, 1.0);

    tt.clear();
    EXPECT_FALSE(tt.overlay.shown);
    // clear() hides the overlay and zeroes its distance as well.
    EXPECT_EQ(tt.overlay.seconds_back, 0.0);
}

// ---- the rewind sound ------------------------------------------------------

namespace {

// A manager standing on point 1 of 2 with the clip given, heading to `target`.
TimeTravelManager sound_source(const std::vector<float>& clip, uint64_t target, uint32_t seed) {
    TimeTravelManager tt;
    tt.history.resize(2);
    tt.history[1].audio_clip = clip;
    // Point 1 is current. A target of 0 means heading back, so the clip is heard; a target of 1
    // means standing still.
    tt.current_position = 1;
    tt.target_position = target;
    tt.speed = 1.0f;
    // A fixed seed makes the noise repeatable between managers.
    tt.seed_noise(seed);
    return tt;
}

std::vector<float> sound(TimeTravelManager& tt, size_t frames, int channels = 1) {
    // One extra slot preset to 9.0 acts as a sentinel that catches any write past frames ×
    // channels.
    std::vector<float> out(frames * size_t(channels) + 1, 9.0f);
    EXPECT_EQ(tt.fill_rewind_audio_buffer(out.data(), frames, channels), frames);
    EXPECT_EQ(out.back(), 9.0f) << "nothing past frames x channels";
    out.pop_back();
    return out;
}

}  // namespace

TEST(RewindSound, NoiseAndToneFixedForASeed) {
    const std::vector<float> silent(512, 0.0f);
    TimeTravelManager a = sound_source(silent, 0, 7);
    TimeTravelManager b = sound_source(silent, 0, 7);
    TimeTravelManager c = sound_source(silent, 0, 8);
    const std::vector<float> sa = sound(a, 300);
    EXPECT_EQ(sa, sound(b, 300));
    EXPECT_NE(sa, sound(c, 300));
    // A silent clip leaves the noise (at most 0.1) and the tone (0.12).
    for (float s : sa) ASSERT_LE(std::abs(s), 0.221f);
    EXPECT_GT(*std::max_element(sa.begin(), sa.end()), 0.1f) << "the tone is there";
    // The phase carries over from call to call.
    EXPECT_NE(a.sound_phase, 0.0f);

    float ignored = 0.0f;
    // A null buffer or a count of zero yields no frames.
    EXPECT_EQ(a.fill_rewind_audio_buffer(nullptr, 10), 0u);
    EXPECT_EQ(a.fill_rewind_audio_buffer(&ignored, 0), 0u);
}

TEST(RewindSound, TheClipPlaysReversedWhileGoingBack) {
    std::vector<float> spike(512, 0.0f);
    spike[511] = 1.0f;
    const std::vector<float> silent(512, 0.0f);
    // Same seed, same phase: the difference is the clip's part, 0.65 x sample.
    TimeTravelManager back = sound_source(spike, 0, 3);
    TimeTravelManager plain = sound_source(silent, 0, 3);
    // Played reversed, the first output sample takes the clip's last entry, the 1.0 spike. It adds
    // 0.65 over the silent clip with the same noise and tone.
    EXPECT_NEAR(sound(back, 1)[0] - sound(plain, 1)[0], 0.65f, 1e-6);

    TimeTravelManager ahead = sound_source(spike, 1, 3);
    TimeTravelManager plain_ahead = sound_source(silent, 1, 3);
    // Not heading back, the clip adds nothing: the spike and silence sound alike.
    EXPECT_FLOAT_EQ(sound(ahead, 1)[0], sound(plain_ahead, 1)[0]);
}

TEST(RewindSound, EveryChannelGetsTheSample) {
    TimeTravelManager tt = sound_source(std::vector<float>(512, 0.5f), 0, 1);
    const std::vector<float> out = sound(tt, 100, 2);
    // Stereo output is interleaved, and both slots of a frame hold the same sample.
    for (size_t i = 0; i < 100; ++i) ASSERT_EQ(out[2 * i], out[2 * i + 1]) << i;
}

// Points of a machine with a playing tape share the tape's pulse list with
// the deck and every page that did not change: three points cost far less
// than three whole states. A restore takes the list back by reference, with
// the tape file gone.
TEST_F(TimeTravel, PointsShareTheTapeAndUnchangedPages) {
    vantrel::test::KernalTapeBuilder tape;
    tape.leader(20000).program(0x0801, std::vector<uint8_t>(2000, 0x55));
    const std::string path = documents_.file("long.tap");
    vantrel::test::write_file(path, vantrel::test::tap_file_bytes(vantrel::test::tap_v1_data(tape.pulses)));
    auto m = make_counting();
    ASSERT_TRUE(m->loader->attach_tap(path));
    m->datasette->play();
    TimeTravelManager& tt = *m->time_travel;
    for (int i = 0; i < 30; ++i) m->run_frame();
    ASSERT_EQ(tt.history.size(), 3u);

    // share() hands out the deck's pulse list. Each point is expected to hold this same pointer
    // rather than a copy.
    const auto deck_list = m->datasette->pulses.share();
    const size_t pulse_bytes = deck_list->size() * sizeof(uint32_t);
    for (const TimeTravelSnapshot& point : tt.history) EXPECT_EQ(point.state.bodies().tape_pulses, deck_list);
    const size_t whole = tt.history[2].state.size();
    EXPECT_LT(whole, pulse_bytes) << "the pulses are not in the stream";
    // Allows the shared pulses, one whole state and two later points each under a quarter of a
    // whole state.
    EXPECT_LT(tt.history_bytes, pulse_bytes + whole + 2 * (whole / 4)) << "later points hold only their changes";

    // The file is removed before the restore, so the pulses can only come from the shared list.
    std::filesystem::remove(path);
    const uint16_t counted = count(*m);
    tt.step_delta(m.get(), -2.0f);
    EXPECT_EQ(tt.current_position, 0u);
    EXPECT_LT(count(*m), counted);
    EXPECT_EQ(m->datasette->pulses.share(), deck_list);
    EXPECT_TRUE(m->loader->tape_mounted);
}

// A budget smaller than the capacity asks for drops the oldest points first;
// the newest stays, and the hotkey still goes back fifteen points when the
// budget holds them.
TEST_F(TimeTravel, TheMemoryBudgetDropsTheOldestPoints) {
    auto m = make_counting();
    TimeTravelManager& tt = *m->time_travel;
    for (int i = 0; i < 10; ++i) m->run_frame();
    ASSERT_EQ(tt.history.size(), 1u);
    const uint64_t first = tt.history_bytes;
    for (int i = 0; i < 200; ++i) m->run_frame();
    ASSERT_EQ(tt.history.size(), 21u);
    // The average size of the 20 later points, each storing only its changes against earlier ones.
    const uint64_t per_point = (tt.history_bytes - first) / 20;
    ASSERT_LT(per_point, first / 4) << "points after the first hold only their changes";

    // Room for the first point plus about 16 later ones. The next point, at frame 220, forces the
    // oldest out until the total fits.
    tt.memory_budget = first + 16 * per_point;
    for (int i = 0; i < 10; ++i) m->run_frame();
    EXPECT_LE(tt.history_bytes, tt.memory_budget);
    EXPECT_GE(tt.history.size(), 16u);
    EXPECT_LT(tt.history.size(), 22u);
    EXPECT_EQ(tt.history.back().frame_number, 220u);
    EXPECT_EQ(tt.current_position, tt.history.size() - 1);

    const uint64_t from = tt.current_position;
    tt.trigger_hotkey_rewind(m.get());
    animate(*m);
    // At least 16 points remain, so fifteen back is reachable without clamping.
    EXPECT_EQ(tt.current_position, from - 15);

    // A budget of one byte still keeps the newest point.
    tt.memory_budget = 1;
    for (int i = 0; i < 10; ++i) m->run_frame();
    EXPECT_EQ(tt.history.size(), 1u) << "the newest point always stays";
}

// Points hold the cartridge's and the tapecart's images by reference: one
// body for every point while the image stays, a new one after the flash
// changed, and a restore puts each point's own image back with the files
// gone.
TEST_F(TimeTravel, PointsHoldTheCartridgeAndTapecartImagesByReference) {
    vantrel::test::CrtHeader header;
    header.hardware_type = Cartridge::kEasyflash;
    const std::string crt = documents_.file("flash.crt");
    const Bytes erased(0x2000, 0xFF);
    // An EasyFlash image whose two 8K banks are erased to 0xFF, and a tapecart whose flash is all
    // 0x5A.
    vantrel::test::write_file(crt, vantrel::test::crt_image(header, {{erased, 0}, {erased, 0, 0xA000}}));
    const std::string tcrt = documents_.file("module.tcrt");
    vantrel::test::write_file(tcrt, vantrel::test::tcrt_image({}, Bytes(0x1000, 0x5A)));
    auto m = make_counting();
    Cartridge cartridge;
    m->loader->cartridge = &cartridge;
    ASSERT_TRUE(cartridge.load(crt));
    ASSERT_TRUE(m->tapecart->load_tcrt(tcrt, nullptr));
    TimeTravelManager& tt = *m->time_travel;
    tt.capture_snapshot(m.get());
    // Nothing changed between the two captures, so both points share the same image bodies.
    tt.capture_snapshot(m.get());
    ASSERT_EQ(tt.history.size(), 2u);
    // A copy: the history's storage moves as points are added.
    const StateBodies first = tt.history[0].state.bodies();
    ASSERT_TRUE(first.cartridge && first.tapecart);
    EXPECT_EQ(tt.history[1].state.bodies().cartridge, first.cartridge);
    EXPECT_EQ(tt.history[1].state.bodies().tapecart, first.tapecart);

    // The EasyFlash's program sequence, then one byte of ROML programmed.
    for (auto [address, value] : {std::pair{0x8555, 0xAA}, {0x82AA, 0x55}, {0x8555, 0xA0}, {0x8010, 0x0F}})
        cartridge.write(uint16_t(address), uint8_t(value));
    ASSERT_EQ(cartridge.read(0x8010) & 0xFF, 0x0F);
    // After the flash write and the tapecart change, the third capture must take new bodies.
    m->tapecart->flash[3] = 0;
    m->tapecart->image_changed();
    tt.capture_snapshot(m.get());
    EXPECT_NE(tt.history[2].state.bodies().cartridge, first.cartridge);
    EXPECT_NE(tt.history[2].state.bodies().tapecart, first.tapecart);

    // With both files gone, the restores below can only take the images from the points' own
    // bodies.
    std::filesystem::remove(crt);
    std::filesystem::remove(tcrt);
    tt.step_delta(m.get(), -2.0f);
    ASSERT_EQ(tt.current_position, 0u);
    EXPECT_TRUE(cartridge.loaded);
    EXPECT_EQ(cartridge.read(0x8010) & 0xFF, 0xFF);
    EXPECT_EQ(m->tapecart->flash[3], 0x5A);
    // Point 0 predates the tapecart change, so no change is due.
    EXPECT_FALSE(m->tapecart->flash_changed);
    ASSERT_TRUE(tt.forward_step(m.get(), 2));
    EXPECT_EQ(cartridge.read(0x8010) & 0xFF, 0x0F);
    EXPECT_EQ(m->tapecart->flash[3], 0);
    // Point 2 carries the changed flash and the flag that still marks it for writing.
    EXPECT_TRUE(m->tapecart->flash_changed) << "the change is still due for the file";
}

// The SuperCPU's firmware: one body for every point while it stays, and a
// restore with the file gone still runs on it.
TEST_F(TimeTravel, PointsShareTheSuperCpuFirmware) {
    const std::string firmware = documents_.file("scpu.bin");
    // A 64K firmware image from the support builder.
    vantrel::test::write_file(firmware, vantrel::test::soft_kernal_supercpu_firmware(0x10000));
    C64::Options o;
    o.supercpu = true;
    o.supercpu_firmware_selector = firmware;
    auto m = make(o);
    ASSERT_TRUE(m->supercpu_firmware_loaded);
    TimeTravelManager& tt = *m->time_travel;
    tt.clear();
    for (int i = 0; i < 30; ++i) m->run_frame();
    ASSERT_EQ(tt.history.size(), 3u);
    const auto body = tt.history[0].state.bodies().supercpu_firmware;
    ASSERT_TRUE(body);
    EXPECT_EQ(body->image, m->supercpu_firmware_file.image);
    // All three points hold the one firmware body taken from the machine's loaded file.
    for (const TimeTravelSnapshot& point : tt.history) EXPECT_EQ(point.state.bodies().supercpu_firmware, body);

    std::filesystem::remove(firmware);
    tt.step_delta(m.get(), -2.0f);
    ASSERT_EQ(tt.current_position, 0u);
    EXPECT_TRUE(m->supercpu_firmware_loaded);
    // After the restore the processor still runs from the firmware ROM, and five frames run
    // without a jam.
    EXPECT_TRUE(m->cpu->supercpu_rom_backed());
    EXPECT_EQ(m->supercpu_firmware_file.image, body->image);
    for (int i = 0; i < 5; ++i) m->run_frame();
    EXPECT_FALSE(m->cpu_jammed);
}
