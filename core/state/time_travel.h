#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/chips/rewind_overlay.h"
#include "core/state/paged_state.h"

class C64;

// One rewind point: a whole saved state with the sound before it. The state
// shares its unchanged pages and media bodies with the point before it.
struct TimeTravelSnapshot {
    PagedState state;
    std::vector<float> audio_clip;  // kClipSamples mono samples, oldest first
    uint64_t frame_number = 0;      // counted frames when it was taken
    uint64_t cycle = 0;             // the master clock's count then
};

// Rewind: a complete machine state in memory every few emulated frames, the
// newest ones kept within a memory budget, walked back through (or forward) as an animation that
// starts slowly and speeds up, with a rewind sound in place of the machine's.
// Everything runs on the emulation thread. Fields are public: the platform
// layer reads them.
class TimeTravelManager {
public:
    static constexpr uint64_t kDefaultInterval = 10;
    static constexpr uint64_t kDefaultCapacity = 300;
    static constexpr size_t kClipSamples = 512;
    static constexpr uint64_t kDefaultMemoryBudget = uint64_t(64) << 20;
    static constexpr uint64_t kHotkeyPoints = 15;
    static constexpr float kStartSpeed = 0.33f;

    bool enabled = true;
    uint64_t capture_interval = kDefaultInterval;  // counted frames between two points
    uint64_t capacity = kDefaultCapacity;          // most points kept
    // Most bytes the points may hold together (shared pages and bodies
    // counted once); the oldest points go first, the newest always stays.
    uint64_t memory_budget = kDefaultMemoryBudget;
    uint64_t history_bytes = 0;  // what the points hold now
    uint64_t current_position = 0;                 // index of the point last taken or restored
    uint64_t counted_frames = 0;                   // frames counted while recording
    uint64_t restores = 0;                         // points put into the machine, ever
    uint64_t restored_at = 0;                      // the frame_number of the last one
    bool active = false;                           // a time-travel move is in effect; recording pauses
    bool animating = false;                        // an animated time travel is running
    uint64_t target_position = 0;
    // Kept with an animated time travel for the user interface; the core
    // does not act on it.
    bool pause_on_completion = false;
    float sound_phase = 0.0f;  // radians
    uint64_t animation_frames = 0;
    float speed = 1.0f;  // of the animation; also the rewind sound's pitch
    float scrub_remainder = 0.0f;
    std::vector<TimeTravelSnapshot> history;  // oldest first
    // What the VIC-II's rewind overlay draws, brought up to date by every
    // call below that moves, starts or ends a rewind.
    RewindOverlay overlay;

    // After every frame: one step of an animation, or the frame counted and
    // every capture_interval-th one recorded. Nothing without a machine or
    // while disabled.
    void tick_frame(C64* machine);
    // Settles the machine on an instruction boundary and appends a point,
    // dropping the points newer than the current position first.
    void capture_snapshot(C64* machine);
    // Animates back 15 points from the current position.
    void trigger_hotkey_rewind(C64* machine);
    // Animates to a point counted from the oldest (at most the newest).
    void start_animated_time_travel(C64* machine, uint64_t index, bool pause_on_completion);
    // Restores the point n newer than the current one (at most the newest);
    // true when it was restored.
    bool forward_step(C64* machine, uint64_t points);
    // Scrubbing: whole points of the accumulated delta are restored (negative
    // is back); the fraction is kept for the next call.
    void step_delta(C64* machine, float delta);
    // The rewind sound for `frames` sample frames of `channels` interleaved
    // floats each (the mono sample repeated per channel); returns frames, 0
    // for a null buffer or no frames.
    size_t fill_rewind_audio_buffer(float* out, size_t frames, int channels = 1);

    // What a machine reset does: no points, nothing in effect, speed 1. The
    // scrub remainder is kept.
    void clear();
    // Drops the oldest points until the history fits the budget and the
    // capacity (the newest point always stays).
    void trim_to_budget();
    // The rewind sound's noise comes from this generator.
    void seed_noise(uint32_t seed) { noise_.seed(seed); }

private:
    // Loads a point into the machine; on failure the machine is put back as
    // it was before.
    bool restore(C64* machine, uint64_t index);
    uint64_t newest() const { return history.empty() ? 0 : uint64_t(history.size() - 1); }
    // Bytes point i holds beyond what the point before it shares.
    uint64_t own_bytes(size_t i) const;
    void drop_oldest();
    void drop_newer_than(uint64_t position);
    void animation_step(C64* machine);
    void begin_animation(uint64_t target, bool pause);
    void fill_overlay();

    std::minstd_rand noise_;
    PagedState backup_;
};
