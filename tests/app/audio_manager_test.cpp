// The sound ring between the frame loop and the audio thread: the latency
// cap, full-ring handling, underrun decay, the DC blocker and soft clamp, and
// the engine's life cycle, with a fake engine whose output the test pulls.
#include <gtest/gtest.h>

#include <cmath>

#include "app/app_log.h"
#include "app/audio_manager.h"
#include "tests/app/app_test_support.h"

using namespace vantrel::app;
using vantrel::test::FakeAudioEngine;

namespace {

struct Audio {
    FakeAudioEngine::Shared engine;
    AudioManager manager{std::make_unique<FakeAudioEngine>(engine)};

    std::vector<float> pull(int frames) {
        std::vector<float> out(static_cast<size_t>(frames) * static_cast<size_t>(std::max(engine.channels, 1)), -9.0f);
        engine.render(out.data(), frames);
        return out;
    }
    void queue(int n, float value = 0.5f) {
        std::vector<float> s(static_cast<size_t>(n), value);
        manager.queueSamples(s.data(), n);
    }
    void queue_buffer(int frames, int channels, float value = 0.5f) {
        std::vector<float> s(static_cast<size_t>(frames * channels), value);
        C64AudioBuffer b;
        b.samples = s.data();
        b.frameCount = frames;
        b.channels = channels;
        manager.queueSamples(b);
    }
};

}  // namespace

TEST(AudioRing, EmptyRingPlaysSilence) {
    Audio a;
    a.manager.start();
    ASSERT_TRUE(a.engine.render);
    for (float s : a.pull(64)) EXPECT_EQ(s, 0.0f);
}

TEST(AudioRing, MonoLatencyCapDropsTheOldest) {
    Audio a;
    std::vector<float> ramp(2048);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) * 1e-4f;
    a.manager.queueSamples(ramp.data(), 2048);
    EXPECT_EQ(a.manager.storedSamples(), 2048);
    a.queue(882, -1.0f);  // one PAL frame
    EXPECT_EQ(a.manager.storedSamples(), 2048);
    // The oldest 882 went: the first sample read is the 883rd of the ramp.
    a.manager.start();
    a.manager.reset();
    a.manager.queueSamples(ramp.data(), 2048);
    a.queue(882, -1.0f);
    const float first = a.pull(1)[0];
    EXPECT_FLOAT_EQ(first, ramp[882]);
    // A batch larger than the cap alone is kept whole while it fits.
    a.manager.reset();
    a.queue(4000);
    EXPECT_EQ(a.manager.storedSamples(), 4000);
}

TEST(AudioRing, StereoCapIsEightThousandSamples) {
    Audio a;
    a.manager.setChannelCounts(2);
    a.queue(8000);
    a.queue(882);
    EXPECT_EQ(a.manager.storedSamples(), 8192);
}

TEST(AudioRing, FillLevelAboveTheCapStaysWhereItIs) {
    // Stereo fill, then mono without a running engine: the ring keeps its
    // 8,192 samples and each batch drops as many as it brings.
    Audio a;
    a.manager.setChannelCounts(2);
    a.queue(8192);
    a.manager.setChannelCounts(1);
    a.queue(882);
    EXPECT_EQ(a.manager.storedSamples(), 8192);
}

TEST(AudioRing, OversizedBatchKeepsTheNewestSamples) {
    Audio a;
    std::vector<float> ramp(40000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) * 1e-5f;
    a.manager.queueSamples(ramp.data(), 40000);
    EXPECT_EQ(a.manager.storedSamples(), AudioManager::kRingSize - 1);
    a.manager.start();
    EXPECT_FLOAT_EQ(a.pull(1)[0], ramp[40000 - (AudioManager::kRingSize - 1)]);
}

TEST(AudioRing, UnderrunDecaysTheLastLevel) {
    Audio a;
    a.manager.start();
    a.queue(1, 0.5f);
    const std::vector<float> out = a.pull(4);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], 0.5f * 0.995f);
    EXPECT_FLOAT_EQ(out[2], 0.5f * 0.995f * 0.995f);
    // A lasting underrun fades to silence instead of clicking.
    std::vector<float> tail = a.pull(4000);
    EXPECT_LT(std::fabs(tail.back()), 1e-6f);
}

TEST(AudioRing, StereoWithOneSampleIsAnUnderrun) {
    Audio a;
    a.queue_buffer(1, 2);  // builds the engine for stereo
    a.manager.start();
    ASSERT_EQ(a.engine.channels, 2);
    a.manager.reset();
    a.queue(1, 0.5f);
    const std::vector<float> out = a.pull(1);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], 0.0f);
    EXPECT_EQ(a.manager.storedSamples(), 1);  // stays for later
    a.queue(1, -0.25f);
    const std::vector<float> pair = a.pull(1);
    EXPECT_FLOAT_EQ(pair[0], 0.5f);
    EXPECT_FLOAT_EQ(pair[1], -0.25f);
}

TEST(AudioRing, DcBlockerAndSoftClamp) {
    Audio a;
    a.manager.start();
    a.queue(2000, 1.0f);
    const std::vector<float> out = a.pull(2000);
    EXPECT_FLOAT_EQ(out[0], 0.985f);  // a step of +1.0 is clamped
    EXPECT_FLOAT_EQ(out[1], 0.985f);  // 0.995, still above the clamp
    EXPECT_LT(out[1000], 0.01f);      // a constant level decays away
    EXPECT_GT(out[1000], 0.0f);
    // The clamp holds on both sides.
    a.manager.reset();
    a.queue(1, -2.0f);
    EXPECT_FLOAT_EQ(a.pull(1)[0], -0.985f);
}

TEST(AudioRing, StereoBufferRebuildsAMonoEngine) {
    Audio a;
    a.manager.start();
    ASSERT_EQ(a.engine.channels, 1);
    a.queue(100);
    a.queue_buffer(10, 2, 0.25f);
    EXPECT_EQ(a.engine.channels, 2);
    EXPECT_EQ(a.engine.builds, 2);
    EXPECT_EQ(a.engine.stops, 1);
    EXPECT_EQ(a.engine.starts, 2);
    EXPECT_TRUE(a.manager.isRunning());
    // The stop dropped the queued mono sound: only the stereo batch is left.
    EXPECT_EQ(a.manager.storedSamples(), 20);
    // The same layout again changes nothing.
    a.queue_buffer(10, 2);
    EXPECT_EQ(a.engine.builds, 2);
}

TEST(AudioOutput, MuteRestartAndStop) {
    Audio a;
    a.manager.stop();  // not running: nothing happens
    EXPECT_EQ(a.engine.stops, 0);
    a.manager.start();
    EXPECT_FLOAT_EQ(a.engine.volume, 1.0f);
    a.manager.setMuted(true);
    EXPECT_FLOAT_EQ(a.engine.volume, 0.0f);
    a.manager.setVolume(0.5f);
    EXPECT_FLOAT_EQ(a.engine.volume, 0.0f);
    // The host stopped the engine meanwhile: un-muting restarts it.
    a.engine.running = false;
    a.manager.setMuted(false);
    EXPECT_TRUE(a.engine.running);
    EXPECT_EQ(a.engine.starts, 2);
    EXPECT_FLOAT_EQ(a.engine.volume, 0.5f);
    a.queue(10);
    a.manager.stop();
    EXPECT_EQ(a.manager.storedSamples(), 0);
}

TEST(AudioOutput, NoDeviceRunsSilentlyAndSaysSoOnce) {
    vantrel::test::UiLogCapture log;
    Audio a;
    a.engine.build_ok = false;
    a.manager.start();
    EXPECT_FALSE(a.manager.isRunning());
    a.queue_buffer(882, 2);  // a new layout tries again
    a.manager.setMuted(false);
    a.manager.start();
    EXPECT_EQ(a.engine.builds, 2);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[AudioManager] No audio output (no device here); running without sound");
    // The ring still works; nothing plays it.
    EXPECT_EQ(a.manager.storedSamples(), 1764);
}
