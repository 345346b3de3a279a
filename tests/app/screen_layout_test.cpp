// The emulator screen's layout pass: picture, touch controls, status strip
// and floating buttons for portrait and both landscape modes.
#include <gtest/gtest.h>

#include "app/screen_layout.h"

#include <string>
#include <utility>
#include <vector>

using namespace vantrel::app;

namespace {

ScreenLayoutInput input(double w, double h) {
    ScreenLayoutInput in;
    in.bounds = {0, 0, w, h};
    return in;
}

void expect_rect(const Rect& got, const Rect& want) {
    EXPECT_NEAR(got.x, want.x, 1e-9);
    EXPECT_NEAR(got.y, want.y, 1e-9);
    EXPECT_NEAR(got.width, want.width, 1e-9);
    EXPECT_NEAR(got.height, want.height, 1e-9);
}

constexpr double kPal = 384.0 / 272.0;

}  // namespace

TEST(ScreenLayout, PortraitKeepsAControlAreaOfAtLeast200) {
    const struct {
        double w, h, controls;
    } cases[] = {{400, 800, 240}, {400, 600, 200}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.h);
        const ScreenLayout l = compute_screen_layout(input(c.w, c.h));
        EXPECT_TRUE(l.portrait);
        EXPECT_EQ(l.controlsMode, ControlsLayoutMode::portrait);
        expect_rect(l.controlsFrame, {0, c.h - c.controls, c.w, c.controls});
        // The picture across the width less 10 each side, centred in what is
        // left between the warp and pause row (68 to 118) and the controls.
        const double H = c.h - c.controls - 126.0;
        const double h = (c.w - 20.0) / kPal;
        expect_rect(l.displayRect, {10, 126 + (H - h) / 2.0, c.w - 20.0, h});
        expect_rect(l.pictureView, l.displayRect);
    }
}

TEST(ScreenLayout, SideColumnsStayBetween100And140) {
    const struct {
        double w, h, column;
    } cases[] = {{600, 400, 100}, {800, 600, 120}, {1200, 800, 140}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.w);
        const ScreenLayout l = compute_screen_layout(input(c.w, c.h));
        EXPECT_FALSE(l.portrait);
        EXPECT_EQ(l.controlsMode, ControlsLayoutMode::landscapeSide);
        // A picture that would reach up beside the keyboard buttons (which
        // end at 112) starts under the top row (at 68); one that would
        // leave the status strip (22 high, 2 apart) no room under it is
        // centred in the height above the strip.
        const double w = c.w - 2 * c.column;
        const double top = (c.h - w / kPal) / 2.0 < 68.0 && c.column < 120.0 ? 68.0 : 0.0;
        const double free = c.h - top - w / kPal;
        const double y = top + (free / 2.0 >= 26.0 ? free / 2.0 : (free - 26.0) / 2.0);
        expect_rect(l.displayRect, {c.column, y, w, w / kPal});
        expect_rect(l.controlsFrame, {0, 0, c.w, c.h});
    }
}

TEST(ScreenLayout, AZeroFrameCountsAsOneByOne) {
    ScreenLayoutInput in = input(600, 400);
    in.frameWidth = 0;
    in.frameHeight = 0;
    // Square, in the 400 by 306 left under the top row and above the strip.
    expect_rect(compute_screen_layout(in).displayRect, {147, 68, 306, 306});
}

TEST(ScreenLayout, OverlayModeFitsTheSafeAreaAndDrawsThePictureThere) {
    ScreenLayoutInput in = input(1200, 800);
    in.safeArea = {20, 44, 21, 44};
    in.landscapeMode = LandscapeMode::overlayControls;
    const ScreenLayout l = compute_screen_layout(in);
    EXPECT_EQ(l.controlsMode, ControlsLayoutMode::landscapeOverlay);
    EXPECT_TRUE(l.controlsOverlaid);
    const double w = 759.0 * kPal;
    expect_rect(l.displayRect, {44 + (1112 - w) / 2.0, 20, w, 759});
    // The picture is letterboxed to the rectangle pointer input uses.
    expect_rect(l.pictureView, l.displayRect);
}

TEST(ScreenLayout, StatusStripUnderThePictureAtMost560Wide) {
    // 0.95 of the picture's width, 400 at least (its labels need the room)
    // but 8 inside the window: 300 wide, it spans the window less 8 each side.
    const ScreenLayout narrow = compute_screen_layout(input(300, 800));
    expect_rect(narrow.statusBar, {8, narrow.displayRect.maxY() + 2.0, 284, 22});
    const ScreenLayout wide = compute_screen_layout(input(768, 544));
    EXPECT_DOUBLE_EQ(wide.statusBar.width, 0.95 * wide.displayRect.width);
    EXPECT_DOUBLE_EQ(wide.statusBar.midX(), wide.displayRect.midX());
    EXPECT_DOUBLE_EQ(compute_screen_layout(input(1200, 800)).statusBar.width, 560.0);

    // With the keyboard up in portrait it sits 4 above the quick bar.
    ScreenLayoutInput in = input(400, 800);
    in.keyboardVisible = true;
    const ScreenLayout l = compute_screen_layout(in);
    expect_rect(l.keyboard, {0, 800 - 280, 400, 280});
    expect_rect(l.quickCommandBar, {0, 520 - 72, 400, 72});
    EXPECT_TRUE(l.quickBarShown);
    EXPECT_DOUBLE_EQ(l.statusBar.maxY(), 448 - 4);
    in.bounds = {0, 0, 800, 400};
    EXPECT_FALSE(compute_screen_layout(in).quickBarShown);
}

// Where the picture reaches the window's foot the strip stays in the window,
// over the picture's foot.
TEST(ScreenLayout, StatusStripStaysInsideTheWindow) {
    const struct {
        double w, h;
        LandscapeMode mode;
    } cases[] = {{1024, 600, LandscapeMode::overlayControls}, {768, 544, LandscapeMode::sideControls},
                 {1024, 600, LandscapeMode::sideControls}, {1200, 900, LandscapeMode::overlayControls}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ScreenLayoutInput in = input(c.w, c.h);
        in.landscapeMode = c.mode;
        const ScreenLayout l = compute_screen_layout(in);
        EXPECT_GE(l.statusBar.y, 0.0);
        EXPECT_LE(l.statusBar.maxY(), c.h - 2.0);
        EXPECT_LE(l.statusBar.maxX(), c.w);
    }
    ScreenLayoutInput in = input(1024, 600);
    in.landscapeMode = LandscapeMode::overlayControls;
    EXPECT_DOUBLE_EQ(compute_screen_layout(in).statusBar.y, 600 - 2 - 22);
}

TEST(ScreenLayout, FloatingButtonsFollowTheTouchControls) {
    // Landscape with side controls: warp and pause centred in the left
    // column of 140 under the top buttons, the state buttons stacked under
    // them, the stick centred in the column at the picture's foot.
    const ScreenLayout l = compute_screen_layout(input(1048, 600));
    expect_rect(l.warpButton, {16, 68, 50, 50});
    expect_rect(l.pauseButton, {74, 68, 50, 50});
    expect_rect(l.saveStateButton, {16, 124, 108, 24});
    expect_rect(l.loadLastStateButton, {16, 154, 108, 24});
    expect_rect(l.loadStateButton, {16, 184, 108, 24});
    expect_rect(l.controls.stick, {10, 572 - 120, 120, 120});
    expect_rect(l.controls.fire, {908 + 35, 572 - 70, 70, 70});
    // Autofire 64 above FIRE 2, centred on FIRE.
    EXPECT_DOUBLE_EQ(l.autofireButton.y, l.controls.fire2.y - 64.0);
    EXPECT_DOUBLE_EQ(l.autofireButton.midX(), l.controls.fire.midX());
    EXPECT_FALSE(l.speedButtonsHidden || l.stateButtonsHidden || l.autofireHidden);

    // Portrait: the state buttons share the row right of pause, at least 60 wide.
    const ScreenLayout p = compute_screen_layout(input(400, 800));
    EXPECT_DOUBLE_EQ(p.saveStateButton.x, p.pauseButton.maxX() + 8.0);
    EXPECT_DOUBLE_EQ(p.saveStateButton.y, p.warpButton.y + 13.0);
    EXPECT_DOUBLE_EQ(p.saveStateButton.width, std::max((400 - 8 - p.saveStateButton.x - 12) / 3.0, 60.0));

    // High-score mode hides them but keeps their frames.
    ScreenLayoutInput hs = input(1048, 600);
    hs.isHighScoreModeActive = true;
    const ScreenLayout h = compute_screen_layout(hs);
    EXPECT_TRUE(h.stateButtonsHidden);
    expect_rect(h.loadStateButton, l.loadStateButton);

    // The autofire switch's thumb at the track's right end when on.
    ScreenLayoutInput on = input(1048, 600);
    on.virtualAutofireEnabled = true;
    EXPECT_DOUBLE_EQ(compute_screen_layout(on).autofireThumb.x - l.autofireThumb.x, 13.12);
    EXPECT_DOUBLE_EQ(compute_screen_layout(on).autofireThumbRotation, -0.12);

    // The pause overlay in the middle, at least 220 wide, wider for a long label.
    expect_rect(l.pauseOverlay, {524 - 110, 300 - 26, 220, 52});
    ScreenLayoutInput long_label = input(1048, 600);
    long_label.pauseLabelWidth = 300;
    EXPECT_DOUBLE_EQ(compute_screen_layout(long_label).pauseOverlay.width, 332.0);
}

// Outside overlay mode no control lies over the picture or another one,
// nor does the status strip, at any size: what has no room is not shown.
TEST(ScreenLayout, NoControlCoversThePictureOrAnother) {
    auto overlap = [](const Rect& a, const Rect& b) {
        return !a.empty() && !b.empty() && a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
    };
    for (const auto& [w, h] : {std::pair{768.0, 544.0}, {400.0, 300.0}, {1024.0, 600.0}, {1200.0, 900.0},
                               {192.0, 136.0}, {700.0, 400.0}, {400.0, 600.0}, {788.0, 1000.0}, {300.0, 800.0},
                               {1500.0, 420.0}, {400.0, 360.0}, {500.0, 560.0}}) {
        SCOPED_TRACE(std::to_string(int(w)) + "x" + std::to_string(int(h)));
        const ScreenLayout l = compute_screen_layout(input(w, h));
        std::vector<Rect> shown = {l.menuButton, l.keyboardButton, l.systemKeyboardButton};
        // The smallest window shows the picture alone, without touch controls.
        EXPECT_EQ(l.controlsHidden, w == 192.0);
        if (!l.controlsHidden) shown.insert(shown.end(), {l.controls.stick, l.controls.fire, l.controls.fire2});
        if (!l.speedButtonsHidden) shown.insert(shown.end(), {l.warpButton, l.pauseButton});
        if (!l.stateButtonsHidden) {
            shown.insert(shown.end(), {l.saveStateButton, l.loadLastStateButton, l.loadStateButton});
        }
        if (!l.autofireHidden) shown.push_back(l.autofireButton);
        EXPECT_FALSE(overlap(l.statusBar, l.displayRect));
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_FALSE(overlap(shown[i], l.displayRect)) << i;
            EXPECT_FALSE(overlap(shown[i], l.statusBar)) << i;
            for (size_t j = i + 1; j < shown.size(); ++j) EXPECT_FALSE(overlap(shown[i], shown[j])) << i << " " << j;
        }
        EXPECT_GE(l.statusBar.x, 0.0);
        EXPECT_LE(l.statusBar.maxX(), w);
    }
    // At 768 by 544 everything has room.
    const ScreenLayout d = compute_screen_layout(input(768, 544));
    EXPECT_FALSE(d.speedButtonsHidden || d.stateButtonsHidden || d.autofireHidden);
    EXPECT_FALSE(d.controls.fire2.empty());
}

// With the controls over the picture neither a control nor a floating
// button lies over the status strip at any size: a control in the strip's
// column stands above it, a button without room is not shown.
TEST(ScreenLayout, OverlayControlsStandClearOfTheStatusStrip) {
    auto overlap = [](const Rect& a, const Rect& b) {
        return !a.empty() && !b.empty() && a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
    };
    auto overlay = [](double w, double h) {
        ScreenLayoutInput in = input(w, h);
        in.landscapeMode = LandscapeMode::overlayControls;
        return compute_screen_layout(in);
    };
    for (const auto& [w, h] : {std::pair{768.0, 544.0}, {400.0, 300.0}, {320.0, 200.0}, {192.0, 136.0},
                               {1024.0, 600.0}, {1500.0, 420.0}, {700.0, 400.0}, {1200.0, 900.0}, {500.0, 560.0}}) {
        SCOPED_TRACE(std::to_string(int(w)) + "x" + std::to_string(int(h)));
        const ScreenLayout l = overlay(w, h);
        std::vector<Rect> shown;
        if (!l.controlsHidden) shown.insert(shown.end(), {l.controls.stick, l.controls.fire, l.controls.fire2});
        if (!l.speedButtonsHidden) shown.insert(shown.end(), {l.warpButton, l.pauseButton});
        if (!l.stateButtonsHidden) {
            shown.insert(shown.end(), {l.saveStateButton, l.loadLastStateButton, l.loadStateButton});
        }
        if (!l.autofireHidden) shown.push_back(l.autofireButton);
        for (size_t i = 0; i < shown.size(); ++i) EXPECT_FALSE(overlap(shown[i], l.statusBar)) << i;
    }
    // At 768 by 544 the picture fills the window and the strip lies over its
    // foot: the stick and FIRE stand 8 above the strip.
    const ScreenLayout d = overlay(768, 544);
    EXPECT_DOUBLE_EQ(d.controls.stick.maxY(), d.statusBar.y - 8.0);
    EXPECT_DOUBLE_EQ(d.controls.fire.maxY(), d.statusBar.y - 8.0);
    EXPECT_FALSE(d.controlsHidden || d.speedButtonsHidden || d.stateButtonsHidden || d.autofireHidden);
    // Outside the strip's column they keep their place at the picture's foot.
    const ScreenLayout wide = overlay(1500, 420);
    EXPECT_DOUBLE_EQ(wide.controls.stick.maxY(), 408.0);
    EXPECT_DOUBLE_EQ(wide.controls.fire.maxY(), 408.0);
}

// While the on-screen keyboard shows, the picture, the touch controls,
// the strip and the floating buttons all stand above it (and the quick bar
// in portrait): at the window's default size the keyboard covered the
// picture's last rows, the cursor row among them, and cut the fire buttons.
TEST(ScreenLayout, EverythingStandsAboveTheOnScreenKeyboard) {
    auto overlap = [](const Rect& a, const Rect& b) {
        return !a.empty() && !b.empty() && a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
    };
    const struct {
        double w, h;
        LandscapeMode mode;
    } cases[] = {{768, 544, LandscapeMode::sideControls},   {768, 544, LandscapeMode::overlayControls},
                 {1048, 600, LandscapeMode::sideControls},  {400, 800, LandscapeMode::sideControls},
                 {788, 1000, LandscapeMode::sideControls},  {1200, 900, LandscapeMode::overlayControls}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.w)) + "x" + std::to_string(int(c.h)) + " mode " + std::to_string(int(c.mode)));
        ScreenLayoutInput in = input(c.w, c.h);
        in.landscapeMode = c.mode;
        in.keyboardVisible = true;
        const ScreenLayout l = compute_screen_layout(in);
        // The keyboard itself keeps its place at the window's foot.
        expect_rect(l.keyboard, {0, c.h - 0.35 * c.h, c.w, 0.35 * c.h});
        const double top = l.quickBarShown ? l.quickCommandBar.y : l.keyboard.y;
        EXPECT_LE(l.displayRect.maxY(), top);
        EXPECT_NEAR(l.displayRect.width / l.displayRect.height, kPal, 1e-9);
        EXPECT_LE(l.statusBar.maxY(), top);
        EXPECT_FALSE(overlap(l.statusBar, l.displayRect) && c.mode == LandscapeMode::sideControls);
        EXPECT_FALSE(l.controlsHidden);
        const Rect below = {0, top, c.w, c.h - top};
        for (const Rect& r : {l.controls.stick, l.controls.fire, l.controls.fire2}) {
            EXPECT_FALSE(overlap(r, below)) << r.x << "," << r.y;
        }
        EXPECT_TRUE(l.speedButtonsHidden || !(overlap(l.warpButton, below) || overlap(l.pauseButton, below)));
        EXPECT_TRUE(l.stateButtonsHidden || !overlap(l.loadStateButton, below));
        EXPECT_TRUE(l.autofireHidden || !overlap(l.autofireButton, below));
    }
    // At the default size with the controls beside the picture: the
    // picture fills the height above the keyboard less the strip's room,
    // FIRE and FIRE 2 both shown at its side.
    ScreenLayoutInput in = input(768, 544);
    in.keyboardVisible = true;
    const ScreenLayout d = compute_screen_layout(in);
    const double free = 544 - 0.35 * 544 - 26;
    expect_rect(d.displayRect, {384 - free * kPal / 2, 0, free * kPal, free});
    EXPECT_FALSE(d.controls.fire2.empty());
    EXPECT_DOUBLE_EQ(d.controls.fire.maxY(), d.displayRect.maxY());
    // Hidden again, the layout is the one without it.
    in.keyboardVisible = false;
    expect_rect(compute_screen_layout(in).displayRect, compute_screen_layout(input(768, 544)).displayRect);
}

TEST(ScreenLayout, CarouselPanelSharesOfTheSafeArea) {
    const CarouselLayout portrait = compute_carousel_layout({0, 0, 400, 800}, {}, 3);
    expect_rect(portrait.panel, {200 - 144, 400 - 184, 288, 368});
    EXPECT_LE(portrait.preview.height, 368 * 0.72 + 1e-9);
    const CarouselLayout landscape = compute_carousel_layout({0, 0, 1000, 600}, {}, 3);
    expect_rect(landscape.panel, {500 - 420, 300 - 204, 840, 408});
    EXPECT_DOUBLE_EQ(landscape.preview.height, 408 * 0.52);
    EXPECT_GE(landscape.timeLabel.y, landscape.preview.maxY() + 8.0);
    EXPECT_TRUE(landscape.panel.contains(landscape.deleteButton.x, landscape.deleteButton.y));
}
