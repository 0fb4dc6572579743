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

// One frame as a line, newline included. A valid reading gives its frequency
// and its period formatted "0.00000"; any other count leaves both empty and
// says "false" in the last column, with the count itself as it was received.
QByteArray CsvLine(const QDateTime& time, Count count, bool periodInMicroseconds);

} // namespace freqcounter
