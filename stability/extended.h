// SPDX-License-Identifier: MIT
#pragma once

#include "drift.h"
#include "dynamic.h"
#include "report_format.h"
#include "spectrum.h"
#include "stability.h"
#include "stretches.h"

#include <QString>

#include <optional>
#include <span>
#include <vector>

// The report with what a lab asks beyond the combined pass's deviations: a time range,
// outliers made gaps, the offset from nominal, a drift fitted and taken off,
// the deviations computed stretch by stretch, the dynamic deviation and the
// spectrum. Each deviation is one series with its own taus and noise types.
namespace freqcounter::stability {

// The deviations a report holds: "all", or names separated by commas
// ("oadev,mtot,theoh"), in the order given; false with the reason in
// `error` for a name that is none.
bool ParseDeviationChoice(const QString& text, std::vector<Deviation>* choice, QString* error);
// "white PM", "WPM", "flicker FM", "FFM", ... (any case); false otherwise.
bool ParseNoise(const QString& text, Noise* noise);

struct ExtendedOptions
{
    std::vector<Deviation> deviations{CombinedDeviations.begin(), CombinedDeviations.end()};
    // Seconds from the first slot: the slots in [from, to) are analysed.
    std::optional<double> from;
    std::optional<double> to;
    double outlierK = 0; // 0: none removed
    std::optional<DriftModel> drift;
    // The dynamic deviation: windows and steps in slots; 0: none.
    std::int64_t dynamicWindow = 0;
    std::int64_t dynamicStep = 0;
    Deviation dynamicDeviation = Deviation::Oadev;
    bool spectrum = false;
};

struct ExtendedReport
{
    Report report; // the combined pass's deviations, of what was analysed
    // The deviations chosen, the stretch ones' series computed.
    ReportSeries series;
    std::int64_t firstSlot = 0; // of the range, in the whole run
    std::int64_t rangeSlots = 0;
    bool outliersRemoved = false;
    Outliers outliers;
    std::optional<Offset> offset; // with a nominal frequency
    std::optional<DriftFit> drift;
    bool dynamicDone = false;
    Deviation dynamicDeviation = Deviation::Oadev;
    std::vector<DynamicPoint> dynamic;
    std::optional<Spectrum> spectrum;
};

// The mean of a series on its slots, its gaps (nan) left out; 0 when it has none.
double MeanOfSlots(const std::vector<double>& frequencies);

// Runs it all on frequencies in hertz tau0 apart (NaN a gap): the range
// first, then outliers, the offset (from options.nominal, before any drift
// is taken off), the drift, and the deviations, the dynamic deviation and
// the spectrum of what remains. False with the reason in `error` when the
// range holds no slot or the drift cannot be fitted.
bool AnalyzeExtended(std::vector<double> frequencies, double tau0, const Options& options,
                     const ExtendedOptions& extended, ExtendedReport* result, QString* error);

// The whole report in `format`: the plain report's head and a series per
// deviation chosen, with what it holds beyond them: in JSON
// "offset_ppm"/"offset_ppb" with their standard errors, "drift", "outliers"
// before "deviations", "dynamic" and "spectrum" after; in text their lines
// after the tables; in CSV the dynamic deviation's and the spectrum's lines
// after the deviations', each with its own first field ("dynamic", "psd").
QString FormatExtendedReport(const ExtendedReport& result, ReportFormat format);

} // namespace freqcounter::stability
