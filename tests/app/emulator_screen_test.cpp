// The emulator screen's set-up, overlay and status-strip actions, quick
// commands, saved states and carousel, against a fake bridge and clocks the
// test moves.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "app/emulator_screen.h"
#include "platform/apple/image_audio_files.h"
#include "platform/common/main_queue.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/png_fixture.h"

using namespace vantrel::app;
using vantrel::test::FakeBridge;
using vantrel::test::local_time;
using vantrel::test::ManualClock;
using vantrel::test::UiLogCapture;

namespace {

using Screen = vantrel::test::TimedScreen;

}  // namespace

TEST(EmulatorScreenSetUp, StoredPreferences) {
    const struct {
        const char* name;
        std::function<void(MemoryPreferences&)> store;
        IDeviceInfo::Idiom idiom;
        bool statusBarHidden;
        bool fire2;
        bool autofire;
        std::vector<std::string> sidCalls;  // besides the meters
        std::optional<int64_t> controllerPort;
    } cases[] = {
        {"first launch", [](MemoryPreferences&) {}, IDeviceInfo::Idiom::pad, false, true, false, {}, std::nullopt},
        {"strip hidden, fire 2 off, autofire on",
         [](MemoryPreferences& p) {
             p.set_boolean("statusBarHidden", true);
             p.set_integer("vantrel.virtualFire2Mode", 0);
             p.set_boolean("vantrel.virtualAutofire", true);
         },
         IDeviceInfo::Idiom::pad, true, false, true, {}, std::nullopt},
        {"fire 2 mode 7 is space", [](MemoryPreferences& p) { p.set_integer("vantrel.virtualFire2Mode", 7); },
         IDeviceInfo::Idiom::pad, false, true, false, {}, std::nullopt},
        {"one SID is not applied", [](MemoryPreferences& p) { p.set_integer("sidCount", 1); },
         IDeviceInfo::Idiom::pad, false, true, false, {}, std::nullopt},
        {"four SIDs are not applied", [](MemoryPreferences& p) { p.set_integer("sidCount", 4); },
         IDeviceInfo::Idiom::pad, false, true, false, {}, std::nullopt},
        {"three SIDs and the engine settings",
         [](MemoryPreferences& p) {
             p.set_integer("sidCount", 3);
             p.set_boolean("sidEngineNew", false);
             p.set_boolean("sidNewSimpler", true);
         },
         IDeviceInfo::Idiom::pad, false, true, false, {"sid-count 3", "sid-engine old", "sid-simpler on"},
         std::nullopt},
        {"phone: port 5 becomes 1", [](MemoryPreferences& p) { p.set_integer("vantrel.controllerPort", 5); },
         IDeviceInfo::Idiom::phone, false, true, false, {}, 1},
        {"phone: port 0 stays", [](MemoryPreferences& p) { p.set_integer("vantrel.controllerPort", 0); },
         IDeviceInfo::Idiom::phone, false, true, false, {}, 0},
        {"pad: port 5 stays", [](MemoryPreferences& p) { p.set_integer("vantrel.controllerPort", 5); },
         IDeviceInfo::Idiom::pad, false, true, false, {}, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(c.idiom);
        c.store(s.prefs);
        s.screen.viewDidLoad();
        EXPECT_EQ(s.screen.statusBarHidden, c.statusBarHidden);
        EXPECT_EQ(s.screen.virtualControlsView().fire2Enabled(), c.fire2);
        EXPECT_DOUBLE_EQ(s.screen.virtualControlsView().fire2Button().alpha, c.fire2 ? 0.6 : 0.24);
        EXPECT_EQ(s.screen.virtualAutofireEnabled, c.autofire);
        EXPECT_EQ(s.prefs.boolean("vantrel.directKeyboardInput"), true);
        EXPECT_EQ(s.prefs.integer("vantrel.controllerPort"), c.controllerPort);
        std::vector<std::string> sid;
        for (const std::string& call : s.bridge.calls) {
            if (call.rfind("sid-", 0) == 0) sid.push_back(call);
        }
        EXPECT_EQ(sid, c.sidCalls);
        EXPECT_FALSE(s.bridge.meters);
        // The machine is started after the preferences that precede it.
        EXPECT_EQ(s.bridge.state(), EmulatorBridge::kRunning);
    }
}

TEST(EmulatorScreenSetUp, OnlyAChangeOfIdiomRerunsThePolicy) {
    Screen s(IDeviceInfo::Idiom::phone);
    s.screen.viewDidLoad();
    s.screen.virtualControlsView().joystickPort = 1;
    s.prefs.set_integer("vantrel.controllerPort", 7);
    s.screen.traitCollectionDidChange(IDeviceInfo::Idiom::phone);  // a rotation
    EXPECT_EQ(s.prefs.integer("vantrel.controllerPort"), 7);
    s.screen.traitCollectionDidChange(IDeviceInfo::Idiom::pad);  // moved between idioms
    EXPECT_EQ(s.prefs.integer("vantrel.controllerPort"), 1);
}

TEST(EmulatorScreenQuickCommands, RunStopRestoreHoldsNothingAfterAFifthOfASecond) {
    Screen s;
    s.start();
    s.screen.toggleKeyboard();
    s.bridge.calls.clear();
    s.screen.performQuickCommand("@RUNSTOP_RESTORE");
    EXPECT_EQ(s.bridge.pressed, (std::vector<std::pair<int, int>>{{7, 7}}));
    EXPECT_FALSE(s.screen.keyboardVisible);  // the keyboard gets out of the way at once
    s.advance_ms(49);
    EXPECT_TRUE(s.bridge.calls.empty());
    s.advance_ms(1);
    EXPECT_EQ(s.bridge.calls, (std::vector<std::string>{"restore-down"}));
    s.advance_ms(149);
    EXPECT_TRUE(s.bridge.released.empty());
    s.advance_ms(1);
    EXPECT_EQ(s.bridge.calls, (std::vector<std::string>{"restore-down", "restore-up"}));
    EXPECT_EQ(s.bridge.released, (std::vector<std::pair<int, int>>{{7, 7}}));

    // Other commands are typed as they stand, the keyboard toggling after each.
    const std::vector<C64QuickCommandBar::Command> commands = s.screen.quickCommandBar().commands();
    ASSERT_EQ(commands.size(), 14u);
    EXPECT_EQ(commands[1], (C64QuickCommandBar::Command{"DIR", "LOAD\"$\",8\nLIST\n"}));
    EXPECT_EQ(commands[4].second, "SYS ");
    EXPECT_EQ(commands[11].second, "PEEK(");
    s.bridge.calls.clear();
    s.screen.quickCommandBar().commandTapped(6);
    EXPECT_EQ(s.bridge.calls, (std::vector<std::string>{"type NEW\n"}));
    EXPECT_TRUE(s.screen.keyboardVisible);
    s.screen.quickCommandBar().commandTapped(14);  // no such button
    EXPECT_EQ(s.bridge.calls.size(), 1u);
}

TEST(EmulatorScreenActions, MappingCycles) {
    Screen pad;
    pad.start();
    std::string seen;
    for (int i = 0; i < 8; ++i) {
        pad.screen.statusBarLeftTapped();
        seen += pad.screen.currentControlPortMapping + " ";
    }
    EXPECT_EQ(seen, "lightpen lightgun mouse c1350 neos paddles none gamepad ");
    EXPECT_EQ(pad.screen.virtualControlsView().joystickPort, 1);
    pad.screen.currentControlPortMapping = "touch";
    pad.screen.statusBarLeftTapped();
    EXPECT_EQ(pad.screen.currentControlPortMapping, "lightpen");
    // Each tap sends the device to the bridge for the touch port.
    EXPECT_EQ(pad.bridge.mappings.back(), (std::pair<int64_t, int>{2, 7}));

    Screen phone(IDeviceInfo::Idiom::phone);
    phone.start();
    std::string cycle;
    for (int i = 0; i < 8; ++i) {
        phone.screen.statusBarLeftTapped();
        cycle += std::to_string(phone.screen.touchPort()) + phone.screen.currentControlPortMapping + " ";
    }
    EXPECT_EQ(cycle, "1gamepad 1lightgun 1mouse 1c1350 1neos 1paddles 1none 2gamepad ");
    EXPECT_EQ(phone.prefs.integer("vantrel.controllerPort"), 1);
}

TEST(EmulatorScreenActions, DeviceOutputAndControlStyle) {
    Screen s;
    s.start();
    s.screen.currentJoystickUp = true;
    s.screen.currentFirePressed = true;
    s.screen.currentControlPortMapping = "mouse";
    s.screen.applyMappingStateToJoystickOutput();
    // A pointer device lets go of the stick's directions at once, keeps fire.
    const FakeBridge::Joystick j = s.bridge.joysticks.back();
    EXPECT_FALSE(j.up);
    EXPECT_TRUE(j.fire);
    EXPECT_FALSE(s.screen.currentJoystickUp);
    EXPECT_EQ(s.screen.virtualControlsView().controlStyle(), ControlStyle::joystick);
    s.screen.currentControlPortMapping = "paddles";
    s.screen.applyMappingStateToJoystickOutput();
    EXPECT_EQ(s.screen.virtualControlsView().controlStyle(), ControlStyle::paddle);
    EXPECT_EQ(s.bridge.mappings.back(), (std::pair<int64_t, int>{2, 6}));
    s.screen.currentControlPortMapping = "none";
    s.screen.applyMappingStateToJoystickOutput();
    EXPECT_FALSE(s.bridge.joysticks.back().fire);
}

TEST(EmulatorScreenActions, ControlsFollowALoadedState) {
    const struct {
        int port1, port2;
        int touchPort;
        const char* key;
    } cases[] = {{5, 0, 1, "mouse"}, {5, 6, 2, "paddles"}, {0, 0, 2, "none"}};
    for (const auto& c : cases) {
        Screen s;
        s.start();
        s.bridge.port_status[0].portMapping = c.port1;
        s.bridge.port_status[1].portMapping = c.port2;
        s.screen.syncControlStateFromEmulatorSnapshot();
        EXPECT_EQ(s.screen.touchPort(), c.touchPort);
        EXPECT_EQ(s.screen.currentControlPortMapping, c.key);
    }
}

TEST(EmulatorScreenActions, PauseTapStepsTheSuperCpuFirst) {
    Screen s;
    s.start();
    s.bridge.scpu_active = true;
    s.bridge.scpu_mhz = 20;
    std::string steps;
    for (int i = 0; i < 4; ++i) {
        s.screen.statusBarPauseTapped();
        steps += std::to_string(s.bridge.scpu_mhz) + (s.screen.isPaused ? "P " : "R ");
    }
    EXPECT_EQ(steps, "1R 1P 20R 1R ");
    EXPECT_FALSE(s.screen.pauseRequiresManualResume);

    // A jammed machine: only the strip is refreshed.
    s.bridge.jammed = true;
    s.screen.statusBarPauseTapped();
    EXPECT_FALSE(s.screen.isPaused);
    EXPECT_EQ(s.screen.statusBar().pauseLabel.text, "JAM");
}

TEST(EmulatorScreenActions, WarpToggleEmptiesTheSoundRing) {
    Screen s;
    s.start();
    for (const bool on : {true, false}) {
        const std::vector<float> samples(1000, 0.5f);
        s.audio.queueSamples(samples.data(), int(samples.size()));
        ASSERT_GT(s.audio.storedSamples(), 0);
        s.screen.toggleWarpMode();
        EXPECT_EQ(s.bridge.warp, on);
        EXPECT_EQ(s.audio.storedSamples(), 0);
    }
    s.screen.toggleAutofireFromOverlay();
    EXPECT_EQ(s.prefs.boolean("vantrel.virtualAutofire"), true);
    EXPECT_EQ(s.screen.statusBar().autofireState.text, "ON");
}

TEST(EmulatorScreenStates, SaveFlashesThenResumesOnlyARunningMachine) {
    for (const bool paused_before : {false, true}) {
        SCOPED_TRACE(paused_before ? "paused" : "running");
        Screen s;
        s.start();
        if (paused_before) s.screen.pauseEmulation(false);
        vantrel::test::UiLogCapture log;
        s.screen.saveStateTapped();
        ASSERT_EQ(s.bridge.saved_previews.size(), 1u);
        const std::vector<uint8_t>& png = s.bridge.saved_previews[0];
        ASSERT_GT(png.size(), 8u);
        EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
        EXPECT_EQ(log.lines.back(), "[Emulator] Manual state saved");
        EXPECT_TRUE(s.screen.isPaused);
        ASSERT_TRUE(s.screen.flashFrame());
        s.advance_ms(120);
        EXPECT_NEAR(s.screen.flashFrame()->whiteAlpha, 1.0, 1e-6);
        s.advance_ms(679);
        EXPECT_TRUE(s.screen.isPaused);
        s.advance_ms(1);
        EXPECT_FALSE(s.screen.flashFrame());
        EXPECT_EQ(s.screen.isPaused, paused_before);
    }
}

// A state of a playing tune is refused: the strip says why, and the
// machine plays on without a flash.
TEST(EmulatorScreenStates, NoStateIsSavedWhileATunePlays) {
    Screen s;
    s.start();
    s.bridge.sid_player = true;
    vantrel::test::UiLogCapture log;
    s.screen.saveStateTapped();
    EXPECT_TRUE(s.bridge.saved_previews.empty());
    EXPECT_EQ(log.lines.back(), "[Emulator] Manual state not saved while a SID tune plays");
    EXPECT_EQ(s.screen.transientStatusCenterMessage, "No state is saved while a SID tune plays");
    EXPECT_FALSE(s.screen.flashFrame());
    EXPECT_FALSE(s.screen.isPaused);
}

TEST(EmulatorScreenStates, LoadLastStateWithoutStatesSaysSo) {
    Screen s;
    s.start();
    s.screen.loadLastStateTapped();
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "Load Last State");
    EXPECT_EQ(s.alert()->message, "No saved states found.");
    EXPECT_TRUE(s.screen.pressElement("OK"));
    EXPECT_TRUE(s.screen.isPaused);
    EXPECT_TRUE(s.screen.pauseRequiresManualResume);
}

// A loaded state's picture goes to the window at once, though the load
// leaves the frame loop standing still; a load that fails shows nothing new.
TEST(EmulatorScreenStates, ALoadedStateIsShownWhilePaused) {
    Screen s;
    vantrel::test::FakeRenderer renderer;
    s.screen.setRenderer(&renderer);
    s.start();
    s.bridge.snapshots = {{"/s/1.csf", "", 5, {}}};
    s.bridge.load_results = {{}, {std::string(EmulatorBridgeErrorDomain), kBridgeErrorLoadRefused, "No"}};
    s.screen.loadLastStateTapped();
    ASSERT_TRUE(s.screen.isPaused);
    EXPECT_EQ(renderer.copies, 1);
    EXPECT_EQ(renderer.copied_pixels, reinterpret_cast<const uint8_t*>(s.bridge.pixels.data()));
    EXPECT_EQ(s.bridge.run_calls, 0);
    s.screen.loadLastStateTapped();
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "Load Failed");
    EXPECT_EQ(renderer.copies, 1);
}

TEST(EmulatorScreenStates, CarouselOverThreeStates) {
    Screen s;
    s.start();
    s.bridge.snapshots = {
        {"/s/3.csf", "", 1700000000000, {}}, {"/s/2.csf", "", 0, {}}, {"/s/1.csf", "/none.png", 0, {}}};
    s.screen.loadStateTapped();
    ASSERT_TRUE(s.screen.snapshotCarouselVisible());
    EXPECT_TRUE(s.screen.isPaused);
    EXPECT_TRUE(s.screen.pauseRequiresManualResume);
    EXPECT_EQ(s.screen.snapshotCarouselIndex(), 0);
    // Left to the older ones and round again; right from the newest is the oldest.
    s.screen.snapshotCarouselSwiped(true);
    EXPECT_EQ(s.screen.snapshotCarouselTimestamp(), "Saved time unavailable");
    s.screen.snapshotCarouselSwiped(true);
    EXPECT_TRUE(s.screen.snapshotCarouselPreview().pixels.empty());  // an unreadable preview: none
    s.screen.snapshotCarouselSwiped(true);
    EXPECT_EQ(s.screen.snapshotCarouselIndex(), 0);
    s.screen.snapshotCarouselSwiped(false);
    EXPECT_EQ(s.screen.snapshotCarouselIndex(), 2);

    // Deleting the last one moves back to the new last one.
    s.screen.snapshotCarouselDeleteTapped();
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "Delete State?");
    EXPECT_EQ(s.alert()->message, "Saved time unavailable\nThis cannot be undone.");
    EXPECT_FALSE(s.screen.pressElement("LOAD STATE"));  // the alert takes every press
    EXPECT_TRUE(s.screen.pressElement("Delete"));
    EXPECT_EQ(s.screen.snapshotCarouselItems().size(), 2u);
    EXPECT_EQ(s.screen.snapshotCarouselIndex(), 1);

    // A state that needs missing ROMs: the question, then the load with fallback.
    s.bridge.load_results = {{std::string(EmulatorBridgeErrorDomain), kBridgeErrorNeedsRomFallback,
                              "This state needs ROMs that are not available."}};
    const CarouselLayout c = s.screen.carouselLayout();
    s.screen.snapshotCarouselTapped(c.preview.midX(), c.preview.midY());
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "ROM Warning");
    EXPECT_EQ(s.alert()->message, "This state needs ROMs that are not available.");
    EXPECT_TRUE(s.screen.snapshotCarouselVisible());
    EXPECT_TRUE(s.screen.pressElement("Load Anyway"));
    EXPECT_EQ(s.bridge.calls.back(), "load /s/2.csf fallback");
    EXPECT_FALSE(s.screen.snapshotCarouselVisible());
    EXPECT_TRUE(s.screen.isPaused);  // the carousel never resumes

    // Any other failure is reported as it is.
    s.screen.loadStateTapped();
    s.bridge.load_results = {{std::string(EmulatorBridgeErrorDomain), kBridgeErrorLoadRefused, "Bad state"}};
    EXPECT_TRUE(s.screen.pressElement(s.screen.snapshotCarouselTimestamp()));
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "Load Failed");
    EXPECT_EQ(s.alert()->message, "Bad state");
    s.screen.pressAlertAction("OK");

    // A tap on DELETE does not load; one outside the panel closes.
    const size_t loads = s.bridge.calls.size();
    s.screen.snapshotCarouselTapped(c.deleteButton.midX(), c.deleteButton.midY());
    EXPECT_EQ(s.bridge.calls.size(), loads);
    s.screen.snapshotCarouselTapped(1, 1);
    EXPECT_FALSE(s.screen.snapshotCarouselVisible());

    // Deleting the only state closes the carousel.
    s.bridge.snapshots = {{"/s/only.csf", "", 5, {}}};
    s.screen.loadStateTapped();
    s.screen.deleteSnapshotFromCarousel();
    EXPECT_FALSE(s.screen.snapshotCarouselVisible());
    // With none at all: the alert, nothing shown.
    s.screen.loadStateTapped();
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "Load State");
    EXPECT_FALSE(s.screen.snapshotCarouselVisible());
}

// Only the picture shown loads its state: a click beside it in the panel
// closes the carousel, and so does Escape; the machine stays paused.
TEST(EmulatorScreenStates, CarouselLoadsFromItsPictureOnlyAndEscapeCloses) {
    vantrel::test::ScratchDir dir;
    const std::vector<uint32_t> picture(384 * 272, 0xFF203040u);
    std::string error;
    ASSERT_TRUE(vantrel::apple::write_png_rgba(dir / "a.png", picture.data(), 384, 272, 384 * 4, &error)) << error;
    Screen s;
    s.start();
    s.bridge.snapshots = {{"/s/a.csf", dir / "a.png", 5, {}}};
    const auto loads = [&] { return std::count_if(s.bridge.calls.begin(), s.bridge.calls.end(),
                                                  [](const std::string& c) { return c.rfind("load ", 0) == 0; }); };
    s.screen.loadStateTapped();
    const CarouselLayout c = s.screen.carouselLayout();
    const Rect shown = s.screen.snapshotCarouselPreviewRect();
    ASSERT_LT(shown.width, c.preview.width);  // a wide area: the picture is narrower
    for (const auto& [x, y] : {std::pair{c.preview.x + 2, c.preview.midY()}, std::pair{c.panel.midX(), c.panel.maxY() - 3}}) {
        SCOPED_TRACE(x);
        ASSERT_TRUE(s.screen.snapshotCarouselVisible());
        s.screen.snapshotCarouselTapped(x, y);
        EXPECT_FALSE(s.screen.snapshotCarouselVisible());
        EXPECT_EQ(loads(), 0);
        s.screen.loadStateTapped();
    }
    s.screen.hardwareKeyChanged(KeyCode::Escape, true);
    s.screen.hardwareKeyChanged(KeyCode::Escape, false);
    EXPECT_FALSE(s.screen.snapshotCarouselVisible());
    EXPECT_TRUE(s.screen.isPaused);

    s.screen.loadStateTapped();
    s.screen.snapshotCarouselTapped(shown.midX(), shown.midY());
    EXPECT_EQ(loads(), 1);
    EXPECT_FALSE(s.screen.snapshotCarouselVisible());
}

// The carousel reads previews as a state load reads its picture: a frame of
// either standard is shown; a picture of another size, a whole small one
// or one whose header claims 16384 x 16384, is not, and the log says why.
TEST(EmulatorScreenStates, TheCarouselShowsPreviewsOfAFrameSizeOnly) {
    vantrel::test::ScratchDir dir;
    const auto write = [&](const std::string& name, int w, int h) {
        const std::vector<uint32_t> picture(size_t(w) * size_t(h), 0xFF203040u);
        std::string error;
        EXPECT_TRUE(vantrel::apple::write_png_rgba(dir / name, picture.data(), w, h, w * 4, &error)) << error;
    };
    write("ntsc.png", 384, 248);
    write("small.png", 3, 2);
    vantrel::test::write_file(dir / "claim.png", vantrel::test::png_claiming(16384, 16384));
    Screen s;
    s.start();
    s.bridge.snapshots = {{"/s/a.csf", dir / "ntsc.png", 3, {}}, {"/s/b.csf", dir / "small.png", 2, {}},
                          {"/s/c.csf", dir / "claim.png", 1, {}}};
    UiLogCapture log;
    s.screen.loadStateTapped();
    EXPECT_EQ(s.screen.snapshotCarouselPreview().width, 384);
    EXPECT_EQ(s.screen.snapshotCarouselPreview().height, 248);
    for (const char* size : {"3 x 2", "16384 x 16384"}) {
        SCOPED_TRACE(size);
        s.screen.snapshotCarouselSwiped(true);
        EXPECT_TRUE(s.screen.snapshotCarouselPreview().pixels.empty());
        ASSERT_FALSE(log.lines.empty());
        EXPECT_NE(log.lines.back().find(std::string(size) + " is not a size the machine draws"), std::string::npos)
            << log.lines.back();
    }
}

TEST(EmulatorScreenStates, LongPressInThePanelAsksToDelete) {
    Screen s;
    s.start();
    s.bridge.snapshots = {{"/s/a.csf", "", 5, {}}};
    s.screen.loadStateTapped();
    s.screen.touch(EmulatorScreen::kTouchDown, 1, 2, 2);  // outside the panel
    s.advance_ms(600);
    s.screen.touch(EmulatorScreen::kTouchUp, 1, 2, 2);
    EXPECT_TRUE(s.screen.alerts().empty());
    EXPECT_TRUE(s.screen.snapshotCarouselVisible());  // a long press is no tap
    const CarouselLayout c = s.screen.carouselLayout();
    s.screen.touch(EmulatorScreen::kTouchDown, 1, c.preview.midX(), c.preview.midY());
    s.advance_ms(499);
    EXPECT_TRUE(s.screen.alerts().empty());
    s.advance_ms(1);
    ASSERT_TRUE(s.alert());
    EXPECT_EQ(s.alert()->title, "Delete State?");
    s.screen.touch(EmulatorScreen::kTouchUp, 1, c.preview.midX(), c.preview.midY());
    EXPECT_EQ(s.bridge.calls.back().rfind("load", 0), std::string::npos);
}

// A started screen with a renderer and an assets root for its screenshots.
struct ScreenshotRig {
    ScreenshotRig() {
        s.screen.setRenderer(&renderer);
        s.start();
        s.screen.assetsRootURL = root.path();
    }
    vantrel::test::ScratchDir root;
    Screen s;
    vantrel::test::FakeRenderer renderer;
};

TEST(EmulatorScreenStates, ScreenshotNamesNeverReplaceAFile) {
    ScreenshotRig rig;
    Screen& s = rig.s;
    const vantrel::test::ScratchDir& root = rig.root;
    s.wall = local_time(2024, 3, 5, 14, 7, 9);
    vantrel::test::UiLogCapture log;
    s.screen.updateEmulatorFrame();
    s.screen.takeScreenshot();
    s.screen.takeScreenshot();
    EXPECT_TRUE(std::filesystem::exists(root / "Saves/screenshot-20240305-140709.png"));
    EXPECT_TRUE(std::filesystem::exists(root / "Saves/screenshot-20240305-140709-2.png"));
    EXPECT_EQ(log.lines.back(), "[Emulator] Screenshot saved: screenshot-20240305-140709-2.png");
    EXPECT_EQ(runs_text(s.screen.statusBar().center), "Screenshot saved: screenshot-20240305-140709-2.png");
    // Gone after its time.
    s.advance_ms(2600);
    s.screen.updateStatusBar();
    EXPECT_EQ(runs_text(s.screen.statusBar().center), "ST \u25CB 8:");
}

// A pipe under the first name (standing in for a device node) is passed
// over untouched, and nothing but the pictures is left in the folder.
TEST(EmulatorScreenStates, AScreenshotPassesOverWhatIsNotAFile) {
    ScreenshotRig rig;
    Screen& s = rig.s;
    const vantrel::test::ScratchDir& root = rig.root;
    s.wall = local_time(2024, 3, 5, 14, 7, 9);
    std::filesystem::create_directories(root / "Saves");
    ASSERT_EQ(::mkfifo((root / "Saves/screenshot-20240305-140709.png").c_str(), 0600), 0);
    s.screen.updateEmulatorFrame();
    s.screen.takeScreenshot();
    EXPECT_TRUE(std::filesystem::is_fifo(root / "Saves/screenshot-20240305-140709.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(root / "Saves/screenshot-20240305-140709-2.png"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root / "Saves"), {}), 2);
}

// Screenshots go only into the tree's own Saves folder: a link standing for
// the folder is refused and said, and nothing is written where it leads; a
// link at a name (here one to nothing yet) is passed over like any taken
// name and never followed.
TEST(EmulatorScreenStates, AScreenshotIsNeverWrittenThroughALink) {
    namespace fs = std::filesystem;
    ScreenshotRig rig;
    Screen& s = rig.s;
    const vantrel::test::ScratchDir& root = rig.root;
    vantrel::test::ScratchDir outside;
    s.wall = local_time(2024, 3, 5, 14, 7, 9);
    fs::create_symlink(outside.path(), root / "Saves");
    vantrel::test::UiLogCapture log;
    s.screen.updateEmulatorFrame();
    s.screen.takeScreenshot();
    EXPECT_EQ(runs_text(s.screen.statusBar().center), "Screenshot not saved: Saves: a symbolic link, never written through");
    EXPECT_EQ(log.lines.back(), "[Emulator] Screenshot save failed: Saves: a symbolic link, never written through");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), {}), 0);

    fs::remove(root / "Saves");
    fs::create_directories(root / "Saves");
    fs::create_symlink(outside / "shot.png", root / "Saves/screenshot-20240305-140709.png");
    s.screen.takeScreenshot();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / "Saves/screenshot-20240305-140709-2.png")));
    EXPECT_TRUE(fs::is_symlink(root / "Saves/screenshot-20240305-140709.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), {}), 0);
}

// A screenshot is the picture the window shows: the frame last copied into
// the renderer, not the machine's buffer; before any frame reached the
// window nothing is written, the strip says so and the machine runs on.
TEST(EmulatorScreenStates, ScreenshotIsTheLastPresentedPicture) {
    ScreenshotRig rig;
    Screen& s = rig.s;
    const vantrel::test::ScratchDir& root = rig.root;
    vantrel::test::UiLogCapture log;
    s.bridge.pixels.assign(s.bridge.pixels.size(), 0);  // a machine that drew nothing yet
    s.screen.pauseEmulation(false);
    s.screen.takeScreenshot();
    EXPECT_FALSE(s.screen.isPaused);
    EXPECT_FALSE(std::filesystem::exists(root / "Saves") &&
                 std::filesystem::directory_iterator(root / "Saves") != std::filesystem::directory_iterator());
    EXPECT_EQ(runs_text(s.screen.statusBar().center), "No picture to save yet");
    EXPECT_EQ(log.lines.back(), "[Emulator] Screenshot not saved: no picture shown yet");

    s.bridge.pixels.assign(s.bridge.pixels.size(), 0xFF3050A0u);
    s.screen.updateEmulatorFrame();
    s.bridge.pixels.assign(s.bridge.pixels.size(), 0xFF000000u);  // changed since, not shown
    s.screen.takeScreenshot();
    std::vector<std::filesystem::path> shots;
    for (const auto& e : std::filesystem::directory_iterator(root / "Saves")) shots.push_back(e.path());
    ASSERT_EQ(shots.size(), 1u);
    std::vector<uint32_t> pixels;
    int w = 0, h = 0;
    std::string error;
    ASSERT_TRUE(vantrel::apple::read_png_rgba(shots[0].string(), pixels, w, h, &error)) << error;
    EXPECT_EQ(w, 384);
    EXPECT_EQ(h, 272);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xFF3050A0u), 384 * 272);
}

TEST(EmulatorScreenView, ElementsAndTouches) {
    Screen s;
    s.start();
    // Glyph buttons are found by their names; the autofire switch shows its state.
    EXPECT_TRUE(s.has("button", "menu"));
    EXPECT_TRUE(s.has("button", "\u23F8"));
    bool autofire_off = false;
    for (const SheetElement& e : s.screen.elements()) {
        if (e.kind == "toggle" && e.text == "Autofire") autofire_off = e.on == false;
    }
    EXPECT_TRUE(autofire_off);
    EXPECT_TRUE(s.screen.pressElement("keyboard"));
    EXPECT_TRUE(s.has("key", "RUN/STOP"));
    EXPECT_FALSE(s.has("button", "NEW"));  // the quick bar shows in portrait only
    EXPECT_FALSE(s.screen.pressElement("nothing"));
    // The strip's labels are as wide as their texts: once it has been filled.
    s.screen.updateStatusBar();
    EXPECT_TRUE(s.screen.pressElement("statusSpeed"));
    EXPECT_TRUE(s.bridge.warp);

    // A button acts when the finger lifts on it, not when it slides off.
    const Rect warp = s.screen.layout().warpButton;
    s.screen.touch(EmulatorScreen::kTouchDown, 7, warp.midX(), warp.midY());
    s.screen.touch(EmulatorScreen::kTouchMove, 7, warp.maxX() + 30, warp.midY());
    s.screen.touch(EmulatorScreen::kTouchUp, 7, warp.maxX() + 30, warp.midY());
    EXPECT_TRUE(s.bridge.warp);
    s.screen.touch(EmulatorScreen::kTouchDown, 7, warp.midX(), warp.midY());
    s.screen.touch(EmulatorScreen::kTouchUp, 7, warp.midX(), warp.midY());
    EXPECT_FALSE(s.bridge.warp);

    // A finger on the keyboard presses its key until it lifts, and a few
    // frames at least: a quick tap comes up once the keyboard scan has seen it.
    const auto& keys = s.screen.keyboardView().keyFrames();
    s.screen.touch(EmulatorScreen::kTouchDown, 8, keys[65].midX(), keys[65].midY());
    EXPECT_EQ(s.bridge.pressed.back(), (std::pair<int, int>{4, 7}));
    s.screen.touch(EmulatorScreen::kTouchUp, 8, keys[65].midX(), keys[65].midY());
    for (uint64_t frame = 0; frame < EmulatorScreen::kMinimumKeyHoldFrames; ++frame) {
        EXPECT_TRUE(s.bridge.released.empty());
        s.screen.updateEmulatorFrame();
    }
    EXPECT_EQ(s.bridge.released, (std::vector<std::pair<int, int>>{{4, 7}}));

    // A pressed key is let go a moment later, long enough for the keyboard scan.
    EXPECT_TRUE(s.screen.pressElement("A"));
    EXPECT_EQ(s.bridge.pressed.back(), (std::pair<int, int>{2, 1}));
    const size_t released = s.bridge.released.size();
    for (uint64_t frame = 0; frame < EmulatorScreen::kMinimumKeyHoldFrames; ++frame) s.screen.updateEmulatorFrame();
    s.advance_ms(100);
    EXPECT_EQ(s.bridge.released.size(), released + 1);

    // The paused overlay is an element; tapping it hides it, the pause stays.
    s.screen.pauseEmulation(true);
    EXPECT_TRUE(s.has("text", "Emulator in pause"));
    EXPECT_TRUE(s.screen.pressElement("Emulator in pause"));
    EXPECT_FALSE(s.has("text", "Emulator in pause"));
    EXPECT_TRUE(s.screen.isPaused);
}

TEST(EmulatorScreenView, SidSwipesOnThePicture) {
    Screen s;
    s.start();
    const Rect p = s.screen.layout().pictureView;
    auto swipe = [&](double dx) {
        s.screen.touch(EmulatorScreen::kTouchDown, 1, p.midX(), p.midY());
        s.screen.touch(EmulatorScreen::kTouchUp, 1, p.midX() + dx, p.midY() + 5);
    };
    swipe(-100);
    EXPECT_EQ(std::count(s.bridge.calls.begin(), s.bridge.calls.end(), "sid-next"), 0);
    s.bridge.sid_player = true;
    swipe(-100);
    swipe(100);
    EXPECT_EQ(std::count(s.bridge.calls.begin(), s.bridge.calls.end(), "sid-next"), 1);
    EXPECT_EQ(std::count(s.bridge.calls.begin(), s.bridge.calls.end(), "sid-previous"), 1);
}

// While a tune plays the arrow keys switch its songs: Right and Down the
// next, Left and Up the previous; without a tune they are the machine's.
TEST(EmulatorScreenView, ArrowKeysSwitchAPlayingTunesSongs) {
    struct Rig : vantrel::test::ScreenServices {
        vantrel::test::FakeBridge bridge;
        vantrel::test::FakeControllerHost host;
        GameControllerManager controllers{host, prefs};
        EmulatorScreen screen{bridge, audio, link, prefs, &controllers};
    } s;
    s.screen.viewDidLoad();
    s.screen.viewDidAppear();
    const struct {
        KeyCode key;
        const char* call;
    } keys[] = {{KeyCode::RightArrow, "sid-next"},
                {KeyCode::DownArrow, "sid-next"},
                {KeyCode::LeftArrow, "sid-previous"},
                {KeyCode::UpArrow, "sid-previous"}};
    for (const auto& k : keys) {
        for (const bool playing : {true, false}) {
            SCOPED_TRACE(std::string(k.call) + (playing ? " playing" : " silent"));
            s.bridge.calls.clear();
            s.bridge.pressed.clear();
            s.bridge.sid_player = playing;
            s.screen.hardwareKeyChanged(k.key, true);
            for (int frame = 0; frame < 4; ++frame) s.screen.updateEmulatorFrame();
            s.screen.hardwareKeyChanged(k.key, false);
            for (int frame = 0; frame < 4; ++frame) s.screen.updateEmulatorFrame();
            EXPECT_EQ(s.bridge.count(k.call), playing ? 1 : 0);
            EXPECT_EQ(s.bridge.pressed.empty(), playing);
        }
    }
}

// Opened while BASIC is not at its prompt, a file whose start is typed
// waits for a power cycle and READY; one opened meanwhile takes its place,
// and a cartridge (which restarts the machine itself) opens at once.
TEST(EmulatorScreenFiles, AnOpenWhileAProgramRunsWaitsForReadyAfterAPowerCycle) {
    Screen s;
    s.start();
    s.bridge.calls.clear();
    s.bridge.basic_ready = false;
    s.bridge.screen_text = "GAME RUNNING\n";
    s.screen.loadFile("/p/first.prg", false);
    s.screen.loadFile("/p/second.prg", false);
    EXPECT_EQ(s.bridge.count("hard-reset"), 2);
    s.advance_ms(1000);
    EXPECT_EQ(s.bridge.count("load-prg /p/second.prg run"), 0);
    s.bridge.screen_text = "READY.\n";
    s.bridge.basic_ready = true;
    s.advance_ms(100);
    EXPECT_EQ(s.bridge.count("load-prg /p/first.prg run"), 0);
    EXPECT_EQ(s.bridge.count("load-prg /p/second.prg run"), 1);

    s.bridge.basic_ready = false;
    s.screen.loadFile("/p/game.crt", false);
    EXPECT_EQ(s.bridge.count("load-crt /p/game.crt"), 1);
    EXPECT_EQ(s.bridge.count("hard-reset"), 2);
}
