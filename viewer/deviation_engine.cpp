// SPDX-License-Identifier: MIT
// The deviations of the stability engine, with their confidence intervals
// and the noise identified at each tau.
#include "deviation_table.h"

#include "stability.h"

namespace freqcounter::viewer {
QList<Deviation> AvailableDeviations()
{
    return {Deviation::Oadev, Deviation::Adev,  Deviation::Mdev,  Deviation::Tdev,
            Deviation::Hdev,  Deviation::Ohdev, Deviation::Totdev};
}

QString DeviationEngineName()
{
    return QStringLiteral("the stability engine");
}

namespace {

// Every deviation of the engine's report, fractional.
DeviationSet SetOf(const stability::Report& report, double tau0)
{
    DeviationSet set;
    set.tau0 = tau0;
    set.mean = report.f0;
    set.confidence = report.confidence;
    for (const Deviation kind : AvailableDeviations()) {
        DeviationTable table;
        table.kind = kind;
        table.tau0 = tau0;
        table.mean = report.f0;
        table.confidence = report.confidence;
        for (const stability::SeriesPoint& point : stability::SeriesOf(report, kind)) {
            DeviationRow row;
            row.tau = point.tau;
            row.terms = point.terms;
            row.deviation = point.value;
            row.low = point.low;
            row.high = point.high;
            row.noise = stability::NoiseShortName(point.noise);
            table.rows.append(row);
        }
        set.tables.append(table);
    }
    return set;
}

} // namespace

DeviationSet AnalyzeGrid(const SeriesGrid& grid)
{
    const double tau0 = grid.pooled.tau0;
    if (grid.counts.size() < 2)
        return SetOf(stability::Report{}, tau0);
    return SetOf(stability::Analyze(grid.pieces, tau0, stability::Options{}), tau0);
}

DeviationSet AnalyzePlainValues(const stability::PlainData& data)
{
    return SetOf(stability::AnalyzePlainData(data, stability::Options{}), data.tau0);
}

DeviationTable PickDeviation(const DeviationSet& set, Deviation kind, bool fractional)
{
    const qsizetype index = AvailableDeviations().indexOf(kind);
    DeviationTable table =
        index >= 0 && index < set.tables.size() ? set.tables.at(index) : DeviationTable{};
    table.kind = kind;
    table.tau0 = set.tau0;
    table.fractional = fractional;
    if (fractional)
        return table;
    // Hertz: the deviation of y times f0 (TDEV: seconds times f0, cycles).
    for (DeviationRow& row : table.rows) {
        row.deviation *= set.mean;
        row.low *= set.mean;
        row.high *= set.mean;
    }
    return table;
}

DeviationTable ComputeDeviation(const ReadingSeries& series, Deviation kind, bool fractional)
{
    return PickDeviation(AnalyzeGrid(GridOf(series)), kind, fractional);
}

DeviationTable ComputeDeviation(const stability::PlainData& data, Deviation kind, bool fractional)
{
    return PickDeviation(AnalyzePlainValues(data), kind, fractional);
}

} // namespace freqcounter::viewer
