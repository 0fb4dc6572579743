// SPDX-License-Identifier: MIT
// The stability engine on a day at 40 readings a second (3.456 M readings):
// all seven deviations at the octave taus with their intervals and noise
// types, on one core; and, for scale, the overlapping Allan deviation alone
// at decade taus with the readings in memory, one sliding sum per tau.
#include "factor_sums.h"
#include "stability.h"
#include "stretches.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

using namespace freqcounter;
using freqcounter::stability::detail::CompensatedSum;

namespace {

constexpr std::int64_t Day = 24 * 3600 * 40;

// A 500 kHz counter reading with white and random-walk noise of a few hertz,
// and three readings out of range in the day.
std::vector<Count> DayOfCounts()
{
    std::vector<Count> counts;
    counts.reserve(Day);
    std::uint64_t state = 88172645463325252ull;
    double walk = 0;
    for (std::int64_t i = 0; i < Day; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        walk += static_cast<double>(state % 3) - 1;
        const auto white = static_cast<double>((state >> 8) % 5);
        counts.push_back(i % (Day / 3) == 7 ? Count{0}
                                            : static_cast<Count>(500'000 + white + walk / 64));
    }
    return counts;
}

const std::vector<Count>& Counts()
{
    static const std::vector<Count> counts = DayOfCounts();
    return counts;
}

void BM_DayAllDeviationsOctave(benchmark::State& state)
{
    const std::vector<Count>& counts = Counts();
    stability::Options options;
    options.threads = 1;
    std::size_t rows = 0;
    for (auto _ : state) {
        const stability::Report report = stability::Analyze(counts, 0.025, options);
        rows = report.rows.size();
        benchmark::DoNotOptimize(report.rows.data());
    }
    state.counters["taus"] = static_cast<double>(rows);
    state.counters["readings"] = static_cast<double>(counts.size());
}
BENCHMARK(BM_DayAllDeviationsOctave)->Unit(benchmark::kMillisecond)->MinTime(3);

// The peer: OADEV alone at 1, 2, 5, 10, ... over the valid readings less the
// first, held in memory, each tau's difference slid along by one in
// compensated sums; the least work any estimator of OADEV does.
std::vector<double> SlidingOadevDecade(const std::vector<double>& readings)
{
    std::vector<double> deviations;
    const auto n = static_cast<std::int64_t>(readings.size());
    const double* const y = readings.data(); // indexed by the signed counts below
    for (std::int64_t decade = 1; decade <= n / 2; decade *= 10) {
        for (const std::int64_t step : {1, 2, 5}) {
            const std::int64_t tau = decade * step;
            if (2 * tau > n)
                return deviations;
            CompensatedSum difference;
            for (std::int64_t i = 0; i < tau; ++i) {
                difference.Add(y[i + tau]);
                difference.Add(-y[i]);
            }
            CompensatedSum squares;
            const std::int64_t terms = n - 2 * tau + 1;
            for (std::int64_t j = 0;; ++j) {
                const double d = difference.Value();
                squares.Add(d * d);
                if (j + 1 == terms)
                    break;
                difference.Add(y[j + 2 * tau]);
                difference.Add(-2 * y[j + tau]);
                difference.Add(y[j]);
            }
            const double t = static_cast<double>(tau);
            deviations.push_back(
                std::sqrt(squares.Value() / (2 * t * t * static_cast<double>(terms))));
        }
    }
    return deviations;
}

void BM_DayLoggerOadevDecade(benchmark::State& state)
{
    std::vector<double> y;
    y.reserve(Counts().size());
    for (const Count count : Counts()) {
        if (IsValidReading(count))
            y.push_back(static_cast<double>(count) - static_cast<double>(Counts().front()));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(SlidingOadevDecade(y));
}
BENCHMARK(BM_DayLoggerOadevDecade)->Unit(benchmark::kMillisecond)->MinTime(3);

// The peak resident set so far, KiB (VmHWM).
double PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6));
    }
    return 0;
}

// The deviations computed stretch by stretch, each on its own taus (octave,
// up to the work limit), on up to 8 threads: the day at 40/s and a day at
// one reading a second (its first 86,400 readings).
void BM_DayStretchDeviation(benchmark::State& state)
{
    // 0 ... 7: the deviations after the combined pass's, MTOT to TIE rms.
    const auto deviation = static_cast<stability::Deviation>(
        stability::CombinedCount + static_cast<std::size_t>(state.range(0)));
    const auto readings = static_cast<std::size_t>(state.range(1));
    const std::vector<Count> counts(Counts().begin(),
                                    Counts().begin() + static_cast<std::ptrdiff_t>(readings));
    const stability::Stretches stretches = stability::SplitStretches(counts, 0.025, 500'000);
    stability::SeriesOptions options;
    std::size_t points = 0;
    double lastTau = 0;
    for (auto _ : state) {
        const auto series = stability::ComputeSeries(deviation, stretches, options);
        points = series.size();
        lastTau = series.empty() ? 0 : series.back().tau;
        benchmark::DoNotOptimize(series.data());
    }
    state.counters["taus"] = static_cast<double>(points);
    state.counters["last_tau_s"] = lastTau;
    state.counters["peak_rss_KiB"] = PeakRssKiB();
}
BENCHMARK(BM_DayStretchDeviation)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {86400, Day}})
    ->ArgNames({"deviation", "readings"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
