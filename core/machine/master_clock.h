#pragma once

#include <cstdint>

// The per-cycle scheduler. Declares what the memory map touches.
class MasterClock {
public:
    MasterClock() = default;
    MasterClock(const MasterClock&) = delete;
    MasterClock& operator=(const MasterClock&) = delete;

    uint64_t cycle = 0;
    // Set by the memory map on every $D000-$DFFF access while I/O is visible.
    bool io_access = false;

    void update_cpu_dispatch_cache();
};
