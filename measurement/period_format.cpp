// SPDX-License-Identifier: MIT
#include "period_format.h"

#include <QtGlobal>

#include <cmath>

namespace freqcounter {

double PeriodOf(Count count, bool periodInMicroseconds)
{
    Q_ASSERT(count != 0);
    const double numerator = periodInMicroseconds ? MicrosecondsPerSecond : MillisecondsPerSecond;
    return numerator / static_cast<double>(count);
}

QString UnitText(bool periodInMicroseconds)
{
    return periodInMicroseconds ? QStringLiteral("uS") : QStringLiteral("mS");
}

QString FormatPeriod(double period)
{
    // QString::number with 'f' never groups digits or writes an exponent, and
    // ignores the locale. It rounds the binary value, but how it settles an exact
    // tie depends on how Qt was built (half up, or printf's half to even), and a
    // period is often a quotient such as 1000 / 64000 = 0.015625 or 1000 / 320000 = 0.003125, which
    // lies exactly on, or a hair beside, a tie between two five-decimal results. The double nearest
    // a tie is taken as the tie and rounded away from zero, so that the same kind of quotient
    // always rounds the same way.
    constexpr int decimals = 5;
    if (std::isfinite(period)) {
        const double scaled = period * 1e5;
        const double floorScaled = std::floor(scaled);
        // Nearest a tie: the scaled value ends in .5 and scaling it back gives
        // the period again.
        if (scaled - floorScaled == 0.5 && (floorScaled + 0.5) / 1e5 == period) {
            const double rounded = period < 0 ? floorScaled : floorScaled + 1.0;
            return QString::number(rounded / 1e5, 'f', decimals);
        }
    }
    return QString::number(period, 'f', decimals);
}

} // namespace freqcounter
