// SPDX-License-Identifier: MIT
#pragma once

#include "reading_series.h"

#include <QList>

#include <limits>

namespace freqcounter::viewer {

// What the time plot draws of a stretch of the series: per pixel column the
// first, lowest, highest and last reading, in the order they came, so that
// the line looks as with every point drawn; NaN where the series breaks.
struct DecimatedSeries
{
    QList<double> times;
    QList<double> values; // NaN: the line breaks here
    double minimum = 0;   // of the values drawn (not the NaNs)
    double maximum = 0;
    qsizetype readings = 0; // readings in the stretch
};

// The readings from `begin` to `end` (seconds since the epoch) over `columns`
// pixel columns, with one reading beyond each end so that the line runs to the
// plot's edges. At most four points per column, whatever the readings.
DecimatedSeries DecimateMinMax(const ReadingSeries& series, double begin, double end, int columns);

// The readings from `begin` to `end` counted by frequency, for a histogram:
// bins `width` hertz wide from `low` (the first bin's lower edge), as many as
// the readings span, at most MostBins (a wider span gets wider bins, 1, 2 or
// 5 times ten to the n hertz).
struct ReadingHistogram
{
    double low = 0;
    double width = 1;
    QList<double> counts;
    qsizetype readings = 0;
};
inline constexpr int MostBins = 200;
ReadingHistogram CountReadings(const ReadingSeries& series, double begin, double end);

// The phase (time error) in seconds, integrated as the engine exports it:
// each stretch between breaks starts at x = 0 at its first reading, and
// reading i adds (f(i) - f0) / f0 * tau0 (tau0 the frame interval), its
// point tau0 after the reading. NaN between stretches, where the line breaks.
// Empty when f0 or tau0 is not known yet. Only the points from `begin` to
// `end` (seconds since the epoch), one beyond each end; over `columns` pixel
// columns (0: every point) at most four a column, its first, lowest,
// highest and last, as the time plot thins its readings.
struct PhaseSeries
{
    QList<double> times;
    QList<double> phases; // seconds; NaN: the line breaks here
};
PhaseSeries PhaseOf(const ReadingSeries& series, double f0,
                    double begin = -std::numeric_limits<double>::infinity(),
                    double end = std::numeric_limits<double>::infinity(), int columns = 0);

} // namespace freqcounter::viewer
