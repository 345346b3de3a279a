#include "app/screen_layout.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

namespace vantrel::app {

double frame_aspect(int32_t frame_width, int32_t frame_height) {
    return static_cast<double>(std::max(frame_width, 1)) / static_cast<double>(std::max(frame_height, 1));
}

Rect aspect_fit(const Rect& area, int32_t frame_width, int32_t frame_height) {
    const double a = frame_aspect(frame_width, frame_height);
    Rect r;
    if (area.height >= area.width / a) {
        r.width = area.width;
        r.height = area.width / a;
    } else {
        r.width = area.height * a;
        r.height = area.height;
    }
    r.x = area.x + (area.width - r.width) / 2.0;
    r.y = area.y + (area.height - r.height) / 2.0;
    return r;
}

PixelRect aspect_fit_pixels(int area_width, int area_height, int32_t frame_width, int32_t frame_height) {
    const Rect fit = aspect_fit(Rect{0.0, 0.0, double(std::max(area_width, 1)), double(std::max(area_height, 1))},
                                frame_width, frame_height);
    PixelRect p;
    p.width = std::max(1, static_cast<int>(std::lround(fit.width)));
    p.height = std::max(1, static_cast<int>(std::lround(fit.height)));
    p.x = std::max(0, (area_width - p.width) / 2);
    p.y = std::max(0, (area_height - p.height) / 2);
    return p;
}

PixelRect to_pixels(const Rect& r, double scale_x, double scale_y) {
    PixelRect p;
    p.x = static_cast<int>(std::lround(r.x * scale_x));
    p.y = static_cast<int>(std::lround(r.y * scale_y));
    p.width = std::max(1, static_cast<int>(std::lround(r.maxX() * scale_x)) - p.x);
    p.height = std::max(1, static_cast<int>(std::lround(r.maxY() * scale_y)) - p.y);
    return p;
}

namespace {

// The gap between a control and the picture or the window's edge.
constexpr double kControlMargin = 8.0;
// The warp and pause buttons, the state buttons: their full sizes, and the
// smallest warp and pause still worth showing.
constexpr double kRoundButton = 50.0;
constexpr double kSmallestRoundButton = 30.0;
constexpr double kStateButtonWidth = 108.0;
// Between the picture and the status strip, and below the strip.
constexpr double kStripGap = 2.0;

bool overlaps(const Rect& a, const Rect& b) {
    return !a.empty() && !b.empty() && a.x < b.maxX() && b.x < a.maxX() && a.y < b.maxY() && b.y < a.maxY();
}

}  // namespace

VirtualControlsFrames virtual_controls_frames(ControlsLayoutMode mode, double W, double H, const Rect& displayRect,
                                              double top, const Rect& strip) {
    VirtualControlsFrames f;
    if (mode == ControlsLayoutMode::portrait) {
        const double S = std::min({0.35 * W, 0.7 * H, 160.0});
        const double F = std::min(0.5 * H, 80.0);
        const double T = std::min(0.12 * H, 28.0);
        f.stick = {20.0, T + (H - S) / 2.0, S, S};
        // FIRE's centre lies F / 2 below the stick's, FIRE inside the view
        // (the smallest area would put its foot past the view's).
        f.fire = {W - 20.0 - F, std::min(T + (H - F) / 2.0 + F / 2.0, H - F), F, F};
    } else {
        const double B = displayRect.empty() ? H - 12.0 : std::min(displayRect.maxY(), H - 12.0);
        double F = std::min(0.4 * H, 70.0);
        double S = std::min({0.12 * W, 0.7 * H, 120.0});
        if (mode == ControlsLayoutMode::landscapeSide && !displayRect.empty()) {
            // Beside the picture: each centred in the free column on its side.
            const double left = displayRect.x, right = W - displayRect.maxX();
            S = std::max(0.0, std::min(S, left - 2.0 * kControlMargin));
            F = std::max(0.0, std::min(F, right - 2.0 * kControlMargin));
            f.stick = {(left - S) / 2.0, B - S, S, S};
            f.fire = {displayRect.maxX() + (right - F) / 2.0, B - F, F, F};
        } else {
            f.stick = {60.0, B - S, S, S};
            f.fire = {W - 60.0 - F, B - F, F, F};
        }
    }
    // A control in the strip's column stands above it, so that no label of
    // the strip is hidden under it.
    for (Rect* r : {&f.stick, &f.fire}) {
        if (overlaps(*r, strip)) r->y = strip.y - kControlMargin - r->height;
    }
    f.fire2 = {f.fire.x, f.fire.y - f.fire.height - 12.0, f.fire.width, f.fire.height};
    if (mode != ControlsLayoutMode::landscapeOverlay && f.fire2.y < top) f.fire2 = Rect{};
    return f;
}

namespace {

Rect offset(Rect r, double dx, double dy) {
    r.x += dx;
    r.y += dy;
    return r;
}

}  // namespace

ScreenLayout compute_screen_layout(const ScreenLayoutInput& in) {
    ScreenLayout l;
    const Rect& B = in.bounds;
    l.portrait = B.width < B.height;

    // The on-screen keyboard at the foot of the safe area, the quick bar
    // above it in portrait.
    const double keyboardHeight = 0.35 * B.height;
    l.keyboard = {0.0, B.height - in.safeArea.bottom - keyboardHeight, B.width, keyboardHeight};
    l.quickCommandBar = {0.0, l.keyboard.y - ScreenLayout::kQuickBarHeight, B.width, ScreenLayout::kQuickBarHeight};
    l.quickBarShown = in.keyboardVisible && l.portrait;
    // While it shows, the picture, the touch controls and the strip stand
    // above it: to them the window ends there.
    Insets S = in.safeArea;
    if (in.keyboardVisible) S.bottom = B.height - (l.quickBarShown ? l.quickCommandBar.y : l.keyboard.y);
    const double keyboardInset = S.bottom - in.safeArea.bottom;

    // The top row (menu and keyboard buttons) ends at topRow; the warp and
    // pause row starts kControlMargin below it.
    const double topRow = S.top + ScreenLayout::kTopRowBottom;
    const double rowY = topRow + kControlMargin;

    bool noRoomForControls = false;
    // Picture and touch controls, by orientation and landscape mode.
    if (l.portrait) {
        // The picture starts under the warp and pause row, which spans the width.
        const double pictureTop = rowY + kRoundButton + kControlMargin;
        const double C = std::max(0.3 * (B.height - keyboardInset), 200.0);
        const double W = std::max(0.0, B.width - 20.0);
        const double H = std::max(0.0, B.height - C - S.bottom - pictureTop);
        const Rect fit = aspect_fit({0.0, 0.0, W, H}, in.frameWidth, in.frameHeight);
        l.displayRect = {(B.width - fit.width) / 2.0, pictureTop + (H - fit.height) / 2.0, fit.width, fit.height};
        l.controlsMode = ControlsLayoutMode::portrait;
        l.controlsFrame = {0.0, B.height - C - S.bottom, B.width, C};
    } else if (in.landscapeMode == LandscapeMode::overlayControls) {
        const double W = std::max(0.0, B.width - S.left - S.right);
        const double H = std::max(0.0, B.height - S.top - S.bottom);
        const Rect fit = aspect_fit({0.0, 0.0, W, H}, in.frameWidth, in.frameHeight);
        l.displayRect = {S.left + (W - fit.width) / 2.0, S.top + (H - fit.height) / 2.0, fit.width, fit.height};
        l.controlsMode = ControlsLayoutMode::landscapeOverlay;
        l.controlsOverlaid = true;
        l.controlsFrame = B;
    } else {
        double c = std::clamp(0.15 * B.width, 100.0, 140.0);
        // A window too narrow for two columns and a picture half its width
        // shows the picture alone: the touch controls go.
        if (B.width - S.left - S.right - 2.0 * c < 0.5 * B.width) {
            c = 0.0;
            noRoomForControls = true;
        }
        const double L = S.left + c;
        const double W = std::max(0.0, B.width - S.right - c - L);
        // The status strip goes under the picture: where the picture would
        // leave it no room there, the picture fits the height above it
        // rather than have the strip drawn over its foot.
        const double stripRoom = ScreenLayout::kStatusBarHeight + 2.0 * kStripGap;
        auto fit_from = [&](double top) {
            Rect r;
            for (const double reserved : {0.0, stripRoom}) {
                const double H = std::max(0.0, B.height - top - S.bottom - reserved);
                const Rect fit = aspect_fit({0.0, 0.0, W, H}, in.frameWidth, in.frameHeight);
                r = Rect{L + (W - fit.width) / 2.0, top + (H - fit.height) / 2.0, fit.width, fit.height};
                if (r.maxY() + stripRoom <= B.height - S.bottom) break;
            }
            return r;
        };
        l.displayRect = fit_from(S.top);
        // The two keyboard buttons of the top left reach further than a
        // narrow column: a picture that would reach up beside them starts
        // under the top row instead.
        const double keyboardButtonsRight = S.left + 16.0 + 44.0 + 8.0 + 44.0;
        if (l.displayRect.y < topRow + kControlMargin && l.displayRect.x < keyboardButtonsRight + kControlMargin) {
            l.displayRect = fit_from(topRow + kControlMargin);
        }
        l.controlsMode = ControlsLayoutMode::landscapeSide;
        l.controlsFrame = B;
    }
    // In every mode the picture is drawn in displayRect (overlay mode
    // letterboxes too), so pointer input and the picture agree.
    l.pictureView = l.displayRect;

    // Status strip under the picture, or above the quick bar; where the
    // picture reaches the window's foot (overlay controls on a wide window)
    // it lies over the picture's foot rather than below the window.
    // Under a small picture it reaches beyond it (its labels need the room),
    // never beyond the window.
    const double w = std::min({std::max(0.95 * l.displayRect.width, ScreenLayout::kStatusBarMinWidth),
                               B.width - 2.0 * kControlMargin, ScreenLayout::kStatusBarMaxWidth});
    const double h = ScreenLayout::kStatusBarHeight;
    double y = (l.portrait && in.keyboardVisible) ? l.quickCommandBar.y - h - 4.0 : l.displayRect.maxY() + kStripGap;
    y = std::max(0.0, std::min(y, B.height - S.bottom - h - kStripGap));
    const double x = std::clamp(l.displayRect.midX() - w / 2.0, kControlMargin, B.width - kControlMargin - w);
    l.statusBar = {x, y, w, h};
    l.statusLabels[kStatusLeft] = {4.0, 0.0, 0.27 * w - 4.0, h};
    l.statusLabels[kStatusCenter] = {0.27 * w, 0.0, 0.23 * w, h};
    l.statusLabels[kStatusVideo] = {0.50 * w, 0.0, 0.0, h};
    l.statusLabels[kStatusSpeed] = {0.50 * w, 0.0, 0.32 * w, h};
    l.statusLabels[kStatusScpu] = {0.82 * w, 0.0, 0.11 * w, h};
    l.statusLabels[kStatusPause] = {0.93 * w, 0.0, 0.07 * w, h};

    l.controlsHidden = !in.virtualControlsVisible || noRoomForControls;
    const Rect controlsDisplay = offset(l.displayRect, -l.controlsFrame.x, -l.controlsFrame.y);
    l.controlsTop = rowY - l.controlsFrame.y;
    const VirtualControlsFrames inner =
        virtual_controls_frames(l.controlsMode, l.controlsFrame.width, l.controlsFrame.height, controlsDisplay,
                                l.controlsTop, offset(l.statusBar, -l.controlsFrame.x, -l.controlsFrame.y));
    auto in_window = [&](const Rect& r) { return r.empty() ? r : offset(r, l.controlsFrame.x, l.controlsFrame.y); };
    l.controls = {in_window(inner.stick), in_window(inner.fire), in_window(inner.fire2)};

    // The buttons and the keyboard held to the safe area.
    l.menuButton = {B.width - S.right - 16.0 - 44.0, S.top + 16.0, 44.0, 44.0};
    l.keyboardButton = {S.left + 16.0, S.top + 16.0, 44.0, 44.0};
    l.systemKeyboardButton = {l.keyboardButton.maxX() + 8.0, S.top + 16.0, 44.0, 44.0};
    const double overlayWidth = std::max(220.0, in.pauseLabelWidth + 32.0);
    l.pauseOverlay = {B.width / 2.0 - overlayWidth / 2.0, B.height / 2.0 - 26.0, overlayWidth, 52.0};

    // Floating buttons beside the touch controls.
    const double V = B.width;
    const double T = std::max(l.keyboardButton.maxY(), l.systemKeyboardButton.maxY());
    const double Y = (T > 0.0 && T + 8.0 >= S.top + 12.0) ? T + 8.0 : S.top + 12.0;
    const bool side = l.controlsMode == ControlsLayoutMode::landscapeSide;
    // With side controls the left column holds the warp and pause row and
    // the state buttons, centred and no wider than the column.
    const double leftColumn = std::max(0.0, l.displayRect.x - S.left);
    const double round = side ? std::min(kRoundButton, (leftColumn - 3.0 * kControlMargin) / 2.0) : kRoundButton;
    if (side) {
        const double x = S.left + (leftColumn - (2.0 * round + kControlMargin)) / 2.0;
        l.warpButton = {x, Y, round, round};
    } else {
        l.warpButton = {std::min(V - S.right - 58.0, std::max(S.left + 8.0, l.controls.stick.x)), Y, 50.0, 50.0};
    }
    l.pauseButton = {l.warpButton.maxX() + 8.0, Y, round, round};
    l.speedButtonsHidden = round < kSmallestRoundButton;
    if (side) {
        const double w = std::min(kStateButtonWidth, leftColumn - 2.0 * kControlMargin);
        const double bx = S.left + (leftColumn - w) / 2.0;
        const double top = l.pauseButton.maxY();
        l.saveStateButton = {bx, top + 6.0, w, 24.0};
        l.loadLastStateButton = {bx, top + 36.0, w, 24.0};
        l.loadStateButton = {bx, top + 66.0, w, 24.0};
    } else if (B.height >= B.width) {
        const double x0 = l.pauseButton.maxX() + 8.0;
        const double F = std::max(0.0, V - S.right - 8.0 - x0);
        const double b = std::max((F - 12.0) / 3.0, 60.0);
        const double by = l.warpButton.y + 13.0;
        l.saveStateButton = {x0, by, b, 24.0};
        l.loadLastStateButton = {l.saveStateButton.maxX() + 6.0, by, b, 24.0};
        l.loadStateButton = {l.loadLastStateButton.maxX() + 6.0, by, b, 24.0};
    } else {
        const double bx = l.warpButton.x;
        const double top = l.pauseButton.maxY();
        l.saveStateButton = {bx, top + 6.0, 108.0, 24.0};
        l.loadLastStateButton = {bx, top + 36.0, 108.0, 24.0};
        l.loadStateButton = {bx, top + 66.0, 108.0, 24.0};
    }
    l.stateButtonsHidden = in.isHighScoreModeActive;
    const Rect& R = in.fire2Enabled && !l.controls.fire2.empty() ? l.controls.fire2 : l.controls.fire;
    l.autofireButton = {std::min(V - S.right - 58.0, std::max(S.left + 8.0, l.controls.fire.midX() - 25.0)),
                        std::max(S.top + 8.0, R.y - 64.0), 50.0, 50.0};
    // Nothing over the status strip or the keyboard, and outside overlay
    // mode nothing over the picture, the top row or another control: what
    // has no room is not shown, the least needed first.
    std::vector<Rect> taken = {l.statusBar};
    if (in.keyboardVisible) taken.push_back({0.0, B.height - S.bottom, B.width, S.bottom});
    if (l.controlsMode != ControlsLayoutMode::landscapeOverlay) {
        taken.insert(taken.end(), {l.displayRect, l.menuButton, l.keyboardButton, l.systemKeyboardButton});
        if (!l.controlsHidden) {
            for (const Rect& r : {l.controls.stick, l.controls.fire, l.controls.fire2}) taken.push_back(r);
        }
    }
    auto free = [&](std::initializer_list<Rect> rects) {
        for (const Rect& r : rects) {
            for (const Rect& t : taken) {
                if (overlaps(r, t)) return false;
            }
        }
        return true;
    };
    l.speedButtonsHidden = l.speedButtonsHidden || !free({l.warpButton, l.pauseButton});
    if (!l.speedButtonsHidden) taken.insert(taken.end(), {l.warpButton, l.pauseButton});
    const bool stateFits =
        l.saveStateButton.width >= 60.0 && free({l.saveStateButton, l.loadLastStateButton, l.loadStateButton});
    l.stateButtonsHidden = l.stateButtonsHidden || !stateFits;
    l.autofireHidden = !free({l.autofireButton});
    l.autofireTitle = {2.0, 4.0, 46.0, 12.0};
    l.autofireTrack = {7.0, 20.0, 36.0, 12.0};
    // The thumb lies in the track: its right end when on.
    l.autofireThumb = {l.autofireTrack.x + (in.virtualAutofireEnabled ? 14.12 : 1.0), l.autofireTrack.y + 1.0,
                       20.88, 10.0};
    l.autofireThumbRotation = in.virtualAutofireEnabled ? -0.12 : 0.12;
    l.autofireStateLabel = {2.0, 36.0, 46.0, 10.0};
    return l;
}

CarouselLayout compute_carousel_layout(const Rect& bounds, const Insets& safe, int pages) {
    const bool landscape = bounds.width > bounds.height;
    const double safeWidth = std::max(0.0, bounds.width - safe.left - safe.right);
    const double safeHeight = std::max(0.0, bounds.height - safe.top - safe.bottom);
    CarouselLayout c;
    const double pw = safeWidth * (landscape ? 0.84 : 0.72);
    const double ph = safeHeight * (landscape ? 0.68 : 0.46);
    c.panel = {bounds.midX() - pw / 2.0, bounds.midY() - ph / 2.0, pw, ph};

    // From the bottom up: page dots, the two-line hint, the time, then the
    // preview from the top, no taller than its share of the panel.
    constexpr double kPageControlHeight = 26.0;
    constexpr double kHintHeight = 30.0;
    constexpr double kTimeHeight = 16.0;
    const double dotsWidth = std::max(1, pages) * 16.0;
    c.pageControl = {c.panel.midX() - dotsWidth / 2.0, c.panel.maxY() - 8.0 - kPageControlHeight, dotsWidth,
                     kPageControlHeight};
    c.hintLabel = {c.panel.x + 10.0, c.pageControl.y - 4.0 - kHintHeight, pw - 20.0, kHintHeight};
    const double previewTop = c.panel.y + 14.0;
    const double available = std::max(0.0, c.hintLabel.y - 4.0 - kTimeHeight - 8.0 - previewTop);
    const double previewHeight = std::min(available, ph * (landscape ? 0.52 : 0.72));
    c.preview = {c.panel.x + 12.0, previewTop, std::max(0.0, pw - 24.0), previewHeight};
    // The time label takes what the preview leaves.
    const double timeTop = c.preview.maxY() + 8.0;
    c.timeLabel = {c.panel.x + 10.0, timeTop, pw - 20.0, std::max(kTimeHeight, c.hintLabel.y - 4.0 - timeTop)};
    constexpr double kDeleteWidth = 66.0;
    constexpr double kDeleteHeight = 25.0;
    c.deleteButton = {c.panel.x + 12.0, c.pageControl.midY() - kDeleteHeight / 2.0, kDeleteWidth, kDeleteHeight};
    return c;
}

}  // namespace vantrel::app
