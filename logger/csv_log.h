// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace freqcounter {

// The log's first line: time,count,frequency_hz,period_ms,valid (period_us for
// microseconds).
QByteArray CsvHeader(bool periodInMicroseconds);

// ISO 8601 with milliseconds and the offset from UTC, always as +hh:mm or
// -hh:mm (never "Z"): 2026-12-22T11:34:56.789+01:00.
QString FormatTimestamp(const QDateTime& time);

// One frame as a line, newline included, after `time` (FormatTimestamp's
// form). A valid reading gives its frequency and its period with ten
// significant digits (CsvPeriod); any other count leaves both empty and says
// "false" in the last column, with the count itself as it was received.
QByteArray CsvLine(QByteArrayView time, Count count, bool periodInMicroseconds);

// The period for the log: the quotient with ten significant digits, trailing
// zeros dropped (printf's %.10g), so that 999,990 Hz is 0.00100001 ms, not the
// window's 0.00100.
QByteArray CsvPeriod(double period);

// The line that marks a gap in the readings (the device was away): the time
// it went, empty count and reading, and "gap" in the valid column.
QByteArray CsvGapLine(QByteArrayView time);

} // namespace freqcounter
