// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <csignal>

namespace freqcounter::sim {

// Sleeps until `deadline` (CLOCK_MONOTONIC, absolute, so that pacing does not
// drift; MonotonicNow's clock). Returns false, early, once `stop` is set by a
// signal handler.
bool SleepUntil(std::chrono::nanoseconds deadline, const volatile std::sig_atomic_t& stop);

} // namespace freqcounter::sim
