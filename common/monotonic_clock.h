// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

namespace freqcounter {

// Now on the monotonic clock, as a time since its epoch. With libstdc++ the
// steady clock is CLOCK_MONOTONIC, the clock of the virtual counter's trace,
// so arrival times and traced send times compare directly.
inline std::chrono::nanoseconds MonotonicNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
}

} // namespace freqcounter
