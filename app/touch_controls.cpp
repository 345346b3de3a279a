/*
 * Implements the touch stick, the paddle knob and the fire button. TouchControl follows a single
 * finger and passes its begin, move and end to each subclass's hooks. The stick and the knob turn
 * a touch point into a vector from the control's centre, with y flipped upwards, and report it
 * only when it changes by more than a small epsilon. The fire button switches its pressed state
 * and eases its scale over time from an optional clock.
 */
#include "app/touch_controls.h"

#include <algorithm>
#include <cmath>

namespace vantrel::app {

namespace {

// Smaller changes of a reported value are drawn but not reported.
constexpr float kDirectionEpsilon = 0.01f;
// Threshold for the paddle knob's reports, finer than the stick's 0.01.
constexpr float kPositionEpsilon = 0.003f;

// The difference must strictly exceed epsilon to count.
bool differs(float a, float b, float epsilon) { return std::fabs(a - b) > epsilon; }

}  // namespace

// ---- one finger per control ----

double TouchControl::radius() const { return std::min(frame_.width, frame_.height) / 2.0; }

// While one finger is followed, another finger's touches are ignored; fingers are matched by id,
// not by position.
void TouchControl::touchBegan(int64_t finger, double x, double y) {
    if (currentTouch_) return;
    currentTouch_ = finger;
    handleBegan(x, y);
}

void TouchControl::touchMoved(int64_t finger, double x, double y) {
    if (currentTouch_ == finger) handleMoved(x, y);
}

void TouchControl::touchEnded(int64_t finger) {
    if (currentTouch_ != finger) return;
    // Cleared before the hook runs, so a handler already sees the control untouched.
    currentTouch_.reset();
    handleEnded();
}

// ---- stick ----

double DPadView::ballCenterX() const { return centerX() + 0.42 * radius() * drawn_.x; }
// y is subtracted because drawing coordinates grow downwards; the ball travels at most 0.42 R from
// the centre.
double DPadView::ballCenterY() const { return centerY() - 0.42 * radius() * drawn_.y; }
// Floors in points keep the ball and shaft visible on a small control.
double DPadView::ballRadius() const { return std::max(0.17 * radius(), 8.0); }
double DPadView::shaftWidth() const { return std::max(0.12 * radius(), 4.0); }

void DPadView::report(float x, float y) {
    // Reports only when an axis moved by more than 0.01; the drawing is updated in either case.
    if (!differs(x, currentDirection_.x, kDirectionEpsilon) && !differs(y, currentDirection_.y, kDirectionEpsilon)) {
        return;
    }
    currentDirection_ = {x, y};
    if (onDirectionChanged) onDirectionChanged(x, y);
}

void DPadView::handleTouch(double px, double py) {
    const double dx = px - centerX();
    const double dy = py - centerY();
    const double R = radius();
    // The distance is a fraction of R, capped at 1; a control with no size treats every touch as
    // centred.
    const double m = R > 0.0 ? std::min(std::hypot(dx, dy) / R, 1.0) : 0.0;
    if (m < deadzone) {
        updateIndicators(0.0f, 0.0f);
        report(0.0f, 0.0f);
        return;
    }
    // The deflection grows from 0 at the dead zone's edge to 1 at the rim.
    const double angle = std::atan2(dy, dx);
    // For example, m 0.575 gives s = (0.575 - 0.15) / 0.85 = 0.5.
    const double s = (m - deadzone) / (1.0 - deadzone);
    const float x = static_cast<float>(std::cos(angle) * s);
    const float y = static_cast<float>(-std::sin(angle) * s);
    updateIndicators(x, y);
    report(x, y);
}

void DPadView::resetDirection() {
    updateIndicators(0.0f, 0.0f);
    report(0.0f, 0.0f);
    lights_.fill(false);
}

void DPadView::updateIndicators(float x, float y) {
    // An axis counts only beyond 0.3, and a diagonal light needs both axes past it; the lights run
    // clockwise from up. For example, (0.5, 0.2) lights only the right-hand light.
    const bool up = y > threshold, down = y < -threshold, right = x > threshold, left = x < -threshold;
    lights_ = {up && !left && !right, up && right,   right && !up && !down, down && right,
               down && !left && !right, down && left, left && !up && !down, up && left};
    updateStickVisual(x, y);
}

// ---- paddle knob ----

double PaddleView::knobRadius() const { return std::max(0.2 * radius(), 10.0); }

void PaddleView::handleTouch(double px, double py) {
    // Before the first layout the travel is 0: distances count in points.
    const double travel = knobTravel_ <= 1.0 ? 1.0 : knobTravel_;
    // Distances are measured in knob travels, not in R. Full deflection is reached 0.42 R from the
    // centre, and beyond that the vector is cut to length 1, keeping its direction.
    const double dx = (px - centerX()) / travel;
    const double dy = (py - centerY()) / travel;
    const double len = std::hypot(dx, dy);
    // Inside the dead zone the knob snaps back to the centre.
    if (len < deadzone) {
        setPosition(0.0, 0.0, true);
    } else if (len > 1.0) {
        setPosition(dx / len, -dy / len, true);
    } else {
        setPosition(dx, -dy, true);
    }
}

void PaddleView::setPosition(double x, double y, bool notify) {
    const float cx = static_cast<float>(std::clamp(x, -1.0, 1.0));
    const float cy = static_cast<float>(std::clamp(y, -1.0, 1.0));
    // Each new position is compared with the last stored one, so small steps add up until one
    // passes the epsilon.
    const bool small_change =
        std::fabs(cx - currentPosition_.x) < kPositionEpsilon && std::fabs(cy - currentPosition_.y) < kPositionEpsilon;
    if (small_change) return;
    currentPosition_ = {cx, cy};
    if (notify && onPositionChanged) onPositionChanged(cx, cy);
}

// ---- fire button ----

void FireButtonView::setLabel(std::string text) {
    label_ = std::move(text);
    // Laid out again because a line feed in the label changes its font size and frame.
    layoutSubviews();
}

void FireButtonView::layoutSubviews() {
    const double w = frame().width, h = frame().height;
    if (label_.find('\n') != std::string::npos) {
        labelFontSize_ = std::min(0.18 * w, 13.0);
        // Two lines at 1.2 line height, with a little slack.
        const double block = labelFontSize_ * 1.2 * 2.1;
        labelFrame_ = {0.0, (h - block) / 2.0, w, block};
    } else {
        labelFontSize_ = std::min(0.25 * w, 16.0);
        labelFrame_ = {0.0, (h - labelFontSize_) / 2.0, w, 1.2 * labelFontSize_};
    }
}

double FireButtonView::scale() const {
    // Fraction of the 0.1 s animation elapsed since the last press or release.
    const double t = static_cast<double>(now() - scaleStartNs_) / 1e9 / kPressAnimationSeconds;
    // Without a clock the scale is at its target at once.
    if (!clock_ || t >= 1.0) return scaleTo_;
    // Ease in and out, as a view animation does by default.
    const double k = 0.5 - 0.5 * std::cos(std::clamp(t, 0.0, 1.0) * M_PI);
    return scaleFrom_ + (scaleTo_ - scaleFrom_) * k;
}

void FireButtonView::setPressed(bool pressed) {
    if (pressed == isPressed_) return;
    isPressed_ = pressed;
    // A new press or release starts from wherever the last one had got to.
    scaleFrom_ = scale();
    scaleTo_ = pressed ? kPressedScale : 1.0;
    scaleStartNs_ = now();
    // The callback fires only on a real change, after the state and the animation are set.
    if (onPressed) onPressed(pressed);
}

}  // namespace vantrel::app
