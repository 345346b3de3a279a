// How the screen turns the touch controls and touches on the picture into
// control-port input, and writes the control settings of the program.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/emulator_screen.h"
#include "tests/app/app_test_support.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::app;
using vantrel::test::FakeBridge;
using vantrel::test::TimedScreen;

namespace {

// Summarises the newest joystick state sent to the bridge as the port number followed by one flag
// per direction and fire, or a dash where it is off, so "2U---F" is port 2 with up and fire held.
// It gives "none" before anything was sent.
std::string joystick(const FakeBridge& b) {
    if (b.joysticks.empty()) return "none";
    const auto& j = b.joysticks.back();
    return std::to_string(j.port) + (j.up ? "U" : "-") + (j.down ? "D" : "-") + (j.left ? "L" : "-") +
           (j.right ? "R" : "-") + (j.fire ? "F" : "-");
}

// Formats the newest pointer event as its kind string and its x and y to three decimals. For
// example, kind "pot 2" with x and y of 0.75 reads "pot 2 0.750 0.750". The 64-byte buffer is cut
// off by snprintf rather than overrun.
std::string pointer(const FakeBridge& b) {
    if (b.pointers.empty()) return "none";
    const auto& p = b.pointers.back();
    char t[64];
    std::snprintf(t, sizeof t, "%s %.3f %.3f", p.kind.c_str(), p.x, p.y);
    return t;
}

}  // namespace

TEST(TouchRouting, StickDeadZoneAndPointerMappings) {
    TimedScreen s;
    s.start();
    VirtualControlsView& v = s.screen.virtualControlsView();
    const struct {
        float x, y;
        const char* sent;
    } cases[] = {{0.3f, 0.0f, "2-----"}, {0.31f, 0.0f, "2---R-"}, {0.0f, -0.3f, "2-----"},
                 {0.0f, -0.31f, "2-D---"}, {-0.31f, 0.31f, "2U-L--"}};
    // Each case calls the screen's delegate method directly, with no touch involved. The last
    // case, -0.31 and 0.31, sets U and L together, so a diagonal holds two flags.
    for (const auto& c : cases) {
        s.screen.virtualControlsJoystickMoved(v, c.x, c.y);
        EXPECT_EQ(joystick(s.bridge), c.sent) << c.x << "," << c.y;
    }
    // A pointer device takes no directions from the stick; fire still goes through.
    s.screen.virtualFirePressed(true, 0);
    // Fire stays held through the loop. The expected "2----F" therefore shows that the stick's
    // up-left is dropped for every pointer mapping while fire still goes out. Names in mixed case
    // such as "Mouse" are expected to act the same.
    for (const char* mapping : {"paddles", "Mouse", "lightpen", "lightgun", "c1350", "1350", "neosmouse"}) {
        s.screen.currentControlPortMapping = mapping;
        s.screen.virtualControlsJoystickMoved(v, -1.0f, 1.0f);
        EXPECT_EQ(joystick(s.bridge), "2----F") << mapping;
    }
}

// Paddle moves send nothing until the mapping names the paddles; the capitalised "Paddles" is
// expected to count.
TEST(TouchRouting, PaddleOnlyWithThePaddlesMapping) {
    TimedScreen s;
    s.start();
    VirtualControlsView& v = s.screen.virtualControlsView();
    s.screen.virtualControlsPaddleMoved(v, 1.0f, 1.0f);
    EXPECT_TRUE(s.bridge.pointers.empty());
    s.screen.currentControlPortMapping = "Paddles";
    const struct {
        float x, y;
        const char* sent;
    } cases[] = {{1.0f, 1.0f, "pot 2 1.000 0.000"}, {-1.0f, -1.0f, "pot 2 0.000 1.000"},
                 {0.0f, 0.0f, "pot 2 0.500 0.500"}, {0.5f, -0.5f, "pot 2 0.750 0.750"}};
    // The cases trace the mapping from knob to pot: x becomes (x + 1) / 2 and y becomes (1 - y) /
    // 2, so y points downwards. For example, 0.5 and -0.5 give 0.75 and 0.75.
    for (const auto& c : cases) {
        s.screen.virtualControlsPaddleMoved(v, c.x, c.y);
        EXPECT_EQ(pointer(s.bridge), c.sent);
    }
}

// These touches go through the screen's general touch entry rather than the delegate. A finger one
// point below the stick's top edge gives up. Lifting it clears U while FIRE, held by the other
// finger, stays.
TEST(TouchRouting, FingersOnTheControlsDriveTheTouchPort) {
    TimedScreen s;
    s.start();
    const Rect stick = s.screen.virtualControlsView().dpadFrame();
    const Rect fire = s.screen.virtualControlsView().fireButtonFrame();
    s.screen.touch(EmulatorScreen::kTouchDown, 1, stick.midX(), stick.y + 1);
    EXPECT_EQ(joystick(s.bridge), "2U----");
    s.screen.touch(EmulatorScreen::kTouchDown, 2, fire.midX(), fire.midY());
    EXPECT_EQ(joystick(s.bridge), "2U---F");
    s.screen.touch(EmulatorScreen::kTouchUp, 1, stick.midX(), stick.y + 1);
    EXPECT_EQ(joystick(s.bridge), "2----F");
    s.screen.touch(EmulatorScreen::kTouchUp, 2, fire.midX(), fire.midY());
    EXPECT_EQ(joystick(s.bridge), "2-----");

    // The controls are listed for the remote, FIRE 2 disabled when it is off.
    EXPECT_TRUE(s.has("control", "stick"));
    EXPECT_TRUE(s.has("control", "FIRE"));
    s.screen.currentControlPortMapping = "paddles";
    // The mapping is set directly on the field, so applyMappingStateToJoystickOutput is called to
    // bring the listed controls in line before they are checked.
    s.screen.applyMappingStateToJoystickOutput();
    EXPECT_TRUE(s.has("control", "paddle"));
    EXPECT_FALSE(s.has("control", "stick"));
    s.screen.virtualControlsView().setFire2Enabled(false);
    for (const SheetElement& e : s.screen.elements()) {
        if (e.text == "FIRE 2") {
            EXPECT_FALSE(e.enabled);
        }
    }
}

// pictureUnitPoint scales a point inside displayRect to 0..1 on each axis, with all four edges
// included. Half a point outside gives no value.
TEST(TouchRouting, PictureTapsAndDrags) {
    TimedScreen s;
    s.start();
    const Rect r = s.screen.displayRect;
    ASSERT_FALSE(r.empty());
    // The edges count as inside: the right and bottom ones give 1.0.
    EXPECT_EQ(s.screen.pictureUnitPoint(r.maxX(), r.maxY()), (std::pair<float, float>(1.0f, 1.0f)));
    EXPECT_EQ(s.screen.pictureUnitPoint(r.x, r.y), (std::pair<float, float>(0.0f, 0.0f)));
    EXPECT_FALSE(s.screen.pictureUnitPoint(r.maxX() + 0.5, r.midY()));
    EXPECT_FALSE(s.screen.pictureUnitPoint(r.midX(), r.y - 0.5));

    // A tap with a joystick mapping sends nothing; with the light pen it fires it.
    const double x = r.x + 0.25 * r.width, y = r.y + 0.5 * r.height;
    // The finger lifts 3 points right of where it landed. The light-pen trigger uses the lift
    // point, which is why x is expected at 0.25 + 3 / width.
    auto tap = [&](double px, double py) {
        s.screen.touch(EmulatorScreen::kTouchDown, 5, px, py);
        s.screen.touch(EmulatorScreen::kTouchUp, 5, px + 3, py);
    };
    tap(x, y);
    EXPECT_TRUE(s.bridge.pointers.empty());
    s.screen.currentControlPortMapping = "LightPen";
    tap(x, y);
    ASSERT_EQ(s.bridge.pointers.size(), 1u);
    EXPECT_EQ(s.bridge.pointers[0].kind, "trigger");
    EXPECT_NEAR(s.bridge.pointers[0].x, 0.25 + 3.0 / r.width, 1e-5);
    // handleDisplayTap is called directly with the bottom-right corner and must give exactly 1.0
    // and 1.0.
    s.screen.handleDisplayTap(r.maxX(), r.maxY());
    EXPECT_EQ(pointer(s.bridge), "trigger 1.000 1.000");

    // A drag moves the pen without a trigger, and the tap waits for it to fail.
    s.bridge.pointers.clear();
    // A move of 5 points is too short to start a pan. Finger 7 lands while 6 is down and is
    // ignored. The two pen events are expected from the move to x + 20 and from the lift at y +
    // 10, with no trigger for the lift.
    s.screen.touch(EmulatorScreen::kTouchDown, 6, x, y);
    s.screen.touch(EmulatorScreen::kTouchMove, 6, x + 5, y);  // not yet a pan
    EXPECT_TRUE(s.bridge.pointers.empty());
    s.screen.touch(EmulatorScreen::kTouchDown, 7, x, y);  // a second finger: ignored
    s.screen.touch(EmulatorScreen::kTouchMove, 6, x + 20, y);
    s.screen.touch(EmulatorScreen::kTouchMove, 7, x + 40, y);
    s.screen.touch(EmulatorScreen::kTouchUp, 7, x + 40, y);
    s.screen.touch(EmulatorScreen::kTouchUp, 6, x + 20, y + 10);
    ASSERT_EQ(s.bridge.pointers.size(), 2u);
    EXPECT_EQ(s.bridge.pointers[0].kind, "pen");
    EXPECT_EQ(s.bridge.pointers[1].kind, "pen");
    EXPECT_NEAR(s.bridge.pointers[1].y, 0.5 + 10.0 / r.height, 1e-5);

    // The mouse follows drags on the touch port; the 1350, NEOS and paddles do not.
    const struct {
        const char* mapping;
        const char* sent;
    } drags[] = {{"mouse", "pot 2 0.250 0.500"}, {"c1350", "none"}, {"neos", "none"}, {"paddles", "none"},
                 {"gamepad", "none"}};
    // handleDisplayPan is called directly. Only the mouse mapping is expected to send the point's
    // unit position, as kind "pot 2".
    for (const auto& d : drags) {
        s.bridge.pointers.clear();
        s.screen.currentControlPortMapping = d.mapping;
        s.screen.handleDisplayPan(x, y);
        EXPECT_EQ(pointer(s.bridge), d.sent) << d.mapping;
    }
}

// Settings are written only once a program file is current. The autofire toggle before that leaves
// no cfg folder, but its value is expected in the config written later.
TEST(TouchRouting, ControlSettingsAreWrittenOnlyForACurrentProgram) {
    vantrel::test::ScratchDir root;
    TimedScreen s;
    s.start();
    // The config manager writes under the scratch root, so the cfg folder would appear there.
    s.screen.cfgManager.emplace(root.path());
    s.screen.toggleAutofireFromOverlay();
    EXPECT_FALSE(std::filesystem::exists(root / "cfg"));

    s.screen.currentFileURL = root / "Programs/game.prg";
    s.screen.currentControlPortMapping = "LightGun";
    s.screen.virtualControlsView().joystickPort = 0;
    s.screen.virtualFire2Mode = EmulatorScreen::VirtualFire2Mode::disabled;
    // The expected config shows how values are stored: the view's port 0 as 1, and the mapping
    // "LightGun" in lower case.
    s.screen.statusBarVideoTapped();  // to NTSC, and written
    const std::optional<CFGManager::Config> c = s.screen.cfgManager->loadConfig(root / "Programs/game.prg");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->joystickPort, 1);
    EXPECT_EQ(c->controlPortMapping, "lightgun");
    EXPECT_EQ(c->videoMode, "ntsc");
    EXPECT_TRUE(c->virtualAutofire);
    EXPECT_EQ(c->virtualFire2Mode, "disabled");
    EXPECT_FALSE(c->warpMode);
}
