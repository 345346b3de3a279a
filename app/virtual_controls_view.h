#pragma once

#include <cstdint>
#include <map>

#include "app/screen_layout.h"
#include "app/touch_controls.h"

namespace vantrel::app {

// Short taps the device gives with touch-control events. The desktop has
// none; tests count them.
class IHaptics {
public:
    enum class Style { light, medium };
    virtual ~IHaptics() = default;
    virtual void impactOccurred(Style style) = 0;
};

class NoHaptics final : public IHaptics {
public:
    void impactOccurred(Style) override {}
    static NoHaptics& shared();
};

class VirtualControlsView;

// Receives the touch controls' events: stick and paddle positions (x to the
// right, y upwards, -1 to 1) and fire buttons (index 0 FIRE, 1 FIRE 2).
class VirtualControlsDelegate {
public:
    virtual ~VirtualControlsDelegate() = default;
    virtual void virtualControlsJoystickMoved(VirtualControlsView& view, float x, float y) = 0;
    virtual void virtualControlsPaddleMoved(VirtualControlsView& view, float x, float y) = 0;
    virtual void virtualControlsFirePressed(VirtualControlsView& view, bool pressed, int buttonIndex) = 0;
};

// The on-screen game controls: the stick, or the paddle knob in its place,
// FIRE and FIRE 2, laid out for portrait (a strip below the picture) or
// landscape (the whole screen, beside or over the picture). It places and
// dims them, plays haptics and forwards their events to its delegate; each
// finger goes to the control it lands on. Frames are window points.
class VirtualControlsView {
public:
    using LayoutMode = ControlsLayoutMode;

    static constexpr Rgba kFireColor{0.8, 0.2, 0.2, 1.0};
    static constexpr Rgba kFire2Color{0.6, 0.4, 0.2, 1.0};
    static constexpr const char* kFireLabel = "FIRE";
    static constexpr const char* kFire2Label = "FIRE 2\n(Space)";
    static constexpr double kDisabledFire2Factor = 0.4;

    explicit VirtualControlsView(IHaptics& haptics = NoHaptics::shared());
    VirtualControlsView(const VirtualControlsView&) = delete;
    VirtualControlsView& operator=(const VirtualControlsView&) = delete;

    // Not owned; cleared by its owner before it goes.
    VirtualControlsDelegate* delegate = nullptr;
    // The touch joystick's control port counted from 0 (1 is port 2): kept
    // for the owner, not used here.
    int joystickPort = 1;
    bool hapticEnabled = true;

    void setHaptics(IHaptics& haptics) { haptics_ = &haptics; }
    void setClock(vantrel::apple::MonotonicClock* clock);

    double controlOpacity() const { return controlOpacity_; }
    void setControlOpacity(double opacity);
    bool fire2Enabled() const { return fire2Enabled_; }
    void setFire2Enabled(bool enabled);
    ControlStyle controlStyle() const { return controlStyle_; }
    void setControlStyle(ControlStyle style);
    LayoutMode layoutMode() const { return layoutMode_; }
    void setLayoutMode(LayoutMode mode);
    // The picture's rectangle in this view's coordinates (empty: none).
    void setDisplayRect(const Rect& rect);
    // The controls keep below this line of the view (the top row's buttons
    // lie above it); a control without room is not shown.
    void setTopLimit(double top);
    // The status strip in this view's coordinates: a control that would
    // meet it stands above it.
    void setStripRect(const Rect& strip);

    const Rect& frame() const { return frame_; }
    void setFrame(const Rect& frame);
    bool hidden = false;

    // The frames of the control in the stick's place (the knob in paddle
    // style), of FIRE and of FIRE 2, in window points.
    Rect dpadFrame() const;
    Rect fireButtonFrame() const;
    Rect fire2ButtonFrame() const;

    const DPadView& dpadView() const { return dpad_; }
    const PaddleView& paddleView() const { return paddle_; }
    const FireButtonView& fireButton() const { return fire_; }
    const FireButtonView& fire2Button() const { return fire2_; }

    // Touches in window points. A finger that lands on a visible control
    // that takes touches belongs to it until it lifts (true); any other is
    // not the controls' (false).
    bool touchBegan(int64_t finger, double x, double y);
    void touchMoved(int64_t finger, double x, double y);
    void touchEnded(int64_t finger);
    void touchCancelled(int64_t finger) { touchEnded(finger); }
    bool follows(int64_t finger) const { return fingers_.count(finger) != 0; }

    void layoutSubviews();

private:
    void haptic(IHaptics::Style style);
    Rect toWindow(const Rect& r) const { return {frame_.x + r.x, frame_.y + r.y, r.width, r.height}; }

    IHaptics* haptics_;
    double controlOpacity_ = 0.6;
    bool fire2Enabled_ = true;
    ControlStyle controlStyle_ = ControlStyle::joystick;
    LayoutMode layoutMode_ = LayoutMode::portrait;
    Rect displayRect_;
    double topLimit_ = 0.0;
    Rect strip_;
    Rect frame_;

    DPadView dpad_;
    PaddleView paddle_;
    FireButtonView fire_;
    FireButtonView fire2_;
    std::map<int64_t, TouchControl*> fingers_;
};

}  // namespace vantrel::app
