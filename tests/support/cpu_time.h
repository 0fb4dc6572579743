// SPDX-License-Identifier: MIT
#pragma once

#include <sys/resource.h>

#include <chrono>

namespace freqcounter::test {

// User and system CPU this process has used so far: what a spinning event loop
// would show.
inline std::chrono::microseconds CpuTime()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto toMicro = [](timeval t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return toMicro(usage.ru_utime) + toMicro(usage.ru_stime);
}

// Less CPU than this in an idle second means nothing spins: a loop that polls
// or retries takes most of the second. The tests of the programs as processes
// hold them to the same figure (IDLE_CPU_LIMIT in program_harness.py).
inline constexpr std::chrono::milliseconds IdleCpuLimit{100};

} // namespace freqcounter::test
