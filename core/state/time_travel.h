#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class C64;

// One rewind point: a whole saved-state stream with the sound around it.
struct TimeTravelSnapshot {
    std::vector<uint8_t> state;
    std::vector<float> audio_clip;
    uint64_t frame_number = 0;
    uint64_t cycle = 0;
};

// Rewind history of the running machine. Only the fields that the VIC-II's
// rewind overlay reads are here so far; the manager's operations come later.
class TimeTravelManager {
public:
    bool enabled = true;
    uint64_t capture_interval = 10;  // counted frames between two rewind points
    uint64_t capacity = 300;
    uint64_t current_position = 0;   // index of the point last taken or restored
    bool active = false;             // a time-travel move is in effect
    bool animating = false;          // an animated time travel is running
    std::vector<TimeTravelSnapshot> history;  // oldest first
    uint64_t frames_since_capture = 0;
    double playback_speed = 1.0;

    // The per-frame rewind capture or playback step.
    void tick_frame(C64&) {}
    // Rewind sound, one float per frame; 0 for a null buffer or no frames.
    size_t fill_rewind_audio_buffer(float* buffer, size_t count) {
        if (!buffer || count == 0) return 0;
        for (size_t i = 0; i < count; ++i) buffer[i] = 0.0f;
        return count;
    }
};
