// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

#include <cstdint>

namespace freqcounter::viewer {

// What one line of a freqcounter-log CSV says.
struct LogLine
{
    enum class Kind
    {
        Header,     // time,count,frequency_hz,period_ms|period_us,valid
        Reading,    // a valid reading
        OutOfRange, // a frame whose count is no reading
        Gap,        // the device was away from this time on
        Unreadable, // none of these: a cut line, another program's text
    };
    Kind kind = Kind::Unreadable;
    double time = 0; // seconds since 1970-01-01 UTC, to the millisecond
    std::uint32_t count = 0;
    bool periodInMicroseconds = false; // of a header
};

// Reads one line, its newline taken off (a trailing '\r' is tolerated), as
// --analyze reads it (ParseLoggedLine); a line whose frequency and period
// columns are not as the logger writes them is unreadable here. No
// allocation, no QDateTime.
LogLine ParseLogLine(QByteArrayView line);

// The log's time (nanoseconds since the epoch, to the millisecond) as the
// series keeps it: whole seconds plus the milliseconds, summed as doubles in
// that order.
double SecondsSinceEpoch(std::int64_t nanoseconds);

// "2026-12-22T12:05:11.245+01:00" as seconds since the epoch; false if `text`
// is not of that form.
bool ParseLogTime(QByteArrayView text, double* secondsSinceEpoch);

// Whether `bytes` (the start of a file) look like text rather than a binary
// file: no NUL and few control characters.
bool LooksLikeText(QByteArrayView bytes);

} // namespace freqcounter::viewer
