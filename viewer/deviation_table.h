// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "plain_data.h"
#include "reading_series.h"
#include "slots.h"
#include "stability.h"
#include "time_grid.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

namespace freqcounter::viewer {

// The deviations the viewer can plot: the engine's own.
using Deviation = stability::Deviation;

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

// The deviations the engine in use computes, in the order of the menu.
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
    std::vector<Count> counts;
    stability::PooledRuns pooled;
    std::vector<stability::SlotPiece<Count>> pieces;
};
SeriesGrid GridOf(const ReadingSeries& series, qsizetype begin = 0, qsizetype end = -1);

// Every deviation the engine gives over one grid of readings, fractional:
// what the window keeps, so that a change of kind or unit needs no new
// computation.
struct DeviationSet
{
    double tau0 = 0;
    double mean = 0;
    double confidence = 0;
    QList<DeviationTable> tables; // one per kind, in the order of AvailableDeviations()
};

// The engine over `grid` (GridOf). Touches nothing but its argument: it
// runs off the window's thread.
DeviationSet AnalyzeGrid(const SeriesGrid& grid);
// The same for plain values (--input), on the grid they were read on.
DeviationSet AnalyzePlainValues(const stability::PlainData& data);
// The table of one kind, fractional or in hertz, from `set`.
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
