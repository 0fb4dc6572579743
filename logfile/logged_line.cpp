// SPDX-License-Identifier: MIT
#include "logged_line.h"

#include "log_timestamp.h"
#include "text_lines.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string_view>

namespace freqcounter {
namespace {

const QList<QByteArray> Columns{"time", "count", "frequency_hz", "period_ms", "valid"};

// The header's columns, with period_us for period_ms where the line has it.
QList<QByteArray> ExpectedColumns(const QList<QByteArray>& got)
{
    QList<QByteArray> expected = Columns;
    if (got.value(3) == "period_us")
        expected[3] = "period_us";
    return expected;
}

LoggedLine Header(QByteArrayView line)
{
    LoggedLine result;
    const QList<QByteArray> got = line.toByteArray().trimmed().split(',');
    if (got != ExpectedColumns(got)) {
        result.fault = LoggedLine::Fault::Header;
        return result;
    }
    result.kind = LoggedLine::Kind::Header;
    result.periodInMicroseconds = got.value(3) == "period_us";
    return result;
}

// The count as QByteArray's toULongLong reads it, without its copy of the
// text when the field is plain digits (every line freqcounter-log writes);
// `plain` says which.
std::optional<qulonglong> CountOf(QByteArrayView count, bool* plain)
{
    qulonglong value = 0;
    const auto [end, status] = std::from_chars(count.begin(), count.end(), value);
    *plain = status == std::errc() && end == count.end() && !count.startsWith('+');
    if (*plain)
        return value;
    bool ok = false;
    value = count.toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

LoggedLine Refused(LoggedLine::Fault fault)
{
    LoggedLine result;
    result.fault = fault;
    return result;
}

// What the valid column says, compared in place: a call into Qt for each
// line was a quarter of its parsing.
enum class ValidColumn : std::uint8_t
{
    True,
    False,
    Gap,
    Other,
};

ValidColumn ValidOf(QByteArrayView valid)
{
    const auto is = [valid](std::string_view word) {
        return valid.size() == static_cast<qsizetype>(word.size()) &&
               std::memcmp(valid.data(), word.data(), word.size()) == 0;
    };
    if (is("true"))
        return ValidColumn::True;
    if (is("false"))
        return ValidColumn::False;
    return is("gap") ? ValidColumn::Gap : ValidColumn::Other;
}

// A line of five columns, the valid one true, false or gap.
LoggedLine Frame(const std::array<QByteArrayView, 5>& fields, ValidColumn valid,
                 LogTimestampParser& times)
{
    const std::optional<std::chrono::nanoseconds> at = times.Parse(fields[0]);
    if (!at)
        return Refused(LoggedLine::Fault::Time);
    LoggedLine result;
    result.nanoseconds = at->count();
    if (valid == ValidColumn::Gap) {
        result.kind = LoggedLine::Kind::Gap;
        result.tidy = fields[1].isEmpty() && fields[2].isEmpty() && fields[3].isEmpty();
        return result;
    }
    bool plain = false;
    const std::optional<qulonglong> value = CountOf(fields[1], &plain);
    if (valid == ValidColumn::True) {
        if (!value || !IsValidReading(static_cast<Count>(*value)) || *value > MaxValidCount)
            return Refused(LoggedLine::Fault::BadCount);
        result.kind = LoggedLine::Kind::Reading;
        result.count = static_cast<Count>(*value);
        result.tidy = plain && fields[2] == fields[1] && !fields[3].isEmpty();
        return result;
    }
    result.kind = LoggedLine::Kind::OutOfRange;
    result.tidy = plain && fields[1].size() <= 8 && fields[2].isEmpty() && fields[3].isEmpty();
    if (result.tidy)
        result.count = static_cast<Count>(*value);
    return result;
}

} // namespace

LoggedLine ParseLoggedLine(QByteArrayView line, bool firstOfFile, LogTimestampParser& times)
{
    if (line.endsWith('\r'))
        line.chop(1);
    if (firstOfFile)
        line = WithoutByteOrderMark(line);
    if (firstOfFile || (line.startsWith('t') && line.startsWith("time,")))
        return Header(line);
    std::array<QByteArrayView, 5> fields;
    const char* start = line.data();
    const char* const end = line.data() + line.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // memchr itself: the line is short, and Qt's indexOf a call more. An
        // empty view may have no data at all, which memchr must not be given.
        const char* comma = end;
        if (i + 1 < fields.size()) {
            const auto left = static_cast<std::size_t>(end - start);
            comma = left > 0 ? static_cast<const char*>(std::memchr(start, ',', left)) : nullptr;
        }
        if (comma == nullptr)
            return Refused(LoggedLine::Fault::Columns);
        fields[i] = QByteArrayView(start, comma);
        start = comma + 1;
    }
    const ValidColumn valid = ValidOf(fields[4]);
    if (valid == ValidColumn::Other)
        return Refused(LoggedLine::Fault::ValidColumn);
    return Frame(fields, valid, times);
}

LoggedLine ParseLoggedLine(QByteArrayView line, bool firstOfFile)
{
    LogTimestampParser times;
    return ParseLoggedLine(line, firstOfFile, times);
}

QString HeaderFault(QByteArrayView line, const QString& path)
{
    const QList<QByteArray> got = line.toByteArray().trimmed().split(',');
    const QList<QByteArray> expected = ExpectedColumns(got);
    QStringList missing;
    for (const QByteArray& column : expected) {
        if (!got.contains(column) && !(column == "period_ms" && got.contains("period_us")))
            missing << QString::fromLatin1(column);
    }
    return path + QStringLiteral(": not a CSV that freqcounter-log writes: ") +
           (missing.isEmpty() ? QStringLiteral("its columns are not time,count,frequency_hz,"
                                               "period_ms (or period_us),valid in that order")
                              : QStringLiteral("its first line lacks the column(s) ") +
                                    missing.join(QStringLiteral(", ")));
}

QString FaultText(const LoggedLine& line, QByteArrayView text)
{
    switch (line.fault) {
    case LoggedLine::Fault::Columns:
        return QStringLiteral("not a line freqcounter-log writes (five columns)");
    case LoggedLine::Fault::ValidColumn:
        return QStringLiteral("the valid column is neither true, false nor gap");
    case LoggedLine::Fault::Time: {
        const QByteArrayView time = text.first(std::max<qsizetype>(text.indexOf(','), 0));
        return QStringLiteral("the time '%1' is not one freqcounter-log writes (a date "
                              "that exists, an offset within +-14:00)")
            .arg(QString::fromUtf8(time.first(std::min<qsizetype>(time.size(), 40))));
    }
    case LoggedLine::Fault::BadCount:
        return QStringLiteral("a valid line without a valid count");
    case LoggedLine::Fault::Header:
    case LoggedLine::Fault::None:
        break;
    }
    return QStringLiteral("not a line freqcounter-log writes");
}

} // namespace freqcounter
