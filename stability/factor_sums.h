// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "slots.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

// The sums one averaging factor's deviations and noise type are made of,
// gathered in one pass over the slots. Internal to the engine.
namespace freqcounter::stability::detail {

// A slot that holds no reading: NaN hertz, or an invalid count.
inline bool IsGap(double slot)
{
    return std::isnan(slot);
}
inline bool IsGap(Count slot)
{
    return !IsValidReading(slot);
}

// A running sum that keeps the low-order bits each addition loses
// (Neumaier's variant of Kahan summation).
class CompensatedSum
{
public:
    void Add(double value)
    {
        const double total = m_sum + value;
        if (std::abs(m_sum) >= std::abs(value))
            m_compensation += (m_sum - total) + value;
        else
            m_compensation += (value - total) + m_sum;
        m_sum = total;
    }
    double Value() const { return m_sum + m_compensation; }

private:
    double m_sum = 0;
    double m_compensation = 0;
};

// Sums for the lag-1 autocorrelation of one series, cut into stretches whose
// ends no pair spans. Values are taken less the first one, which keeps the
// sums of squares from rounding away a small spread around a large mean.
class LagSums
{
public:
    void BeginStretch() { m_hasPrevious = false; }
    void Add(double value)
    {
        if (m_count == 0)
            m_shift = value;
        const double v = value - m_shift;
        ++m_count;
        m_sum += v;
        m_squares += v * v;
        if (m_hasPrevious) {
            ++m_pairs;
            m_products += m_previous * v;
            m_firsts += m_previous;
            m_seconds += v;
        }
        m_previous = v;
        m_hasPrevious = true;
    }
    std::int64_t Count() const { return m_count; }
    // r1 = sum (v_k - mean)(v_k+1 - mean) / sum (v_k - mean)^2; NaN when the
    // values do not vary or pair.
    double Lag1() const;
    // The sample variance (n - 1); 0 with fewer than two values.
    double Variance() const;

private:
    std::int64_t m_count = 0;
    std::int64_t m_pairs = 0;
    double m_shift = 0;
    double m_sum = 0;
    double m_squares = 0;
    double m_products = 0;
    double m_firsts = 0;  // sum of the first value of each pair
    double m_seconds = 0; // and of the second
    double m_previous = 0;
    bool m_hasPrevious = false;
};

// The lag-1 autocorrelation of a series cut into stretches, each taken less
// its own least-squares line: of the phase, that removes each stretch's
// frequency offset. The stretches' lag-1 products and squares are pooled.
class DetrendedLag
{
public:
    // Closes the stretch before, if any.
    void BeginStretch();
    void Add(double value)
    {
        if (m_count == 0)
            m_first = value;
        else
            m_products += m_last * value;
        m_sum += value;
        m_indexed += static_cast<double>(m_count) * value;
        m_squares += value * value;
        m_last = value;
        ++m_count;
    }
    // r1 = sum e_k e_k+1 / sum e_k^2 over the residuals e of every stretch of
    // three values or more; NaN when none has any spread.
    double Lag1() const;

private:
    struct Residuals
    {
        double spread = 0;     // sum e_k^2
        double covariance = 0; // sum e_k e_k+1
    };
    Residuals OpenStretch() const;

    std::int64_t m_count = 0; // of the open stretch, whose sums follow
    double m_sum = 0;
    double m_indexed = 0; // sum k z_k
    double m_squares = 0;
    double m_products = 0; // sum z_k z_k+1
    double m_first = 0;
    double m_last = 0;
    double m_spread = 0; // pooled over the closed stretches
    double m_covariance = 0;
};

// Squared differences of one deviation, pooled over the stretches.
struct Pooled
{
    CompensatedSum squares;
    std::int64_t terms = 0;
};

struct FactorSums
{
    std::int64_t m = 0;
    Pooled adev, oadev, mdev, hdev, ohdev, totdev;
    // TOTDEV's degrees of freedom count the stretches it used and their slots.
    std::int64_t totdevStretches = 0;
    std::int64_t totdevSlots = 0;
    // The non-overlapping averages of m slots, and their first and second
    // differences within each stretch, for the noise type.
    std::array<LagSums, 3> averages;
    // The phase every m slots (the running sum at each average's ends), for
    // telling the PM types apart.
    DetrendedLag phase;
};

// Gathers the sums of factor m over the slots (hertz, NaN a gap, or counts, an
// invalid count a gap), less `reference` hertz.
FactorSums SumsAt(std::span<const SlotPiece<double>> grid, double reference, std::int64_t m);
FactorSums SumsAt(std::span<const SlotPiece<Count>> grid, double reference, std::int64_t m);
// The same for each of `factors`, on up to `threads` threads. Each factor's
// non-overlapping and overlapping sums are passes of their own, so that the
// costly small factors spread over the threads too; every sum is added in
// the same order as by one thread.
std::vector<FactorSums> SumsAt(std::span<const SlotPiece<double>> grid, double reference,
                               std::span<const std::int64_t> factors, int threads);
std::vector<FactorSums> SumsAt(std::span<const SlotPiece<Count>> grid, double reference,
                               std::span<const std::int64_t> factors, int threads);

} // namespace freqcounter::stability::detail
