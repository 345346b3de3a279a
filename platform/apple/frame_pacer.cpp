/*
 * Supplies the steady-clock time source for frame pacing: nanosecond readings from
 * std::chrono::steady_clock through one shared static instance.
 */
#include "platform/apple/frame_pacer.h"

#include <chrono>

namespace vantrel::apple {

int64_t SteadyClock::now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SteadyClock& SteadyClock::instance() {
    static SteadyClock clock;
    return clock;
}

}  // namespace vantrel::apple
