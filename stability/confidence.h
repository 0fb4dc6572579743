// SPDX-License-Identifier: MIT
#pragma once

#include "stability.h"

#include <cstdint>

// The pieces behind each confidence interval, public for the tests and for
// whoever wants an interval of their own.
namespace freqcounter::stability {

// The chi-square distribution with `dof` (> 0, not necessarily whole)
// degrees of freedom: its CDF, and the x with ChiSquareCdf(x) = p, 0 < p < 1
// (Boost.Math's).
double ChiSquareCdf(double x, double dof);
double ChiSquareQuantile(double p, double dof);

// Greenhall and Riley's equivalent degrees of freedom of a variance that is a
// mean of squared d-th differences of phase ("Uncertainty of stability
// variances based on finite differences", 2003):
//   alpha: the noise (2 ... -4); d: 1 standard, 2 Allan, 3 Hadamard variance;
//   m: averaging factor; F: filter factor, m for the unmodified variances and
//   1 for the modified ones; S: stride factor, 1 for non-overlapping and m
//   for fully overlapping terms; N: phase points (readings + 1).
// 0 when N is too short for one term.
double GreenhallEdf(int alpha, int d, std::int64_t m, std::int64_t F, std::int64_t S,
                    std::int64_t N);

// What a deviation's degrees of freedom rest on: the noise, the factor, the
// terms pooled and the stretches and readings they came from.
struct EdfInputs
{
    Noise noise = Noise::WhiteFm;
    std::int64_t m = 1;
    std::int64_t terms = 0;
    std::int64_t stretches = 1;
    std::int64_t readings = 0;
};

// Each deviation's rule, as its row in deviations.h names it.
namespace edf {
// Greenhall's algorithm with (d, F, S) of the deviation on one series
// holding the same number of terms.
double Adev(const EdfInputs& in);
double Oadev(const EdfInputs& in);
double Mdev(const EdfInputs& in); // and TDEV
double Hdev(const EdfInputs& in);
double Ohdev(const EdfInputs& in);
// SP 1065's b (T / tau) - c per stretch for the FM noises, as OADEV for PM.
double Totdev(const EdfInputs& in);
// Of one stretch (readings its n): SP 1065's b (T / tau) - c (and TTOT's).
double Mtot(const EdfInputs& in);
// (T / tau) / (b0 + b1 tau / T) for FM noise from m = 16; OHDEV's below
// and for PM noise, where nothing is published.
double Htot(const EdfInputs& in);
// SP 1065 table 12 (and TheoBR's, TheoH's beyond the Allan part).
double Theo1(const EdfInputs& in);
// No interval published: 0.
double None(const EdfInputs& in);
} // namespace edf

// The degrees of freedom of `deviation` at factor m with `terms` terms pooled
// over `stretches` stretches whose readings total `slotsUsed`, by its row's
// rule.
double DeviationEdf(Deviation deviation, Noise noise, std::int64_t m, std::int64_t terms,
                    std::int64_t stretches, std::int64_t slotsUsed);

// The interval of a deviation `value` with `edf` degrees of freedom holding
// the two-sided probability `confidence`: sqrt(edf value^2 / chi2 quantile).
struct Interval
{
    double low = 0;
    double high = 0;
};
Interval ConfidenceInterval(double value, double edf, double confidence);

} // namespace freqcounter::stability
