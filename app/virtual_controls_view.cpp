/*
 * Connects the four touch controls (stick, paddle knob, FIRE, FIRE 2) to haptics and to the
 * delegate, and keeps their opacity and visibility in step with the view's settings. Each setter
 * stores its value and reruns layoutSubviews, which recomputes every control's frame from the
 * shared geometry. Touches arrive in window points; touchBegan picks the control under the finger
 * and records it in fingers_, and later moves and the release go to that control only, in its own
 * coordinates.
 */
#include "app/virtual_controls_view.h"

namespace vantrel::app {

// The default for the constructor's haptics: a process-wide instance that ignores every tap.
NoHaptics& NoHaptics::shared() {
    static NoHaptics none;
    return none;
}

// Controls start at the default opacity of 0.6; which of the stick and knob is visible is settled
// by the first layoutSubviews call.
VirtualControlsView::VirtualControlsView(IHaptics& haptics) : haptics_(&haptics) {
    dpad_.alpha = controlOpacity_;
    dpad_.onDirectionChanged = [this](float x, float y) {
        // The stick reports only changes, each with a light tap.
        haptic(IHaptics::Style::light);
        if (delegate) delegate->virtualControlsJoystickMoved(*this, x, y);
    };
    paddle_.alpha = controlOpacity_;
    paddle_.onPositionChanged = [this](float x, float y) {
        haptic(IHaptics::Style::light);
        if (delegate) delegate->virtualControlsPaddleMoved(*this, x, y);
    };
    paddle_.hidden = true;
    fire_.alpha = controlOpacity_;
    fire_.setButtonColor(kFireColor);
    fire_.setLabel(kFireLabel);
    fire_.onPressed = [this](bool pressed) {
        if (pressed) haptic(IHaptics::Style::medium);
        if (delegate) delegate->virtualControlsFirePressed(*this, pressed, 0);
    };
    fire2_.alpha = controlOpacity_;
    fire2_.setButtonColor(kFire2Color);
    fire2_.setLabel(kFire2Label);
    fire2_.onPressed = [this](bool pressed) {
        // Turned off, FIRE 2 takes no press; a release still goes out, so a
        // button turned off while held does not stay held.
        if (pressed && !fire2Enabled_) return;
        if (pressed) haptic(IHaptics::Style::medium);
        if (delegate) delegate->virtualControlsFirePressed(*this, pressed, 1);
    };
}

// hapticEnabled is read at each event, so switching it takes effect at once.
void VirtualControlsView::haptic(IHaptics::Style style) {
    if (hapticEnabled) haptics_->impactOccurred(style);
}

void VirtualControlsView::setClock(vantrel::apple::MonotonicClock* clock) {
    fire_.setClock(clock);
    fire2_.setClock(clock);
}

void VirtualControlsView::setControlOpacity(double opacity) {
    controlOpacity_ = opacity;
    dpad_.alpha = opacity;
    paddle_.alpha = opacity;
    fire_.alpha = opacity;
    // FIRE 2 keeps its dimming across opacity changes: opacity 0.5 with FIRE 2 off gives 0.4 * 0.5
    // = 0.2.
    fire2_.alpha = fire2Enabled_ ? opacity : kDisabledFire2Factor * opacity;
}

void VirtualControlsView::setFire2Enabled(bool enabled) {
    fire2Enabled_ = enabled;
    // With interaction off, touchBegan also skips FIRE 2, so a touch on it falls through to the
    // controls beneath.
    fire2_.userInteractionEnabled = enabled;
    fire2_.alpha = enabled ? controlOpacity_ : kDisabledFire2Factor * controlOpacity_;
}

void VirtualControlsView::setControlStyle(ControlStyle style) {
    controlStyle_ = style;
    // The hidden one keeps its state: the knob stays where it was left.
    layoutSubviews();
}

void VirtualControlsView::setLayoutMode(LayoutMode mode) {
    layoutMode_ = mode;
    layoutSubviews();
}

void VirtualControlsView::setDisplayRect(const Rect& rect) {
    displayRect_ = rect;
    layoutSubviews();
}

void VirtualControlsView::setTopLimit(double top) {
    topLimit_ = top;
    layoutSubviews();
}

void VirtualControlsView::setStripRect(const Rect& strip) {
    strip_ = strip;
    layoutSubviews();
}

void VirtualControlsView::setFrame(const Rect& frame) {
    frame_ = frame;
    layoutSubviews();
}

void VirtualControlsView::layoutSubviews() {
    // Both landscape modes share one geometry; they differ in what the screen
    // does around this view.
    const VirtualControlsFrames f =
        virtual_controls_frames(layoutMode_, frame_.width, frame_.height, displayRect_, topLimit_, strip_);
    dpad_.setFrame(f.stick);
    paddle_.setFrame(f.stick);
    fire_.setFrame(f.fire);
    fire2_.setFrame(f.fire2);
    // Stick and knob share one frame and the style shows just one of them; an empty frame (no
    // room) hides both.
    dpad_.hidden = controlStyle_ == ControlStyle::paddle || f.stick.empty();
    paddle_.hidden = controlStyle_ == ControlStyle::joystick || f.stick.empty();
    fire_.hidden = f.fire.empty();
    fire2_.hidden = f.fire2.empty();
}

Rect VirtualControlsView::dpadFrame() const {
    // In paddle style the knob stands in the stick's place, so its frame is reported.
    return toWindow(controlStyle_ == ControlStyle::paddle ? paddle_.frame() : dpad_.frame());
}
Rect VirtualControlsView::fireButtonFrame() const { return toWindow(fire_.frame()); }
Rect VirtualControlsView::fire2ButtonFrame() const { return toWindow(fire2_.frame()); }

bool VirtualControlsView::touchBegan(int64_t finger, double x, double y) {
    if (hidden) return false;
    // Topmost first: FIRE 2, FIRE, the knob, the stick. Hidden, transparent
    // and disabled controls let the touch through, as views do.
    TouchControl* const order[] = {&fire2_, &fire_, &paddle_, &dpad_};
    for (TouchControl* c : order) {
        // Below 0.01 a control counts as transparent, so at opacity 0 no control takes a touch.
        if (c->hidden || c->alpha < 0.01 || !c->userInteractionEnabled) continue;
        const Rect r = toWindow(c->frame());
        if (!r.contains(x, y)) continue;
        // The finger stays with this control even after it slides off its frame.
        fingers_[finger] = c;
        // Control-local point: a control at window (100, 200) touched at (130, 250) receives (30,
        // 50).
        c->touchBegan(finger, x - r.x, y - r.y);
        return true;
    }
    return false;
}

void VirtualControlsView::touchMoved(int64_t finger, double x, double y) {
    const auto it = fingers_.find(finger);
    // Fingers that landed on no control are ignored.
    if (it == fingers_.end()) return;
    const Rect r = toWindow(it->second->frame());
    it->second->touchMoved(finger, x - r.x, y - r.y);
}

void VirtualControlsView::touchEnded(int64_t finger) {
    const auto it = fingers_.find(finger);
    if (it == fingers_.end()) return;
    TouchControl* c = it->second;
    // Removed before the control hears the release, so follows() is already false inside its
    // callbacks.
    fingers_.erase(it);
    c->touchEnded(finger);
}

}  // namespace vantrel::app
