#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/drive/drive_sound.h"
#include "core/drive/tape_sound.h"

class Sid;

namespace vantrel {

// The last stage of the sound path: one to four SIDs, four drive sounds and the
// datasette mixed into mono or interleaved stereo, clamped to +-1, with a short
// history of the mix for the rewind recorder.
class AudioCore {
public:
    static constexpr size_t kHistorySize = 2048;

    AudioCore() = default;
    AudioCore(const AudioCore&) = delete;
    AudioCore& operator=(const AudioCore&) = delete;

    // The machine's SIDs in slot order (not owned); SID 1 first, null when absent.
    std::array<Sid*, 4> sids{};
    bool stereo = false;
    float pan_width = 1.0f;  // stereo separation, 0-1
    bool drive_sounds_enabled = false;
    bool tape_sounds_enabled = true;
    bool warp = false;  // mechanical sounds are skipped while set
    std::array<DriveSoundCore, 4> drive_sounds{};  // devices 8-11
    TapeSoundCore tape_sound{};

    // Writes n frames (n * channels() floats, left/right interleaved in stereo).
    // Returns n, or 0 without touching anything when out is null or n is 0.
    size_t read_samples(float* out, size_t n);
    // Grows the scratch buffers to n samples and the history to its size.
    void ensure_capacity(size_t n);
    // Switching off silences all four drive sounds at once.
    void set_drive_sounds_enabled(bool on);
    // 2 when SID 2, 3 or 4 is present or stereo is set, else 1.
    int channels() const;

    // Mixed history (mono, or the mean of left and right), written at
    // history_index, which then advances modulo the size.
    const std::vector<float>& history() const { return history_; }
    size_t history_index() const { return history_index_; }
    // Copies the newest samples, oldest first, ending just before the history
    // index; at most count (fewer when the history is smaller). Returns the count.
    size_t copy_history_tail(float* out, size_t count) const;

private:
    void add_mechanical_sounds(float* out, size_t n, int channels);

    std::vector<float> drive_scratch_;
    std::vector<float> tape_scratch_;
    std::vector<float> history_;
    size_t history_index_ = 0;
    std::array<std::vector<float>, 4> sid_scratch_{};
};

}  // namespace vantrel
