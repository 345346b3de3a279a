#pragma once

#include <array>
#include <cstdint>

namespace vantrel::app {

struct Rect {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2.0; }
    double midY() const { return y + height / 2.0; }
    bool empty() const { return width <= 0.0 || height <= 0.0; }
    // Half-open on the far edges, as a view's bounds take touches.
    bool contains(double px, double py) const { return px >= x && py >= y && px < maxX() && py < maxY(); }
    bool operator==(const Rect&) const = default;
};

// The picture's aspect: frame width over height, a size of 0 counting as 1.
double frame_aspect(int32_t frame_width, int32_t frame_height);

// The largest rectangle of the frame's aspect inside the area, centred in it.
Rect aspect_fit(const Rect& area, int32_t frame_width, int32_t frame_height);

// The same in whole pixels (a GL viewport), at least 1 by 1.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 1;
    int height = 1;
};
PixelRect aspect_fit_pixels(int area_width, int area_height, int32_t frame_width, int32_t frame_height);
// A rectangle of window points in drawable pixels (scale = pixels per point).
PixelRect to_pixels(const Rect& r, double scale_x, double scale_y);

struct Insets {
    double top = 0.0;
    double left = 0.0;
    double bottom = 0.0;
    double right = 0.0;
};

// Where the touch controls go in landscape.
enum class LandscapeMode { sideControls = 0, overlayControls = 1 };
// The touch controls' own layout rule.
enum class ControlsLayoutMode { portrait = 0, landscapeSide = 1, landscapeOverlay = 2 };
enum class ControlStyle { joystick, paddle };

// The touch controls' stick (or paddle knob), FIRE and FIRE 2 inside a
// controls view of the given size; displayRect in the view's own
// coordinates (empty: none). With side controls each stands in the free
// column on its side of the picture, no wider than it; FIRE 2 above FIRE
// stays below `top` or has no frame (an empty frame: no room, not shown).
// A control that would meet the status strip (view coordinates, empty:
// none) stands above it.
struct VirtualControlsFrames {
    Rect stick;
    Rect fire;
    Rect fire2;
};
VirtualControlsFrames virtual_controls_frames(ControlsLayoutMode mode, double width, double height,
                                              const Rect& displayRect, double top = 0.0, const Rect& strip = {});

// What one layout pass of the emulator screen reads.
struct ScreenLayoutInput {
    Rect bounds;
    Insets safeArea;
    int32_t frameWidth = 384;
    int32_t frameHeight = 272;
    LandscapeMode landscapeMode = LandscapeMode::sideControls;
    bool keyboardVisible = false;
    bool virtualControlsVisible = true;
    bool isHighScoreModeActive = false;
    bool virtualAutofireEnabled = false;
    bool fire2Enabled = true;
    // The pause overlay's label: the overlay is 16 wider on each side, at least 220.
    double pauseLabelWidth = 0.0;
};

// The status strip's labels, in their order on the strip.
enum StatusLabel { kStatusLeft, kStatusCenter, kStatusVideo, kStatusSpeed, kStatusScpu, kStatusPause, kStatusLabels };

// Every frame of the emulator screen, in window points. Frames of the
// autofire switch are inside the autofire button.
struct ScreenLayout {
    bool portrait = false;
    Rect displayRect;
    Rect pictureView;

    ControlsLayoutMode controlsMode = ControlsLayoutMode::portrait;
    Rect controlsFrame;
    bool controlsHidden = false;
    bool controlsOverlaid = false;  // overlay mode: the controls lie over the picture at 0.4
    VirtualControlsFrames controls;  // in window points
    double controlsTop = 0.0;        // what the controls leave free above them, in the controls view

    Rect menuButton;
    Rect keyboardButton;
    Rect systemKeyboardButton;
    Rect quickCommandBar;
    Rect keyboard;
    bool quickBarShown = false;  // while the keyboard is up: in portrait only

    Rect statusBar;
    // Inside the strip; the screen places them again by their texts' widths.
    std::array<Rect, kStatusLabels> statusLabels;

    Rect warpButton;
    Rect pauseButton;
    // Outside overlay mode nothing lies over the picture or another
    // control: a button without room for it is not shown.
    bool speedButtonsHidden = false;  // warp and pause
    Rect saveStateButton;
    Rect loadLastStateButton;
    Rect loadStateButton;
    bool stateButtonsHidden = false;
    Rect autofireButton;
    bool autofireHidden = false;
    Rect autofireTitle;
    Rect autofireTrack;
    Rect autofireThumb;
    double autofireThumbRotation = 0.0;  // radians
    Rect autofireStateLabel;

    Rect pauseOverlay;

    // The top row's buttons end this far below the safe area's top.
    static constexpr double kTopRowBottom = 60.0;

    // The strip's text is as large as the sheets' body text (15 points).
    static constexpr double kStatusBarHeight = 22.0;
    static constexpr double kStatusBarMaxWidth = 560.0;
    static constexpr double kStatusBarMinWidth = 400.0;
    static constexpr double kQuickBarHeight = 72.0;
};

// One layout pass: the picture fitted beside or above the touch controls,
// the status strip under it and the floating buttons beside the controls.
ScreenLayout compute_screen_layout(const ScreenLayoutInput& in);

// The saved-state carousel's panel and its parts for an overlay over the
// whole screen (the panel's share of the safe area depends on orientation).
struct CarouselLayout {
    Rect panel;
    Rect preview;
    Rect timeLabel;
    Rect hintLabel;
    Rect pageControl;
    Rect deleteButton;
};
CarouselLayout compute_carousel_layout(const Rect& bounds, const Insets& safeArea, int pages);

}  // namespace vantrel::app
