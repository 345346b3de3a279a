#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/chips/sid.h"

// Cycle-based MOS 6581 / 8580 model producing float samples at the host rate.
// The machine catches it up with execute_until(); between catch-ups it keeps
// the samples in a ring that the audio mix drains.
class SidNew final : public Sid {
public:
    enum QualityProfile : uint8_t { kQualityNormal = 0, kQualitySimpler = 1 };

    enum EnvelopeState : uint8_t {
        kEnvIdle = 0,
        kEnvAttack = 1,
        kEnvDecay = 2,
        kEnvSustain = 3,
        kEnvRelease = 4,
    };

    // Control register bits (voice register +4).
    static constexpr uint8_t kCtrlGate = 0x01;
    static constexpr uint8_t kCtrlSync = 0x02;
    static constexpr uint8_t kCtrlRing = 0x04;
    static constexpr uint8_t kCtrlTest = 0x08;
    // $18 bits.
    static constexpr uint8_t kModeLowPass = 0x10;
    static constexpr uint8_t kModeBandPass = 0x20;
    static constexpr uint8_t kModeHighPass = 0x40;
    static constexpr uint8_t kModeVoice3Off = 0x80;

    static constexpr uint32_t kAccumulatorMask = 0xFFFFFF;
    static constexpr uint32_t kNoiseResetValue = 0x7FFFF8;
    static constexpr uint64_t kMaxCatchUpCycles = 2'000'000;

    // Envelope rate-counter periods by rate nibble.
    static constexpr std::array<uint16_t, 16> kEnvRatePeriods = {
        9, 32, 63, 95, 149, 220, 267, 313, 392, 977, 1954, 3126, 3907, 11720, 19532, 31251};

    // Waveform results are indices into a shape table: class * 4096 + 12-bit
    // code, or kSilentWave for "no waveform" (test bit, or no waveform bit).
    static constexpr uint32_t kSilentWave = 4 * 4096;
    enum WaveClass : uint32_t {
        kClassSingle = 0,      // one of triangle, sawtooth, pulse
        kClassCombined = 1,    // two or three of them
        kClassNoise = 2,       // noise alone
        kClassNoiseMixed = 3,  // noise with others
    };

    class Voice {
    public:
        // Registers.
        uint16_t frequency = 0;
        float f = 1e-9f;           // frequency / 2^24, at least 1e-9
        float inv_f = 1e9f;
        bool high_freq = false;    // oscillator at 1800 Hz or more
        uint16_t pulse_width = 0;
        uint16_t pulse_clamped = 0x010;
        float pulse_frac = 16.0f / 4096.0f;
        float pwb = 16.0f / 4096.0f;
        uint8_t control = 0;
        uint8_t waveform = 0;      // control >> 4
        uint8_t wave_count = 0;
        bool gate = false;
        bool sync = false;
        bool ring = false;
        bool test = false;
        uint8_t attack_decay = 0;
        uint8_t sustain_release = 0;
        uint8_t sustain_level = 0;
        uint16_t attack_period = 9;
        uint16_t decay_period = 9;
        uint16_t release_period = 9;

        // Oscillator.
        uint32_t accumulator = 0;
        uint32_t noise = kNoiseResetValue;
        uint16_t noise_code = 0xFEF;  // 12-bit noise output of the register ($7FFFF8 gives $FEF)
        bool prev_source = false;

        // Envelope.
        EnvelopeState env_state = kEnvIdle;
        uint8_t counter = 0;
        uint16_t rate_counter = 0;
        uint8_t exp_counter = 0;
        uint8_t exp_period = 1;
        uint8_t exp_last = 0xFF;
        bool hold_zero = false;
        float level = 0.0f;

        // Last waveform computed by clock().
        uint32_t wave_index = kSilentWave;
        float output = 0.0f;  // set by clock()

        double clock_hz = 985248.0;

        void reset();
        // reg 0-6 within the voice.
        void write_register(int reg, uint8_t value);
        // The seven registers as they stand, without the envelope's edges a
        // write of them makes; the values that follow from them and from
        // the oscillator and envelope are made again.
        void take_registers(const uint8_t* regs);

        // One cycle: envelope, oscillator, waveform. d has no effect. source_bit
        // is bit 23 of the modulating voice's accumulator. Returns the output.
        float clock(double d, bool source_bit, uint8_t quality, ChipModel model,
                    const float* dac, bool voice3);

        // Last computed waveform value in -1..1 (0 without a waveform).
        float raw_value() const;
        uint16_t code() const;  // 12-bit code of the last waveform, 2047 without one
        // The waveform generator's 12-bit digital output, which OSC3 reads.
        uint16_t waveform_output(ChipModel model) const;

        [[gnu::always_inline]] inline void step_envelope();
        [[gnu::always_inline]] inline void step_oscillator(uint32_t source_bit);
        template <int Q, int M, int W = -1, int HF = -1>
        [[gnu::always_inline]] inline uint32_t wave_index_for_state() const;

        // Span synthesis: the same steps taken many cycles at a time.
        [[gnu::always_inline]] inline void step_free_oscillator();  // without TEST and sync
        inline void advance_free_oscillator(uint64_t k);
        inline void advance_oscillator(uint64_t k);  // k cycles without sync
        // No step moves the counter: idle, or held at the sustain level.
        bool envelope_resting() const {
            return env_state == kEnvIdle || (env_state == kEnvSustain && counter <= sustain_level);
        }
        inline size_t advance_envelope(size_t max);

    private:
        [[gnu::always_inline]] inline void shift_noise();
        inline void hold_in_test();
        void update_frequency();
        void update_pulse();
        void update_noise_code();
        void take_control(uint8_t value);
        void update_rates();
    };

    // Bit 23 of a voice's source through a span: from the source's
    // accumulator as the span began while it runs free, or as the source
    // recorded it step by step when hard sync moves it. lag is 1 when the
    // voice sees the bit of the cycle before.
    struct SourceBits {
        uint32_t accumulator;
        uint32_t frequency;
        bool test;
        uint32_t lag;
        const uint8_t* recorded = nullptr;  // [0] before the span, [n] after step n
        SourceBits(const Voice& v, uint32_t lag_)
            : accumulator(v.accumulator), frequency(v.frequency), test(v.test), lag(lag_) {}
        // The bit the voice sees on its step-th step of the span (from 1).
        bool bit23(uint64_t step) const {
            const uint64_t n = step - lag;
            if (recorded) return recorded[n] != 0;
            const uint32_t a = n == 0 ? accumulator
                               : test ? 0u
                                      : static_cast<uint32_t>((accumulator + n * frequency) & kAccumulatorMask);
            return (a >> 23) != 0;
        }
    };

    SidNew(double clock_hz, double sample_rate_hz, ChipModel model);
    SidNew(const SidNew&) = delete;
    SidNew& operator=(const SidNew&) = delete;
    ~SidNew() override;

    // Written directly by the machine; read by every voice's clock.
    QualityProfile quality = kQualityNormal;
    // Voices synthesised span by span, one after the other, into the
    // filter's input directly, and only the heard filter outputs summed;
    // off, every batch takes the cycle loop and the full mix, and warp
    // without sound steps the voices cycle by cycle.
    bool shortcuts = true;

    void reset() override;
    uint8_t read_register(uint16_t address) override;
    // OSC3 and ENV3 of a later cycle than the last clocked one come from a
    // copy of the oscillators and voice 3's envelope stepped there, so a
    // program reading them often does not cut the sound into short batches;
    // the chip itself is caught up only for the other registers.
    uint8_t read_register_at(uint16_t address, uint64_t cycle) override;
    void write_register(uint16_t address, uint8_t value) override;
    void update() override;
    void add_cycles(uint32_t count) override;
    void execute_until(uint64_t cycle) override;
    void set_last_executed_cycle(uint64_t cycle) override;
    void set_warp_mode(bool on) override;
    void set_warp_audio_enabled(bool on) override;
    void set_per_voice_output_enabled(bool on) override;
    ChipModel getChipModel() const override { return model_; }
    void setChipModel(ChipModel model) override;
    uint8_t master_volume() const override { return volume_; }
    uint32_t queued_samples() const override;
    double sample_rate_hz() const override { return sample_rate_; }
    size_t read_samples(float* out, size_t count) override;
    size_t read_samples_per_voice(float* first, float* second, float* third,
                                  size_t count) override;
    void get_voice_debug(VoiceMeter* meters) const override;
    void set_voice_mask(uint8_t mask) override { voice_mask_ = mask & 7; }
    uint8_t get_voice_mask() const override { return voice_mask_; }
    void settle_output() override;
    bool save_state(std::ostream& out) const override;
    bool load_state(std::istream& in) override;

    // Inspection for tests, meters and tools.
    const Voice& voice(int index) const { return voices_[index]; }
    double clock_hz() const { return clock_; }
    uint64_t last_executed_cycle() const { return last_cycle_; }
    // Cutoff the filter runs at, in Hz, for the present $15/$16.
    double filter_cutoff_hz() const { return cutoff_hz_; }
    size_t ring_capacity() const { return ring_capacity_; }
    size_t latency_limit() const { return latency_limit_; }
    bool per_voice_output_enabled() const { return per_voice_; }

    // A voice's waveform index as the cycle loop computes it (waveform bits
    // and high-frequency flag fixed at compile time) and with both read at
    // run time, for the present quality and model; the tests compare them.
    uint32_t wave_index_as_run(int voice) const;
    uint32_t wave_index_general(int voice) const;

    // DAC transfer of a model: 4096 entries, code -> -1..1.
    static const float* dac_table(ChipModel model);
    static void build_dac_lut(ChipModel model, float* out);

private:
    // Everything the chip keeps from one cycle to the next, in the order of
    // the state block, each with the values it can hold; save_state,
    // load_state and the block's size walk this one list. What follows from
    // these (the registers' parts, filter and output coefficients, the DAC)
    // is made again on loading; the caches for OSC3 and ENV3 reads and the
    // queued samples are dropped.
    template <typename Chip, typename Fields>
    static void state_fields(Chip& chip, Fields& fields);
    // The filter and volume settings from the register shadow.
    void take_register_shadow();

    void generate_samples(uint64_t n);
    template <int Q, int M>
    void run_cycles(uint64_t n);
    template <int Q, int M>
    void synthesise_cycles(size_t k);
    int span_order() const;
    template <int Q, int M>
    void synthesise_spans(size_t k, bool routed, size_t first, bool outputs);
    template <int Q, int M>
    static void synthesise_voice(Voice& v, bool audible, const float* shape, float* out, size_t k, bool add,
                                 const SourceBits& source, uint8_t* bits);
    void split_voices(size_t k);
    static constexpr int kAnyOutput = -1;
    template <int M>
    void mix_span(size_t k, bool routed);
    template <int Out>
    void run_filter(size_t k);
    void settle_filter(size_t n);
    void sum_samples(size_t k);
    void count_silent_samples(size_t k);
    template <bool PerVoice, bool WholeVolume>
    void sum_samples_as(size_t k);
    uint8_t audible_voices() const;
    bool filter_running() const;
    [[gnu::always_inline]] inline void step_voices();
    void advance_voices(uint64_t n);
    // An oscillator's course through a span of steps, as the voice it is
    // the source of reads it: its accumulator before the span and the steps
    // after which hard sync left it at 0.
    struct OscillatorPath {
        uint32_t start = 0;
        uint32_t frequency = 0;
        bool test = false;
        std::vector<uint64_t> resets;
        bool bit23(uint64_t step) const;
        uint64_t next_rise(uint64_t after, uint64_t last, size_t& segment) const;
    };
    static void advance_synced(Voice& v, bool seen_before, const OscillatorPath& source, uint64_t lag, uint64_t n,
                               OscillatorPath& own);
    bool advance_oscillators(std::array<Voice, 3>& voices, uint64_t n);
    void emit_sample();
    bool output_path_settled() const;
    // In warp without sound the voices run on, oscillators and envelopes,
    // and nothing is mixed or queued.
    bool voices_only() const { return warp_ && !warp_audio_; }
    // The volume step's low-passes at the present volume, as long after a
    // write, and the cycles toward the next sample at it too; what their
    // high-pass holds is left to decay.
    void settle_volume_step();
    void queue_burst();
    void update_filter_params();
    void update_output_coefficients();
    void update_master_gain();
    void freeze_osc3();
    uint8_t osc3_of(const Voice& v) const;
    uint8_t osc3_combined(const Voice& v) const;
    const Voice& follow_voice3(uint64_t steps);
    void open_voice3_window(const Voice& v3);
    void drop_follower() {
        follower_.valid = false;
        voice3_window_.open = false;
    }
    static bool plain_wave(uint8_t waveform) {
        return waveform == 1 || waveform == 2 || waveform == 4 || waveform == kNoiseWave;
    }
    const Voice& follow_voice3_slow(uint64_t steps);
    void allocate_rings_locked();
    void ensure_burst_capacity(uint64_t cycles);

    double clock_;
    double sample_rate_;
    ChipModel model_;
    const float* dac_ = nullptr;

    std::array<Voice, 3> voices_{};
    std::array<uint8_t, 32> regs_{};

    uint8_t volume_ = 0;
    uint16_t cutoff_ = 0;
    uint8_t resonance_ = 0;
    uint8_t routing_ = 0;
    bool low_pass_ = false;
    bool band_pass_ = false;
    bool high_pass_ = false;
    double cutoff_hz_ = 0.0;
    float filter_g_ = 0.0f;
    float filter_k_ = 1.0f;
    float filter_a1_ = 1.0f;
    float lp_ = 0.0f;
    float bp_ = 0.0f;
    float master_gain_ = 0.0f;
    float volume_step_amount_ = 0.0f;  // by model
    float external_input_ = 0.0f;

    // OSC3 as of the last clocked cycle; recomputed on demand after clocking.
    uint8_t osc3_ = 0;
    bool osc3_valid_ = true;

    // The voices as they stand `steps` cycles after the last clocked one
    // (from), for OSC3 and ENV3 reads between catch-ups: voice 3's oscillator
    // and envelope, and the other oscillators as far as voice 3 reads their
    // bit 23. Valid until the chip is clocked, written or reset.
    struct Voice3Follower {
        std::array<Voice, 3> voices{};
        uint64_t from = 0;
        uint64_t steps = 0;
        bool valid = false;
        // No hard sync anywhere, voice 3 neither ring-modulated nor held by
        // TEST: its oscillator alone runs, in closed form. Fixed until the
        // registers change, which drops the follower.
        bool alone = false;
    };
    Voice3Follower follower_;

    // Sample rings: [0] the mix, [1..3] the voices while per-voice output is on.
    mutable std::mutex ring_mutex_;
    size_t ring_capacity_ = 0;
    size_t latency_limit_ = 0;
    std::array<std::vector<float>, 4> rings_{};
    size_t ring_read_ = 0;
    size_t ring_write_ = 0;
    size_t ring_count_ = 0;

    std::atomic<uint32_t> pending_{0};
    uint64_t last_cycle_ = 0;
    // Cycles a block of an older version owes its voices: there the chip
    // stood still in warp without sound until the program read OSC3 or ENV3.
    // Taken on loading; 0 in every block written now.
    uint64_t owed_cycles_ = 0;

    double ratio_ = 0.0;
    double acc_sum_ = 0.0;
    uint32_t acc_count_ = 0;
    double acc_volume_ = 0.0;
    std::array<double, 3> acc_voice_{};
    float current_sample_ = 0.0f;
    // Apart from acc_sum_: stored side by side, the two were packed into one
    // vector register through the whole mix loop.
    double phase_ = 0.0;

    bool warp_ = false;
    bool warp_audio_ = false;
    bool per_voice_ = false;
    uint8_t voice_mask_ = 7;

    // Output path coefficients and states.
    float c2_ = 0.0f, c20_ = 0.0f;
    float out_a_ = 0.0f, out_b_ = 0.0f;
    float dc_d_ = 0.0f;
    float stage_pole_ = 0.0f, stage_gain_ = 0.0f;
    float vs1_ = 0.0f, vs2_ = 0.0f, vs2_prev_ = 0.0f, vh_ = 0.0f;
    float y1_ = 0.0f, y2_ = 0.0f;
    float stage_ = 0.0f;
    float dc_z_ = 0.0f, dc_prev_ = 0.0f;

    std::array<std::vector<float>, 4> burst_{};
    size_t burst_len_ = 0;

    // One span: the filter's input (then its heard output), the direct sum
    // (then the cycle samples) and the three voices' outputs.
    static constexpr size_t kSpanCycles = 512;
    std::array<std::array<float, kSpanCycles>, 5> span_{};
    // Each voice's bit 23 before the span and after every step of it, kept
    // while it steps cycle by cycle.
    std::array<std::array<uint8_t, kSpanCycles + 1>, 3> source_bits_{};
    // The oscillators' courses while advance_oscillators runs.
    std::array<OscillatorPath, 3> paths_{};
};
