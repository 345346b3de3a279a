/*
 * Tests SidNew's voice logic: the envelope's rate counter and state changes, the oscillator
 * accumulator and noise register, OSC3 and ENV3 readback, hard sync, ring modulation and waveform
 * combinations. Most tests drive the chip through Chip, which catches the chip up to `now` before
 * each register access, so run(n) advances exactly n cycles before the next read or write. Voice 3
 * carries most checks because OSC3 and ENV3 expose it; the tests also read voice(i) fields
 * directly. The other tests build a SidNew::Voice on its own and clock it by hand with the model's
 * DAC table, either alone or as a reference that the chip's batched cycle loop must match.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "support/sid_envelope.h"
#include "tests/chips/sid_test_util.h"

using namespace sidtest;

namespace {

// Classic OSC3 noise byte: register bits 22, 20, 16, 13, 11, 7, 4, 2.
uint8_t noise_osc3(uint32_t r) {
    // Bits are shifted in most significant first: register bit 22 ends as output bit 7 and bit 2
    // as bit 0. The result is the reference that OSC3 must match under noise.
    const int bits[8] = {22, 20, 16, 13, 11, 7, 4, 2};
    uint8_t v = 0;
    for (int b : bits) v = static_cast<uint8_t>(v << 1 | ((r >> b) & 1));
    return v;
}

}  // namespace

TEST(SidEnvelope, AttackStepsEveryPeriodAndRestsAtFfForOneMorePeriod) {
    Chip c;
    c.write(kV3 + kAd, 0x00);  // attack 0 (9 cycles), decay 0
    c.write(kV3 + kSr, 0x80);  // sustain $88
    c.write(kV3 + kCtrl, 0x01);
    // Eight cycles leave the counter at 0; the ninth ends the first period and makes the first
    // step.
    c.run(8);
    EXPECT_EQ(c.read(kEnv3), 0);
    c.run(1);
    EXPECT_EQ(c.read(kEnv3), 1);
    c.run(9 * 100);
    EXPECT_EQ(c.read(kEnv3), 101);
    // 101 + 154 = 255, so this run ends exactly on the step that reaches $FF.
    c.run(9 * 154);
    EXPECT_EQ(c.read(kEnv3), 0xFF);
    EXPECT_EQ(c.sid.voice(2).env_state, SidNew::kEnvAttack);
    // One more period at $FF switches to decay without a step...
    c.run(9);
    EXPECT_EQ(c.read(kEnv3), 0xFF);
    EXPECT_EQ(c.sid.voice(2).env_state, SidNew::kEnvDecay);
    // ...and the decay's first step at $FF uses divider 1.
    c.run(9);
    EXPECT_EQ(c.read(kEnv3), 0xFE);
}

// Each attack nibble must take 255 periods of kEnvRatePeriods[nibble] to go from 0 to $FF, and
// read $FE one cycle before. With period 9: 2294 cycles read $FE and 2295 read $FF.
TEST(SidEnvelope, AttackTimeFollowsRateTable) {
    for (int nibble : {0, 1, 4, 8, 9}) {
        Chip c;
        c.write(kV3 + kAd, static_cast<uint8_t>(nibble << 4));
        c.write(kV3 + kSr, 0xF0);
        c.write(kV3 + kCtrl, 0x01);
        const uint64_t period = SidNew::kEnvRatePeriods[nibble];
        c.run(255 * period - 1);
        EXPECT_EQ(c.read(kEnv3), 0xFE) << "rate " << nibble;
        c.run(1);
        EXPECT_EQ(c.read(kEnv3), 0xFF) << "rate " << nibble;
    }
}

// The same falling-step check is used for decay (sustain 0, gate held) and release (gate cleared).
// The loop clocks one cycle at a time, requires each change to be a drop of exactly one, and
// measures the gap since the previous change. The 200000-cycle limit ends the loop if the counter
// stalls. The run of 255 * 9 + 9 is the 2295 cycles to $FF plus the one period that switches
// attack to decay.
TEST(SidEnvelope, DecayAndReleaseFollowTheExponentialDividers) {
    for (bool release : {false, true}) {
        Chip c;
        c.write(kV3 + kAd, 0x00);
        c.write(kV3 + kSr, release ? 0xF0 : 0x00);
        c.write(kV3 + kCtrl, 0x01);
        c.run(255 * 9 + 9);  // attack done, now in decay/sustain at $FF
        if (release) c.write(kV3 + kCtrl, 0x00);
        int last = c.read(kEnv3);
        ASSERT_EQ(last, 0xFF);
        uint64_t last_change = c.now;
        int checked = 0;
        while (last > 0 && c.now < 200000) {
            c.run(1);
            const int v = c.read(kEnv3);
            if (v != last) {
                ASSERT_EQ(v, last - 1);
                // The gap belongs to the level being left (`last`), so its divider is the one
                // checked.
                EXPECT_EQ(c.now - last_change, 9u * vantrel::test::sid_falling_step_divider(last))
                    << "at counter " << last;
                last = v;
                last_change = c.now;
                ++checked;
            }
        }
        EXPECT_EQ(checked, 255);
        const SidNew::Voice& v3 = c.sid.voice(2);
        // After release reaches zero the voice must go idle with hold_zero set, and its rate
        // counter must not move over a further 5000 cycles.
        if (release) {
            EXPECT_EQ(v3.env_state, SidNew::kEnvIdle);
            EXPECT_TRUE(v3.hold_zero);
            const uint16_t rc = v3.rate_counter;
            c.run(5000);
            EXPECT_EQ(c.sid.voice(2).rate_counter, rc) << "rate counter stops at zero";
            EXPECT_EQ(c.read(kEnv3), 0);
        } else {
            EXPECT_EQ(v3.env_state, SidNew::kEnvSustain);
        }
    }
}

// Sustain nibble 8 gives level $88, nibble $A gives $AA, nibble 4 gives $44. Raising the sustain
// level must not make the counter climb; lowering it must make it decay to the new level and stay
// in sustain. Each 40000-cycle run is assumed long enough for the counter to settle.
TEST(SidEnvelope, SustainLevelChangesWhileSustaining) {
    Chip c;
    c.write(kV3 + kAd, 0x00);
    c.write(kV3 + kSr, 0x80);
    c.write(kV3 + kCtrl, 0x01);
    c.run(40000);
    EXPECT_EQ(c.read(kEnv3), 0x88);
    c.write(kV3 + kSr, 0xA0);  // raised: the counter stays
    c.run(40000);
    EXPECT_EQ(c.read(kEnv3), 0x88);
    c.write(kV3 + kSr, 0x40);  // lowered: decays to the new level
    c.run(40000);
    EXPECT_EQ(c.read(kEnv3), 0x44);
    EXPECT_EQ(c.sid.voice(2).env_state, SidNew::kEnvSustain);
}

// After 1000 cycles of attack 15 the rate counter is at 1000, beyond the new period of 9. No step
// happens until the counter wraps at 32768 and counts up to 9 again: 32768 - 1000 + 9 = 31777
// cycles, one fewer still reading 0.
TEST(SidEnvelope, ShorterPeriodBelowRateCounterWaitsForTheWrap) {
    Chip c;
    c.write(kV3 + kAd, 0xF0);  // attack 15: 31251 cycles per step
    c.write(kV3 + kSr, 0xF0);
    c.write(kV3 + kCtrl, 0x01);
    c.run(1000);
    ASSERT_EQ(c.sid.voice(2).rate_counter, 1000);
    c.write(kV3 + kAd, 0x00);  // attack 0: period 9, already passed
    const uint64_t step_due = 32768 - 1000 + 9;
    c.run(step_due - 1);
    EXPECT_EQ(c.read(kEnv3), 0);
    c.run(1);
    EXPECT_EQ(c.read(kEnv3), 1);
    c.run(9);
    EXPECT_EQ(c.read(kEnv3), 2);
}

// Gate off for 17 cycles and then on again must restart attack without resetting the rate counter.
TEST(SidEnvelope, GateOnKeepsTheRateCounter) {
    Chip c;
    c.write(kV3 + kAd, 0x22);
    c.write(kV3 + kSr, 0x04);
    c.write(kV3 + kCtrl, 0x01);
    c.run(50);
    c.write(kV3 + kCtrl, 0x00);
    c.run(17);
    const uint16_t rc = c.sid.voice(2).rate_counter;
    c.write(kV3 + kCtrl, 0x01);
    EXPECT_EQ(c.sid.voice(2).rate_counter, rc);
    EXPECT_EQ(c.sid.voice(2).env_state, SidNew::kEnvAttack);
}

// TEST with noise holds the accumulator at 0 and the noise register at its reset value. The loop
// then mirrors the chip: a 23-bit register whose feedback, bit 22 xor bit 17, shifts into bit 0 on
// each rising edge of accumulator bit 19. With frequency $8000, bit 19 first rises after $80000 /
// $8000 = 16 cycles and then every $100000 / $8000 = 32 cycles, giving (6000 - 16) / 32 + 1 = 188
// shifts.
TEST(SidOscillator, NoiseRegisterShiftsExactlyWhenBit19Rises) {
    Chip c;
    c.write(kV3 + kCtrl, 0x88);  // noise + test
    c.run(3);
    EXPECT_EQ(c.sid.voice(2).noise, SidNew::kNoiseResetValue);
    EXPECT_EQ(c.sid.voice(2).accumulator, 0u);
    c.set_freq(kV3, 0x8000);
    c.write(kV3 + kCtrl, 0x80);
    EXPECT_EQ(c.read(kOsc3), 0xFE) << "TEST leaves the noise output of $7FFFF8";

    uint32_t ref = SidNew::kNoiseResetValue;
    uint32_t acc = 0;
    int shifts = 0;
    for (int cycle = 0; cycle < 6000; ++cycle) {
        const uint32_t old = acc;
        acc = (acc + 0x8000) & 0xFFFFFF;
        // A rising edge: bit 19 clear before this cycle's add and set after it.
        if (!(old & 0x80000) && (acc & 0x80000)) {
            const uint32_t bit = ((ref >> 22) ^ (ref >> 17)) & 1;
            ref = ((ref << 1) & 0x7FFFFF) | bit;
            ++shifts;
        }
        c.run(1);
        ASSERT_EQ(c.sid.voice(2).noise, ref) << "cycle " << cycle;
        // Gate off and envelope at 0: voice 3 still produces OSC3.
        if (cycle == 0) {
            EXPECT_EQ(c.read(kOsc3), 0xFE) << "noise output of $7FFFF8";
        }
        // OSC3 is read every seventh cycle, so the reads fall at varying offsets from the shifts.
        if (cycle % 7 == 0) {
            ASSERT_EQ(c.read(kOsc3), noise_osc3(ref)) << "cycle " << cycle;
        }
    }
    EXPECT_EQ(shifts, (6000 - 16) / 32 + 1);  // first rise after 16 cycles
}

// With noise at frequency $FFFF, bit 19 rises about every 16 cycles, so 23 cycles between reads
// spans at least one shift. Two reads in the same cycle must return the same byte. Over 200 reads,
// more than 150 must change and more than 100 distinct values must appear.
TEST(SidOscillator, Osc3ReadsTheCurrentCycleAndRepeatsWithinIt) {
    Chip c;
    c.set_freq(kV3, 0xFFFF);
    c.write(kV3 + kCtrl, 0x80);
    std::map<int, int> seen;
    uint8_t prev = c.read(kOsc3);
    int changes = 0;
    for (int i = 0; i < 200; ++i) {
        c.run(23);  // mid-batch: no register write in between
        const uint8_t a = c.read(kOsc3);
        EXPECT_EQ(c.read(kOsc3), a) << "same cycle, same value";
        changes += a != prev;
        prev = a;
        ++seen[a];
    }
    EXPECT_GT(changes, 150);
    EXPECT_GT(seen.size(), 100u) << "random-number idiom needs varied values";
}

// OSC3 is the top 8 bits of the waveform's 12-bit output: TEST holds
// sawtooth and triangle at 0, and once it clears the sawtooth reads the
// accumulator's top byte, F x cycles / 65536.
TEST(SidOscillator, Osc3ReadsZeroUnderTestAndThenTheAccumulator) {
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        for (uint8_t q : {uint8_t{0}, uint8_t{1}}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " quality " << int(q));
            Chip c(model, q);
            c.set_freq(kV3, 0x1234);
            for (uint8_t wave : {uint8_t{0x10}, uint8_t{0x20}}) {
                // TEST (bit 3) combined with triangle ($10) and then sawtooth ($20) must read 0
                // after 100 cycles.
                c.write(kV3 + kCtrl, uint8_t(wave | 0x08));
                c.run(100);
                EXPECT_EQ(c.read(kOsc3), 0x00) << "waveform $" << std::hex << int(wave);
            }
            // Clearing TEST leaves sawtooth alone with the accumulator starting from 0. After n
            // cycles the top byte is (0x1234 * n) >> 16; for example 1000 cycles give 4660000 >>
            // 16 = $47. The uint8_t cast drops the bits above 23, which mirrors the accumulator's
            // 24-bit wrap at 10000 cycles.
            c.write(kV3 + kCtrl, 0x20);
            uint32_t done = 0;
            for (uint32_t cycles : {1u, 100u, 1000u, 3000u, 10000u}) {
                c.run(cycles - done);
                done = cycles;
                EXPECT_EQ(c.read(kOsc3), uint8_t((0x1234u * cycles) >> 16)) << cycles << " cycles";
            }
        }
    }
}

// A Voice alone at frequency $4000 with sawtooth, gate, attack 0 and sustain $F must reach a clear
// output level, and its noise register must have moved from reset. TEST must then hold output,
// accumulator and noise at their reset values on every cycle. The first cycle after TEST clears
// adds one frequency step to the zero accumulator.
TEST(SidOscillator, TestBitHoldsAccumulatorResetsNoiseAndSilences) {
    SidNew::Voice v;
    v.write_register(0, 0x00);
    v.write_register(1, 0x40);
    v.write_register(5, 0x00);
    v.write_register(6, 0xF0);
    v.write_register(4, 0x21);  // sawtooth, gate
    const float* dac = SidNew::dac_table(Sid::MOS6581);
    float peak = 0.0f;
    for (int i = 0; i < 5000; ++i) peak = std::max(peak, std::fabs(v.clock(0, false, 0, Sid::MOS6581, dac, false)));
    EXPECT_GT(peak, 0.5f);
    EXPECT_NE(v.noise, SidNew::kNoiseResetValue);
    v.write_register(4, 0x29);  // test on
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(v.clock(0, false, 0, Sid::MOS6581, dac, false), 0.0f);
        EXPECT_EQ(v.accumulator, 0u);
        EXPECT_EQ(v.noise, SidNew::kNoiseResetValue);
    }
    v.write_register(4, 0x21);
    v.clock(0, false, 0, Sid::MOS6581, dac, false);
    EXPECT_EQ(v.accumulator, 0x4000u);
}

// Source frequency $8000 sets bit 23 after $800000 / $8000 = 256 cycles. Target frequency $100
// gives (reset_cycle - 1) * $100 one cycle before the sync reset. Voice 1 therefore resets at 257,
// because it sees voice 3's edge a cycle late.
TEST(SidOscillator, HardSyncOrder) {
    // Voice 1 sees voice 3's rising edge one cycle late; voices 2 and 3 see
    // their source's edge in the same cycle.
    struct Case {
        uint8_t source_base, target_base;
        int source_index, target_index;
        uint64_t reset_cycle;
    };
    const Case cases[] = {
        {kV3, kV1, 2, 0, 257},
        {kV1, kV2, 0, 1, 256},
        {kV2, kV3, 1, 2, 256},
    };
    for (const Case& k : cases) {
        Chip c;
        // One cycle of TEST on all three voices zeroes every accumulator, so both counts start
        // from 0.
        for (uint8_t base : {kV1, kV2, kV3}) c.write(base + kCtrl, 0x08);
        c.set_freq(k.source_base, 0x8000);  // bit 23 rises after 256 cycles
        c.set_freq(k.target_base, 0x0100);
        c.run(1);
        // All voices run sawtooth ($20); only the target also sets sync ($02).
        for (uint8_t base : {kV1, kV2, kV3}) c.write(base + kCtrl, base == k.target_base ? 0x22 : 0x20);
        c.run(k.reset_cycle - 1);
        EXPECT_EQ(c.sid.voice(k.target_index).accumulator, (k.reset_cycle - 1) * 0x100u)
            << "target " << k.target_index;
        c.run(1);
        EXPECT_EQ(c.sid.voice(k.target_index).accumulator, 0u) << "target " << k.target_index;
        EXPECT_TRUE(c.sid.voice(k.source_index).accumulator & 0x800000);
    }
}

TEST(SidOscillator, RingModulationInvertsTriangleWithVoice2Bit23) {
    // Voice 3 at phase 0x19A000 (about 0.1), voice 2 past half its period.
    struct Case {
        uint8_t quality;
        bool ring;
        uint8_t osc3;
    };
    // OSC3 reads the digital triangle in both profiles: rising from phase 0.
    const Case cases[] = {
        {SidNew::kQualityNormal, false, 0x33},
        {SidNew::kQualityNormal, true, 0xCC},
        {SidNew::kQualitySimpler, false, 0x33},
        {SidNew::kQualitySimpler, true, 0xCC},
    };
    // Voice 2 runs 410 ($19A) cycles at $FFFF: 26869350 wraps to $99FE66, so bit 23 is set. Voice
    // 3 reaches $19A000, and $19A000 >> 15 = $33 is its triangle byte. Ring modulation ($14 =
    // triangle + ring) inverts that to $FF - $33 = $CC.
    for (const Case& k : cases) {
        Chip c(Sid::MOS6581, k.quality);
        c.write(kV2 + kCtrl, 0x08);
        c.write(kV3 + kCtrl, 0x08);
        c.set_freq(kV2, 0xFFFF);
        c.set_freq(kV3, 0x1000);
        c.run(1);
        c.write(kV2 + kCtrl, 0x00);
        c.write(kV3 + kCtrl, k.ring ? 0x14 : 0x10);
        c.run(0x19A);
        ASSERT_EQ(c.sid.voice(2).accumulator, 0x19A000u);
        ASSERT_TRUE(c.sid.voice(1).accumulator & 0x800000);
        EXPECT_EQ(c.read(kOsc3), k.osc3) << "quality " << int(k.quality) << " ring " << k.ring;
    }
}

// With frequency $1000 the top 12 accumulator bits equal `cycles`. The single-waveform rows follow
// from that: sawtooth at $600 reads $60. Pulse reads $FF while those bits are below the pulse
// width and $00 from it onward, as the $7FF/$800 pair with width $800 shows.
TEST(SidWaveform, CombinationsAndPulseLimitsOnKnownValues) {
    struct Case {
        Sid::ChipModel model;
        uint8_t control;
        uint16_t pulse_width;
        uint32_t cycles;  // accumulator = cycles * $1000
        uint8_t osc3;
    };
    const Case cases[] = {
        // Triangle + sawtooth at $600.
        {Sid::MOS8580, 0x30, 0x000, 0x600, 0xA0},
        {Sid::MOS6581, 0x30, 0x000, 0x600, 0x7B},
        // Triangle + pulse with the pulse low: a fixed mid level.
        {Sid::MOS6581, 0x50, 0x100, 0x600, 0x91},
        {Sid::MOS8580, 0x50, 0x100, 0x600, 0xAC},
        // Single waveforms.
        {Sid::MOS6581, 0x20, 0x000, 0x600, 0x60},
        {Sid::MOS6581, 0x40, 0x800, 0x7FF, 0xFF},
        {Sid::MOS6581, 0x40, 0x800, 0x800, 0x00},
        // Pulse width 0 acts as $010 and $FFF as $FE0.
        {Sid::MOS6581, 0x40, 0x000, 0x00F, 0xFF},
        {Sid::MOS6581, 0x40, 0x000, 0x010, 0x00},
        {Sid::MOS6581, 0x40, 0xFFF, 0xFDF, 0xFF},
        {Sid::MOS6581, 0x40, 0xFFF, 0xFE0, 0x00},
        // No waveform reads 0.
        {Sid::MOS6581, 0x00, 0x000, 0x600, 0x00},
    };
    for (const Case& k : cases) {
        Chip c(k.model, SidNew::kQualitySimpler);
        // A cycle under TEST zeroes the accumulator before the waveform is chosen, so `cycles`
        // counts from 0.
        c.write(kV3 + kCtrl, 0x08);
        c.set_freq(kV3, 0x1000);
        c.set_pw(kV3, k.pulse_width);
        c.run(1);
        c.write(kV3 + kCtrl, k.control);
        c.run(k.cycles);
        EXPECT_EQ(c.read(kOsc3), k.osc3) << "model " << k.model << " control " << std::hex << int(k.control)
                                         << " cycles " << k.cycles;
    }
}

// With gate off and the envelope at 0 the output is 0 whatever the last clock argument is.
// raw_value is nonzero only when that argument is true.
TEST(SidWaveform, SilenceShortcutSparesOnlyVoice3) {
    for (bool voice3 : {false, true}) {
        SidNew::Voice v;
        v.write_register(1, 0x10);
        v.write_register(4, 0x20);  // sawtooth, gate off, envelope 0
        const float* dac = SidNew::dac_table(Sid::MOS8580);
        for (int i = 0; i < 300; ++i) v.clock(0, false, 0, Sid::MOS8580, dac, voice3);
        EXPECT_EQ(v.output, 0.0f);
        if (voice3) {
            EXPECT_NE(v.raw_value(), 0.0f);
        } else {
            EXPECT_EQ(v.raw_value(), 0.0f);
        }
    }
}

// The reference voices are clocked in order 0, 1, 2, each fed its source's bit 23. Voice 1 reads
// voice 3's bit before voice 3 is clocked this cycle, which is the one-cycle lag that
// HardSyncOrder checks; voices 2 and 3 read bits already updated this cycle. Random register
// writes use an LCG; a register number from 0 to 20 splits into voice reg / 7 and register reg %
// 7. Batches run from 1 to 300 cycles.
TEST(SidWaveform, NormalProfileMatchesTheVoiceClockInsideTheChip) {
    // The chip reads OSC3 on demand, after clocking in batches; a voice
    // clocked alone with the reference clock must read the same.
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        for (uint8_t q : {uint8_t{0}, uint8_t{1}}) {
            Chip c(model, q);
            SidNew::Voice ref[3];
            uint32_t seed = 12345;
            auto rnd = [&]() { return seed = seed * 1664525u + 1013904223u; };
            const float* dac = SidNew::dac_table(model);
            for (int step = 0; step < 400; ++step) {
                const uint32_t r = rnd();
                const uint8_t reg = static_cast<uint8_t>((r >> 8) % 21);
                uint8_t value = static_cast<uint8_t>(r >> 16);
                // (r & 3) is nonzero three times in four, so most control writes clear TEST and
                // the voices keep running.
                if (reg % 7 == kCtrl && (r & 3)) value &= 0xF7;  // mostly without test bit
                c.write(reg, value);
                ref[reg / 7].write_register(reg % 7, value);
                const int cycles = 1 + static_cast<int>((r >> 24) % 300);
                for (int i = 0; i < cycles; ++i) {
                    ref[0].clock(0, ref[2].accumulator >> 23, q, model, dac, false);
                    ref[1].clock(0, ref[0].accumulator >> 23, q, model, dac, false);
                    ref[2].clock(0, ref[1].accumulator >> 23, q, model, dac, true);
                }
                c.run(static_cast<uint64_t>(cycles));
                uint32_t o = ref[2].waveform_output(model) >> 4;
                // The expected OSC3 value raises a combined-waveform byte below $FF by half,
                // capped at 255.
                if (ref[2].wave_count > 1 && o != 0xFF) o = std::min<uint32_t>(o + o / 2, 255);
                ASSERT_EQ(c.read(kOsc3), o) << "step " << step;
                ASSERT_EQ(c.read(kEnv3), ref[2].counter);
                for (int k = 0; k < 3; ++k) ASSERT_EQ(c.sid.voice(k).accumulator, ref[k].accumulator);
            }
        }
    }
}

// A voice's waveform index as the cycle loop computes it (waveform bits and
// high-frequency flag fixed at compile time) against the same with both read
// at run time, cycle by cycle through every waveform, low and high pitches,
// ring modulation, sync and TEST, on both models and both quality profiles.
TEST(SidWaveform, TheCycleLoopsFixedWaveformComputationMatchesTheGeneralOne) {
    for (uint8_t quality : {SidNew::kQualityNormal, SidNew::kQualitySimpler}) {
        for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
            // Control values: gate alone, gate with ring ($04), gate with sync ($02), gate with
            // TEST ($08). Ring and sync take voice 3 as their source, and voice 3 runs at $1234.
            for (uint8_t control : {0x01, 0x05, 0x03, 0x09}) {
                for (uint16_t freq : {0x0123, 0x1800, 0xC350}) {
                    Chip c(model, quality);
                    c.set_freq(kV3, 0x1234);
                    c.set_pw(kV1, 0x0321);
                    c.write(kV1 + kSr, 0xF0);
                    for (int waveform = 0; waveform < 16; ++waveform) {
                        c.set_freq(kV1, freq);
                        c.write(kV1 + kCtrl, uint8_t((waveform << 4) | control));
                        for (int step = 0; step < 600; ++step) {
                            // Batches of 1 to 11 cycles vary where each check lands within the
                            // cycle loop.
                            c.run(1 + step % 11);
                            ASSERT_EQ(c.sid.wave_index_as_run(0), c.sid.wave_index_general(0))
                                << "quality " << int(quality) << " model " << model << " waveform " << waveform
                                << " control " << int(control) << " freq " << freq << " step " << step;
                        }
                    }
                }
            }
        }
    }
}
