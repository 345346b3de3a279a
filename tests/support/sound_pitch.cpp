/*
 * Estimates the pitch of one channel of interleaved samples by counting rising crossings of that
 * channel's mean.
 */
#include "support/sound_pitch.h"

namespace vantrel::test {

double measured_pitch(const std::vector<float>& samples, int channels, int channel, double sample_rate) {
    const size_t n = samples.size() / size_t(channels);
    if (n == 0) return 0.0;
    double mean = 0.0;
    for (size_t i = 0; i < n; ++i) mean += samples[i * size_t(channels) + size_t(channel)];
    mean /= double(n);
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = 1; i < n; ++i) {
        if (samples[(i - 1) * size_t(channels) + size_t(channel)] - mean < 0 &&
            samples[i * size_t(channels) + size_t(channel)] - mean >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0.0;
    // Crossings minus one gives the number of whole periods between the first and last crossing: 3
    // crossings at frames 100 and 200 at 44,100 Hz give 2 × 44100 / 100 = 882 Hz.
    return double(crossings - 1) * sample_rate / double(last - first);
}

}  // namespace vantrel::test
