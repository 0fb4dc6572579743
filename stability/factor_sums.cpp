// SPDX-License-Identifier: MIT
#include "factor_sums.h"

#include "parallel_for.h"

#include <cmath>
#include <limits>
#include <vector>

namespace freqcounter::stability::detail {

double LagSums::Lag1() const
{
    if (m_pairs < 1)
        return std::numeric_limits<double>::quiet_NaN();
    const double n = static_cast<double>(m_count);
    const double mean = m_sum / n;
    const double spread = m_squares - n * mean * mean;
    if (!(spread > 0))
        return std::numeric_limits<double>::quiet_NaN();
    const double covariance =
        m_products - mean * (m_firsts + m_seconds) + static_cast<double>(m_pairs) * mean * mean;
    return covariance / spread;
}

double LagSums::Variance() const
{
    if (m_count < 2)
        return 0;
    const double n = static_cast<double>(m_count);
    const double mean = m_sum / n;
    return std::max(0.0, (m_squares - n * mean * mean) / (n - 1));
}

void DetrendedLag::BeginStretch()
{
    const Residuals closed = OpenStretch();
    m_spread += closed.spread;
    m_covariance += closed.covariance;
    m_count = 0;
    m_sum = m_indexed = m_squares = m_products = m_first = m_last = 0;
}

// The line a + b k fitted to z_0 .. z_K; the residuals' sums follow from the
// stretch's sums, so that no value need be kept.
DetrendedLag::Residuals DetrendedLag::OpenStretch() const
{
    if (m_count < 3)
        return {};
    const double n = static_cast<double>(m_count);
    const double last = n - 1; // K
    const double indices = last * n / 2;
    const double indexSquares = last * n * (2 * last + 1) / 6;
    const double b = (m_indexed - indices * m_sum / n) / (indexSquares - indices * indices / n);
    const double a = (m_sum - b * indices) / n;
    Residuals residuals;
    residuals.spread = m_squares - a * m_sum - b * m_indexed;
    // sum over k < K of (z_k - a - b k)(z_k+1 - a - b (k + 1)).
    const double firsts = m_sum - m_last;                   // sum z_k, k < K
    const double firstsIndexed = m_indexed - last * m_last; // sum k z_k, k < K
    const double seconds = m_sum - m_first;                 // sum z_k+1
    const double secondsIndexed = m_indexed - seconds;      // sum k z_k+1
    const double t1 = (last - 1) * last / 2;                // sum k, k < K
    const double t2 = (last - 1) * last * (2 * last - 1) / 6;
    const double line = last * a * a + 2 * a * b * t1 + b * b * t2 + a * b * last + b * b * t1;
    residuals.covariance = m_products - ((a + b) * firsts + b * firstsIndexed) -
                           (a * seconds + b * secondsIndexed) + line;
    if (!(residuals.spread > 0))
        return {};
    return residuals;
}

double DetrendedLag::Lag1() const
{
    const Residuals open = OpenStretch();
    const double spread = m_spread + open.spread;
    if (!(spread > 0))
        return std::numeric_limits<double>::quiet_NaN();
    return (m_covariance + open.covariance) / spread;
}

namespace {

// One stretch of readings: y(i) is slot i of the stretch, less the reference.
template <typename Sample> class Stretch
{
public:
    Stretch(const Sample* first, std::int64_t length, double reference)
        : m_first(first), m_length(length), m_reference(reference)
    {
    }
    std::int64_t Length() const { return m_length; }
    double operator()(std::int64_t i) const
    {
        return static_cast<double>(m_first[i]) - m_reference;
    }

private:
    const Sample* m_first;
    std::int64_t m_length;
    double m_reference;
};

// What a pass over the slots adds up. The non-overlapping averages' sums
// fall in four parts, each its own pass for the small factors (where an
// average is a slot or two, they cost more than the sums of the slots), one
// pass for the others; the overlapping terms are a pass of their own.
enum Part : unsigned
{
    Averages = 1,          // the averages
    Phases = 2,            // the phase every m slots
    FirstDifferences = 4,  // ADEV's terms and the averages' first differences
    SecondDifferences = 8, // HDEV's terms and the averages' second differences
    Overlapping = 16,      // OADEV, MDEV, OHDEV and TOTDEV
};
constexpr unsigned AllAverages = Averages | Phases | FirstDifferences | SecondDifferences;
// Below this factor the averages' parts are passes of their own.
constexpr std::int64_t SplitAveragesBelow = 16;

// The non-overlapping sums S_k of m slots from the stretch's start: ADEV's
// and HDEV's terms are their first and second differences (m times those of
// the averages), and the noise type is read from the averages S_k / m and
// their differences. Only the sums of `parts`; the others are not touched.
// A loop of its own for each set of parts, the sums kept in registers.
template <unsigned Parts, typename Sample>
void AddAverages(const Stretch<Sample>& y, std::int64_t m, FactorSums& sums)
{
    constexpr bool level = (Parts & Averages) != 0;
    constexpr bool phased = (Parts & Phases) != 0;
    constexpr bool first = (Parts & FirstDifferences) != 0;
    constexpr bool second = (Parts & SecondDifferences) != 0;
    if constexpr (level)
        sums.averages[0].BeginStretch();
    if constexpr (phased) {
        sums.phase.BeginStretch();
        sums.phase.Add(0);
    }
    if constexpr (first)
        sums.averages[1].BeginStretch();
    if constexpr (second)
        sums.averages[2].BeginStretch();
    // Worked on here and put back at the end, so that the sums stay in
    // registers.
    std::array<LagSums, 3> averages = sums.averages;
    DetrendedLag phases = sums.phase;
    const double scale = 1 / static_cast<double>(m);
    double phase = 0;
    double previous = 0;
    double previousDifference = 0;
    double adev = 0;
    double hdev = 0;
    const std::int64_t count = y.Length() / m;
    for (std::int64_t k = 0; k < count; ++k) {
        // Four partial sums, so that the additions need not wait on each other.
        std::array<double, 4> part{};
        const std::int64_t end = (k + 1) * m;
        std::int64_t i = k * m;
        for (; i + 4 <= end; i += 4) {
            for (std::int64_t lane = 0; lane < 4; ++lane)
                part[static_cast<std::size_t>(lane)] += y(i + lane);
        }
        for (; i < end; ++i)
            part[0] += y(i);
        const double sum = (part[0] + part[1]) + (part[2] + part[3]);
        if constexpr (level)
            averages[0].Add(sum * scale);
        if constexpr (phased) {
            phase += sum;
            phases.Add(phase);
        }
        if (k >= 1) {
            const double difference = sum - previous;
            if constexpr (first) {
                adev += difference * difference;
                averages[1].Add(difference * scale);
            }
            if constexpr (second) {
                if (k >= 2) {
                    const double secondDifference = difference - previousDifference;
                    hdev += secondDifference * secondDifference;
                    averages[2].Add(secondDifference * scale);
                }
            }
            previousDifference = difference;
        }
        previous = sum;
    }
    sums.averages = averages;
    sums.phase = phases;
    if constexpr (first) {
        sums.adev.squares.Add(adev);
        sums.adev.terms += std::max<std::int64_t>(0, count - 1);
    }
    if constexpr (second) {
        sums.hdev.squares.Add(hdev);
        sums.hdev.terms += std::max<std::int64_t>(0, count - 2);
    }
}

// Running phases: P(k) is the sum of y(0 .. k-1). The cursors c0 .. c3 hold
// P(j), P(j + m), P(j + 2m), P(j + 3m) as j steps through the stretch, each
// summing in the same order, so that they agree exactly where they meet.
struct Cursors
{
    double c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    double pm = 0;    // P(m)
    double inner = 0; // MDEV's sum of m second differences at j
};

// P(m), P(2m), P(3m) where the stretch has them, and MDEV's first inner sum:
// sum over i < m of P(i + 2m) - 2 P(i + m) + P(i).
template <typename Sample> Cursors StartCursors(const Stretch<Sample>& y, std::int64_t m)
{
    const std::int64_t n = y.Length();
    Cursors c;
    double p = 0;
    double first = 0, second = 0, third = 0;
    for (std::int64_t k = 0; k < m; ++k) {
        first += p;
        p += y(k);
    }
    c.c1 = c.pm = p;
    for (std::int64_t k = m; k < 2 * m; ++k) {
        second += p;
        p += y(k);
    }
    c.c2 = p;
    for (std::int64_t k = 2 * m; k < 3 * m && k <= n; ++k) {
        third += p;
        if (k < n)
            p += y(k);
    }
    c.c3 = p;
    c.inner = first - 2 * second + third;
    return c;
}

// Every start j with the four cursors in the stretch (j <= n - 3m): the
// overlapping Allan, Hadamard and modified Allan terms at j.
// D = P(j+2m) - 2P(j+m) + P(j) is m times the difference of two averages,
// H = D(j+m) - D(j) their second difference; MDEV's inner sum steps by H.
// Squares are summed in blocks of plain additions, each block then added to
// the compensated totals: the loop stays fast and the rounding small.
template <typename Sample>
void SumFourCursors(const Stretch<Sample>& y, std::int64_t m, Cursors& c, FactorSums& sums,
                    CompensatedSum& stretchOadev)
{
    constexpr std::int64_t block = 4096;
    const std::int64_t last = y.Length() - 3 * m;
    double c0 = c.c0, c1 = c.c1, c2 = c.c2, c3 = c.c3, inner = c.inner;
    std::int64_t j = 0;
    double oadev = 0, ohdev = 0, mdev = 0;
    const auto terms = [&] {
        const double d = c2 - 2 * c1 + c0;
        const double h = c3 - 3 * (c2 - c1) - c0;
        oadev += d * d;
        ohdev += h * h;
        mdev += inner * inner;
        inner += h;
    };
    const auto flush = [&] {
        stretchOadev.Add(oadev);
        sums.ohdev.squares.Add(ohdev);
        sums.mdev.squares.Add(mdev);
        oadev = ohdev = mdev = 0;
    };
    // All but the last start move c3 too; the last leaves it at P(n).
    while (j < last) {
        const std::int64_t end = std::min(last, j + block);
        for (; j < end; ++j) {
            terms();
            c0 += y(j);
            c1 += y(j + m);
            c2 += y(j + 2 * m);
            c3 += y(j + 3 * m);
        }
        flush();
    }
    terms();
    c0 += y(j);
    c1 += y(j + m);
    c2 += y(j + 2 * m);
    flush();
    c = {c0, c1, c2, c3, c.pm, inner};
}

// The starts past the Hadamard terms (n - 3m < j <= n - 2m): Allan terms
// only. Leaves c1 = P(n - m) and c2 = P(n) for TOTDEV's right end.
template <typename Sample>
void SumThreeCursors(const Stretch<Sample>& y, std::int64_t m, Cursors& c,
                     CompensatedSum& stretchOadev)
{
    const std::int64_t n = y.Length();
    const std::int64_t first = std::max<std::int64_t>(0, n - 3 * m + 1);
    const std::int64_t last = n - 2 * m;
    double oadev = 0;
    for (std::int64_t j = first; j <= last; ++j) {
        const double d = c.c2 - 2 * c.c1 + c.c0;
        oadev += d * d;
        if (j == last)
            break;
        c.c0 += y(j);
        c.c1 += y(j + m);
        c.c2 += y(j + 2 * m);
    }
    stretchOadev.Add(oadev);
}

// TOTDEV's terms whose reach passes an end of the stretch, where the phase
// is reflected: x*(-k) = 2 x(0) - x(k) and x*(n + k) = 2 x(n) - x(n - k),
// with x(0) = 0. Left: i = 1 .. m-1, -P(m-i) - 2P(i) + P(i+m); right:
// i = n - k for k = 1 .. m-1, P(n-k-m) - 2P(n-k) + 2P(n) - P(n-m+k).
template <typename Sample>
double ReflectedSquares(const Stretch<Sample>& y, std::int64_t m, const Cursors& c)
{
    const std::int64_t n = y.Length();
    CompensatedSum squares;
    double a = 0, b = c.pm, e = c.pm;
    for (std::int64_t i = 1; i < m; ++i) {
        a += y(i - 1);
        b += y(m + i - 1);
        e -= y(m - i);
        const double t = -e - 2 * a + b;
        squares.Add(t * t);
    }
    double u = c.c2, v = c.c1, w = c.c1;
    for (std::int64_t k = 1; k < m; ++k) {
        u -= y(n - k);
        v -= y(n - m - k);
        w += y(n - m + k - 1);
        const double t = v - 2 * u + 2 * c.c2 - w;
        squares.Add(t * t);
    }
    return squares.Value();
}

template <typename Sample>
void AddOverlapping(const Stretch<Sample>& y, std::int64_t m, FactorSums& sums)
{
    const std::int64_t n = y.Length();
    if (n < 2 * m)
        return;
    Cursors c = StartCursors(y, m);
    CompensatedSum stretchOadev;
    if (n >= 3 * m)
        SumFourCursors(y, m, c, sums, stretchOadev);
    if (n >= 3 * m - 1) {
        sums.mdev.squares.Add(c.inner * c.inner);
        sums.mdev.terms += n - 3 * m + 2;
    }
    if (n >= 3 * m)
        sums.ohdev.terms += n - 3 * m + 1;
    SumThreeCursors(y, m, c, stretchOadev);
    sums.oadev.terms += n - 2 * m + 1;
    sums.oadev.squares.Add(stretchOadev.Value());
    sums.totdev.squares.Add(stretchOadev.Value());
    sums.totdev.squares.Add(ReflectedSquares(y, m, c));
    sums.totdev.terms += n - 1;
    ++sums.totdevStretches;
    sums.totdevSlots += n;
}

// One pass of factor m over the slots' stretches, adding the sums of Parts
// (the overlapping terms, or some of the averages').
template <unsigned Parts, typename Sample>
void AddPass(std::span<const SlotPiece<Sample>> grid, double reference, std::int64_t m,
             FactorSums& sums)
{
    for (const SlotPiece<Sample>& piece : grid) {
        const auto size = static_cast<std::int64_t>(piece.values.size());
        std::int64_t i = 0;
        while (i < size) {
            while (i < size && IsGap(piece.values[static_cast<std::size_t>(i)]))
                ++i;
            const std::int64_t start = i;
            while (i < size && !IsGap(piece.values[static_cast<std::size_t>(i)]))
                ++i;
            if (i == start)
                continue;
            const Stretch<Sample> y(piece.values.data() + start, i - start, reference);
            if constexpr (Parts == Overlapping)
                AddOverlapping(y, m, sums);
            else
                AddAverages<Parts>(y, m, sums);
        }
    }
}

// The sums of `parts` from a pass into `sums`.
void TakeParts(FactorSums& sums, unsigned parts, const FactorSums& pass)
{
    if ((parts & Averages) != 0)
        sums.averages[0] = pass.averages[0];
    if ((parts & Phases) != 0)
        sums.phase = pass.phase;
    if ((parts & FirstDifferences) != 0) {
        sums.averages[1] = pass.averages[1];
        sums.adev = pass.adev;
    }
    if ((parts & SecondDifferences) != 0) {
        sums.averages[2] = pass.averages[2];
        sums.hdev = pass.hdev;
    }
    if ((parts & Overlapping) != 0) {
        sums.oadev = pass.oadev;
        sums.mdev = pass.mdev;
        sums.ohdev = pass.ohdev;
        sums.totdev = pass.totdev;
        sums.totdevStretches = pass.totdevStretches;
        sums.totdevSlots = pass.totdevSlots;
    }
}

template <typename Sample>
std::vector<FactorSums> Sums(std::span<const SlotPiece<Sample>> grid, double reference,
                             std::span<const std::int64_t> factors, int threads)
{
    // Every factor's passes, the costliest first so that the last to finish
    // are short ones: the small factors' averages, then the overlapping
    // terms, then the other averages. Which passes there are depends on the
    // factors alone, never on the threads.
    using Adding = void (*)(std::span<const SlotPiece<Sample>>, double, std::int64_t, FactorSums&);
    struct Pass
    {
        std::size_t factor = 0;
        unsigned parts = 0;
        Adding add = nullptr;
        FactorSums sums;
    };
    std::vector<Pass> passes;
    for (std::size_t f = 0; f < factors.size(); ++f) {
        if (factors[f] < SplitAveragesBelow) {
            passes.push_back({f, Averages, &AddPass<Averages, Sample>, {}});
            passes.push_back({f, Phases, &AddPass<Phases, Sample>, {}});
            passes.push_back({f, FirstDifferences, &AddPass<FirstDifferences, Sample>, {}});
            passes.push_back({f, SecondDifferences, &AddPass<SecondDifferences, Sample>, {}});
        }
    }
    for (std::size_t f = 0; f < factors.size(); ++f)
        passes.push_back({f, Overlapping, &AddPass<Overlapping, Sample>, {}});
    for (std::size_t f = 0; f < factors.size(); ++f) {
        if (factors[f] >= SplitAveragesBelow)
            passes.push_back({f, AllAverages, &AddPass<AllAverages, Sample>, {}});
    }
    ParallelFor(passes.size(), threads, [&](std::size_t p) {
        Pass& pass = passes[p];
        pass.add(grid, reference, factors[pass.factor], pass.sums);
    });
    std::vector<FactorSums> sums(factors.size());
    for (std::size_t f = 0; f < factors.size(); ++f)
        sums[f].m = factors[f];
    for (const Pass& pass : passes)
        TakeParts(sums[pass.factor], pass.parts, pass.sums);
    return sums;
}

} // namespace

FactorSums SumsAt(std::span<const SlotPiece<double>> grid, double reference, std::int64_t m)
{
    return std::move(Sums(grid, reference, std::span(&m, 1), 1).front());
}

FactorSums SumsAt(std::span<const SlotPiece<Count>> grid, double reference, std::int64_t m)
{
    return std::move(Sums(grid, reference, std::span(&m, 1), 1).front());
}

std::vector<FactorSums> SumsAt(std::span<const SlotPiece<double>> grid, double reference,
                               std::span<const std::int64_t> factors, int threads)
{
    return Sums(grid, reference, factors, threads);
}

std::vector<FactorSums> SumsAt(std::span<const SlotPiece<Count>> grid, double reference,
                               std::span<const std::int64_t> factors, int threads)
{
    return Sums(grid, reference, factors, threads);
}

} // namespace freqcounter::stability::detail
