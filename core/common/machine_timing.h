#pragma once

#include <cstdint>

// The machine's clock and frame for each video standard. A PAL frame is 312
// lines of 63 cycles at 985,248 Hz (50.12 frames a second), an NTSC frame
// 263 lines of 65 cycles at 1,022,727 Hz (59.83): neither is a whole 50 or
// 60, so anything timed by frames counts them with these.
namespace machine_timing {

struct Standard {
    uint32_t clock_hz;
    uint32_t cycles_per_frame;
};

inline constexpr Standard kPal{985248, 312 * 63};
inline constexpr Standard kNtsc{1022727, 263 * 65};

constexpr const Standard& of(bool ntsc) { return ntsc ? kNtsc : kPal; }

// One frame's length in seconds.
constexpr double frame_seconds(bool ntsc) { return double(of(ntsc).cycles_per_frame) / double(of(ntsc).clock_hz); }

// The sound one frame makes at `sample_rate`, in samples (not whole).
constexpr double samples_per_frame(bool ntsc, double sample_rate) { return frame_seconds(ntsc) * sample_rate; }

}  // namespace machine_timing
