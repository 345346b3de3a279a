/*
 * Turns touches on a picture of the C64 keyboard into presses and releases of matrix points,
 * reported through onKeyPress, onKeyRelease and onRestoreKey. The kKeys table becomes one region
 * per key in table order. setFrame scales those regions into keyFrames_, and keyAt finds the key
 * under a point. fingers_ tracks each finger's key, and every change of key passes through
 * keyTouchDown and keyTouchUp, which choose a press, a release, a double-tap lock or an unlock.
 * Left SHIFT and SHIFT LOCK share one matrix point, so applyLeftShiftState keeps a single pressed
 * state for it.
 */
#include "app/c64_keyboard_view.h"

#include <algorithm>

namespace vantrel::app {

namespace {

// A key's special role; kNone marks an ordinary key that only presses its matrix point.
enum Flag { kNone, kRestore, kShiftLock, kLeftShift, kRightShift, kCommodore, kCtrl, kRunStop };

struct KeyRow {
    const char* label;
    double x, y, w, h;
    int row, column;  // printed matrix table: port-A line, port-B line; -1 for RESTORE
    Flag flag;
};

// The keys over the picture, by the standard C64 keyboard matrix.
constexpr KeyRow kKeys[] = {
    {"ARROW LEFT", 25, 11, 51, 52, 7, 1, kNone},
    {"1", 79, 11, 51, 52, 7, 0, kNone},
    {"2", 133, 11, 51, 52, 7, 3, kNone},
    {"3", 187, 11, 51, 52, 1, 0, kNone},
    {"4", 241, 11, 51, 52, 1, 3, kNone},
    {"5", 295, 11, 51, 52, 2, 0, kNone},
    {"6", 349, 11, 51, 52, 2, 3, kNone},
    {"7", 403, 11, 51, 52, 3, 0, kNone},
    {"8", 457, 11, 51, 52, 3, 3, kNone},
    {"9", 511, 11, 51, 52, 4, 0, kNone},
    {"0", 565, 11, 51, 52, 4, 3, kNone},
    {"+", 619, 11, 51, 52, 5, 0, kNone},
    {"-", 673, 11, 51, 52, 5, 3, kNone},
    {"\xC2\xA3", 727, 11, 51, 52, 6, 0, kNone},
    {"HOME", 781, 11, 51, 52, 6, 3, kNone},
    {"DEL", 835, 11, 51, 52, 0, 0, kNone},
    {"F1", 916, 11, 78, 52, 0, 4, kNone},
    {"CTRL", 25, 65, 78, 52, 7, 2, kCtrl},
    {"Q", 106, 65, 51, 52, 7, 6, kNone},
    {"W", 160, 65, 51, 52, 1, 1, kNone},
    {"E", 214, 65, 51, 52, 1, 6, kNone},
    {"R", 268, 65, 51, 52, 2, 1, kNone},
    {"T", 322, 65, 51, 52, 2, 6, kNone},
    {"Y", 376, 65, 51, 52, 3, 1, kNone},
    {"U", 430, 65, 51, 52, 3, 6, kNone},
    {"I", 484, 65, 51, 52, 4, 1, kNone},
    {"O", 538, 65, 51, 52, 4, 6, kNone},
    {"P", 592, 65, 51, 52, 5, 1, kNone},
    {"@", 646, 65, 51, 52, 5, 6, kNone},
    {"*", 700, 65, 51, 52, 6, 1, kNone},
    {"ARROW UP", 754, 65, 51, 52, 6, 6, kNone},
    {"RESTORE", 808, 65, 78, 52, -1, -1, kRestore},
    {"F3", 916, 65, 78, 52, 0, 5, kNone},
    {"RUN/STOP", 11, 119, 52, 52, 7, 7, kRunStop},
    {"SHIFT LOCK", 65, 119, 52, 52, 1, 7, kShiftLock},
    {"A", 119, 119, 52, 52, 1, 2, kNone},
    {"S", 173, 119, 52, 52, 1, 5, kNone},
    {"D", 227, 119, 52, 52, 2, 2, kNone},
    {"F", 281, 119, 52, 52, 2, 5, kNone},
    {"G", 335, 119, 52, 52, 3, 2, kNone},
    {"H", 389, 119, 52, 52, 3, 5, kNone},
    {"J", 443, 119, 52, 52, 4, 2, kNone},
    {"K", 497, 119, 52, 52, 4, 5, kNone},
    {"L", 551, 119, 52, 52, 5, 2, kNone},
    {":", 605, 119, 52, 52, 5, 5, kNone},
    {";", 659, 119, 52, 52, 6, 2, kNone},
    {"=", 713, 119, 52, 52, 6, 5, kNone},
    {"RETURN", 767, 119, 106, 52, 0, 1, kNone},
    {"F5", 916, 119, 78, 52, 0, 6, kNone},
    {"C=", 11, 173, 52, 52, 7, 5, kCommodore},
    {"SHIFT", 65, 173, 79, 52, 1, 7, kLeftShift},
    {"Z", 146, 173, 52, 52, 1, 4, kNone},
    {"X", 200, 173, 52, 52, 2, 7, kNone},
    {"C", 254, 173, 52, 52, 2, 4, kNone},
    {"V", 308, 173, 52, 52, 3, 7, kNone},
    {"B", 362, 173, 52, 52, 3, 4, kNone},
    {"N", 416, 173, 52, 52, 4, 7, kNone},
    {"M", 470, 173, 52, 52, 4, 4, kNone},
    {",", 524, 173, 52, 52, 5, 7, kNone},
    {".", 578, 173, 52, 52, 5, 4, kNone},
    {"/", 632, 173, 52, 52, 6, 7, kNone},
    {"SHIFT", 686, 173, 79, 52, 6, 4, kRightShift},
    {"CRSR DOWN", 767, 173, 52, 52, 0, 7, kNone},
    {"CRSR RIGHT", 821, 173, 52, 52, 0, 2, kNone},
    {"F7", 916, 173, 78, 52, 0, 3, kNone},
    {"SPACE", 166, 230, 471, 40, 7, 4, kNone},
};

// Left SHIFT at the bridge: port-B line 7, port-A line 1.
constexpr int kShiftBridgeRow = 7;
constexpr int kShiftBridgeColumn = 1;

// Each role appears once in kKeys, so every lookup in the constructor finds its key.
template <class Pred>
std::optional<int> first_index(const std::vector<C64KeyboardView::KeyRegion>& regions, Pred pred) {
    for (size_t i = 0; i < regions.size(); ++i) {
        if (pred(regions[i])) return static_cast<int>(i);
    }
    return std::nullopt;
}

}  // namespace

// looks_ and keyFrames_ get one slot per region, so every region index is valid in them;
// keyFrames_ stays empty Rects until setFrame runs.
C64KeyboardView::C64KeyboardView(vantrel::apple::MonotonicClock& clock)
    : clock_(clock), keyRegions_(buildKeyRegions()) {
    shiftLockIndex_ = first_index(keyRegions_, [](const KeyRegion& r) { return r.isShiftLock; });
    leftShiftIndex_ = first_index(keyRegions_, [](const KeyRegion& r) { return r.isLeftShift; });
    rightShiftIndex_ = first_index(keyRegions_, [](const KeyRegion& r) { return r.isRightShift; });
    commodoreIndex_ = first_index(keyRegions_, [](const KeyRegion& r) { return r.isCommodore; });
    ctrlIndex_ = first_index(keyRegions_, [](const KeyRegion& r) { return r.isCtrl; });
    runStopIndex_ = first_index(keyRegions_, [](const KeyRegion& r) { return r.isRunStop; });
    looks_.assign(keyRegions_.size(), KeyLook::plain);
    keyFrames_.assign(keyRegions_.size(), Rect{});
    if (shiftLockIndex_) setButtonHighlighted(shiftLockEnabled_, shiftLockIndex_);
    updateModifierLockHighlights();
}

// Regions keep kKeys order, so the indices used by keyAt, look and isActive are rows of the table.
std::vector<C64KeyboardView::KeyRegion> C64KeyboardView::buildKeyRegions() {
    std::vector<KeyRegion> regions;
    for (const KeyRow& k : kKeys) {
        KeyRegion r;
        r.label = k.label;
        r.rect = {k.x, k.y, k.w, k.h};
        // RESTORE's -1 leaves row and column empty, so press() and release() send nothing for it;
        // it reports through onRestoreKey instead.
        if (k.row >= 0) {
            r.row = k.row;
            r.column = k.column;
        }
        r.isRestore = k.flag == kRestore;
        r.isShiftLock = k.flag == kShiftLock;
        r.isLeftShift = k.flag == kLeftShift;
        r.isRightShift = k.flag == kRightShift;
        r.isCommodore = k.flag == kCommodore;
        r.isCtrl = k.flag == kCtrl;
        r.isRunStop = k.flag == kRunStop;
        regions.push_back(std::move(r));
    }
    return regions;
}

// Example: bounds 515 by 600 give a work area 503 by 588, with scales 0.5 and about 2.03; the
// smaller, 0.5, is used for both, so the picture is 503 by 145.
C64KeyboardView::Layout C64KeyboardView::keyboardLayout(const Rect& bounds) {
    const Rect work{bounds.x + kInset, bounds.y + kInset, std::max(0.0, bounds.width - 2 * kInset),
                    std::max(0.0, bounds.height - 2 * kInset)};
    Layout l;
    l.scaleX = work.width / kImageWidth;
    l.scaleY = work.height / kImageHeight;
    // A height under the 12 of insets clamps to zero, skips this test and ends with scale 0, so
    // the picture has no size.
    if (work.height > 0.0 && work.width / work.height > kImageWidth / kImageHeight) {
        // Wider than the picture: stretched over the whole rectangle.
        l.picture = work;
        return l;
    }
    const double s = std::min(l.scaleX, l.scaleY);
    l.scaleX = l.scaleY = s;
    l.picture = {work.midX() - kImageWidth * s / 2.0, work.midY() - kImageHeight * s / 2.0, kImageWidth * s,
                 kImageHeight * s};
    return l;
}

// Example: with the picture at (6, 100) and scale 0.5, key "1" at (79, 11), 51 by 52, lands at
// (45.5, 105.5), 25.5 by 26.
void C64KeyboardView::setFrame(const Rect& frame) {
    frame_ = frame;
    layout_ = keyboardLayout(frame);
    for (size_t i = 0; i < keyRegions_.size(); ++i) {
        const Rect& r = keyRegions_[i].rect;
        keyFrames_[i] = {layout_.picture.x + layout_.scaleX * r.x, layout_.picture.y + layout_.scaleY * r.y,
                         layout_.scaleX * r.width, layout_.scaleY * r.height};
    }
}

int C64KeyboardView::keyAt(double x, double y) const {
    for (size_t i = 0; i < keyFrames_.size(); ++i) {
        if (keyFrames_[i].contains(x, y)) return static_cast<int>(i);
    }
    return -1;
}

void C64KeyboardView::keyTouchDown(int index) {
    if (!valid(index)) return;
    const KeyRegion& r = keyRegions_[size_t(index)];
    // A locked modifier is unlocked by the next touch, which presses nothing.
    if (r.isCommodore && commodoreLocked_) return unlock(commodoreLocked_, index);
    if (r.isCtrl && ctrlLocked_) return unlock(ctrlLocked_, index);
    if (r.isRunStop && runStopLocked_) return unlock(runStopLocked_, index);
    // Left SHIFT is not sent up by release(): applyLeftShiftState drops the point only if no touch
    // or SHIFT LOCK still holds it. As with unlock(), the touch up that follows finds the key
    // inactive and does nothing.
    if (r.isLeftShift && leftShiftLocked_) {
        leftShiftLocked_ = false;
        activeRegions_.erase(index);
        applyLeftShiftState();
        updateModifierLockHighlights();
        return;
    }
    if (r.isRightShift && rightShiftLocked_) return unlock(rightShiftLocked_, index);

    // A second touch down on the same key under 300 ms after the last is a double tap: 0 then 250
    // ms is one, 0 then 300 ms is not. Any key's touch resets the timer; an unlocking touch
    // returns before it.
    const int64_t now = clock_.now_ns();
    const bool doubleTap = lastTapIndex_ == index && now - lastTapTimeNs_ < kDoubleTapIntervalNs;
    lastTapTimeNs_ = now;
    lastTapIndex_ = index;
    const bool modifier = r.isCommodore || r.isCtrl || r.isRunStop || r.isLeftShift || r.isRightShift;
    // Only the five lockable modifiers lock; a quick second tap on any other key, SHIFT LOCK
    // included, is an ordinary press.
    if (modifier && doubleTap) {
        handleDoubleTap(index);
    } else {
        handlePress(index);
    }
}

// A locked modifier ignores its lift, so the key stays down after the double tap's finger leaves.
void C64KeyboardView::keyTouchUp(int index) {
    if (!valid(index)) return;
    const KeyRegion& r = keyRegions_[size_t(index)];
    if ((r.isCommodore && commodoreLocked_) || (r.isCtrl && ctrlLocked_) || (r.isRunStop && runStopLocked_) ||
        (r.isLeftShift && leftShiftLocked_) || (r.isRightShift && rightShiftLocked_)) {
        return;
    }
    handleRelease(index);
}

void C64KeyboardView::press(const KeyRegion& r) {
    // The view's row is the port-A line; the bridge takes the port-B line first.
    if (r.row && r.column && onKeyPress) onKeyPress(*r.column, *r.row);
}

void C64KeyboardView::release(const KeyRegion& r) {
    if (r.row && r.column && onKeyRelease) onKeyRelease(*r.column, *r.row);
}

void C64KeyboardView::handlePress(int index) {
    const KeyRegion& r = keyRegions_[size_t(index)];
    // SHIFT LOCK toggles on each touch down and never enters activeRegions_.
    if (r.isShiftLock) {
        shiftLockEnabled_ = !shiftLockEnabled_;
        applyLeftShiftState();
        setButtonHighlighted(shiftLockEnabled_, shiftLockIndex_);
        return;
    }
    // A key already held by another finger is not pressed again; the first lift releases it for
    // both.
    if (!activeRegions_.insert(index).second) return;
    setButtonHighlighted(true, index);
    if (r.isRestore) {
        if (onRestoreKey) onRestoreKey(true);
    } else if (r.isLeftShift) {
        ++leftShiftMomentaryCount_;
        applyLeftShiftState();
    } else {
        press(r);
    }
}

void C64KeyboardView::handleRelease(int index) {
    const KeyRegion& r = keyRegions_[size_t(index)];
    if (r.isShiftLock) return;
    if (activeRegions_.erase(index) == 0) return;
    setButtonHighlighted(false, index);
    if (r.isRestore) {
        if (onRestoreKey) onRestoreKey(false);
    } else if (r.isLeftShift) {
        leftShiftMomentaryCount_ = std::max(0, leftShiftMomentaryCount_ - 1);
        applyLeftShiftState();
    } else {
        release(r);
    }
}

// Runs on the second tap, after the first tap's lift released the key, so the key is pressed again
// and the lock keeps it down.
void C64KeyboardView::handleDoubleTap(int index) {
    const KeyRegion& r = keyRegions_[size_t(index)];
    if (r.isLeftShift) {
        leftShiftLocked_ = true;
        activeRegions_.insert(index);
        applyLeftShiftState();
        updateModifierLockHighlights();
        return;
    }
    bool* flag = r.isCommodore ? &commodoreLocked_
                 : r.isCtrl    ? &ctrlLocked_
                 : r.isRunStop ? &runStopLocked_
                 : r.isRightShift ? &rightShiftLocked_
                                  : nullptr;
    if (!flag) return;
    *flag = true;
    // Each of the four modifiers here has matrix lines in kKeys, so in this table the press is
    // always sent.
    if (r.row && r.column) {
        activeRegions_.insert(index);
        press(r);
    }
    updateModifierLockHighlights();
}

// The touch that unlocks presses nothing, and its lift finds the key inactive.
void C64KeyboardView::unlock(bool& flag, int index) {
    flag = false;
    activeRegions_.erase(index);
    release(keyRegions_[size_t(index)]);
    updateModifierLockHighlights();
}

void C64KeyboardView::applyLeftShiftState() {
    // SHIFT is held by a touch, by SHIFT LOCK or by its own lock; it goes up
    // only when none of the three holds it.
    const bool held = leftShiftMomentaryCount_ > 0 || shiftLockEnabled_;
    // Trace: SHIFT LOCK on sends the press; locking left SHIFT adds nothing; SHIFT LOCK off leaves
    // it down, since the lock still equals leftShiftPressed_; the unlock finally sends the
    // release.
    if (held && !leftShiftPressed_) {
        leftShiftPressed_ = true;
        if (onKeyPress) onKeyPress(kShiftBridgeRow, kShiftBridgeColumn);
    } else if (!held && leftShiftLocked_ != leftShiftPressed_) {
        leftShiftPressed_ = leftShiftLocked_;
        if (leftShiftPressed_) {
            if (onKeyPress) onKeyPress(kShiftBridgeRow, kShiftBridgeColumn);
        } else if (onKeyRelease) {
            onKeyRelease(kShiftBridgeRow, kShiftBridgeColumn);
        }
    }
    // The touch highlight is skipped while locked, so it never overwrites the locked look.
    if (leftShiftIndex_ && !leftShiftLocked_) setButtonHighlighted(leftShiftMomentaryCount_ > 0, leftShiftIndex_);
}

// Highlight and lock write the same looks_ slot, so the last call wins.
void C64KeyboardView::setButtonHighlighted(bool on, std::optional<int> index) {
    if (!index || *index < 0 || *index >= static_cast<int>(looks_.size())) return;
    looks_[size_t(*index)] = on ? KeyLook::pressed : KeyLook::plain;
}

void C64KeyboardView::setButtonLocked(bool locked, std::optional<int> index) {
    if (!index || *index < 0 || *index >= static_cast<int>(looks_.size())) return;
    looks_[size_t(*index)] = locked ? KeyLook::locked : KeyLook::plain;
}

// Each lockable modifier's look becomes locked or plain, replacing any pressed look it had.
void C64KeyboardView::updateModifierLockHighlights() {
    setButtonLocked(commodoreLocked_, commodoreIndex_);
    setButtonLocked(ctrlLocked_, ctrlIndex_);
    setButtonLocked(runStopLocked_, runStopIndex_);
    setButtonLocked(leftShiftLocked_, leftShiftIndex_);
    setButtonLocked(rightShiftLocked_, rightShiftIndex_);
}

C64KeyboardView::KeyLook C64KeyboardView::look(int index) const {
    return valid(index) ? looks_[size_t(index)] : KeyLook::plain;
}

// A begin for a finger already tracked first ends that touch, so a reused id cannot leave its key
// down; -1 is stored too, so a finger starting off the keys can slide onto one.
void C64KeyboardView::touchBegan(int64_t finger, double x, double y) {
    touchEnded(finger);
    const int key = keyAt(x, y);
    fingers_[finger] = key;
    keyTouchDown(key);
}

// Crossing keys lifts the old key (nothing for -1), then touches down on the new one, which also
// counts for double-tap timing.
void C64KeyboardView::touchMoved(int64_t finger, double x, double y) {
    const auto it = fingers_.find(finger);
    if (it == fingers_.end()) return;
    const int key = keyAt(x, y);
    if (key == it->second) return;
    const int old = it->second;
    it->second = key;
    keyTouchUp(old);
    keyTouchDown(key);
}

// The entry is erased before keyTouchUp; cancelTouches relies on that erase to end its loop.
void C64KeyboardView::touchEnded(int64_t finger) {
    const auto it = fingers_.find(finger);
    if (it == fingers_.end()) return;
    const int key = it->second;
    fingers_.erase(it);
    keyTouchUp(key);
}

// Locked modifiers ignore the lift and stay locked; SHIFT LOCK keeps its state.
void C64KeyboardView::cancelTouches() {
    while (!fingers_.empty()) touchEnded(fingers_.begin()->first);
}

}  // namespace vantrel::app
