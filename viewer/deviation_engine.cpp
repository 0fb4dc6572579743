// SPDX-License-Identifier: MIT
// The deviations of the stability engine, with their confidence intervals
// and the noise identified at each tau; the drift taken off, the dynamic
// deviation and the spectrum, each only when asked for.
#include "deviation_table.h"

#include "extended.h"
#include "stability.h"

#include <cmath>

namespace freqcounter::viewer {

QList<Deviation> AvailableDeviations()
{
    return QList<Deviation>(stability::AllDeviations.cbegin(), stability::AllDeviations.cend());
}

QString DeviationEngineName()
{
    return QStringLiteral("the stability engine");
}

namespace {

DeviationTable TableOf(Deviation kind, const std::vector<stability::SeriesPoint>& points,
                       const DeviationSet& set)
{
    DeviationTable table;
    table.kind = kind;
    table.tau0 = set.tau0;
    table.mean = set.mean;
    table.confidence = set.confidence;
    for (const stability::SeriesPoint& point : points) {
        if (point.terms == 0)
            continue;
        DeviationRow row;
        row.tau = point.tau;
        row.terms = point.terms;
        row.deviation = point.value;
        // No interval published (MTIE, TIE rms): none drawn.
        const bool interval = stability::IsCombined(kind) || point.edf > 0;
        row.low = interval ? point.low : NAN;
        row.high = interval ? point.high : NAN;
        row.noise = stability::NoiseShortName(point.noise);
        table.rows.append(row);
    }
    return table;
}

// The seven of the engine's report, fractional.
DeviationSet SetOf(const stability::Report& report, double tau0)
{
    DeviationSet set;
    set.tau0 = tau0;
    set.mean = report.f0;
    set.confidence = report.confidence;
    set.report = report;
    for (const stability::Deviation kind : stability::CombinedDeviations) {
        set.tables.insert(static_cast<int>(kind),
                          TableOf(kind, stability::SeriesOf(report, kind), set));
    }
    return set;
}

DeviationTable StretchTable(const stability::Stretches& stretches, Deviation kind,
                            const DeviationSet& set)
{
    stability::SeriesOptions options;
    options.confidence = stability::Options{}.confidence;
    const stability::Report& report = set.report;
    options.noiseAt = [&report](double tau) { return stability::NoiseNear(report, tau); };
    return TableOf(kind, stability::ComputeSeries(kind, stretches, options), set);
}

} // namespace

std::vector<double> SlotFrequencies(const SeriesGrid& grid)
{
    std::vector<double> slotted;
    for (const stability::SlotPiece<Count>& piece : grid.pieces) {
        slotted.insert(slotted.end(), static_cast<std::size_t>(piece.gapBefore), NAN);
        for (const Count count : piece.values)
            slotted.push_back(static_cast<double>(count));
    }
    return slotted;
}

std::int64_t DynamicWindow(std::int64_t slotCount)
{
    // Under 32 slotted a window the deviation has too few taus to colour.
    const std::int64_t window = slotCount / 10;
    return window >= 32 ? window : 0;
}

GridAnalysis AnalyzeGrid(const SeriesGrid& grid, const AnalysisAsk& ask)
{
    GridAnalysis result;
    const double tau0 = grid.pooled.tau0;
    const bool plain = !ask.drift && !ask.stretch && !ask.dynamic && !ask.spectrum;
    if (grid.counts.size() < 2) {
        if (ask.combined)
            result.combined = SetOf(stability::Report{}, tau0);
        // None to compute: kept as none until there are readings.
        if (ask.stretch) {
            result.stretch = DeviationTable{};
            result.stretch->kind = *ask.stretch;
        }
        return result;
    }
    // The seven alone, of the readings as they are: the one pass over the counts.
    if (plain) {
        if (ask.combined) {
            result.combined =
                SetOf(stability::Analyze(grid.pieces, tau0, stability::Options{}), tau0);
            result.combined->firstTime = grid.firstTime;
        }
        return result;
    }
    std::vector<double> slotted = SlotFrequencies(grid);
    std::optional<stability::DriftFit> drift;
    if (ask.drift) {
        stability::DriftFit fit;
        QString error;
        if (stability::FitDrift(slotted, tau0, stability::MeanOfSlots(slotted), *ask.drift, &fit, &error)) {
            stability::RemoveDrift(slotted, tau0, fit);
            drift = fit;
        }
    }
    // Taken off, the drift leaves f0 + residual: the residuals' own mean is
    // the reference from here on.
    DeviationSet set;
    if (ask.combined) {
        set = drift ? SetOf(stability::Analyze(slotted, tau0, stability::Options{}), tau0)
                    : SetOf(stability::Analyze(grid.pieces, tau0, stability::Options{}), tau0);
        set.drift = drift;
        set.firstTime = grid.firstTime;
        result.combined = set;
    } else {
        set = SetOf(ask.noiseFrom, tau0);
        set.mean = stability::MeanOfSlots(slotted);
    }
    if (ask.stretch || ask.spectrum) {
        const stability::Stretches stretches = stability::SplitStretches(slotted, tau0, set.mean);
        if (ask.stretch)
            result.stretch = StretchTable(stretches, *ask.stretch, set);
        if (ask.spectrum)
            result.spectrum = stability::WelchSpectrum(stretches);
    }
    if (ask.dynamic) {
        DynamicImage image;
        image.kind = *ask.dynamic;
        image.firstTime = grid.firstTime;
        image.tau0 = tau0;
        image.window = DynamicWindow(static_cast<std::int64_t>(slotted.size()));
        image.step = std::max<std::int64_t>(image.window / 4, 1);
        if (image.window > 0)
            image.points = stability::DynamicDeviation(slotted, tau0, image.window, image.step,
                                                       image.kind, stability::Options{});
        result.dynamic = std::move(image);
    }
    return result;
}

DeviationSet AnalyzeGrid(const SeriesGrid& grid)
{
    return *AnalyzeGrid(grid, AnalysisAsk{}).combined;
}

DeviationSet AnalyzePlainValues(const stability::PlainData& data)
{
    return SetOf(stability::AnalyzePlainData(data, stability::Options{}), data.tau0);
}

DeviationTable PickDeviation(const DeviationSet& set, Deviation kind, bool fractional)
{
    DeviationTable table = set.tables.value(static_cast<int>(kind));
    table.kind = kind;
    table.tau0 = set.tau0;
    table.mean = set.mean;
    table.confidence = set.confidence;
    table.fractional = fractional;
    if (fractional)
        return table;
    // Hertz: the deviation of y times f0 (a time: seconds times f0, cycles).
    for (DeviationRow& row : table.rows) {
        row.deviation *= set.mean;
        row.low *= set.mean;
        row.high *= set.mean;
    }
    return table;
}

DeviationTable ComputeDeviation(const ReadingSeries& series, Deviation kind, bool fractional)
{
    const SeriesGrid grid = GridOf(series);
    if (stability::IsCombined(kind))
        return PickDeviation(AnalyzeGrid(grid), kind, fractional);
    AnalysisAsk ask;
    ask.stretch = kind;
    GridAnalysis analysis = AnalyzeGrid(grid, ask);
    analysis.combined->tables.insert(static_cast<int>(kind), *analysis.stretch);
    return PickDeviation(*analysis.combined, kind, fractional);
}

DeviationTable ComputeDeviation(const stability::PlainData& data, Deviation kind, bool fractional)
{
    return PickDeviation(AnalyzePlainValues(data), kind, fractional);
}

} // namespace freqcounter::viewer
