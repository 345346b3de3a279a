// Game controllers: discovery, the elements that carry handlers, the status
// line, and how the screen routes controllers and the keyboard joystick.
#include <gtest/gtest.h>

#include "app/emulator_screen.h"
#include "app/game_controller_manager.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::app;
using vantrel::test::FakeBridge;
using vantrel::test::FakeControllerHost;
using vantrel::test::RecordingDelegate;
using Reports = std::vector<std::string>;

namespace {

// Builds a controller with exactly one profile: extended and micro are always opposite, so a test
// chooses the profile with one flag. The vendor name defaults to "Pad" and may be empty, as the
// discovery test uses.
GameController pad(int id, std::string name = "Pad", bool extended = true) {
    GameController c;
    c.id = id;
    c.vendorName = std::move(name);
    c.extendedGamepad = extended;
    c.microGamepad = !extended;
    return c;
}

// Members are built in declaration order, so the preferences and host exist before the manager
// that is constructed from them. The delegate is attached in the constructor body, after every
// member is built, so every report from connect, disconnect and input lands in delegate.reports.
struct Controllers {
    Controllers() { manager.setDelegate(&delegate); }
    MemoryPreferences prefs;
    FakeControllerHost host;
    GameControllerManager manager{host, prefs};
    RecordingDelegate delegate;
};

}  // namespace

// The keyboard part of the status needs both a present host keyboard and a stored mapping. Mapping
// 2 reads "KB:Arrows". The controller count comes first, joined with ", ". Storing mapping 0 drops
// the keyboard part again.
TEST(GameControllers, StatusLine) {
    Controllers c;
    c.host.keyboard = false;
    EXPECT_EQ(c.manager.statusString(), "No controllers");
    c.prefs.set_integer(kPrefKeyboardMapping, 2);
    EXPECT_EQ(c.manager.statusString(), "No controllers");  // no keyboard
    c.host.keyboard = true;
    EXPECT_EQ(c.manager.statusString(), "KB:Arrows");
    c.manager.controllerDidConnect(pad(7));
    EXPECT_EQ(c.manager.statusString(), "1 controller(s), KB:Arrows");
    c.prefs.set_integer(kPrefKeyboardMapping, 0);
    EXPECT_EQ(c.manager.statusString(), "1 controller(s)");
}

// Discovery takes the controllers the host already lists, including one with an empty vendor name,
// and sends no connect report for them.
TEST(GameControllers, DiscoveryListsPresentControllersWithoutReports) {
    Controllers c;
    c.host.present = {pad(3), pad(4, "")};
    c.manager.startDiscovery();
    ASSERT_EQ(c.manager.connectedControllers().size(), 2u);
    EXPECT_TRUE(c.delegate.reports.empty());
    // Handlers carry the index of the set-up order.
    c.manager.buttonChanged(4, ControllerElement::ButtonA, true);
    // Pad 4 was set up second, so its button A reports as controller 1, with fire set.
    EXPECT_EQ(c.delegate.reports, (Reports{"controller 1 x=0 y=0 fire=1 fire2=0"}));
}

// A second connect with the same id keeps a single entry but still reports again. The disconnect
// then empties the list.
TEST(GameControllers, ConnectingAListedControllerStillReports) {
    Controllers c;
    c.manager.controllerDidConnect(pad(5));
    c.manager.controllerDidConnect(pad(5));
    EXPECT_EQ(c.manager.connectedControllers().size(), 1u);
    EXPECT_EQ(c.delegate.reports, (Reports{"connect 5", "connect 5"}));
    c.manager.controllerDidDisconnect(pad(5));
    EXPECT_TRUE(c.manager.connectedControllers().empty());
    EXPECT_EQ(c.delegate.reports.back(), "disconnect 5");
}

TEST(GameControllers, ExtendedGamepadButtons) {
    Controllers c;
    c.manager.controllerDidConnect(pad(1));
    c.delegate.reports.clear();
    // Elements with a report are fire (A, X, right shoulder, right trigger) or fire2 (B, left
    // shoulder). Y, the left trigger and Other have no handler, so neither their press nor their
    // release reports anything.
    const struct {
        ControllerElement element;
        const char* report;  // nullptr: no handler
    } cases[] = {
        {ControllerElement::ButtonA, "controller 0 x=0 y=0 fire=1 fire2=0"},
        {ControllerElement::ButtonX, "controller 0 x=0 y=0 fire=1 fire2=0"},
        {ControllerElement::RightShoulder, "controller 0 x=0 y=0 fire=1 fire2=0"},
        {ControllerElement::RightTrigger, "controller 0 x=0 y=0 fire=1 fire2=0"},
        {ControllerElement::ButtonB, "controller 0 x=0 y=0 fire=0 fire2=1"},
        {ControllerElement::LeftShoulder, "controller 0 x=0 y=0 fire=0 fire2=1"},
        {ControllerElement::ButtonY, nullptr},
        {ControllerElement::LeftTrigger, nullptr},
        {ControllerElement::Other, nullptr},
    };
    for (const auto& k : cases) {
        c.delegate.reports.clear();
        // Each element is pressed and then released. Only the press report is compared, because
        // the release clears the flag again before the next case.
        c.manager.buttonChanged(1, k.element, true);
        c.manager.buttonChanged(1, k.element, false);
        if (k.report) {
            ASSERT_EQ(c.delegate.reports.size(), 2u);
            EXPECT_EQ(c.delegate.reports[0], k.report);
        } else {
            EXPECT_TRUE(c.delegate.reports.empty());
        }
    }
}

// On the micro profile A is fire and X is fire2, while B and the left thumbstick have no handler.
// Only the d-pad moves. The fire flags accumulate, so the d-pad report still carries both.
TEST(GameControllers, MicroGamepadHasDpadAandX) {
    Controllers c;
    c.manager.controllerDidConnect(pad(2, "Remote", false));
    c.delegate.reports.clear();
    c.manager.buttonChanged(2, ControllerElement::ButtonA, true);
    c.manager.buttonChanged(2, ControllerElement::ButtonX, true);
    c.manager.buttonChanged(2, ControllerElement::ButtonB, true);
    c.manager.directionChanged(2, ControllerElement::LeftThumbstick, 1, 0);
    c.manager.directionChanged(2, ControllerElement::Dpad, -1, 0);
    EXPECT_EQ(c.delegate.reports, (Reports{"controller 0 x=0 y=0 fire=1 fire2=0", "controller 0 x=0 y=0 fire=1 fire2=1",
                                           "controller 0 x=-1 y=0 fire=1 fire2=1"}));
}

// The d-pad and the stick write the same x and y. The latest call replaces the earlier one and
// nothing is merged, so after the stick returns to 0,0 the earlier d-pad -1 is gone.
TEST(GameControllers, StickAndDpadShareTheLastValue) {
    Controllers c;
    c.manager.controllerDidConnect(pad(1));
    c.delegate.reports.clear();
    c.manager.directionChanged(1, ControllerElement::Dpad, -1, 0);
    c.manager.directionChanged(1, ControllerElement::LeftThumbstick, 0.5f, 0.25f);
    c.manager.directionChanged(1, ControllerElement::LeftThumbstick, 0, 0);
    EXPECT_EQ(c.delegate.reports.back(), "controller 0 x=0 y=0 fire=0 fire2=0");
    c.manager.buttonChanged(1, ControllerElement::ButtonB, true);
    // The button report reuses the stored direction, which is now centred.
    EXPECT_EQ(c.delegate.reports.back(), "controller 0 x=0 y=0 fire=0 fire2=1");
}

// Mapping 3 is the WASD layout, so W sets kbUp. A keyboard disconnect clears the held switch
// without sending a joystick report.
TEST(GameControllers, KeyboardDisconnectClearsTheJoystickKeys) {
    Controllers c;
    c.prefs.set_integer(kPrefKeyboardMapping, 3);
    c.manager.setupKeyboardMapping();
    c.manager.keyChanged(KeyCode::KeyW, true);
    EXPECT_TRUE(c.manager.kbUp);
    c.delegate.reports.clear();
    c.manager.keyboardDidDisconnect();
    EXPECT_FALSE(c.manager.kbUp);
    EXPECT_TRUE(c.delegate.reports.empty());
}

namespace {

// Members are built in declaration order and the screen last, from the bridge, audio, frame timer
// and preferences above it. The screen is marked running before any test input.
struct Screen {
    Screen() { screen.isRunning = true; }
    FakeBridge bridge;
    vantrel::test::FakeAudioEngine::Shared engine;
    AudioManager audio{std::make_unique<vantrel::test::FakeAudioEngine>(engine)};
    vantrel::test::ManualClock clock;
    FrameTimer link{clock};
    MemoryPreferences prefs;
    EmulatorScreen screen{bridge, audio, link, prefs};

    // Renders the most recent joystick state sent to the bridge as the port number followed by U,
    // D, L, R and F flags, or "none" before anything was sent. For example, port 2 with up and
    // fire held gives "2U---F".
    std::string last_joystick() const {
        if (bridge.joysticks.empty()) return "none";
        const auto& j = bridge.joysticks.back();
        return std::to_string(j.port) + (j.up ? "U" : "-") + (j.down ? "D" : "-") + (j.left ? "L" : "-") +
               (j.right ? "R" : "-") + (j.fire ? "F" : "-");
    }
};

}  // namespace

TEST(ControllerRouting, DeadZoneAndPort) {
    Screen s;
    const struct {
        float x, y;
        const char* sent;
    } cases[] = {{0.3f, 0.3f, "2-----"},   {0.31f, 0.0f, "2---R-"}, {-0.31f, 0.0f, "2--L--"},
                 {0.0f, 0.31f, "2U----"},   {0.0f, -0.3f, "2-----"}, {0.0f, -0.31f, "2-D---"},
                 {-1.0f, 1.0f, "2U-L--"}};
    for (const auto& c : cases) {
        // Fire and fire2 stay released for the direction cases.
        s.screen.controllerInput(c.x, c.y, false, false, 0);
        EXPECT_EQ(s.last_joystick(), c.sent) << c.x << "," << c.y;
    }
    // The stored controller port: 0 is port 1.
    s.prefs.set_integer(kPrefControllerPort, 0);
    s.screen.controllerInput(0, 0, true, false, 0);
    EXPECT_EQ(s.last_joystick(), "1----F");
    // A pointer mapping keeps the directions released, fire still reaches the port.
    s.screen.currentControlPortMapping = "Mouse";
    // Under the pointer mapping the full 1,1 deflection is dropped, while the fire flag still
    // reaches port 1.
    s.screen.controllerInput(1, 1, true, false, 0);
    EXPECT_EQ(s.last_joystick(), "1----F");

    // A phone has one player: controllers drive port 2 whatever is stored.
    FixedDeviceInfo phone(IDeviceInfo::Idiom::phone);
    // The phone idiom overrides the stored port 0 (port 1), so the output below goes to port 2.
    s.screen.setDeviceInfo(&phone);
    // Switching back to a joystick mapping lets directions through again.
    s.screen.currentControlPortMapping = "gamepad";
    s.screen.controllerInput(0, 1, false, false, 0);
    EXPECT_EQ(s.last_joystick(), "2U----");
}

// The keyboard joystick flags are up, down, left, right, fire and fire2. A call with all of them
// false sends a centred state instead of keeping the last one.
TEST(ControllerRouting, ReleasingTheLastKeyReleasesThePort) {
    Screen s;
    s.screen.keyboardJoystickInput(true, false, false, false, true, false);
    EXPECT_EQ(s.last_joystick(), "2U---F");
    s.screen.keyboardJoystickInput(false, false, false, false, false, false);
    EXPECT_EQ(s.last_joystick(), "2-----");
    // Controller and keyboard joystick merge on the controller port.
    s.screen.controllerInput(0.9f, 0, false, false, 0);
    s.screen.keyboardJoystickInput(true, false, false, false, false, false);
    EXPECT_EQ(s.last_joystick(), "2U--R-");
}

// The controller holds left and fire2. The disconnect must release both, or the direction and
// SPACE would stay down with no source left to release them.
TEST(ControllerRouting, DisconnectReleasesAHeldDirection) {
    Screen s;
    s.screen.controllerInput(-1, 0, false, true, 0);
    EXPECT_EQ(s.last_joystick(), "2--L--");
    s.screen.controllerDidDisconnect(pad(1));
    EXPECT_EQ(s.last_joystick(), "2-----");
    EXPECT_EQ(s.bridge.released, (std::vector<std::pair<int, int>>{{4, 7}}));  // fire 2's SPACE
}

// Fire2 from touch, controller and keyboard is counted across sources. SPACE goes down on the
// first press and comes up only when the last source lets go, which here is the controller.
TEST(ControllerRouting, SecondFireSourcesHoldSpaceOnce) {
    Screen s;
    // Touch, controller and keyboard joystick: SPACE goes down once and up once.
    s.screen.virtualFirePressed(true, 1);
    s.screen.controllerInput(0, 0, false, true, 0);
    s.screen.keyboardJoystickInput(false, false, false, false, false, true);
    EXPECT_EQ(s.bridge.pressed, (std::vector<std::pair<int, int>>{{4, 7}}));
    s.screen.virtualFirePressed(false, 1);
    s.screen.keyboardJoystickInput(false, false, false, false, false, false);
    EXPECT_TRUE(s.bridge.released.empty());
    s.screen.controllerInput(0, 0, false, false, 0);
    EXPECT_EQ(s.bridge.released, (std::vector<std::pair<int, int>>{{4, 7}}));
    EXPECT_EQ(s.bridge.pressed.size(), 1u);
    // With the touch fire 2 disabled only the controller and keyboard count.
    s.screen.virtualFire2Mode = EmulatorScreen::VirtualFire2Mode::disabled;
    s.screen.virtualFirePressed(true, 1);
    EXPECT_EQ(s.bridge.pressed.size(), 1u);
    s.screen.keyboardJoystickInput(false, false, false, false, false, true);
    EXPECT_EQ(s.bridge.pressed.size(), 2u);
}

TEST(ControllerRouting, FirePressResumesAPauseUnlessJammed) {
    Screen s;
    s.screen.pauseEmulation(true);
    s.bridge.jammed = true;
    s.screen.controllerInput(0, 0, true, false, 0);
    EXPECT_TRUE(s.screen.isPaused);
    s.screen.controllerInput(0, 0, false, false, 0);
    s.bridge.jammed = false;
    s.screen.keyboardJoystickInput(false, false, false, false, true, false);
    EXPECT_FALSE(s.screen.isPaused);
    // Holding fire is not a new press.
    s.screen.pauseEmulation(true);
    s.screen.keyboardJoystickInput(true, false, false, false, true, false);
    EXPECT_TRUE(s.screen.isPaused);
}

// Keys that match no pointer name fall back to id 4 and "Joystick", as "whatever" shows. Several
// spellings map to one id, and "LightGun" and "NeosMouse" are accepted as written.
TEST(ControlMappingKeys, KeysIdsAndPointerMappings) {
    // "1350" selects the 1350 mouse, so it is a pointer mapping as well.
    const struct {
        const char* key;
        int id;
        bool pointer;
        const char* name;
    } cases[] = {{"none", 0, false, "None"},          {"mouse", 5, true, "1351 Mouse"},
                 {"paddles", 6, true, "Paddles"},     {"lightpen", 7, true, "Light Pen"},
                 {"LightGun", 8, true, "Light Gun"},  {"c1350", 9, true, "1350 Mouse"},
                 {"mouse1350", 9, true, "1350 Mouse"}, {"1350", 9, true, "1350 Mouse"},
                 {"neos", 10, true, "NEOS Mouse"},    {"NeosMouse", 10, true, "NEOS Mouse"},
                 {"gamepad", 4, false, "Joystick"},   {"touch", 4, false, "Joystick"},
                 {"whatever", 4, false, "Joystick"}};
    for (const auto& c : cases) {
        EXPECT_EQ(controlPortMappingType(c.key), c.id) << c.key;
        EXPECT_EQ(isPointerControlMapping(c.key), c.pointer) << c.key;
        EXPECT_EQ(controlPortMappingDisplayName(c.key), c.name) << c.key;
    }
    // Going back from an id gives a single key: id 9 yields "c1350" although three keys map to it.
    // The unknown id 42 falls back to "gamepad".
    EXPECT_EQ(controlPortMappingKey(9), "c1350");
    EXPECT_EQ(controlPortMappingKey(10), "neos");
    EXPECT_EQ(controlPortMappingKey(4), "gamepad");
    EXPECT_EQ(controlPortMappingKey(42), "gamepad");
}
