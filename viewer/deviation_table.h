// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "deviations.h"
#include "drift.h"
#include "dynamic.h"
#include "plain_data.h"
#include "reading_series.h"
#include "slots.h"
#include "spectrum.h"
#include "stability.h"
#include "time_grid.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace freqcounter::viewer {

// The deviations the viewer can plot: the engine's own, each a row of its
// table (stability::DeviationRows).
using Deviation = stability::Deviation;
// A time (TDEV, TTOT, MTIE, TIE rms): seconds, or cycles of f0 in hertz.
constexpr bool IsTime(Deviation deviation)
{
    return stability::RowOf(deviation).unit == "s";
}

// One point of the deviation plot.
struct DeviationRow
{
    double tau = 0;       // seconds
    qint64 terms = 0;     // the terms the estimate rests on
    double deviation = 0; // fractional, or in hertz
    double low = 0;       // the confidence interval's ends (NaN: none)
    double high = 0;
    QString noise; // the noise type identified at this tau, if any
};

struct DeviationTable
{
    Deviation kind = Deviation::Oadev;
    bool fractional = true;
    double tau0 = 0;       // seconds
    double mean = 0;       // hertz: f0 of y = (f - f0) / f0
    double confidence = 0; // of the intervals, 0..1 (0: none)
    QString noise;         // the noise type identified, if any
    QList<DeviationRow> rows;
};

// Every deviation of the engine's table, in its order: the menu's.
QList<Deviation> AvailableDeviations();
// Which engine computes them, for the report and the About box.
QString DeviationEngineName();

// The series' readings on the stability engine's time grid, as the logger
// places them: the runs at the tau0 with the most readings, every gap a
// count of empty slots. `pieces` point into `counts` (a move keeps them
// pointing there). Readings `begin` to `end` (exclusive; -1: to the last)
// alone: a stretch.
struct SeriesGrid
{
    double firstTime = 0; // seconds since 1970 of the first slot
    std::vector<Count> counts;
    stability::PooledRuns pooled;
    std::vector<stability::SlotPiece<Count>> pieces;
};
SeriesGrid GridOf(const ReadingSeries& series, qsizetype begin = 0, qsizetype end = -1);

// The deviations the engine gave over one grid of readings, fractional:
// what the window keeps, so that a change of kind or unit needs no new
// computation. The seven of the one pass come together; a stretch
// deviation joins them when it is first asked for.
struct DeviationSet
{
    double tau0 = 0;
    double mean = 0;
    double confidence = 0;
    QMap<int, DeviationTable> tables; // by the Deviation's value
    double firstTime = 0;             // seconds since 1970 of the grid's first slot
    // The drift taken off before the deviations, when one was.
    std::optional<stability::DriftFit> drift;
    // The noise identified at each tau, for a stretch deviation's intervals.
    stability::Report report;
};

// The dynamic deviation of a grid: its windows' points, and where they stand.
struct DynamicImage
{
    Deviation kind;
    double firstTime = 0; // seconds since 1970 of slot 0
    double tau0 = 0;
    std::int64_t window = 0; // slots
    std::int64_t step = 0;
    std::vector<stability::DynamicPoint> points;
};
// A tenth of the run a window, a quarter window a step; 0 when the run is
// too short for windows worth plotting.
std::int64_t DynamicWindow(std::int64_t slotCount);

// What one computation is to give for one grid: the seven (a new grid) or
// only what is shown and not yet kept.
struct AnalysisAsk
{
    bool combined = true;
    std::optional<stability::DriftModel> drift; // taken off before everything
    std::optional<Deviation> stretch;           // a stretch deviation
    std::optional<Deviation> dynamic;           // of the combined pass
    bool spectrum = false;
    // Without `combined`: the report whose noise types the intervals take.
    stability::Report noiseFrom;
};

struct GridAnalysis
{
    std::optional<DeviationSet> combined;
    std::optional<DeviationTable> stretch; // fractional
    std::optional<DynamicImage> dynamic;
    std::optional<stability::Spectrum> spectrum;
};

// The engine over `grid` (GridOf). Touches nothing but its arguments: it
// runs off the window's thread.
GridAnalysis AnalyzeGrid(const SeriesGrid& grid, const AnalysisAsk& ask);
DeviationSet AnalyzeGrid(const SeriesGrid& grid);
// The grid's slots as frequencies in hertz, NaN in a gap.
std::vector<double> SlotFrequencies(const SeriesGrid& grid);
// The same for plain values (--input), on the grid they were read on.
DeviationSet AnalyzePlainValues(const stability::PlainData& data);
// The table of one kind, fractional or in hertz, from `set` (no rows when
// it holds none of that kind).
DeviationTable PickDeviation(const DeviationSet& set, Deviation kind, bool fractional);

// The deviation of the series' readings at octave taus (1, 2, 4 ... frame
// intervals), with confidence intervals where the engine gives them. Breaks
// of every kind (gaps, out-of-range frames, silences, new runs) are gaps in
// time: no difference spans one.
DeviationTable ComputeDeviation(const ReadingSeries& series, Deviation kind, bool fractional);

// The same for plain values (freqcounter-log --analyze --input), on the grid
// they were read on: the table of the logger's report.
DeviationTable ComputeDeviation(const stability::PlainData& data, Deviation kind, bool fractional);

// The table as CSV: tau_s,terms,deviation,low,high with a header naming the
// deviation and its unit.
QByteArray DeviationCsv(const DeviationTable& table);

// A trace's name and its table, for the export of every trace shown.
struct NamedTable
{
    QString name;
    DeviationTable table;
};
// The tables of several traces as one CSV: DeviationCsv's columns after a
// first one, trace, naming each row's trace (quoted where it holds a comma,
// a quote or a line break); the traces one after the other, in the order
// given. All of one kind and unit: the header names them from the first.
QByteArray DeviationCsv(const QList<NamedTable>& tables);

} // namespace freqcounter::viewer
