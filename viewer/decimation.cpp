// SPDX-License-Identifier: MIT
#include "decimation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace freqcounter::viewer {
namespace {

// One pixel column's readings as they are gathered.
struct Column
{
    // Indexes into the series, -1 while the column is empty; `first` alone is tested for that.
    qsizetype first = -1;
    qsizetype low = -1;
    qsizetype high = -1;
    qsizetype last = -1;

    void Take(const ReadingSeries& series, qsizetype i)
    {
        if (first < 0) {
            first = low = high = i;
        } else {
            if (series.Frequency(i) < series.Frequency(low))
                low = i;
            if (series.Frequency(i) > series.Frequency(high))
                high = i;
        }
        last = i;
    }
};

class Output
{
public:
    explicit Output(const ReadingSeries& series, DecimatedSeries& out)
        : m_series(series), m_out(out)
    {
    }
    void Flush(Column& column)
    {
        if (column.first < 0)
            return;
        // Index order is the order the readings came in, and sorting puts repeats side by side so
        // that each reading is drawn once: first 10, low 12, high 10 and last 13 give points 10,
        // 12, 13.
        qsizetype points[] = {column.first, column.low, column.high, column.last};
        std::sort(std::begin(points), std::end(points));
        qsizetype previous = -1;
        for (const qsizetype i : points) {
            if (i != previous)
                Point(i);
            previous = i;
        }
        column = Column();
    }
    void BreakLine()
    {
        // The NaN repeats the last time drawn. It is left out at the start and after another NaN,
        // so breaks in a row leave only one.
        if (!m_out.times.isEmpty() && !std::isnan(m_out.values.constLast())) {
            m_out.times.append(m_out.times.constLast());
            m_out.values.append(std::numeric_limits<double>::quiet_NaN());
        }
    }

private:
    void Point(qsizetype i)
    {
        const double value = m_series.Frequency(i);
        if (m_drawn == 0) {
            m_out.minimum = m_out.maximum = value;
        } else {
            m_out.minimum = std::min(m_out.minimum, value);
            m_out.maximum = std::max(m_out.maximum, value);
        }
        ++m_drawn;
        m_out.times.append(m_series.Time(i));
        m_out.values.append(value);
    }

    const ReadingSeries& m_series;
    DecimatedSeries& m_out;
    qsizetype m_drawn = 0;
};

} // namespace

DecimatedSeries DecimateMinMax(const ReadingSeries& series, double begin, double end, int columns)
{
    DecimatedSeries out;
    // Written as !(end > begin) so that a NaN bound is refused as well.
    if (series.Size() == 0 || !(end > begin) || columns < 1)
        return out;
    // For readings at 0, 1, ... 9 s and a view from 3 to 6 s, this takes indexes 2 up to but not
    // including 7; the clamps hold at the ends of the series.
    const qsizetype from = std::max<qsizetype>(series.LowerBound(begin) - 1, 0);
    const qsizetype to = std::min(series.LowerBound(end) + 1, series.Size());
    out.readings = to - from;
    out.times.reserve(4 * columns + 16);
    out.values.reserve(4 * columns + 16);

    const auto& breaks = series.Breaks();
    // Breaks at or before `from` are passed over: nothing has been drawn yet that the line could
    // be cut from.
    auto nextBreak = std::upper_bound(
        breaks.begin(), breaks.end(), from,
        [](qsizetype index, const ReadingSeries::Break& b) { return index < b.index; });
    const double columnWidth = (end - begin) / columns;
    Output output(series, out);
    Column column;
    qint64 columnIndex = std::numeric_limits<qint64>::min();
    for (qsizetype i = from; i < to; ++i) {
        bool broken = false;
        while (nextBreak != breaks.end() && nextBreak->index <= i) {
            broken =
                broken || (nextBreak->index == i && ReadingSeries::BreaksPlot(nextBreak->reason));
            ++nextBreak;
        }
        // floor is needed since a cast alone rounds toward zero: with columns 2 s wide, a reading
        // 1 s before `begin` belongs to column -1, not 0.
        const auto here = static_cast<qint64>(std::floor((series.Time(i) - begin) / columnWidth));
        if (broken || here != columnIndex) {
            // Flushed before the NaN is added, so that the NaN lands after the last point ahead of
            // the break. A column cut by a break then goes on with a fresh set of points.
            output.Flush(column);
            if (broken)
                output.BreakLine();
            columnIndex = here;
        }
        column.Take(series, i);
    }
    output.Flush(column);
    return out;
}

ReadingHistogram CountReadings(const ReadingSeries& series, double begin, double end)
{
    ReadingHistogram histogram;
    const qsizetype first = series.LowerBound(begin);
    // Searches for the next double above `end`, so that a reading exactly at `end` is counted.
    const qsizetype last = series.LowerBound(std::nextafter(end, HUGE_VAL));
    if (first >= last)
        return histogram;
    float lowest = series.Frequency(first);
    float highest = lowest;
    for (qsizetype i = first; i < last; ++i) {
        lowest = std::min(lowest, series.Frequency(i));
        highest = std::max(highest, series.Frequency(i));
    }
    // A bin for each whole hertz (the counter's resolution) while they are few.
    const double span = double(highest) - double(lowest) + 1;
    double width = 1;
    // Widths are tried as 1, 2, 5, 10, 20 and so on; `break` leaves only the inner loop, and the
    // outer test then ends the search. Readings from 1000 to 1999 Hz span 1000, so 5 is the first
    // width that passes.
    for (double magnitude = 1; span / width > MostBins; magnitude *= 10) {
        for (const double m : {1.0, 2.0, 5.0}) {
            width = m * magnitude;
            if (span / width <= MostBins)
                break;
        }
    }
    histogram.width = width;
    // Edges lie on half hertz so that a whole reading never falls on one: a lowest reading of 1000
    // gives 999.5 at width 1 and 995.5 at width 5.
    histogram.low = std::floor((double(lowest) - 0.5) / width) * width + 0.5;
    const auto bins =
        static_cast<qsizetype>(std::ceil((double(highest) + 0.5 - histogram.low) / width));
    histogram.counts = QList<double>(std::max<qsizetype>(bins, 1), 0.0);
    for (qsizetype i = first; i < last; ++i) {
        const auto bin =
            static_cast<qsizetype>((double(series.Frequency(i)) - histogram.low) / width);
        histogram.counts[std::clamp<qsizetype>(bin, 0, histogram.counts.size() - 1)] += 1;
    }
    histogram.readings = last - first;
    return histogram;
}

namespace {

// The phase's points as they come, into `out`: every one where a pixel
// column gets four or fewer, else the column's first, lowest, highest and
// last, in their order, as the time plot thins its readings.
class PhaseThinner
{
public:
    PhaseThinner(PhaseSeries& out, double begin, double columnWidth)
        : m_out(out), m_begin(begin), m_width(columnWidth)
    {
    }
    ~PhaseThinner() { Flush(); }
    PhaseThinner(const PhaseThinner&) = delete;
    PhaseThinner& operator=(const PhaseThinner&) = delete;

    void Point(double time, double phase)
    {
        // Points that are not thinned, NaN among them, go straight out, but after what the column
        // still holds, so that the order is kept.
        if (!(m_width > 0) || std::isnan(phase)) {
            Flush();
            return Append({time, phase, 0});
        }
        const auto column = static_cast<qint64>(std::floor((time - m_begin) / m_width));
        if (column != m_column)
            Flush();
        m_column = column;
        const Kept point{time, phase, m_taken};
        if (m_taken < static_cast<qsizetype>(m_first.size()))
            m_first[static_cast<std::size_t>(m_taken)] = point;
        // A count of 0 marks a new column, so the lowest and highest left from the previous one
        // are overwritten without being cleared.
        if (m_taken == 0 || phase < m_low.phase)
            m_low = point;
        if (m_taken == 0 || phase > m_high.phase)
            m_high = point;
        m_last = point;
        ++m_taken;
    }

private:
    struct Kept
    {
        double time = 0;
        double phase = 0;
        // Place within the column, by which Flush() restores the order and spots one point kept in
        // two roles.
        qsizetype order = 0;
    };
    void Append(const Kept& point)
    {
        m_out.times.append(point.time);
        m_out.phases.append(point.phase);
    }
    void Flush()
    {
        if (m_taken <= static_cast<qsizetype>(m_first.size())) {
            for (qsizetype i = 0; i < m_taken; ++i)
                Append(m_first[static_cast<std::size_t>(i)]);
        } else {
            // Six points with phases 3, 1, 2, 5, 4, 2 leave those at places 0, 1, 3 and 5. Were
            // the first also the lowest, it would be written once.
            std::array<Kept, 4> points{m_first[0], m_low, m_high, m_last};
            std::sort(points.begin(), points.end(),
                      [](const Kept& a, const Kept& b) { return a.order < b.order; });
            for (std::size_t i = 0; i < points.size(); ++i) {
                if (i == 0 || points[i].order != points[i - 1].order)
                    Append(points[i]);
            }
        }
        m_taken = 0;
    }

    PhaseSeries& m_out;
    double m_begin = 0;
    double m_width = 0;
    qint64 m_column = 0;
    qsizetype m_taken = 0; // points in the column so far
    std::array<Kept, 4> m_first;
    Kept m_low;
    Kept m_high;
    Kept m_last;
};

} // namespace

PhaseSeries PhaseOf(const ReadingSeries& series, double f0, double begin, double end, int columns)
{
    PhaseSeries phase;
    const double tau0 = series.FrameInterval();
    if (f0 <= 0 || tau0 <= 0 || series.Size() == 0 || !(end > begin))
        return phase;
    // The readings whose points fall between `begin` and `end`, one beyond
    // each end; the phase at the first summed from its stretch's start.
    const qsizetype from =
        std::isinf(begin) ? 0 : std::max<qsizetype>(series.LowerBound(begin - tau0) - 1, 0);
    const qsizetype to =
        std::isinf(end) ? series.Size() : std::min(series.LowerBound(end) + 1, series.Size());
    // The stretch of `from` begins at the last break at or before it.
    const auto& breaks = series.Breaks();
    // Finds the first break after `from`; the one before it opens the stretch. With breaks at 40
    // and 90 and `from` at 60, the stretch starts at 40; with none before, at 0.
    auto nextBreak = std::upper_bound(
        breaks.cbegin(), breaks.cend(), from,
        [](qsizetype index, const ReadingSeries::Break& one) { return index < one.index; });
    const qsizetype stretch = nextBreak == breaks.cbegin() ? 0 : std::prev(nextBreak)->index;
    const auto step = [&](qsizetype i) { return (double(series.Frequency(i)) - f0) / f0 * tau0; };
    double x = 0;
    // Phase is a running sum, so the readings left of the view count too; starting at `from` would
    // shift the curve whenever the view moves.
    for (qsizetype i = stretch; i < from; ++i)
        x += step(i);
    PhaseThinner out(phase, begin,
                     columns > 0 && !std::isinf(begin) && !std::isinf(end) ? (end - begin) / columns
                                                                           : 0);
    for (qsizetype i = from; i < to; ++i) {
        while (nextBreak != breaks.cend() && nextBreak->index < i)
            ++nextBreak;
        // `nextBreak` starts past the stretch's own break, hence the test against `stretch`.
        // Unlike in DecimateMinMax, a break restarts the phase whatever its reason.
        if (i == stretch || (nextBreak != breaks.cend() && nextBreak->index == i)) {
            if (i > 0)
                out.Point(series.Time(i), qQNaN());
            x = 0;
            // The start is a point of its own, so n readings give n + 1 points. With f0 10 MHz,
            // tau0 1 s and two readings 1 Hz high at 5 and 6 s, they are 0 at 5 s, 1e-7 at 6 s and
            // 2e-7 at 7 s.
            out.Point(series.Time(i), 0);
        }
        x += step(i);
        out.Point(series.Time(i) + tau0, x);
    }
    return phase;
}

} // namespace freqcounter::viewer
