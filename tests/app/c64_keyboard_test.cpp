// The on-screen C64 keyboard: key areas, what each key sends, the modifier
// locks, SHIFT LOCK and fingers sliding over keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/c64_keyboard_view.h"
#include "tests/platform/platform_test_support.h"

using namespace vantrel::app;
using vantrel::test::ManualClock;

namespace {

struct Keyboard {
    Keyboard() {
        view.onKeyPress = [this](int r, int c) { log.push_back("+" + std::to_string(r) + std::to_string(c)); };
        view.onKeyRelease = [this](int r, int c) { log.push_back("-" + std::to_string(r) + std::to_string(c)); };
        view.onRestoreKey = [this](bool down) { log.push_back(down ? "+RESTORE" : "-RESTORE"); };
        view.setFrame({0, 0, 1018, 302});  // the picture at scale 1 after the 6-point inset
    }
    int index(const std::string& label) const {
        const auto& regions = view.keyRegions();
        for (size_t i = 0; i < regions.size(); ++i) {
            if (regions[i].label == label) return int(i);
        }
        return -1;
    }
    void tap(const std::string& label) {
        view.keyTouchDown(index(label));
        view.keyTouchUp(index(label));
    }
    std::string take() {
        std::string all;
        for (const std::string& l : log) all += (all.empty() ? "" : " ") + l;
        log.clear();
        return all;
    }

    ManualClock clock;
    C64KeyboardView view{clock};
    std::vector<std::string> log;
};

}  // namespace

TEST(C64Keyboard, KeysReachTheBridgeWithTheBridgesRowFirst) {
    Keyboard k;
    ASSERT_EQ(k.view.keyRegions().size(), 66u);
    const struct {
        const char* label;
        const char* sent;
    } cases[] = {{"SPACE", "+47 -47"},      {"F1", "+40 -40"},    {"ARROW LEFT", "+17 -17"},
                 {"RUN/STOP", "+77 -77"},   {"RETURN", "+10 -10"}, {"SHIFT", "+71 -71"},
                 {"RESTORE", "+RESTORE -RESTORE"}};
    for (const auto& c : cases) {
        k.tap(c.label);
        EXPECT_EQ(k.take(), c.sent) << c.label;
    }
    // The right SHIFT is the other one of that name.
    const int right = 61;
    EXPECT_TRUE(k.view.keyRegions()[right].isRightShift);
    k.view.keyTouchDown(right);
    k.view.keyTouchUp(right);
    EXPECT_EQ(k.take(), "+46 -46");
    // An index outside the table is ignored.
    k.view.keyTouchDown(66);
    k.view.keyTouchUp(-1);
    EXPECT_EQ(k.take(), "");
}

TEST(C64Keyboard, DoubleTapLocksAModifierUntilTheNextTouch) {
    Keyboard k;
    k.tap("CTRL");
    k.clock.advance_ms(250);
    k.tap("CTRL");
    // Press, release, press; the second lift sends nothing.
    EXPECT_EQ(k.take(), "+27 -27 +27");
    EXPECT_TRUE(k.view.ctrlLocked());
    EXPECT_EQ(k.view.look(k.index("CTRL")), C64KeyboardView::KeyLook::locked);
    k.tap("A");
    EXPECT_EQ(k.take(), "+21 -21");
    // The next touch unlocks: a release, no new press.
    k.clock.advance_ms(1000);
    k.tap("CTRL");
    EXPECT_EQ(k.take(), "-27");
    EXPECT_FALSE(k.view.ctrlLocked());
    EXPECT_EQ(k.view.look(k.index("CTRL")), C64KeyboardView::KeyLook::plain);

    // Too slow for a double tap: two plain presses.
    k.clock.advance_ms(1000);
    k.tap("C=");
    k.clock.advance_ms(300);
    k.tap("C=");
    EXPECT_EQ(k.take(), "+57 -57 +57 -57");
    // A letter tapped twice quickly is just typed twice.
    k.tap("Q");
    k.tap("Q");
    EXPECT_EQ(k.take(), "+67 -67 +67 -67");
}

TEST(C64Keyboard, ShiftLockAndLeftShiftShareOneKey) {
    Keyboard k;
    k.tap("SHIFT LOCK");
    EXPECT_EQ(k.take(), "+71");
    EXPECT_TRUE(k.view.shiftLockEnabled());
    // Already down: the left SHIFT neither presses again nor releases.
    k.tap("SHIFT");
    EXPECT_EQ(k.take(), "");
    k.tap("SHIFT LOCK");
    EXPECT_EQ(k.take(), "-71");

    // Locked by a double tap, SHIFT stays down through SHIFT LOCK's toggles.
    k.clock.advance_ms(1000);
    k.tap("SHIFT");
    k.tap("SHIFT");
    EXPECT_EQ(k.take(), "+71 -71 +71");
    EXPECT_TRUE(k.view.leftShiftLocked());
    k.tap("SHIFT LOCK");
    k.tap("SHIFT LOCK");
    EXPECT_EQ(k.take(), "");
    k.clock.advance_ms(1000);
    k.tap("SHIFT");
    EXPECT_EQ(k.take(), "-71");
}

TEST(C64Keyboard, SlidingReleasesThenPresses) {
    Keyboard k;
    const auto& frames = k.view.keyFrames();
    const Rect a = frames[size_t(k.index("A"))];
    const Rect s = frames[size_t(k.index("S"))];
    k.view.touchBegan(1, a.midX(), a.midY());
    k.view.touchMoved(1, a.midX() + 2, a.midY());
    k.view.touchMoved(1, s.midX(), s.midY());
    // A second finger holds SPACE meanwhile.
    const Rect space = frames[size_t(k.index("SPACE"))];
    k.view.touchBegan(2, space.midX(), space.midY());
    k.view.touchEnded(1);
    k.view.touchEnded(2);
    EXPECT_EQ(k.take(), "+21 -21 +51 +47 -51 -47");
    // Between keys nothing is held.
    k.view.touchBegan(3, a.midX(), a.midY());
    k.view.touchMoved(3, 2, 2);
    k.view.touchEnded(3);
    EXPECT_EQ(k.take(), "+21 -21");
}

TEST(C64Keyboard, PictureFitsOrStretches) {
    // Narrower than 1006:290: proportional and centred vertically.
    C64KeyboardView::Layout l = C64KeyboardView::keyboardLayout({0, 0, 515, 400});
    EXPECT_DOUBLE_EQ(l.scaleX, 0.5);
    EXPECT_DOUBLE_EQ(l.scaleY, 0.5);
    EXPECT_DOUBLE_EQ(l.picture.y, 200 - 72.5);
    EXPECT_DOUBLE_EQ(l.picture.x, 6.0);
    // Wider: stretched over the whole rectangle.
    l = C64KeyboardView::keyboardLayout({0, 0, 2024, 302});
    EXPECT_DOUBLE_EQ(l.scaleX, 2.0);
    EXPECT_DOUBLE_EQ(l.scaleY, 1.0);
    EXPECT_DOUBLE_EQ(l.picture.width, 2012.0);
}
