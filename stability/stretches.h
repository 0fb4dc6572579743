// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "stability.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// The deviations that are computed stretch by stretch from the fractional
// frequency and its phase, rather than from the combined pass's sums: the
// total family (MTOT, TTOT, HTOT), Theo1 with its bias-removed and hybrid
// forms, and the time-interval errors. Each is taken within one gap-free
// stretch only and pooled over the stretches as the seven are: its sums
// added, its terms counted, its degrees of freedom summed.
namespace freqcounter::stability {

// The readings as fractional frequency y = (f - f0) / f0, cut at each gap.
struct Stretches
{
    double tau0 = 0;
    std::vector<std::vector<double>> y;

    std::int64_t Longest() const;
};
Stretches SplitStretches(std::span<const double> frequencies, double tau0, double f0);
Stretches SplitStretches(std::span<const Count> counts, double tau0, double f0);

struct SeriesOptions
{
    TauSpacing spacing = TauSpacing::Octave; // List is taken as Octave
    double confidence = 0.683;
    // The noise at a tau, for the degrees of freedom.
    std::function<Noise(double tau)> noiseAt = [](double) { return Noise::WhiteFm; };
    // Factors run on this many threads; 0: one per core the process may run on.
    int threads = 0;
    // The total deviations and Theo1 cost about (readings) x m a factor: a
    // series ends before the first factor past this many (10^10: some
    // seconds a factor), which the series' last tau then shows.
    double workLimit = 1e10;
};

// The series of a stretch deviation (its row's family Stretch) on its own
// taus; empty for the combined pass's.
std::vector<SeriesPoint> ComputeSeries(Deviation deviation, const Stretches& stretches,
                                       const SeriesOptions& options);

// The noise the report identified nearest `tau` (in log tau); beyond its
// rows the last row's; white FM without rows.
Noise NoiseNear(const Report& report, double tau);
// How that row's noise was found; None without rows.
NoiseMethod NoiseMethodNear(const Report& report, double tau);

// The single-stretch estimators, public for the tests. `x` is phase in
// seconds, `y` fractional frequency, `m` the averaging factor. Each returns
// the sum of its terms before the normalisation that pooling shares, and
// the number of terms in `terms`.
namespace detail {

// The next factor after m in a spaced set: 1, 2, 4, ... or 1, 2, 5, 10, ...
std::int64_t NextFactor(TauSpacing spacing, std::int64_t m);

// (1 / 6m) sum over the 6m second differences of m-averages of the 3m
// values at `window`, less their linear trend (from the means of the two
// halves) and extended by even reflection at both ends to 9m.
double TotalWindowMean(std::span<const double> window, std::int64_t m);
// sum_i sum_delta [(x_i - x_{i-delta+m/2}) + (x_{i+m} - x_{i+delta+m/2})]^2
// / (m/2 - delta), i < N - m.
double Theo1Sum(std::span<const double> x, std::int64_t m);

} // namespace detail

} // namespace freqcounter::stability
