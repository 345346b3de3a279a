/*
 * Turns the SIDs' samples into the frames the host pulls, adds drive and tape noise, and keeps a
 * mono ring history of the result. read_samples picks a mix from how many SIDs are present and
 * whether stereo is set, using scratch vectors that ensure_capacity grows first.
 * add_mechanical_sounds then adds into the same interleaved buffer. copy_history_tail reads the
 * ring back relative to the index that read_samples advances.
 */
#include "core/chips/audio_core.h"

#include <algorithm>
#include <cmath>

#include "core/chips/sid.h"

namespace vantrel {

namespace {

inline float clamp1(float v) {
    return std::clamp(v, -1.0f, 1.0f);
}

}  // namespace

// A second, third or fourth SID forces two channels even with stereo off, so callers must size out
// by channels() before read_samples.
int AudioCore::channels() const {
    return (stereo || sids[1] || sids[2] || sids[3]) ? 2 : 1;
}

void AudioCore::ensure_capacity(size_t n) {
    for (auto& s : sid_scratch_)
        if (s.size() < n) s.resize(n, 0.0f);
    if (drive_scratch_.size() < n) drive_scratch_.resize(n, 0.0f);
    if (tape_scratch_.size() < n) tape_scratch_.resize(n, 0.0f);
    if (history_.size() < kHistorySize) history_.resize(kHistorySize, 0.0f);
}

void AudioCore::set_drive_sounds_enabled(bool on) {
    drive_sounds_enabled = on;
    if (!on)
        for (auto& d : drive_sounds) d.silence();
}

size_t AudioCore::read_samples(float* out, size_t n) {
    if (!out || n == 0) return 0;
    const int c = channels();
    // Width sets the gain a voice gets on its own side (hi) and on the other (lo), with hi + lo
    // always 1: width 1 gives 1 and 0, width 0.6 gives 0.8 and 0.2, and width 0 gives 0.5 on both.
    const float s = std::clamp(pan_width, 0.0f, 1.0f);
    const float hi = 0.5f + 0.5f * s;
    const float lo = 0.5f - 0.5f * s;
    Sid* sid1 = sids[0];
    const bool extra = sids[1] || sids[2] || sids[3];

    if (!sid1) {
        std::fill(out, out + n * static_cast<size_t>(c), 0.0f);
    } else if (c == 1) {
        sid1->read_samples(out, n);
    } else if (!extra) {
        // One SID in stereo: voice 1 leans left, voice 2 right, voice 3 centre.
        ensure_capacity(n);
        float* v1 = sid_scratch_[0].data();
        float* v2 = sid_scratch_[1].data();
        float* v3 = sid_scratch_[2].data();
        sid1->read_samples_per_voice(v1, v2, v3, n);
        for (size_t i = 0; i < n; ++i) {
            // Each channel's gains sum to hi + lo + 0.5 = 1.5, so dividing by 1.5 keeps three
            // full-scale voices in range before the clamp.
            out[2 * i] = clamp1((hi * v1[i] + lo * v2[i] + 0.5f * v3[i]) / 1.5f);
            out[2 * i + 1] = clamp1((lo * v1[i] + hi * v2[i] + 0.5f * v3[i]) / 1.5f);
        }
    } else {
        ensure_capacity(n);
        // Absent slots are zero-filled so the sums below can always read four buffers; present
        // counts SIDs for the mono average.
        int present = 0;
        for (int k = 0; k < 4; ++k) {
            float* buf = sid_scratch_[k].data();
            if (sids[k]) {
                sids[k]->read_samples(buf, n);
                ++present;
            } else {
                std::fill(buf, buf + n, 0.0f);
            }
        }
        const float* s1 = sid_scratch_[0].data();
        const float* s2 = sid_scratch_[1].data();
        const float* s3 = sid_scratch_[2].data();
        const float* s4 = sid_scratch_[3].data();
        if (stereo) {
            if (sids[3]) {
                // SIDs 3 and 4 spread half as wide as SIDs 1 and 2: at width 1 they get 0.75 and
                // 0.25.
                const float q_hi = 0.5f + 0.25f * s;
                const float q_lo = 0.5f - 0.25f * s;
                for (size_t i = 0; i < n; ++i) {
                    out[2 * i] = clamp1((hi * s1[i] + lo * s2[i] + q_hi * s3[i] + q_lo * s4[i]) / 1.75f);
                    out[2 * i + 1] = clamp1((lo * s1[i] + hi * s2[i] + q_lo * s3[i] + q_hi * s4[i]) / 1.75f);
                }
            } else if (sids[2]) {
                for (size_t i = 0; i < n; ++i) {
                    out[2 * i] = clamp1((hi * s1[i] + lo * s2[i] + 0.5f * s3[i]) / 1.5f);
                    out[2 * i + 1] = clamp1((lo * s1[i] + hi * s2[i] + 0.5f * s3[i]) / 1.5f);
                }
            } else {
                for (size_t i = 0; i < n; ++i) {
                    out[2 * i] = clamp1(hi * s1[i] + lo * s2[i]);
                    out[2 * i + 1] = clamp1(lo * s1[i] + hi * s2[i]);
                }
            }
        } else {
            // present is at least 1 because SID 1 exists on this path; two SIDs at 0.6 and 0.2
            // give 0.4 on both channels.
            const float inv = 1.0f / static_cast<float>(present);
            for (size_t i = 0; i < n; ++i) {
                const float m = clamp1((s1[i] + s2[i] + s3[i] + s4[i]) * inv);
                out[2 * i] = out[2 * i + 1] = m;
            }
        }
    }

    if (!warp) add_mechanical_sounds(out, n, c);

    // The mono path never calls ensure_capacity, so the history may still be empty here.
    if (history_.empty()) history_.assign(kHistorySize, 0.0f);
    const size_t size = history_.size();
    for (size_t i = 0; i < n; ++i) {
        const float v = c == 1 ? out[i] : (out[2 * i] + out[2 * i + 1]) * 0.5f;
        history_[history_index_] = v;
        history_index_ = (history_index_ + 1) % size;
    }
    return n;
}

void AudioCore::add_mechanical_sounds(float* out, size_t n, int c) {
    // Falls back to 44100 Hz when there is no SID 1 or its rate is below 1.
    int rate = 44100;
    if (sids[0]) {
        const double r = sids[0]->sample_rate_hz();
        if (r >= 1.0) rate = static_cast<int>(r);
    }
    // Each source is mono: the same sample is added to every channel of a frame, and each sum is
    // clamped.
    auto add = [&](const float* src) {
        for (size_t i = 0; i < n; ++i)
            for (int ch = 0; ch < c; ++ch) {
                float& o = out[i * static_cast<size_t>(c) + static_cast<size_t>(ch)];
                o = clamp1(o + src[i]);
            }
    };
    if (drive_sounds_enabled) {
        ensure_capacity(n);
        for (auto& d : drive_sounds) {
            if (!d.playing) continue;
            // All drives share one scratch buffer; each drive is added to out before the next one
            // overwrites it.
            d.read_samples(drive_scratch_.data(), n, rate);
            add(drive_scratch_.data());
        }
    }
    if (tape_sounds_enabled && tape_sound.playing) {
        ensure_capacity(n);
        tape_sound.read_samples(tape_scratch_.data(), n, rate);
        add(tape_scratch_.data());
    }
}

size_t AudioCore::copy_history_tail(float* out, size_t count) const {
    if (!out || history_.empty()) return 0;
    const size_t size = history_.size();
    const size_t take = std::min(count, size);
    // Starts count samples behind the write index, wrapping: with size 2048, index 10 and count 4,
    // pos is 6 and slots 6 to 9 are copied.
    size_t pos = (history_index_ + size - take) % size;
    for (size_t i = 0; i < take; ++i) {
        out[i] = history_[pos];
        pos = (pos + 1) % size;
    }
    return take;
}

}  // namespace vantrel
