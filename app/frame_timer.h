#pragma once

#include <cstdint>

#include "platform/apple/frame_pacer.h"

namespace vantrel::app {

// The frame clock as the screen drives it: a rate and a pause switch.
class DisplayLink {
public:
    virtual ~DisplayLink() = default;
    virtual void setPreferredFramesPerSecond(double fps) = 0;
    virtual void setPaused(bool paused) = 0;
    virtual bool isPaused() const = 0;
    virtual double preferredFramesPerSecond() const = 0;
};

// A display link on its own timer: ticks fall on exact multiples of the
// period from the moment the rate was set or the link un-paused, whatever the
// monitor's refresh rate or how often the loop wakes. A loop that wakes late
// gets the ticks it owes, up to kMaxTicksPerPoll; a longer stall is dropped
// rather than replayed in a burst, as a display link skips missed frames.
class FrameTimer final : public DisplayLink {
public:
    static constexpr int kMaxTicksPerPoll = 4;

    explicit FrameTimer(vantrel::apple::MonotonicClock& clock) : clock_(clock) {}

    void setPreferredFramesPerSecond(double fps) override;
    void setPaused(bool paused) override;
    bool isPaused() const override { return paused_; }
    double preferredFramesPerSecond() const override { return fps_; }

    // The ticks due now (0 while paused or before a rate is set).
    int poll();
    // Nanoseconds until the next tick is due: 0 when one is due, -1 while
    // the link is paused or has no rate.
    int64_t nanosUntilNextTick();

private:
    int64_t deadline(uint64_t tick) const;
    void reanchor();

    vantrel::apple::MonotonicClock& clock_;
    double fps_ = 0.0;
    bool paused_ = false;
    int64_t anchor_ns_ = 0;
    uint64_t ticks_ = 0;
};

}  // namespace vantrel::app
