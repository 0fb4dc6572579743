// SPDX-License-Identifier: MIT
#pragma once

#include "frame_source.h"
#include "sim_options.h"
#include "transmitter.h"

#include <QString>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>

namespace freqcounter::sim {

// How sending ended.
enum class Ending
{
    Done,
    Failed,
    BadInput,
};

// One run of sending, shared by the two ways of sending below: what the
// command line asked for, where the bytes go, and how far the run has got.
struct Run
{
    const SimOptions& options;
    Transmitter& transmitter;
    // Set by a signal handler: sending ends as soon as it is seen.
    const volatile std::sig_atomic_t& stop;
    // The end of --seconds, on the monotonic clock.
    std::optional<std::chrono::nanoseconds> end{};
    std::int64_t sent = 0;
    // Why it ended, for Failed and BadInput.
    QString error{};

    bool LimitReached() const { return options.frameLimit && sent >= *options.frameLimit; }

    // Sends one burst from `start` on; false when sending must end.
    bool Send(const Burst& burst, std::chrono::nanoseconds start, Ending& ending);
    // Waits until `start`, or until the end of --seconds if that comes first;
    // false when sending must end.
    bool WaitForStart(std::chrono::nanoseconds start);
};

// The profiles and --counts: bursts at the rate, each starting 1/rate after
// the previous one or, when the line is still busy, as soon as it is free.
// The first is due at `anchor` (monotonic). A sender held up for longer than
// a period (a loaded machine) does not catch up: the frames it missed are
// missed, and the next one keeps its distance from the late one.
Ending SendFromSource(Run& run, FrameSource& source, std::chrono::nanoseconds anchor);

// --stdin: each line goes out as soon as it is read and the line is free.
Ending SendFromStdin(Run& run);

} // namespace freqcounter::sim
