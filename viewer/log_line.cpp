// SPDX-License-Identifier: MIT
#include "log_line.h"

#include "log_timestamp.h"
#include "logged_line.h"

namespace freqcounter::viewer {

double SecondsSinceEpoch(std::int64_t nanoseconds)
{
    const std::chrono::nanoseconds at(nanoseconds);
    const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(at - seconds);
    return static_cast<double>(seconds.count()) +
           static_cast<double>(milliseconds.count()) / 1000.0;
}

bool ParseLogTime(QByteArrayView text, double* secondsSinceEpoch)
{
    const std::optional<std::chrono::nanoseconds> at = ParseLogTimestamp(text);
    if (!at)
        return false;
    *secondsSinceEpoch = SecondsSinceEpoch(at->count());
    return true;
}

LogLine ParseLogLine(QByteArrayView line)
{
    const LoggedLine parsed = ParseLoggedLine(line, false);
    LogLine result;
    if (!parsed.tidy)
        return result;
    switch (parsed.kind) {
    case LoggedLine::Kind::Header:
        result.kind = LogLine::Kind::Header;
        result.periodInMicroseconds = parsed.periodInMicroseconds;
        return result;
    case LoggedLine::Kind::Reading:
        result.kind = LogLine::Kind::Reading;
        break;
    case LoggedLine::Kind::OutOfRange:
        result.kind = LogLine::Kind::OutOfRange;
        break;
    case LoggedLine::Kind::Gap:
        result.kind = LogLine::Kind::Gap;
        break;
    case LoggedLine::Kind::Refused:
        return result;
    }
    result.time = SecondsSinceEpoch(parsed.nanoseconds);
    result.count = parsed.count;
    return result;
}

bool LooksLikeText(QByteArrayView bytes)
{
    qsizetype control = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0)
            return false;
        if (byte < 0x20 && c != '\n' && c != '\r' && c != '\t')
            ++control;
    }
    return control * 100 <= bytes.size();
}

} // namespace freqcounter::viewer
