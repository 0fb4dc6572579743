// SPDX-License-Identifier: MIT
#include "extended.h"

#include "deviations.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace freqcounter::stability {

bool ParseDeviationChoice(const QString& text, std::vector<Deviation>* choice, QString* error)
{
    if (text.trimmed() == u"all") {
        choice->assign(AllDeviations.begin(), AllDeviations.end());
        return true;
    }
    std::vector<Deviation> chosen;
    for (const QString& item : text.split(u',')) {
        const QString name = item.trimmed().toLower();
        const auto known = std::find_if(AllDeviations.begin(), AllDeviations.end(),
                                        [&](Deviation d) { return name == DeviationName(d); });
        if (known == AllDeviations.end()) {
            QStringList names;
            for (const Deviation deviation : AllDeviations)
                names << DeviationName(deviation);
            *error = QStringLiteral("'%1' is no deviation: all, or some of %2")
                         .arg(item.trimmed(), names.join(u','));
            return false;
        }
        if (std::find(chosen.begin(), chosen.end(), *known) == chosen.end())
            chosen.push_back(*known);
    }
    *choice = std::move(chosen);
    return true;
}

bool ParseNoise(const QString& text, Noise* noise)
{
    const QString wanted = text.trimmed().toLower();
    for (const Noise candidate : {Noise::RandomWalkFm, Noise::FlickerFm, Noise::WhiteFm,
                                  Noise::FlickerPm, Noise::WhitePm}) {
        if (wanted == NoiseName(candidate).toLower() ||
            wanted == NoiseShortName(candidate).toLower()) {
            *noise = candidate;
            return true;
        }
    }
    return false;
}

namespace {

// The slots of [from, to), in seconds from the first slot.
bool CutRange(std::vector<double>& frequencies, double tau0, const ExtendedOptions& extended,
              ExtendedReport& result, QString* error)
{
    const auto size = static_cast<std::int64_t>(frequencies.size());
    const auto slotAt = [&](double seconds) {
        return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(seconds / tau0 - 1e-9)),
                                        0, size);
    };
    const std::int64_t first = extended.from ? slotAt(*extended.from) : 0;
    const std::int64_t end = extended.to ? slotAt(*extended.to) : size;
    if (end <= first) {
        *error = QStringLiteral("the time range holds no slot of the run (%1 s long)")
                     .arg(static_cast<double>(size) * tau0);
        return false;
    }
    frequencies.erase(frequencies.begin() + end, frequencies.end());
    frequencies.erase(frequencies.begin(), frequencies.begin() + first);
    result.firstSlot = first;
    result.rangeSlots = end - first;
    return true;
}

} // namespace

double MeanOfSlots(const std::vector<double>& frequencies)
{
    double sum = 0;
    std::int64_t n = 0;
    for (const double f : frequencies) {
        if (!std::isnan(f))
            sum += f, ++n;
    }
    return n > 0 ? sum / static_cast<double>(n) : 0;
}

bool AnalyzeExtended(std::vector<double> frequencies, double tau0, const Options& options,
                     const ExtendedOptions& extended, ExtendedReport* result, QString* error)
{
    *result = ExtendedReport{};
    result->series.deviations = extended.deviations;
    if (!CutRange(frequencies, tau0, extended, *result, error))
        return false;
    if (extended.outlierK > 0) {
        result->outliers = RemoveOutliers(frequencies, extended.outlierK);
        result->outliersRemoved = true;
    }
    if (options.nominal > 0)
        result->offset = FrequencyOffset(frequencies, options.nominal);
    const double f0 = options.nominal > 0 ? options.nominal : MeanOfSlots(frequencies);
    if (extended.drift) {
        DriftFit fit;
        if (!FitDrift(frequencies, tau0, f0, *extended.drift, &fit, error))
            return false;
        RemoveDrift(frequencies, tau0, fit);
        result->drift = fit;
    }
    // Taken off, the drift leaves f0 + residual: the residuals' own mean is
    // the reference from here on.
    Options analysis = options;
    analysis.nominal = extended.drift ? MeanOfSlots(frequencies) : options.nominal;
    result->report = Analyze(frequencies, tau0, analysis);
    const double reference = result->report.f0;
    if (!(reference > 0))
        return true;
    const Stretches stretches = SplitStretches(frequencies, tau0, reference);
    SeriesOptions series;
    series.spacing = options.taus.spacing;
    series.confidence = options.confidence;
    series.threads = options.threads;
    const Report& report = result->report;
    series.noiseAt = [&report, given = options.noise](double tau) {
        return given ? *given : NoiseNear(report, tau);
    };
    for (const Deviation deviation : extended.deviations) {
        if (RowOf(deviation).family != Family::Stretch)
            continue;
        std::vector<SeriesPoint> points = ComputeSeries(deviation, stretches, series);
        for (SeriesPoint& point : points)
            point.noiseMethod =
                options.noise ? NoiseMethod::Given : NoiseMethodNear(report, point.tau);
        result->series.computed.emplace_back(deviation, std::move(points));
    }
    if (extended.dynamicWindow > 0) {
        result->dynamic = DynamicDeviation(frequencies, tau0, extended.dynamicWindow,
                                           std::max<std::int64_t>(1, extended.dynamicStep),
                                           extended.dynamicDeviation, analysis);
        result->dynamicDone = true;
        result->dynamicDeviation = extended.dynamicDeviation;
    }
    if (extended.spectrum)
        result->spectrum = WelchSpectrum(stretches);
    return true;
}

namespace {

QJsonObject DriftJson(const DriftFit& fit)
{
    static const char* const names[] = {"a", "b_per_s", "c_per_s2"};
    QJsonObject coefficients;
    for (std::size_t k = 0; k < fit.coefficients.size(); ++k) {
        const QString name = fit.model == DriftModel::Log && k == 1 ? QStringLiteral("b")
                                                                    : QString::fromLatin1(names[k]);
        coefficients.insert(name, fit.coefficients[k]);
        coefficients.insert(name + QStringLiteral("_standard_error"), fit.standardErrors[k]);
    }
    QJsonObject drift{{QStringLiteral("model"), DriftModelName(fit.model)},
                      {QStringLiteral("f0_hz"), fit.f0},
                      {QStringLiteral("coefficients"), coefficients},
                      {QStringLiteral("per_day"), fit.perDay},
                      {QStringLiteral("per_day_standard_error"), fit.perDayStandardError},
                      {QStringLiteral("readings"), static_cast<qint64>(fit.readings)},
                      {QStringLiteral("residual_rms"), fit.residualRms}};
    if (fit.model == DriftModel::Log)
        drift.insert(QStringLiteral("t1_s"), fit.t1);
    return drift;
}

QString ModelText(DriftModel model)
{
    switch (model) {
    case DriftModel::Linear:
        return QStringLiteral("y = a + b t");
    case DriftModel::Quadratic:
        return QStringLiteral("y = a + b t + c t^2");
    case DriftModel::Log:
        break;
    }
    return QStringLiteral("y = a + b ln(1 + t / t1)");
}

QString Number(double value)
{
    return QString::number(value, 'e', 6);
}

} // namespace

namespace {

// The keys before "deviations": the range, the offset, the drift, the outliers.
QJsonObject HeadJson(const ExtendedReport& result)
{
    const Report& report = result.report;
    QJsonObject root{{QStringLiteral("first_slot"), static_cast<qint64>(result.firstSlot)}};
    if (result.offset) {
        root.insert(QStringLiteral("offset_ppm"), result.offset->value * 1e6);
        root.insert(QStringLiteral("offset_ppm_standard_error"),
                    result.offset->standardError * 1e6);
        root.insert(QStringLiteral("offset_ppb"), result.offset->value * 1e9);
        root.insert(QStringLiteral("offset_ppb_standard_error"),
                    result.offset->standardError * 1e9);
    }
    if (result.drift)
        root.insert(QStringLiteral("drift"), DriftJson(*result.drift));
    if (result.outliersRemoved) {
        QJsonArray first;
        for (const std::int64_t slot : result.outliers.first)
            first.append(static_cast<double>(result.firstSlot + slot) * report.tau0);
        root.insert(
            QStringLiteral("outliers"),
            QJsonObject{{QStringLiteral("count"), static_cast<qint64>(result.outliers.count)},
                        {QStringLiteral("median_hz"), result.outliers.median},
                        {QStringLiteral("threshold_hz"), result.outliers.threshold},
                        {QStringLiteral("first_s"), first}});
    }
    return root;
}

// The keys after "deviations": the dynamic deviation, the spectrum.
QJsonObject TailJson(const ExtendedReport& result)
{
    QJsonObject root;
    if (result.dynamicDone) {
        QJsonArray dynamic;
        for (const DynamicPoint& p : result.dynamic)
            dynamic.append(QJsonObject{{QStringLiteral("start_s"), p.start},
                                       {QStringLiteral("m"), static_cast<qint64>(p.m)},
                                       {QStringLiteral("tau_s"), p.tau},
                                       {QStringLiteral("value"), p.value},
                                       {QStringLiteral("low"), p.low},
                                       {QStringLiteral("high"), p.high}});
        root.insert(QStringLiteral("dynamic"), dynamic);
    }
    if (result.spectrum) {
        const Spectrum& s = *result.spectrum;
        QJsonArray frequency;
        QJsonArray density;
        for (std::size_t k = 0; k < s.frequency.size(); ++k) {
            frequency.append(s.frequency[k]);
            density.append(s.density[k]);
        }
        QJsonObject h;
        for (int alpha = -2; alpha <= 2; ++alpha)
            h.insert(QStringLiteral("h%1").arg(alpha), s.h[static_cast<std::size_t>(alpha + 2)]);
        root.insert(
            QStringLiteral("spectrum"),
            QJsonObject{{QStringLiteral("segment_length"), static_cast<qint64>(s.segmentLength)},
                        {QStringLiteral("segments"), static_cast<qint64>(s.segments)},
                        {QStringLiteral("frequency_hz"), frequency},
                        {QStringLiteral("sy_per_hz"), density},
                        {QStringLiteral("h"), h}});
    }
    return root;
}

// The lines after the text report's tables.
QStringList TextLines(const ExtendedReport& result)
{
    QStringList lines;
    const double tau0 = result.report.tau0;
    if (result.drift || result.outliersRemoved || result.firstSlot > 0 ||
        result.rangeSlots != result.report.slotCount)
        lines << QStringLiteral("The head and the tables above are of the readings as analysed: "
                                "the range, less the outliers, less the drift.");
    if (result.firstSlot > 0 || result.rangeSlots != result.report.slotCount)
        lines << QStringLiteral("range: %1 s to %2 s from the first slot")
                     .arg(static_cast<double>(result.firstSlot) * tau0)
                     .arg(static_cast<double>(result.firstSlot + result.rangeSlots) * tau0);
    if (result.outliersRemoved) {
        QStringList first;
        for (const std::int64_t slot : result.outliers.first)
            first << QString::number(static_cast<double>(result.firstSlot + slot) * tau0, 'f', 3);
        lines << QStringLiteral("outliers: %1 made gaps, further than %2 Hz from the median "
                                "%3 Hz (K MAD / 0.6745)%4")
                     .arg(result.outliers.count)
                     .arg(result.outliers.threshold, 0, 'g', 6)
                     .arg(result.outliers.median, 0, 'f', 6)
                     .arg(first.isEmpty()
                              ? QString()
                              : QStringLiteral("; the first at ") +
                                    first.join(QStringLiteral(", ")) + QStringLiteral(" s"));
    }
    if (result.offset)
        lines << QStringLiteral("offset from nominal: %1 ppb +- %2 ppb (%3 ppm), standard error "
                                "as for uncorrelated readings")
                     .arg(result.offset->value * 1e9, 0, 'g', 7)
                     .arg(result.offset->standardError * 1e9, 0, 'g', 3)
                     .arg(result.offset->value * 1e6, 0, 'g', 7);
    if (result.drift) {
        const DriftFit& fit = *result.drift;
        QStringList coefficients;
        static const char* const names[] = {"a", "b", "c"};
        for (std::size_t k = 0; k < fit.coefficients.size(); ++k)
            coefficients << QStringLiteral("%1 = %2 +- %3")
                                .arg(QLatin1String(names[k]), Number(fit.coefficients[k]),
                                     Number(fit.standardErrors[k]));
        lines << QStringLiteral("drift (%1, %2, t in s%3, least squares over the readings, gaps "
                                "in place): %4; %5 a day at the end +- %6; the deviations above "
                                "are of the residuals")
                     .arg(DriftModelName(fit.model), ModelText(fit.model),
                          fit.model == DriftModel::Log
                              ? QStringLiteral(", t1 = %1 s").arg(fit.t1, 0, 'g', 6)
                              : QString(),
                          coefficients.join(QStringLiteral(", ")), Number(fit.perDay),
                          Number(fit.perDayStandardError));
    }
    if (result.dynamicDone)
        lines << QStringLiteral("dynamic %1: %2 points (window start, tau, value, interval; "
                                "--report-format csv or json lists them)")
                     .arg(DeviationName(result.dynamicDeviation))
                     .arg(result.dynamic.size());
    if (result.spectrum && result.spectrum->segments == 0)
        lines << QStringLiteral("spectrum: the stretches hold fewer than 8 half-overlapping "
                                "segments of 16 readings");
    else if (result.spectrum) {
        const Spectrum& s = *result.spectrum;
        QStringList h;
        for (int alpha = -2; alpha <= 2; ++alpha)
            h << QStringLiteral("h_%1 = %2")
                     .arg(alpha)
                     .arg(Number(s.h[static_cast<std::size_t>(alpha + 2)]));
        lines << QStringLiteral("spectrum S_y(f), Welch: %1 segments of %2 readings, Hann, half "
                                "overlap, mean removed; power-law fit: %3 (the density itself: "
                                "--report-format csv or json)")
                     .arg(s.segments)
                     .arg(s.segmentLength)
                     .arg(h.join(QStringLiteral(", ")));
    }
    return lines;
}

// The lines after the CSV report's deviations.
QStringList CsvLines(const ExtendedReport& result)
{
    QStringList lines;
    for (const DynamicPoint& p : result.dynamic)
        lines << QStringLiteral("dynamic,%1,%2,%3,%4,%5,%6")
                     .arg(QString::number(p.start, 'g', 10), QString::number(p.m),
                          QString::number(p.tau, 'g', 10), Number(p.value), Number(p.low),
                          Number(p.high));
    if (result.spectrum) {
        const Spectrum& s = *result.spectrum;
        for (std::size_t k = 0; k < s.frequency.size(); ++k)
            lines << QStringLiteral("psd,%1,%2").arg(Number(s.frequency[k]), Number(s.density[k]));
    }
    return lines;
}

} // namespace

QString FormatExtendedReport(const ExtendedReport& result, ReportFormat format)
{
    const ReportSections sections{HeadJson(result), TailJson(result), TextLines(result),
                                  CsvLines(result)};
    return FormatReport(result.report, result.series, sections, format);
}

} // namespace freqcounter::stability
