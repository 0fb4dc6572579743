// SPDX-License-Identifier: MIT
#include "log_timestamp.h"

#include <array>
#include <cstring>

namespace freqcounter {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
qint64 DaysFromCivil(qint64 year, qint64 month, qint64 day)
{
    year -= month <= 2 ? 1 : 0;
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

// The digits at [at, at + count) as a number, or -1.
qint64 Digits(QByteArrayView text, qsizetype at, qsizetype count)
{
    qint64 value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The days of `month` in `year`, Gregorian.
qint64 DaysInMonth(qint64 year, qint64 month)
{
    constexpr std::array<qint64, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// The widest offsets from UTC any place keeps: -12:00 to +14:00, taken as
// +-14:00 either way.
constexpr qint64 LargestOffsetMinutes = 14 * 60;

// The text's date and offset as the second its day starts at, the
// offset taken off; nothing when the text is not of the form, the date does
// not exist or the offset is beyond +-14:00. Reads only the key's bytes.
std::optional<qint64> DayStart(QByteArrayView text)
{
    // 2026-12-22T..:..:......+01:00
    if (text.size() != 29 || text[4] != '-' || text[7] != '-' ||
        (text[23] != '+' && text[23] != '-') || text[26] != ':')
        return std::nullopt;
    const std::array<qint64, 5> f{Digits(text, 0, 4), Digits(text, 5, 2), Digits(text, 8, 2),
                                  Digits(text, 24, 2), Digits(text, 27, 2)};
    for (const qint64 value : f) {
        if (value < 0)
            return std::nullopt;
    }
    if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > DaysInMonth(f[0], f[1]) || f[4] > 59 ||
        f[3] * 60 + f[4] > LargestOffsetMinutes)
        return std::nullopt;
    const qint64 offset = (text[23] == '-' ? -1 : 1) * (f[3] * 3600 + f[4] * 60);
    return DaysFromCivil(f[0], f[1], f[2]) * 86400 - offset;
}

// The time of day of a text of 29 bytes, from its day's start.
std::optional<std::chrono::milliseconds> TimeOfDay(QByteArrayView text)
{
    // ..........T11:34:56.789......
    if (text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != '.')
        return std::nullopt;
    const std::array<qint64, 4> f{Digits(text, 11, 2), Digits(text, 14, 2), Digits(text, 17, 2),
                                  Digits(text, 20, 3)};
    for (const qint64 value : f) {
        if (value < 0)
            return std::nullopt;
    }
    if (f[0] > 23 || f[1] > 59 || f[2] > 60)
        return std::nullopt;
    return std::chrono::seconds(f[0] * 3600 + f[1] * 60 + f[2]) + std::chrono::milliseconds(f[3]);
}

// The bytes DayStart reads: the date and the offset.
constexpr qsizetype DateBytes = 10;
constexpr qsizetype OffsetAt = 23;

} // namespace

std::optional<std::chrono::nanoseconds> ParseLogTimestamp(QByteArrayView text)
{
    const std::optional<qint64> day = DayStart(text);
    if (!day)
        return std::nullopt;
    const std::optional<std::chrono::milliseconds> time = TimeOfDay(text);
    if (!time)
        return std::nullopt;
    return std::chrono::seconds(*day) + *time;
}

std::optional<std::chrono::nanoseconds> LogTimestampParser::Parse(QByteArrayView text)
{
    const bool sameDay = m_dayStart && text.size() == 29 &&
                         std::memcmp(text.data(), m_date.data(), DateBytes) == 0 &&
                         std::memcmp(text.data() + OffsetAt, m_offset.data(), m_offset.size()) == 0;
    if (!sameDay) {
        m_dayStart = DayStart(text);
        if (!m_dayStart)
            return std::nullopt;
        std::memcpy(m_date.data(), text.data(), DateBytes);
        std::memcpy(m_offset.data(), text.data() + OffsetAt, m_offset.size());
    }
    const std::optional<std::chrono::milliseconds> time = TimeOfDay(text);
    if (!time)
        return std::nullopt;
    return std::chrono::seconds(*m_dayStart) + *time;
}

} // namespace freqcounter
