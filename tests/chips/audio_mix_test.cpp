/*
 * Tests how AudioCore mixes up to four SIDs into mono or interleaved stereo. A FakeSid returns
 * fixed levels, either as a whole or per voice. read_samples pulls the samples from each present
 * SID and pans or averages them, clamps the sums and adds drive and tape sounds. It also keeps a
 * ring of mono samples, which copy_history_tail reads back. The last test plays a SidNew through
 * the same path.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/chips/audio_core.h"
#include "core/chips/sid.h"
#include "core/chips/sid_new.h"

using vantrel::AudioCore;

namespace {

// A SID that delivers fixed levels, as a whole and per voice.
class FakeSid final : public Sid {
public:
    // The level that read_samples fills every requested sample with.
    float mono = 0.0f;
    // The levels of the three voices, given by read_samples_per_voice, which the one-SID stereo
    // mix uses.
    float voice[3] = {0.0f, 0.0f, 0.0f};
    double rate = 44100.0;
    // Counts the read calls of both kinds, so a test can show a SID was never read.
    size_t reads = 0;

    void reset() override {}
    uint8_t read_register(uint16_t) override { return 0; }
    void write_register(uint16_t, uint8_t) override {}
    void update() override {}
    void execute_until(uint64_t) override {}
    void set_last_executed_cycle(uint64_t) override {}
    void set_warp_mode(bool) override {}
    void set_warp_audio_enabled(bool) override {}
    void set_per_voice_output_enabled(bool) override {}
    ChipModel getChipModel() const override { return MOS6581; }
    void setChipModel(ChipModel) override {}
    uint8_t master_volume() const override { return 15; }
    uint32_t queued_samples() const override { return 0; }
    double sample_rate_hz() const override { return rate; }
    void add_cycles(uint32_t) override {}
    // Always returns n, so the core never sees a short read from this fake.
    size_t read_samples(float* out, size_t n) override {
        ++reads;
        std::fill(out, out + n, mono);
        return n;
    }
    size_t read_samples_per_voice(float* a, float* b, float* c, size_t n) override {
        ++reads;
        std::fill(a, a + n, voice[0]);
        std::fill(b, b + n, voice[1]);
        std::fill(c, c + n, voice[2]);
        return n;
    }
    void get_voice_debug(VoiceMeter*) const override {}
    void set_voice_mask(uint8_t) override {}
    uint8_t get_voice_mask() const override { return 7; }
    bool save_state(std::ostream&) const override { return false; }
    bool load_state(std::istream&) override { return false; }
};

struct Frame {
    float left, right;
};

// The buffer is filled with 99 beforehand, so a slot the core failed to write would show. The
// helper checks that all n frames were delivered and returns the first two floats. These form the
// left and right of the first frame whenever the core runs two channels.
Frame first_frame(AudioCore& core, size_t n = 16) {
    std::vector<float> out(n * 2, 99.0f);
    EXPECT_EQ(core.read_samples(out.data(), n), n);
    return {out[0], out[1]};
}

}  // namespace

// With a single SID and stereo off, the output is that SID's level unchanged, at one float per
// frame. Setting stereo, or filling any further SID slot, makes two channels.
TEST(AudioMix, MonoPassesSidOneThroughAndCountsChannels) {
    AudioCore core;
    FakeSid s1;
    s1.mono = 0.25f;
    core.sids[0] = &s1;
    EXPECT_EQ(core.channels(), 1);
    std::vector<float> out(8, 9.0f);
    EXPECT_EQ(core.read_samples(out.data(), 4), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(out[i], 0.25f);
    // out has room for 8 floats but only 4 frames are asked for, so the fifth float must keep its
    // 9.
    EXPECT_EQ(out[4], 9.0f) << "mono writes one float per frame";

    core.stereo = true;
    EXPECT_EQ(core.channels(), 2);
    core.stereo = false;
    FakeSid s3;
    core.sids[2] = &s3;
    EXPECT_EQ(core.channels(), 2) << "any extra SID makes it stereo";
}

// A null buffer or a count of zero returns 0 before any SID is read or the history is touched.
TEST(AudioMix, NothingHappensForNullOrEmptyRequests) {
    AudioCore core;
    FakeSid s1;
    s1.mono = 0.5f;
    core.sids[0] = &s1;
    float x = 3.0f;
    EXPECT_EQ(core.read_samples(nullptr, 10), 0u);
    EXPECT_EQ(core.read_samples(&x, 0), 0u);
    EXPECT_EQ(x, 3.0f);
    EXPECT_EQ(s1.reads, 0u);
    EXPECT_TRUE(core.history().empty());
}

TEST(AudioMix, NoSidGivesSilence) {
    AudioCore core;
    core.stereo = true;
    const Frame f = first_frame(core);
    EXPECT_EQ(f.left, 0.0f);
    EXPECT_EQ(f.right, 0.0f);
}

// One SID in stereo is mixed per voice. Voice 1 gives (1 + pan) / 2 of its level to the left and
// (1 - pan) / 2 to the right, voice 2 the mirror of that, and voice 3 half to each side; each side
// is then divided by 1.5. With pan 0.5 and voice 1 at 0.6, left is 0.45 / 1.5 = 0.3 and right is
// 0.15 / 1.5 = 0.1.
TEST(AudioMix, OneSidStereoPansVoices) {
    struct Case {
        float pan;
        float v1, v2, v3;
        float left, right;
    };
    const Case cases[] = {
        {1.0f, 0.6f, 0.0f, 0.0f, 0.6f / 1.5f, 0.0f},           // voice 1 left only
        {1.0f, 0.0f, 0.6f, 0.0f, 0.0f, 0.6f / 1.5f},           // voice 2 right only
        {1.0f, 0.0f, 0.0f, 0.6f, 0.2f, 0.2f},                  // voice 3 in the middle, a third
        {0.0f, 0.3f, 0.3f, 0.3f, 0.45f / 1.5f, 0.45f / 1.5f},  // no separation
        {0.5f, 0.6f, 0.0f, 0.0f, 0.45f / 1.5f, 0.15f / 1.5f},
        {3.0f, 0.6f, 0.0f, 0.0f, 0.6f / 1.5f, 0.0f},           // pan limited to 1
    };
    for (const Case& k : cases) {
        AudioCore core;
        FakeSid s1;
        core.sids[0] = &s1;
        core.stereo = true;
        core.pan_width = k.pan;
        s1.voice[0] = k.v1;
        s1.voice[1] = k.v2;
        s1.voice[2] = k.v3;
        const Frame f = first_frame(core);
        EXPECT_NEAR(f.left, k.left, 1e-6f) << k.pan;
        EXPECT_NEAR(f.right, k.right, 1e-6f) << k.pan;
    }
}

// In mono the present SIDs are averaged: 0.15 for two, 0.2 for three, 0.25 for four. In stereo
// with pan 1, SIDs 1 and 2 go fully left and right. A third adds half to each side and the sum is
// divided by 1.5. A fourth splits with SID 3 as 0.75 and 0.25 and SID 4 the other way round, with
// a divisor of 1.75.
TEST(AudioMix, SeveralSids) {
    struct Case {
        int sids;
        bool stereo;
        float pan;
        float left, right;
    };
    // SID k delivers 0.1 * k.
    const Case cases[] = {
        {2, false, 1.0f, 0.15f, 0.15f},  // average
        {2, true, 1.0f, 0.1f, 0.2f},     // SID 1 left, SID 2 right, undivided
        {2, true, 0.0f, 0.15f, 0.15f},
        {3, true, 1.0f, (0.1f + 0.15f) / 1.5f, (0.2f + 0.15f) / 1.5f},
        {3, false, 1.0f, 0.2f, 0.2f},
        {4, true, 1.0f, (0.1f + 0.75f * 0.3f + 0.25f * 0.4f) / 1.75f, (0.2f + 0.25f * 0.3f + 0.75f * 0.4f) / 1.75f},
        {4, false, 1.0f, 0.25f, 0.25f},
    };
    for (const Case& k : cases) {
        AudioCore core;
        FakeSid s[4];
        for (int i = 0; i < k.sids; ++i) {
            s[i].mono = 0.1f * (i + 1);
            core.sids[i] = &s[i];
        }
        core.stereo = k.stereo;
        core.pan_width = k.pan;
        const Frame f = first_frame(core);
        EXPECT_NEAR(f.left, k.left, 1e-6f) << k.sids << " sids, stereo " << k.stereo;
        EXPECT_NEAR(f.right, k.right, 1e-6f) << k.sids << " sids, stereo " << k.stereo;
    }
    // SID 4 without SIDs 2 and 3: the absent ones count as silence.
    AudioCore core;
    FakeSid a, d;
    a.mono = 0.4f;
    d.mono = 0.8f;
    core.sids[0] = &a;
    core.sids[3] = &d;
    core.stereo = true;
    const Frame f = first_frame(core);
    EXPECT_NEAR(f.left, (0.4f + 0.25f * 0.8f) / 1.75f, 1e-6f);
    EXPECT_NEAR(f.right, (0.75f * 0.8f) / 1.75f, 1e-6f);
}

// Each channel's sum is clamped to -1..1: 1.5 on the left becomes 1 and -1.2 on the right becomes
// -1.
TEST(AudioMix, EverySumIsClamped) {
    AudioCore core;
    FakeSid s[2];
    s[0].mono = 1.5f;
    s[1].mono = -1.2f;
    core.sids[0] = &s[0];
    core.sids[1] = &s[1];
    core.stereo = true;
    Frame f = first_frame(core);
    EXPECT_EQ(f.left, 1.0f);
    EXPECT_EQ(f.right, -1.0f);

    // A drive click on top of a full-scale SID stays within range.
    AudioCore mono;
    FakeSid loud;
    loud.mono = -0.999f;
    mono.sids[0] = &loud;
    mono.set_drive_sounds_enabled(true);
    // The head-bang click is started at volume 4000 over a SID at -0.999, so the clamp has to hold
    // after the mechanical sounds are added.
    mono.drive_sounds[0].start_head_sample(vantrel::wave_headbang.data(), vantrel::wave_headbang.size(), 4000);
    std::vector<float> out(200);
    mono.read_samples(out.data(), out.size());
    for (float v : out) {
        EXPECT_GE(v, -1.0f);
        EXPECT_LE(v, 1.0f);
    }
}

// The tape and drive motors are running and warp is on. Even so, every history entry is (0.2 +
// 0.6) / 2 = 0.4, which shows the history takes only the SID mix. The index after 3000 frames is
// 3000 modulo kHistorySize.
TEST(AudioMix, HistoryKeepsTheMonoMixEvenInWarp) {
    AudioCore core;
    FakeSid s[2];
    s[0].mono = 0.2f;
    s[1].mono = 0.6f;
    core.sids[0] = &s[0];
    core.sids[1] = &s[1];
    core.stereo = true;
    core.warp = true;
    core.tape_sound.update_motor(true);
    core.set_drive_sounds_enabled(true);
    core.drive_sounds[0].set_motor_state(true);
    std::vector<float> out(3000 * 2);
    core.read_samples(out.data(), 3000);
    ASSERT_EQ(core.history().size(), AudioCore::kHistorySize);
    EXPECT_EQ(core.history_index(), 3000 % AudioCore::kHistorySize);
    for (float h : core.history()) EXPECT_FLOAT_EQ(h, 0.4f) << "(left + right) / 2, no mechanical sounds";
    EXPECT_FLOAT_EQ(out[0], 0.2f);
    EXPECT_FLOAT_EQ(out[1], 0.6f);

    // The rewind recorder copies the newest samples ending before the index.
    s[0].mono = 0.0f;
    s[1].mono = 1.0f;
    core.read_samples(out.data(), 10);
    std::vector<float> tail(512);
    ASSERT_EQ(core.copy_history_tail(tail.data(), 512), 512u);
    EXPECT_FLOAT_EQ(tail[501], 0.4f);
    for (int i = 502; i < 512; ++i) EXPECT_FLOAT_EQ(tail[i], 0.5f);
    tail.resize(5000);
    EXPECT_EQ(core.copy_history_tail(tail.data(), 5000), AudioCore::kHistorySize);
}

// The SID is silent, so any signal comes from the tape button click. Every frame must be equal on
// both channels, and after 64 frames the click, whose table has 63 samples, has ended.
TEST(AudioMix, MechanicalSoundsAreAddedToEveryChannel) {
    AudioCore core;
    FakeSid s1;
    core.sids[0] = &s1;
    core.stereo = true;
    core.tape_sound.trigger_button(true);
    std::vector<float> out(64 * 2);
    core.read_samples(out.data(), 64);
    float peak = 0.0f;
    for (size_t i = 0; i < 64; ++i) {
        EXPECT_EQ(out[2 * i], out[2 * i + 1]);
        peak = std::max(peak, std::fabs(out[2 * i]));
    }
    EXPECT_GT(peak, 0.05f);
    EXPECT_FALSE(core.tape_sound.playing) << "the click has ended";
}

// A SidNew with per-voice output sounds voice 1 only. With stereo on, the left sum of magnitudes
// must exceed 20 and the right must stay under 1 % of it.
TEST(AudioMix, RealSidThroughTheMix) {
    SidNew sid(985248.0, 44100.0, Sid::MOS8580);
    AudioCore core;
    core.sids[0] = &sid;
    core.stereo = true;
    sid.set_per_voice_output_enabled(true);
    sid.write_register(0xD418, 0x0F);
    sid.write_register(0xD401, 0x20);
    sid.write_register(0xD406, 0xF0);
    sid.write_register(0xD404, 0x21);  // voice 1 only: heard on the left
    sid.execute_until(600000);  // the queue keeps the newest 120 ms, after the volume step
    std::vector<float> out(4000 * 2);
    core.read_samples(out.data(), 4000);
    double left = 0.0, right = 0.0;
    for (size_t i = 0; i < 4000; ++i) {
        left += std::fabs(out[2 * i]);
        right += std::fabs(out[2 * i + 1]);
    }
    EXPECT_GT(left, 20.0);
    EXPECT_LT(right, left * 0.01);
}
