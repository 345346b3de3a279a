#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <random>
#include <string>
#include <vector>

#include "tests/chips/sid_test_util.h"

using namespace sidtest;

// Span synthesis (each voice stepped many cycles at a time in its sources'
// order, flat stretches filled, resting envelopes skipped, the filter's
// unheard outputs left out) against the cycle loop it replaces: the same
// writes must give the same samples, bit for bit, and leave the voices in the
// same state.

namespace {

struct Write {
    uint64_t at;
    uint8_t reg;
    uint8_t value;
};

std::vector<uint32_t> bits(const std::vector<float>& x) {
    std::vector<uint32_t> out;
    out.reserve(x.size());
    for (float f : x) out.push_back(std::bit_cast<uint32_t>(f));
    return out;
}

void expect_same_voice(const SidNew::Voice& a, const SidNew::Voice& b, const std::string& where) {
    EXPECT_EQ(a.accumulator, b.accumulator) << where;
    EXPECT_EQ(a.noise, b.noise) << where;
    EXPECT_EQ(a.noise_code, b.noise_code) << where;
    EXPECT_EQ(a.prev_source, b.prev_source) << where;
    EXPECT_EQ(a.env_state, b.env_state) << where;
    EXPECT_EQ(a.counter, b.counter) << where;
    EXPECT_EQ(a.rate_counter, b.rate_counter) << where;
    EXPECT_EQ(a.exp_counter, b.exp_counter) << where;
    EXPECT_EQ(a.exp_period, b.exp_period) << where;
    EXPECT_EQ(a.exp_last, b.exp_last) << where;
    EXPECT_EQ(a.hold_zero, b.hold_zero) << where;
    EXPECT_EQ(std::bit_cast<uint32_t>(a.level), std::bit_cast<uint32_t>(b.level)) << where;
}

// Plays the writes (sorted by cycle) on a SID with span synthesis and on one
// without, frame by frame, comparing the samples and the voices after every
// frame. The per-voice rings share the mix's read position, so a run reads
// either the mix or the three voices.
void expect_spans_match_cycle_loop(Sid::ChipModel model, uint8_t quality, bool per_voice,
                                   const std::vector<Write>& writes, uint64_t frames, const std::string& name) {
    Chip spans(model, quality), cycles(model, quality);
    cycles.sid.shortcuts = false;
    for (Chip* c : {&spans, &cycles}) c->sid.set_per_voice_output_enabled(per_voice);
    size_t next = 0;
    for (uint64_t frame = 1; frame <= frames; ++frame) {
        const uint64_t end = frame * 19656;
        for (; next < writes.size() && writes[next].at < end; ++next) {
            for (Chip* c : {&spans, &cycles}) {
                c->now = writes[next].at;
                c->write(writes[next].reg, writes[next].value);
            }
        }
        for (Chip* c : {&spans, &cycles}) c->run(end - c->now);
        const std::string where = name + " model " + std::to_string(model) + " quality " +
                                  std::to_string(quality) + " per voice " + std::to_string(per_voice) +
                                  " frame " + std::to_string(frame);
        const size_t n = spans.sid.queued_samples();
        ASSERT_EQ(n, cycles.sid.queued_samples()) << where;
        std::array<std::vector<float>, 3> a, b;
        for (int v = 0; v < 3; ++v) a[v].resize(n), b[v].resize(n);
        if (per_voice) {
            spans.sid.read_samples_per_voice(a[0].data(), a[1].data(), a[2].data(), n);
            cycles.sid.read_samples_per_voice(b[0].data(), b[1].data(), b[2].data(), n);
        } else {
            spans.sid.read_samples(a[0].data(), n);
            cycles.sid.read_samples(b[0].data(), n);
        }
        for (int v = 0; v < 3; ++v) {
            ASSERT_EQ(bits(a[v]), bits(b[v])) << where << " output " << v;
            expect_same_voice(spans.sid.voice(v), cycles.sid.voice(v), where + " voice " + std::to_string(v + 1));
        }
    }
}

// Gate on with the given waveform, frequency and pulse width.
std::vector<Write> voice_on(uint64_t at, uint8_t base, uint8_t waveform, uint16_t freq, uint16_t pw,
                            uint8_t ad = 0x00, uint8_t sr = 0xF0) {
    return {{at, uint8_t(base + kFreqLo), uint8_t(freq)}, {at, uint8_t(base + kFreqHi), uint8_t(freq >> 8)},
            {at, uint8_t(base + kPwLo), uint8_t(pw)},     {at, uint8_t(base + kPwHi), uint8_t(pw >> 8)},
            {at, uint8_t(base + kAd), ad},                {at, uint8_t(base + kSr), sr},
            {at, uint8_t(base + kCtrl), uint8_t(waveform << 4 | 1)}};
}

struct Case {
    const char* name;
    std::vector<Write> writes;
};

std::vector<Write> joined(std::initializer_list<std::vector<Write>> parts) {
    std::vector<Write> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"pulse widths at the limits, slow, fast and high-frequency",
         joined({voice_on(10, kV1, 4, 0x1000, 0x000), voice_on(10, kV2, 4, 0x0001, 0xFFF),
                 voice_on(10, kV3, 4, 0xFFFF, 0x800),
                 {{20000, kV1 + kPwHi, 0x0C}, {20001, kV2 + kFreqHi, 0x40}, {41000, kV3 + kFreqHi, 0x02}},
                 {{0, kModeVol, 0x1F}, {0, kResFilt, 0xF5}}})},
        {"high sawtooths, odd steps among them",
         joined({voice_on(0, kV1, 2, 0xFFFF, 0), voice_on(0, kV2, 2, 0x7FFF, 0), voice_on(0, kV3, 2, 0x8001, 0),
                 {{0, kModeVol, 0x1F}, {0, kResFilt, 0x03}, {30000, kV1 + kFreqLo, 0x2B}}})},
        {"high pulses, at the width limits and odd steps",
         joined({voice_on(0, kV1, 4, 0x9001, 0x010), voice_on(0, kV2, 4, 0xFFFF, 0xFE0), voice_on(0, kV3, 4, 0x7FFF, 0x7FF),
                 {{0, kModeVol, 0x2F}, {0, kResFilt, 0x06}, {25000, kV1 + kPwHi, 0x09}, {47000, kV3 + kFreqHi, 0xC4}}})},
        {"pulse standing still and creeping",
         joined({voice_on(5, kV1, 4, 0x0000, 0x800), voice_on(5, kV2, 4, 0x0003, 0x010),
                 voice_on(5, kV3, 4, 0x0100, 0xFE0), {{0, kModeVol, 0x0F}}})},
        {"envelopes through attack, decay, sustain and release",
         joined({voice_on(0, kV1, 2, 0x1500, 0, 0x08, 0x8A), voice_on(0, kV2, 1, 0x0900, 0, 0x5F, 0x40),
                 voice_on(0, kV3, 4, 0x2000, 0x400, 0xC0, 0xF3),
                 {{0, kModeVol, 0x0F},
                  {30000, kV1 + kCtrl, 0x20},      // release
                  {52000, kV2 + kSr, 0xC4},        // sustain raised above the counter
                  {61000, kV3 + kAd, 0x00},        // attack period below the rate counter
                  {90000, kV1 + kCtrl, 0x21},      // gate again mid-release
                  {120000, kV2 + kCtrl, 0x10}}})},
        {"test bit, no waveform, noise and combined waveforms",
         joined({voice_on(0, kV1, 4, 0x1234, 0x300), voice_on(0, kV2, 0, 0x2000, 0), voice_on(0, kV3, 8, 0x4000, 0),
                 {{0, kModeVol, 0x2F},
                  {7000, kV1 + kCtrl, 0x49},
                  {23000, kV1 + kCtrl, 0x41},
                  {30000, kV2 + kCtrl, 0x31},
                  {45000, kV3 + kCtrl, 0xC1},
                  {60000, kV2 + kCtrl, 0x71}}})},
        {"voice 3 off, unrouted voices, a high triangle and a filter left to ring out",
         joined({voice_on(0, kV1, 2, 0x0800, 0), voice_on(0, kV2, 4, 0x0A00, 0x600), voice_on(0, kV3, 1, 0x9C00, 0),
                 {{0, kResFilt, 0xF7},
                  {0, kModeVol, 0x9F},
                  {25000, kResFilt, 0x00},
                  {25000, kModeVol, 0x0F},
                  {50000, kModeVol, 0x8A}}})},
        {"sync and ring modulation switched on and off",
         joined({voice_on(0, kV1, 1, 0x0700, 0), voice_on(0, kV2, 4, 0x1100, 0x700), voice_on(0, kV3, 1, 0x0321, 0),
                 {{0, kModeVol, 0x0F},
                  {15000, kV1 + kCtrl, 0x17},
                  {21000, kV1 + kCtrl, 0x11},
                  {33000, kV2 + kCtrl, 0x43},
                  {47000, kV2 + kCtrl, 0x41},
                  {52000, kV3 + kCtrl, 0x15},
                  {70000, kV3 + kCtrl, 0x11}}})},
        {"ring modulation without sync, sources under TEST for a while",
         joined({voice_on(0, kV1, 1, 0x0900, 0), voice_on(0, kV2, 1, 0x2345, 0), voice_on(0, kV3, 4, 0x0456, 0x500),
                 {{0, kModeVol, 0x1F},
                  {0, kResFilt, 0x07},
                  {100, kV1 + kCtrl, 0x15},
                  {100, kV2 + kCtrl, 0x15},
                  {100, kV3 + kCtrl, 0x45},  // ring without the triangle
                  {30000, kV3 + kCtrl, 0x1D},
                  {34000, kV3 + kCtrl, 0x15},
                  {61000, kV1 + kCtrl, 0x4D},
                  {65000, kV1 + kCtrl, 0x15}}})},
        {"volume 0 while the voices play and the filter rings out, then heard again",
         joined({voice_on(0, kV1, 4, 0x1234, 0x300), voice_on(0, kV2, 8, 0x2000, 0), voice_on(0, kV3, 3, 0x0777, 0),
                 {{0, kResFilt, 0xF7},
                  {0, kModeVol, 0x1F},
                  {20000, kModeVol, 0x00},
                  {20000, kResFilt, 0x00},
                  {20500, kV1 + kCtrl, 0x40},  // released while silent
                  {23000, kResFilt, 0xF7},
                  {23000, kModeVol, 0x1F},  // the filter as the silence left it
                  {60000, kModeVol, 0x0F},
                  {90000, kModeVol, 0x10},  // the filter runs at volume 0
                  {110000, kModeVol, 0x00},
                  {130000, kModeVol, 0x0C}}})},
        // Each case runs the voices in another order: from voice 1, from
        // voice 2 (voice 1 reads the synced voice 3's recorded bits, a cycle
        // late) and from voice 3 (voice 2 ring-modulated by the synced
        // voice 1).
        {"hard sync down a chain from voice 1",
         joined({voice_on(0, kV1, 2, 0x0700, 0), voice_on(0, kV2, 2, 0x1234, 0), voice_on(0, kV3, 1, 0x2F00, 0),
                 {{0, kModeVol, 0x1F},
                  {0, kResFilt, 0x05},
                  {50, kV2 + kCtrl, 0x23},
                  {50, kV3 + kCtrl, 0x13},
                  {40000, kV2 + kCtrl, 0x2B},  // the synced source under TEST
                  {44000, kV2 + kCtrl, 0x23}}})},
        {"hard sync onto voice 1 from a synced voice 3",
         joined({voice_on(0, kV1, 4, 0x1C00, 0x600), voice_on(0, kV2, 1, 0x0650, 0), voice_on(0, kV3, 2, 0x0990, 0),
                 {{0, kModeVol, 0x0F}, {70, kV1 + kCtrl, 0x43}, {70, kV3 + kCtrl, 0x23}}})},
        {"ring modulation from a synced voice 1",
         joined({voice_on(0, kV1, 2, 0x0B00, 0), voice_on(0, kV2, 1, 0x1500, 0), voice_on(0, kV3, 1, 0x0300, 0),
                 {{0, kModeVol, 0x0F}, {90, kV1 + kCtrl, 0x23}, {90, kV2 + kCtrl, 0x15}}})},
        // Bit 23 of all three rises on cycle 10496, the last of the batch
        // before sync comes on: each voice must keep its source's bit of the
        // right cycle.
        {"sync written as the source's bit 23 rises",
         joined({voice_on(0, kV1, 1, 0x8000, 0), voice_on(0, kV2, 1, 0x8000, 0), voice_on(0, kV3, 1, 0x8000, 0),
                 {{0, kModeVol, 0x0F},
                  {10496, kV1 + kCtrl, 0x13},
                  {10496, kV2 + kCtrl, 0x13},
                  {10496, kV3 + kCtrl, 0x13}}})},
    };
    return table;
}

TEST(SidSpans, MatchTheCycleLoop) {
    for (const Case& c : cases()) {
        for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
            for (uint8_t quality : {SidNew::kQualityNormal, SidNew::kQualitySimpler}) {
                for (bool per_voice : {false, true})
                    expect_spans_match_cycle_loop(model, quality, per_voice, c.writes, 8, c.name);
            }
        }
    }
}

TEST(SidSpans, MatchTheCycleLoopUnderRandomWrites) {
    std::mt19937 rng(34);
    for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
        for (uint8_t quality : {SidNew::kQualityNormal, SidNew::kQualitySimpler}) {
            std::vector<Write> writes;
            uint64_t at = 0;
            for (int i = 0; i < 400; ++i) {
                at += rng() % 900;
                const uint8_t reg = uint8_t(rng() % 25);
                uint8_t value = uint8_t(rng());
                // Mostly without sync and ring, so the uncoupled spans run too.
                if (reg % 7 == 4 && reg < 21 && rng() % 4 != 0) value &= 0xF9;
                writes.push_back({at, reg, value});
            }
            for (bool per_voice : {false, true})
                expect_spans_match_cycle_loop(model, quality, per_voice, writes, at / 19656 + 2, "random");
        }
    }
}

// OSC3 and ENV3 read every few cycles, as a program taking random numbers
// from $D41B does: read in their own cycle without clocking the chip (the
// follower of voice 3), against reads that catch the whole chip up first.
// Every read gives the same value, and the samples and voices after every
// frame are the same bits, so the reads leave the sound alone.
void expect_followed_reads_match_catch_up(Sid::ChipModel model, uint8_t quality, const std::vector<Write>& writes,
                                          uint64_t frames, const std::string& name, uint64_t& window_reads) {
    Chip follow(model, quality), catch_up(model, quality);
    std::mt19937 rng(71);
    size_t next = 0;
    uint64_t read_at = 1;
    for (uint64_t frame = 1; frame <= frames; ++frame) {
        const uint64_t end = frame * 19656;
        const std::string where = name + " model " + std::to_string(model) + " quality " +
                                  std::to_string(quality) + " frame " + std::to_string(frame);
        for (;;) {
            const uint64_t write_at = next < writes.size() ? writes[next].at : end;
            const uint64_t at = std::min(write_at, read_at);
            if (at >= end) break;
            for (Chip* c : {&follow, &catch_up}) c->now = at;
            // In the same cycle a read comes before or after the write.
            if (write_at < read_at || (write_at == read_at && rng() % 2 == 0)) {
                for (Chip* c : {&follow, &catch_up}) c->write(writes[next].reg, writes[next].value);
                ++next;
                continue;
            }
            const uint8_t reg = rng() % 3 == 0 ? kEnv3 : kOsc3;
            // As the memory map reads: voice 3's window first, then the chip.
            uint8_t followed = 0;
            if (follow.sid.read_voice3_now(reg, at, followed)) ++window_reads;
            else followed = follow.sid.read_register_at(uint16_t(0xD400 + reg), at);
            ASSERT_EQ(followed, catch_up.read(reg)) << where << " register " << int(reg) << " cycle " << at;
            read_at = at + 1 + rng() % 40;
        }
        for (Chip* c : {&follow, &catch_up}) c->run(end - c->now);
        const size_t n = follow.sid.queued_samples();
        ASSERT_EQ(n, catch_up.sid.queued_samples()) << where;
        std::vector<float> a(n), b(n);
        follow.sid.read_samples(a.data(), n);
        catch_up.sid.read_samples(b.data(), n);
        ASSERT_EQ(bits(a), bits(b)) << where;
        for (int v = 0; v < 3; ++v)
            expect_same_voice(follow.sid.voice(v), catch_up.sid.voice(v), where + " voice " + std::to_string(v + 1));
    }
}

TEST(SidVoice3Reads, FollowVoice3AsACatchUpLeavesIt) {
    std::vector<Case> all = cases();
    std::mt19937 rng(3);
    uint64_t answered = 0;
    std::vector<Write> random;
    for (uint64_t at = 0; at < 5 * 19656; at += rng() % 700) {
        const uint8_t reg = uint8_t(rng() % 25);
        random.push_back({at, reg, uint8_t(rng())});
    }
    all.push_back({"random writes", random});
    all.push_back({"voice 3's triangle ring-modulated by a synced voice 2",
                   joined({voice_on(0, kV1, 2, 0x0B00, 0), voice_on(0, kV2, 2, 0x1500, 0),
                           voice_on(0, kV3, 1, 0x0300, 0),
                           {{0, kModeVol, 0x0F}, {90, kV2 + kCtrl, 0x23}, {90, kV3 + kCtrl, 0x15}}})});
    for (const Case& c : all) {
        uint64_t window_reads = 0;
        for (Sid::ChipModel model : {Sid::MOS6581, Sid::MOS8580}) {
            for (uint8_t quality : {SidNew::kQualityNormal, SidNew::kQualitySimpler})
                expect_followed_reads_match_catch_up(model, quality, c.writes, 6, c.name, window_reads);
        }
        answered += window_reads;
    }
    // Most reads meet voice 3 on a free course: the window answers them.
    EXPECT_GT(answered, 1000u);
}

}  // namespace
