#include "app/frame_timer.h"

#include <cmath>

namespace vantrel::app {

int64_t FrameTimer::deadline(uint64_t tick) const {
    // From the anchor in one step, so rounding never accumulates into drift.
    return anchor_ns_ + static_cast<int64_t>(std::llround(static_cast<double>(tick) * 1e9 / fps_));
}

void FrameTimer::reanchor() {
    anchor_ns_ = clock_.now_ns();
    ticks_ = 0;
}

void FrameTimer::setPreferredFramesPerSecond(double fps) {
    if (!(fps > 0.0) || fps == fps_) return;
    fps_ = fps;
    reanchor();
}

void FrameTimer::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    if (!paused_ && fps_ > 0.0) reanchor();
}

int FrameTimer::poll() {
    if (paused_ || fps_ <= 0.0) return 0;
    const int64_t now = clock_.now_ns();
    int due = 0;
    while (due < kMaxTicksPerPoll && now >= deadline(ticks_ + 1)) {
        ++ticks_;
        ++due;
    }
    if (now >= deadline(ticks_ + 1)) {
        // Still behind after a full batch: start afresh from now.
        anchor_ns_ = now;
        ticks_ = 0;
    }
    return due;
}

int64_t FrameTimer::nanosUntilNextTick() {
    if (paused_ || fps_ <= 0.0) return -1;
    const int64_t wait = deadline(ticks_ + 1) - clock_.now_ns();
    return wait > 0 ? wait : 0;
}

}  // namespace vantrel::app
