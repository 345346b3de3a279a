#pragma once

namespace vantrel::test {

// The SID's exponential divider for a decay or release step down from
// `counter`: 1 from $FF, then 2, 4, 8, 16 and 30 from the step at which the
// counter has reached $5D, $36, $1A, $0E and $06 (each step takes that many
// rate periods).
inline int sid_falling_step_divider(int counter) {
    if (counter > 0x5D) return 1;
    if (counter > 0x36) return 2;
    if (counter > 0x1A) return 4;
    if (counter > 0x0E) return 8;
    if (counter > 0x06) return 16;
    return 30;
}

}  // namespace vantrel::test
