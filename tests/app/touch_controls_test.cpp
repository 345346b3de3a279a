// The on-screen stick, paddle knob and fire buttons, and the view that lays
// them out and hands each finger to the control it lands on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/touch_controls.h"
#include "app/virtual_controls_view.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::app;

namespace {

// A stick of radius 100 around (100, 100).
struct Stick {
    Stick() {
        view.setFrame({0, 0, 200, 200});
        view.onDirectionChanged = [this](float x, float y) { reports.push_back({x, y}); };
    }
    // The point that gives the direction (x, y) when touched.
    static std::pair<double, double> point_for(double x, double y) {
        const double m = std::hypot(x, y) * (1.0 - DPadView::deadzone) + DPadView::deadzone;
        const double angle = std::atan2(-y, x);
        return {100.0 + 100.0 * m * std::cos(angle), 100.0 + 100.0 * m * std::sin(angle)};
    }
    DPadView view;
    std::vector<DPadView::Direction> reports;
};

// Counts the taps by kind.
struct CountingHaptics final : IHaptics {
    int light = 0;
    int medium = 0;
    void impactOccurred(Style s) override { ++(s == Style::light ? light : medium); }
};

// Every event the view sends, one line each.
struct Recorder final : VirtualControlsDelegate {
    std::vector<std::string> events;
    void virtualControlsJoystickMoved(VirtualControlsView&, float x, float y) override {
        events.push_back("stick " + fmt(x) + "," + fmt(y));
    }
    void virtualControlsPaddleMoved(VirtualControlsView&, float x, float y) override {
        events.push_back("paddle " + fmt(x) + "," + fmt(y));
    }
    void virtualControlsFirePressed(VirtualControlsView&, bool pressed, int index) override {
        events.push_back("fire " + std::to_string(index) + (pressed ? " down" : " up"));
    }
    static std::string fmt(float v) {
        char t[16];
        std::snprintf(t, sizeof t, "%.2f", std::fabs(v) < 0.005f ? 0.0f : v);
        return t;
    }
};

struct Controls {
    Controls() {
        view.delegate = &recorder;
        view.setFrame({0, 0, 1000, 600});
        view.setLayoutMode(ControlsLayoutMode::landscapeSide);
    }
    CountingHaptics haptics;
    VirtualControlsView view{haptics};
    Recorder recorder;
};

}  // namespace

TEST(StickView, DeadZoneScalingAndRim) {
    Stick s;
    // Straight right at 57.5 % of the radius is half a deflection.
    s.view.touchBegan(1, 157.5, 100);
    ASSERT_EQ(s.reports.size(), 1u);
    EXPECT_NEAR(s.reports[0].x, 0.5f, 1e-6);
    EXPECT_NEAR(s.reports[0].y, 0.0f, 1e-6);
    // Changes of 0.01 or less are drawn but not reported.
    s.view.touchMoved(1, 158.0, 100);
    EXPECT_EQ(s.reports.size(), 1u);
    // Inside 15 % of the radius: centred, reported once.
    s.view.touchMoved(1, 110, 100);
    s.view.touchMoved(1, 105, 100);
    ASSERT_EQ(s.reports.size(), 2u);
    EXPECT_EQ(s.reports[1], (DPadView::Direction{0.0f, 0.0f}));
    // Beyond the rim: length 1 towards the touch; up is positive y.
    s.view.touchMoved(1, 100, -300);
    ASSERT_EQ(s.reports.size(), 3u);
    EXPECT_NEAR(s.reports[2].x, 0.0f, 1e-6);
    EXPECT_NEAR(s.reports[2].y, 1.0f, 1e-6);
    EXPECT_NEAR(s.view.ballCenterY(), 100.0 - 42.0, 1e-9);
    // Lifting the finger reports the centre once and puts every light out.
    s.view.touchEnded(1);
    ASSERT_EQ(s.reports.size(), 4u);
    EXPECT_EQ(s.reports[3], (DPadView::Direction{0.0f, 0.0f}));
    EXPECT_EQ(s.view.lights(), (std::array<bool, 8>{}));
    EXPECT_FALSE(s.view.currentTouch());
}

TEST(StickView, LightsFollowThreshold) {
    const struct {
        double x, y;
        int lit;  // -1: none
    } cases[] = {{0.25, 0.25, -1}, {0.5, 0.5, 1}, {0.0, 0.5, 0}, {0.5, 0.0, 2}, {0.5, -0.5, 3},
                 {0.0, -0.5, 4},   {-0.5, -0.5, 5}, {-0.5, 0.0, 6}, {-0.5, 0.5, 7}, {0.31, 0.0, 2}, {0.29, 0.0, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        Stick s;
        const auto [px, py] = Stick::point_for(c.x, c.y);
        s.view.touchBegan(1, px, py);
        std::array<bool, 8> want{};
        if (c.lit >= 0) want[size_t(c.lit)] = true;
        EXPECT_EQ(s.view.lights(), want);
    }
}

TEST(StickView, FollowsOneFinger) {
    Stick s;
    s.view.touchBegan(1, 150, 100);
    s.view.touchBegan(2, 200, 100);  // a second finger is ignored...
    s.view.touchMoved(1, 100, -500);  // ...also once the first has left the control
    s.view.touchMoved(2, 200, 100);
    s.view.touchEnded(2);
    EXPECT_EQ(s.view.currentTouch(), std::optional<int64_t>(1));
    ASSERT_EQ(s.reports.size(), 2u);
    EXPECT_NEAR(s.reports[1].y, 1.0f, 1e-6);
    s.view.touchCancelled(1);  // cancelled ends like lifted
    EXPECT_EQ(s.reports.back(), (DPadView::Direction{0.0f, 0.0f}));
}

TEST(PaddleKnob, PositionsDeadZoneAndLift) {
    PaddleView knob;
    std::vector<PaddleView::Position> reports;
    knob.onPositionChanged = [&](float x, float y) { reports.push_back({x, y}); };
    // Not laid out yet: the travel is 0 and distances count in points.
    knob.touchBegan(1, 0.5, 0.0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0].x, 0.5f, 1e-6);
    knob.touchEnded(1);

    knob.setFrame({0, 0, 200, 200});
    EXPECT_DOUBLE_EQ(knob.knobTravel(), 42.0);
    // Inside 8 % of the travel: the centre.
    knob.touchBegan(1, 103, 100);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1], (PaddleView::Position{0.0f, 0.0f}));
    // Beyond the travel: length 1; y upwards.
    knob.touchMoved(1, 100, 300);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NEAR(reports[2].y, -1.0f, 1e-6);
    // A change below 0.003 on both axes is neither drawn nor reported.
    knob.touchMoved(1, 100.1, 300);
    EXPECT_EQ(reports.size(), 3u);
    // Lifting reports nothing and the knob stays.
    knob.touchEnded(1);
    EXPECT_EQ(reports.size(), 3u);
    EXPECT_NEAR(knob.currentPosition().y, -1.0f, 1e-6);
    EXPECT_NEAR(knob.knobCenterY(), 142.0, 1e-4);
}

TEST(FireButton, PressReleaseScaleAndLabel) {
    vantrel::test::ManualClock clock;
    FireButtonView button;
    button.setClock(&clock);
    button.setFrame({0, 0, 80, 80});
    std::vector<bool> reports;
    button.onPressed = [&](bool p) { reports.push_back(p); };
    button.touchBegan(1, 40, 40);
    button.touchBegan(2, 40, 40);
    // A finger sliding off keeps the button pressed until it lifts.
    button.touchMoved(1, 500, 500);
    EXPECT_TRUE(button.isPressed());
    EXPECT_DOUBLE_EQ(button.scale(), 1.0);
    clock.advance_ms(50);
    EXPECT_NEAR(button.scale(), 0.95, 1e-9);
    clock.advance_ms(50);
    EXPECT_DOUBLE_EQ(button.scale(), 0.9);
    button.touchEnded(2);
    EXPECT_TRUE(button.isPressed());
    button.touchEnded(1);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));

    EXPECT_DOUBLE_EQ(button.labelFontSize(), 16.0);
    EXPECT_EQ(button.labelFrame(), (Rect{0, 32, 80, 19.2}));
    // Two lines: a smaller font in a taller frame.
    button.setLabel("FIRE 2\n(Space)");
    EXPECT_DOUBLE_EQ(button.labelFontSize(), 13.0);
    EXPECT_NEAR(button.labelFrame().height, 13.0 * 1.2 * 2.1, 1e-9);
}

TEST(VirtualControls, LayoutInPortraitAndLandscape) {
    VirtualControlsView view;
    // Portrait on a large screen: the stick at most 160, the buttons 80.
    view.setFrame({0, 700, 1000, 400});
    EXPECT_EQ(view.dpadFrame(), (Rect{20, 700 + 28 + 120, 160, 160}));
    EXPECT_EQ(view.fireButtonFrame(), (Rect{900, 700 + 28 + 160 + 40, 80, 80}));
    EXPECT_EQ(view.fire2ButtonFrame(), (Rect{900, 700 + 228 - 92, 80, 80}));

    // Landscape: at most 120 and 70; 12 points above the bottom without a
    // picture, else on the picture's bottom edge; FIRE 2 12 points above FIRE.
    view.setFrame({0, 0, 2000, 800});
    view.setLayoutMode(ControlsLayoutMode::landscapeOverlay);
    EXPECT_EQ(view.dpadFrame(), (Rect{60, 788 - 120, 120, 120}));
    EXPECT_EQ(view.fireButtonFrame(), (Rect{2000 - 130, 788 - 70, 70, 70}));
    EXPECT_EQ(view.fire2ButtonFrame(), (Rect{2000 - 130, 718 - 82, 70, 70}));
    view.setDisplayRect({300, 50, 1400, 600});
    EXPECT_EQ(view.dpadFrame().maxY(), 650);
    EXPECT_EQ(view.fireButtonFrame().maxY(), 650);

    // The knob takes the stick's place.
    view.setControlStyle(ControlStyle::paddle);
    EXPECT_TRUE(view.dpadView().hidden);
    EXPECT_FALSE(view.paddleView().hidden);
    EXPECT_EQ(view.dpadFrame(), view.paddleView().frame());
}

TEST(VirtualControls, OpacityFire2AndHaptics) {
    Controls c;
    EXPECT_DOUBLE_EQ(c.view.fire2Button().alpha, 0.6);
    c.view.setFire2Enabled(false);
    EXPECT_DOUBLE_EQ(c.view.fire2Button().alpha, 0.24);
    c.view.setControlOpacity(0.4);
    EXPECT_DOUBLE_EQ(c.view.fire2Button().alpha, 0.16);
    EXPECT_DOUBLE_EQ(c.view.fireButton().alpha, 0.4);

    // A disabled FIRE 2 gives neither an event nor a tap.
    const Rect f2 = c.view.fire2ButtonFrame();
    EXPECT_FALSE(c.view.touchBegan(1, f2.midX(), f2.midY()));
    EXPECT_TRUE(c.recorder.events.empty());
    c.view.setFire2Enabled(true);
    EXPECT_TRUE(c.view.touchBegan(1, f2.midX(), f2.midY()));
    // Turned off while held, it still lets go.
    c.view.setFire2Enabled(false);
    c.view.touchEnded(1);
    c.view.setFire2Enabled(true);
    // FIRE: a medium tap on the press only.
    const Rect f = c.view.fireButtonFrame();
    c.view.touchBegan(2, f.midX(), f.midY());
    c.view.touchEnded(2);
    EXPECT_EQ(c.recorder.events, (std::vector<std::string>{"fire 1 down", "fire 1 up", "fire 0 down", "fire 0 up"}));
    EXPECT_EQ(c.haptics.medium, 2);
    // Without haptics the events still go out.
    c.view.hapticEnabled = false;
    const Rect s = c.view.dpadFrame();
    c.view.touchBegan(3, s.maxX() - 1, s.midY());
    EXPECT_EQ(c.recorder.events.back().rfind("stick 0.9", 0), 0u);
    EXPECT_EQ(c.haptics.light, 0);
}

TEST(VirtualControls, EachFingerStaysWithItsControl) {
    Controls c;
    const Rect s = c.view.dpadFrame();
    const Rect f = c.view.fireButtonFrame();
    ASSERT_TRUE(c.view.touchBegan(1, s.midX(), s.y));
    ASSERT_TRUE(c.view.touchBegan(2, f.midX(), f.midY()));
    EXPECT_FALSE(c.view.touchBegan(3, 500, 100));  // between the controls: not theirs
    // The stick's finger moving over FIRE still drives the stick.
    c.view.touchMoved(1, f.midX(), s.midY());
    c.view.touchEnded(2);
    c.view.touchEnded(1);
    ASSERT_EQ(c.recorder.events.size(), 5u);
    EXPECT_EQ(c.recorder.events[0], "stick 0.00,1.00");
    EXPECT_EQ(c.recorder.events[1], "fire 0 down");
    EXPECT_EQ(c.recorder.events[2], "stick 1.00,0.00");
    EXPECT_EQ(c.recorder.events[3], "fire 0 up");
    EXPECT_EQ(c.recorder.events[4], "stick 0.00,0.00");
    EXPECT_EQ(c.haptics.light, 3);
    // Hidden controls take no touches; the knob takes them in paddle style.
    c.view.hidden = true;
    EXPECT_FALSE(c.view.touchBegan(4, s.midX(), s.midY()));
    c.view.hidden = false;
    c.view.setControlStyle(ControlStyle::paddle);
    EXPECT_TRUE(c.view.touchBegan(4, s.maxX() - 1, s.midY()));
    EXPECT_EQ(c.recorder.events.back(), "paddle 1.00,0.00");
}
