// The real bridge behind the screen's port: every status and settings call
// reaches the bridge's own method and the platform core behind it, and the
// menus that need the media operations work over it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "app/bridge_port.h"
#include "app/emulator_screen.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/fake_platform_core.h"

using namespace vantrel::app;
using vantrel::test::FakePlatformCore;

namespace {

// Wraps the started bridge of the fake core in the adapter under test; the base supplies the
// bridge and the fake core whose call log each test reads.
struct Adapter : vantrel::test::FakeCoreBridge {
    Adapter() {
        BridgeError error;
        // The bridge is initialized and started before the adapter is made, so every case talks to
        // a bridge that is already running.
        bridge->initializeWithError(&error);
        bridge->start();
        adapter = std::make_unique<BridgeAdapter>(*bridge);
    }
    std::unique_ptr<BridgeAdapter> adapter;
};

// A running screen over the adapter, on a clock the test moves.
struct AdapterScreen : Adapter, vantrel::test::ScreenServices {
    // Media operations are set to succeed, and the clock and main queue are given before
    // viewDidLoad, so the screen's timed work runs only when the test moves the clock.
    AdapterScreen() {
        core->media_result = true;
        screen.setClock(clock);
        screen.setMainQueue(queue);
        screen.setViewBounds({0, 0, 600, 1000}, {});
        screen.viewDidLoad();
        screen.viewDidAppear();
    }
    // Returns the action titles of the newest alert only, or an empty list when no alert is
    // showing.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        if (!screen.alerts().empty()) {
            for (const AlertAction& a : screen.alerts().back().actions) out.push_back(a.title);
        }
        return out;
    }
    bool has_title(const std::string& title) const {
        const std::vector<std::string> t = titles();
        return std::find(t.begin(), t.end(), title) != t.end();
    }
    void advance_ms(double ms) { tick(screen, ms); }
    // The core's calls that start with one of the prefixes.
    std::vector<std::string> core_calls(const std::vector<std::string>& prefixes) const {
        std::vector<std::string> out;
        for (const std::string& c : core->calls) {
            for (const std::string& p : prefixes) {
                // rfind with position 0 is a prefix test; the break keeps a call from being added
                // twice when two prefixes match it.
                if (c.rfind(p, 0) == 0) {
                    out.push_back(c);
                    break;
                }
            }
        }
        return out;
    }

    // Member order matters: the bases are built first, so adapter and the services exist before
    // screen, and the state folder variable is set before the screen is built.
    vantrel::test::ScratchDir scratch;
    vantrel::test::ScopedEnv state_dir{"VANTREL_STATE_DIR", scratch / "state"};
    EmulatorScreen screen{*adapter, audio, link, prefs};
};

}  // namespace

// Each case names the one core call its adapter method must make; several methods share a core
// call, such as "cartridge status" for both the loaded flag and the type name.
TEST(BridgeAdapter, StatusAndSettingsReachTheCore) {
    struct Case {
        const char* core_call;
        std::function<void(BridgeAdapter&)> call;
    };
    // The seeded values come back through the adapter: "text" for text queries and 5 as the port
    // mapping. Ports given as 1 and 2 reach the core as 0 and 1.
    const Case cases[] = {
        {"jam halted", [](BridgeAdapter& a) { EXPECT_TRUE(a.cpuJamHalted()); }},
        {"jam text", [](BridgeAdapter& a) { EXPECT_EQ(a.cpuJamStatusText(), "text"); }},
        {"speed", [](BridgeAdapter& a) { EXPECT_EQ(a.warpSpeedPercent(), 7); }},
        {"reset speed", [](BridgeAdapter& a) { a.resetSpeedTracking(); }},
        {"joystick status 0", [](BridgeAdapter& a) { EXPECT_EQ(a.joystickStatusForPort(1).portMapping, 5); }},
        {"joystick status 1", [](BridgeAdapter& a) { a.joystickStatusForPort(2); }},
        {"meters shown", [](BridgeAdapter& a) { EXPECT_TRUE(a.showMeters()); }},
        {"show meters on", [](BridgeAdapter& a) { a.setShowMeters(true); }},
        {"sid count", [](BridgeAdapter& a) { EXPECT_EQ(a.activeSidCount(), 7); }},
        {"meters 2", [](BridgeAdapter& a) {
             // The buffer holds six meters, more than the two requested.
             C64SidVoiceMeter m[6];
             a.getSidVoiceMeters(m, 2);
         }},
        {"profile code", [](BridgeAdapter& a) { EXPECT_EQ(a.currentRomProfileCode(), "text"); }},
        {"cartridge status", [](BridgeAdapter& a) { EXPECT_TRUE(a.cartridgeLoaded()); }},
        {"cartridge status", [](BridgeAdapter& a) { EXPECT_EQ(a.cartridgeTypeName(), "EASYFLASH"); }},
        {"drive status 0", [](BridgeAdapter& a) { EXPECT_TRUE(a.driveStatusAtIndex(0).busy); }},
        {"tape status", [](BridgeAdapter& a) { EXPECT_EQ(a.tapeStatus().counter, 123); }},
        {"tape status", [](BridgeAdapter& a) { EXPECT_EQ(a.tapeFilename(), "game.tap"); }},
        {"tapecart status", [](BridgeAdapter& a) { EXPECT_TRUE(a.tapecartStatus().active); }},
        {"tapecart status", [](BridgeAdapter& a) { EXPECT_EQ(a.tapecartImageName(), std::nullopt); }},
        {"message", [](BridgeAdapter& a) { EXPECT_EQ(a.loaderStatusMessage(), "text"); }},
        {"message is error", [](BridgeAdapter& a) { EXPECT_TRUE(a.loaderStatusIsError()); }},
        {"supercpu firmware", [](BridgeAdapter& a) { EXPECT_TRUE(a.superCpuAvailable()); }},
        {"supercpu enabled", [](BridgeAdapter& a) { EXPECT_TRUE(a.superCpuEnabled()); }},
        {"supercpu active", [](BridgeAdapter& a) { EXPECT_TRUE(a.superCpuActive()); }},
        {"supercpu mhz", [](BridgeAdapter& a) { EXPECT_EQ(a.superCpuMHz(), 7); }},
        {"toggle supercpu", [](BridgeAdapter& a) { EXPECT_TRUE(a.toggleSuperCpuSpeed()); }},
        {"cpu mhz", [](BridgeAdapter& a) { EXPECT_DOUBLE_EQ(a.currentCpuMHz(), 1.5); }},
        {"set sid count 3 54304 54336", [](BridgeAdapter& a) { a.setSidCount(3); }},
        {"set newsid off", [](BridgeAdapter& a) { EXPECT_TRUE(a.setUsingNewSidEngine(false)); }},
        {"set newsid simpler on", [](BridgeAdapter& a) { a.setUsingNewSidSimpler(true); }},
        {"sid player", [](BridgeAdapter& a) { EXPECT_TRUE(a.sidPlayerActive()); }},
        {"next song", [](BridgeAdapter& a) { EXPECT_TRUE(a.sidNextSong()); }},
        {"previous song", [](BridgeAdapter& a) { EXPECT_TRUE(a.sidPreviousSong()); }},
        {"mapping 1 5", [](BridgeAdapter& a) { a.setControlPortMapping(2, 5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.core_call);
        // A fresh bridge per case keeps one call from leaking into the next case's log.
        Adapter a;
        a.core->text = "text";
        a.core->joystick_status.mapping = 5;
        a.core->cartridge_status = {true, true, "EASYFLASH", 3};
        a.core->drive_status.busy = true;
        a.core->tape_status.counter = 123;
        a.core->tape_status.file_name = "game.tap";
        a.core->tapecart_status.active = true;
        // Cleared after seeding, so calls made while building and starting the bridge are not
        // counted.
        a.core->calls.clear();
        c.call(*a.adapter);
        // Exactly one call: a method that called the core twice, or a different method, fails
        // here.
        EXPECT_EQ(a.core->calls, std::vector<std::string>{c.core_call});
    }

    // Recording is checked apart from the table, without a check of the call log.
    Adapter a;
    a.core->recording = true;
    EXPECT_TRUE(a.adapter->isAVRecording());
}

// The ROM profile row shows once the core offers two profiles, and a chosen
// profile reaches the core after the confirmation.
TEST(BridgeAdapter, RomProfileRowsComeFromTheCore) {
    // With no profile codes offered, the menu shows no ROM profile row, even though the core
    // reports a current code.
    AdapterScreen s;
    s.core->text = "ST";
    s.screen.showMenu();
    EXPECT_FALSE(s.has_title("ROM Profile: ST"));
    ASSERT_TRUE(s.screen.pressAlertAction("Back"));

    // Two codes make the row appear. The current profile is marked with a bullet, and a profile
    // flagged unavailable gets a suffix but is still listed.
    s.core->profile_codes = {"ST", "JD"};
    s.core->profiles = {{"ST", "Stock Kernal", true}, {"JD", "JiffyDOS", true}, {"MJ", "Mac JiffyDOS", false}};
    s.screen.showMenu();
    ASSERT_TRUE(s.screen.pressAlertAction("ROM Profile: ST"));
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"\u25CF Stock Kernal", "JiffyDOS", "Mac JiffyDOS (not available)",
                                                    "Back"}));
    ASSERT_TRUE(s.screen.pressAlertAction("JiffyDOS"));
    // The choice takes effect only after the reboot confirmation, and it reaches the core exactly
    // once.
    ASSERT_TRUE(s.screen.pressAlertAction("Reboot"));
    EXPECT_EQ(std::count(s.core->calls.begin(), s.core->calls.end(), "profile JD"), 1);
}

// A disk opened plainly starts its first program; the mounted-disk run then
// offers it, and after the power cycle puts it back and starts that program.
TEST(BridgeAdapter, TheMountedDiskRunStartsTheDisksFirstProgram) {
    // With no disk mounted, the picker's first source is the program library.
    AdapterScreen s;
    s.screen.showLoadAndRunSourcePicker();
    EXPECT_EQ(s.titles().front(), "Program Library");
    ASSERT_TRUE(s.screen.pressAlertAction("Cancel"));

    // The directory starts with a SEQ file, so the run must skip it and pick GAME, the first PRG
    // entry.
    s.core->directory = {{"NOTES", "SEQ", 0}, {"GAME", "PRG", 0}, {"EDITOR", "PRG", 0}};
    s.screen.loadFile("/media/games.d64", false);
    EXPECT_EQ(s.screen.mountedDiskURL, "/media/games.d64");
    EXPECT_EQ(s.core_calls({"disk", "from disk"}),
              (std::vector<std::string>{"disk /media/games.d64", "from disk GAME run"}));

    // Cleared so the check below sees only the calls of the mounted-disk run.
    s.core->calls.clear();
    s.screen.showLoadAndRunSourcePicker();
    ASSERT_TRUE(s.screen.pressAlertAction("Mounted Disk (games)"));
    EXPECT_EQ(s.screen.alerts().back().title, "Fresh Start and Run");
    ASSERT_TRUE(s.screen.pressAlertAction("Reboot"));
    // The program starts after a delay on the screen's clock, so the clock must be moved before
    // the disk is put back and run.
    s.advance_ms(100);
    EXPECT_EQ(s.core_calls({"prepare", "hard reset", "disk", "from disk"}),
              (std::vector<std::string>{"prepare", "hard reset", "disk /media/games.d64", "from disk GAME run"}));
}

// The playing flag decides whether the selector offers Play or Stop; every other row is offered
// with the tape stopped.
TEST(BridgeAdapter, DatasetteKeysReachTheCore) {
    const struct {
        bool playing;
        const char* row;
        const char* core_call;
    } cases[] = {
        {false, "Play", "datasette play"},
        {true, "Stop", "datasette stop"},
        {false, "Rewind", "datasette rewind"},
        {false, "Fast Forward", "datasette fast forward"},
        {false, "Reset Counter", "datasette reset counter"},
        {false, "Eject Tape", "detach tape"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // Each row gets a fresh screen with a tape attached, so no case depends on another's
        // state.
        AdapterScreen s;
        s.core->tape_status.attached = true;
        s.core->tape_status.playing = c.playing;
        s.screen.showDatasetteSelector();
        // Cleared after the selector opens, so only the call made by pressing the row is checked.
        s.core->calls.clear();
        ASSERT_TRUE(s.screen.pressAlertAction(c.row));
        EXPECT_EQ(s.core_calls({"datasette", "detach"}), std::vector<std::string>{c.core_call});
    }
}
