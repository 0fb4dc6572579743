// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"

#include <QString>

namespace freqcounter {

inline constexpr double MicrosecondsPerSecond = 1'000'000.0;
inline constexpr double MillisecondsPerSecond = 1'000.0;

// The period of a valid reading, in microseconds or milliseconds.
double PeriodOf(Count count, bool periodInMicroseconds);

// The unit text shown beside the period: "uS" or "mS".
QString UnitText(bool periodInMicroseconds);

// Formats like the pattern "0.00000": at least one digit before the point, exactly
// five after it, no grouping and no exponent, with '.' whatever the locale.
// A value halfway between two results (1.953125, or the double nearest 0.003125)
// rounds away from zero, as a person rounding by hand would.
QString FormatPeriod(double period);

} // namespace freqcounter
