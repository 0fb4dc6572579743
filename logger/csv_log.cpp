// SPDX-License-Identifier: MIT
#include "csv_log.h"

#include "period_format.h"

#include <cstdlib>

namespace freqcounter {

QByteArray CsvHeader(bool periodInMicroseconds)
{
    return periodInMicroseconds ? QByteArrayLiteral("time,count,frequency_hz,period_us,valid\n")
                                : QByteArrayLiteral("time,count,frequency_hz,period_ms,valid\n");
}

QString FormatTimestamp(const QDateTime& time)
{
    const int offsetSeconds = time.offsetFromUtc();
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) +
           (offsetSeconds < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(offsetMinutes / 60, 2, 10, QLatin1Char('0'))
               .arg(offsetMinutes % 60, 2, 10, QLatin1Char('0'));
}

QByteArray CsvPeriod(double period)
{
    return QByteArray::number(period, 'g', 10);
}

QByteArray CsvLine(QByteArrayView time, Count count, bool periodInMicroseconds)
{
    QByteArray line;
    line.reserve(time.size() + 40);
    line += time;
    line += ',';
    line += QByteArray::number(count);
    if (IsValidReading(count)) {
        line += ',';
        line += QByteArray::number(count);
        line += ',';
        line += CsvPeriod(PeriodOf(count, periodInMicroseconds));
        line += ",true\n";
    } else {
        line += ",,,false\n";
    }
    return line;
}

QByteArray CsvGapLine(QByteArrayView time)
{
    return time.toByteArray() + ",,,,gap\n";
}

} // namespace freqcounter
