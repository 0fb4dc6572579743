// SPDX-License-Identifier: MIT
#include "sleep_until.h"

#include "monotonic_clock.h"

#include <algorithm>
#include <ctime>

namespace freqcounter::sim {
namespace {

using namespace std::chrono_literals;

// How long one sleep lasts at most: a signal that lands just before a sleep
// begins is seen this late at worst.
constexpr std::chrono::nanoseconds SleepSlice = 20ms;

timespec ToTimespec(std::chrono::nanoseconds t)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((t - seconds).count())};
}

} // namespace

bool SleepUntil(std::chrono::nanoseconds deadline, const volatile std::sig_atomic_t& stop)
{
    while (!stop) {
        const auto now = MonotonicNow();
        if (now >= deadline)
            return true;
        const timespec until = ToTimespec(std::min(deadline, now + SleepSlice));
        // EINTR (a signal) or the slice is over: either way look again.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }
    return false;
}

} // namespace freqcounter::sim
