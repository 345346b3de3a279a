/*
 * Keeps a rolling history of machine snapshots, taken every capture_interval counted frames, and
 * moves the machine between them. Each point's memory is counted as only what it does not share
 * with the point before it, and the history is bounded by a point count and a byte budget.
 * tick_frame drives both capture and an animated rewind that speeds up over its first frames,
 * while forward_step and step_delta move by hand. Every move goes through restore, which backs the
 * machine up first so that a failed restore leaves the machine as it was. The overlay fields and
 * the rewind sound are both derived from current_position, target_position and speed.
 */
#include "core/state/time_travel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/chips/vic.h"
#include "core/cpu/cpu.h"
#include "core/machine/c64.h"
#include "core/machine/master_clock.h"
#include "core/state/snapshot.h"

namespace {

// Used to wrap sound_phase, which keeps the argument to sin small.
constexpr float kTwoPi = 6.2831855f;

// speed sets the overlay and sound pitch, and points is how many history points the animation
// moves in that frame.
struct AnimationStep {
    float speed;
    uint64_t points;
};

// Slow for the first 14 frames (a point on every third of frames 3-12),
// then one, two and three points a frame.
AnimationStep animation_step_for(uint64_t n) {
    if (n < 15) return {TimeTravelManager::kStartSpeed, (n % 3 == 0 && n <= 12) ? 1u : 0u};
    if (n < 30) return {1.0f, 1};
    if (n < 45) return {2.0f, 2};
    return {3.0f, 3};
}

}  // namespace

// capture_interval, capacity, memory_budget, scrub_remainder and the restores counter are left
// unchanged.
void TimeTravelManager::clear() {
    history.clear();
    history_bytes = 0;
    target_position = 0;
    current_position = 0;
    counted_frames = 0;
    pause_on_completion = false;
    active = false;
    animating = false;
    sound_phase = 0.0f;
    animation_frames = 0;
    speed = 1.0f;
    fill_overlay();
}

void TimeTravelManager::fill_overlay() {
    overlay.shown = active || animating;
    const uint64_t n = history.size();
    const uint64_t i = current_position;
    // Both standards count 50 frames to the second here.
    overlay.seconds_back = n > 0 && i < n ? double(capture_interval) * double(n - 1 - i) / 50.0 : 0.0;
}

bool TimeTravelManager::restore(C64* machine, uint64_t index) {
    if (!machine || index >= history.size()) return false;
    // A stream that fails part-way leaves the machine partly restored; the
    // machine as it stood is put back, so a failed step changes nothing. The
    // backup shares what it can with the point the machine came from.
    const PagedState* near = current_position < history.size() ? &history[size_t(current_position)].state : nullptr;
    // If the backup cannot be taken, a failed restore below is not undone.
    const bool have_backup = backup_.capture(machine, near);
    // A state brings the count it was saved with; the history's own goes on.
    const uint64_t counted = counted_frames;
    std::string error;
    const bool ok = history[index].state.restore(machine, &error);
    if (!ok && have_backup) backup_.restore(machine, &error);
    // The backup is dropped once the step is over, so its memory is not held between steps.
    backup_ = PagedState{};
    counted_frames = counted;
    if (ok) {
        ++restores;
        restored_at = history[index].frame_number;
    }
    return ok;
}

// Requires i < history.size(), and history_bytes is the sum of this value over all points. It
// counts bytes not shared with point i - 1, the clip's allocated capacity and the struct itself.
uint64_t TimeTravelManager::own_bytes(size_t i) const {
    const TimeTravelSnapshot& point = history[i];
    return uint64_t(point.state.bytes_beyond(i > 0 ? &history[i - 1].state : nullptr)) +
           uint64_t(point.audio_clip.capacity() * sizeof(float)) + sizeof(TimeTravelSnapshot);
}

void TimeTravelManager::drop_oldest() {
    // The second point then holds alone what it shared with the first.
    const uint64_t before = own_bytes(0) + (history.size() > 1 ? own_bytes(1) : 0);
    history.erase(history.begin());
    const uint64_t after = history.empty() ? 0 : own_bytes(0);
    // The subtraction is clamped at zero, so the total cannot wrap around below zero.
    history_bytes -= std::min(history_bytes, before - after);
    // Indices shift down by one, and a position already at 0 now names the new oldest point.
    if (current_position > 0) --current_position;
    if (target_position > 0) --target_position;
}

void TimeTravelManager::drop_newer_than(uint64_t position) {
    // Keeps only the points at indices 0 through position.
    while (history.size() > position + 1) {
        history_bytes -= std::min(history_bytes, own_bytes(history.size() - 1));
        history.pop_back();
    }
    fill_overlay();
}

void TimeTravelManager::trim_to_budget() {
    while (history.size() > 1 && (history.size() > capacity || history_bytes > memory_budget)) drop_oldest();
    fill_overlay();
}

void TimeTravelManager::tick_frame(C64* machine) {
    if (!machine || !enabled) return;
    if (animating) {
        animation_step(machine);
        return;
    }
    // counted_frames does not advance while held, so captures pause as well.
    if (active) return;  // held after a manual step or scrub
    ++counted_frames;
    // An interval of zero turns capturing off.
    if (capture_interval != 0 && counted_frames % capture_interval == 0) capture_snapshot(machine);
}

void TimeTravelManager::animation_step(C64* machine) {
    active = true;
    // The counter is raised before the lookup, so the first frame uses n = 1 and moves nothing.
    const AnimationStep step = animation_step_for(++animation_frames);
    speed = step.speed;

    bool failed = false;
    if (!history.empty()) {
        uint64_t next = current_position;
        bool move = false;
        if (target_position < current_position) {
            // For example, with current 20, target 5 and 3 points, the next position is 17, and
            // the min keeps a step from passing the target.
            next = current_position - std::min(step.points, current_position - target_position);
            move = true;
        } else if (target_position > current_position && current_position < newest()) {
            // Forward moves are capped both by the target and by the newest point.
            next = std::min(current_position + std::min(step.points, target_position - current_position), newest());
            move = true;
        }
        // A frame without a step goes back to the point it stands on, so the
        // picture holds still while the animation starts.
        if (move) {
            if (restore(machine, next)) {
                current_position = next;
            } else {
                failed = true;
            }
        }
    }
    fill_overlay();
    if (machine->vic) machine->vic->render_retro_replay_overlay();
    // A point that cannot be restored would fail the same way on every
    // following frame: the animation ends where it stands.
    if (failed || current_position == target_position) {
        active = false;
        animating = false;
        fill_overlay();
    }
}

void TimeTravelManager::capture_snapshot(C64* machine) {
    if (!machine) return;
    MasterClock* clock = machine->master_clock.get();

    // Capturing while behind the newest point discards the points ahead of it, so the history
    // stays a single line.
    if (!history.empty() && current_position < newest()) drop_newer_than(current_position);

    // Only what changed since the newest point takes new memory.
    TimeTravelSnapshot point;
    // If capture fails, the frame is skipped and nothing else changes.
    if (!point.state.capture(machine, history.empty() ? nullptr : &history.back().state)) return;
    point.frame_number = counted_frames;
    point.cycle = clock ? clock->cycle : 0;
    point.audio_clip.assign(kClipSamples, 0.0f);
    machine->audio.copy_history_tail(point.audio_clip.data(), kClipSamples);

    history.push_back(std::move(point));
    history_bytes += own_bytes(history.size() - 1);
    // Trimming can drop the oldest points and shift indices, so current_position is set only
    // afterwards.
    trim_to_budget();
    current_position = newest();
    fill_overlay();
}

void TimeTravelManager::begin_animation(uint64_t target, bool pause) {
    // A target past the end is clamped to the newest point.
    target_position = std::min(target, newest());
    pause_on_completion = pause;
    active = true;
    animating = true;
    animation_frames = 0;
    speed = kStartSpeed;
    fill_overlay();
}

void TimeTravelManager::trigger_hotkey_rewind(C64*) {
    if (!enabled || history.empty() || current_position == 0) return;
    // Moves back kHotkeyPoints points, or to the oldest point when fewer than that lie behind.
    begin_animation(current_position < kHotkeyPoints ? 0 : current_position - kHotkeyPoints, false);
}

void TimeTravelManager::start_animated_time_travel(C64*, uint64_t index, bool pause) {
    if (!history.empty()) begin_animation(index, pause);
}

bool TimeTravelManager::forward_step(C64* machine, uint64_t points) {
    if (!machine || !enabled || history.empty() || points == 0 || current_position >= newest()) return false;
    // The step is clamped so it never goes past the newest point.
    const uint64_t next = current_position + std::min(points, newest() - current_position);
    if (!restore(machine, next)) return false;
    current_position = next;
    active = true;
    fill_overlay();
    return true;
}

void TimeTravelManager::step_delta(C64* machine, float delta) {
    if (!machine || !enabled || history.empty()) return;
    // Fractional deltas add up: 0.4 three times gives 1.2, which moves one point and carries 0.2.
    // Because trunc rounds toward zero, -1.7 moves back one and keeps -0.7.
    scrub_remainder += delta;
    const float whole = std::trunc(scrub_remainder);
    if (whole == 0.0f) return;
    scrub_remainder -= whole;
    if (whole < 0.0f) {
        if (current_position == 0) return;
        active = true;
        const double back = -double(whole);
        // The comparison is done in double, so a large delta goes to the oldest point instead of
        // being cast beyond the range of uint64_t.
        const uint64_t next = back >= double(current_position) ? 0 : current_position - uint64_t(back);
        if (restore(machine, next)) current_position = next;
    } else {
        if (current_position >= newest()) return;
        const double ahead = double(whole);
        const uint64_t room = newest() - current_position;
        const uint64_t next = ahead >= double(room) ? newest() : current_position + uint64_t(ahead);
        if (restore(machine, next)) {
            current_position = next;
            active = true;
        }
    }
    fill_overlay();
}

size_t TimeTravelManager::fill_rewind_audio_buffer(float* out, size_t frames, int channels) {
    if (!out || frames == 0) return 0;
    // A channel count below 1 is treated as one, and every channel receives the same sample.
    const size_t width = size_t(std::max(channels, 1));

    const std::vector<float>* clip =
        current_position < history.size() ? &history[size_t(current_position)].audio_clip : nullptr;
    const size_t length = clip ? clip->size() : 0;
    // The clip plays reversed while the animation heads back in time.
    const bool reversed = current_position > target_position;

    // Speed raises the pitch: speed 1 gives 1.45 and speed 3 gives 2.35, and the clamp keeps the
    // rate between 0.8 and 2.5.
    const float rate = std::clamp(1.0f + 0.45f * speed, 0.8f, 2.5f);
    const float phase_step = 0.15f * rate;
    for (size_t i = 0; i < frames; ++i) {
        sound_phase += phase_step;
        if (sound_phase > kTwoPi) sound_phase -= kTwoPi;
        // The noise ranges from -50/500 to 49/500, that is from -0.1 to 0.098.
        const float noise = float(int(noise_() % 100) - 50) / 500.0f;
        const float tone = 0.12f * std::sin(sound_phase);
        float sample = noise + tone;
        if (length != 0) {
            // i restarts at zero on each call, so every buffer reads the clip from its start, and
            // the modulo loops it. The rate scales how fast the read position advances.
            const size_t k = size_t(rate * float(i)) % length;
            sample += 0.65f * (reversed ? (*clip)[length - 1 - k] : (*clip)[k]);
        }
        std::fill_n(out + i * width, width, sample);
    }
    // Whenever out is set and frames is nonzero, the whole buffer is filled and its full length is
    // returned.
    return frames;
}
