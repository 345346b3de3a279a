// The action menu, its dialogs and the selector sheets of the emulator
// screen, against a fake bridge, fake controllers and clocks the test moves.
#include <gtest/gtest.h>

#include "app/about_text.h"
#include "app/cloud_storage_manager.h"
#include "app/emulator_screen.h"
#include "tests/app/app_test_support.h"

using namespace vantrel::app;
using vantrel::test::FakeBridge;
using vantrel::test::FakeControllerHost;

namespace {

// The menu's title and the first line of the About text; tests compare the top alert's title with
// it to tell that they are back on the main menu.
const std::string kAppName = "vantrel";
// A row title that appears twice in the SID sheet; pressing it does nothing but close the sheet,
// so it must compare equal to the row the screen builds.
const std::string kSeparator =
    "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500";

// A running screen with game controllers and a hardware keyboard the test
// chooses, files written into a scratch folder.
struct MenuScreen : vantrel::test::ScreenServices {
    using Idiom = IDeviceInfo::Idiom;
    // The defaults give a pad in portrait (600 wide, 1000 high) with no hardware keyboard and no
    // controllers, which is the setup whose rows `bare` lists in the first test.
    explicit MenuScreen(Idiom idiom = Idiom::pad, bool keyboard = false,
                        std::vector<GameController> controllers_present = {}, Rect bounds = {0, 0, 600, 1000})
        : device(idiom) {
        // The fake host is filled before the screen loads, so the first menu already counts the
        // keyboard and the controllers.
        host.keyboard = keyboard;
        host.present = std::move(controllers_present);
        // Clock, queue, device and temporary folder are handed over before viewDidLoad, so the
        // screen's loading and appearing already run against the test's fakes and not against real
        // time or a real folder.
        screen.setClock(clock);
        screen.setMainQueue(queue);
        screen.setDeviceInfo(&device);
        screen.setTemporaryFolder(temp);
        screen.setViewBounds(bounds, {});
        // Exit reports its status here instead of ending the test process; exit_status stays empty
        // until something exits.
        screen.setExitHandler([this](int status) { exit_status = status; });
        screen.viewDidLoad();
        screen.viewDidAppear();
        // Whatever loading and appearing sent to the bridge is dropped, so call lists and counts
        // in the tests hold only the calls that their own presses cause, as the exact three-call
        // list of the Exit test needs.
        bridge.calls.clear();
    }
    // Moves the fake clock and runs what falls due; delayed steps such as typing RUN after LOAD
    // only happen through this.
    void advance_ms(double ms) { tick(screen, ms); }
    // The last alert in the list is the one shown on top; null means nothing is shown, which
    // callers check before reading through the pointer.
    const Alert* top() const { return screen.alerts().empty() ? nullptr : &screen.alerts().back(); }
    // Returns an empty list when no alert is shown, so comparing it with an expected list fails
    // instead of crashing.
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        if (top()) {
            for (const AlertAction& a : top()->actions) out.push_back(a.title);
        }
        return out;
    }
    // Opens the menu and chooses a row.
    void choose(const std::string& row) {
        // Opens the main menu afresh on every call, so a row chosen here is looked up in titles
        // read at this moment.
        screen.showMenu();
        // An ASSERT inside a helper returns only from the helper; the test then goes on, with the
        // failure and the missing row name already recorded.
        ASSERT_TRUE(screen.pressAlertAction(row)) << row;
    }
    // Needs both halves: a screen that is not paused and a bridge in the running state. A menu
    // that is still open counts as paused even though the fake bridge never stopped.
    bool running() const { return !screen.isPaused && bridge.bridge_state == EmulatorBridge::kRunning; }

    // Declaration order is construction order: the scratch folder exists before the temporary
    // folder takes its path, and host, controllers and device exist before the screen that takes
    // them.
    vantrel::test::ScratchDir scratch;
    PrivateTempFolder temp{scratch.path()};
    FakeBridge bridge;
    FakeControllerHost host;
    // The manager reads the fake host and the preferences of the base services, so the controllers
    // and keyboard set in the constructor body reach it through the host it keeps.
    GameControllerManager controllers{host, prefs};
    FixedDeviceInfo device;
    // Built last and so destroyed first, before the bridge, manager and device it was given;
    // audio, link and prefs come from the base services, which outlive all members.
    EmulatorScreen screen{bridge, audio, link, prefs, &controllers};
    std::optional<int> exit_status;
};

// Builds one fake controller; the sheet labels one with the extended flag "(Extended)", one with
// neither flag "(Basic)", and one with an empty vendor by its id, as "Controller 2".
GameController controller(int id, std::string vendor, bool extended, bool micro) {
    GameController c;
    c.id = id;
    c.vendorName = std::move(vendor);
    c.extendedGamepad = extended;
    c.microGamepad = micro;
    return c;
}

// Builds one drive row; an unavailable row is left out of the drive sheet, and romPath is sent in
// the drive call, as "drive 1541 /r/1541.bin 8".
DriveConfigurationRecord drive_config(std::string label, std::string model, bool available, std::string rom) {
    DriveConfigurationRecord r;
    r.label = std::move(label);
    r.modelName = std::move(model);
    r.available = available;
    r.romPath = std::move(rom);
    return r;
}

}  // namespace

// ---- the action menu ----

TEST(ActionMenu, RowsFollowTheDeviceAndTheMachine) {
    // Twenty-four rows for the default screen and fake bridge. Index 22 is Exit and index 23 is
    // Back; later cases build their lists by editing this one, so its order is the reference.
    const std::vector<std::string> bare = {"Fresh Start and Run...",
                                           "Cloud Scene Browser...",
                                           "High Scores",
                                           "Hide Status Bar",
                                           "Show Virtual Keyboard",
                                           "SID Settings (1 SID)...",
                                           "Drive 8: SOFT",
                                           "Press Reset Button",
                                           "Power Cycle",
                                           "Hide Controls",
                                           "Joystick: Port 2",
                                           "Control Mapping: Joystick",
                                           "Virtual Fire 2: Space Bar",
                                           "Autofire (FIRE): Off",
                                           "Video Mode: PAL",
                                           "Warp Mode",
                                           "Save State",
                                           "Load Last State",
                                           "Load State...",
                                           "Screenshot",
                                           "About vantrel",
                                           "Settings... (F10 Menu)",
                                           "Exit",
                                           "Back"};
    {
        SCOPED_TRACE("a bare pad in portrait");
        MenuScreen s;
        s.screen.showMenu();
        ASSERT_NE(s.top(), nullptr);
        EXPECT_EQ(s.top()->title, kAppName);
        EXPECT_TRUE(s.top()->actionSheet);
        EXPECT_EQ(s.titles(), bare);
        EXPECT_EQ(s.top()->actions.back().style, AlertAction::Style::cancel);
        // Index 22 is the Exit row, styled destructive; Back, the last row, is the cancel action.
        EXPECT_EQ(s.top()->actions[22].style, AlertAction::Style::destructive);
        // On a pad the sheet points at the menu button.
        ASSERT_TRUE(s.top()->anchor.has_value());
        EXPECT_EQ(s.top()->anchor->x, s.screen.menuAnchor().x);
    }
    {
        // A landscape pad (1048 wide, 600 high) with a keyboard, two controllers, two ROM codes,
        // SCPU and two SIDs, each of which adds or changes rows of the bare list.
        SCOPED_TRACE("a pad in landscape with keyboard, two controllers, two ROM profiles, SuperCPU, two SIDs");
        MenuScreen s(IDeviceInfo::Idiom::pad, true,
                     {controller(1, "Pad", true, false), controller(2, "", false, false)}, {0, 0, 1048, 600});
        s.bridge.sid_count = 2;
        s.bridge.rom_codes = {"ST", "SK"};
        s.bridge.scpu_available = true;
        s.screen.showMenu();
        std::vector<std::string> full = bare;
        // Renamed at index 5 before any insert; the keyboard row inserted at 5 then pushes it to
        // 6, and the ROM row inserted at 7 lands between it and the drive row, which moves to 8.
        full[5] = "SID Settings (2 SIDs)...";
        full.insert(full.begin() + 5, "Keyboard: Positional");
        full.insert(full.begin() + 7, "ROM Profile: ST");
        // Each insert goes right after a named row, and each call names the row the previous one
        // added, so the keyboard joystick, controllers and overlay rows follow Autofire in that
        // order.
        auto after = [&](const std::string& row, const std::string& added) {
            full.insert(std::find(full.begin(), full.end(), row) + 1, added);
        };
        after("Autofire (FIRE): Off", "Keyboard Joystick: None");
        after("Keyboard Joystick: None", "Controllers: 2 connected");
        after("Controllers: 2 connected", "Overlay Controls");
        // The reboot toggle appears only when the bridge reports SCPU available, and it sits right
        // after Warp Mode.
        after("Warp Mode", "Enable SuperCPU (Reboot)");
        EXPECT_EQ(s.titles(), full);
    }
    {
        SCOPED_TRACE("a phone without a machine");
        MenuScreen s(IDeviceInfo::Idiom::phone);
        // With no drive model the drive row reads "off" at index 6; erasing the joystick row, at
        // index 10, does not shift it.
        s.bridge.drive_model.reset();
        // A single ROM code adds no ROM profile row, unlike the two codes of the case before.
        s.bridge.rom_codes = {"ST"};
        s.screen.showMenu();
        std::vector<std::string> phone = bare;
        phone.erase(std::find(phone.begin(), phone.end(), "Joystick: Port 2"));
        phone[6] = "Drive 8: off";
        EXPECT_EQ(s.titles(), phone);
    }
}

// Titles and actions are fixed when the menu opens: changing the bridge afterwards alters neither
// the text nor what the row does.
TEST(ActionMenu, TitlesAreReadWhenTheMenuOpens) {
    MenuScreen s;
    s.bridge.scpu_available = true;
    s.bridge.scpu_enabled = true;
    s.screen.showMenu();
    s.bridge.scpu_enabled = false;
    s.bridge.pal = false;
    // Read after the bridge changed, yet the rows still show SCPU enabled and PAL, the state at
    // opening.
    const std::vector<std::string> t = s.titles();
    EXPECT_NE(std::find(t.begin(), t.end(), "Disable SuperCPU (Reboot)"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "Video Mode: PAL"), t.end());
    // The choice made at opening holds: it asks to disable.
    ASSERT_TRUE(s.screen.pressAlertAction("Disable SuperCPU (Reboot)"));
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(s.top()->message, "This will disable SuperCPU and reboot the C64. Continue?");
}

// The mapping key is unset on a fresh install. The first press writes 0 and the row then reads
// Symbolic; pressing that writes 1.
TEST(ActionMenu, AFreshInstallSwitchesTheKeyboardToPositional) {
    MenuScreen s(IDeviceInfo::Idiom::pad, true);
    s.choose("Keyboard: Positional");
    EXPECT_EQ(s.prefs.integer("vantrel.keyboardMappingMode"), 0);
    s.choose("Keyboard: Symbolic");
    EXPECT_EQ(s.prefs.integer("vantrel.keyboardMappingMode"), 1);
}

// `runs` tells whether the machine keeps running after the row is pressed; rows that open a sheet,
// a dialog or a confirmation leave it paused.
TEST(ActionMenu, RowsThatChangeASettingLetTheMachineRunOn) {
    const struct {
        const char* row;
        bool runs;
    } cases[] = {
        {"Fresh Start and Run...", false}, {"High Scores", false},          {"Hide Status Bar", true},
        {"Show Virtual Keyboard", true}, {"SID Settings (1 SID)...", false}, {"Drive 8: SOFT", false},
        {"Press Reset Button", false},  {"Power Cycle", false},          {"Hide Controls", true},
        {"Joystick: Port 2", false},    {"Control Mapping: Joystick", true}, {"Virtual Fire 2: Space Bar", true},
        {"Autofire (FIRE): Off", true}, {"Video Mode: PAL", true},        {"Warp Mode", true},
        {"Save State", false},          {"Load Last State", false},       {"Load State...", false},
        {"About vantrel", false},       {"Back", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row);
        // A fresh screen for each row, so a pause left by one row cannot make the next row's
        // result look right.
        MenuScreen s;
        ASSERT_TRUE(s.running());
        s.choose(c.row);
        EXPECT_EQ(s.running(), c.runs);
    }
}

// Each press changes both the screen's field and the stored preference under its key; Control
// Mapping goes from joystick to "lightpen", and Virtual Fire 2 from space bar to disabled, stored
// as 0.
TEST(ActionMenu, RowsChangeWhatTheyName) {
    MenuScreen s;
    s.choose("Hide Status Bar");
    EXPECT_TRUE(s.screen.statusBarHidden);
    EXPECT_EQ(s.prefs.boolean("statusBarHidden"), true);
    s.choose("Autofire (FIRE): Off");
    EXPECT_TRUE(s.screen.virtualAutofireEnabled);
    EXPECT_EQ(s.prefs.boolean("vantrel.virtualAutofire"), true);
    s.choose("Virtual Fire 2: Space Bar");
    EXPECT_EQ(s.screen.virtualFire2Mode, EmulatorScreen::VirtualFire2Mode::disabled);
    EXPECT_EQ(s.prefs.integer("vantrel.virtualFire2Mode"), 0);
    s.choose("Control Mapping: Joystick");
    EXPECT_EQ(s.screen.currentControlPortMapping, "lightpen");
    s.choose("Warp Mode");
    EXPECT_TRUE(s.bridge.warp);
    s.choose("Hide Controls");
    EXPECT_FALSE(s.screen.virtualControlsVisible);
}

TEST(ActionMenu, LoadLastStateWithoutStatesSaysSoAndStaysPaused) {
    MenuScreen s;
    s.choose("Load Last State");
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(s.top()->title, "Load Last State");
    EXPECT_EQ(s.top()->message, "No saved states found.");
    // Dismissing the notice does not resume by itself; the non-manual resume that follows is the
    // check.
    ASSERT_TRUE(s.screen.pressAlertAction("OK"));
    s.screen.resumeEmulation(false);
    EXPECT_FALSE(s.running());  // the pause asks for a manual resume
}

// Exit keeps the session as closing the window does: the state kept across
// a suspension is written, a recording closed, and no manual state saved.
TEST(ActionMenu, ExitKeepsTheSessionAndClosesARecording) {
    MenuScreen s;
    // With a recording running, Exit must add the stop-recording call after the save kept across a
    // suspension.
    s.bridge.recording = true;
    s.choose("Exit");
    EXPECT_EQ(s.exit_status, 0);
    EXPECT_EQ(s.bridge.calls, (std::vector<std::string>{"pause", "autosuspend-save", "stop-recording"}));
    // No preview saved means Exit wrote no manual state.
    EXPECT_TRUE(s.bridge.saved_previews.empty());
}

TEST(ActionMenu, SettingsRowPresentsTheSheetOverThePausedMachine) {
    MenuScreen s;
    std::unique_ptr<SettingsView> shown;
    // The presenter keeps the view the screen hands over, so the test can see that the sheet was
    // shown.
    s.screen.setSettingsPresenter([&shown](std::unique_ptr<SettingsView> v) { shown = std::move(v); });
    s.choose("Settings... (F10 Menu)");
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(s.running());
    // The menu sheet is gone while the machine stays paused under the settings.
    EXPECT_TRUE(s.screen.alerts().empty());
}

// ---- dialogs ----

TEST(MenuDialogs, SidSettings) {
    MenuScreen s;
    s.choose("SID Settings (1 SID)...");
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(s.top()->title, "SID Settings");
    EXPECT_EQ(s.top()->message, "Configure SID chip emulation");
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"\u25CF 1 SID (Mono)", "2 SIDs (Stereo)", "3 SIDs (Triple)",
                                                    kSeparator, "SID Engine: NewSID (reSID unavailable)",
                                                    "\u25CF SID Sampler: Accurate", "SID Sampler: Simple", kSeparator,
                                                    "Show SID Meters", "Back"}));
    // A separator closes the sheet and leaves the machine paused.
    ASSERT_TRUE(s.screen.pressAlertAction(kSeparator));
    EXPECT_TRUE(s.screen.alerts().empty());
    EXPECT_FALSE(s.running());

    // Reopened directly, without the main menu; choosing stereo sends one "sid-count 2", stores
    // sidCount 2 and resumes.
    s.screen.showSidSettings();
    ASSERT_TRUE(s.screen.pressAlertAction("2 SIDs (Stereo)"));
    EXPECT_EQ(s.bridge.count("sid-count 2"), 1);
    EXPECT_EQ(s.prefs.integer("sidCount"), 2);
    EXPECT_TRUE(s.running());

    // With the new engine off and the other one possible, rows 4 to 6 change: two engine rows, the
    // current one marked, and one sampler row in place of two.
    s.bridge.new_engine = false;
    s.bridge.resid_possible = true;
    s.screen.showSidSettings();
    const std::vector<std::string> t = s.titles();
    // The range begin()+4 to begin()+7 covers indices 4, 5 and 6.
    EXPECT_EQ(std::vector<std::string>(t.begin() + 4, t.begin() + 7),
              (std::vector<std::string>{"SID Engine: NewSID", "\u25CF SID Engine: reSID", "SID Sampler: NewSID only"}));
    // The engine is stored only when the bridge accepted it.
    ASSERT_TRUE(s.screen.pressAlertAction("\u25CF SID Engine: reSID"));
    // nullopt means the key was never written.
    EXPECT_EQ(s.prefs.boolean("sidEngineNew"), std::nullopt);

    s.screen.showSidSettings();
    // Back from a sub-sheet returns to the main menu, titled kAppName.
    ASSERT_TRUE(s.screen.pressAlertAction("Back"));
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(s.top()->title, kAppName);
}

TEST(MenuDialogs, JoystickPortSheet) {
    MenuScreen s;
    s.choose("Joystick: Port 2");
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(s.top()->message, "Select which port the virtual joystick controls");
    // The current port is marked; Swap Ports leaves the virtual joystick reading 0 and resumes.
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"Port 1", "\u25CF Port 2", "Swap Ports", "Back"}));
    ASSERT_TRUE(s.screen.pressAlertAction("Swap Ports"));
    EXPECT_EQ(s.screen.virtualControlsView().joystickPort, 0);
    EXPECT_TRUE(s.running());

    // On a phone the selector shows no sheet at all, and the machine is running once it returns.
    MenuScreen phone(IDeviceInfo::Idiom::phone);
    phone.screen.pauseEmulation(false);
    phone.screen.showJoystickPortSelector();
    EXPECT_TRUE(phone.screen.alerts().empty());
    EXPECT_TRUE(phone.running());
}

TEST(MenuDialogs, ControllersAndKeyboardJoystick) {
    MenuScreen s(IDeviceInfo::Idiom::pad, true, {controller(1, "Pad", true, false), controller(2, "", false, false)});
    s.choose("Controllers: 2 connected");
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(s.top()->title, "Game Controllers");
    EXPECT_EQ(s.top()->message, "2 controller(s) connected");
    // Labels come from the controller helper's flags; the port row shows the current output port.
    EXPECT_EQ(s.titles(),
              (std::vector<std::string>{"Pad (Extended)", "Controller 2 (Basic)", "Output to Port: 2", "Back"}));
    // The port row switches and shows the sheet again.
    ASSERT_TRUE(s.screen.pressAlertAction("Output to Port: 2"));
    EXPECT_EQ(s.prefs.integer("vantrel.controllerPort"), 0);
    EXPECT_EQ(s.titles()[2], "Output to Port: 1");
    // A controller row only closes the sheet.
    ASSERT_TRUE(s.screen.pressAlertAction("Pad (Extended)"));
    EXPECT_TRUE(s.screen.alerts().empty());
    EXPECT_FALSE(s.running());

    s.prefs.set_integer("vantrel.keyboardMapping", 9);  // out of range: None
    s.choose("Keyboard Joystick: None");
    // The out-of-range 9 shows as None, marked as the current choice.
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"\u25CF None", "Keypad (8/4/6/2, 0=Fire)",
                                                    "Arrow Keys (Right Ctrl=Fire)", "WASD (Shift=Fire)", "Back"}));
    ASSERT_TRUE(s.screen.pressAlertAction("WASD (Shift=Fire)"));
    // WASD is the fourth row, after None, keypad and arrows, and is stored as 3.
    EXPECT_EQ(s.prefs.integer("vantrel.keyboardMapping"), 3);
    EXPECT_TRUE(s.running());
}

TEST(MenuDialogs, SuperCpuConfirmation) {
    // Runs once with the bridge accepting the switch and once refusing it; the reboot call is sent
    // either way.
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "refused");
        MenuScreen s;
        s.bridge.scpu_available = true;
        s.bridge.scpu_switch_result = accepted;
        s.choose("Enable SuperCPU (Reboot)");
        ASSERT_NE(s.top(), nullptr);
        EXPECT_EQ(s.top()->title, "SuperCPU");
        EXPECT_EQ(s.top()->message, "This will enable SuperCPU and reboot the C64. Continue?");
        ASSERT_TRUE(s.screen.pressAlertAction("Reboot"));
        EXPECT_EQ(s.bridge.count("scpu-reboot on"), 1);
        // Only a refused switch leaves the failure message in the status centre; the machine
        // resumes in both cases.
        EXPECT_EQ(s.screen.transientStatusCenterMessage == std::optional<std::string>("SCPU toggle failed"),
                  !accepted);
        EXPECT_TRUE(s.running());
    }
}

// A chain of notices: Refresh shows High Scores again, Back returns to the menu, About opens the
// licences, and Done finally resumes.
TEST(MenuDialogs, NoticesAndTheirButtons) {
    MenuScreen s;
    s.choose("High Scores");
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(s.top()->message, "High Scores feature coming soon!\n\nTrack your best scores across games.");
    ASSERT_TRUE(s.screen.pressAlertAction("Refresh"));
    EXPECT_EQ(s.top()->title, "High Scores");
    ASSERT_TRUE(s.screen.pressAlertAction("Back"));
    EXPECT_EQ(s.top()->title, kAppName);
    ASSERT_TRUE(s.screen.pressAlertAction("About vantrel"));
    EXPECT_EQ(s.top()->title, "About vantrel");
    ASSERT_TRUE(s.screen.pressAlertAction("View Full Licenses"));
    EXPECT_EQ(s.top()->title, "Third-Party Licenses");
    ASSERT_TRUE(s.screen.pressAlertAction("Done"));
    EXPECT_TRUE(s.running());
}

TEST(MenuDialogs, AboutFallsBackToVersionAndBuild) {
    // rfind with position 0 tests a prefix: with no version or build given, the text starts with
    // the name and version 0.1.0, build 1.
    EXPECT_EQ(aboutMessage({}).rfind(kAppName + "\nVersion 0.1.0 (Build 1)", 0), 0u);
    const std::string given = aboutMessage({std::string("2.3"), std::string("42")});
    // Given values replace both fallbacks and are followed by a newline.
    EXPECT_EQ(given.rfind(kAppName + "\nVersion 2.3 (Build 42)\n", 0), 0u);
    EXPECT_NE(licensesText().find("\u2550\u2550\u2550"), std::string::npos);
}

TEST(MenuDialogs, LoadAndRunSources) {
    MenuScreen s;
    s.choose("Fresh Start and Run...");
    EXPECT_EQ(s.top()->message, "Choose a program: the C64 is switched off and on with the right ROMs, then loads and runs it");
    // Without a mounted disk there are two sources and Cancel.
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"Program Library", "Files App...", "Cancel"}));
    // Without an assets root the library shows nothing and the flag stays.
    ASSERT_TRUE(s.screen.pressAlertAction("Program Library"));
    // With no assets root the library has nothing to show, so the pending load-and-run flag stays
    // set and the machine stays paused.
    EXPECT_TRUE(s.screen.pendingMagicLoadAndRun);
    EXPECT_FALSE(s.running());

    s.bridge.disk_mounted = true;
    s.screen.mountedDiskName = "games";
    s.screen.showLoadAndRunSourcePicker();
    // A mounted disk adds a first row naming it by mountedDiskName.
    EXPECT_EQ(s.titles()[0], "Mounted Disk (games)");
    ASSERT_TRUE(s.screen.pressAlertAction("Cancel"));
    EXPECT_TRUE(s.running());
}

TEST(MenuDialogs, MountedDiskRunWithoutADiskFails) {
    MenuScreen s;
    s.screen.pauseEmulation(false);
    const int64_t now = s.clock.now;
    s.screen.runMagicFromMountedDisk();
    // No mounted disk: no confirmation, only a failure message in the status centre.
    EXPECT_EQ(s.screen.transientStatusCenterMessage, "Failed to load a valid program");
    // The clock counts nanoseconds: 2.5 s is 2,500,000,000, so the message lasts until now plus
    // that.
    EXPECT_EQ(s.screen.transientStatusCenterUntil, now + 2'500'000'000);
    EXPECT_TRUE(s.screen.alerts().empty());
    EXPECT_TRUE(s.running());
}

TEST(MenuDialogs, MountedDiskRunMountsTheDiskAgainAndStartsItsFirstProgram) {
    MenuScreen s;
    s.bridge.disk_mounted = true;
    // Without this flag the disk would stay mounted through the clean-up and the load-disk call
    // checked below would not be needed.
    s.bridge.disk_kept_after_prepare = false;  // the clean-up ejects it, as the machine does
    // The SEQ file is skipped; GAME, the first PRG entry, is the one started.
    s.bridge.directory = std::vector<DiskDirectoryRecord>{{"NOTES", "SEQ"}, {"GAME", "PRG"}, {"EDITOR", "PRG"}};
    s.screen.mountedDiskName = "games";
    // The URL kept on the screen is what mounts the disk again in drive 8 after the power cycle.
    s.screen.mountedDiskURL = "/media/games.d64";
    s.screen.pauseEmulation(false);
    s.screen.runMagicFromMountedDisk();
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(s.top()->title, "Fresh Start and Run");
    EXPECT_EQ(s.top()->message, "Fresh Start and Run switches the C64 off and on, then loads and runs the file. Continue?");
    ASSERT_TRUE(s.screen.pressAlertAction("Reboot"));
    EXPECT_EQ(s.screen.transientStatusCenterMessage, "Loading GAME from games");
    EXPECT_TRUE(s.running());
    // Nothing is loaded until BASIC is ready after the power cycle.
    s.bridge.screen_text = "\n";
    s.advance_ms(300);
    EXPECT_EQ(s.bridge.count("from-disk GAME run"), 0);
    s.bridge.screen_text = "    **** COMMODORE 64 BASIC V2 ****\n\nREADY.\n";
    s.advance_ms(100);
    const std::vector<std::string> expected = {"pause", "prepare-magic", "hard-reset", "resume",
                                               "load-disk /media/games.d64 8", "from-disk GAME run"};
    // Only pause, resume, prepare, hard reset, load and from-disk calls are kept, so other calls
    // the screen makes in between cannot break the order checked.
    std::vector<std::string> relevant;
    for (const std::string& c : s.bridge.calls) {
        if (c == "pause" || c == "resume" || c.rfind("prepare", 0) == 0 || c.rfind("hard", 0) == 0 ||
            c.rfind("load", 0) == 0 || c.rfind("from-disk", 0) == 0) {
            relevant.push_back(c);
        }
    }
    EXPECT_EQ(relevant, expected);
}

TEST(MenuDialogs, MountedDiskRunWithoutADirectoryTypesLoadThenRun) {
    MenuScreen s;
    s.bridge.disk_mounted = true;
    // READY is already on the screen, so LOAD is typed within the first 100 ms step.
    s.bridge.screen_text = "READY.\n";
    s.screen.runMagicFromMountedDisk();
    ASSERT_TRUE(s.screen.pressAlertAction("Reboot"));
    EXPECT_EQ(s.screen.transientStatusCenterMessage, "Loading first program from mounted disk");
    s.advance_ms(100);
    EXPECT_EQ(s.bridge.count("type LOAD\"*\",8,1\n"), 1);
    // RUN waits: after 899 ms in all it has not been typed; one more millisecond, 900 ms, types it
    // once.
    s.advance_ms(799);
    EXPECT_EQ(s.bridge.count("type RUN\n"), 0);
    s.advance_ms(1);
    EXPECT_EQ(s.bridge.count("type RUN\n"), 1);
}

TEST(MenuDialogs, MountedDiskCancelLeavesThePause) {
    MenuScreen s;
    s.bridge.disk_mounted = true;
    s.screen.pauseEmulation(false);
    s.screen.runMagicFromMountedDisk();
    // Cancel sends no hard reset and keeps the manual pause made before.
    ASSERT_TRUE(s.screen.pressAlertAction("Cancel"));
    EXPECT_FALSE(s.running());
    EXPECT_EQ(s.bridge.count("hard-reset"), 0);
}

TEST(MenuDialogs, ADownloadIsSavedUnderOneSafeNameAndNeverReplacesAFile) {
    MenuScreen s;
    std::vector<uint8_t> bytes = {1, 2, 3};
    // Path parts, with forward or backslashes, are dropped, so both downloads are named game.prg
    // inside the temporary folder.
    s.screen.catalogueFileDownloaded(bytes, "../../etc/game.prg");
    s.screen.catalogueFileDownloaded({9}, "dir\\game.prg");
    // A zero step runs the work the downloads queued on the main queue.
    s.advance_ms(0);
    const std::string folder = s.temp.path();
    EXPECT_TRUE(std::filesystem::exists(folder + "/game.prg"));
    EXPECT_EQ(std::filesystem::file_size(folder + "/game.prg"), 3u);
    // The sizes tell the files apart: the first file, 3 bytes, keeps game.prg; the second, 1 byte,
    // becomes game-2.prg rather than replacing it.
    EXPECT_EQ(std::filesystem::file_size(folder + "/game-2.prg"), 1u);
    // Each file asks for Fresh Start and Run.
    ASSERT_NE(s.top(), nullptr);
    EXPECT_EQ(s.top()->title, "Fresh Start and Run");
    // The top confirmation belongs to the last download, so Reboot magic-loads game-2.prg.
    ASSERT_TRUE(s.screen.pressAlertAction("Reboot"));
    EXPECT_EQ(s.bridge.count("magic-load " + folder + "/game-2.prg"), 1);
}

// ---- selector sheets ----

TEST(SelectorSheets, RebootConfirmations) {
    // Each case opens one confirmation and names its title, message and the bridge call that
    // Reboot must send.
    const struct {
        const char* name;
        std::function<void(MenuScreen&)> open;
        const char* title;
        const char* message;
        const char* call;
    } cases[] = {
        {"reset", [](MenuScreen& s) { s.choose("Press Reset Button"); }, "Reset",
         "Press Reset Button and reboot the C64?", "soft-reset"},
        {"power cycle", [](MenuScreen& s) { s.choose("Power Cycle"); }, "Power Cycle", "Power cycle the C64?",
         "hard-reset"},
        {"ROM profile",
         [](MenuScreen& s) {
             s.bridge.rom_profiles = {{"ST", "Stock Kernal", true}, {"SK", "SoftKernal", true}};
             s.screen.showRomProfileSelector();
             ASSERT_TRUE(s.screen.pressAlertAction("SoftKernal"));
         },
         "ROM Profile", "Switch ROM to SoftKernal and power cycle the C64?", "rom SK"},
        {"drive on",
         [](MenuScreen& s) {
             s.bridge.drive_configs = {drive_config("1541 stock ROMs", "1541", true, "/r/1541.bin")};
             s.screen.showDriveConfigSelector(8);
             // A drive that is off shows its rows with the "<< turn on" suffix.
             ASSERT_TRUE(s.screen.pressAlertAction("1541 stock ROMs << turn on"));
         },
         "Drive 8", "Power on drive 8?", "drive 1541 /r/1541.bin 8"},
        {"drive cycle",
         [](MenuScreen& s) {
             // With a 1541 running, choosing a 1571 row asks for a power cycle, not a power on.
             s.bridge.drive_on = true;
             s.bridge.drive_model = "1541";
             s.bridge.drive_configs = {drive_config("1571 stock ROMs", "1571", true, "/r/1571.bin")};
             s.screen.showDriveConfigSelector(8);
             ASSERT_TRUE(s.screen.pressAlertAction("1571 stock ROMs"));
         },
         "Drive 8", "Power cycle drive 8?", "drive 1571 /r/1571.bin 8"},
        {"drive off",
         [](MenuScreen& s) {
             s.bridge.drive_on = true;
             s.bridge.drive_model = "1541";
             s.screen.showDriveConfigSelector(8);
             ASSERT_TRUE(s.screen.pressAlertAction("Turn drive off"));
         },
         "Drive 8", "Power off drive 8?", "drive soft  8"},
    };
    for (const auto& c : cases) {
        // Every case is run with Cancel and with Reboot; only Reboot sends the call, and both
        // resume the pause made first.
        for (const bool confirm : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (confirm ? ": Reboot" : ": Cancel"));
            MenuScreen s;
            s.screen.pauseEmulation(false);
            c.open(s);
            ASSERT_NE(s.top(), nullptr);
            EXPECT_EQ(s.top()->title, c.title);
            EXPECT_EQ(s.top()->message, c.message);
            // A confirmation is a plain alert, not an action sheet, with Cancel before Reboot.
            EXPECT_FALSE(s.top()->actionSheet);
            EXPECT_EQ(s.titles(), (std::vector<std::string>{"Cancel", "Reboot"}));
            ASSERT_TRUE(s.screen.pressAlertAction(confirm ? "Reboot" : "Cancel"));
            EXPECT_EQ(s.bridge.count(c.call), confirm ? 1 : 0);
            EXPECT_TRUE(s.running());
        }
    }
}

TEST(SelectorSheets, RomProfilesMissingTheirImagesCannotBeChosen) {
    MenuScreen s;
    s.bridge.rom_profiles = {{"ST", "Stock Kernal", true}, {"JD", "JiffyDOS", false}, {"SK", "SoftKernal", true}};
    s.screen.pauseEmulation(false);
    s.screen.showRomProfileSelector();
    EXPECT_EQ(s.top()->message, "Selecting a different ROM power cycles the C64.");
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"\u25CF Stock Kernal", "JiffyDOS (not available)", "SoftKernal",
                                                    "Back"}));
    // A profile without its images is shown as not available and disabled; pressing a disabled row
    // returns false.
    EXPECT_FALSE(s.top()->actions[1].enabled);
    EXPECT_FALSE(s.screen.pressAlertAction("JiffyDOS (not available)"));
    // The current profile only resumes.
    ASSERT_TRUE(s.screen.pressAlertAction("\u25CF Stock Kernal"));
    EXPECT_TRUE(s.screen.alerts().empty());
    EXPECT_TRUE(s.running());
}

TEST(SelectorSheets, DriveRows) {
    // The unavailable 1571 row never appears in the sheets below.
    const std::vector<DriveConfigurationRecord> configs = {
        drive_config("1541 stock ROMs", "1541", true, "/r/a.bin"),
        drive_config("1541 with JiffyDOS", "1541", true, "/r/b.bin"),
        drive_config("1571 stock ROMs", "1571", false, ""),
        drive_config("Software emulation", "soft", true, ""),
    };
    {
        SCOPED_TRACE("software drive with a disk");
        MenuScreen s;
        s.bridge.drive_configs = configs;
        s.bridge.disk_inserted = true;
        s.screen.showDriveConfigSelector(8);
        EXPECT_EQ(s.top()->title, "Drive 8");
        // The software drive counts as off, so every available row offers to turn on, and an
        // inserted disk adds Eject disk.
        EXPECT_EQ(s.titles(), (std::vector<std::string>{"1541 stock ROMs << turn on", "1541 with JiffyDOS << turn on",
                                                        "Software emulation << turn on", "Eject disk", "Back"}));
        ASSERT_TRUE(s.screen.pressAlertAction("Eject disk"));
        EXPECT_EQ(s.bridge.count("eject 8"), 1);
    }
    {
        SCOPED_TRACE("true 1541 without a disk");
        MenuScreen s;
        s.bridge.drive_configs = configs;
        s.bridge.drive_on = true;
        s.bridge.drive_model = "1541";
        s.screen.pauseEmulation(false);
        s.screen.showDriveConfigSelector(8);
        // Both 1541 rows are marked because the running model is 1541; a drive without a disk
        // offers Insert disk.
        EXPECT_EQ(s.titles(), (std::vector<std::string>{"\u25CF 1541 stock ROMs", "\u25CF 1541 with JiffyDOS",
                                                        "Software emulation", "Turn drive off", "Insert disk...",
                                                        "Back"}));
        // Another ROM of the running model counts as current: it only resumes.
        ASSERT_TRUE(s.screen.pressAlertAction("\u25CF 1541 with JiffyDOS"));
        EXPECT_TRUE(s.screen.alerts().empty());
        EXPECT_TRUE(s.running());
    }
}

TEST(SelectorSheets, MediaAndDatasette) {
    MenuScreen s;
    // The status strip's centre opens the media sheet without pausing.
    s.screen.statusBarCenterTapped();
    EXPECT_EQ(s.top()->title, "Media");
    // Opened from the status bar, the sheet leaves the machine running, and Back keeps it running.
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"Drive 8: SOFT", "Datasette...", "Back"}));
    EXPECT_TRUE(s.running());
    ASSERT_TRUE(s.screen.pressAlertAction("Datasette..."));
    EXPECT_EQ(s.top()->message, "No tape attached.");
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"Load Tape...", "Back"}));
    ASSERT_TRUE(s.screen.pressAlertAction("Back"));
    EXPECT_TRUE(s.running());

    s.bridge.tape.attached = true;
    s.bridge.tape.playing = true;
    s.bridge.tape_name = "game.tap";
    s.screen.showDatasetteSelector();
    EXPECT_EQ(s.top()->message, "game.tap");
    // Play control rows appear only with a tape attached; Stop sends one "datasette stop".
    EXPECT_EQ(s.titles(), (std::vector<std::string>{"Load Tape...", "Stop", "Rewind", "Fast Forward", "Reset Counter",
                                                    "Eject Tape", "Back"}));
    ASSERT_TRUE(s.screen.pressAlertAction("Stop"));
    EXPECT_EQ(s.bridge.count("datasette stop"), 1);
    s.bridge.tape.playing = false;
    s.bridge.tape_name.reset();
    s.screen.showDatasetteSelector();
    // Without a tape name the message falls back to "Tape", and a stopped tape shows Play in
    // Stop's place.
    EXPECT_EQ(s.top()->message, "Tape");
    EXPECT_EQ(s.titles()[1], "Play");
}

TEST(SelectorSheets, TapePickerStartsInTapesAndClearsTheFlag) {
    MenuScreen s;
    std::unique_ptr<DocumentPicker> shown;
    // The presenter stores the picker it gets, so its folder and content types can be read
    // afterwards.
    s.screen.setDocumentPickers([](std::weak_ptr<DocumentPickerDelegate>) { return std::unique_ptr<DocumentPicker>(); },
                                [&shown](std::unique_ptr<DocumentPicker> p) { shown = std::move(p); }, [] {});
    // The Tapes folder must exist under the assets root for the picker to start in it.
    std::filesystem::create_directories(s.scratch / "root/Tapes");
    s.screen.assetsRootURL = s.scratch / "root";
    s.screen.pendingMagicLoadAndRun = true;
    s.screen.showDatasetteSelector();
    ASSERT_TRUE(s.screen.pressAlertAction("Load Tape..."));
    // Loading a tape clears the pending load-and-run flag set just before.
    EXPECT_FALSE(s.screen.pendingMagicLoadAndRun);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->directoryURL(), s.scratch / "root/Tapes");
    EXPECT_EQ(shown->contentTypes(), FileCategory(FileCategory::tapes).utTypes());
}
