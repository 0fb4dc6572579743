// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

#include <array>
#include <chrono>
#include <optional>

namespace freqcounter {

// The ISO 8601 time freqcounter-log writes in its CSV
// (2026-12-22T11:34:56.789+01:00) as time since the epoch, to the
// millisecond; nothing for any other text, nor for a date that no calendar
// has (2026-02-31) or an offset beyond +-14:00, which no place keeps.
// Allocates nothing: the viewer reads a day's file line by line through it.
std::optional<std::chrono::nanoseconds> ParseLogTimestamp(QByteArrayView text);

// The same for one timestamp after another, the last date and offset kept:
// a log's lines share them for hours, and the calendar is most of the work.
class LogTimestampParser
{
public:
    std::optional<std::chrono::nanoseconds> Parse(QByteArrayView text);

private:
    std::array<char, 10> m_date{};
    std::array<char, 6> m_offset{};
    std::optional<qint64> m_dayStart; // of m_date at m_offset; none before a first
};

} // namespace freqcounter
