// SPDX-License-Identifier: MIT
// Definitions after NIST SP 1065 (2008): MTOT eq. 27, TTOT eq. 28, HTOT
// section 5.2.14, Theo1 eq. 30, TheoBR and TheoH section 5.2.16 (Howe and
// Tasset, "Theo1: characterization of very long-term frequency stability",
// EFTF 2004); their degrees of freedom from SP 1065 section 5.3 and Howe et
// al., "A total estimator of the Hadamard function used for GPS
// operations" (PTTI 2000).
#include "stretches.h"

#include "confidence.h"
#include "deviations.h"
#include "factor_sums.h"
#include "parallel_for.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <thread>

namespace freqcounter::stability {

// Turns a run of readings with gaps into deviation series against tau. Readings are cut into
// gap-free stretches of fractional frequency, each is integrated to phase, and no term ever spans
// a gap. ComputeSeries picks the averaging factors, then for each one PoolAt adds up sums, terms
// and degrees of freedom over the stretches and MakePoint turns the pool into a value with its
// interval. Factors run in parallel: the threads share the stretches and phases read-only and
// write just their own element of the results. Where a bias is removed, TheoBias has to finish
// first, because its factor scales the points.
std::int64_t Stretches::Longest() const
{
    std::size_t longest = 0;
    for (const std::vector<double>& stretch : y)
        longest = std::max(longest, stretch.size());
    return static_cast<std::int64_t>(longest);
}

namespace {

// f0 must not be zero, as it divides each reading. The length of a gap is not kept. With f0 = 10
// the slots 10, 11, gap, gap, 12 give the stretches {0, 0.1} and {0.2}.
template <typename Sample> Stretches Split(std::span<const Sample> grid, double tau0, double f0)
{
    Stretches stretches;
    stretches.tau0 = tau0;
    bool inStretch = false;
    for (const Sample slot : grid) {
        if (detail::IsGap(slot)) {
            inStretch = false;
            continue;
        }
        // A stretch is opened by its first reading and not by the gap, so leading, trailing or
        // repeated gaps leave no empty stretch behind.
        if (!inStretch)
            stretches.y.emplace_back();
        inStretch = true;
        stretches.y.back().push_back((static_cast<double>(slot) - f0) / f0);
    }
    return stretches;
}

// x(0) = 0, x(k + 1) = x(k) + y(k) tau0: N = n + 1 points.
std::vector<double> PhaseOf(const std::vector<double>& y, double tau0)
{
    std::vector<double> x(y.size() + 1, 0.0);
    for (std::size_t k = 0; k < y.size(); ++k)
        x[k + 1] = x[k] + y[k] * tau0;
    return x;
}

} // namespace

Stretches SplitStretches(std::span<const double> frequencies, double tau0, double f0)
{
    return Split(frequencies, tau0, f0);
}

Stretches SplitStretches(std::span<const Count> counts, double tau0, double f0)
{
    return Split(counts, tau0, f0);
}

namespace detail {

// m must be at least 1: doubling 0 would stay at 0 and the loops that step with this would not
// end.
std::int64_t NextFactor(TauSpacing spacing, std::int64_t m)
{
    switch (spacing) {
    case TauSpacing::Decade: {
        std::int64_t decade = 1;
        while (decade * 10 <= m)
            decade *= 10;
        // The leading digit picks the step: 10 goes to 20, 20 to 50 and 50 to 100. Any other
        // leading digit also goes to the next power of ten.
        const std::int64_t step = m / decade;
        return step == 1 ? 2 * decade : step == 2 ? 5 * decade : 10 * decade;
    }
    case TauSpacing::All:
        return m + 1;
    case TauSpacing::Octave:
    case TauSpacing::List:
        break;
    }
    return 2 * m;
}

double TotalWindowMean(std::span<const double> window, std::int64_t m)
{
    const auto size = static_cast<std::size_t>(window.size()); // 3m
    // For an odd size the middle sample belongs to neither half: size 9 gives the halves 0 to 3
    // and 5 to 8.
    const std::size_t firstHalf = size / 2;
    const std::size_t secondStart = size - firstHalf;
    double mean1 = 0;
    double mean2 = 0;
    for (std::size_t k = 0; k < firstHalf; ++k) {
        mean1 += window[k];
        mean2 += window[secondStart + k];
    }
    mean1 /= static_cast<double>(firstHalf);
    mean2 /= static_cast<double>(firstHalf);
    // Each sample of the second half lies secondStart after its partner in the first, so that is
    // the distance between the two means.
    const double slope = (mean2 - mean1) / static_cast<double>(secondStart); // per sample
    // The 9m extension, mirrored, as is, mirrored; less the first half's
    // mean too, which no second difference sees but which keeps the running
    // sums small.
    thread_local std::vector<double> extension;
    // The buffer is kept per thread, so that parallel factors neither share it nor allocate for
    // each window. Old contents do no harm, since the loop below writes all 3 * size elements.
    extension.resize(3 * size);
    for (std::size_t k = 0; k < size; ++k) {
        const double value = window[k] - slope * static_cast<double>(k) - mean1;
        extension[size - 1 - k] = value;
        extension[size + k] = value;
        extension[3 * size - 1 - k] = value;
    }
    const auto mm = static_cast<std::size_t>(m);
    const double* e = extension.data();
    // D(j) = S(j) - 2 S(j + m) + S(j + 2m), S(j) the sum of e over [j, j + m),
    // slid along: D(j) = D(j - 1) - e(j - 1) + 3 e(j + m - 1) - 3 e(j + 2m - 1)
    // + e(j + 3m - 1).
    double d = 0;
    // D(0) is summed in full; the later ones cost four reads each, whatever m is. The last, j = 6m
    // - 1, reads up to e[9m - 2], still inside the extension.
    for (std::size_t k = 0; k < mm; ++k)
        d += e[k] - 2 * e[k + mm] + e[k + 2 * mm];
    double sum = d * d;
    for (std::size_t j = 1; j < 6 * mm; ++j) {
        d += -e[j - 1] + 3 * e[j + mm - 1] - 3 * e[j + 2 * mm - 1] + e[j + 3 * mm - 1];
        sum += d * d;
    }
    const double md = static_cast<double>(m);
    // D holds differences of sums over m values, not of means, hence the division by m squared; 6m
    // is the number of differences.
    return sum / (md * md) / (6 * md);
}

// m is expected to be even, so that the two halves meet in the middle. The sum is empty when x has
// no more than m points.
double Theo1Sum(std::span<const double> x, std::int64_t m)
{
    const auto n = static_cast<std::int64_t>(x.size());
    const std::int64_t half = m / 2;
    double sum = 0;
    for (std::int64_t i = 0; i + m < n; ++i) {
        for (std::int64_t delta = 0; delta < half; ++delta) {
            const double term =
                (x[static_cast<std::size_t>(i)] - x[static_cast<std::size_t>(i - delta + half)]) +
                (x[static_cast<std::size_t>(i + m)] -
                 x[static_cast<std::size_t>(i + delta + half)]);
            // The divisor runs from m/2 down to 1 and never reaches zero; for m = 10 the terms are
            // divided by 5, 4, 3, 2 and 1.
            sum += term * term / static_cast<double>(half - delta);
        }
    }
    return sum;
}

} // namespace detail

namespace {

using detail::NextFactor;

struct Pool
{
    double sum = 0;
    std::int64_t terms = 0;
    double edf = 0;
    double maximum = 0; // MTIE
};

// The largest max - min of m + 1 consecutive values (monotonic deques).
double MaxRange(const std::vector<double>& x, std::int64_t m)
{
    // Both deques hold indices in rising order, with values falling in highs and rising in lows,
    // so the fronts are the window's maximum and minimum. Each index enters and leaves once, which
    // keeps the pass linear in the points whatever m is. For x = 0, 3, 1, 5 and m = 2 the windows
    // range over 3 and 4, and 4 is returned.
    std::deque<std::size_t> highs;
    std::deque<std::size_t> lows;
    const auto window = static_cast<std::size_t>(m + 1);
    double best = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        while (!highs.empty() && x[highs.back()] <= x[i])
            highs.pop_back();
        while (!lows.empty() && x[lows.back()] >= x[i])
            lows.pop_back();
        highs.push_back(i);
        lows.push_back(i);
        // One test is enough, as the window moves by one point and at most one index can expire.
        // Index i was pushed just before, so the deque cannot become empty here.
        if (highs.front() + window <= i)
            highs.pop_front();
        if (lows.front() + window <= i)
            lows.pop_front();
        if (i + 1 >= window)
            best = std::max(best, x[highs.front()] - x[lows.front()]);
    }
    return best;
}

// One deviation's pooled sums at factor m over the stretches (phases `x`,
// frequencies `y`).
struct Inputs
{
    const Stretches& stretches;
    const std::vector<std::vector<double>>& x;
    Noise noise;
};

// The terms of one stretch: their sum (or largest, MTIE) into `pool`, their
// number returned.
std::int64_t StretchTermsOf(StretchTerms terms, const std::vector<double>& x,
                            const std::vector<double>& y, std::int64_t m, Pool& pool)
{
    const auto N = static_cast<std::int64_t>(x.size());
    const auto n = static_cast<std::int64_t>(y.size());
    const auto window = [&](const std::vector<double>& v, std::int64_t i) {
        return std::span(v).subspan(static_cast<std::size_t>(i), static_cast<std::size_t>(3 * m));
    };
    switch (terms) {
    case StretchTerms::TotalOfPhase:
        if (N < 3 * m)
            return 0;
        for (std::int64_t i = 0; i + 3 * m <= N; ++i)
            pool.sum += detail::TotalWindowMean(window(x, i), m);
        return N - 3 * m + 1;
    case StretchTerms::TotalOfFrequency:
        if (n < 3 * m)
            return 0;
        for (std::int64_t i = 0; i + 3 * m <= n; ++i) {
            // At m = 1 the plain second difference is used, because the extended window gives
            // another value: for 0, 1, 0 the plain square is 4, while TotalWindowMean returns 2.
            if (m == 1) {
                const auto k = static_cast<std::size_t>(i);
                const double d = y[k + 2] - 2 * y[k + 1] + y[k];
                pool.sum += d * d;
                continue;
            }
            pool.sum += detail::TotalWindowMean(window(y, i), m);
        }
        return n - 3 * m + 1;
    case StretchTerms::Theo1:
        if (N <= m)
            return 0;
        pool.sum += detail::Theo1Sum(x, m);
        return N - m;
    case StretchTerms::PhaseRange:
        if (N <= m)
            return 0;
        // A range is a maximum, so stretches are combined by the largest and not added; the
        // returned count still tells how many windows were looked at.
        pool.maximum = std::max(pool.maximum, MaxRange(x, m));
        return N - m;
    case StretchTerms::PhaseDifferences:
        for (std::int64_t i = 0; i + m < N; ++i) {
            const double d = x[static_cast<std::size_t>(i + m)] - x[static_cast<std::size_t>(i)];
            pool.sum += d * d;
        }
        return std::max<std::int64_t>(0, N - m);
    case StretchTerms::None:
        break;
    }
    return 0;
}

Pool PoolAt(const DeviationRow& row, const Inputs& in, std::int64_t m)
{
    Pool pool;
    for (std::size_t s = 0; s < in.x.size(); ++s) {
        const std::vector<double>& y = in.stretches.y[s];
        const std::int64_t terms = StretchTermsOf(row.terms, in.x[s], y, m, pool);
        // A stretch too short for this m adds nothing, and its degrees of freedom are not asked
        // for with zero terms.
        if (terms == 0)
            continue;
        pool.terms += terms;
        pool.edf += row.edf(EdfInputs{in.noise, m, terms, 1, static_cast<std::int64_t>(y.size())});
    }
    return pool;
}

// The overlapping Allan variance from the phases, for TheoBR and TheoH.
Pool OverlappingAllan(const Inputs& in, std::int64_t m)
{
    Pool pool;
    for (const std::vector<double>& x : in.x) {
        const auto N = static_cast<std::int64_t>(x.size());
        if (N <= 2 * m)
            continue;
        for (std::int64_t i = 0; i + 2 * m < N; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const auto mm = static_cast<std::size_t>(m);
            const double d = x[k + 2 * mm] - 2 * x[k + mm] + x[k];
            pool.sum += d * d;
        }
        pool.terms += N - 2 * m;
        // N - 1 is the stretch's number of readings, as the phase has one point more.
        pool.edf += DeviationEdf(Deviation::Oadev, in.noise, m, N - 2 * m, 1, N - 1);
    }
    return pool;
}

// The variance of a rule's value, without the root.
double Variance(const ValueRule& rule, const Pool& pool, std::int64_t m, double tau0)
{
    // ValueOf gives the deviation, so squaring it brings back the variance that the bias ratio is
    // made of.
    const double value = ValueOf(rule, pool.sum, pool.terms, pool.maximum, m, tau0, 1);
    return value * value;
}

// The factors a deviation is computed at, up to what its definition allows
// on the longest stretch of n readings.
std::vector<std::int64_t> FactorsOf(const TauRule& rule, TauSpacing spacing, std::int64_t n)
{
    const std::int64_t points = rule.of == Points::Phase ? n + 1 : n;
    const std::int64_t last = points / rule.divisor - rule.less;
    std::vector<std::int64_t> factors;
    // Counting starts at 1 even when rule.first is larger, so the factors stay on the usual 1, 2,
    // 4 or 1, 2, 5 steps instead of starting a sequence of their own at rule.first.
    for (std::int64_t m = 1; m <= last; m = NextFactor(spacing, m)) {
        if (m >= rule.first && (!rule.even || m % 2 == 0))
            factors.push_back(m);
    }
    // Theo's point is its longest tau, 0.75 of the run.
    const std::int64_t longest = last - last % 2;
    // The longest even factor is added when the spacing misses it: with last = 101, octaves end at
    // 64 and 100 follows. It is never below the factors already there, so the list stays
    // ascending.
    if (rule.even && longest >= rule.first && (factors.empty() || factors.back() != longest))
        factors.push_back(longest);
    return factors;
}

// About how many sample operations factor m costs.
double Work(const Cost& cost, const Stretches& stretches, std::int64_t m)
{
    const auto mm = static_cast<double>(m);
    double perStretch = cost.perSample;
    for (int k = 0; k < cost.mPower; ++k)
        perStretch *= mm;
    double work = 0;
    // A stretch shorter than the estimator's span counts as no work, not as negative work that
    // would offset the others.
    for (const std::vector<double>& y : stretches.y)
        work += std::max(0.0, static_cast<double>(y.size()) - cost.span * mm) * perStretch;
    return work;
}

SeriesPoint MakePoint(const ValueRule& rule, double tauFactor, const Pool& pool, std::int64_t m,
                      double tau0, Noise noise, double confidence)
{
    SeriesPoint point;
    point.m = m;
    point.noise = noise;
    point.terms = pool.terms;
    point.tau = tauFactor * static_cast<double>(m) * tau0;
    point.value = ValueOf(rule, pool.sum, pool.terms, pool.maximum, m, tau0, 1);
    // Positive degrees of freedom are raised to at least 1; 0 is kept apart to mean that there are
    // none.
    point.edf = pool.edf > 0 ? std::max(1.0, pool.edf) : 0;
    const Interval interval = ConfidenceInterval(point.value, point.edf, confidence);
    point.low = interval.low;
    point.high = interval.high;
    return point;
}

// TheoBR's factor: the mean over i = 0 ... n of AVAR(9 + 3i) / Theo1(12 +
// 4i), the same taus, n = floor(0.1 N / 3 - 3) on N phase points. Past 12
// ratios an evenly spread 12 of them stand for the whole: each is a full
// Theo1 pass, and the ratios barely differ.
double TheoBias(const Inputs& in, double tau0, int threads, double workLimit)
{
    const std::int64_t N = in.stretches.Longest() + 1;
    // At least 90 phase points are needed for n to reach 0. N = 1000 gives 33.3 - 3, so n = 30 and
    // 31 possible ratios.
    auto n = static_cast<std::int64_t>(std::floor(0.1 * static_cast<double>(N) / 3 - 3));
    const DeviationRow& theo1 = RowOf(Deviation::Theo1);
    // Large factors are given up one at a time until a Theo1 pass fits the limit; if not even
    // factor 12 fits, n falls below 0 and no bias is found.
    while (n >= 0 && Work(theo1.cost, in.stretches, 12 + 4 * n) > workLimit)
        --n;
    if (n < 0)
        return 0;
    constexpr std::int64_t MostRatios = 12;
    std::vector<std::int64_t> indices;
    const std::int64_t count = std::min(n + 1, MostRatios);
    // With n = 30 the twelve indices are 0, 2, 5, 8, 10, 13, 16, 19, 21, 24, 27 and 30, both ends
    // included. A count of 1 takes the first branch, so count - 1 is never a zero divisor.
    for (std::int64_t k = 0; k < count; ++k)
        indices.push_back(count == n + 1 ? k : k * n / (count - 1));
    std::vector<double> ratios(indices.size(), 0.0);
    ParallelFor(indices.size(), threads, [&](std::size_t k) {
        const std::int64_t i = indices[k];
        // Theo1's tau is 0.75 of its factor, so 12 + 4i and 9 + 3i stand for the same time.
        const double avar =
            Variance(detail::AllanOfPhase, OverlappingAllan(in, 9 + 3 * i), 9 + 3 * i, tau0);
        const double theo = Variance(theo1.value, PoolAt(theo1, in, 12 + 4 * i), 12 + 4 * i, tau0);
        ratios[k] = theo > 0 ? avar / theo : 0;
    });
    // Adding up after the parallel part keeps the order of the sum, and so its rounding,
    // independent of the threads.
    double sum = 0;
    for (const double ratio : ratios)
        sum += ratio;
    return sum / static_cast<double>(ratios.size());
}

} // namespace

std::vector<SeriesPoint> ComputeSeries(Deviation deviation, const Stretches& stretches,
                                       const SeriesOptions& options)
{
    const DeviationRow& row = RowOf(deviation);
    if (row.family != Family::Stretch)
        return {};
    std::vector<std::vector<double>> phases;
    for (const std::vector<double>& y : stretches.y)
        phases.push_back(PhaseOf(y, stretches.tau0));
    const int threads = WorkerThreads(options.threads);
    const std::int64_t longest = stretches.Longest();
    const TauSpacing spacing =
        options.spacing == TauSpacing::List ? TauSpacing::Octave : options.spacing;
    std::vector<std::int64_t> factors = FactorsOf(row.taus, spacing, longest);
    const auto tooDear = std::find_if(factors.begin(), factors.end(), [&](std::int64_t m) {
        return Work(row.cost, stretches, m) > options.workLimit;
    });
    // All factors from the first one over the limit go, not just the costly ones, so the series
    // ends there without holes.
    factors.erase(tooDear, factors.end());
    const double tau0 = stretches.tau0;

    std::vector<SeriesPoint> points(factors.size());
    // char and not bool, because std::vector<bool> packs its elements into shared words and
    // threads writing neighbouring flags would race.
    std::vector<char> used(factors.size(), 0); // written by the threads
    // TheoH: the Allan variance below k, 10 % of the run, TheoBR from there.
    const double k = 0.1 * static_cast<double>(longest) * tau0;
    double bias = 1;
    if (row.biasRemoved) {
        // The noise given here does not affect the bias: it enters the degrees of freedom alone,
        // which Variance does not read.
        const Inputs in{stretches, phases, Noise::WhiteFm};
        bias = TheoBias(in, tau0, threads, options.workLimit);
        // Written this way round, the test also catches a NaN, besides the 0 that TheoBias returns
        // when it has no ratios.
        if (!(bias > 0))
            return {};
    }
    ParallelFor(factors.size(), threads, [&](std::size_t i) {
        const std::int64_t m = factors[i];
        const double tau = row.taus.tauFactor * static_cast<double>(m) * tau0;
        if (row.allanBelowTenth && tau < k)
            return;
        // noiseAt is called from the worker threads, so whatever function the caller sets must
        // bear concurrent calls.
        const Noise noise = options.noiseAt(tau);
        const Inputs in{stretches, phases, noise};
        const Pool pool = PoolAt(row, in, m);
        if (pool.terms == 0)
            return;
        points[i] =
            MakePoint(row.value, row.taus.tauFactor, pool, m, tau0, noise, options.confidence);
        if (row.biasRemoved) {
            // The bias is a ratio of variances while the point holds deviations, hence the root.
            // The limits take the same scale, which keeps the interval in proportion to its value.
            const double scale = std::sqrt(bias);
            points[i].value *= scale;
            points[i].low *= scale;
            points[i].high *= scale;
        }
        used[i] = 1;
    });
    std::vector<SeriesPoint> series;
    if (row.allanBelowTenth) {
        // These taus lie below k and the points kept above lie at k or beyond, so putting them
        // first keeps the series in rising tau. They are not scaled by the bias.
        for (std::int64_t m = 1; static_cast<double>(m) * tau0 < k; m = NextFactor(spacing, m)) {
            const Noise noise = options.noiseAt(static_cast<double>(m) * tau0);
            const Inputs in{stretches, phases, noise};
            const Pool pool = OverlappingAllan(in, m);
            if (pool.terms == 0)
                break;
            series.push_back(
                MakePoint(detail::AllanOfPhase, 1, pool, m, tau0, noise, options.confidence));
        }
    }
    for (std::size_t i = 0; i < factors.size(); ++i) {
        if (used[i])
            series.push_back(points[i]);
    }
    return series;
}

namespace {

const TauRow* RowNear(const Report& report, double tau)
{
    // The negated comparison turns away a NaN tau as well as zero and negative ones, before the
    // logarithm is taken.
    if (report.rows.empty() || !(tau > 0))
        return nullptr;
    const TauRow* best = &report.rows.front();
    for (const TauRow& row : report.rows) {
        // Distance is measured as a ratio: for tau = 2.2 and rows at 1 and 4, the row at 4 is
        // nearer although 1 is closer by subtraction. On a tie the earlier row stays.
        if (std::abs(std::log(row.tau / tau)) < std::abs(std::log(best->tau / tau)))
            best = &row;
    }
    return best;
}

} // namespace

Noise NoiseNear(const Report& report, double tau)
{
    const TauRow* row = RowNear(report, tau);
    return row != nullptr ? row->noise : Noise::WhiteFm;
}

// Looks up the same row as NoiseNear, so both answers for one tau belong together; a tau that is
// not above zero gives None here and WhiteFm there.
NoiseMethod NoiseMethodNear(const Report& report, double tau)
{
    const TauRow* row = RowNear(report, tau);
    return row != nullptr ? row->noiseMethod : NoiseMethod::None;
}

} // namespace freqcounter::stability
