// SPDX-License-Identifier: MIT
#include "dynamic.h"

#include <cmath>

namespace freqcounter::stability {

std::vector<DynamicPoint> DynamicDeviation(std::span<const double> frequencies, double tau0,
                                           std::int64_t window, std::int64_t step,
                                           Deviation deviation, const Options& options)
{
    std::vector<DynamicPoint> points;
    const auto size = static_cast<std::int64_t>(frequencies.size());
    if (window < 2 || step < 1 || window > size)
        return points;
    Options each = options;
    if (!(each.nominal > 0)) {
        double sum = 0;
        std::int64_t readings = 0;
        for (const double f : frequencies) {
            if (!std::isnan(f))
                sum += f, ++readings;
        }
        each.nominal = readings > 0 ? sum / static_cast<double>(readings) : 0;
    }
    for (std::int64_t start = 0; start + window <= size; start += step) {
        const Report report = Analyze(
            frequencies.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(window)),
            tau0, each);
        for (const SeriesPoint& p : SeriesOf(report, deviation))
            points.push_back(
                {static_cast<double>(start) * tau0, p.m, p.tau, p.value, p.low, p.high});
    }
    return points;
}

} // namespace freqcounter::stability
