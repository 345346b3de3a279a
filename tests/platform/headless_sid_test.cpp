// SID tunes given to the headless runner as FILE: the sound it writes and
// the player's panel in its last picture; and what a program reads of the
// SID, the same in warp.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/common/machine_timing.h"
#include "core/machine/c64.h"
#include "platform/apple/image_audio_files.h"
#include "platform/apple/platform_core.h"
#include "support/paths.h"
#include "support/sid_envelope.h"
#include "support/sid_file.h"
#include "support/sound_pitch.h"
#include "tests/platform/platform_test_support.h"

using vantrel::apple::kC64Palette;
using vantrel::test::HeadlessRun;
using vantrel::test::run_headless;
using vantrel::test::ScratchDir;
using vantrel::test::SidFileSpec;

namespace {

// tests/asm/sid_tune.s: voice 1 of SID 1 holds a triangle at a fixed pitch.
SidFileSpec tune_spec() {
    SidFileSpec s;
    s.data = vantrel::test::asm_program("sid_tune");
    return s;
}

}  // namespace

// Each channel of the WAV carries the voice at its register's pitch: one
// channel for one SID, two when a v3 header adds a second SID at $D420.
TEST(HeadlessSid, TheWavHoldsEachSidsVoiceAtItsRegisterPitch) {
    SidFileSpec stereo = tune_spec();
    stereo.version = 3;
    stereo.sid2 = 0x42;
    stereo.init_address = vantrel::test::kSidTuneTwoSidInit;
    const struct {
        const char* name;
        SidFileSpec spec;
        int channels;
    } cases[] = {{"one SID", tune_spec(), 1}, {"two SIDs", stereo, 2}};
    const double expected = vantrel::test::register_pitch(vantrel::test::kSidTuneFrequency, C64::kPalClockHz);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string tune = vantrel::test::write_sid_file(dir / "t.sid", c.spec);
        const HeadlessRun r = run_headless({"--warp", "--seconds", "3", "--wav", dir / "t.wav", tune}, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        vantrel::apple::WavContents wav;
        std::string error;
        ASSERT_TRUE(vantrel::apple::read_wav(dir / "t.wav", wav, &error)) << error;
        ASSERT_EQ(wav.channels, c.channels);
        EXPECT_EQ(wav.sample_rate, 44100);
        // The three seconds, less the first while the envelope settles.
        ASSERT_GE(wav.samples.size(), size_t(3 * 44100 * c.channels) * 99 / 100);
        const std::vector<float> samples(wav.samples.begin() + 44100 * c.channels, wav.samples.end());
        for (int channel = 0; channel < c.channels; ++channel) {
            EXPECT_NEAR(vantrel::test::measured_pitch(samples, c.channels, channel, wav.sample_rate), expected,
                        expected * 0.02)
                << "channel " << channel;
        }
    }
}

// The last picture after 10.5 s holds the player's panel over the machine's
// picture, its progress bar lit for 10 whole seconds of three minutes.
TEST(HeadlessSid, ThePngShowsThePanelAndItsProgress) {
    ScratchDir dir;
    const std::string tune = vantrel::test::write_sid_file(dir / "t.sid", tune_spec());
    const std::string png = dir / "t.png";
    const HeadlessRun r = run_headless({"--warp", "--seconds", "10.5", "--png", png, tune}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint32_t> pixels = vantrel::test::png_pixels(png);
    ASSERT_FALSE(pixels.empty());
    const auto is = [&](int x, int y, int colour) { return pixels[size_t(y * 384 + x)] == kC64Palette[size_t(colour)]; };
    constexpr int kBlack = 0, kGreen = 5, kDarkGrey = 11, kGrey = 12, kLightBlue = 14;
    // The panel's box at (12, 12), 360 x 110.
    for (const auto& [x, y] : {std::pair{12, 12}, {371, 12}, {12, 121}, {371, 121}, {200, 12}}) {
        EXPECT_TRUE(is(x, y, kLightBlue)) << x << "," << y;
    }
    EXPECT_TRUE(is(13, 13, kBlack));
    // The progress box at (20, 74) lit green from x 21 for 19 pixels.
    EXPECT_TRUE(is(20, 74, kGrey));
    EXPECT_TRUE(is(363, 79, kGrey));
    for (int y = 75; y <= 78; ++y) {
        EXPECT_TRUE(is(21, y, kGreen)) << y;
        EXPECT_TRUE(is(39, y, kGreen)) << y;
        EXPECT_TRUE(is(40, y, kDarkGrey)) << y;
    }
}

// --seconds counts the machine's own clock under the standard a tune
// switched it to: 30 s of sound within one frame either way.
TEST(HeadlessSid, ThirtySecondsOfSoundWhicheverStandardTheTuneTakes) {
    const struct {
        const char* name;
        uint16_t flags;  // the header's video standard: 1 PAL, 2 NTSC (bits 2-3)
        bool ntsc_option;
        bool ntsc_tune;
    } cases[] = {{"an NTSC tune on the PAL default", 0x08, false, true},
                 {"a PAL tune with --ntsc", 0x04, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        SidFileSpec spec = tune_spec();
        spec.flags = c.flags;
        const std::string tune = vantrel::test::write_sid_file(dir / "t.sid", spec);
        std::vector<std::string> args = {"--warp", "--seconds", "30", "--wav", dir / "t.wav", tune};
        if (c.ntsc_option) args.push_back("--ntsc");
        const HeadlessRun r = run_headless(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        vantrel::apple::WavContents wav;
        std::string error;
        ASSERT_TRUE(vantrel::apple::read_wav(dir / "t.wav", wav, &error)) << error;
        EXPECT_NEAR(double(wav.samples.size()) / wav.sample_rate, 30.0, machine_timing::frame_seconds(c.ntsc_tune));
    }
}

namespace {

// tests/asm/sid_envelope.s: one envelope, picked by the init address, on a
// triangle of 45 samples a period.
constexpr size_t kEnvelopeTonePeriod = 45;

// The counter model's seconds from 90 % to 10 % of the full level ($FF):
// counter 229 to 25 falling, 26 to 230 rising.
double model_seconds_90_to_10(uint16_t rate_period, bool falling) {
    int periods = 0;
    for (int c = 26; c <= 229; ++c) periods += falling ? vantrel::test::sid_falling_step_divider(c) : 1;
    return double(periods) * rate_period / C64::kPalClockHz;
}

// The tone's RMS about its mean over the period before each sample.
std::vector<double> tone_envelope(const std::vector<int16_t>& samples) {
    std::vector<double> out(samples.size(), 0.0);
    double sum = 0.0, squares = 0.0;
    for (size_t i = 0; i < samples.size(); ++i) {
        sum += samples[i];
        squares += double(samples[i]) * samples[i];
        if (i >= kEnvelopeTonePeriod) {
            sum -= samples[i - kEnvelopeTonePeriod];
            squares -= double(samples[i - kEnvelopeTonePeriod]) * samples[i - kEnvelopeTonePeriod];
        }
        if (i + 1 < kEnvelopeTonePeriod) continue;
        const double mean = sum / kEnvelopeTonePeriod;
        out[i] = std::sqrt(std::max(0.0, squares / kEnvelopeTonePeriod - mean * mean));
    }
    return out;
}

// Seconds the envelope takes from 90 % to 10 % of its peak (falling) or
// from 10 % to 90 % (rising); -1 when it never gets there.
double measured_seconds_90_to_10(const std::vector<double>& envelope, bool falling, int sample_rate) {
    const size_t peak = size_t(std::max_element(envelope.begin(), envelope.end()) - envelope.begin());
    const double top = envelope[peak];
    const auto first = [&](size_t from, size_t to, double level) {
        for (size_t i = from; i < to; ++i) {
            if (falling ? envelope[i] <= level * top : envelope[i] >= level * top) return i;
        }
        return to;
    };
    const size_t from = falling ? first(peak, envelope.size(), 0.9) : first(0, peak, 0.1);
    const size_t to = falling ? first(from, envelope.size(), 0.1) : first(from, peak + 1, 0.9);
    if (to >= envelope.size()) return -1.0;
    return double(to - from) / sample_rate;
}

}  // namespace

// Decay and release fall at the chip's pace, on both chip models: the
// exponential divider changes as the counter reaches $5D, $36, $1A, $0E and
// $06, so decay 8 takes about 300 ms in all and release 9 about 750 ms, three
// times their attack, as the data sheet gives them. Attack 8 rises in a
// straight line, 100 ms in all.
TEST(HeadlessSid, DecayAndReleaseFallAtTheChipsPaceAndAttackRisesAsBefore) {
    const struct {
        const char* name;
        uint16_t init_address;
        uint16_t rate_period;  // of rate 8 or 9
        bool falling;
    } envelopes[] = {
        {"decay 8", 0x1000, 392, true}, {"release 9", 0x1006, 977, true}, {"attack 8", 0x1009, 392, false}};
    const struct {
        const char* name;
        uint16_t flags;  // the header's model (bits 4-5) on PAL (bits 2-3)
    } models[] = {{"6581", 0x14}, {"8580", 0x24}};
    for (const auto& model : models) {
        for (const auto& e : envelopes) {
            SCOPED_TRACE(std::string(model.name) + " " + e.name);
            ScratchDir dir;
            SidFileSpec spec;
            spec.data = vantrel::test::asm_program("sid_envelope");
            spec.init_address = e.init_address;
            spec.flags = model.flags;
            const std::string tune = vantrel::test::write_sid_file(dir / "e.sid", spec);
            const HeadlessRun r = run_headless({"--warp", "--seconds", "2", "--wav", dir / "e.wav", tune}, dir);
            ASSERT_EQ(r.status, 0) << r.err;
            vantrel::apple::WavContents wav;
            std::string error;
            ASSERT_TRUE(vantrel::apple::read_wav(dir / "e.wav", wav, &error)) << error;
            ASSERT_EQ(wav.channels, 1);
            const double expected = model_seconds_90_to_10(e.rate_period, e.falling);
            EXPECT_NEAR(measured_seconds_90_to_10(tone_envelope(wav.samples), e.falling, wav.sample_rate), expected,
                        expected * 0.1);
        }
    }
}

// The line typed at READY reads ENV3 just after the gate closes: in warp
// without sound it prints what it prints with the sound made (as at normal
// speed), the top of the envelope less the release's first step.
TEST(HeadlessSid, Env3PrintsTheSameInWarpAsWithTheSoundMade) {
    const std::string typed =
        "POKE54296,15:POKE54291,0:POKE54292,249\nPOKE54290,65:FORI=1TO100:NEXT:POKE54290,64:PRINTPEEK(54300)\n";
    std::string printed[2];
    for (bool sound : {false, true}) {
        SCOPED_TRACE(sound ? "with sound" : "without sound");
        ScratchDir dir;
        std::vector<std::string> args = {"--warp", "--seconds", "20", "--type", typed, "--screen-text"};
        if (sound) args.insert(args.end(), {"--wav", dir / "e.wav"});
        const HeadlessRun r = run_headless(args, dir);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto line = std::find_if(r.lines.begin(), r.lines.end(),
                                       [](const std::string& l) { return l.find("PRINTPEEK(54300)") != std::string::npos; });
        ASSERT_TRUE(line != r.lines.end() && line + 1 != r.lines.end()) << r.out;
        printed[sound] = *(line + 1);
    }
    EXPECT_EQ(printed[false], printed[true]);
    EXPECT_EQ(printed[true], " 254");
}
