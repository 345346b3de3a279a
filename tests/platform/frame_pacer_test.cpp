#include <gtest/gtest.h>

#include <vector>

#include "platform/apple/frame_pacer.h"

using vantrel::apple::FramePacer;
using vantrel::apple::MonotonicClock;

namespace {

class FakeClock final : public MonotonicClock {
public:
    int64_t now_ns() override { return now; }
    void advance_ms(double ms) { now += static_cast<int64_t>(ms * 1e6); }
    int64_t now = 1'000'000'000;
};

constexpr double kPal = FramePacer::kPalPeriod;
constexpr uint32_t kNoCap = UINT32_MAX;

}  // namespace

TEST(FramePacer, PacedRunsOneFramePerOwedPeriod) {
    struct Case {
        const char* name;
        double period;
        double tick_ms;
        int ticks;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        // The first call has nothing owed; then a frame every 20 ms.
        {"pal 20 ms", kPal, 20.0, 5, {0, 1, 1, 1, 1}},
        {"pal 10 ms", kPal, 10.0, 7, {0, 0, 1, 0, 1, 0, 1}},
        {"ntsc 16.7 ms", FramePacer::kNtscPeriod, 1000.0 / 60.0 + 0.001, 4, {0, 1, 1, 1}},
        // A 50 Hz host over an NTSC machine: every fifth tick owes two frames.
        {"ntsc at 50 Hz", FramePacer::kNtscPeriod, 20.01, 7, {0, 1, 1, 1, 1, 2, 1}},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        FramePacer pacer(clock);
        std::vector<uint32_t> got;
        for (int i = 0; i < c.ticks; ++i) {
            if (i > 0) clock.advance_ms(c.tick_ms);
            uint32_t frames = 0;
            got.push_back(pacer.tick(false, c.period, kNoCap, [&] { ++frames; }));
            EXPECT_EQ(frames, got.back()) << c.name;
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(FramePacer, LongStallRunsTwoFramesThenKeepsOnePeriod) {
    FakeClock clock;
    FramePacer pacer(clock);
    pacer.tick(false, kPal, kNoCap, [] {});
    clock.advance_ms(1000.0);
    EXPECT_EQ(pacer.tick(false, kPal, kNoCap, [] {}), 2u);
    EXPECT_NEAR(pacer.accumulator(), kPal, 1e-12);
    // The next call runs the kept frame, plus its own elapsed time.
    clock.advance_ms(20.0);
    EXPECT_EQ(pacer.tick(false, kPal, kNoCap, [] {}), 2u);
    clock.advance_ms(5.0);
    EXPECT_EQ(pacer.tick(false, kPal, kNoCap, [] {}), 0u);
}

TEST(FramePacer, AtMostTwoFramesPerCallUnderLoad) {
    FakeClock clock;
    FramePacer pacer(clock);
    pacer.tick(false, kPal, kNoCap, [] {});
    // 50 ms per call: 2.5 periods owed each time, never more than two run.
    for (int i = 0; i < 10; ++i) {
        clock.advance_ms(50.0);
        EXPECT_LE(pacer.tick(false, kPal, kNoCap, [] {}), 2u);
        EXPECT_LE(pacer.accumulator(), 2 * kPal + 1e-12);
    }
}

TEST(FramePacer, WarpRunsFramesFor18MsAndAtLeastOne) {
    struct Case {
        double frame_cost_ms;
        uint32_t expected;
    };
    // Frames run while less than 18 ms have passed since the call began.
    const Case cases[] = {{1.0, 18}, {4.0, 5}, {0.5, 36}, {25.0, 1}};
    for (const Case& c : cases) {
        FakeClock clock;
        FramePacer pacer(clock);
        const uint32_t ran = pacer.tick(true, kPal, kNoCap, [&] { clock.advance_ms(c.frame_cost_ms); });
        EXPECT_EQ(ran, c.expected) << c.frame_cost_ms << " ms per frame";
    }
}

TEST(FramePacer, WarpLeavesTheAccumulatorForLaterPacing) {
    FakeClock clock;
    FramePacer pacer(clock);
    pacer.tick(false, kPal, kNoCap, [] {});
    clock.advance_ms(30.0);
    EXPECT_EQ(pacer.tick(false, kPal, kNoCap, [] {}), 1u);
    const double owed = pacer.accumulator();
    clock.advance_ms(500.0);
    pacer.tick(true, kPal, kNoCap, [&] { clock.advance_ms(20.0); });
    EXPECT_DOUBLE_EQ(pacer.accumulator(), owed);
    // Back in paced mode the time since the warp call began counts (20 ms of
    // warp frame and 5 ms), not the stall before it.
    clock.advance_ms(5.0);
    EXPECT_EQ(pacer.tick(false, kPal, kNoCap, [] {}), 1u);
    EXPECT_NEAR(pacer.accumulator(), owed + 0.025 - kPal, 1e-9);
}

TEST(FramePacer, FrameCapStopsBothModes) {
    FakeClock clock;
    FramePacer pacer(clock);
    EXPECT_EQ(pacer.tick(true, kPal, 3, [&] { clock.advance_ms(1.0); }), 3u);
    EXPECT_EQ(pacer.tick(true, kPal, 0, [] {}), 0u);
    clock.advance_ms(40.0);
    EXPECT_EQ(pacer.tick(false, kPal, 1, [] {}), 1u);
    // The frame not run stays owed.
    EXPECT_NEAR(pacer.accumulator(), kPal, 1e-9);
}

TEST(FramePacer, ResetForgetsOwedTime) {
    FakeClock clock;
    FramePacer pacer(clock);
    pacer.tick(false, kPal, kNoCap, [] {});
    clock.advance_ms(35.0);
    pacer.tick(false, kPal, kNoCap, [] {});
    pacer.reset();
    EXPECT_EQ(pacer.accumulator(), 0.0);
    clock.advance_ms(100.0);
    EXPECT_EQ(pacer.tick(false, kPal, kNoCap, [] {}), 0u);
}

// A frame that says so ends the call, paced or in warp: the caller acts on
// it before the next, and what was owed stays owed.
TEST(FramePacer, AFrameCanEndTheTick) {
    FakeClock clock;
    FramePacer pacer(clock);
    pacer.tick(false, kPal, kNoCap, [] {});
    clock.advance_ms(40.0);
    EXPECT_EQ(pacer.tick(false, kPal, kNoCap, [] { return false; }), 1u);
    EXPECT_NEAR(pacer.accumulator(), kPal, 1e-9);
    int frames = 0;
    EXPECT_EQ(pacer.tick(true, kPal, kNoCap, [&] {
                  clock.advance_ms(1.0);
                  return ++frames < 3;
              }),
              3u);
}
