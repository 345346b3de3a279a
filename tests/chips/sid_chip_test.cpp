/*
 * Tests of the SID emulation through the sidtest Chip wrapper: register read-back and mirroring,
 * what reset keeps, the sample ring's limits, that batching and warp leave samples and voice state
 * unchanged, filter cutoff curves and slopes, and output levels. Most tests write registers,
 * advance the chip by cycles with run, then read queued samples or render audio and measure it
 * with the local Goertzel, band, peak and RMS helpers. The warp tests feed several chips identical
 * writes at identical cycles and require identical reads, voice state or samples.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "tests/chips/sid_test_util.h"

using namespace sidtest;

namespace {

// Power of one frequency in a block (Goertzel).
double tone_power(const std::vector<float>& x, size_t begin, double hz) {
    // w is the target frequency in radians per sample at kRate; the recurrence below filters the
    // block through that one bin.
    const double w = 2.0 * std::numbers::pi * hz / kRate;
    const double coeff = 2.0 * std::cos(w);
    double s1 = 0.0, s2 = 0.0;
    for (size_t i = begin; i < x.size(); ++i) {
        const double s0 = x[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // Squared magnitude of the single DFT bin over x from begin to the end; it grows with block
    // length, so callers only compare ratios between blocks of equal length.
    return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

double band_power(const std::vector<float>& x, double lo_hz, double hi_hz) {
    double sum = 0.0;
    const int bins = 40;
    // 40 probe frequencies from lo_hz to hi_hz inclusive (i = 39 gives hi_hz), each measured from
    // a quarter of the way in, skipping the note's start; the mean evens out the bin-to-bin
    // scatter of noise.
    for (int i = 0; i < bins; ++i) sum += tone_power(x, x.size() / 4, lo_hz + (hi_hz - lo_hz) * i / (bins - 1));
    return sum / bins;
}

float peak_from(const std::vector<float>& x, size_t begin = 0) {
    float p = 0.0f;
    // 0 for an empty range.
    for (size_t i = begin; i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

double rms(const std::vector<float>& x, size_t begin) {
    double sum = 0.0;
    for (size_t i = begin; i < x.size(); ++i) sum += double(x[i]) * x[i];
    // begin must lie below x.size(), or there are no samples to average.
    return std::sqrt(sum / double(x.size() - begin));
}

void play_voice(Chip& c, uint8_t base, uint16_t freq, uint8_t control) {
    // Starts a note on the voice at base: pulse width $800, attack and decay 0, sustain 15 with
    // release 0, and the control byte with the gate bit 0x01 forced on.
    c.set_freq(base, freq);
    c.set_pw(base, 0x800);
    c.write(base + kAd, 0x00);
    c.write(base + kSr, 0xF0);
    c.write(base + kCtrl, control | 0x01);
}

}  // namespace

TEST(SidChip, RegisterReadBack) {
    Chip c;
    // Each register 0 to $18 gets its own value $40 + r, so a read that returns a neighbour's
    // value shows.
    for (uint8_t r = 0; r <= 0x18; ++r) c.write(r, static_cast<uint8_t>(0x40 + r));
    c.write(0x1D, 0x5A);
    c.run(100);
    for (uint8_t r = 0; r <= 0x18; ++r) EXPECT_EQ(c.read(r), 0x40 + r) << int(r);
    EXPECT_EQ(c.read(0x19), 0xFF);
    EXPECT_EQ(c.read(0x1A), 0xFF);
    EXPECT_EQ(c.read(0x1D), 0x5A);
    // Addresses mirror every 32 bytes.
    EXPECT_EQ(c.sid.read_register(0xD5E0 + 0x04), 0x44);
    // After reset, reads at $D404, $D41B and $D41C give zero, through the full addresses.
    c.sid.reset();
    EXPECT_EQ(c.sid.read_register(0xD404), 0x00);
    EXPECT_EQ(c.sid.read_register(0xD41B), 0x00);
    EXPECT_EQ(c.sid.read_register(0xD41C), 0x00);
}

TEST(SidChip, ResetKeepsModelQualityMaskAndFlags) {
    Chip c(Sid::MOS8580, SidNew::kQualitySimpler);
    c.sid.set_voice_mask(0x0D);
    c.sid.set_per_voice_output_enabled(true);
    c.sid.reset();
    EXPECT_EQ(c.sid.getChipModel(), Sid::MOS8580);
    EXPECT_EQ(c.sid.quality, SidNew::kQualitySimpler);
    // The voice mask keeps its low three bits: $0D becomes $05.
    EXPECT_EQ(c.sid.get_voice_mask(), 0x05);
    EXPECT_TRUE(c.sid.per_voice_output_enabled());
    // Reset returns the cycle counter to zero.
    EXPECT_EQ(c.sid.last_executed_cycle(), 0u);
}

TEST(SidChip, SampleRingSizesAndLatencyLimit) {
    Chip c;
    EXPECT_EQ(c.sid.ring_capacity(), 15434u);
    EXPECT_EQ(c.sid.latency_limit(), 5292u);
    EXPECT_DOUBLE_EQ(c.sid.sample_rate_hz(), 44100.0);

    // 19656 cycles is the frame length used throughout; the samples queued follow the ratio of
    // 44100 Hz to kPalClock.
    c.run(19656);
    const uint32_t one_frame = c.sid.queued_samples();
    EXPECT_NEAR(one_frame, 19656 * 44100.0 / kPalClock, 1.0);
    std::vector<float> buf(2000, 7.0f);
    // 2000 samples are asked for and 2000 reported even though fewer were queued; the read empties
    // the ring and pads the tail with zeros.
    EXPECT_EQ(c.sid.read_samples(buf.data(), 2000), 2000u);
    EXPECT_EQ(c.sid.queued_samples(), 0u);
    EXPECT_EQ(buf[1999], 0.0f) << "the rest is filled with silence";

    // A burst larger than the ring, then the latency cut.
    c.run(400000);
    // A burst well beyond the ring is cut back to latency_limit samples, and another frame of
    // running stays at that limit.
    EXPECT_EQ(c.sid.queued_samples(), 5292u);
    c.run(19656);
    EXPECT_EQ(c.sid.queued_samples(), 5292u);

    // The catch-up is capped at 2,000,000 cycles.
    Chip d;
    // One run of 5,000,000 cycles: the cycle counter still reaches the target while the queue
    // stops at the same limit.
    d.run(5'000'000);
    EXPECT_EQ(d.sid.last_executed_cycle(), 5'000'000u);
    EXPECT_EQ(d.sid.queued_samples(), 5292u);
    // A null buffer or a zero count returns 0.
    EXPECT_EQ(d.sid.read_samples(nullptr, 10), 0u);
    EXPECT_EQ(d.sid.read_samples(buf.data(), 0), 0u);
}

TEST(SidChip, ExecuteUntilIgnoresThePastAndUpdateUsesPendingCycles) {
    Chip c;
    c.run(1000);
    const uint32_t q = c.sid.queued_samples();
    // Cycle 500 is already behind the chip, so nothing new is queued.
    c.sid.execute_until(500);
    EXPECT_EQ(c.sid.queued_samples(), q);
    // add_cycles banks cycles and update renders them: 44100 cycles add about 44100 × 44100 /
    // kPalClock samples.
    c.sid.add_cycles(44100);
    c.sid.update();
    EXPECT_NEAR(c.sid.queued_samples(), q + 44100 * 44100.0 / kPalClock, 1.0);
    // With the counter moved forward by hand, execute_until ends exactly at its target.
    c.sid.set_last_executed_cycle(10'000'000);
    c.sid.execute_until(10'000'100);
    EXPECT_EQ(c.sid.last_executed_cycle(), 10'000'100u);
}

TEST(SidChip, BatchSizeDoesNotChangeTheOutput) {
    // Catching up in one go or in many small steps gives identical samples.
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        Chip a(model), b(model);
        a.sid.set_per_voice_output_enabled(true);
        b.sid.set_per_voice_output_enabled(true);
        std::mt19937 rng(99);
        for (int frame = 0; frame < 12; ++frame) {
            for (int w = 0; w < 6; ++w) {
                const uint8_t reg = static_cast<uint8_t>(rng() % 25);
                const uint8_t value = static_cast<uint8_t>(rng());
                // A random register 0 to 24 and a random cycle inside each frame; a cycle not
                // after the previous write is skipped, so writes stay in order.
                const uint64_t at = frame * 19656ull + rng() % 19656;
                if (at <= a.now) continue;
                // Chip a sets now straight to the write's cycle, while b gets there in runs of 1
                // to 97 cycles; equal samples show that how the cycles are split does not matter.
                a.now = at;
                a.write(reg, value);
                while (b.now < at) b.run(std::min<uint64_t>(at - b.now, 1 + rng() % 97));
                b.write(reg, value);
            }
            const uint64_t end = (frame + 1) * 19656ull;
            a.run(end - a.now);
            while (b.now < end) b.run(std::min<uint64_t>(end - b.now, 1 + rng() % 61));
            // Both chips are at the frame's end; counts must match before every voice's buffer is
            // compared exactly, not within a tolerance.
            ASSERT_EQ(a.sid.queued_samples(), b.sid.queued_samples());
            const size_t n = a.sid.queued_samples();
            std::vector<float> a1(n), a2(n), a3(n), b1(n), b2(n), b3(n);
            a.sid.read_samples_per_voice(a1.data(), a2.data(), a3.data(), n);
            b.sid.read_samples_per_voice(b1.data(), b2.data(), b3.data(), n);
            ASSERT_EQ(a1, b1);
            ASSERT_EQ(a2, b2);
            ASSERT_EQ(a3, b3);
        }
    }
}

TEST(SidChip, PerVoiceOutput) {
    Chip c;
    c.sid.set_per_voice_output_enabled(true);
    c.write(kModeVol, 0x0F);
    // Volume 15 with no voice playing; the ring is drained so the volume step's transient is gone
    // before the measured frame.
    c.run(100000);  // let the volume step settle
    std::vector<float> drain(8000);
    c.sid.read_samples(drain.data(), drain.size());
    c.run(19656);
    const size_t n = c.sid.queued_samples();
    // Buffers start at 1.0, so any sample left unwritten fails the near-zero check.
    std::vector<float> v1(n, 1.0f), v2(n, 1.0f), v3(n, 1.0f);
    EXPECT_EQ(c.sid.read_samples_per_voice(v1.data(), v2.data(), v3.data(), n), n);
    for (size_t i = 0; i < n; ++i) {
        EXPECT_NEAR(v1[i], 0.0f, 1e-4f);
        EXPECT_NEAR(v2[i], 0.0f, 1e-4f);
        EXPECT_NEAR(v3[i], 0.0f, 1e-4f);
    }

    // Off: the mono mix divided by three in each buffer.
    Chip m;
    Chip ref;
    // m and ref get identical writes and cycles; ref is read as mono, m per voice with that output
    // switched off.
    for (Chip* k : {&m, &ref}) {
        k->write(kModeVol, 0x0F);
        play_voice(*k, kV1, 0x1CD6, 0x20);
        k->run(19656);
    }
    const size_t q = m.sid.queued_samples();
    std::vector<float> mono(q), a(q), b(q), d(q);
    ref.sid.read_samples(mono.data(), q);
    m.sid.read_samples_per_voice(a.data(), b.data(), d.data(), q);
    for (size_t i = 0; i < q; ++i) {
        EXPECT_FLOAT_EQ(a[i], mono[i] * (1.0f / 3.0f));
        EXPECT_EQ(a[i], b[i]);
        EXPECT_EQ(a[i], d[i]);
    }
    // Any null voice buffer makes the per-voice read return 0.
    EXPECT_EQ(m.sid.read_samples_per_voice(a.data(), nullptr, d.data(), q), 0u);
}

TEST(SidChip, VoiceMeters) {
    Chip c;
    c.set_freq(kV2, 0x1234);
    c.set_pw(kV2, 0xABC);
    c.write(kResFilt, 0x02);
    // play_voice sets frequency and pulse width again, so the meter shows pulse width $800 rather
    // than $ABC; kResFilt bit 1 routes voice 2 to the filter.
    play_voice(c, kV2, 0x1234, 0x40);
    c.run(20000);
    Sid::VoiceMeter m[3];
    c.sid.get_voice_debug(m);
    // Index 1 is voice 2; voice 1 was never touched, so it is unrouted and silent.
    EXPECT_EQ(m[1].gate, 1);
    EXPECT_EQ(m[1].waveform, 0x4);
    EXPECT_EQ(m[1].frequency, 0x1234);
    EXPECT_EQ(m[1].pulse_width, 0x800);
    EXPECT_EQ(m[1].filter_routed, 1);
    EXPECT_FLOAT_EQ(m[1].level, 1.0f);
    EXPECT_EQ(m[0].filter_routed, 0);
    EXPECT_EQ(m[0].level, 0.0f);
}

TEST(SidChip, WarpWithoutSoundQueuesNothingButOsc3StillRuns) {
    Chip c;
    c.write(kModeVol, 0x0F);
    c.set_freq(kV3, 0x4000);
    // Control $80 is noise on voice 3 without the gate bit, so OSC3 moves with no envelope
    // involved.
    c.write(kV3 + kCtrl, 0x80);
    c.run(19656);
    EXPECT_GT(c.sid.queued_samples(), 0u);
    c.sid.set_warp_mode(true);
    // Entering warp empties what was already queued.
    EXPECT_EQ(c.sid.queued_samples(), 0u);
    uint8_t prev = c.read(kOsc3);
    int changes = 0;
    for (int i = 0; i < 50; ++i) {
        c.run(300);
        const uint8_t v = c.read(kOsc3);
        changes += v != prev;
        prev = v;
    }
    EXPECT_EQ(c.sid.queued_samples(), 0u);
    // More than 40 of the 50 reads must differ from the one before.
    EXPECT_GT(changes, 40) << "noise-based random numbers keep working in warp";

    // Switching warp's sound on queues samples again while warp stays on.
    c.sid.set_warp_audio_enabled(true);
    c.run(19656);
    EXPECT_GT(c.sid.queued_samples(), 0u);
}

TEST(SidChip, WarpReadsSeeTheSameStateAsNormalRunning) {
    // Reads in warp clock voices exactly as normal running would.
    Chip a, b;
    // b is in warp from the start; after every 137-cycle run its OSC3 and ENV3 reads must equal
    // a's.
    b.sid.set_warp_mode(true);
    for (Chip* k : {&a, &b}) {
        k->write(kV3 + kAd, 0x31);
        k->write(kV3 + kSr, 0x84);
        k->set_freq(kV3, 0x2345);
        k->write(kV3 + kCtrl, 0x81);
    }
    for (int i = 0; i < 200; ++i) {
        a.run(137);
        b.run(137);
        ASSERT_EQ(a.read(kOsc3), b.read(kOsc3));
        ASSERT_EQ(a.read(kEnv3), b.read(kEnv3));
    }
}

// Warp without sound leaves out only the sound. Notes on all three voices
// (gates opening and closing, attacks, decays and releases at many rates,
// hard sync, ring modulation, the test bit, noise and combined waveforms),
// with OSC3 and ENV3 read at odd cycles between the writes, read the same
// and leave the same voices at every frame's end: stepped cycle by cycle at
// normal speed, with the span shortcuts, in warp throughout, and in and out
// of warp (each switch at a frame's end, as the machine makes it).
TEST(SidChip, WarpWithoutSoundReadsAndLeavesTheVoicesAsNormalRunning) {
    // The four single waveforms, then the combined ones $30, $50, $60 and $90.
    constexpr uint8_t kWaves[] = {0x10, 0x20, 0x40, 0x80, 0x30, 0x50, 0x60, 0x90};
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        // Seed 2 runs the 8580, seeds 1 and 3 the 6581.
        const Sid::ChipModel model = seed == 2 ? Sid::MOS8580 : Sid::MOS6581;
        Chip stepped(model), paced(model), warp(model), toggled(model);
        // stepped has the shortcuts off, paced runs normally, warp stays in warp, and toggled
        // switches in and out.
        stepped.sid.shortcuts = false;
        warp.sid.set_warp_mode(true);
        Chip* const chips[] = {&stepped, &paced, &warp, &toggled};
        auto write = [&](uint8_t reg, uint8_t value) {
            for (Chip* c : chips) c->write(reg, value);
        };
        // pass only moves each chip's now forward; each catches up at its next write,
        // read_register_at or execute_until.
        auto pass = [&](uint64_t cycles) {
            for (Chip* c : chips) c->now += cycles;
        };
        bool in_warp = false;
        std::mt19937 rng(seed);
        write(kModeVol, 0x0F);
        for (int step = 0; step < 600; ++step) {
            pass(rng() % 4000);
            // Voice register base 0, 7 or 14.
            const uint8_t base = static_cast<uint8_t>(7 * (rng() % 3));
            // Mostly quick envelopes, so that attacks, decays and releases
            // run to their ends.
            const uint8_t rates = static_cast<uint8_t>(rng()) & (rng() % 4 ? 0x55 : 0xFF);
            switch (rng() % 8) {
            case 0:
            case 1: {
                uint8_t control = static_cast<uint8_t>(kWaves[rng() % 8] | (rng() % 2));
                // The third run syncs most voices, often two or three at once.
                const uint32_t extra = rng() % 8, synced = seed == 3 ? 5 : 2;
                if (extra < synced) control |= SidNew::kCtrlSync;
                if (extra == synced) control |= SidNew::kCtrlRing;
                if (extra == synced + 1) control |= SidNew::kCtrlTest;
                write(base + kCtrl, control);
                break;
            }
            case 2: write(base + kAd, rates); break;
            case 3: write(base + kSr, rates); break;
            case 4: write(base + (rng() % 2 ? kFreqHi : kFreqLo), static_cast<uint8_t>(rng())); break;
            case 5: write(base + (rng() % 2 ? kPwHi : kPwLo), static_cast<uint8_t>(rng())); break;
            default:
                // Four reads of $D41B or $D41C, each after a gap of up to 699 cycles; every chip
                // must give the stepped chip's value.
                for (int r = 0; r < 4; ++r) {
                    pass(rng() % 700);
                    const uint16_t reg = rng() % 2 ? 0xD41B : 0xD41C;
                    const uint8_t value = stepped.sid.read_register_at(reg, stepped.now);
                    ASSERT_EQ(paced.sid.read_register_at(reg, paced.now), value) << "step " << step;
                    ASSERT_EQ(warp.sid.read_register_at(reg, warp.now), value) << "step " << step;
                    ASSERT_EQ(toggled.sid.read_register_at(reg, toggled.now), value) << "step " << step;
                }
                break;
            }
            // Every tenth step all chips catch up to now and their saved voice state is compared
            // byte for byte.
            if (step % 10 == 9) {
                for (Chip* c : chips) c->sid.execute_until(c->now);
                const std::vector<uint8_t> voices = saved_voices(stepped.sid);
                ASSERT_EQ(saved_voices(paced.sid), voices) << "step " << step;
                ASSERT_EQ(saved_voices(warp.sid), voices) << "step " << step;
                ASSERT_EQ(saved_voices(toggled.sid), voices) << "step " << step;
                // Every seventieth step toggled flips warp right after the comparison, at a point
                // where every chip has caught up.
                if (step % 70 == 69) {
                    in_warp = !in_warp;
                    toggled.sid.set_warp_mode(in_warp);
                }
            }
        }
        // warp never had its sound switched on, so nothing was queued.
        EXPECT_EQ(warp.sid.queued_samples(), 0u);
    }
}

TEST(SidFilter, CutoffEndpointsPerModel) {
    struct Case {
        Sid::ChipModel model;
        uint16_t cutoff;
        double rate;
        double hz;
    };
    const Case cases[] = {
        {Sid::MOS6581, 0, 44100, 22.0},     {Sid::MOS8580, 0, 44100, 32.0},
        {Sid::MOS6581, 2047, 44100, 13900}, {Sid::MOS8580, 2047, 44100, 17600},
        {Sid::MOS6581, 1000, 44100, 5500.625},
        // Limited to 0.45 of the output rate.
        {Sid::MOS8580, 2047, 20000, 9000},
    };
    for (const Case& k : cases) {
        // The third argument sets the output rate that caps the cutoff: 0.45 × 20000 = 9000 Hz,
        // below the 8580's 17600 at full cutoff.
        Chip c(k.model, 0, k.rate);
        // The cutoff is 11 bits: the low 3 in kCutLo, the upper 8 in kCutHi.
        c.write(kCutLo, k.cutoff & 7);
        c.write(kCutHi, static_cast<uint8_t>(k.cutoff >> 3));
        EXPECT_NEAR(c.sid.filter_cutoff_hz(), k.hz, 0.01) << k.model << " " << k.cutoff;
    }
    // Switching the model moves the same register value to the other curve.
    Chip c(Sid::MOS6581);
    c.sid.setChipModel(Sid::MOS8580);
    EXPECT_NEAR(c.sid.filter_cutoff_hz(), 32.0, 0.01);
}

TEST(SidFilter, FilteredNoiseFallsOffOnTheRightSideOfTheCutoff) {
    struct Case {
        Sid::ChipModel model;
        uint16_t cutoff;  // about 1.3 kHz (6581) / 1.2 kHz (8580)
        uint8_t mode;
        bool lows_kept;
    };
    const Case cases[] = {
        {Sid::MOS6581, 512, 0x10, true},
        {Sid::MOS8580, 320, 0x10, true},
        {Sid::MOS6581, 512, 0x40, false},
        {Sid::MOS8580, 320, 0x40, false},
    };
    for (const Case& k : cases) {
        auto render = [&](bool filtered) {
            Chip c(k.model);
            c.write(kCutLo, k.cutoff & 7);
            c.write(kCutHi, static_cast<uint8_t>(k.cutoff >> 3));
            // Voice 1 is routed to the filter only in the filtered render, which also sets the
            // mode bits; $10 keeps the lows, $40 the highs.
            c.write(kResFilt, filtered ? 0x01 : 0x00);
            c.write(kModeVol, static_cast<uint8_t>((filtered ? k.mode : 0) | 0x0F));
            // Noise at frequency $FFFF gives a broad spectrum for both bands to be measured on.
            play_voice(c, kV1, 0xFFFF, 0x80);
            return c.render_seconds(1.0);
        };
        const auto plain = render(false);
        const auto filt = render(true);
        // Each band is divided by the unfiltered render's band, so the noise's own spectrum
        // cancels; db is the low band's gain over the high band's.
        const double low_ratio = band_power(filt, 150, 350) / band_power(plain, 150, 350);
        const double high_ratio = band_power(filt, 5000, 7000) / band_power(plain, 5000, 7000);
        const double db = 10.0 * std::log10(low_ratio / high_ratio);
        // Two poles: about 27 dB over the 2.2 octaves between cutoff and 6 kHz.
        if (k.lows_kept) {
            EXPECT_GT(db, 18.0) << "low-pass, model " << k.model;
        } else {
            EXPECT_LT(db, -18.0) << "high-pass, model " << k.model;
        }
    }
}

TEST(SidFilter, LowPassAttenuatesAHighToneMoreThanALowOne) {
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        auto level = [&](uint16_t freq, bool filtered) {
            Chip c(model);
            c.write(kCutHi, model == Sid::MOS6581 ? 40 : 16);  // 500 Hz / 380 Hz
            c.write(kResFilt, filtered ? 0x01 : 0x00);
            // $1F is volume 15 with the low-pass mode, $0F volume alone.
            c.write(kModeVol, filtered ? 0x1F : 0x0F);
            play_voice(c, kV1, freq, 0x10);
            return rms(c.render_seconds(0.3), 4000);
        };
        const double low = level(0x0D6C, true) / level(0x0D6C, false);     // ~200 Hz
        const double high = level(0x8F2B, true) / level(0x8F2B, false);    // ~2.1 kHz
        EXPECT_GT(low, 0.5) << model;
        // The high tone must keep under 30% of the low tone's relative level.
        EXPECT_LT(high, low * 0.3) << model;
    }
}

TEST(SidFilter, Voice3OffSilencesItEvenWhenRouted) {
    for (bool routed : {false, true}) {
        auto level = [&](bool off) {
            Chip c;
            c.write(kCutHi, 0xFF);
            c.write(kResFilt, routed ? 0x04 : 0x00);
            // $80 turns voice 3 off; $1F adds volume 15 and the low-pass mode.
            c.write(kModeVol, static_cast<uint8_t>((off ? 0x80 : 0) | 0x1F));
            play_voice(c, kV3, 0x1CD6, 0x20);
            return rms(c.render_seconds(0.3), 6000);
        };
        EXPECT_GT(level(false), 0.01) << routed;
        EXPECT_LT(level(true), 1e-4) << routed;
    }
    // Routed voices with no mode selected are silent.
    Chip c;
    // Voice 1 is routed but kModeVol $0F selects no filter mode, so nothing reaches the output.
    c.write(kResFilt, 0x01);
    c.write(kModeVol, 0x0F);
    play_voice(c, kV1, 0x1CD6, 0x20);
    EXPECT_LT(rms(c.render_seconds(0.3), 6000), 1e-4);
}

TEST(SidOutput, TriangleToneComesOutAtItsFrequency) {
    // 440 Hz: 7493 * 985248 / 2^24 = 440.03 Hz.
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        for (uint8_t q : {uint8_t{0}, uint8_t{1}}) {
            Chip c(model, q);
            c.write(kModeVol, 0x0F);
            play_voice(c, kV1, 7493, 0x10);
            const auto x = c.render_seconds(1.25);
            // Only the last second is counted; a period has two sign changes, so half the
            // crossings is the frequency.
            const size_t begin = x.size() - 44100;
            int crossings = 0;
            for (size_t i = begin + 1; i < x.size(); ++i) crossings += (x[i - 1] < 0) != (x[i] < 0);
            EXPECT_NEAR(crossings / 2.0, 440.0, 2.0) << "model " << model << " quality " << int(q);
            EXPECT_GT(rms(x, begin), 0.02);
        }
    }
}

TEST(SidOutput, VolumeChangeAloneIsAudible) {
    Chip c;
    c.run(20000);
    std::vector<float> before(c.sid.queued_samples());
    c.sid.read_samples(before.data(), before.size());
    // No volume written yet, so every queued sample is exactly zero.
    for (float v : before) EXPECT_EQ(v, 0.0f);
    c.write(kModeVol, 0x0F);
    const auto after = c.render_seconds(0.02);
    float peak = 0.0f;
    for (float v : after) peak = std::max(peak, std::fabs(v));
    // About a voice's level on the 6581 (below).
    EXPECT_GT(peak, 0.03f);
}

// The volume nibble scales the output's DC bias, so a volume write alone
// clicks: on the 6581 at about the level of a voice, on the 8580, whose
// bias is far smaller, at a fraction of that.
TEST(SidOutput, ALoneVolumeStepClicksAtTheChipsOwnLevel) {
    float step_6581 = 0.0f;
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        SCOPED_TRACE(model == Sid::MOS6581 ? "6581" : "8580");
        // One sawtooth at full envelope and volume 15, after its own step.
        Chip voice(model);
        voice.write(kModeVol, 0x0F);
        play_voice(voice, kV1, 0x1D45, 0x20);
        // Peak taken after the first second, past the note's attack and the volume step.
        const float full = peak_from(voice.render_seconds(1.5), 44100);
        ASSERT_GT(full, 0.05f);

        Chip lone(model);
        lone.run(20000);
        lone.write(kModeVol, 0x0F);
        const float step = peak_from(lone.render_seconds(0.5));
        // step_6581 is set on the first pass, so the 8580's bound compares with the 6581's click;
        // the loop order matters.
        if (model == Sid::MOS6581) {
            EXPECT_GE(step, 0.25f * full);
            EXPECT_LE(step, 1.0f * full);
            step_6581 = step;
        } else {
            EXPECT_GT(step, 0.0f);
            EXPECT_LE(step, 0.1f * step_6581);
        }
    }
}

// In warp without sound the chip makes none. A volume written meanwhile has
// long taken effect when the sound comes back, at the end of warp or with
// warp's sound switched on, as at normal speed: nothing is left to click,
// and a note gated in warp comes in at the level it has reached.
TEST(SidOutput, AVolumeWrittenInWarpWithoutSoundIsSettledWhenTheSoundComesBack) {
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        for (bool warp_ends : {true, false}) {
            for (bool note : {false, true}) {
                SCOPED_TRACE(std::string(model == Sid::MOS6581 ? "6581" : "8580") +
                             (warp_ends ? ", warp ends" : ", warp's sound on") + (note ? ", a note" : ""));
                Chip c(model);
                c.run(20000);
                c.sid.set_warp_mode(true);
                c.run(19656);
                c.write(kModeVol, 0x0F);
                if (note) play_voice(c, kV1, 0x1D45, 0x20);
                c.run(5 * 19656);
                EXPECT_EQ(c.sid.queued_samples(), 0u);
                // Sound returns either by leaving warp, with the counter set to now so rendering
                // resumes from the current cycle, or by switching warp's sound on.
                if (warp_ends) {
                    c.sid.set_warp_mode(false);
                    c.sid.set_last_executed_cycle(c.now);
                } else {
                    c.sid.set_warp_audio_enabled(true);
                }
                const auto x = c.render_seconds(1.0);
                // The first 4410 samples, a tenth of a second at 44100 Hz.
                const auto first_tenth = std::vector<float>(x.begin(), x.begin() + 4410);
                if (!note) {
                    EXPECT_LT(peak_from(x), 1e-4f);
                } else {
                    const float steady = peak_from(x, 22050);
                    EXPECT_GT(steady, 0.05f);
                    // The first tenth may peak at most 20% above the steady level: no click from
                    // the volume or the note.
                    EXPECT_LE(peak_from(first_tenth), 1.2f * steady);
                }
            }
        }
    }
}

TEST(SidOutput, RandomRegisterSettingsStayFiniteAndInRange) {
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        for (uint8_t q : {uint8_t{0}, uint8_t{1}}) {
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                Chip c(model, q);
                c.sid.set_per_voice_output_enabled(seed == 2);
                // The seed mixes in model and quality, so each of the twelve runs draws its own
                // sequence.
                std::mt19937 rng(seed * 7919 + model * 31 + q);
                std::vector<float> a(4096), b(4096), d(4096);
                for (int frame = 0; frame < 10; ++frame) {
                    for (int w = 0; w < 40; ++w) {
                        c.now += rng() % 500;
                        c.write(static_cast<uint8_t>(rng() % 25), static_cast<uint8_t>(rng()));
                    }
                    c.run(19656);
                    const size_t n = c.sid.queued_samples();
                    // Per-voice output is on only for seed 2; the other seeds get the mono mix in
                    // each buffer.
                    c.sid.read_samples_per_voice(a.data(), b.data(), d.data(), n);
                    for (size_t i = 0; i < n; ++i)
                        for (float v : {a[i], b[i], d[i]}) {
                            ASSERT_TRUE(std::isfinite(v));
                            // Every sample in every buffer stays finite and within ±1.
                            ASSERT_LE(std::fabs(v), 1.0f);
                        }
                }
            }
        }
    }
}
