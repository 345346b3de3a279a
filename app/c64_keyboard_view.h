#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/screen_layout.h"
#include "platform/apple/frame_pacer.h"

namespace vantrel::app {

// The on-screen C64 keyboard without its window: 66 key areas over a
// 1006 by 290 picture of the keyboard, touches that press and release keys
// in the emulated matrix, and the modifier locks (double tap). It knows
// nothing of the bridge: it reports through three callbacks, with (row,
// column) already in the bridge's order (row = port-B line).
class C64KeyboardView {
public:
    struct KeyRegion {
        std::string label;
        Rect rect;                  // in picture units (1006 by 290)
        std::optional<int> row;     // the CIA 1 port-A line of the printed matrix table
        std::optional<int> column;  // the port-B line
        bool isRestore = false;
        bool isShiftLock = false;
        bool isLeftShift = false;
        bool isRightShift = false;
        bool isCommodore = false;
        bool isCtrl = false;
        bool isRunStop = false;
    };

    // How a key is drawn: plain, pressed (fill and a thin border) or a
    // locked modifier (fill and a thick green border).
    enum class KeyLook { plain, pressed, locked };

    static constexpr double kImageWidth = 1006.0;
    static constexpr double kImageHeight = 290.0;
    static constexpr int64_t kDoubleTapIntervalNs = 300'000'000;
    static constexpr double kInset = 6.0;

    explicit C64KeyboardView(vantrel::apple::MonotonicClock& clock);

    std::function<void(int row, int column)> onKeyPress;
    std::function<void(int row, int column)> onKeyRelease;
    std::function<void(bool down)> onRestoreKey;

    static std::vector<KeyRegion> buildKeyRegions();
    const std::vector<KeyRegion>& keyRegions() const { return keyRegions_; }

    // The picture's rectangle inside a rectangle (inset by 6) and the scales
    // from picture units to points; wider than 1006:290 stretches the picture.
    struct Layout {
        Rect picture;
        double scaleX = 1.0;
        double scaleY = 1.0;
    };
    static Layout keyboardLayout(const Rect& bounds);

    // Places the picture and every key for the view's frame (window points).
    void setFrame(const Rect& frame);
    const Rect& frame() const { return frame_; }
    const Rect& pictureFrame() const { return layout_.picture; }
    const std::vector<Rect>& keyFrames() const { return keyFrames_; }
    // The key under a point, or -1.
    int keyAt(double x, double y) const;

    // The buttons' events: touch down or a drag entering a key; touch up,
    // a drag leaving it or a cancel.
    void keyTouchDown(int index);
    void keyTouchUp(int index);

    // Fingers on the keyboard: each follows the key under it, so sliding
    // from one key onto the next releases the first and presses the second.
    void touchBegan(int64_t finger, double x, double y);
    void touchMoved(int64_t finger, double x, double y);
    void touchEnded(int64_t finger);
    // Every finger lifts (the keyboard is hidden under them).
    void cancelTouches();

    KeyLook look(int index) const;
    bool shiftLockEnabled() const { return shiftLockEnabled_; }
    bool commodoreLocked() const { return commodoreLocked_; }
    bool ctrlLocked() const { return ctrlLocked_; }
    bool runStopLocked() const { return runStopLocked_; }
    bool leftShiftLocked() const { return leftShiftLocked_; }
    bool rightShiftLocked() const { return rightShiftLocked_; }
    bool isActive(int index) const { return activeRegions_.count(index) != 0; }

private:
    bool valid(int index) const { return index >= 0 && index < static_cast<int>(keyRegions_.size()); }
    void handlePress(int index);
    void handleRelease(int index);
    void handleDoubleTap(int index);
    void unlock(bool& flag, int index);
    void applyLeftShiftState();
    void setButtonHighlighted(bool on, std::optional<int> index);
    void setButtonLocked(bool locked, std::optional<int> index);
    void updateModifierLockHighlights();
    void press(const KeyRegion& r);
    void release(const KeyRegion& r);

    vantrel::apple::MonotonicClock& clock_;
    std::vector<KeyRegion> keyRegions_;
    std::vector<KeyLook> looks_;
    std::vector<Rect> keyFrames_;
    Rect frame_;
    Layout layout_;
    std::set<int> activeRegions_;
    bool shiftLockEnabled_ = false;
    int leftShiftMomentaryCount_ = 0;
    bool leftShiftPressed_ = false;
    std::optional<int> shiftLockIndex_, leftShiftIndex_, rightShiftIndex_, commodoreIndex_, ctrlIndex_,
        runStopIndex_;
    bool commodoreLocked_ = false;
    bool ctrlLocked_ = false;
    bool runStopLocked_ = false;
    bool leftShiftLocked_ = false;
    bool rightShiftLocked_ = false;
    int64_t lastTapTimeNs_ = 0;
    std::optional<int> lastTapIndex_;
    std::map<int64_t, int> fingers_;  // finger -> key under it (-1: none)
};

}  // namespace vantrel::app
