// SPDX-License-Identifier: MIT
#include "deviation_table.h"

#include <algorithm>
#include <cmath>

namespace freqcounter::viewer {
namespace {

// The series' readings `begin` to `end` as the engine's grid reads them. A
// gap row and an appended run are breaks; a silence or out-of-range frames
// are left to the times, as the logger leaves them.
class SeriesTimes : public stability::ReadingTimes
{
public:
    SeriesTimes(const ReadingSeries& series, qsizetype begin, qsizetype end)
        : m_series(series), m_begin(begin), m_end(end)
    {
    }
    void ForEach(const Visit& visit) const override
    {
        const auto& breaks = m_series.Breaks();
        // A break before the stretch's first reading is none within it.
        auto nextBreak = std::lower_bound(
            breaks.begin(), breaks.end(), m_begin + 1,
            [](const ReadingSeries::Break& one, qsizetype index) { return one.index < index; });
        for (qsizetype i = m_begin; i < m_end; ++i) {
            bool broken = false;
            if (nextBreak != breaks.end() && nextBreak->index == i) {
                broken = nextBreak->reason == ReadingSeries::BreakReason::Gap ||
                         nextBreak->reason == ReadingSeries::BreakReason::NewRun;
                ++nextBreak;
            }
            // The log's times are to the millisecond; to the microsecond here
            // they are the logger's own nanoseconds, whatever the double's
            // rounding.
            const auto microseconds = std::llround(m_series.Time(i) * 1e6);
            visit(microseconds * 1000, broken);
        }
    }

private:
    const ReadingSeries& m_series;
    qsizetype m_begin = 0;
    qsizetype m_end = 0;
};

} // namespace

SeriesGrid GridOf(const ReadingSeries& series, qsizetype begin, qsizetype end)
{
    SeriesGrid grid;
    end = end < 0 ? series.Size() : std::min(end, series.Size());
    begin = std::clamp<qsizetype>(begin, 0, end);
    grid.counts.reserve(static_cast<std::size_t>(end - begin));
    for (qsizetype i = begin; i < end; ++i)
        grid.counts.push_back(static_cast<Count>(series.Frequency(i)));
    const stability::Grid placed = stability::BuildGrid(SeriesTimes(series, begin, end));
    grid.pooled = stability::PoolRuns(placed, stability::RunsAtOneTau0(placed, -1));
    if (!grid.pooled.stretches.empty())
        grid.firstTime = series.Time(begin + grid.pooled.stretches.front().first);
    for (const stability::GridStretch& stretch : grid.pooled.stretches)
        grid.pieces.push_back(
            {stretch.gapBefore, std::span<const Count>(grid.counts.data() + stretch.first,
                                                       static_cast<std::size_t>(stretch.count))});
    return grid;
}

} // namespace freqcounter::viewer
