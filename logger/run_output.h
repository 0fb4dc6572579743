// SPDX-License-Identifier: MIT
#pragma once

#include "reading.h"

#include <QString>

#include <chrono>
#include <functional>

namespace freqcounter {

// Where a run's readings go: a CSV file, the time-series server, the
// statistics, a view. A run hands every reading to each of its outputs in
// turn; an output knows nothing of the others, nor of the command line that
// chose it.
class RunOutput
{
public:
    virtual ~RunOutput() = default;

    // Before the port opens: what this output needs that a run which never
    // starts may leave as it is (the credentials read, the spool's folder and
    // lock, the record's unnamed files), so that a run that cannot have it
    // leaves the port alone. False with ErrorText().
    [[nodiscard]] virtual bool Prepare() { return true; }
    // The port is open: what a run that reads leaves behind (the log's file
    // and its header) and what goes on beside the readings (the server's
    // sender). `mustEnd` ends the run from outside Take, for an output that
    // finds later it cannot go on (a required server that refuses). False
    // with ErrorText(): the run does not start.
    [[nodiscard]] virtual bool Begin(std::function<void()> /*mustEnd*/) { return true; }
    // The run does not start (the port or another output would not open):
    // let go of what Prepare and Begin took.
    virtual void Abandon() {}

    // One reading. False when this output cannot go on and the run must end;
    // ErrorText() says why. An output whose loss the run can bear (the
    // server's) reports its trouble itself and returns true.
    [[nodiscard]] virtual bool Take(const Reading& reading) = 0;
    // The readings break here (the device was lost): nothing spans the break.
    // `wallTime` is when it was noticed.
    [[nodiscard]] virtual bool Break(std::chrono::nanoseconds wallTime) = 0;
    // The run has ended: write what is left and close. False on failure.
    [[nodiscard]] virtual bool Finish() = 0;
    virtual QString ErrorText() const = 0;

    // After Finish: an output that still hands on what it holds (the server's
    // delivery) does so now and calls `settled` once that is over; the others
    // call it at once. The run is over when every output has settled.
    virtual void Settle(std::function<void()> settled) { settled(); }
    // The run waits no longer (asked to stop again): call `settled` now.
    virtual void SettleNow() {}
};

} // namespace freqcounter
