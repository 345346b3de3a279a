#pragma once

#include <cstdint>
#include <type_traits>

namespace vantrel::apple {

// The time base of frame pacing: a monotonic clock, so that setting the
// host's date never makes the machine race or stall. Tests inject their own.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual int64_t now_ns() = 0;
};

class SteadyClock final : public MonotonicClock {
public:
    int64_t now_ns() override;
    static SteadyClock& instance();
};

// Decides how many emulated frames a host tick runs. Paced: real time owed in
// whole frame periods, at most two per tick; a longer stall is forgotten but
// for one frame. Warp: frames until the tick's budget is spent, at least one.
class FramePacer {
public:
    static constexpr int64_t kWarpBudgetNs = 18'000'000;
    static constexpr double kPalPeriod = 1.0 / 50.0;
    static constexpr double kNtscPeriod = 1.0 / 60.0;
    static constexpr int kMaxFramesPerTick = 2;

    explicit FramePacer(MonotonicClock& clock) : clock_(&clock) {}

    void set_clock(MonotonicClock& clock) { clock_ = &clock; }
    MonotonicClock& clock() const { return *clock_; }

    // Runs run_one() for each frame due and returns how many ran. max_frames
    // caps this tick (a runner that must stop at an exact frame count); a
    // run_one() that returns false ends it after that frame, so that the
    // caller acts on the frame before the machine runs on (what is not run
    // stays owed).
    template <class RunOne>
    uint32_t tick(bool warp, double period, uint32_t max_frames, RunOne&& run_one) {
        const int64_t now = clock_->now_ns();
        const double elapsed = has_previous_ ? static_cast<double>(now - previous_ns_) / 1e9 : 0.0;
        previous_ns_ = now;
        has_previous_ = true;

        uint32_t ran = 0;
        if (warp) {
            const int64_t start = clock_->now_ns();
            while (ran < max_frames) {
                const bool more = run_frame(run_one);
                ++ran;
                if (!more || clock_->now_ns() - start >= kWarpBudgetNs) break;
            }
            return ran;
        }

        accumulator_ += elapsed;
        while (accumulator_ >= period && ran < static_cast<uint32_t>(kMaxFramesPerTick) &&
               ran < max_frames) {
            const bool more = run_frame(run_one);
            ++ran;
            accumulator_ -= period;
            if (!more) break;
        }
        if (accumulator_ > 2.0 * period) accumulator_ = period;
        return ran;
    }

    // Forgets the owed time and the previous tick (a new video standard).
    void reset() {
        accumulator_ = 0.0;
        has_previous_ = false;
        previous_ns_ = 0;
    }

    double accumulator() const { return accumulator_; }

private:
    // False when the frame run ends the tick.
    template <class RunOne>
    static bool run_frame(RunOne& run_one) {
        if constexpr (std::is_void_v<std::invoke_result_t<RunOne&>>) {
            run_one();
            return true;
        } else {
            return run_one();
        }
    }

    MonotonicClock* clock_;
    int64_t previous_ns_ = 0;
    bool has_previous_ = false;
    double accumulator_ = 0.0;
};

}  // namespace vantrel::apple
