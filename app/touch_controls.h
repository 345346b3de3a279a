#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/screen_layout.h"
#include "platform/apple/frame_pacer.h"

namespace vantrel::app {

// A colour as red, green, blue and alpha, each 0 to 1.
struct Rgba {
    double r = 0.0, g = 0.0, b = 0.0, a = 1.0;
    bool operator==(const Rgba&) const = default;
};

// Where a stick or knob stands: x to the right, y upwards, each -1 to 1.
struct ControlVector {
    float x = 0.0f;
    float y = 0.0f;
    bool operator==(const ControlVector&) const = default;
};

// What the stick, the paddle knob and the fire buttons share: a square frame
// in their parent's coordinates, the alpha and hidden flags the parent sets,
// whether touches reach them, and the one finger each follows. A control
// knows nothing of the machine; it reports through its callback. Positions
// are points in the control's own coordinates, y growing downwards.
class TouchControl {
public:
    virtual ~TouchControl() = default;

    const Rect& frame() const { return frame_; }
    void setFrame(const Rect& frame) {
        frame_ = frame;
        layoutSubviews();
    }
    Rect bounds() const { return {0.0, 0.0, frame_.width, frame_.height}; }
    // The centre of the bounds and R, half the smaller side.
    double centerX() const { return frame_.width / 2.0; }
    double centerY() const { return frame_.height / 2.0; }
    double radius() const;

    double alpha = 1.0;
    bool hidden = false;
    bool userInteractionEnabled = true;

    // The finger being followed; none while the control is untouched.
    const std::optional<int64_t>& currentTouch() const { return currentTouch_; }

    // One finger's touch events. A control follows the first finger that
    // lands on it; others are ignored until that one lifts.
    void touchBegan(int64_t finger, double x, double y);
    void touchMoved(int64_t finger, double x, double y);
    void touchEnded(int64_t finger);
    void touchCancelled(int64_t finger) { touchEnded(finger); }

protected:
    virtual void layoutSubviews() {}
    virtual void handleBegan(double x, double y) = 0;
    virtual void handleMoved(double, double) {}
    virtual void handleEnded() = 0;

private:
    Rect frame_;
    std::optional<int64_t> currentTouch_;
};

// The analogue stick: a base disc with eight direction lights and a ball on
// a shaft. Reports direction changes of more than 0.01 on an axis, x to the
// right and y upwards, each -1 to 1.
class DPadView final : public TouchControl {
public:
    using Direction = ControlVector;

    static constexpr double deadzone = 0.15;
    static constexpr double threshold = 0.3;
    // Light i is a ring sector between these parts of R, 30 degrees wide,
    // centred on i * 45 - 90 degrees (0 points up, clockwise on screen).
    static constexpr double kLightInnerRadius = 0.25;
    static constexpr double kLightOuterRadius = 0.85;
    static constexpr double kLightHalfWidthDegrees = 15.0;
    static double lightCentreDegrees(int i) { return i * 45.0 - 90.0; }
    static constexpr Rgba inactiveColor{1.0, 1.0, 1.0, 0.3};
    static constexpr Rgba activeColor{1.0, 1.0, 1.0, 0.9};

    std::function<void(float x, float y)> onDirectionChanged;

    const Direction& currentDirection() const { return currentDirection_; }
    // The drawing: which lights are lit and where the stick stands.
    const std::array<bool, 8>& lights() const { return lights_; }
    double ballCenterX() const;
    double ballCenterY() const;
    double ballRadius() const;
    double shaftWidth() const;

private:
    void layoutSubviews() override { updateStickVisual(currentDirection_.x, currentDirection_.y); }
    void handleBegan(double x, double y) override { handleTouch(x, y); }
    void handleMoved(double x, double y) override { handleTouch(x, y); }
    void handleEnded() override { resetDirection(); }
    void handleTouch(double x, double y);
    void resetDirection();
    void report(float x, float y);
    void updateIndicators(float x, float y);
    void updateStickVisual(float x, float y) { drawn_ = {x, y}; }

    Direction currentDirection_;
    Direction drawn_;
    std::array<bool, 8> lights_{};
};

// The paddle knob: dragged to a position, where it stays when the finger
// lifts. Reports changes of at least 0.003 on an axis, x to the right and y
// upwards, each -1 to 1.
class PaddleView final : public TouchControl {
public:
    using Position = ControlVector;

    static constexpr double deadzone = 0.08;
    static constexpr double kRingRadius = 0.86;
    static constexpr double kTickInnerRadius = 0.82;
    static constexpr double kTickOuterRadius = 0.95;
    static constexpr int kTicks = 12;

    std::function<void(float x, float y)> onPositionChanged;

    const Position& currentPosition() const { return currentPosition_; }
    // Points from the centre to the knob at a position of length 1 (0 until
    // the first layout).
    double knobTravel() const { return knobTravel_; }
    double knobCenterX() const { return centerX() + knobTravel_ * currentPosition_.x; }
    double knobCenterY() const { return centerY() - knobTravel_ * currentPosition_.y; }
    double knobRadius() const;

private:
    void layoutSubviews() override { knobTravel_ = 0.42 * radius(); }
    void handleBegan(double x, double y) override { handleTouch(x, y); }
    void handleMoved(double x, double y) override { handleTouch(x, y); }
    // The knob stays where it is and reports nothing.
    void handleEnded() override {}
    void handleTouch(double x, double y);
    void setPosition(double x, double y, bool notify);

    Position currentPosition_;
    double knobTravel_ = 0.0;
};

// A round push button with a label: pressed exactly while its finger stays
// down, also when the finger slides off it.
class FireButtonView final : public TouchControl {
public:
    static constexpr double kPressedScale = 0.9;
    static constexpr double kPressAnimationSeconds = 0.1;
    static constexpr Rgba systemRed{1.0, 59.0 / 255.0, 48.0 / 255.0, 1.0};

    std::function<void(bool pressed)> onPressed;

    // The press animation's time base (none: the scale jumps at once).
    void setClock(vantrel::apple::MonotonicClock* clock) { clock_ = clock; }

    const Rgba& buttonColor() const { return buttonColor_; }
    void setButtonColor(const Rgba& c) { buttonColor_ = c; }
    // The disc's fill: the button colour at alpha 0.7.
    Rgba discColor() const { return {buttonColor_.r, buttonColor_.g, buttonColor_.b, 0.7}; }
    const std::string& label() const { return label_; }
    void setLabel(std::string text);
    bool isPressed() const { return isPressed_; }

    // The disc's radius, the label's font size and frame (a line feed makes
    // two lines in a taller frame with a smaller font).
    double discRadius() const { return radius() - 2.0; }
    double labelFontSize() const { return labelFontSize_; }
    const Rect& labelFrame() const { return labelFrame_; }
    // The view's scale now: 0.9 pressed, 1.0 released, eased between over 0.1 s.
    double scale() const;

private:
    void layoutSubviews() override;
    void handleBegan(double, double) override { setPressed(true); }
    void handleEnded() override { setPressed(false); }
    void setPressed(bool pressed);
    int64_t now() const { return clock_ ? clock_->now_ns() : 0; }

    Rgba buttonColor_ = systemRed;
    std::string label_ = "FIRE";
    bool isPressed_ = false;
    double labelFontSize_ = 16.0;
    Rect labelFrame_;
    vantrel::apple::MonotonicClock* clock_ = nullptr;
    double scaleFrom_ = 1.0;
    double scaleTo_ = 1.0;
    int64_t scaleStartNs_ = 0;
};

}  // namespace vantrel::app
