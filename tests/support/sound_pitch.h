#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel::test {

// Upward zero crossings per second of one channel of interleaved samples,
// after the mean is taken out; 0 with fewer than two crossings.
double measured_pitch(const std::vector<float>& samples, int channels, int channel, double sample_rate);

// The pitch a SID voice's frequency register gives at a clock rate.
inline double register_pitch(uint16_t frequency, double clock_hz) { return frequency * clock_hz / 16777216.0; }

}  // namespace vantrel::test
