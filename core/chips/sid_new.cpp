#include "core/chips/sid_new.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <istream>
#include <numbers>
#include <ostream>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr float kInv24 = 1.0f / 16777216.0f;
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// The DC bias of the output that the volume nibble scales, in the units of
// the volume step's path. On a 6581 a step of the volume alone clicks at
// about a voice's level and a sample played through $D418 sounds as loud as
// the voices; the 8580's bias is a small fraction of that, so such samples
// play very quietly there.
constexpr float kVolumeStep6581 = 0.1f;
constexpr float kVolumeStep8580 = kVolumeStep6581 / 16.0f;

constexpr std::array<uint8_t, 16> kPopcount4 = {0, 1, 1, 2, 1, 2, 2, 3,
                                                1, 2, 2, 3, 2, 3, 3, 4};

constexpr std::array<float, 256> make_env_levels() {
    std::array<float, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<float>(i) * (1.0f / 255.0f);
    return t;
}
constexpr std::array<float, 256> kEnvCounterToLevel = make_env_levels();

// Residual of a band-limited step for the first sample after an edge.
constexpr std::array<float, 2049> make_min_blep() {
    std::array<float, 2049> t{};
    for (int i = 0; i <= 2048; ++i) {
        const float u = 1.0f - static_cast<float>(i) / 2048.0f;
        t[i] = -(u * u);
    }
    return t;
}
constexpr std::array<float, 2049> kMinBlepTable = make_min_blep();

// The envelope's exponential divider for the step down from a counter value.
// The chip compares the counter against $FF, $5D, $36, $1A, $0E, $06 and 0 and
// sets the divider (1, 2, 4, 8, 16, 30, 1) when the counter reaches one, so
// each tier starts at its own value: a full decay takes 756 rate periods,
// about three times the attack's 255, as the data sheet's times give.
constexpr std::array<uint8_t, 256> make_exp_periods() {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        if (c > 0x5D) t[c] = 1;
        else if (c > 0x36) t[c] = 2;
        else if (c > 0x1A) t[c] = 4;
        else if (c > 0x0E) t[c] = 8;
        else if (c > 0x06) t[c] = 16;
        else if (c > 0x00) t[c] = 30;
        else t[c] = 1;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kExpPeriods = make_exp_periods();

// Register value -> cutoff in Hz, measured curves of the two chip types.
struct CutoffPoint {
    int reg;
    float hz6581;
    float hz8580;
};
constexpr std::array<CutoffPoint, 17> kCutoffCurve = {{
    {0, 22, 32},         {64, 52, 190},       {128, 102, 380},     {192, 195, 610},
    {256, 320, 900},     {320, 500, 1240},    {384, 740, 1660},    {512, 1320, 2720},
    {640, 2160, 4040},   {768, 3220, 5480},   {896, 4420, 6940},   {1024, 5750, 8350},
    {1152, 7040, 9680},  {1280, 8280, 10950}, {1536, 10450, 13400}, {1792, 12200, 15600},
    {2047, 13900, 17600},
}};

// Soft clipper: x(x^2 + 27) / (9x^2 + 27), limited to +-1.
[[gnu::always_inline]] inline float soft_clip(float x) {
    const float x2 = x * x;
    const float y = x * (x2 + 27.0f) / (9.0f * x2 + 27.0f);
    return std::clamp(y, -1.0f, 1.0f);
}

// Four floats, for the passes whose cycles do not depend on each other. The
// lanes take the same operations as the scalar code, so the results are the
// same bits.
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using U4 = uint32_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline F4 load4(const float* p) {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline void store4(float* p, F4 v) {
    std::memcpy(p, &v, sizeof v);
}

[[gnu::always_inline]] inline F4 splat4(float x) {
    return F4{x, x, x, x};
}

// std::clamp(y, -1, 1) lane by lane: min(max(y, -1), 1) with the same
// comparisons (maxps and minps pick their second operand unless the first
// compares greater or less, as std::max and std::min do).
[[gnu::always_inline]] inline F4 clamp_unit4(F4 y) {
    const F4 lo = splat4(-1.0f), hi = splat4(1.0f);
#if defined(__SSE2__)
    return _mm_min_ps(hi, _mm_max_ps(lo, y));
#else
    const I4 below = y < lo;
    const F4 m = (F4)((below & (I4)lo) | (~below & (I4)y));
    const I4 above = hi < m;
    return (F4)((above & (I4)hi) | (~above & (I4)m));
#endif
}

[[gnu::always_inline]] inline F4 soft_clip4(F4 x) {
    const F4 x2 = x * x;
    const F4 y = x * (x2 + splat4(27.0f)) / (splat4(9.0f) * x2 + splat4(27.0f));
    return clamp_unit4(y);
}

inline uint32_t to_code(float x) {
    return static_cast<uint32_t>(std::clamp(x, 0.0f, 4095.0f));
}

template <int M>
constexpr float sel(float a6581, float b8580) {
    return M == 0 ? a6581 : b8580;
}

inline float sel_rt(int model, float a6581, float b8580) {
    return model == 0 ? a6581 : b8580;
}

inline float blep_residual(float x, float dt, float inv_dt) {
    if (x < dt) {
        const float u = std::clamp(x * inv_dt, 0.0f, 1.0f) * 2048.0f;
        const int i = static_cast<int>(u);
        if (i >= 2048) return 0.0f;
        return kMinBlepTable[i] + (u - static_cast<float>(i)) * (kMinBlepTable[i + 1] - kMinBlepTable[i]);
    }
    if (x > 1.0f - dt) {
        const float t = (x - (1.0f - dt)) * inv_dt;
        return t * t;
    }
    return 0.0f;
}

inline float saw_bl(float x, float dt, float inv_dt) {
    return (2.0f * x - 1.0f) - blep_residual(x, dt, inv_dt);
}

inline float pulse_bl(float x, float pwb, float dt, float inv_dt) {
    float y = x - pwb;
    if (y < 0.0f) y += 1.0f;
    return (x < pwb ? 1.0f : -1.0f) + blep_residual(x, dt, inv_dt) - blep_residual(y, dt, inv_dt);
}

template <int M>
[[gnu::always_inline]] inline uint32_t combine_non_noise_waves_hq(uint32_t w, uint32_t tri, uint32_t saw,
                                                                   uint32_t pulse) {
    switch (w) {
    case 0: return 0x800;
    case 1: return tri;
    case 2: return saw;
    case 4: return pulse;
    default: break;
    }
    const uint32_t n = kPopcount4[w];
    uint32_t sum = 0;
    uint32_t both = 0xFFF;
    if (w & 1) { sum += tri; both &= tri; }
    if (w & 2) { sum += saw; both &= saw; }
    if (w & 4) { sum += pulse; both &= pulse; }
    const uint32_t avg = sum / n;
    constexpr float a = sel<M>(0.72f, 0.46f);
    const uint32_t v = to_code((1.0f - a) * static_cast<float>(avg) + a * static_cast<float>(both));
    const float s = n < 3 ? sel<M>(0.86f, 0.92f) : sel<M>(0.78f, 0.86f);
    return std::min(static_cast<uint32_t>(s * static_cast<float>(v)), 4095u);
}

template <int M>
uint32_t combine_non_noise_waves(uint32_t w, uint32_t tri, uint32_t saw, uint32_t pulse) {
    switch (w) {
    case 0: return 0x800;
    case 1: return tri;
    case 2: return saw;
    case 4: return pulse;
    case 3: {
        const uint32_t avg = (tri + saw) >> 1;
        const uint32_t prod = (tri * saw + 0x7FF) >> 12;
        if constexpr (M == 0) {
            const uint32_t x = to_code(0.32f * static_cast<float>(std::min(tri, saw)) +
                                       0.68f * static_cast<float>(prod));
            const uint32_t y = to_code((1.0f - 0.84f) * static_cast<float>(avg) + 0.84f * static_cast<float>(x));
            return std::min(static_cast<uint32_t>(0.92f * static_cast<float>(y)), 4095u);
        } else {
            const uint32_t x = to_code((1.0f - 0.46f) * static_cast<float>(avg) + 0.46f * static_cast<float>(prod));
            return std::min(static_cast<uint32_t>(0.97f * static_cast<float>(x)), 4095u);
        }
    }
    default: {  // 5, 6, 7: pulse with the others
        const uint32_t base = (w & 3) ? combine_non_noise_waves<M>(w & 3, tri, saw, pulse) : 0xFFFu;
        const uint32_t prod = (base * pulse + 0x7FF) >> 12;
        if (pulse == 0) return to_code((1.0f - sel<M>(0.24f, 0.1f)) * 2048.0f);
        constexpr float a = sel<M>(0.9f, 0.96f);
        return to_code((1.0f - a) * static_cast<float>(base) + a * static_cast<float>(prod));
    }
    }
}

// Voice output y for a waveform class and code: the DAC and output stage of the
// normal profile, or the direct shaping of the simpler one.
float shape_value(uint32_t cls, uint32_t code, int quality, int model, const float* dac) {
    if (quality == SidNew::kQualityNormal) {
        const bool few = cls == SidNew::kClassSingle || cls == SidNew::kClassNoise;
        const float g = few ? sel_rt(model, 1.16f, 1.08f) : sel_rt(model, 1.42f, 1.22f);
        float y = soft_clip(g * dac[code]);
        if (cls >= SidNew::kClassNoise) y *= sel_rt(model, 0.92f, 0.96f);
        return std::clamp(y, -1.0f, 1.0f);
    }
    const float raw = static_cast<float>(code) * 2.0f / 4095.0f - 1.0f;
    const bool few = cls == SidNew::kClassSingle || cls == SidNew::kClassNoise;
    const float g = few ? sel_rt(model, 1.5f, 1.3f) : sel_rt(model, 2.1f, 1.62f);
    const float k = sel_rt(model, 0.08f, 0.03f);
    float y = soft_clip(g * (raw + (1.0f - raw * raw) * k));
    if (cls == SidNew::kClassNoise) y *= sel_rt(model, 0.88f, 0.94f);
    if (cls == SidNew::kClassNoiseMixed) y *= sel_rt(model, 0.78f, 0.86f);
    return std::clamp(y, -1.0f, 1.0f);
}

struct DacTables {
    std::array<std::array<float, 4096>, 2> t{};
    DacTables() {
        SidNew::build_dac_lut(Sid::MOS6581, t[0].data());
        SidNew::build_dac_lut(Sid::MOS8580, t[1].data());
    }
};

const DacTables& dac_tables() {
    static const DacTables tables;
    return tables;
}

// One table per quality profile and model: class * 4096 + code, then a 0 for
// kSilentWave, so the hot loop needs no branch for a silent voice.
struct ShapeTables {
    std::array<std::vector<float>, 4> t;
    ShapeTables() {
        for (int q = 0; q < 2; ++q) {
            for (int m = 0; m < 2; ++m) {
                auto& v = t[q * 2 + m];
                v.assign(SidNew::kSilentWave + 1, 0.0f);
                const float* dac = dac_tables().t[m].data();
                for (uint32_t cls = 0; cls < 4; ++cls)
                    for (uint32_t code = 0; code < 4096; ++code)
                        v[cls * 4096 + code] = shape_value(cls, code, q, m, dac);
            }
        }
    }
};

const float* shape_table(int quality, int model) {
    static const ShapeTables tables;
    return tables.t[(quality ? 2 : 0) + (model ? 1 : 0)].data();
}

}  // namespace

// ---------------------------------------------------------------------------
// Voice

void SidNew::Voice::reset() {
    const double clock = clock_hz;
    *this = Voice{};
    clock_hz = clock;
    update_frequency();
    update_pulse();
    update_noise_code();
}

void SidNew::Voice::update_frequency() {
    f = std::max(static_cast<float>(frequency) * kInv24, 1e-9f);
    inv_f = 1.0f / f;
    high_freq = static_cast<double>(f) * clock_hz >= 1800.0;
    update_pulse();
}

void SidNew::Voice::update_pulse() {
    pulse_clamped = std::clamp<uint16_t>(pulse_width, 0x010, 0xFE0);
    pulse_frac = static_cast<float>(pulse_clamped) / 4096.0f;
    pwb = pulse_frac;
    if (pwb < f) pwb = f;
    if (pwb > 1.0f - f) pwb = 1.0f - f;
}

void SidNew::Voice::update_noise_code() {
    const uint32_t r = noise;
    const uint32_t hi = ((r >> 22) & 1) << 3 | ((r >> 20) & 1) << 2 | ((r >> 16) & 1) << 1 | ((r >> 13) & 1);
    const uint32_t mid = ((r >> 11) & 1) << 3 | ((r >> 7) & 1) << 2 | ((r >> 4) & 1) << 1 | ((r >> 2) & 1);
    noise_code = static_cast<uint16_t>(hi << 8 | mid << 4 | hi);
}

void SidNew::Voice::write_register(int reg, uint8_t value) {
    switch (reg) {
    case 0:
        frequency = static_cast<uint16_t>((frequency & 0xFF00) | value);
        update_frequency();
        break;
    case 1:
        frequency = static_cast<uint16_t>((frequency & 0x00FF) | (value << 8));
        update_frequency();
        break;
    case 2:
        pulse_width = static_cast<uint16_t>((pulse_width & 0x0F00) | value);
        update_pulse();
        break;
    case 3:
        pulse_width = static_cast<uint16_t>((pulse_width & 0x00FF) | ((value & 0x0F) << 8));
        update_pulse();
        break;
    case 4: {
        const bool was_gate = gate;
        take_control(value);
        if (!was_gate && gate) {
            hold_zero = false;
            exp_counter = 0;
            exp_period = 1;
            exp_last = 0xFF;
            env_state = kEnvAttack;
        } else if (was_gate && !gate) {
            exp_last = 0xFF;
            env_state = kEnvRelease;
        }
        break;
    }
    case 5:
    case 6:
        if (reg == 5) attack_decay = value;
        else sustain_release = value;
        update_rates();
        break;
    default:
        break;
    }
}

void SidNew::Voice::take_control(uint8_t value) {
    control = value;
    waveform = value >> 4;
    wave_count = kPopcount4[waveform];
    gate = value & kCtrlGate;
    sync = value & kCtrlSync;
    ring = value & kCtrlRing;
    test = value & kCtrlTest;
}

void SidNew::Voice::update_rates() {
    sustain_level = static_cast<uint8_t>((sustain_release >> 4) * 0x11);
    attack_period = kEnvRatePeriods[attack_decay >> 4];
    decay_period = kEnvRatePeriods[attack_decay & 0x0F];
    release_period = kEnvRatePeriods[sustain_release & 0x0F];
}

void SidNew::Voice::take_registers(const uint8_t* regs) {
    frequency = static_cast<uint16_t>(regs[0] | (regs[1] << 8));
    pulse_width = static_cast<uint16_t>(regs[2] | ((regs[3] & 0x0F) << 8));
    take_control(regs[4]);
    attack_decay = regs[5];
    sustain_release = regs[6];
    update_rates();
    update_frequency();
    update_noise_code();
    level = kEnvCounterToLevel[counter];
}

inline void SidNew::Voice::step_envelope() {
    uint16_t period;
    switch (env_state) {
    case kEnvAttack:
        period = attack_period;
        break;
    case kEnvSustain:
        if (counter <= sustain_level) return;
        env_state = kEnvDecay;
        exp_last = 0xFF;
        [[fallthrough]];
    case kEnvDecay:
        period = decay_period;
        if (counter != exp_last) {
            exp_last = counter;
            exp_period = kExpPeriods[counter];
        }
        break;
    case kEnvRelease:
        period = release_period;
        if (counter != exp_last) {
            exp_last = counter;
            exp_period = kExpPeriods[counter];
        }
        break;
    default:
        return;
    }
    // Compared for equality: a period lowered below the counter makes it run
    // round through $7FFF first, as on the chip.
    rate_counter = (rate_counter + 1) & 0x7FFF;
    if (rate_counter != period) return;
    rate_counter = 0;
    if (++exp_counter < exp_period) return;
    exp_counter = 0;
    switch (env_state) {
    case kEnvAttack:
        if (counter == 0xFF) {
            env_state = kEnvDecay;
            exp_last = 0xFF;
        } else {
            ++counter;
        }
        break;
    case kEnvDecay:
        if (counter > sustain_level) --counter;
        if (counter <= sustain_level) env_state = kEnvSustain;
        break;
    case kEnvRelease:
        if (!hold_zero && counter != 0) {
            --counter;
            if (counter == 0) {
                exp_period = 1;
                exp_last = 0xFF;
                hold_zero = true;
                env_state = kEnvIdle;
            }
        } else {
            exp_period = 1;
            exp_last = 0xFF;
            env_state = kEnvIdle;
        }
        break;
    default:
        break;
    }
    level = kEnvCounterToLevel[counter];
}

inline void SidNew::Voice::shift_noise() {
    noise = (((noise >> 17) ^ (noise >> 22)) & 1) | ((noise & 0x3FFFFF) << 1);
}

inline void SidNew::Voice::hold_in_test() {
    accumulator = 0;
    if (noise != kNoiseResetValue) {
        noise = kNoiseResetValue;
        update_noise_code();
    }
}

inline void SidNew::Voice::step_free_oscillator() {
    const uint32_t old = accumulator;
    accumulator = (old + frequency) & kAccumulatorMask;
    if (~old & accumulator & 0x080000) {
        shift_noise();
        update_noise_code();
    }
}

inline void SidNew::Voice::step_oscillator(uint32_t source_bit) {
    if (test) [[unlikely]] {
        hold_in_test();
    } else {
        step_free_oscillator();
        // Hard sync on the source's rising edge.
        if (sync && source_bit && !prev_source) accumulator = 0;
    }
    prev_source = source_bit != 0;
}

// A step adds less than 2^19, so it never passes a rise of bit 19 without
// landing on it: the noise register shifts once for every $080000 +
// n * $100000 the unwrapped accumulator reaches.
[[gnu::always_inline]] inline void SidNew::Voice::advance_free_oscillator(uint64_t k) {
    const uint64_t end = accumulator + k * frequency;
    uint64_t rises = ((end + 0x80000) >> 20) - ((uint64_t{accumulator} + 0x80000) >> 20);
    accumulator = static_cast<uint32_t>(end & kAccumulatorMask);
    if (rises == 0) return;
    for (; rises > 0; --rises) shift_noise();
    update_noise_code();
}

inline void SidNew::Voice::advance_oscillator(uint64_t k) {
    if (k == 0) return;
    if (test) hold_in_test();
    else advance_free_oscillator(k);
}

// Cycles whose steps leave the counter, and with it the level, alone: all of
// them while the envelope rests, and those before the rate counter next
// reaches its period, which only count. A step that may move the counter
// runs on its own.
inline size_t SidNew::Voice::advance_envelope(size_t max) {
    if (envelope_resting()) return max;
    if (env_state == kEnvSustain) {
        step_envelope();
        return 1;
    }
    const uint16_t period = env_state == kEnvAttack  ? attack_period
                            : env_state == kEnvDecay ? decay_period
                                                     : release_period;
    const size_t quiet = static_cast<size_t>((period - rate_counter - 1) & 0x7FFF);
    if (quiet == 0) {
        step_envelope();
        return 1;
    }
    const size_t c = std::min(quiet, max);
    if (env_state != kEnvAttack && counter != exp_last) {
        exp_last = counter;
        exp_period = kExpPeriods[counter];
    }
    rate_counter = static_cast<uint16_t>((rate_counter + c) & 0x7FFF);
    return c;
}

template <int Q, int M, int W, int HF>
inline uint32_t SidNew::Voice::wave_index_for_state() const {
    // W and HF fix the waveform bits and the high-frequency flag at compile
    // time when they are 0 or more; the arithmetic is the same either way.
    const uint32_t w = W >= 0 ? uint32_t(W) : waveform;
    const bool hf = HF >= 0 ? HF != 0 : high_freq;
    const uint8_t count = W >= 0 ? kPopcount4[W & 15] : wave_count;
    if (test || w == 0) return kSilentWave;
    if (w == 8) return kClassNoise * 4096 + noise_code;
    uint32_t tri = 0, saw = 0, pul = 0;
    if constexpr (Q == kQualityNormal) {
        const float p = static_cast<float>(accumulator) * kInv24;
        float p2 = 0.0f;
        if (hf) {
            p2 = p + f * 0.5f;
            if (p2 >= 1.0f) p2 -= 1.0f;
        }
        if (w & 1) {
            uint32_t a = accumulator;
            if (ring && prev_source) a ^= 0x800000;
            const float s = saw_bl(static_cast<float>(a) * kInv24, f, inv_f);
            tri = to_code(std::fabs(s) * 4095.0f);
        }
        if (w & 2) {
            float s = saw_bl(p, f, inv_f);
            if (hf) s = (s + saw_bl(p2, f, inv_f)) * 0.5f;
            saw = to_code((s * 0.5f + 0.5f) * 4095.0f);
        }
        if (w & 4) {
            float s = pulse_bl(p, pwb, f, inv_f);
            if (hf) s = (s + pulse_bl(p2, pwb, f, inv_f)) * 0.5f;
            pul = to_code((s * 0.5f + 0.5f) * 4095.0f);
        }
        const uint32_t c = combine_non_noise_waves_hq<M>(w & 7, tri, saw, pul);
        if (w > 8) {
            constexpr float m = sel<M>(0.64f, 0.46f);
            const uint32_t mix = to_code((1.0f - m) * static_cast<float>(c) + m * static_cast<float>(c & noise_code));
            return kClassNoiseMixed * 4096 + to_code(static_cast<float>(mix) * 0.58f + 860.16f);
        }
        return (count < 2 ? kClassSingle : kClassCombined) * 4096 + c;
    } else {
        const uint32_t a = accumulator >> 12;
        if (w & 1) {
            uint32_t t = a;
            if (ring && prev_source) t ^= 0x800;
            tri = ((t & 0x7FF) << 1) ^ (t > 0x7FF ? 0xFFEu : 0u);
        }
        saw = a;
        pul = a < pulse_clamped ? 0xFFFu : 0u;
        const uint32_t c = combine_non_noise_waves<M>(w & 7, tri, saw, pul);
        if (w > 8) {
            const uint32_t m = (c * noise_code + 0x7FF) >> 12;
            uint32_t code;
            if constexpr (M == 0) {
                const uint32_t x = to_code(0.5f * static_cast<float>(c) + 0.5f * static_cast<float>(m));
                code = to_code(696.32f + 0.66f * static_cast<float>(x));
            } else {
                const uint32_t x = to_code(0.65f * static_cast<float>(c) + 0.35f * static_cast<float>(m));
                code = to_code(860.16f + 0.58f * static_cast<float>(x));
            }
            return kClassNoiseMixed * 4096 + code;
        }
        return (count < 2 ? kClassSingle : kClassCombined) * 4096 + c;
    }
}

// The waveform generator's 12-bit output as OSC3 reads it, taken straight
// from the accumulator, the pulse comparator and the noise register, without
// the band limiting and DAC shaping of the sound path. TEST holds the
// accumulator at 0, so sawtooth and triangle read 0 and the pulse is high.
uint16_t SidNew::Voice::waveform_output(ChipModel model) const {
    const uint32_t a = accumulator >> 12;
    uint32_t t = a;
    if (ring && prev_source) t ^= 0x800;
    const uint32_t tri = ((t & 0x7FF) << 1) ^ (t > 0x7FF ? 0xFFEu : 0u);
    const uint32_t pul = a < pulse_clamped ? 0xFFFu : 0u;
    const uint32_t w = waveform;
    if (w == 8) return noise_code;
    if (w == 0) return 0;
    const uint32_t c = model == MOS6581 ? combine_non_noise_waves<0>(w & 7, tri, a, pul)
                                        : combine_non_noise_waves<1>(w & 7, tri, a, pul);
    // Noise with other waveforms: the outputs pull each other's bits low.
    return static_cast<uint16_t>(w > 8 ? c & noise_code : c);
}

namespace {

using WaveIndexFn = uint32_t (*)(const SidNew::Voice&);

template <int Q, int M, int W, int HF>
uint32_t wave_index_fixed(const SidNew::Voice& v) {
    return v.wave_index_for_state<Q, M, W, HF>();
}

template <int Q, int M, size_t... I>
constexpr std::array<WaveIndexFn, 32> make_wave_index_table(std::index_sequence<I...>) {
    return {&wave_index_fixed<Q, M, int(I & 15), int(I >> 4)>...};
}

// By waveform bits and high-frequency flag (16 + waveform when set): the
// waveform computation with both fixed, so a voice's cycle runs only the
// branches its waveform takes. The registers, and with them both, stand
// still within a batch of cycles.
template <int Q, int M>
constexpr std::array<WaveIndexFn, 32> kWaveIndex = make_wave_index_table<Q, M>(std::make_index_sequence<32>{});

template <int Q, int M>
WaveIndexFn wave_index_fn(const SidNew::Voice& v) {
    return kWaveIndex<Q, M>[(v.high_freq ? 16 : 0) | (v.waveform & 15)];
}

uint32_t wave_index_dispatch(const SidNew::Voice& v, int quality, int model) {
    if (quality == SidNew::kQualityNormal)
        return model == 0 ? v.wave_index_for_state<0, 0>() : v.wave_index_for_state<0, 1>();
    return model == 0 ? v.wave_index_for_state<1, 0>() : v.wave_index_for_state<1, 1>();
}
}  // namespace

float SidNew::Voice::clock(double, bool source_bit, uint8_t quality, ChipModel model,
                           const float* dac, bool voice3) {
    step_envelope();
    step_oscillator(source_bit ? 1u : 0u);
    if (!voice3 && counter == 0 &&
        (!gate || (env_state == kEnvAttack && attack_period > 2047))) {
        wave_index = kSilentWave;
        output = 0.0f;
        return output;
    }
    const int q = quality ? 1 : 0;
    wave_index = wave_index_dispatch(*this, q, model);
    const float y = wave_index == kSilentWave
                        ? 0.0f
                        : shape_value(wave_index >> 12, wave_index & 0xFFF, q, model, dac);
    output = level * std::clamp(y, -1.0f, 1.0f);
    return output;
}

uint32_t SidNew::wave_index_as_run(int voice) const {
    const Voice& v = voices_[size_t(voice)];
    const bool simpler = quality == kQualitySimpler, m8580 = model_ == MOS8580;
    if (!simpler) return m8580 ? wave_index_fn<0, 1>(v)(v) : wave_index_fn<0, 0>(v)(v);
    return m8580 ? wave_index_fn<1, 1>(v)(v) : wave_index_fn<1, 0>(v)(v);
}

uint32_t SidNew::wave_index_general(int voice) const {
    return wave_index_dispatch(voices_[size_t(voice)], quality == kQualitySimpler ? 1 : 0, model_ == MOS8580 ? 1 : 0);
}

uint16_t SidNew::Voice::code() const {
    return wave_index == kSilentWave ? 2047 : static_cast<uint16_t>(wave_index & 0xFFF);
}

float SidNew::Voice::raw_value() const {
    if (wave_index == kSilentWave) return 0.0f;
    return static_cast<float>(wave_index & 0xFFF) * 2.0f / 4095.0f - 1.0f;
}

// ---------------------------------------------------------------------------
// Chip

void SidNew::build_dac_lut(ChipModel model, float* out) {
    const bool m8580 = model == MOS8580;
    const double a = m8580 ? 0.015 : 0.04;
    const double b = m8580 ? 0.01 : 0.02;
    const double gamma = m8580 ? 1.02 : 1.08;
    std::array<double, 12> w{};
    double total = 0.0;
    for (int i = 0; i < 12; ++i) {
        w[i] = std::ldexp(1.0, i) * (1.0 + a * std::sin(1.13 * (i + 1)) + b * (i - 5.5) / 5.5);
        total += w[i];
    }
    if (total <= 0.0) total = 1.0;
    for (int c = 0; c < 4096; ++c) {
        double sum = 0.0;
        for (int i = 0; i < 12; ++i)
            if (c & (1 << i)) sum += w[i];
        const double x = std::clamp(sum / total, 0.0, 1.0);
        out[c] = static_cast<float>(2.0 * std::pow(x, gamma) - 1.0);
    }
}

const float* SidNew::dac_table(ChipModel model) {
    return dac_tables().t[model == MOS8580 ? 1 : 0].data();
}

SidNew::SidNew(double clock_hz, double sample_rate_hz, ChipModel model)
    : clock_(clock_hz > 0.0 ? clock_hz : 985248.0),
      sample_rate_(sample_rate_hz),
      model_(model == MOS8580 ? MOS8580 : MOS6581) {
    ratio_ = sample_rate_ / clock_;
    const double sr = std::max(sample_rate_, 0.0);
    ring_capacity_ = std::max<size_t>(static_cast<size_t>(0.35 * sr), 2048);
    latency_limit_ = std::max<size_t>(static_cast<size_t>(0.12 * sr), 1024);
    for (auto& v : voices_) v.clock_hz = clock_;
    // Room for a whole frame's burst, so steady running never allocates.
    ensure_burst_capacity(25000);
    reset();
}

SidNew::~SidNew() = default;

void SidNew::allocate_rings_locked() {
    rings_[0].assign(ring_capacity_, 0.0f);
    for (int i = 1; i < 4; ++i) {
        if (per_voice_) rings_[i].assign(ring_capacity_, 0.0f);
        else std::vector<float>().swap(rings_[i]);
    }
    ring_read_ = ring_write_ = ring_count_ = 0;
}

void SidNew::reset() {
    for (auto& v : voices_) v.reset();
    regs_.fill(0);
    volume_ = 0;
    cutoff_ = 0;
    resonance_ = 0;
    routing_ = 0;
    low_pass_ = band_pass_ = high_pass_ = false;
    lp_ = bp_ = 0.0f;
    filter_a1_ = 1.0f;
    master_gain_ = 0.0f;
    stage_ = 0.0f;
    osc3_ = 0;
    osc3_valid_ = true;
    drop_follower();
    dac_ = dac_table(model_);
    {
        std::lock_guard<std::mutex> lock(ring_mutex_);
        allocate_rings_locked();
    }
    pending_.store(0);
    last_cycle_ = 0;
    owed_cycles_ = 0;
    phase_ = 0.0;
    acc_sum_ = 0.0;
    acc_count_ = 0;
    acc_volume_ = 0.0;
    acc_voice_.fill(0.0);
    current_sample_ = 0.0f;
    settle_volume_step();
    vh_ = 0.0f;
    y1_ = y2_ = 0.0f;
    dc_z_ = dc_prev_ = 0.0f;
    burst_len_ = 0;
    update_filter_params();
    update_output_coefficients();
    update_master_gain();
}

void SidNew::update_filter_params() {
    const int c = cutoff_;
    size_t k = 1;
    while (k + 1 < kCutoffCurve.size() && kCutoffCurve[k].reg < c) ++k;
    const CutoffPoint& p0 = kCutoffCurve[k - 1];
    const CutoffPoint& p1 = kCutoffCurve[k];
    const float y0 = model_ == MOS8580 ? p0.hz8580 : p0.hz6581;
    const float y1 = model_ == MOS8580 ? p1.hz8580 : p1.hz6581;
    const float hz = y0 + static_cast<float>(c - p0.reg) / static_cast<float>(p1.reg - p0.reg) * (y1 - y0);
    double limited = std::min(static_cast<double>(hz), 0.45 * sample_rate_);
    if (hz < 20.0f) limited = 20.0;
    cutoff_hz_ = limited;
    // The state-variable filter integrates once per machine cycle, so its gain
    // comes from the clock rate: g = tan(2 pi fc / clock) gives the cutoff fc.
    const double g = std::clamp(std::tan(kTwoPi * limited / clock_), 0.0001, 1.9);
    const double r = std::min(static_cast<double>(resonance_) / 15.0, 1.0);
    const double pr = std::pow(r, 0.72);
    const double kk = std::clamp(model_ == MOS8580 ? 1.12 - 0.96 * pr : 1.28 - 0.78 * pr, 0.08, 1.35);
    filter_g_ = static_cast<float>(g);
    filter_k_ = static_cast<float>(kk);
    filter_a1_ = static_cast<float>(1.0 / (1.0 + g * (g + kk)));
}

void SidNew::update_output_coefficients() {
    const double sr = std::max(sample_rate_, 1.0);
    c2_ = static_cast<float>(std::exp(-kTwoPi * 2000.0 / sr));
    c20_ = static_cast<float>(std::exp(-kTwoPi * 20.0 / sr));
    const bool m8580 = model_ == MOS8580;
    auto lowpass_pole = [&](double hz) {
        const double ratio = hz / sr;
        if (ratio < 0.0001) return std::exp(-kTwoPi * 0.0001);
        return std::exp(-kTwoPi * std::min(ratio, 0.49));
    };
    out_a_ = static_cast<float>(lowpass_pole(m8580 ? 17000.0 : 7600.0));
    out_b_ = static_cast<float>(lowpass_pole(m8580 ? 21400.0 : 9800.0));
    volume_step_amount_ = m8580 ? kVolumeStep8580 : kVolumeStep6581;
    const double r0 = (m8580 ? 6.0 : 12.0) / sr;
    dc_d_ = static_cast<float>(r0 < 1e-5 ? std::exp(-kTwoPi * 1e-5) : std::exp(-kTwoPi * std::min(r0, 0.25)));
    // Output stage: a one-pole lag of 0.94 (6581) or 0.8 (8580) per machine
    // cycle with DC gain 0.93 / 0.985. It runs once per output sample, so the
    // pole is raised to the cycles per sample to keep its corner (about 9.7 kHz
    // on the 6581) where the chip has it.
    const double cycle_pole = m8580 ? 0.8 : 0.94;
    const double dc_gain = m8580 ? 0.985 : 0.93;
    const double pole = std::pow(cycle_pole, clock_ / sr);
    stage_pole_ = static_cast<float>(pole);
    stage_gain_ = static_cast<float>(dc_gain * (1.0 - pole));
}

void SidNew::update_master_gain() {
    const bool any_mode = regs_[0x18] & (kModeLowPass | kModeBandPass | kModeHighPass);
    const float f = (model_ == MOS6581 && any_mode) ? 0.88f : 1.0f;
    master_gain_ = static_cast<float>(volume_) * (1.0f / 15.0f) * (1.0f / 3.0f) * f * 0.367f;
}

inline uint8_t SidNew::osc3_of(const Voice& v) const {
    if (!v.test && !(v.ring && v.prev_source) && plain_wave(v.waveform))
        return plain_wave_osc3(v.waveform, v.accumulator, v.pulse_clamped, v.noise_code);
    return osc3_combined(v);
}

// Combined waveforms, TEST and ring modulation: the generator's own output.
[[gnu::noinline]] uint8_t SidNew::osc3_combined(const Voice& v) const {
    uint32_t o = v.waveform_output(model_) >> 4;
    // Combined waveforms read back brighter on OSC3.
    if (v.wave_count > 1 && o != 0xFF) o = std::min<uint32_t>(o + o / 2, 255);
    return static_cast<uint8_t>(o);
}

namespace {

uint8_t env3_of(const SidNew::Voice& v) {
    return static_cast<uint8_t>(std::clamp(v.level * 255.0f, 0.0f, 255.0f));
}

}  // namespace

void SidNew::freeze_osc3() {
    if (osc3_valid_) return;
    osc3_ = osc3_of(voices_[2]);
    osc3_valid_ = true;
}

// Voice 3 `steps` cycles after the last clocked cycle, taken on from where
// the follower stands when the chip has not moved since. Its envelope and
// oscillator take the same steps the batches take; the oscillators run free
// in closed form unless hard sync ties one to its source.
// The usual read, on a follower already standing on this chip: a free
// oscillator under a resting envelope, one closed-form step. Inline, so the
// register read that asks needs no frame of its own.
inline const SidNew::Voice& SidNew::follow_voice3(uint64_t steps) {
    Voice3Follower& f = follower_;
    Voice& v3 = f.voices[2];
    if (f.valid && f.from == last_cycle_ && f.steps <= steps && f.alone &&
        v3.envelope_resting()) [[likely]] {
        v3.advance_free_oscillator(steps - f.steps);
        f.steps = steps;
        open_voice3_window(v3);
        return v3;
    }
    const Voice& w3 = follow_voice3_slow(steps);
    if (f.alone && w3.envelope_resting()) open_voice3_window(w3);
    return w3;
}

// Voice 3 alone under a resting envelope runs on in closed form: its plain
// waveforms are answered from the follower's accumulator without a call.
void SidNew::open_voice3_window(const Voice& v3) {
    Voice3Window& w = voice3_window_;
    w.open = plain_wave(v3.waveform);
    w.waveform = v3.waveform;
    w.env3 = env3_of(v3);
    w.pulse = v3.pulse_clamped;
    w.noise_code = v3.noise_code;
    w.accumulator = v3.accumulator;
    w.frequency = v3.frequency;
    w.at = follower_.from + follower_.steps;
    w.last = follower_.from + kMaxCatchUpCycles;
}

[[gnu::noinline]] const SidNew::Voice& SidNew::follow_voice3_slow(uint64_t steps) {
    Voice3Follower& f = follower_;
    if (!f.valid || f.from != last_cycle_ || f.steps > steps) {
        const Voice& w3 = voices_[2];
        f.alone = !voices_[0].sync && !voices_[1].sync && !w3.sync && !w3.ring && !w3.test;
        // Alone, voice 3 needs nothing of the other two: their copies wait
        // until sync or ring modulation asks for them.
        if (f.alone) f.voices[2] = w3;
        else f.voices = voices_;
        f.from = last_cycle_;
        f.steps = 0;
        f.valid = true;
    }
    Voice& v1 = f.voices[0];
    Voice& v2 = f.voices[1];
    Voice& v3 = f.voices[2];
    const uint64_t k = steps - f.steps;
    f.steps = steps;
    if (k == 0) return v3;
    // The usual case, a free oscillator under a resting envelope, takes one
    // closed-form step.
    if (f.alone && v3.envelope_resting()) {
        v3.advance_free_oscillator(k);
        return v3;
    }
    for (uint64_t left = k; left > 0;) left -= v3.advance_envelope(static_cast<size_t>(left));
    if (!f.alone && (v1.sync || v2.sync || v3.sync)) {
        if (!advance_oscillators(f.voices, k)) {
            for (uint64_t i = 0; i < k; ++i) {
                v1.step_oscillator(v3.accumulator >> 23);
                v2.step_oscillator(v1.accumulator >> 23);
                v3.step_oscillator(v2.accumulator >> 23);
            }
        }
    } else {
        v3.advance_oscillator(k);
        // A ring-modulated triangle reads voice 2's bit 23 of the same cycle.
        if (v3.ring) {
            v2.advance_oscillator(k);
            v3.prev_source = (v2.accumulator >> 23) != 0;
        }
    }
    return v3;
}

uint8_t SidNew::read_register(uint16_t address) {
    const uint8_t reg = address & 0x1F;
    switch (reg) {
    case 0x19:
    case 0x1A:
        return 0xFF;
    case 0x1B:
        freeze_osc3();
        return osc3_;
    case 0x1C:
        return env3_of(voices_[2]);
    default:
        return regs_[reg];
    }
}

uint8_t SidNew::read_register_at(uint16_t address, uint64_t cycle) {
    const uint8_t reg = address & 0x1F;
    // With the shortcuts off every read catches the whole chip up, to check
    // the follower against.
    if ((reg != 0x1B && reg != 0x1C) || !shortcuts || cycle <= last_cycle_) {
        execute_until(cycle);
        return read_register(address);
    }
    const Voice& v = follow_voice3(std::min<uint64_t>(cycle - last_cycle_, kMaxCatchUpCycles));
    return reg == 0x1B ? osc3_of(v) : env3_of(v);
}

void SidNew::write_register(uint16_t address, uint8_t value) {
    const uint8_t reg = address & 0x1F;
    drop_follower();
    regs_[reg] = value;
    if (reg < 21) {
        const int v = reg / 7;
        if (v == 2) freeze_osc3();
        voices_[v].write_register(reg % 7, value);
        return;
    }
    if (reg > 0x18) return;
    // The filter and volume follow from the shadow just written.
    take_register_shadow();
    if (reg != 0x18) {
        update_filter_params();
        return;
    }
    update_master_gain();
    // Warp without sound makes no samples for the volume to step in: by the
    // time the sound comes back the step lies as far back as the write, and
    // a run at normal speed would have left it long settled.
    if (voices_only()) settle_volume_step();
}

void SidNew::add_cycles(uint32_t count) {
    pending_.fetch_add(count, std::memory_order_relaxed);
}

void SidNew::update() {
    const uint32_t n = pending_.exchange(0, std::memory_order_relaxed);
    if (n >= 1) generate_samples(n);
}

void SidNew::execute_until(uint64_t cycle) {
    if (cycle <= last_cycle_) return;
    voice3_window_.open = false;
    const uint64_t n = std::min<uint64_t>(cycle - last_cycle_, kMaxCatchUpCycles);
    last_cycle_ = cycle;
    if (voices_only()) {
        pending_.store(0, std::memory_order_relaxed);
        advance_voices(n);
        return;
    }
    generate_samples(n);
}

void SidNew::set_last_executed_cycle(uint64_t cycle) {
    voice3_window_.open = false;
    last_cycle_ = cycle;
}

void SidNew::set_warp_mode(bool on) {
    voice3_window_.open = false;
    warp_ = on;
    if (on && !warp_audio_) {
        pending_.store(0, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(ring_mutex_);
        ring_read_ = ring_write_ = ring_count_ = 0;
    }
}

void SidNew::set_warp_audio_enabled(bool on) {
    voice3_window_.open = false;
    warp_audio_ = on;
}

void SidNew::set_per_voice_output_enabled(bool on) {
    if (on == per_voice_) return;
    per_voice_ = on;
    acc_voice_.fill(0.0);
    for (int i = 1; i < 4; ++i) {
        if (on) burst_[i].assign(burst_[0].size(), 0.0f);
        else std::vector<float>().swap(burst_[i]);
    }
    std::lock_guard<std::mutex> lock(ring_mutex_);
    for (int i = 1; i < 4; ++i) {
        if (on) rings_[i].assign(ring_capacity_, 0.0f);
        else std::vector<float>().swap(rings_[i]);
    }
}

void SidNew::setChipModel(ChipModel model) {
    freeze_osc3();
    model_ = model == MOS8580 ? MOS8580 : MOS6581;
    dac_ = dac_table(model_);
    update_filter_params();
    update_output_coefficients();
    update_master_gain();
}

uint32_t SidNew::queued_samples() const {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    return static_cast<uint32_t>(ring_count_);
}

void SidNew::get_voice_debug(VoiceMeter* meters) const {
    if (!meters) return;
    for (int i = 0; i < 3; ++i) {
        const Voice& v = voices_[i];
        meters[i].level = v.level;
        meters[i].gate = v.control & kCtrlGate;
        meters[i].waveform = v.control >> 4;
        meters[i].frequency = v.frequency;
        meters[i].pulse_width = v.pulse_width;
        meters[i].filter_routed = (routing_ >> i) & 1;
    }
}

void SidNew::ensure_burst_capacity(uint64_t cycles) {
    const size_t need = static_cast<size_t>(ratio_ * static_cast<double>(cycles)) + 32;
    if (burst_[0].size() < need) burst_[0].resize(need);
    if (per_voice_)
        for (int i = 1; i < 4; ++i)
            if (burst_[i].size() < need) burst_[i].resize(need);
}

void SidNew::generate_samples(uint64_t n) {
    if (n == 0) return;
    ensure_burst_capacity(n);
    burst_len_ = 0;
    const int q = quality == kQualitySimpler ? 1 : 0;
    if (q == 0) {
        if (model_ == MOS6581) run_cycles<0, 0>(n);
        else run_cycles<0, 1>(n);
    } else {
        if (model_ == MOS6581) run_cycles<1, 0>(n);
        else run_cycles<1, 1>(n);
    }
    osc3_valid_ = false;
    drop_follower();
    if (burst_len_ > 0) queue_burst();
}

// Voice 1 sees voice 3's bit from the previous cycle, voices 2 and 3 their
// source's bit of this one.
inline void SidNew::step_voices() {
    Voice& v1 = voices_[0];
    Voice& v2 = voices_[1];
    Voice& v3 = voices_[2];
    v1.step_envelope();
    v1.step_oscillator(v3.accumulator >> 23);
    v2.step_envelope();
    v2.step_oscillator(v1.accumulator >> 23);
    v3.step_envelope();
    v3.step_oscillator(v2.accumulator >> 23);
}

// Bit 23 after `step` of the span (before it at 0).
bool SidNew::OscillatorPath::bit23(uint64_t step) const {
    if (step == 0) return (start >> 23) & 1;
    if (test) return false;
    const auto after = std::upper_bound(resets.begin(), resets.end(), step);
    const uint64_t value =
        after == resets.begin() ? start + step * uint64_t{frequency} : (step - *(after - 1)) * uint64_t{frequency};
    return (value >> 23) & 1;
}

// The first step after `after`, and at most `last`, at which bit 23 rises
// (0 after the step before, 1 after it); last + 1 when there is none.
// `segment` counts the resets up to `after`, kept by the caller as the steps
// it asks about grow. Between two resets the accumulator runs free, and its
// bit rises each time it passes $800000 modulo 2^24: a step adds less than
// 2^23, so it lands in the upper half first. A reset leaves the bit at 0.
uint64_t SidNew::OscillatorPath::next_rise(uint64_t after, uint64_t last, size_t& segment) const {
    constexpr uint64_t kHalf = uint64_t{1} << 23, kWhole = uint64_t{1} << 24;
    if (test || frequency == 0) return last + 1;
    while (segment < resets.size() && resets[segment] <= after) ++segment;
    for (uint64_t from = after;;) {
        const uint64_t begin = segment == 0 ? 0 : resets[segment - 1];
        const uint64_t base = segment == 0 ? start : 0;
        const uint64_t end = segment < resets.size() ? resets[segment] - 1 : UINT64_MAX;
        const uint64_t value = base + (from - begin) * frequency;
        const uint64_t crossing = ((value + kHalf) / kWhole + 1) * kWhole - kHalf;
        const uint64_t rise = begin + (crossing - base + frequency - 1) / frequency;
        if (rise <= end) return rise <= last ? rise : last + 1;
        if (end >= last) return last + 1;
        from = resets[segment++];
    }
}

// A synced oscillator over n steps: each rise of its source's bit 23, as it
// sees it `lag` steps late, sets the accumulator to 0 after that step's
// addition; the first step compares with the bit it saw before the span.
// The noise register shifts for every rise of bit 19 on the way. Its own
// resets go into `own`.
void SidNew::advance_synced(Voice& v, bool seen_before, const OscillatorPath& source, uint64_t lag, uint64_t n,
                            OscillatorPath& own) {
    if (v.test) {
        v.advance_oscillator(n);
        return;
    }
    size_t segment = 0;
    uint64_t done = 0;
    uint64_t reset = !seen_before && source.bit23(1 - lag) ? 1 : source.next_rise(1 - lag, n - lag, segment) + lag;
    while (reset <= n) {
        v.advance_free_oscillator(reset - done);
        v.accumulator = 0;
        own.resets.push_back(reset);
        done = reset;
        reset = source.next_rise(reset - lag, n - lag, segment) + lag;
    }
    v.advance_free_oscillator(n - done);
}

// The three oscillators over n steps in closed form, hard sync and all:
// from a voice without sync on, each voice follows its source's course.
// False when all three are synced, each the other's source; nothing has
// moved then.
bool SidNew::advance_oscillators(std::array<Voice, 3>& voices, uint64_t n) {
    size_t first = 0;
    while (first < 3 && voices[first].sync) ++first;
    if (first == 3) return false;
    const std::array<bool, 3> seen = {voices[0].prev_source, voices[1].prev_source, voices[2].prev_source};
    for (size_t m = 0; m < 3; ++m) {
        const size_t j = (first + m) % 3;
        Voice& v = voices[j];
        OscillatorPath& own = paths_[j];
        own.start = v.accumulator;
        own.frequency = v.frequency;
        own.test = v.test;
        own.resets.clear();
        if (v.sync) advance_synced(v, seen[j], paths_[(j + 2) % 3], j == 0 ? 1 : 0, n, own);
        else v.advance_oscillator(n);
    }
    // Voice 1 sees voice 3's bit of the cycle before, voices 2 and 3 their
    // source's bit of the same cycle.
    for (size_t j = 0; j < 3; ++j) voices[j].prev_source = paths_[(j + 2) % 3].bit23(n - (j == 0 ? 1 : 0));
    return true;
}

// The voices' oscillators and envelopes over n cycles, as a batch moves
// them, without their outputs: in warp without sound a program reads OSC3
// and ENV3, and a state saves the voices, as at normal speed. Neither
// depends on the other, so each runs over all n in closed form: the
// envelope a rate period at a time, the oscillators from sync to sync.
void SidNew::advance_voices(uint64_t n) {
    if (!shortcuts || !advance_oscillators(voices_, n)) {
        for (uint64_t i = 0; i < n; ++i) step_voices();
    } else {
        for (Voice& v : voices_)
            for (uint64_t left = n; left > 0;) left -= v.advance_envelope(static_cast<size_t>(left));
    }
    osc3_valid_ = false;
    drop_follower();
}

// A batch runs in spans: the voices' outputs first (span_[2..4]), split
// into the filter's input (span_[0]) and the direct sum (span_[1]); then the
// mix in passes over the span, the ones without a loop-carried value four
// cycles at a time.
//
// With fewer than one sample per cycle every sample averages at least one
// cycle, so the sign of a zero cycle output is never seen (the running sum
// starts at +0). Then (routed) the voices go straight into the filter's
// input and the direct sum, each sum in voice order as the cycle loop adds
// them, without the zeros that the voices routed elsewhere add there, and
// the filter outputs switched off are left out the same way.
//
// At volume 0 with the filter idle every cycle's sample is a zero, which
// leaves the running sums as they are (none of them is ever -0), so the
// voices only move on, the filter rings out and the samples are made from
// the sums.
template <int Q, int M>
void SidNew::run_cycles(uint64_t n) {
    const int first = shortcuts ? span_order() : -1;
    const bool spans = first >= 0;
    // Added straight into the sums only in voice order.
    const bool routed = shortcuts && !per_voice_ && ratio_ < 1.0 && first == 0;
    const bool silent = spans && ratio_ < 1.0 && master_gain_ == 0.0f && !filter_running();
    while (n > 0) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, kSpanCycles));
        if (silent) {
            synthesise_spans<Q, M>(k, false, static_cast<size_t>(first), false);
            settle_filter(k);
            count_silent_samples(k);
            n -= k;
            continue;
        }
        if (spans) synthesise_spans<Q, M>(k, routed, static_cast<size_t>(first), true);
        else synthesise_cycles<Q, M>(k);
        if (!routed) split_voices(k);
        mix_span<M>(k, routed);
        n -= k;
    }
}

// The voice a span starts from, the others following in their sources'
// order: one without hard sync whose own source (for ring modulation of its
// triangle) is not synced either, so that every source bit a voice needs is
// known by the time it runs. -1 when there is none (all three synced, say):
// the voices then run together cycle by cycle.
int SidNew::span_order() const {
    for (int j = 0; j < 3; ++j) {
        const Voice& v = voices_[size_t(j)];
        const Voice& source = voices_[size_t((j + 2) % 3)];
        if (!v.sync && !(v.ring && (v.waveform & 1) && source.sync)) return j;
    }
    return -1;
}

// Registers cannot change inside a batch, so routing and muting are fixed.
uint8_t SidNew::audible_voices() const {
    return voice_mask_ & ((regs_[0x18] & kModeVoice3Off) ? 3 : 7);
}

bool SidNew::filter_running() const {
    return low_pass_ || band_pass_ || high_pass_ || (routing_ & 7) || external_input_ != 0.0f;
}

// All three voices together cycle by cycle: the full path, and the one for
// voices that are each other's sources all round.
template <int Q, int M>
void SidNew::synthesise_cycles(size_t k) {
    const float* shape = shape_table(Q, M);
    Voice& v1 = voices_[0];
    Voice& v2 = voices_[1];
    Voice& v3 = voices_[2];
    const uint8_t audible = audible_voices();
    const bool aud1 = audible & 1, aud2 = audible & 2, aud3 = audible & 4;
    const WaveIndexFn wave1 = wave_index_fn<Q, M>(v1), wave2 = wave_index_fn<Q, M>(v2),
                      wave3 = wave_index_fn<Q, M>(v3);
    float* o1 = span_[2].data();
    float* o2 = span_[3].data();
    float* o3 = span_[4].data();
    for (size_t i = 0; i < k; ++i) {
        step_voices();

        // The three waveforms first and together: a call clobbers every
        // float register, so the float state is saved once, not three times.
        const bool on1 = aud1 && v1.counter, on2 = aud2 && v2.counter, on3 = aud3 && v3.counter;
        const uint32_t w1 = on1 ? wave1(v1) : kSilentWave;
        const uint32_t w2 = on2 ? wave2(v2) : kSilentWave;
        const uint32_t w3 = on3 ? wave3(v3) : kSilentWave;
        o1[i] = on1 ? v1.level * shape[w1] : 0.0f;
        o2[i] = on2 ? v2.level * shape[w2] : 0.0f;
        o3[i] = on3 ? v3.level * shape[w3] : 0.0f;
    }
}

// Each voice's output into the filter's input and the direct sum as the
// routing bits say, zeros and all.
void SidNew::split_voices(size_t k) {
    const float fr1 = (routing_ & 1) ? 1.0f : 0.0f;
    const float fr2 = (routing_ & 2) ? 1.0f : 0.0f;
    const float fr3 = (routing_ & 4) ? 1.0f : 0.0f;
    const float* s1 = span_[2].data();
    const float* s2 = span_[3].data();
    const float* s3 = span_[4].data();
    float* filt = span_[0].data();
    float* direct = span_[1].data();
    for (size_t i = 0; i < k; ++i) {
        filt[i] = s1[i] * fr1 + s2[i] * fr2 + s3[i] * fr3;
        direct[i] = s1[i] * (1.0f - fr1) + s2[i] * (1.0f - fr2) + s3[i] * (1.0f - fr3);
    }
}

namespace {

// Writes a span's values into out, or adds them to what is there.
template <bool Add>
[[gnu::always_inline]] inline void put(float* out, size_t i, float value) {
    if constexpr (Add) out[i] += value;
    else out[i] = value;
}

// In blocks of eight, which the compiler turns into vector operations.
template <bool Add>
void put_run(float* out, size_t n, float value) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        for (size_t j = 0; j < 8; ++j) put<Add>(out, i + j, value);
    }
    for (; i < n; ++i) put<Add>(out, i, value);
}

using SpanFn = void (*)(SidNew::Voice&, float, const float*, float*, size_t);

template <bool Add>
void span_silent(SidNew::Voice& v, float level, const float* shape, float* out, size_t k) {
    v.advance_oscillator(k);
    put_run<Add>(out, k, level * shape[SidNew::kSilentWave]);
}

// level * shape[code] into out (or added to it) for the accumulators first,
// first + step, ... four at a time, codes4 giving four codes from four
// accumulators; returns how many it did, a multiple of four up to run.
template <bool Add, typename Codes4>
[[gnu::always_inline]] inline size_t put_codes4(float* out, size_t run, uint32_t first, uint32_t step, float level,
                                                const float* shape, Codes4 codes4) {
    const int32_t a = static_cast<int32_t>(first), s = static_cast<int32_t>(step);
    I4 accs = I4{a, a + s, a + 2 * s, a + 3 * s};
    const I4 stride = I4{} + 4 * s;
    size_t j = 0;
    for (; j + 4 <= run; j += 4) {
        const U4 codes = (U4)codes4(accs);
        accs += stride;
        const F4 value = splat4(level) * F4{shape[codes[0]], shape[codes[1]], shape[codes[2]], shape[codes[3]]};
        store4(out + j, Add ? load4(out + j) + value : value);
    }
    return j;
}

// The triangle or sawtooth code of an accumulator away from the wrap, where
// saw_bl has no residual to subtract; a high sawtooth averages it with the
// one half a step on (x + half).
template <int W, bool HF>
[[gnu::always_inline]] inline uint32_t plain_code(int32_t acc, float half) {
    const float x = static_cast<float>(acc) * kInv24;
    float s = 2.0f * x - 1.0f;
    if constexpr (HF) s = (s + (2.0f * (x + half) - 1.0f)) * 0.5f;
    return static_cast<uint32_t>(static_cast<int32_t>(W == 1 ? std::fabs(s) * 4095.0f : (s * 0.5f + 0.5f) * 4095.0f));
}

// plain_code for four accumulators; fabs clears the sign bit.
template <int W, bool HF>
[[gnu::always_inline]] inline I4 plain_codes4(I4 acc, float half) {
    const F4 x = __builtin_convertvector(acc, F4) * splat4(kInv24);
    F4 s = splat4(2.0f) * x - splat4(1.0f);
    if constexpr (HF) s = (s + (splat4(2.0f) * (x + splat4(half)) - splat4(1.0f))) * splat4(0.5f);
    const F4 c = W == 1 ? (F4)((I4)s & 0x7FFFFFFF) * splat4(4095.0f)
                        : (s * splat4(0.5f) + splat4(0.5f)) * splat4(4095.0f);
    return __builtin_convertvector(c, I4);
}

// Triangle, sawtooth and pulse alone, while the accumulator stays at least a
// step away from the wrap (and for the pulse from its width): no
// band-limiting residual reaches them, so the sawtooth is 2x - 1 and the
// pulse exactly +1 or -1. The accumulator, the step and pwb are whole
// multiples of 2^-24, so the bounds compare exactly as integers. Such
// stretches run without the residual tests, a pulse's as one value; the
// cycles near an edge take the full computation. The triangle reads no
// high-frequency averaging; a high sawtooth or pulse (HF) also needs its
// second point, x + step / 2 rounded by at most 2^-25, clear of the edges.
template <int M, int W, bool HF, bool Add>
void span_plain(SidNew::Voice& v, float level, const float* shape, float* out, size_t k) {
    constexpr uint32_t kWrap = SidNew::kAccumulatorMask + 1;
    const uint32_t step = v.frequency;
    const uint32_t width = W == 4 ? static_cast<uint32_t>(v.pwb * 16777216.0f) : 0;
    const float half = v.f * 0.5f;
    for (size_t i = 0; i < k;) {
        const uint32_t next = (v.accumulator + step) & SidNew::kAccumulatorMask;
        uint32_t last = 0;
        if constexpr (W == 4 && HF) {
            // Both points a step clear of the edges, the second (and its
            // distance to the width) rounded by at most 2^-24 in all.
            const uint64_t twice = 2ull * next;
            if (next >= step && twice + 3ull * step + 3 <= 2ull * width) {
                last = static_cast<uint32_t>((2ull * width - 3ull * step - 3) / 2);
            } else if (twice >= 2ull * width + std::max(2ull * step, step + 2ull) &&
                       twice + 3ull * step + 1 <= 2ull * kWrap) {
                last = static_cast<uint32_t>((2ull * kWrap - 3ull * step - 1) / 2);
            }
        } else if constexpr (W == 4) {
            if (next >= step && next + step <= width) last = width - step;
            else if (next >= width + step && next + step <= kWrap) last = kWrap - step;
        } else if constexpr (HF) {
            // 2 next + step + 1 <= 2 (2^24 - step): the rounded second point
            // stays at or below 1 - f.
            const uint32_t top = (2 * kWrap - 3 * step - 1) / 2;
            if (next >= step && next <= top) last = top;
        } else {
            if (next >= step && next + step <= kWrap) last = kWrap - step;
        }
        if (last == 0) {
            v.step_free_oscillator();
            put<Add>(out, i++, level * shape[v.wave_index_for_state<SidNew::kQualityNormal, M, W, HF ? 1 : 0>()]);
            continue;
        }
        const size_t run = std::min<size_t>((last - next) / step + 1, k - i);
        if constexpr (W == 4) {
            v.advance_free_oscillator(run);
            put_run<Add>(out + i, run, level * shape[v.wave_index_for_state<SidNew::kQualityNormal, M, 4, HF ? 1 : 0>()]);
        } else {
            // The sawtooth values stay within -1..1, so the codes need no
            // clamp.
            size_t j = put_codes4<Add>(out + i, run, next, step, level, shape,
                                       [half](I4 accs) { return plain_codes4<W, HF>(accs, half); });
            const int32_t istep = static_cast<int32_t>(step);
            for (int32_t acc = static_cast<int32_t>(next) + static_cast<int32_t>(j) * istep; j < run; ++j, acc += istep)
                put<Add>(out, i + j, level * shape[plain_code<W, HF>(acc, half)]);
            v.advance_free_oscillator(run);
        }
        i += run;
    }
}

// The simpler profile's triangle, sawtooth or pulse alone: integer codes
// from the top twelve accumulator bits, in stretches without a wrap (a
// pulse's without its edge either, as one value).
template <int M, int W, bool Add>
void span_simple(SidNew::Voice& v, float level, const float* shape, float* out, size_t k) {
    constexpr uint32_t kTop = SidNew::kAccumulatorMask;
    const uint32_t step = v.frequency;
    const uint32_t edge = static_cast<uint32_t>(v.pulse_clamped) << 12;
    for (size_t i = 0; i < k;) {
        const uint32_t next = (v.accumulator + step) & kTop;
        const uint32_t last = W == 4 && next < edge ? edge - 1 : kTop;
        const size_t run = std::min<size_t>((last - next) / step + 1, k - i);
        if constexpr (W == 4) {
            v.advance_free_oscillator(run);
            put_run<Add>(out + i, run, level * shape[v.wave_index_for_state<SidNew::kQualitySimpler, M, 4, 0>()]);
        } else {
            size_t j = put_codes4<Add>(out + i, run, next, step, level, shape, [](I4 accs) {
                const I4 a = accs >> 12;
                return W == 1 ? ((a & 0x7FF) << 1) ^ ((a > 0x7FF) & 0xFFE) : a;
            });
            v.advance_free_oscillator(j);
            for (; j < run; ++j) {
                v.step_free_oscillator();
                put<Add>(out, i + j, level * shape[v.wave_index_for_state<SidNew::kQualitySimpler, M, W, 0>()]);
            }
        }
        i += run;
    }
}

// Noise alone holds its output from one rise of accumulator bit 19 (the
// noise register's clock) to the next.
template <bool Add>
void span_noise(SidNew::Voice& v, float level, const float* shape, float* out, size_t k) {
    const uint64_t step = v.frequency;
    for (size_t i = 0; i < k;) {
        const uint64_t acc = v.accumulator;
        const uint64_t rise = (((acc + 0x80000) >> 20) << 20) + 0x80000;
        const uint64_t quiet = step == 0 ? k - i : (rise - acc - 1) / step;
        if (quiet == 0) {
            v.step_free_oscillator();
            put<Add>(out, i++, level * shape[SidNew::kClassNoise * 4096 + v.noise_code]);
            continue;
        }
        const size_t run = static_cast<size_t>(std::min<uint64_t>(quiet, k - i));
        v.advance_free_oscillator(run);
        put_run<Add>(out + i, run, level * shape[SidNew::kClassNoise * 4096 + v.noise_code]);
        i += run;
    }
}

template <int Q, int M, int W, int HF, bool Add>
void span_wave(SidNew::Voice& v, float level, const float* shape, float* out, size_t k) {
    if constexpr (W == 0) {
        span_silent<Add>(v, level, shape, out, k);
        return;
    } else if constexpr (W == 8) {
        span_noise<Add>(v, level, shape, out, k);
        return;
    } else if constexpr (Q == SidNew::kQualityNormal && (W == 1 || W == 2 || W == 4)) {
        if (v.frequency != 0) {
            span_plain<M, W, W != 1 && HF != 0, Add>(v, level, shape, out, k);
            return;
        }
    } else if constexpr (Q == SidNew::kQualitySimpler && (W == 1 || W == 2 || W == 4)) {
        if (v.frequency != 0) {
            span_simple<M, W, Add>(v, level, shape, out, k);
            return;
        }
    }
    for (size_t i = 0; i < k; ++i) {
        v.step_free_oscillator();
        put<Add>(out, i, level * shape[v.wave_index_for_state<Q, M, W, HF>()]);
    }
}

// A voice that reads its source's bit 23 (hard sync, or a ring-modulated
// triangle) steps cycle by cycle as the cycle loop does, keeping its own
// bit 23 of every step for the voice it is the source of.
template <int Q, int M, bool Add, bool Out>
void span_coupled(SidNew::Voice& v, float level, const float* shape, float* out, size_t k,
                  const SidNew::SourceBits& source, size_t first, uint8_t* bits) {
    const WaveIndexFn wave = wave_index_fn<Q, M>(v);
    for (size_t i = 0; i < k; ++i) {
        v.step_oscillator(source.bit23(first + i + 1) ? 1u : 0u);
        bits[first + i + 1] = static_cast<uint8_t>(v.accumulator >> 23);
        if constexpr (Out) put<Add>(out, i, level * shape[wave(v)]);
    }
}

template <int Q, int M, size_t... I>
constexpr std::array<SpanFn, 64> make_span_table(std::index_sequence<I...>) {
    return {&span_wave<Q, M, int(I & 15), int((I >> 4) & 1), (I >> 5) != 0>...};
}

// By adding, high-frequency flag and waveform bits (32 + 16 + waveform).
template <int Q, int M>
constexpr std::array<SpanFn, 64> kSpanWave = make_span_table<Q, M>(std::make_index_sequence<64>{});

}  // namespace

// One voice's outputs over k cycles, stepped in stretches that see one
// envelope level, written into out or added to it.
template <int Q, int M>
void SidNew::synthesise_voice(Voice& v, bool audible, const float* shape, float* out, size_t k, bool add,
                              const SourceBits& source, uint8_t* bits) {
    const SpanFn wave = v.test ? (add ? span_silent<true> : span_silent<false>)
                               : kSpanWave<Q, M>[(add ? 32 : 0) | (v.high_freq ? 16 : 0) | (v.waveform & 15)];
    // A ring-modulated triangle reads its source's bit only for its output,
    // so unheard it runs free; hard sync moves the accumulator itself.
    const bool ring_triangle = v.ring && (v.waveform & 1);
    for (size_t i = 0; i < k;) {
        const size_t c = v.advance_envelope(k - i);
        const bool on = audible && v.counter;
        if (v.sync || (on && ring_triangle)) {
            if (!on) span_coupled<Q, M, false, false>(v, 0.0f, shape, out, c, source, i, bits);
            else if (add) span_coupled<Q, M, true, true>(v, v.level, shape, out + i, c, source, i, bits);
            else span_coupled<Q, M, false, true>(v, v.level, shape, out + i, c, source, i, bits);
        } else if (on) {
            wave(v, v.level, shape, out + i, c);
        } else {
            v.advance_oscillator(c);
        }
        if (!on && out) {
            if (add) put_run<true>(out + i, c, 0.0f);
            else put_run<false>(out + i, c, 0.0f);
        }
        i += c;
    }
}

// Each voice runs a span on its own, starting from voice `first` and going
// on in the order voices are each other's sources. A voice whose
// accumulator runs free (no hard sync) gives its bit 23 from where the span
// began; a synced one keeps its bit of every step. The source bits the
// voices keep are put back as the cycle-by-cycle order leaves them. Routed
// (first is voice 1), the voices go straight into the filter's input and the
// direct sum.
template <int Q, int M>
void SidNew::synthesise_spans(size_t k, bool routed, size_t first, bool outputs) {
    const float* shape = shape_table(Q, M);
    const uint8_t audible = outputs ? audible_voices() : 0;
    // Voice 1 sees voice 3's bit of the cycle before, voices 2 and 3 their
    // source's bit of the same cycle.
    std::array<SourceBits, 3> sources = {SourceBits(voices_[2], 1), SourceBits(voices_[0], 0),
                                         SourceBits(voices_[1], 0)};
    for (size_t j = 0; j < 3; ++j) {
        const size_t source = (j + 2) % 3;
        source_bits_[source][0] = static_cast<uint8_t>(voices_[source].accumulator >> 23);
        if (voices_[source].sync) sources[j].recorded = source_bits_[source].data();
    }
    std::array<bool, 2> started{};
    for (size_t n = 0; n < 3; ++n) {
        const size_t j = (first + n) % 3;
        const bool on = (audible >> j) & 1;
        if (!routed) {
            synthesise_voice<Q, M>(voices_[j], on, shape, outputs ? span_[2 + j].data() : nullptr, k, false,
                                   sources[j], source_bits_[j].data());
            continue;
        }
        const size_t to = (routing_ >> j) & 1 ? 0 : 1;
        synthesise_voice<Q, M>(voices_[j], on, shape, span_[to].data(), k, started[to], sources[j],
                               source_bits_[j].data());
        started[to] = true;
    }
    if (routed) {
        for (size_t to = 0; to < 2; ++to)
            if (!started[to]) std::fill(span_[to].begin(), span_[to].begin() + k, 0.0f);
    }
    for (size_t j = 0; j < 3; ++j) voices_[j].prev_source = sources[j].bit23(k);
}

template <int M>
void SidNew::mix_span(size_t k, bool routed) {
    constexpr float kDrive = sel<M>(1.3f, 1.06f);
    constexpr float kOutDrive = sel<M>(1.3f, 1.06f);
    constexpr float kOutLevel = sel<M>(0.88f, 0.98f);
    float* filt = span_[0].data();
    float* direct = span_[1].data();
    // Whole blocks of eight, two vectors a turn: the buffers are a multiple
    // of eight long, and the lanes past k are never read.
    const size_t blocks = (k + 7) / 8 * 8;
    const F4 mg = splat4(master_gain_);
    if (!filter_running()) {
        settle_filter(k);
        for (size_t i = 0; i < blocks; i += 4) store4(direct + i, (load4(direct + i) + splat4(0.0f)) * mg);
    } else {
        // The input stage, then the state-variable filter (filt becomes the
        // heard output), then the output stage and the gain.
        const F4 ext = splat4(external_input_);
        for (size_t i = 0; i < blocks; i += 8) {
            store4(filt + i, soft_clip4((ext + load4(filt + i)) * splat4(kDrive)));
            store4(filt + i + 4, soft_clip4((ext + load4(filt + i + 4)) * splat4(kDrive)));
        }
        switch (routed ? (regs_[0x18] >> 4) & 7 : kAnyOutput) {
        case 0: run_filter<0>(k); break;
        case 1: run_filter<1>(k); break;
        case 2: run_filter<2>(k); break;
        case 3: run_filter<3>(k); break;
        case 4: run_filter<4>(k); break;
        case 5: run_filter<5>(k); break;
        case 6: run_filter<6>(k); break;
        case 7: run_filter<7>(k); break;
        default: run_filter<kAnyOutput>(k); break;
        }
        auto output = [&](size_t i) {
            const F4 fo = soft_clip4(splat4(kOutDrive) * load4(filt + i)) * splat4(kOutLevel);
            store4(direct + i, (load4(direct + i) + fo) * mg);
        };
        for (size_t i = 0; i < blocks; i += 8) {
            output(i);
            output(i + 4);
        }
    }
    sum_samples(k);
}

// The filter over a span: span_[0] holds the input stage's output and gets
// the sum of the heard outputs. Out fixes which are heard (the low three
// bits as $18 bits 4-6), or is kAnyOutput to weigh all three by the bits.
template <int Out>
void SidNew::run_filter(size_t k) {
    const float use_lp = low_pass_ ? 1.0f : 0.0f;
    const float use_bp = band_pass_ ? 1.0f : 0.0f;
    const float use_hp = high_pass_ ? 1.0f : 0.0f;
    const float g = filter_g_, a1 = filter_a1_;
    const float a1k = a1 * filter_k_;
    const float b_bp = 1.0f - g * a1k, b_lp = -g * a1, b_in = g * a1;
    const float l_lp = 1.0f + g * b_lp, l_bp = g * b_bp, l_in = g * b_in;
    float* io = span_[0].data();
    float lp = lp_, bp = bp_;
    if constexpr (Out != kAnyOutput && (Out & 4) == 0) {
        // Without the high pass the two updates are the same sum of three
        // products, so they run as two lanes of one vector: {lp, bp}, each
        // lane's terms in the scalar order.
        const F4 own = {l_lp, b_bp, 0.0f, 0.0f}, other = {l_bp, b_lp, 0.0f, 0.0f}, input = {l_in, b_in, 0.0f, 0.0f};
        F4 state = {lp, bp, 0.0f, 0.0f};
        auto step = [&](size_t i) {
            const F4 swapped = __builtin_shufflevector(state, state, 1, 0, 2, 3);
            state = own * state + other * swapped + input * splat4(io[i]);
            if constexpr (Out == 3) io[i] = state[0] + state[1];
            else if constexpr (Out == 2) io[i] = state[1];
            else if constexpr (Out == 1) io[i] = state[0];
            else io[i] = 0.0f;
        };
        size_t i = 0;
        for (; i + 2 <= k; i += 2) {
            step(i);
            step(i + 1);
        }
        if (i < k) step(i);
        lp_ = state[0];
        bp_ = state[1];
        return;
    }
    for (size_t i = 0; i < k; ++i) {
        const float in = io[i];
        // hp = a1 (in - k bp - lp); bp += g hp; lp += g bp, written out so
        // the new bp and lp each depend on the old state in one step.
        const float hp = a1 * in - (a1k * bp + a1 * lp);
        const float nbp = b_bp * bp + b_lp * lp + b_in * in;
        lp = l_lp * lp + l_bp * bp + l_in * in;
        bp = nbp;
        if constexpr (Out == kAnyOutput) {
            io[i] = use_lp * lp + use_bp * bp + use_hp * hp;
        } else {
            // The outputs switched off add only zeros, so leaving them out
            // changes no more than the sign of a zero.
            float heard = 0.0f;
            if constexpr ((Out & 1) != 0) heard = lp;
            if constexpr ((Out & 3) == 2) heard = bp;
            if constexpr ((Out & 3) == 3) heard = heard + bp;
            if constexpr ((Out & 7) == 4) heard = hp;
            if constexpr ((Out & 4) != 0 && (Out & 3) != 0) heard = heard + hp;
            io[i] = heard;
        }
    }
    lp_ = lp;
    bp_ = bp;
}

// With the filter idle its state rings out until it is too small to matter;
// from then on a cycle changes nothing.
void SidNew::settle_filter(size_t n) {
    const float g = filter_g_, k = filter_k_, a1 = filter_a1_;
    float lp = lp_, bp = bp_;
    for (size_t i = 0; i < n && (std::fabs(lp) >= 1e-8f || std::fabs(bp) >= 1e-8f); ++i) {
        bp += (-k * bp - lp) * a1 * g;
        lp += g * bp;
        if (std::fabs(lp) < 1e-7f && std::fabs(bp) < 1e-7f) lp = bp = 0.0f;
    }
    lp_ = lp;
    bp_ = bp;
}

namespace {

// Steps the sample phase cycle by cycle from cycle i of a span of k, up to
// the cycle that reaches the next sample point (true) or to the span's end
// (false); i is then the cycle after. The steps that stay two steps short of
// 1 are not tested (below 1 an addition rounds by at most 2^-54, far less
// than that margin); the rest four a turn, each tested.
[[gnu::always_inline]] inline bool step_to_sample_point(double& phase, double ratio, size_t& i, size_t k) {
    const double room = (1.0 - phase) / ratio;
    if (room > 3.0) {
        const size_t untested = static_cast<size_t>(std::min(room, static_cast<double>(k - i) + 2.0)) - 2;
#pragma GCC unroll 4
        for (size_t n = 0; n < untested; ++n) phase += ratio;
        i += untested;
    }
    for (; i + 4 <= k; i += 4) {
        phase += ratio;
        if (phase >= 1.0) return i += 1, true;
        phase += ratio;
        if (phase >= 1.0) return i += 2, true;
        phase += ratio;
        if (phase >= 1.0) return i += 3, true;
        phase += ratio;
        if (phase >= 1.0) return i += 4, true;
    }
    while (i < k) {
        ++i;
        phase += ratio;
        if (phase >= 1.0) return true;
    }
    return false;
}

}  // namespace

// The sample points of k zero samples (silent in run_cycles): the sums stay,
// the cycles are counted.
void SidNew::count_silent_samples(size_t k) {
    double phase = phase_;
    for (size_t i = 0; i < k;) {
        const size_t first = i;
        const bool at_point = step_to_sample_point(phase, ratio_, i, k);
        acc_count_ += static_cast<uint32_t>(i - first);
        if (!at_point) break;
        current_sample_ = 0.0f;
        emit_sample();
        phase -= 1.0;
    }
    phase_ = phase;
    if (k > 0) current_sample_ = 0.0f;
}

// The cycle samples of span_[1] into the running sums, and a sample out at
// every sample point.
void SidNew::sum_samples(size_t k) {
    // At volume 0 or 15 the volume sum grows by 0 or 1 a cycle; from a whole
    // number (below 2^53) each of those additions is exact, so it can be
    // added up once per sample.
    const bool whole = (volume_ == 0 || volume_ == 15) && acc_volume_ == std::floor(acc_volume_) &&
                       acc_volume_ < 9007199254740992.0;
    if (per_voice_) sum_samples_as<true, false>(k);
    else if (whole) sum_samples_as<false, true>(k);
    else sum_samples_as<false, false>(k);
}

// Without the per-voice sums their stores stay out of the loop: stored side
// by side with acc_volume_, they had it packed into a vector register.
template <bool PerVoice, bool WholeVolume>
void SidNew::sum_samples_as(size_t k) {
    const float* samples = span_[1].data();
    const double vol = static_cast<double>(volume_) / 15.0;
    const double ratio = ratio_;
    const float mg = master_gain_;
    const float* s1 = span_[2].data();
    const float* s2 = span_[3].data();
    const float* s3 = span_[4].data();
    double phase = phase_;
    double sum = acc_sum_;
    uint32_t count = acc_count_;
    double vsum = acc_volume_;
    double pv1 = acc_voice_[0], pv2 = acc_voice_[1], pv3 = acc_voice_[2];

    for (size_t i = 0; i < k;) {
        // The cycles up to the next sample point, with no call among them:
        // the phase first, then the sums in the same order.
        const size_t first = i;
        const bool at_point = step_to_sample_point(phase, ratio, i, k);
#pragma GCC unroll 4
        for (size_t j = first; j < i; ++j) {
            sum += samples[j];
            if constexpr (!WholeVolume) vsum += vol;
            if constexpr (PerVoice) {
                pv1 += s1[j] * mg;
                pv2 += s2[j] * mg;
                pv3 += s3[j] * mg;
            }
        }
        count += static_cast<uint32_t>(i - first);
        if constexpr (WholeVolume) vsum += static_cast<double>(i - first) * vol;
        while (at_point && phase >= 1.0) {
            acc_sum_ = sum;
            acc_count_ = count;
            acc_volume_ = vsum;
            if constexpr (PerVoice) acc_voice_ = {pv1, pv2, pv3};
            current_sample_ = samples[i - 1];
            emit_sample();
            sum = vsum = pv1 = pv2 = pv3 = 0.0;
            count = 0;
            phase -= 1.0;
        }
    }

    phase_ = phase;
    acc_sum_ = sum;
    acc_count_ = count;
    acc_volume_ = vsum;
    if constexpr (PerVoice) acc_voice_ = {pv1, pv2, pv3};
    if (k > 0) current_sample_ = samples[k - 1];
}

// Every state of the output path and what comes in is +0 (the bits, not
// just the value): each step below then gives +0 again, so the sample is +0
// and nothing moves.
bool SidNew::output_path_settled() const {
    auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    auto wide = [](double d) { return std::bit_cast<uint64_t>(d); };
    // Sound coming in: known at once.
    if (acc_count_ == 0 || wide(acc_sum_) != 0) return false;
    const uint32_t states = bits(vs1_) | bits(vs2_) | bits(vs2_prev_) | bits(vh_) | bits(y1_) | bits(y2_) |
                            bits(stage_) | bits(dc_z_) | bits(dc_prev_);
    uint64_t sums = wide(acc_volume_);
    if (per_voice_) sums |= wide(acc_voice_[0]) | wide(acc_voice_[1]) | wide(acc_voice_[2]);
    return (states | sums) == 0;
}

void SidNew::emit_sample() {
    if (output_path_settled()) {
        for (int r = 0; r < (per_voice_ ? 4 : 1); ++r) burst_[r][burst_len_] = 0.0f;
        ++burst_len_;
        acc_count_ = 0;
        return;
    }
    double avg, v;
    if (acc_count_ > 0) {
        avg = acc_sum_ / acc_count_;
        v = acc_volume_ / acc_count_;
    } else {
        avg = current_sample_;
        v = static_cast<double>(volume_) / 15.0;
    }
    // A change of the volume nibble alone moves the output: the chip's DC
    // offset follows the volume, which is what sample players rely on.
    vs1_ = static_cast<float>(v) * (1.0f - c2_) + vs1_ * c2_;
    vs2_ = vs1_ * (1.0f - c2_) + vs2_ * c2_;
    vh_ = c20_ * (vs2_ + vh_ - vs2_prev_);
    vs2_prev_ = vs2_;
    const float x = static_cast<float>(avg) + volume_step_amount_ * vh_;
    y1_ = x * (1.0f - out_a_) + y1_ * out_a_;
    y2_ = y1_ * (1.0f - out_b_) + y2_ * out_b_;
    const float drive = model_ == MOS8580 ? 1.06f : 1.02f;
    stage_ = stage_gain_ * soft_clip(drive * y2_) + stage_pole_ * stage_;
    dc_z_ = dc_d_ * (stage_ + dc_z_ - dc_prev_);
    dc_prev_ = stage_;
    const size_t i = burst_len_;
    burst_[0][i] = std::clamp(dc_z_, -1.0f, 1.0f);
    if (per_voice_) {
        const float step = volume_step_amount_ * vh_ / 3.0f;
        for (int k = 0; k < 3; ++k) {
            const double a = acc_count_ > 0 ? acc_voice_[k] / acc_count_ : 0.0;
            burst_[k + 1][i] = std::clamp(static_cast<float>(a) + step, -1.0f, 1.0f);
        }
    }
    ++burst_len_;
    acc_sum_ = 0.0;
    acc_count_ = 0;
    acc_volume_ = 0.0;
    acc_voice_.fill(0.0);
}

void SidNew::settle_volume_step() {
    const double v = static_cast<double>(volume_) / 15.0;
    vs1_ = vs2_ = vs2_prev_ = static_cast<float>(v);
    // The cycles summed toward the next sample count at this volume too.
    acc_volume_ = v * acc_count_;
}

void SidNew::settle_output() {
    // The volume's step has long passed: both of its low-passes stand at the
    // present volume and its high-pass has decayed.
    settle_volume_step();
    vh_ = 0.0f;
    // The output filters and the stage hold the present sample; the DC
    // blocker has taken it away.
    y1_ = y2_ = current_sample_;
    const float drive = model_ == MOS8580 ? 1.06f : 1.02f;
    stage_ = stage_gain_ * soft_clip(drive * y2_) / (1.0f - stage_pole_);
    dc_prev_ = stage_;
    dc_z_ = 0.0f;
    acc_sum_ = 0.0;
    acc_count_ = 0;
    acc_volume_ = 0.0;
    acc_voice_.fill(0.0);
    std::lock_guard<std::mutex> lock(ring_mutex_);
    ring_read_ = ring_write_ = ring_count_ = 0;
}

void SidNew::queue_burst() {
    std::lock_guard<std::mutex> lock(ring_mutex_);
    const size_t cap = ring_capacity_;
    size_t m = burst_len_;
    size_t src = 0;
    if (m >= cap) {
        ring_read_ = ring_write_ = ring_count_ = 0;
        src = m - cap;
        m = cap;
    } else if (m > cap - ring_count_) {
        const size_t drop = m - (cap - ring_count_);
        ring_read_ = (ring_read_ + drop) % cap;
        ring_count_ -= drop;
    }
    const int rings = per_voice_ ? 4 : 1;
    for (int r = 0; r < rings; ++r) {
        if (rings_[r].size() != cap) continue;
        const float* in = burst_[r].data() + src;
        const size_t first = std::min(m, cap - ring_write_);
        std::memcpy(rings_[r].data() + ring_write_, in, first * sizeof(float));
        if (m > first) std::memcpy(rings_[r].data(), in + first, (m - first) * sizeof(float));
    }
    ring_write_ = (ring_write_ + m) % cap;
    ring_count_ += m;
    if (ring_count_ > latency_limit_) {
        const size_t drop = ring_count_ - latency_limit_;
        ring_read_ = (ring_read_ + drop) % cap;
        ring_count_ = latency_limit_;
    }
}

size_t SidNew::read_samples(float* out, size_t count) {
    if (!out || count == 0) return 0;
    std::lock_guard<std::mutex> lock(ring_mutex_);
    const size_t cap = ring_capacity_;
    const size_t take = std::min(count, ring_count_);
    const size_t first = std::min(take, cap - ring_read_);
    std::memcpy(out, rings_[0].data() + ring_read_, first * sizeof(float));
    if (take > first) std::memcpy(out + first, rings_[0].data(), (take - first) * sizeof(float));
    ring_read_ = (ring_read_ + take) % cap;
    ring_count_ -= take;
    std::fill(out + take, out + count, 0.0f);
    return count;
}

size_t SidNew::read_samples_per_voice(float* first, float* second, float* third, size_t count) {
    if (!first || !second || !third || count == 0) return 0;
    if (!per_voice_) {
        read_samples(first, count);
        for (size_t i = 0; i < count; ++i) {
            const float v = first[i] * (1.0f / 3.0f);
            first[i] = second[i] = third[i] = v;
        }
        return count;
    }
    std::lock_guard<std::mutex> lock(ring_mutex_);
    const size_t cap = ring_capacity_;
    const size_t take = std::min(count, ring_count_);
    float* outs[3] = {first, second, third};
    for (int r = 0; r < 3; ++r) {
        const std::vector<float>& ring = rings_[r + 1];
        float* out = outs[r];
        if (ring.size() == cap) {
            const size_t a = std::min(take, cap - ring_read_);
            std::memcpy(out, ring.data() + ring_read_, a * sizeof(float));
            if (take > a) std::memcpy(out + a, ring.data(), (take - a) * sizeof(float));
            std::fill(out + take, out + count, 0.0f);
        } else {
            std::fill(out, out + count, 0.0f);
        }
    }
    ring_read_ = (ring_read_ + take) % cap;
    ring_count_ -= take;
    return count;
}

// ---------------------------------------------------------------------------
// State

namespace {

// Far above anything the filter and the output path hold (a few units at
// most): a larger or non-finite value is no state of this chip, and would
// stay in the filter for good.
constexpr double kMaxStateMagnitude = 1e6;

template <typename T>
constexpr size_t field_width() {
    if constexpr (std::is_enum_v<T>) return sizeof(std::underlying_type_t<T>);
    else return sizeof(T);
}

template <typename T>
uint64_t field_bits(const T& value) {
    if constexpr (std::is_enum_v<T>)
        return static_cast<uint64_t>(static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(value));
    else if constexpr (std::is_same_v<T, float>) return std::bit_cast<uint32_t>(value);
    else if constexpr (std::is_same_v<T, double>) return std::bit_cast<uint64_t>(value);
    else return static_cast<uint64_t>(value);
}

struct StateSizer {
    size_t size = 0;
    template <typename T>
    void whole(const T&, uint64_t, uint64_t = 0) { size += field_width<T>(); }
    template <typename T>
    void real(const T&, double = -kMaxStateMagnitude, double = kMaxStateMagnitude) { size += sizeof(T); }
    template <size_t N>
    void bytes(const std::array<uint8_t, N>&) { size += N; }
};

struct StateWriter {
    std::vector<uint8_t>& out;
    void put(uint64_t bits, size_t width) {
        for (size_t i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    }
    template <typename T>
    void whole(const T& value, uint64_t, uint64_t = 0) { put(field_bits(value), field_width<T>()); }
    template <typename T>
    void real(const T& value, double = 0.0, double = 0.0) { put(field_bits(value), sizeof(T)); }
    template <size_t N>
    void bytes(const std::array<uint8_t, N>& a) { out.insert(out.end(), a.begin(), a.end()); }
};

// Checks a block field by field and, with `apply`, stores it; `ok` falls at
// the first value the chip cannot hold.
struct StateReader {
    const std::vector<uint8_t>& in;
    bool apply;
    size_t at = 0;
    bool ok = true;
    uint64_t take(size_t width) {
        uint64_t bits = 0;
        for (size_t i = 0; i < width; ++i) bits |= uint64_t(in[at + i]) << (8 * i);
        at += width;
        return bits;
    }
    // An integer, flag or enum from `least` to `most`.
    template <typename T>
    void whole(T& field, uint64_t most, uint64_t least = 0) {
        const uint64_t bits = take(field_width<T>());
        ok = ok && bits >= least && bits <= most;
        if (!apply) return;
        if constexpr (std::is_same_v<T, bool>) field = bits != 0;
        else if constexpr (std::is_enum_v<T>) field = static_cast<T>(static_cast<std::underlying_type_t<T>>(bits));
        else field = static_cast<T>(bits);
    }
    // A finite value from `least` up to, not including, `most`.
    template <typename T>
    void real(T& field, double least = -kMaxStateMagnitude, double most = kMaxStateMagnitude) {
        T value;
        if constexpr (std::is_same_v<T, float>) value = std::bit_cast<float>(static_cast<uint32_t>(take(4)));
        else value = std::bit_cast<double>(take(8));
        ok = ok && std::isfinite(value) && value >= least && value < most;
        if (apply) field = value;
    }
    template <size_t N>
    void bytes(std::array<uint8_t, N>& a) {
        if (apply) std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), N, a.begin());
        at += N;
    }
};

}  // namespace

template <typename Chip, typename Fields>
void SidNew::state_fields(Chip& s, Fields& f) {
    f.whole(s.model_, MOS8580);
    f.bytes(s.regs_);
    for (auto& v : s.voices_) {
        f.whole(v.accumulator, kAccumulatorMask);
        f.whole(v.noise, 0x7FFFFF);
        f.whole(v.prev_source, 1);
        f.whole(v.env_state, kEnvRelease);
        f.whole(v.counter, 0xFF);
        f.whole(v.rate_counter, 0x7FFF);
        // The exponential divider counts below its longest period, 30, and
        // is never set to 0.
        f.whole(v.exp_counter, 29);
        f.whole(v.exp_period, 30, 1);
        f.whole(v.exp_last, 0xFF);
        f.whole(v.hold_zero, 1);
        f.whole(v.wave_index, kSilentWave);
        f.real(v.output);
    }
    f.real(s.lp_);
    f.real(s.bp_);
    // OSC3 stays as it was when voice 3's registers change until the next
    // clocked cycle.
    f.whole(s.osc3_, 0xFF);
    f.whole(s.osc3_valid_, 1);
    f.whole(s.owed_cycles_, kMaxCatchUpCycles);
    // The resampler: the phase toward the next output sample and what the
    // cycles since the last one added up.
    f.real(s.phase_, 0.0, 1.0);
    f.real(s.acc_sum_);
    f.whole(s.acc_count_, kMaxCatchUpCycles);
    f.real(s.acc_volume_);
    for (auto& sum : s.acc_voice_) f.real(sum);
    f.real(s.current_sample_);
    // The output path: the volume step's filters, the two low-passes, the
    // output stage and the DC blocker.
    for (auto* state : {&s.vs1_, &s.vs2_, &s.vs2_prev_, &s.vh_, &s.y1_, &s.y2_, &s.stage_, &s.dc_z_, &s.dc_prev_})
        f.real(*state);
}

void SidNew::take_register_shadow() {
    cutoff_ = static_cast<uint16_t>((regs_[0x15] & 7) | (regs_[0x16] << 3));
    resonance_ = regs_[0x17] >> 4;
    routing_ = regs_[0x17] & 0x0F;
    const uint8_t mode = regs_[0x18];
    low_pass_ = mode & kModeLowPass;
    band_pass_ = mode & kModeBandPass;
    high_pass_ = mode & kModeHighPass;
    volume_ = mode & 0x0F;
}

bool SidNew::save_state(std::ostream& out) const {
    std::vector<uint8_t> block;
    StateWriter writer{block};
    state_fields(*this, writer);
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    return out.good();
}

bool SidNew::load_state(std::istream& in) {
    StateSizer sizer;
    state_fields(std::as_const(*this), sizer);
    std::vector<uint8_t> block(sizer.size);
    in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
    if (static_cast<size_t>(in.gcount()) != block.size()) return false;
    StateReader check{block, false};
    state_fields(*this, check);
    if (!check.ok) return false;
    StateReader reader{block, true};
    state_fields(*this, reader);

    dac_ = dac_table(model_);
    for (size_t i = 0; i < voices_.size(); ++i) voices_[i].take_registers(regs_.data() + 7 * i);
    take_register_shadow();
    update_filter_params();
    update_output_coefficients();
    update_master_gain();
    // The cycles an older block owes are the voices' time as much as the
    // rest: they are taken now, before the chip goes on.
    if (owed_cycles_ > 0) advance_voices(std::exchange(owed_cycles_, 0));
    drop_follower();
    pending_.store(0, std::memory_order_relaxed);
    burst_len_ = 0;
    std::lock_guard<std::mutex> lock(ring_mutex_);
    ring_read_ = ring_write_ = ring_count_ = 0;
    return true;
}
