// SPDX-License-Identifier: MIT
#include "confidence.h"
#include "deviations.h"
#include "factor_sums.h"
#include "noise.h"
#include "parallel_for.h"
#include "stability.h"
#include "stretches.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace freqcounter::stability {

QString DeviationName(Deviation deviation)
{
    const std::string_view name = RowOf(deviation).name;
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString DeviationShortName(Deviation deviation)
{
    const std::string_view name = RowOf(deviation).shortName;
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString NoiseName(Noise noise)
{
    switch (noise) {
    case Noise::RandomWalkFm:
        return QStringLiteral("random walk FM");
    case Noise::FlickerFm:
        return QStringLiteral("flicker FM");
    case Noise::WhiteFm:
        return QStringLiteral("white FM");
    case Noise::FlickerPm:
        return QStringLiteral("flicker PM");
    case Noise::WhitePm:
        break;
    }
    return QStringLiteral("white PM");
}

QString NoiseShortName(Noise noise)
{
    switch (noise) {
    case Noise::RandomWalkFm:
        return QStringLiteral("RWFM");
    case Noise::FlickerFm:
        return QStringLiteral("FFM");
    case Noise::WhiteFm:
        return QStringLiteral("WFM");
    case Noise::FlickerPm:
        return QStringLiteral("FPM");
    case Noise::WhitePm:
        break;
    }
    return QStringLiteral("WPM");
}

QString NoiseMethodName(NoiseMethod method)
{
    switch (method) {
    case NoiseMethod::Lag1Autocorrelation:
        return QStringLiteral("lag-1 autocorrelation");
    case NoiseMethod::B1Ratio:
        return QStringLiteral("B1 ratio");
    case NoiseMethod::Given:
        return QStringLiteral("given");
    case NoiseMethod::None:
        break;
    }
    return QStringLiteral("none (assumed white FM)");
}

std::vector<SeriesPoint> SeriesOf(const Report& report, Deviation deviation)
{
    std::vector<SeriesPoint> series;
    if (!IsCombined(deviation))
        return series;
    for (const TauRow& row : report.rows) {
        if (row[deviation].terms > 0)
            series.push_back(PointOf(row, deviation));
    }
    return series;
}

SeriesPoint PointOf(const TauRow& row, Deviation deviation)
{
    const Estimate& e = row[deviation];
    return {row.factor, row.tau, e.value,   e.low,          e.high,
            e.edf,      e.terms, row.noise, row.noiseMethod};
}

namespace {

using detail::IsGap;
using detail::NextFactor;

// The run's plain statistics, Welford's updates on the readings less the
// first one.
template <typename Sample> void Summarize(std::span<const SlotPiece<Sample>> grid, Report& report)
{
    double reference = 0;
    double mean = 0;
    double m2 = 0;
    bool inStretch = false;
    for (const SlotPiece<Sample>& piece : grid) {
        report.slotCount += piece.gapBefore + static_cast<std::int64_t>(piece.values.size());
        if (piece.gapBefore > 0)
            inStretch = false;
        for (const Sample slot : piece.values) {
            if (IsGap(slot)) {
                inStretch = false;
                continue;
            }
            const double value = static_cast<double>(slot);
            if (report.readings == 0) {
                reference = value;
                report.minimum = report.maximum = value;
            }
            if (!inStretch)
                ++report.stretches;
            inStretch = true;
            ++report.readings;
            const double deviation = value - reference;
            const double delta = deviation - mean;
            mean += delta / static_cast<double>(report.readings);
            m2 += delta * (deviation - mean);
            report.minimum = std::min(report.minimum, value);
            report.maximum = std::max(report.maximum, value);
        }
    }
    report.mean = reference + mean;
    if (report.readings >= 2)
        report.standardDeviation = std::sqrt(m2 / static_cast<double>(report.readings - 1));
}

TauRow MakeRow(const detail::FactorSums& sums, double tau0, double f0, const Options& options)
{
    TauRow row;
    row.factor = sums.m;
    row.tau = static_cast<double>(sums.m) * tau0;
    row.averages = sums.averages[0].Count();
    // The Allan variance of the averages in hertz^2: m^2 ADEV^2 / m^2.
    const double adevHz = ValueOf(RowOf(Deviation::Adev).value, sums.adev.squares.Value(),
                                  sums.adev.terms, 0, sums.m, tau0, 1);
    const detail::NoiseEstimate noise = detail::IdentifyNoise(sums, adevHz * adevHz);
    row.noise = options.noise.value_or(noise.noise);
    row.noiseMethod = options.noise ? NoiseMethod::Given : noise.method;
    row.noiseStatistic = options.noise ? 0 : noise.statistic;
    for (const Deviation deviation : CombinedDeviations) {
        const DeviationRow& rule = RowOf(deviation);
        const detail::Pooled& pooled = sums.*rule.sums;
        Estimate& estimate = row.estimates[static_cast<std::size_t>(deviation)];
        estimate.terms = pooled.terms;
        if (pooled.terms == 0)
            continue;
        estimate.value =
            ValueOf(rule.value, pooled.squares.Value(), pooled.terms, 0, sums.m, tau0, f0);
        estimate.edf = DeviationEdf(deviation, row.noise, sums.m, pooled.terms,
                                    sums.totdevStretches, sums.totdevSlots);
        const Interval interval =
            ConfidenceInterval(estimate.value, estimate.edf, options.confidence);
        estimate.low = interval.low;
        estimate.high = interval.high;
    }
    return row;
}

// A row into the report, or to the sink when there is one.
bool AddRow(TauRow row, const RowSink* sink, Report& report)
{
    ++report.rowCount;
    report.lastFactor = row.factor;
    if (sink != nullptr)
        return (*sink)(row);
    report.rows.push_back(std::move(row));
    return true;
}

bool HasTerms(const detail::FactorSums& sums)
{
    return sums.oadev.terms > 0 || sums.totdev.terms > 0;
}

// The spaced factors, a batch of four per thread at a time (all of an
// octave's at once, however few the cores), up to the first that has fewer
// than MinimumAverages averages or no terms.
template <typename Sample>
void AddSpacedRows(std::span<const SlotPiece<Sample>> grid, double reference,
                   const Options& options, const RowSink* sink, Report& report)
{
    const int threads = WorkerThreads(options.threads);
    std::int64_t m = 1;
    while (MinimumAverages * m <= report.readings) {
        std::vector<std::int64_t> batch;
        for (; batch.size() < std::max<std::size_t>(4 * static_cast<std::size_t>(threads), 32) &&
               MinimumAverages * m <= report.readings;
             m = NextFactor(options.taus.spacing, m))
            batch.push_back(m);
        for (const detail::FactorSums& sums : detail::SumsAt(grid, reference, batch, threads)) {
            if (sums.averages[0].Count() < MinimumAverages || !HasTerms(sums)) {
                report.nextFactor = sums.m;
                return;
            }
            if (!AddRow(MakeRow(sums, report.tau0, report.f0, options), sink, report))
                return;
        }
    }
    report.nextFactor = m;
}

// Why the taus end: the non-overlapping averages of `m` slots the stretches
// hold, and the longest stretch.
template <typename Sample>
void NoteEnd(std::span<const SlotPiece<Sample>> grid, std::int64_t m, Report& report)
{
    std::int64_t length = 0;
    const auto endStretch = [&] {
        if (m > 0)
            report.nextAverages += length / m;
        report.longestStretch = std::max(report.longestStretch, length);
        length = 0;
    };
    for (const SlotPiece<Sample>& piece : grid) {
        if (piece.gapBefore > 0)
            endStretch();
        for (const Sample slot : piece.values) {
            if (IsGap(slot))
                endStretch();
            else
                ++length;
        }
    }
    endStretch();
}

template <typename Sample>
Report AnalyzeSlots(std::span<const SlotPiece<Sample>> grid, double tau0, const Options& options,
                    const RowSink* sink = nullptr)
{
    Report report;
    report.tau0 = tau0;
    report.confidence = options.confidence;
    Summarize(grid, report);
    // Every later sum takes the readings less their mean: the sums stay small,
    // and the phase the noise is read from carries no frequency offset.
    const double reference = report.mean;
    report.f0 = options.nominal > 0 ? options.nominal : report.mean;
    if (report.readings < 2 || !(report.f0 > 0) || !(tau0 > 0)) {
        NoteEnd(grid, 1, report);
        return report;
    }
    if (options.taus.spacing != TauSpacing::List) {
        AddSpacedRows(grid, reference, options, sink, report);
    } else {
        std::vector<std::int64_t> factors;
        for (const std::int64_t m : options.taus.factors) {
            if (m >= 1 && m <= report.readings / 2)
                factors.push_back(m);
            else if (report.nextFactor == 0)
                report.nextFactor = m;
        }
        for (const detail::FactorSums& sums :
             detail::SumsAt(grid, reference, factors, WorkerThreads(options.threads))) {
            if (HasTerms(sums)) {
                if (!AddRow(MakeRow(sums, tau0, report.f0, options), sink, report))
                    break;
            } else if (report.nextFactor == 0 || sums.m < report.nextFactor)
                report.nextFactor = sums.m;
        }
    }
    NoteEnd(grid, report.nextFactor, report);
    return report;
}

} // namespace

Report Analyze(std::span<const double> frequencies, double tau0, const Options& options)
{
    const SlotPiece<double> whole{0, frequencies};
    return AnalyzeSlots(std::span<const SlotPiece<double>>(&whole, 1), tau0, options);
}

Report AnalyzeFractional(std::span<const double> y, double tau0, const Options& options)
{
    // At f0 = 1 the sums are of y itself, less its mean: nothing adds 1 to it.
    Options asY = options;
    asY.nominal = 1;
    Report report = Analyze(y, tau0, asY);
    report.fractional = true;
    report.f0 = options.nominal > 0 ? options.nominal : 1;
    return report;
}

Report Analyze(std::span<const Count> counts, double tau0, const Options& options)
{
    const SlotPiece<Count> whole{0, counts};
    return AnalyzeSlots(std::span<const SlotPiece<Count>>(&whole, 1), tau0, options);
}

Report Analyze(std::span<const SlotPiece<Count>> pieces, double tau0, const Options& options)
{
    return AnalyzeSlots(pieces, tau0, options);
}

Report Analyze(std::span<const SlotPiece<double>> pieces, double tau0, const Options& options)
{
    return AnalyzeSlots(pieces, tau0, options);
}

Report Analyze(std::span<const SlotPiece<Count>> pieces, double tau0, const Options& options,
               const RowSink& sink)
{
    return AnalyzeSlots(pieces, tau0, options, &sink);
}

Report Analyze(std::span<const SlotPiece<double>> pieces, double tau0, const Options& options,
               const RowSink& sink)
{
    return AnalyzeSlots(pieces, tau0, options, &sink);
}

} // namespace freqcounter::stability
