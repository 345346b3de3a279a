// What the emulator screen shows and where: the layout pass, the list of
// visible elements, and touches routed to the element under them.
#include <algorithm>
#include <cmath>

#include "app/emulator_screen.h"
#include "app/name_order.h"
#include "platform/common/utf8.h"

namespace vantrel::app {

namespace {

// Travel in points below which a touch still counts as a tap; at or past it a picture drag turns
// into a pan.
constexpr double kTapSlop = 10.0;
// Least horizontal travel for a swipe, both in the snapshot carousel and over the picture.
constexpr double kSwipeDistance = 40.0;
// 0.1 s becomes 100,000,000 ns when the key release is scheduled in screenElements.
constexpr double kKeyReleaseSeconds = 0.1;

// Narrows the double-precision rect to the element's float fields. With no name given,
// pressElement can match the element only by its text.
SheetElement element(const char* kind, std::string text, const Rect& r, std::string name = {}) {
    SheetElement e;
    e.kind = kind;
    e.text = std::move(text);
    e.x = static_cast<float>(r.x);
    e.y = static_cast<float>(r.y);
    e.w = static_cast<float>(r.width);
    e.h = static_cast<float>(r.height);
    e.name = std::move(name);
    return e;
}

// Turns a rect given relative to `outer` into outer's own coordinates, keeping its size: outer at
// (0,700) and inner (20,4,80,16) give (20,704,80,16).
Rect inside(const Rect& outer, const Rect& inner) {
    return {outer.x + inner.x, outer.y + inner.y, inner.width, inner.height};
}

}  // namespace

// ---- layout ----

void EmulatorScreen::setViewBounds(const Rect& bounds, const Insets& safeArea) {
    // Both values are kept before the layout pass, because updateLayout reads them from the
    // members.
    bounds_ = bounds;
    safe_area_ = safeArea;
    updateLayout();
}

// Copies the current state into one ScreenLayoutInput, computes the whole layout, then pushes the
// results into the controls, the keyboard and the status strip. It must run again after any of
// these inputs changes, or hit tests and elements will use stale frames.
void EmulatorScreen::updateLayout() {
    ScreenLayoutInput in;
    in.bounds = bounds_;
    in.safeArea = safe_area_;
    const C64VideoFrame f = bridge_.currentFrameBuffer();
    in.frameWidth = f.width;
    in.frameHeight = f.height;
    in.landscapeMode = landscapeMode;
    in.keyboardVisible = keyboardVisible;
    in.virtualControlsVisible = virtualControlsVisible;
    in.isHighScoreModeActive = isHighScoreModeActive;
    in.virtualAutofireEnabled = virtualAutofireEnabled;
    in.fire2Enabled = virtual_controls_.fire2Enabled();
    // About ten points a character in the overlay's 16-point semibold face.
    in.pauseLabelWidth = 10.0 * static_cast<double>(text::utf8_length(status_.pauseOverlayText));
    layout_ = compute_screen_layout(in);
    // Kept as a member because pictureUnitPoint maps touches against it.
    displayRect = layout_.displayRect;
    // The controls over the picture are dimmed further.
    if (layout_.controlsOverlaid) virtual_controls_.setControlOpacity(0.4);
    virtual_controls_.setFrame(layout_.controlsFrame);
    virtual_controls_.setLayoutMode(layout_.controlsMode);
    // The controls view works in its own coordinates, so the display rect is shifted by the
    // controls frame origin: a display at (0,100) with the frame at (0,80) becomes (0,20).
    virtual_controls_.setDisplayRect({displayRect.x - layout_.controlsFrame.x, displayRect.y - layout_.controlsFrame.y,
                                      displayRect.width, displayRect.height});
    virtual_controls_.setTopLimit(layout_.controlsTop);
    // The status bar is shifted into the controls' coordinates in the same way.
    virtual_controls_.setStripRect({layout_.statusBar.x - layout_.controlsFrame.x,
                                    layout_.statusBar.y - layout_.controlsFrame.y, layout_.statusBar.width,
                                    layout_.statusBar.height});
    virtual_controls_.hidden = layout_.controlsHidden;
    keyboard_view_->setFrame(layout_.keyboard);
    // The strip is laid out only once the status bar's size is known. Its label frames are stored
    // in layout_ so hitTest and screenElements use the same rects, and the centre text it returns
    // is what screenElements shows.
    StatusStrip strip = layout_status_strip(status_, layout_.statusBar.width, layout_.statusBar.height,
                                            status_text_width_);
    layout_.statusLabels = strip.labels;
    status_center_shown_ = std::move(strip.center);
}

// Label widths depend on this measure, so the layout is recomputed at once.
void EmulatorScreen::setStatusTextWidth(StatusTextWidth width) {
    status_text_width_ = std::move(width);
    updateLayout();
}

// Menu, keyboard and system keyboard are always listed; the speed pair, the three state buttons
// and autofire follow only when their hidden flags are clear. The order matters: hitTest keeps the
// last rect that contains the touch.
std::vector<std::pair<EmulatorScreen::Button, Rect>> EmulatorScreen::visibleButtons() const {
    std::vector<std::pair<Button, Rect>> b = {{Button::menu, layout_.menuButton},
                                              {Button::keyboard, layout_.keyboardButton},
                                              {Button::systemKeyboard, layout_.systemKeyboardButton}};
    if (!layout_.speedButtonsHidden) {
        b.push_back({Button::warp, layout_.warpButton});
        b.push_back({Button::pause, layout_.pauseButton});
    }
    if (!layout_.stateButtonsHidden) {
        b.push_back({Button::saveState, layout_.saveStateButton});
        b.push_back({Button::loadLastState, layout_.loadLastStateButton});
        b.push_back({Button::loadState, layout_.loadStateButton});
    }
    if (!layout_.autofireHidden) b.push_back({Button::autofire, layout_.autofireButton});
    return b;
}

// The text is both the shown label and the key pressElement matches. The pause title comes from
// the status, so it follows the paused state.
std::string EmulatorScreen::buttonText(Button b) const {
    switch (b) {
        case Button::menu: return "menu";
        case Button::keyboard: return "keyboard";
        case Button::systemKeyboard: return "systemKeyboard";
        case Button::warp: return "WARP";
        case Button::pause: return status_.pauseButtonTitle;
        case Button::saveState: return "SAVE STATE";
        case Button::loadLastState: return "LOAD LAST";
        case Button::loadState: return "LOAD STATE";
        case Button::autofire: return "Autofire";
    }
    // Reached only for a value outside the listed enumerators.
    return {};
}

// Returns the centre label in screen coordinates, so something can be anchored to it.
Rect EmulatorScreen::statusCenterAnchor() const {
    const Rect label = inside(layout_.statusBar, layout_.statusLabels[size_t(kStatusCenter)]);
    // A hidden strip has no label to point at: the screen's centre instead.
    if (statusBarHidden || label.empty()) return {bounds_.midX(), bounds_.midY(), 0.0, 0.0};
    return label;
}

// ---- elements ----

std::vector<EmulatorScreen::ScreenElement> EmulatorScreen::screenElements() const {
    // The press closures call non-const methods through this raw pointer, so they must not be run
    // after the screen is gone.
    auto* self = const_cast<EmulatorScreen*>(this);
    std::vector<ScreenElement> out;
    // `modal` marks the elements that still answer pressElement while the carousel is shown.
    auto add = [&](SheetElement e, std::function<void()> press, bool modal = false) {
        out.push_back({std::move(e), std::move(press), modal});
    };

    // The touch controls lie under everything else.
    if (!virtual_controls_.hidden) {
        // The stick and the paddle share the dpad frame; the style only picks which view's hidden
        // flag and which label count.
        const bool paddle = virtual_controls_.controlStyle() == ControlStyle::paddle;
        const bool knob_hidden = paddle ? virtual_controls_.paddleView().hidden : virtual_controls_.dpadView().hidden;
        // Touch controls get no press action, so pressElement skips them; they are listed only to
        // be seen.
        if (!knob_hidden) add(element("control", paddle ? "paddle" : "stick", virtual_controls_.dpadFrame()), nullptr);
        if (!virtual_controls_.fireButton().hidden) {
            add(element("control", "FIRE", virtual_controls_.fireButtonFrame()), nullptr);
        }
        if (!virtual_controls_.fire2Button().hidden) {
            SheetElement fire2 = element("control", "FIRE 2", virtual_controls_.fire2ButtonFrame());
            // FIRE 2 can be shown yet disabled.
            fire2.enabled = virtual_controls_.fire2Enabled();
            add(std::move(fire2), nullptr);
        }
    }

    for (const auto& [button, rect] : visibleButtons()) {
        const std::string text = buttonText(button);
        // The glyph buttons also get their text as name, so they can be found by either.
        const bool glyph = button == Button::menu || button == Button::keyboard || button == Button::systemKeyboard;
        SheetElement e = element(button == Button::autofire ? "toggle" : "button", text, rect, glyph ? text : "");
        // The toggle reports the autofire setting as its on state.
        if (button == Button::autofire) e.on = virtualAutofireEnabled;
        add(std::move(e), [self, b = button] { self->pressButton(b); });
    }

    if (!statusBarHidden) {
        // Indexed by the kStatus constants; the video label gets empty text and, in
        // statusLabelTapped, no action.
        static constexpr const char* kNames[kStatusLabels] = {"statusLeft", "statusCenter", "statusVideo",
                                                              "statusSpeed", "statusScpu", "statusPause"};
        const std::string texts[kStatusLabels] = {runs_text(status_.left),  runs_text(status_center_shown_), "",
                                                  runs_text(status_.speed), runs_text(status_.scpu),
                                                  status_.pauseLabel.text};
        // A label the strip left with an empty rect gets no element at all.
        for (int i = 0; i < kStatusLabels; ++i) {
            if (layout_.statusLabels[size_t(i)].empty()) continue;
            add(element("text", texts[i], inside(layout_.statusBar, layout_.statusLabels[size_t(i)]), kNames[i]),
                [self, i] { self->statusLabelTapped(i); });
        }
    }

    if (status_.pauseOverlayVisible) {
        add(element("text", status_.pauseOverlayText, layout_.pauseOverlay, "pauseOverlay"),
            [self] { self->pauseOverlayTapped(); });
    }

    if (keyboardVisible && layout_.quickBarShown) {
        // Commands and button frames are paired by index.
        const std::vector<C64QuickCommandBar::Command> commands = quick_bar_.commands();
        const std::vector<Rect> frames = C64QuickCommandBar::buttonFrames(layout_.quickCommandBar);
        for (size_t i = 0; i < commands.size(); ++i) {
            add(element("button", commands[i].first, frames[i]),
                [self, i] { self->quick_bar_.commandTapped(static_cast<int>(i)); });
        }
    }

    if (keyboardVisible) {
        const auto& regions = keyboard_view_->keyRegions();
        const auto& frames = keyboard_view_->keyFrames();
        for (size_t i = 0; i < regions.size(); ++i) {
            // A press puts the key down now and lifts it 100 ms later through after().
            add(element("key", regions[i].label, frames[i]), [self, i] {
                // A tap long enough for the machine's keyboard scan to see it.
                const int key = static_cast<int>(i);
                self->keyboard_view_->keyTouchDown(key);
                self->after(std::chrono::nanoseconds(static_cast<int64_t>(kKeyReleaseSeconds * 1e9)),
                            [self, key] { self->keyboard_view_->keyTouchUp(key); });
            });
        }
    }

    // Every carousel element is modal, so while it is shown only these answer pressElement.
    if (carousel_visible_ && !snapshotCarouselItems_.empty()) {
        const CarouselLayout c = carouselLayout();
        add(element("sheet", "", c.panel), nullptr, true);
        const Rect preview = snapshotCarouselPreviewRect();
        SheetElement current = element("row", carousel_timestamp_, preview);
        // The detail counts from one: index 2 of 7 items reads "3/7".
        current.detail = std::to_string(snapshotCarouselIndex_ + 1) + "/" +
                         std::to_string(snapshotCarouselItems_.size());
        // A press acts as a tap on the middle of the preview.
        add(std::move(current), [self, preview] { self->snapshotCarouselTapped(preview.midX(), preview.midY()); },
            true);
        add(element("text", "Swipe to browse \u2022 Tap to load\nLong-press or DELETE to remove", c.hintLabel),
            nullptr, true);
        add(element("button", "DELETE", c.deleteButton), [self] { self->snapshotCarouselDeleteTapped(); }, true);
    }

    return out;
}

// The same list without the press actions.
std::vector<SheetElement> EmulatorScreen::elements() const {
    std::vector<SheetElement> out;
    for (ScreenElement& e : screenElements()) out.push_back(std::move(e.element));
    return out;
}

// The first match in screenElements' order wins: controls, buttons, status labels, pause overlay,
// quick bar, keys, carousel. A button and a key with the same text resolve to the button.
bool EmulatorScreen::pressElement(const std::string& textOrName) {
    // A dialog takes every press: only its actions answer.
    if (!dialogs_.empty()) return dialogs_.press(textOrName);
    std::vector<ScreenElement> all = screenElements();
    // With the carousel over the screen, only that sheet takes presses.
    const bool modal = carousel_visible_;
    for (ScreenElement& e : all) {
        if (!e.press || !e.element.enabled) continue;
        if (modal && !e.modal) continue;
        // An element matches on its text, or on its name when it has one.
        if (e.element.text != textOrName && (e.element.name.empty() || e.element.name != textOrName)) continue;
        e.press();
        return true;
    }
    return false;
}

// The video label and any other index do nothing.
void EmulatorScreen::statusLabelTapped(int label) {
    switch (label) {
        case kStatusLeft: statusBarLeftTapped(); break;
        case kStatusCenter: statusBarCenterTapped(); break;
        case kStatusSpeed: statusBarSpeedTapped(); break;
        case kStatusScpu: statusBarScpuTapped(); break;
        case kStatusPause: statusBarPauseTapped(); break;
        default: break;
    }
}

// ---- touches ----

EmulatorScreen::FingerTarget EmulatorScreen::hitTest(double x, double y) const {
    // Checks areas in priority order and returns the first owner, with the start point and time
    // recorded for finishTouch.
    FingerTarget t;
    t.startX = t.x = x;
    t.startY = t.y = y;
    t.startNs = nowNs();
    // A dialog takes every touch; the window that draws it answers clicks.
    if (!dialogs_.empty()) return t;
    // The carousel takes every touch on the screen, wherever it lands.
    if (carousel_visible_) {
        t.kind = FingerTarget::carousel;
        return t;
    }
    if (keyboardVisible && layout_.keyboard.contains(x, y)) {
        t.kind = FingerTarget::keyboard;
        return t;
    }
    if (keyboardVisible && layout_.quickBarShown && layout_.quickCommandBar.contains(x, y)) {
        t.kind = FingerTarget::quickButton;
        // The index stays -1 when the finger is in the bar but on no button; a later frame that
        // also contains the point wins.
        t.index = -1;
        const std::vector<Rect> frames = C64QuickCommandBar::buttonFrames(layout_.quickCommandBar);
        for (size_t i = 0; i < frames.size(); ++i) {
            if (frames[i].contains(x, y)) t.index = static_cast<int>(i);
        }
        return t;
    }
    if (status_.pauseOverlayVisible && layout_.pauseOverlay.contains(x, y)) {
        t.kind = FingerTarget::pauseOverlay;
        return t;
    }
    if (!statusBarHidden && layout_.statusBar.contains(x, y)) {
        // The strip takes the touch; only labels with taps answer it.
        t.kind = FingerTarget::statusLabel;
        t.index = -1;
        // The video label is left out, so a touch on it keeps index -1.
        for (const int label : {kStatusLeft, kStatusCenter, kStatusSpeed, kStatusScpu, kStatusPause}) {
            if (inside(layout_.statusBar, layout_.statusLabels[size_t(label)]).contains(x, y)) t.index = label;
        }
        return t;
    }
    // No early exit: with overlapping rects the later button in visibleButtons' order wins.
    for (const auto& [button, rect] : visibleButtons()) {
        if (rect.contains(x, y)) {
            t.kind = FingerTarget::button;
            t.index = static_cast<int>(button);
        }
    }
    // Anything left goes to the picture, even outside the picture view; pictureTouch then ignores
    // points outside it.
    if (t.kind == FingerTarget::none) t.kind = FingerTarget::picture;
    return t;
}

void EmulatorScreen::touch(TouchPhase phase, int64_t finger, double x, double y) {
    if (phase == kTouchDown) {
        // A second down for a finger still tracked ends its old touch first, so one finger never
        // has two targets.
        if (fingers_.count(finger)) touch(kTouchUp, finger, x, y);
        FingerTarget t = hitTest(x, y);
        // A finger on a touch control is that control's until it lifts.
        if (t.kind == FingerTarget::picture && virtual_controls_.touchBegan(finger, x, y)) {
            t.kind = FingerTarget::controls;
        }
        fingers_[finger] = t;
        if (t.kind == FingerTarget::keyboard) keyboard_view_->touchBegan(finger, x, y);
        if (t.kind == FingerTarget::picture) pictureTouch(kTouchDown, finger, x, y);
        return;
    }
    // Moves and ups for a finger with no recorded down are dropped.
    const auto it = fingers_.find(finger);
    if (it == fingers_.end()) return;
    FingerTarget& t = it->second;
    t.x = x;
    t.y = y;
    // For the keyboard and the controls, any phase other than a move ends the touch in that view.
    if (t.kind == FingerTarget::keyboard) {
        if (phase == kTouchMove) {
            keyboard_view_->touchMoved(finger, x, y);
        } else {
            keyboard_view_->touchEnded(finger);
        }
    } else if (t.kind == FingerTarget::controls) {
        if (phase == kTouchMove) {
            virtual_controls_.touchMoved(finger, x, y);
        } else {
            virtual_controls_.touchEnded(finger);
        }
    } else if (t.kind == FingerTarget::picture) {
        pictureTouch(phase, finger, x, y);
    }
    // Only an up releases the finger. The target is copied first because `t` refers into the map
    // entry that erase destroys.
    if (phase == kTouchUp) {
        const FingerTarget ended = t;
        fingers_.erase(it);
        finishTouch(ended);
    }
}

// ---- the picture's gestures ----

void EmulatorScreen::pictureTouch(TouchPhase phase, int64_t finger, double x, double y) {
    // One gesture at a time: while a finger is being followed, other fingers' picture touches are
    // ignored.
    if (phase == kTouchDown) {
        // The recognisers sit on the picture view and follow one finger.
        if (picture_gesture_ || !layout_.pictureView.contains(x, y)) return;
        picture_gesture_ = PictureGesture{finger, x, y, false};
        return;
    }
    if (!picture_gesture_ || picture_gesture_->finger != finger) return;
    PictureGesture& g = *picture_gesture_;
    // Measured from the gesture's start: a point (3,4) away is 5 points off, still within tap
    // range.
    const bool moved_far = std::hypot(x - g.startX, y - g.startY) >= kTapSlop;
    if (phase == kTouchMove) {
        // Once panning, the gesture stays a pan even if the finger comes back near its start.
        if (!g.panning && moved_far) g.panning = true;
        if (g.panning) handleDisplayPan(x, y);
        return;
    }
    // The gesture is cleared before the handlers run.
    const bool panned = g.panning;
    picture_gesture_.reset();
    // A finger that ends 10 or more points away with no move seen is neither pan nor tap.
    if (panned) {
        handleDisplayPan(x, y);
    } else if (!moved_far) {
        // The pan failed: the tap is recognised.
        handleDisplayTap(x, y);
    }
}

// Maps a screen point to a 0–1 fraction of the display rect: with x=100 and width 400, a touch at
// 300 gives 0.5.
std::optional<std::pair<float, float>> EmulatorScreen::pictureUnitPoint(double x, double y) const {
    const Rect& r = displayRect;
    // Every edge counts as inside: the right and bottom ones give 1.0.
    if (x < r.x || y < r.y || x > r.maxX() || y > r.maxY()) return std::nullopt;
    // A width or height of 1 or less counts as 1, so the division never blows up on an empty rect.
    const double w = r.width <= 1.0 ? 1.0 : r.width;
    const double h = r.height <= 1.0 ? 1.0 : r.height;
    return std::pair<float, float>(static_cast<float>((x - r.x) / w), static_cast<float>((y - r.y) / h));
}

void EmulatorScreen::handleDisplayTap(double x, double y) {
    // Only the light pen and light gun mappings answer taps.
    const std::string k = lowercasedName(currentControlPortMapping);
    if (k != "lightpen" && k != "lightgun") return;
    if (const auto p = pictureUnitPoint(x, y)) bridge_.triggerLightPenAt(p->first, p->second);
}

void EmulatorScreen::handleDisplayPan(double x, double y) {
    const std::string k = lowercasedName(currentControlPortMapping);
    // Paddles are left out here even when the pointer check accepts them.
    if (!isPointerControlMapping(k) || k == "paddles") return;
    const auto p = pictureUnitPoint(x, y);
    if (!p) return;
    if (k == "lightpen" || k == "lightgun") {
        bridge_.setLightPenPositionAt(p->first, p->second);
    } else if (k == "mouse") {
        // The mouse position goes to the port touchPort() returns.
        bridge_.setPointerPositionForPort(touchPort(), p->first, p->second);
    }
    // The 1350 and NEOS mice take no drags.
}

// Decides on release from the whole touch: travel from the start point and how long the finger was
// down.
void EmulatorScreen::finishTouch(const FingerTarget& t) {
    const double dx = t.x - t.startX;
    const double dy = t.y - t.startY;
    const bool tap = std::hypot(dx, dy) < kTapSlop;
    const double held = static_cast<double>(nowNs() - t.startNs) / 1e9;
    // A touch-up-inside: the finger lifts on the element it went down on.
    auto lifted_inside = [&](const Rect& r) { return r.contains(t.x, t.y); };
    switch (t.kind) {
        case FingerTarget::carousel: {
            // A touch already flagged as a long press does nothing on release.
            if (t.longPressed) return;
            const CarouselLayout c = carouselLayout();
            // A swipe needs at least 40 points sideways and more sideways than vertical travel;
            // dx=-60, dy=20 passes true, the leftward case.
            if (std::fabs(dx) >= kSwipeDistance && std::fabs(dx) > std::fabs(dy)) {
                snapshotCarouselSwiped(dx < 0);
            } else if (tap && c.deleteButton.contains(t.startX, t.startY)) {
                if (lifted_inside(c.deleteButton)) snapshotCarouselDeleteTapped();
            } else if (tap && held < 0.5) {
                snapshotCarouselTapped(t.x, t.y);
            }
            return;
        }
        case FingerTarget::quickButton: {
            const std::vector<Rect> frames = C64QuickCommandBar::buttonFrames(layout_.quickCommandBar);
            // An index of -1 means the finger went down between buttons, and nothing is pressed.
            if (t.index >= 0 && lifted_inside(frames[size_t(t.index)])) quick_bar_.commandTapped(t.index);
            return;
        }
        case FingerTarget::pauseOverlay:
            if (tap) pauseOverlayTapped();
            return;
        case FingerTarget::statusLabel:
            if (tap && t.index >= 0) statusLabelTapped(t.index);
            return;
        case FingerTarget::button:
            // The button must still be visible, and the finger must lift inside its current rect.
            for (const auto& [button, rect] : visibleButtons()) {
                if (static_cast<int>(button) == t.index && lifted_inside(rect)) pressButton(button);
            }
            return;
        case FingerTarget::picture:
            // A quick sideways stroke over the picture changes the SID tune.
            if (layout_.pictureView.contains(t.startX, t.startY) && std::fabs(dx) >= kSwipeDistance &&
                std::fabs(dx) > 2.0 * std::fabs(dy) && held < 0.5) {
                if (dx < 0) {
                    handleSidSwipeLeft();
                } else {
                    handleSidSwipeRight();
                }
            }
            return;
        // These finished in their own views' touchEnded during touch().
        case FingerTarget::keyboard:
        case FingerTarget::controls:
        case FingerTarget::none:
            return;
    }
}

}  // namespace vantrel::app
