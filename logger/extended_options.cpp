// SPDX-License-Identifier: MIT
#include "extended_options.h"

#include "log_timestamp.h"
#include "option_parsing.h"

#include <algorithm>
#include <cmath>

namespace freqcounter {

bool ExtendedCommandOptions::Asked() const
{
    const stability::ExtendedOptions plain;
    return extended.deviations != plain.deviations || extended.drift.has_value() ||
           extended.outlierK > 0 || from.has_value() || to.has_value() || dynamicWindow > 0 ||
           extended.spectrum;
}

QList<QCommandLineOption> ExtendedCommandLine::Options() const
{
    return {m_deviations, m_removeDrift, m_outliers, m_from, m_to, m_dynamic, m_psd, m_noiseType};
}

QList<const QCommandLineOption*> ExtendedCommandLine::Single() const
{
    return {&m_deviations, &m_removeDrift, &m_outliers, &m_from,
            &m_to,         &m_dynamic,     &m_psd,      &m_noiseType};
}

namespace {

RangeTime ReadTime(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    const QString text = parser.value(option).trimmed();
    if (const auto wall = ParseLogTimestamp(text.toUtf8()))
        return {wall, 0};
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0)
        throw RefusedValue(option,
                           QStringLiteral("a time as the log writes it "
                                          "(2026-12-22T11:34:56.789+01:00) or seconds from the "
                                          "start"),
                           text);
    return {std::nullopt, seconds};
}

} // namespace

void ExtendedCommandLine::Read(const QCommandLineParser& parser, ExtendedCommandOptions* options,
                               stability::Options* analysis) const
{
    stability::ExtendedOptions& extended = options->extended;
    if (parser.isSet(m_deviations)) {
        QString error;
        if (!stability::ParseDeviationChoice(parser.value(m_deviations), &extended.deviations,
                                             &error))
            throw OptionError{QStringLiteral("--deviations: ") + error + u'.'};
    }
    // The dynamic deviation is of the combined pass, whose every window is
    // one quick pass.
    const auto combined = std::find_if(extended.deviations.begin(), extended.deviations.end(),
                                       [](stability::Deviation d) { return IsCombined(d); });
    if (parser.isSet(m_deviations) && combined != extended.deviations.end())
        extended.dynamicDeviation = *combined;
    if (parser.isSet(m_removeDrift)) {
        stability::DriftModel model = stability::DriftModel::Linear;
        if (!stability::ParseDriftModel(parser.value(m_removeDrift), &model))
            throw RefusedValue(m_removeDrift, QStringLiteral("linear, quadratic or log"),
                               parser.value(m_removeDrift));
        extended.drift = model;
    }
    if (parser.isSet(m_outliers))
        extended.outlierK = ReadNumber(parser, m_outliers, QStringLiteral("a factor above 0"),
                                       [](double k) { return k > 0; });
    if (parser.isSet(m_from))
        options->from = ReadTime(parser, m_from);
    if (parser.isSet(m_to))
        options->to = ReadTime(parser, m_to);
    if (parser.isSet(m_dynamic)) {
        const QStringList parts = parser.value(m_dynamic).split(u',');
        bool windowOk = false;
        bool stepOk = parts.size() == 1;
        options->dynamicWindow = parts.value(0).toDouble(&windowOk);
        if (parts.size() == 2)
            options->dynamicStep = parts[1].toDouble(&stepOk);
        if (!windowOk || !stepOk || parts.size() > 2 || !(options->dynamicWindow > 0) ||
            !std::isfinite(options->dynamicWindow) || options->dynamicStep < 0 ||
            !std::isfinite(options->dynamicStep))
            throw RefusedValue(m_dynamic,
                               QStringLiteral("a window in seconds above 0 and, after a comma, "
                                              "a step"),
                               parser.value(m_dynamic));
    }
    extended.spectrum = parser.isSet(m_psd);
    if (parser.isSet(m_noiseType)) {
        stability::Noise noise = stability::Noise::WhiteFm;
        if (!stability::ParseNoise(parser.value(m_noiseType), &noise))
            throw RefusedValue(m_noiseType, QStringLiteral("WPM, FPM, WFM, FFM or RWFM"),
                               parser.value(m_noiseType));
        analysis->noise = noise;
    }
}

} // namespace freqcounter
