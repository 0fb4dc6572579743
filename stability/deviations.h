// SPDX-License-Identifier: MIT
#pragma once

#include "confidence.h"
#include "factor_sums.h"
#include "stability.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

// Every deviation the engine computes, one row each: its names, how its
// terms are computed, its value from their sums, its degrees of freedom and
// its taus. The engine, the reports, the options and the viewer take all of
// it from here; the rows are checked against the enum when this compiles, so
// a deviation added to the enum without its row does not build.
namespace freqcounter::stability {

enum class Family
{
    CombinedPass, // sums of all seven gathered in one pass over the slots
    Stretch,      // computed stretch by stretch from y and its phase
};

// What a stretch deviation's terms are (stretches.cpp computes each).
enum class StretchTerms
{
    None,             // a combined-pass deviation
    TotalOfPhase,     // each 3m window of phase less its trend, reflected to 9m
    TotalOfFrequency, // the same of y, Hadamard's third differences
    Theo1,            // Theo1's sum over i and d
    PhaseRange,       // max - min of the phase over windows of m + 1 points
    PhaseDifferences, // x(i + m) - x(i)
};

// What the terms' sums are divided by: hertz by f0, seconds of phase by
// tau0 (and m by the power), y and time errors by nothing.
enum class Unit
{
    None,
    F0,
    Tau0,
};

// value = sqrt(mean of the terms / (divisor m^mPower)) / unit, times
// tau / sqrt(3) when timeScaled; the largest term itself when maximum.
struct ValueRule
{
    double divisor = 1;
    int mPower = 0;
    Unit unit = Unit::None;
    bool timeScaled = false;
    bool maximum = false;
};

// The value of `rule` from `terms` terms summing `sum` (or at most `largest`),
// at factor m of tau0; f0 the reference of hertz sums.
inline double ValueOf(const ValueRule& rule, double sum, std::int64_t terms, double largest,
                      std::int64_t m, double tau0, double f0)
{
    if (rule.maximum)
        return largest;
    if (terms == 0)
        return 0;
    const auto md = static_cast<double>(m);
    double power = 1;
    for (int k = 0; k < rule.mPower; ++k)
        power *= md;
    const double unit = rule.unit == Unit::F0 ? f0 : rule.unit == Unit::Tau0 ? tau0 : 1;
    const double mean = std::max(0.0, sum) / static_cast<double>(terms);
    const double value = std::sqrt(mean / (rule.divisor * power)) / unit;
    return rule.timeScaled ? md * tau0 / std::sqrt(3.0) * value : value;
}

// The phase points of a stretch of n readings are n + 1.
enum class Points
{
    Readings,
    Phase,
};

// The factors: the combined pass's, spaced while MinimumAverages
// non-overlapping averages remain (one set for all seven); a stretch
// deviation's, spaced from `first` to (points of the longest stretch) /
// divisor - less, even ones only when `even`, its longest always in when
// even (Theo's point is 0.75 of the run). tau = tauFactor m tau0.
struct TauRule
{
    bool whileAverages = false;
    Points of = Points::Readings;
    std::int64_t divisor = 1;
    std::int64_t less = 0;
    std::int64_t first = 1;
    bool even = false;
    double tauFactor = 1;
};

// About max(0, n - span m) perSample m^mPower operations a stretch of n
// readings costs at factor m: what the work limit is held against.
struct Cost
{
    double span = 0;
    double perSample = 1;
    int mPower = 0;
};

// The rules in words, for people (the README, the tests).
struct Prose
{
    std::string_view terms;
    std::string_view value;
    std::string_view edf;
    std::string_view taus;
};

struct DeviationRow
{
    Deviation deviation;
    Family family;
    std::string_view name;      // "oadev", as options and reports name it
    std::string_view shortName; // "OADEV", as tables and plots title it
    std::string_view longName;
    std::string_view unit; // "" (of y) or "s"
    // The combined pass's pooled sums of this deviation.
    detail::Pooled detail::FactorSums::*sums = nullptr;
    StretchTerms terms = StretchTerms::None;
    Cost cost;
    ValueRule value;
    // Of the pooled terms (combined pass) or of one stretch (the rest: the
    // stretches' degrees of freedom are summed); 0: no interval. Every row
    // has one (tst_deviations: the sanitizers' build cannot compare function
    // addresses at compile time).
    double (*edf)(const EdfInputs&) = nullptr;
    TauRule taus;
    // TheoBR, TheoH: Theo1 times the root of the mean ratio of the Allan
    // variance to Theo1 at matching taus.
    bool biasRemoved = false;
    // TheoH: the overlapping Allan deviation below 10 % of the run.
    bool allanBelowTenth = false;
    Prose about;
};

namespace detail {

inline constexpr TauRule CombinedTaus{.whileAverages = true};
inline constexpr TauRule TheoTaus{
    .of = Points::Phase, .divisor = 1, .less = 1, .first = 10, .even = true, .tauFactor = 0.75};
inline constexpr Cost TotalCost{.span = 3, .perSample = 27, .mPower = 1}; // 9m built, 6m terms
inline constexpr Cost TheoCost{.span = 1, .perSample = 0.5, .mPower = 1};
// The Allan variance of phase differences: MTOT's form of the sums.
inline constexpr ValueRule AllanOfPhase{.divisor = 2, .mPower = 2, .unit = Unit::Tau0};
inline constexpr std::string_view Spaced = "spaced factors while 8 non-overlapping averages remain";

} // namespace detail

// A row names what its deviation has; the rest keeps its default.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
inline constexpr std::array<DeviationRow, DeviationCount> DeviationRows{{
    {.deviation = Deviation::Adev,
     .family = Family::CombinedPass,
     .name = "adev",
     .shortName = "ADEV",
     .longName = "Allan deviation, non-overlapping",
     .unit = "",
     .sums = &detail::FactorSums::adev,
     .value = {.divisor = 2, .mPower = 2, .unit = Unit::F0},
     .edf = edf::Adev,
     .taus = detail::CombinedTaus,
     .about = {"second differences of m-averages of y, starting at each stretch's first slot",
               "sqrt(mean / (2 m^2)) / f0", "Greenhall and Riley, d 2, F m, S 1", detail::Spaced}},
    {.deviation = Deviation::Oadev,
     .family = Family::CombinedPass,
     .name = "oadev",
     .shortName = "OADEV",
     .longName = "Allan deviation, overlapping",
     .unit = "",
     .sums = &detail::FactorSums::oadev,
     .value = {.divisor = 2, .mPower = 2, .unit = Unit::F0},
     .edf = edf::Oadev,
     .taus = detail::CombinedTaus,
     .about = {"second differences of m-averages of y, starting everywhere in a stretch",
               "sqrt(mean / (2 m^2)) / f0", "Greenhall and Riley, d 2, F m, S m", detail::Spaced}},
    {.deviation = Deviation::Mdev,
     .family = Family::CombinedPass,
     .name = "mdev",
     .shortName = "MDEV",
     .longName = "modified Allan deviation",
     .unit = "",
     .sums = &detail::FactorSums::mdev,
     .value = {.divisor = 2, .mPower = 4, .unit = Unit::F0},
     .edf = edf::Mdev,
     .taus = detail::CombinedTaus,
     .about = {"second differences of m-averages of m-averages, everywhere in a stretch",
               "sqrt(mean / (2 m^4)) / f0", "Greenhall and Riley, d 2, F 1, S m", detail::Spaced}},
    {.deviation = Deviation::Tdev,
     .family = Family::CombinedPass,
     .name = "tdev",
     .shortName = "TDEV",
     .longName = "time deviation (seconds; hertz column: cycles)",
     .unit = "s",
     .sums = &detail::FactorSums::mdev,
     .value = {.divisor = 2, .mPower = 4, .unit = Unit::F0, .timeScaled = true},
     .edf = edf::Mdev,
     .taus = detail::CombinedTaus,
     .about = {"as MDEV", "tau / sqrt(3) MDEV", "as MDEV", "as MDEV"}},
    {.deviation = Deviation::Hdev,
     .family = Family::CombinedPass,
     .name = "hdev",
     .shortName = "HDEV",
     .longName = "Hadamard deviation, non-overlapping",
     .unit = "",
     .sums = &detail::FactorSums::hdev,
     .value = {.divisor = 6, .mPower = 2, .unit = Unit::F0},
     .edf = edf::Hdev,
     .taus = detail::CombinedTaus,
     .about = {"third differences of m-averages, from each stretch's first slot",
               "sqrt(mean / (6 m^2)) / f0", "Greenhall and Riley, d 3, F m, S 1", detail::Spaced}},
    {.deviation = Deviation::Ohdev,
     .family = Family::CombinedPass,
     .name = "ohdev",
     .shortName = "OHDEV",
     .longName = "Hadamard deviation, overlapping",
     .unit = "",
     .sums = &detail::FactorSums::ohdev,
     .value = {.divisor = 6, .mPower = 2, .unit = Unit::F0},
     .edf = edf::Ohdev,
     .taus = detail::CombinedTaus,
     .about = {"third differences of m-averages, everywhere", "sqrt(mean / (6 m^2)) / f0",
               "Greenhall and Riley, d 3, F m, S m", detail::Spaced}},
    {.deviation = Deviation::Totdev,
     .family = Family::CombinedPass,
     .name = "totdev",
     .shortName = "TOTDEV",
     .longName = "total deviation, doubly reflected",
     .unit = "",
     .sums = &detail::FactorSums::totdev,
     .value = {.divisor = 2, .mPower = 2, .unit = Unit::F0},
     .edf = edf::Totdev,
     .taus = detail::CombinedTaus,
     .about = {"second differences of m-averages over each stretch reflected at its two ends",
               "sqrt(mean / (2 m^2)) / f0", "SP 1065: b T/tau - c (FM); as OADEV for PM",
               "the combined pass's, where a stretch of L slots holds m <= L/2"}},
    {.deviation = Deviation::Mtot,
     .family = Family::Stretch,
     .name = "mtot",
     .shortName = "MTOT",
     .longName = "modified total deviation",
     .unit = "",
     .terms = StretchTerms::TotalOfPhase,
     .cost = detail::TotalCost,
     .value = detail::AllanOfPhase,
     .edf = edf::Mtot,
     .taus = {.of = Points::Phase, .divisor = 3},
     .about = {"each 3m subsequence of phase less its trend, reflected to 9m, 6m modified terms",
               "sqrt(sum / (2 tau^2 terms))", "SP 1065: b T/tau - c",
               "m up to N/3, within the work limit"}},
    {.deviation = Deviation::Ttot,
     .family = Family::Stretch,
     .name = "ttot",
     .shortName = "TTOT",
     .longName = "time total deviation",
     .unit = "s",
     .terms = StretchTerms::TotalOfPhase,
     .cost = detail::TotalCost,
     .value = {.divisor = 2, .mPower = 2, .unit = Unit::Tau0, .timeScaled = true},
     .edf = edf::Mtot,
     .taus = {.of = Points::Phase, .divisor = 3},
     .about = {"as MTOT", "tau / sqrt(3) MTOT", "as MTOT", "as MTOT"}},
    {.deviation = Deviation::Htot,
     .family = Family::Stretch,
     .name = "htot",
     .shortName = "HTOT",
     .longName = "Hadamard total deviation",
     .unit = "",
     .terms = StretchTerms::TotalOfFrequency,
     .cost = detail::TotalCost,
     .value = {.divisor = 6},
     .edf = edf::Htot,
     .taus = {.of = Points::Readings, .divisor = 3},
     .about = {"each 3m subsequence of y less its trend, reflected to 9m, 6m Hadamard terms; "
               "OHDEV at m 1",
               "sqrt(sum / (6 terms))",
               "(T/tau) / (b0 + b1 tau/T) for FM from m 16; OHDEV's below, PM",
               "m up to n/3, within the work limit"}},
    {.deviation = Deviation::Theo1,
     .family = Family::Stretch,
     .name = "theo1",
     .shortName = "THEO1",
     .longName = "Theo1 deviation",
     .unit = "",
     .terms = StretchTerms::Theo1,
     .cost = detail::TheoCost,
     .value = {.divisor = 0.75, .mPower = 2, .unit = Unit::Tau0},
     .edf = edf::Theo1,
     .taus = detail::TheoTaus,
     .about = {"(x_i - x_{i-d+m/2} + x_{i+m} - x_{i+d+m/2})^2 / (m/2 - d) over i and d",
               "sqrt(sum / (0.75 (m tau0)^2 terms)) at tau 0.75 m tau0", "SP 1065's Theo1 formulas",
               "m even from 10 to N - 1, within the work limit"}},
    {.deviation = Deviation::TheoBr,
     .family = Family::Stretch,
     .name = "theobr",
     .shortName = "THEOBR",
     .longName = "bias-removed Theo1 deviation",
     .unit = "",
     .terms = StretchTerms::Theo1,
     .cost = detail::TheoCost,
     .value = {.divisor = 0.75, .mPower = 2, .unit = Unit::Tau0},
     .edf = edf::Theo1,
     .taus = detail::TheoTaus,
     .biasRemoved = true,
     .about = {"as Theo1", "Theo1 sqrt(mean of AVAR(9 + 3i) / Theo1(12 + 4i))", "as Theo1",
               "as Theo1"}},
    {.deviation = Deviation::TheoH,
     .family = Family::Stretch,
     .name = "theoh",
     .shortName = "THEOH",
     .longName = "hybrid Theo deviation",
     .unit = "",
     .terms = StretchTerms::Theo1,
     .cost = detail::TheoCost,
     .value = {.divisor = 0.75, .mPower = 2, .unit = Unit::Tau0},
     .edf = edf::Theo1,
     .taus = detail::TheoTaus,
     .biasRemoved = true,
     .allanBelowTenth = true,
     .about = {"OADEV's below 10 % of the run, TheoBR's beyond", "OADEV, then TheoBR",
               "OADEV's, then Theo1's", "spaced factors below 10 % of the run, then Theo1's"}},
    {.deviation = Deviation::Mtie,
     .family = Family::Stretch,
     .name = "mtie",
     .shortName = "MTIE",
     .longName = "maximum time-interval error",
     .unit = "s",
     .terms = StretchTerms::PhaseRange,
     .value = {.maximum = true},
     .edf = edf::None,
     .taus = {.of = Points::Phase, .divisor = 2},
     .about = {"max - min of the phase over windows of m + 1 points",
               "the largest over the windows", "none published", "m up to N/2"}},
    {.deviation = Deviation::TieRms,
     .family = Family::Stretch,
     .name = "tierms",
     .shortName = "TIE rms",
     .longName = "rms time-interval error",
     .unit = "s",
     .terms = StretchTerms::PhaseDifferences,
     .value = {},
     .edf = edf::None,
     .taus = {.of = Points::Phase, .divisor = 4},
     .about = {"x_{i+m} - x_i", "sqrt(mean of squares)", "none published", "m up to N/4"}},
}};
#pragma GCC diagnostic pop

namespace detail {

// Every enumerator, listed: one added to the enum without its case here is
// a -Werror=switch error, and its row then goes in beside it.
constexpr bool Listed(Deviation deviation)
{
    switch (deviation) {
    case Deviation::Adev:
    case Deviation::Oadev:
    case Deviation::Mdev:
    case Deviation::Tdev:
    case Deviation::Hdev:
    case Deviation::Ohdev:
    case Deviation::Totdev:
    case Deviation::Mtot:
    case Deviation::Ttot:
    case Deviation::Htot:
    case Deviation::Theo1:
    case Deviation::TheoBr:
    case Deviation::TheoH:
    case Deviation::Mtie:
    case Deviation::TieRms:
        return static_cast<std::size_t>(deviation) < DeviationCount;
    }
    return false;
}

// Each row at its enumerator's place, complete for its family: the combined
// pass's first, each with its sums on the pass's taus; the rest with their
// terms and none of the pass's sums.
constexpr bool RowsComplete()
{
    for (std::size_t i = 0; i < DeviationRows.size(); ++i) {
        const DeviationRow& row = DeviationRows[i];
        const bool combined = i < CombinedCount;
        if (row.name.empty() || static_cast<std::size_t>(row.deviation) != i ||
            AllDeviations[i] != row.deviation)
            return false;
        if (combined != (row.family == Family::CombinedPass))
            return false;
        if (combined && (row.sums == nullptr || !row.taus.whileAverages))
            return false;
        if (!combined && (row.sums != nullptr || row.terms == StretchTerms::None ||
                          row.taus.whileAverages || row.taus.divisor < 1))
            return false;
    }
    return true;
}

} // namespace detail

// A row forgotten or out of order (a default row has no name) stops the
// build here; so does an enum value past the count.
static_assert(detail::RowsComplete(), "one row per deviation, in the enum's order");
static_assert(static_cast<std::size_t>(Deviation::TieRms) + 1 == DeviationCount &&
              detail::Listed(Deviation::TieRms));

constexpr const DeviationRow& RowOf(Deviation deviation)
{
    return DeviationRows[static_cast<std::size_t>(deviation)];
}

} // namespace freqcounter::stability
