// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "log_timestamp.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace freqcounter {

// What one line of a CSV that freqcounter-log writes says. The one reading
// of that line for every program that reads the log back (--analyze, the
// viewer), so that they never disagree on what a line is.
struct LoggedLine
{
    enum class Kind : std::uint8_t
    {
        Header,     // time,count,frequency_hz,period_ms|period_us,valid
        Reading,    // a frame with a valid count
        OutOfRange, // a frame whose count is no reading
        Gap,        // the device was away from this time on
        Refused,    // none of these: see `fault`
    };
    enum class Fault : std::uint8_t
    {
        None,
        Header,      // the first line, or one that starts "time,", is not the header
        Columns,     // not five columns
        ValidColumn, // the valid column is neither true, false nor gap
        Time,        // the time is not one freqcounter-log writes
        BadCount,    // a valid line without a valid count
    };
    Kind kind = Kind::Refused;
    Fault fault = Fault::None;
    // The frequency and period columns are as freqcounter-log writes them
    // for this kind (the count again and a period; empty; empty). --analyze
    // goes by the time and the count alone; the viewer shows only tidy lines.
    bool tidy = true;
    bool periodInMicroseconds = false; // of a header
    std::int64_t nanoseconds = 0;      // since 1970-01-01 UTC, to the millisecond
    Count count = 0;                   // of a reading, and of a tidy out-of-range frame
};

// Reads one line, its newline taken off (a trailing '\r' is tolerated);
// `firstOfFile`: the file's first line, which must be the header (a UTF-8
// byte-order mark before it is allowed). Allocates nothing for any line the
// logger writes.
LoggedLine ParseLoggedLine(QByteArrayView line, bool firstOfFile);
// The same, the time read by `times`, which keeps the start of the day of
// the line before: a log's lines share it for hours.
LoggedLine ParseLoggedLine(QByteArrayView line, bool firstOfFile, LogTimestampParser& times);

// Why `line` (refused as Fault::Header) is no header of freqcounter-log's,
// naming the columns it lacks, after "PATH: ".
QString HeaderFault(QByteArrayView line, const QString& path);

// What a refused line's fault says, for "PATH:LINE: " to go before.
QString FaultText(const LoggedLine& line, QByteArrayView text);

} // namespace freqcounter
