// The frame loop: its own 50/60 Hz clock whatever the display does, what one
// tick does (autofire, frame, sound, texture, status), pause and resume.
#include <gtest/gtest.h>

#include <cmath>

#include "app/emulator_screen.h"
#include "app/frame_timer.h"
#include "app/screen_layout.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::app;
using vantrel::test::FakeBridge;
using vantrel::test::FakeRenderer;
using vantrel::test::ManualClock;

namespace {

// Test rig that wires a fake bridge, renderer and audio engine, a hand-moved clock and a frame
// timer into one EmulatorScreen; members are built in declaration order, so everything the screen
// takes by reference is declared above it.
struct Loop {
    Loop() {
        screen.setRenderer(&renderer);
        // The tests read this count to see when the screen asks for a status bar refresh.
        screen.setStatusBarUpdater([this] { ++status_updates; });
    }

    // Wakes the loop at the display's rate for `seconds` and runs every tick due.
    int run_for(double seconds, double display_hz) {
        // Display wakes are counted, not ticks: 10 s at 30 Hz is 300 wakes, each about 33 ms
        // apart, so a 60 Hz timer should report about two ticks per wake.
        const int wakes = static_cast<int>(std::lround(seconds * display_hz));
        const int64_t start = clock.now;
        int ticks = 0;
        for (int i = 1; i <= wakes; ++i) {
            // Each wake time is worked out from the start and i rather than added step by step, so
            // rounding never builds up; at 59.94 Hz the first wake is 16,683,350 ns in.
            clock.now = start + static_cast<int64_t>(std::llround(i * 1e9 / display_hz));
            // poll hands back how many ticks fell due since the last call, and each one runs a
            // full emulator frame, so a slow display gets several frames per wake and a fast one
            // many wakes with none.
            for (int t = link.poll(); t > 0; --t) {
                screen.updateEmulatorFrame();
                ++ticks;
            }
        }
        return ticks;
    }

    FakeBridge bridge;
    FakeRenderer renderer;
    // State shared with the fake engine handed to the AudioManager below.
    vantrel::test::FakeAudioEngine::Shared engine;
    AudioManager audio{std::make_unique<vantrel::test::FakeAudioEngine>(engine)};
    ManualClock clock;
    // The timer reads time from the manual clock, so nothing here depends on real time.
    FrameTimer link{clock};
    MemoryPreferences prefs;
    EmulatorScreen screen{bridge, audio, link, prefs};
    int status_updates = 0;
};

}  // namespace

// The display rates run below, at, between and far above the video rate, and the tick count must
// still follow the video rate alone.
TEST(FrameLoop, TicksAtTheVideoRateWhateverTheDisplayRate) {
    for (const bool pal : {true, false}) {
        for (const double display_hz : {30.0, 50.0, 59.94, 60.0, 75.0, 120.0, 144.0, 1000.0}) {
            SCOPED_TRACE(std::string(pal ? "PAL" : "NTSC") + " display " + std::to_string(display_hz));
            Loop loop;
            loop.bridge.pal = pal;
            loop.screen.viewDidLoad();
            loop.screen.viewDidAppear();
            // Once the view appears, the timer takes its rate from the bridge's video standard.
            EXPECT_EQ(loop.link.preferredFramesPerSecond(), pal ? 50.0 : 60.0);
            // 59.94 Hz wakes end 7 ms short of the 10 s: one tick fewer.
            const int ticks = loop.run_for(10.0, display_hz);
            EXPECT_EQ(ticks, (pal ? 500 : 600) - (display_hz == 59.94 ? 1 : 0));
            // One core run per tick, no more, no fewer.
            EXPECT_EQ(loop.bridge.run_calls, ticks);
        }
    }
}

TEST(FrameLoop, TimerHasNoDriftAndSleepsToTheNextTick) {
    ManualClock clock;
    FrameTimer timer(clock);
    // With no rate set the timer reports no ticks and -1 for the next deadline.
    EXPECT_EQ(timer.poll(), 0);  // no rate yet
    EXPECT_EQ(timer.nanosUntilNextTick(), -1);
    timer.setPreferredFramesPerSecond(60.0);
    // 1e9 / 60 is 16,666,666.67 ns, shown rounded up.
    EXPECT_EQ(timer.nanosUntilNextTick(), 16'666'667);
    int ticks = 0;
    // An hour of wakes exactly at each deadline: 216,000 ticks, none lost or extra.
    for (int i = 0; i < 216'000; ++i) {
        // Sleeping exactly the reported time each round would show drift: an hour at 60 Hz is
        // 216,000 ticks, and any rounding carried from tick to tick would add or lose some.
        clock.now += timer.nanosUntilNextTick();
        ticks += timer.poll();
    }
    EXPECT_EQ(ticks, 216'000);
    // A second poll at the same instant finds nothing due.
    EXPECT_EQ(timer.poll(), 0);
}

TEST(FrameLoop, LongStallIsDroppedNotReplayed) {
    ManualClock clock;
    FrameTimer timer(clock);
    timer.setPreferredFramesPerSecond(50.0);
    // Two seconds at 50 Hz is 100 ticks due, more than one poll may return.
    clock.advance_ms(2000);
    EXPECT_EQ(timer.poll(), FrameTimer::kMaxTicksPerPoll);
    // The rest of the backlog is thrown away, not carried into the next poll.
    EXPECT_EQ(timer.poll(), 0);
    clock.advance_ms(20);
    EXPECT_EQ(timer.poll(), 1);
    // A short lag is made up.
    clock.advance_ms(60);
    // 60 ms is three 20 ms periods, small enough to be returned in a single poll.
    EXPECT_EQ(timer.poll(), 3);
}

TEST(FrameLoop, PausedLinkDoesNotTickAndRestartsFromTheResume) {
    Loop loop;
    loop.screen.viewDidLoad();
    loop.screen.viewDidAppear();
    // Without a video standard change the rate here is 50 ticks a second, even on a 60 Hz display.
    EXPECT_EQ(loop.run_for(1.0, 60.0), 50);
    loop.screen.pauseEmulation(false);
    EXPECT_EQ(loop.run_for(1.0, 60.0), 0);
    // While paused the timer has no deadline, the same -1 as with no rate.
    EXPECT_EQ(loop.link.nanosUntilNextTick(), -1);
    loop.screen.resumeEmulation(false);
    // The paused second is not counted as lag: after resume the count starts fresh and gives
    // exactly 50 again.
    EXPECT_EQ(loop.run_for(1.0, 60.0), 50);
}

TEST(FrameLoop, VideoStandardChangeSetsTheRateAndTheTexture) {
    Loop loop;
    loop.screen.viewDidLoad();
    loop.screen.viewDidAppear();
    // The first frame creates the texture at the bridge's frame size, 272 lines here.
    loop.screen.updateEmulatorFrame();
    EXPECT_EQ(loop.renderer.setups, 1);
    EXPECT_EQ(loop.renderer.height, 272);
    loop.screen.updateEmulatorFrame();
    EXPECT_EQ(loop.renderer.setups, 1);  // same size: the texture stays
    EXPECT_EQ(loop.renderer.copies, 2);

    // Switching standard sets the timer to 60 Hz at once; the texture only changes on the next
    // frame, when the size differs.
    loop.screen.setVideoStandard(false);
    EXPECT_EQ(loop.link.preferredFramesPerSecond(), 60.0);
    loop.screen.updateEmulatorFrame();
    EXPECT_EQ(loop.renderer.setups, 2);
    EXPECT_EQ(loop.renderer.width, 384);
    EXPECT_EQ(loop.renderer.height, 248);
    EXPECT_EQ(loop.renderer.copied_height, 248);
    // The renderer gets the bridge's own pixel buffer address, so the screen does not copy the
    // picture first.
    EXPECT_EQ(loop.renderer.copied_pixels, reinterpret_cast<const uint8_t*>(loop.bridge.pixels.data()));
    // Still 60 ticks in a second on a 144 Hz display.
    EXPECT_EQ(loop.run_for(1.0, 144.0), 60);
}

TEST(FrameLoop, NoPictureStepWithoutPixelsSizeOrRenderer) {
    Loop loop;
    loop.screen.viewDidLoad();
    loop.screen.viewDidAppear();
    loop.bridge.null_pixels = true;
    // Three ticks, each missing one thing: pixels, a non-zero width, then a renderer.
    loop.screen.updateEmulatorFrame();
    loop.bridge.null_pixels = false;
    loop.bridge.frame_width = 0;
    loop.screen.updateEmulatorFrame();
    loop.bridge.frame_width = 384;
    loop.screen.setRenderer(nullptr);
    loop.screen.updateEmulatorFrame();
    EXPECT_EQ(loop.renderer.copies, 0);
    // Sound still runs on those ticks.
    EXPECT_EQ(loop.bridge.audio_calls, 3);
}

TEST(FrameLoop, SoundIsTakenOnlyOutsideWarp) {
    Loop loop;
    loop.screen.viewDidLoad();
    loop.screen.viewDidAppear();
    loop.screen.updateEmulatorFrame();
    EXPECT_EQ(loop.bridge.audio_calls, 1);
    // 882 samples for one frame; at 50 frames a second that is 44,100 a second.
    EXPECT_EQ(loop.audio.storedSamples(), 882);
    loop.bridge.warp = true;
    loop.screen.updateEmulatorFrame();
    // In warp the tick skips fetching sound altogether.
    EXPECT_EQ(loop.bridge.audio_calls, 1);
    loop.bridge.warp = false;
    loop.screen.updateEmulatorFrame();
    EXPECT_EQ(loop.bridge.audio_calls, 2);
}

TEST(FrameLoop, StatusRefreshesEveryTwentyFifthTick) {
    Loop loop;
    loop.screen.viewDidLoad();
    loop.screen.viewDidAppear();
    for (int i = 0; i < 24; ++i) loop.screen.updateEmulatorFrame();
    EXPECT_EQ(loop.status_updates, 0);
    loop.screen.updateEmulatorFrame();
    // The refresh comes on the 25th tick, not the first.
    EXPECT_EQ(loop.status_updates, 1);
    EXPECT_EQ(loop.screen.warpFrameCount, 0);
    for (int i = 0; i < 50; ++i) loop.screen.updateEmulatorFrame();
    // Ticks 50 and 75 bring the total to three.
    EXPECT_EQ(loop.status_updates, 3);
}

TEST(FrameLoop, AutofireAlternatesEverySecondTick) {
    Loop loop;
    loop.screen.viewDidLoad();
    loop.screen.viewDidAppear();
    loop.screen.virtualAutofireEnabled = true;
    // Released: the tick does not advance the phase.
    loop.screen.updateEmulatorFrame();
    // With fire released the autofire phase stays put.
    EXPECT_EQ(loop.screen.autofireFrameCounter, 0);

    // Index 0 sends the press to the joystick; the space test below passes 1 and gets a key press
    // instead.
    loop.screen.virtualFirePressed(true, 0);
    std::string fire_per_frame;
    for (int i = 0; i < 8; ++i) {
        loop.screen.updateEmulatorFrame();
        fire_per_frame += loop.screen.currentFirePressed ? 'P' : 'r';
    }
    // The first frame after the press sees fire, then two released, two pressed...
    EXPECT_EQ(fire_per_frame, "PrrPPrrP");
    ASSERT_FALSE(loop.bridge.joysticks.empty());
    EXPECT_EQ(loop.bridge.joysticks.back().port, 2);  // the touch port
    loop.screen.virtualFirePressed(false, 0);
    // Releasing fire reaches the joystick at once, without waiting for a tick.
    EXPECT_FALSE(loop.bridge.joysticks.back().fire);
}

TEST(FrameLoop, HardPauseSurvivesNonForcedResumes) {
    Loop loop;
    loop.screen.viewDidLoad();
    // Before the view has appeared the emulator is not running, so even a hard pause does nothing.
    loop.screen.pauseEmulation(true);  // not running yet: nothing
    EXPECT_FALSE(loop.screen.isPaused);
    loop.screen.viewDidAppear();
    loop.screen.pauseEmulation(false);
    loop.screen.pauseEmulation(true);  // raises the flag
    loop.screen.pauseEmulation(false);  // never lowers it
    EXPECT_TRUE(loop.screen.pauseRequiresManualResume);
    // A pause reaches three places at once: the timer, the sound and the bridge state.
    EXPECT_TRUE(loop.link.isPaused());
    EXPECT_TRUE(loop.audio.isMuted());
    EXPECT_EQ(loop.bridge.state(), EmulatorBridge::kPaused);
    loop.screen.resumeEmulation(false);
    // A non-forced resume leaves a hard pause in place.
    EXPECT_TRUE(loop.screen.isPaused);
    loop.screen.resumeEmulation(true);
    EXPECT_FALSE(loop.screen.isPaused);
    EXPECT_FALSE(loop.link.isPaused());
    EXPECT_FALSE(loop.audio.isMuted());
    EXPECT_EQ(loop.bridge.state(), EmulatorBridge::kRunning);
    // A second appearance neither restarts nor resumes.
    loop.screen.viewWillDisappear();
    loop.screen.viewDidAppear();
    // Appearing again leaves the emulator paused rather than restarting it.
    EXPECT_TRUE(loop.screen.isPaused);
}

TEST(FrameLoop, JammedMachineCannotBeResumed) {
    Loop loop;
    loop.screen.viewDidLoad();
    loop.screen.viewDidAppear();
    loop.screen.pauseEmulation(false);
    loop.bridge.jammed = true;
    const int before = loop.status_updates;
    // Even a forced resume fails on a jammed machine; the one status refresh is how that shows.
    loop.screen.resumeEmulation(true);
    EXPECT_TRUE(loop.screen.isPaused);
    EXPECT_EQ(loop.status_updates, before + 1);
}

TEST(FrameLoop, PauseReleasesSpaceAndResumePressesItAgain) {
    Loop loop;
    loop.screen.viewDidLoad();
    loop.screen.viewDidAppear();
    loop.screen.virtualFirePressed(true, 1);
    EXPECT_EQ(loop.bridge.pressed.size(), 1u);
    loop.screen.pauseEmulation(false);
    // Pausing lets go of the held key pair so it does not stay down in the paused machine.
    EXPECT_EQ(loop.bridge.released, (std::vector<std::pair<int, int>>{{4, 7}}));
    EXPECT_FALSE(loop.screen.spaceKeyInjected);
    loop.screen.resumeEmulation(false);
    // Resume presses the same pair again, so the log now holds it twice.
    EXPECT_EQ(loop.bridge.pressed, (std::vector<std::pair<int, int>>{{4, 7}, {4, 7}}));
}

TEST(FrameLoop, FailedStartLeavesTheBridgeNotInitialised) {
    Loop loop;
    loop.bridge.init_result = false;
    {
        vantrel::test::UiLogCapture log;
        loop.screen.viewDidLoad();
        EXPECT_EQ(log.lines.back(), "[Emulator] Failed to initialize: Failed to initialize emulator core");
    }
    EXPECT_EQ(loop.bridge.state(), EmulatorBridge::kNotInitialized);
    // The loop still ticks; the bridge just shows its last picture.
    loop.screen.viewDidAppear();
    // 0.1 s of 60 Hz wakes is six wakes, and at 50 Hz that gives five ticks.
    EXPECT_EQ(loop.run_for(0.1, 60.0), 5);
}

TEST(ScreenLayout, AspectFitCentresThePicture) {
    const struct {
        double w, h;
        int32_t fw, fh;
        Rect expected;
    } cases[] = {
        {768, 544, 384, 272, {0, 0, 768, 544}},
        {800, 544, 384, 272, {16, 0, 768, 544}},
        {768, 600, 384, 272, {0, 28, 768, 544}},
        {768, 600, 384, 248, {0, 52, 768, 496}},  // NTSC is wider
        {100, 50, 0, 0, {25, 0, 50, 50}},         // no frame counts as 1 by 1
    };
    // Traces: 800 by 544 scales 384 by 272 by min(2.08, 2) = 2 to 768 by 544, centred with x = 16;
    // 768 by 600 with a 248-line frame scales by 2 to 768 by 496, y = (600 - 496) / 2 = 52.
    for (const auto& c : cases) {
        const Rect r = aspect_fit(Rect{0, 0, c.w, c.h}, c.fw, c.fh);
        EXPECT_DOUBLE_EQ(r.x, c.expected.x);
        EXPECT_DOUBLE_EQ(r.y, c.expected.y);
        EXPECT_DOUBLE_EQ(r.width, c.expected.width);
        EXPECT_DOUBLE_EQ(r.height, c.expected.height);
    }
    // Height limits here: 300 / 272 times 384 is 423.5, rounded to 424, and x = (1000 - 424) / 2 =
    // 288.
    const PixelRect p = aspect_fit_pixels(1000, 300, 384, 272);
    EXPECT_EQ(p.height, 300);
    EXPECT_EQ(p.width, 424);
    EXPECT_EQ(p.x, 288);
}
