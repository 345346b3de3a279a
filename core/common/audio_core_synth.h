#pragma once

// Compile-time synthesis of the short mechanical sounds (disk drive, datasette).
// Everything here is constexpr so the sample tables are constant data.

#include <array>
#include <cstddef>
#include <cstdint>

namespace vantrel::synth {

inline constexpr double kPi = 3.14159265358979323846;
inline constexpr double kRate = 44100.0;

constexpr double floor_d(double x) {
    const auto i = static_cast<long long>(x);
    return static_cast<double>(x < static_cast<double>(i) ? i - 1 : i);
}

constexpr double sin_d(double x) {
    // Reduce to [-pi, pi], then to [-pi/2, pi/2] by symmetry; a Taylor series
    // there is accurate to well below one 8-bit step.
    x -= 2.0 * kPi * floor_d((x + kPi) / (2.0 * kPi));
    if (x > kPi / 2) x = kPi - x;
    if (x < -kPi / 2) x = -kPi - x;
    const double x2 = x * x;
    double term = x;
    double sum = x;
    for (int n = 1; n < 10; ++n) {
        term *= -x2 / static_cast<double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr double exp_d(double x) {
    // exp(x) for x <= 0 and moderate size: halve until small, square back.
    int halvings = 0;
    while (x < -0.5) {
        x *= 0.5;
        ++halvings;
    }
    double term = 1.0;
    double sum = 1.0;
    for (int n = 1; n < 16; ++n) {
        term *= x / n;
        sum += term;
    }
    for (int i = 0; i < halvings; ++i) sum *= sum;
    return sum;
}

// Deterministic white noise in -1..1 (xorshift32).
struct Noise {
    uint32_t state = 0x12345678u;
    constexpr explicit Noise(uint32_t seed) : state(seed ? seed : 1u) {}
    constexpr double next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<double>(state) / 2147483648.0 - 1.0;
    }
};

constexpr int8_t to_s8(double v) {
    if (v > 127.0) v = 127.0;
    if (v < -127.0) v = -127.0;
    return static_cast<int8_t>(v >= 0 ? static_cast<int>(v + 0.5) : -static_cast<int>(-v + 0.5));
}

// A struck mechanical part: a decaying resonance plus a burst of noise.
template <size_t N>
constexpr std::array<int8_t, N> knock(double freq_hz, double second_hz, double decay_s,
                                      double noise_decay_s, double amplitude, uint32_t seed) {
    std::array<int8_t, N> out{};
    Noise noise(seed);
    double lp = 0.0;
    for (size_t i = 0; i < N; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double body = sin_d(2.0 * kPi * freq_hz * t) + 0.5 * sin_d(2.0 * kPi * second_hz * t);
        lp += 0.5 * (noise.next() - lp);
        const double env = exp_d(-t / decay_s);
        const double nenv = exp_d(-t / noise_decay_s);
        // Short fade at the very end so the last sample meets silence.
        const double tail = i + 8 >= N ? static_cast<double>(N - i) / 8.0 : 1.0;
        out[i] = to_s8(amplitude * tail * (0.7 * env * body / 1.5 + 0.5 * nenv * lp));
    }
    return out;
}

// Spindle motor sound between two rotation rates (Hz of the fundamental), with
// an amplitude that moves from start_amp to end_amp.
// With end_at_zero_phase the sweep is shifted so that the sample after its last
// one would fall on phase 0, where the looping motor sound starts.
template <size_t N>
constexpr std::array<int8_t, N> motor_sweep(double from_hz, double to_hz, double start_amp,
                                            double end_amp, uint32_t seed, bool end_at_zero_phase) {
    std::array<int8_t, N> out{};
    auto speed = [&](size_t i) {
        const double x = static_cast<double>(i) / static_cast<double>(N);
        // Eased speed curve: motors approach their end speed gently.
        const double ease = 1.0 - (1.0 - x) * (1.0 - x);
        return from_hz + (to_hz - from_hz) * ease;
    };
    double phase = 0.0;
    if (end_at_zero_phase) {
        double total = 0.0;
        for (size_t i = 0; i < N; ++i) total += 2.0 * kPi * speed(i) / kRate;
        phase = -total;
    }
    Noise noise(seed);
    double lp = 0.0;
    for (size_t i = 0; i < N; ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(N);
        lp += 0.08 * (noise.next() - lp);
        const double amp = start_amp + (end_amp - start_amp) * x;
        const double v = sin_d(phase) + 0.45 * sin_d(2.0 * phase) + 0.25 * sin_d(5.0 * phase) + 1.2 * lp;
        out[i] = to_s8(amp * v / 2.0);
        phase += 2.0 * kPi * speed(i) / kRate;
    }
    return out;
}

// The running motor: a whole number of periods in N samples, so it loops.
template <size_t N>
constexpr std::array<int8_t, N> motor_loop(int periods, double amp, uint32_t seed) {
    std::array<int8_t, N> out{};
    Noise noise(seed);
    double lp = 0.0;
    for (size_t i = 0; i < N; ++i) {
        const double phase = 2.0 * kPi * periods * static_cast<double>(i) / static_cast<double>(N);
        lp += 0.08 * (noise.next() - lp);
        const double v = sin_d(phase) + 0.45 * sin_d(2.0 * phase) + 0.25 * sin_d(5.0 * phase) + 1.2 * lp;
        out[i] = to_s8(amp * v / 2.0);
    }
    return out;
}

}  // namespace vantrel::synth
