// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "slots.h"

#include <QString>

#include <array>
#include <cassert>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// Frequency stability of a run of readings: the time-domain deviations with
// their confidence intervals and the noise type at each averaging time.
//
// The data are a regular grid of slots tau0 apart, each a reading or a gap.
// Every deviation is a mean of squared finite differences ("terms"); a term is
// taken only where every slot it covers holds a reading, so nothing differences
// across a gap. Concretely, the grid is cut at each gap into contiguous
// stretches and each stretch is analysed as a series of its own:
//   - ADEV, HDEV: non-overlapping averages start at each stretch's first slot;
//   - OADEV, OHDEV, MDEV, TDEV: every start within the stretch;
//   - TOTDEV: each stretch is reflected at its own two ends.
// The terms of all stretches are pooled (their squares summed, their numbers
// added), and each result says how many terms it rests on.
namespace freqcounter::stability {

// Every deviation the engine computes. The first seven come from one
// combined pass over the slots (their sums gathered together at each tau);
// the rest are computed stretch by stretch. deviations.h holds each one's
// row: names, terms, value, degrees of freedom and taus.
enum class Deviation
{
    Adev,   // Allan, non-overlapping
    Oadev,  // Allan, overlapping
    Mdev,   // modified Allan
    Tdev,   // time deviation: tau / sqrt(3) * MDEV, in seconds
    Hdev,   // Hadamard, non-overlapping
    Ohdev,  // Hadamard, overlapping
    Totdev, // total deviation, doubly reflected
    Mtot,   // modified total
    Ttot,   // time total: tau / sqrt(3) * MTOT, in seconds
    Htot,   // Hadamard total; OHDEV at m = 1
    Theo1,  // at tau = 0.75 m tau0, m even
    TheoBr, // Theo1 with its bias removed by the Allan variance
    TheoH,  // OADEV up to 10 % of the run, TheoBR beyond
    Mtie,   // maximum time-interval error, in seconds
    TieRms, // rms time-interval error, in seconds
};
inline constexpr std::size_t DeviationCount = 15;
// The combined pass's: the first CombinedCount enumerators.
inline constexpr std::size_t CombinedCount = 7;
inline constexpr std::array<Deviation, CombinedCount> CombinedDeviations{
    Deviation::Adev, Deviation::Oadev, Deviation::Mdev,  Deviation::Tdev,
    Deviation::Hdev, Deviation::Ohdev, Deviation::Totdev};
inline constexpr std::array<Deviation, DeviationCount> AllDeviations{
    Deviation::Adev,  Deviation::Oadev,  Deviation::Mdev,  Deviation::Tdev, Deviation::Hdev,
    Deviation::Ohdev, Deviation::Totdev, Deviation::Mtot,  Deviation::Ttot, Deviation::Htot,
    Deviation::Theo1, Deviation::TheoBr, Deviation::TheoH, Deviation::Mtie, Deviation::TieRms};
constexpr bool IsCombined(Deviation deviation)
{
    return static_cast<std::size_t>(deviation) < CombinedCount;
}
// "adev", "oadev", ... as the reports name them; "ADEV", "OADEV", ... as
// tables and plots title them.
QString DeviationName(Deviation deviation);
QString DeviationShortName(Deviation deviation);

// Power-law noise of fractional frequency, S_y(f) ~ f^alpha, named by alpha.
enum class Noise
{
    RandomWalkFm = -2,
    FlickerFm = -1,
    WhiteFm = 0,
    FlickerPm = 1,
    WhitePm = 2,
};
// "white FM", "flicker PM", ...; Short: "WFM", "FPM", ...
QString NoiseName(Noise noise);
QString NoiseShortName(Noise noise);

// How the noise at one tau was identified.
enum class NoiseMethod
{
    None,                // too few averages to tell: white FM assumed
    Lag1Autocorrelation, // Riley and Greenhall, at least 30 averages
    B1Ratio,             // Barnes' B1 (standard over Allan variance), fewer averages
    Given,               // set by the user for every tau (Options::noise)
};
QString NoiseMethodName(NoiseMethod method);

enum class TauSpacing
{
    Octave, // 1, 2, 4, 8, ... times tau0
    Decade, // 1, 2, 5, 10, 20, 50, ...
    All,    // every factor: the cost grows with the square of the run
    List,   // the factors given
};

// The averaging times, as whole multiples ("factors") of tau0. The spaced
// sets stop at the last factor m for which the stretches hold at least
// MinimumAverages non-overlapping averages of m slots: beyond that every
// deviation rests on a handful of terms and its interval says nothing. A
// list given is computed as far as any term exists.
struct TauChoice
{
    TauSpacing spacing = TauSpacing::Octave;
    std::vector<std::int64_t> factors; // for List: ascending, each >= 1
};
inline constexpr std::int64_t MinimumAverages = 8;
// No log holds this many readings: a larger factor is refused as given.
inline constexpr std::int64_t LargestFactor = 1'000'000'000'000;

struct Options
{
    TauChoice taus;
    // Two-sided probability of each confidence interval.
    double confidence = 0.683;
    // f0 in y = (f - f0) / f0, in hertz; 0: the mean of the readings.
    double nominal = 0;
    // Set: the noise every interval assumes, instead of the identified one.
    std::optional<Noise> noise;
    // Factors are independent passes over the readings, run on this many
    // threads; 0: one per core the process may run on.
    int threads = 0;
    // Of a record with runs at several tau0, the group of this run (0-based,
    // in file order); -1: the group with the most readings.
    int run = -1;
    // Gaps of up to this many slots are filled by linear interpolation of
    // the frequency before the deviations are taken; 0: none.
    std::int64_t fillGaps = 0;
};

// One deviation at one tau.
struct Estimate
{
    std::int64_t terms = 0; // squared differences pooled; 0: none, the rest is 0
    double value = 0;       // of y (TDEV: seconds)
    double low = 0;         // the confidence interval of `value`
    double high = 0;
    double edf = 0; // equivalent degrees of freedom behind the interval
};

// The combined pass's seven deviations at one averaging time.
struct TauRow
{
    std::int64_t factor = 0; // m: tau = m * tau0
    double tau = 0;          // seconds
    Noise noise = Noise::WhiteFm;
    NoiseMethod noiseMethod = NoiseMethod::None;
    // The statistic the noise was read from: the lag-1 autocorrelation r1 of
    // the phase every m slots or of the averages (differenced d times), or
    // the B1 ratio; 0 for None.
    double noiseStatistic = 0;
    std::int64_t averages = 0; // non-overlapping averages of m slots
    std::array<Estimate, CombinedCount> estimates{};

    // Of a combined-pass deviation only (IsCombined).
    const Estimate& operator[](Deviation deviation) const
    {
        assert(IsCombined(deviation));
        return estimates[static_cast<std::size_t>(deviation)];
    }
};

// One point of a deviation's series: every deviation has its own taus and
// its own noise type at each.
struct SeriesPoint
{
    std::int64_t m = 0;     // averaging factor; Theo's tau is 0.75 m tau0
    double tau = 0;         // seconds
    double value = 0;       // of y; TDEV, TTOT, MTIE, TIE rms in seconds
    double low = 0;         // the interval; equal to `value` where none is
    double high = 0;        // published (MTIE, TIE rms)
    double edf = 0;         // 0: no interval
    std::int64_t terms = 0; // squared differences (MTIE: windows) pooled
    Noise noise = Noise::WhiteFm;
    NoiseMethod noiseMethod = NoiseMethod::None;
};

// A combined-pass deviation of one row as a point of its series.
SeriesPoint PointOf(const TauRow& row, Deviation deviation);

// One run of a record: a backward jump of time or a change of tau0 starts
// the next.
struct RunSummary
{
    std::int64_t startNanoseconds = 0; // wall time, since the epoch
    std::int64_t endNanoseconds = 0;
    double tau0 = 0; // seconds
    std::int64_t readings = 0;
    bool covered = false; // in the report
};

struct Report
{
    double tau0 = 0; // seconds
    double f0 = 0;   // hertz, the reference of y
    // tau0 was given with the readings, not measured from their times.
    bool tau0Given = false;
    // The readings were y itself: f0 only scales the hertz columns (1 unless
    // `nominal`), and mean, standard deviation, minimum and maximum are of y.
    bool fractional = false;
    double confidence = 0;
    std::int64_t slotCount = 0;   // readings and gaps, tau0 apart
    std::int64_t readings = 0;    // valid readings
    std::int64_t stretches = 0;   // contiguous runs of readings between gaps
    double mean = 0;              // of the readings, hertz
    double standardDeviation = 0; // sample (n - 1), hertz; 0 with fewer than two
    double minimum = 0;
    double maximum = 0;
    std::vector<TauRow> rows; // empty when they went to a RowSink
    std::size_t rowCount = 0;
    std::int64_t lastFactor = 0; // of the last row; 0: none
    // Why the taus end: the first factor left out (0: none), the
    // non-overlapping averages the stretches hold at it, and the longest
    // stretch in slots.
    std::int64_t nextFactor = 0;
    std::int64_t nextAverages = 0;
    std::int64_t longestStretch = 0;
    std::int64_t filledSlots = 0; // by Options::fillGaps
    // Every run of the record, in order (empty for slots given directly).
    std::vector<RunSummary> runs;
};

// A combined-pass deviation's series from the report's rows: the taus where
// it has terms. Empty for the others, which are computed on their own
// (ComputeSeries).
std::vector<SeriesPoint> SeriesOf(const Report& report, Deviation deviation);

// A deviation of y in hertz (of f): value * f0. TDEV: seconds * f0 = cycles.
inline double Hertz(const Report& report, double value)
{
    return value * report.f0;
}

// Takes each row as it is made, in ascending tau, instead of the report's
// rows; false stops the analysis.
using RowSink = std::function<bool(const TauRow&)>;

// Analyses frequencies in hertz on a grid tau0 (seconds) apart; NaN is a gap.
// Never fails: too little data gives a report with fewer rows or none.
Report Analyze(std::span<const double> frequencies, double tau0, const Options& options);
// The same for fractional frequency y itself, NaN a gap: no f0 + y in
// hertz, which would round away the low digits of a small y.
Report AnalyzeFractional(std::span<const double> y, double tau0, const Options& options);
// The same for counts as the counter sends them; an invalid count (0 or above
// MaxValidCount) is a gap.
Report Analyze(std::span<const Count> counts, double tau0, const Options& options);
// The same for a grid in pieces (a silence kept as its length).
Report Analyze(std::span<const SlotPiece<Count>> pieces, double tau0, const Options& options);
Report Analyze(std::span<const SlotPiece<double>> pieces, double tau0, const Options& options);
// The same with the rows going to `sink`, none kept: memory stays flat
// whatever the number of taus.
Report Analyze(std::span<const SlotPiece<Count>> pieces, double tau0, const Options& options,
               const RowSink& sink);
Report Analyze(std::span<const SlotPiece<double>> pieces, double tau0, const Options& options,
               const RowSink& sink);

} // namespace freqcounter::stability
