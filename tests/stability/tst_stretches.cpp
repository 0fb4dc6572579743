// SPDX-License-Identifier: MIT
// The stretch-by-stretch deviations against their definitions written out
// naively here (NIST SP 1065 eqs. 27, 28, 30 and section 5.2.14), against the
// published 9-point set's phase by hand for the time-interval errors, and
// their pooling over stretches.
#include "confidence.h"
#include "stretches.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using namespace freqcounter::stability;

namespace {

using Series = std::vector<double>;

// Park and Miller's generator, as the published 1000-point set is made.
Series Lcg(int count, std::int64_t seed)
{
    Series values;
    std::int64_t n = seed;
    for (int i = 0; i < count; ++i) {
        n = 16807 * n % 2147483647;
        values.push_back(static_cast<double>(n) / 2147483647.0 - 0.5);
    }
    return values;
}

Series Phase(const Series& y, double tau0)
{
    Series x{0};
    for (const double v : y)
        x.push_back(x.back() + v * tau0);
    return x;
}

double Mean(const Series& v, std::size_t from, std::size_t count)
{
    double sum = 0;
    for (std::size_t k = 0; k < count; ++k)
        sum += v[from + k];
    return sum / static_cast<double>(count);
}

// One 3m subsequence: the trend from the means of its halves taken off, the
// 9m extension built, and the mean of its 6m squared second differences of
// m-averages.
double NaiveTotalTerm(const Series& w, int m)
{
    const int size = 3 * m;
    const int half = size / 2;
    const int distance = size - half;
    const double slope =
        (Mean(w, static_cast<std::size_t>(size - half), static_cast<std::size_t>(half)) -
         Mean(w, 0, static_cast<std::size_t>(half))) /
        distance;
    Series detrended;
    for (int k = 0; k < size; ++k)
        detrended.push_back(w[static_cast<std::size_t>(k)] - slope * k);
    Series mirrored(detrended.rbegin(), detrended.rend());
    Series extended = mirrored;
    extended.insert(extended.end(), detrended.begin(), detrended.end());
    extended.insert(extended.end(), mirrored.begin(), mirrored.end());
    double sum = 0;
    for (int j = 0; j < 6 * m; ++j) {
        const auto a = [&](int start) {
            return Mean(extended, static_cast<std::size_t>(start), static_cast<std::size_t>(m));
        };
        const double d = a(j) - 2 * a(j + m) + a(j + 2 * m);
        sum += d * d;
    }
    return sum / (6 * m);
}

struct Sums
{
    double sum = 0;
    double terms = 0;
};

Sums NaiveTotal(const Series& v, int m)
{
    Sums sums;
    for (std::size_t i = 0; i + 3 * static_cast<std::size_t>(m) <= v.size(); ++i) {
        Series w(v.begin() + static_cast<std::ptrdiff_t>(i),
                 v.begin() + static_cast<std::ptrdiff_t>(i) + 3 * m);
        sums.sum += NaiveTotalTerm(w, m);
        sums.terms += 1;
    }
    return sums;
}

Sums NaiveTheo1(const Series& x, int factor)
{
    const auto m = static_cast<std::size_t>(factor);
    Sums sums;
    const std::size_t N = x.size();
    for (std::size_t i = 0; i + m < N; ++i) {
        for (std::size_t delta = 0; delta < m / 2; ++delta) {
            const double t = x[i] - x[i - delta + m / 2] + x[i + m] - x[i + delta + m / 2];
            sums.sum += t * t / static_cast<double>(m / 2 - delta);
        }
        sums.terms += 1;
    }
    return sums;
}

Sums NaiveOadev(const Series& x, int factor)
{
    const auto m = static_cast<std::size_t>(factor);
    Sums sums;
    for (std::size_t i = 0; i + 2 * m < x.size(); ++i) {
        const double d = x[i + 2 * m] - 2 * x[i + m] + x[i];
        sums.sum += d * d;
        sums.terms += 1;
    }
    return sums;
}

Sums Add(Sums a, const Sums& b)
{
    a.sum += b.sum;
    a.terms += b.terms;
    return a;
}

double ValueOf(const std::vector<SeriesPoint>& series, std::int64_t m)
{
    for (const SeriesPoint& point : series) {
        if (point.m == m)
            return point.value;
    }
    return -1;
}

bool Close(double a, double b, double relative = 1e-9)
{
    return std::abs(a - b) <= relative * std::abs(b);
}

SeriesOptions AllFactors()
{
    SeriesOptions options;
    options.spacing = TauSpacing::All;
    options.threads = 2;
    return options;
}

} // namespace

class TestStretches : public QObject
{
    Q_OBJECT

private slots:
    void TotalsMatchTheDefinition_data();
    void TotalsMatchTheDefinition();
    void HtotAtOneIsOverlappingHadamard();
    void Theo1MatchesTheDefinition();
    void TheoBiasRemoval();
    void TimeIntervalErrorsOfThePublishedSet();
    void GapsSplitTheStretches();
    void DegreesOfFreedom_data();
    void DegreesOfFreedom();
    void TooShortGivesNothing();
    void WorkLimitEndsTheSeries();
};

void TestStretches::TotalsMatchTheDefinition_data()
{
    QTest::addColumn<int>("m");
    QTest::addColumn<double>("tau0");
    QTest::newRow("m 1") << 1 << 1.0;
    QTest::newRow("m 2, odd 3m even") << 2 << 1.0;
    QTest::newRow("m 3, 3m odd") << 3 << 0.5;
    QTest::newRow("m 7") << 7 << 2.0;
    QTest::newRow("m 20, the longest") << 20 << 1.0;
}

void TestStretches::TotalsMatchTheDefinition()
{
    QFETCH(int, m);
    QFETCH(double, tau0);
    const Series y = Lcg(60, 1234567890);
    const Series x = Phase(y, tau0);
    const Stretches stretches{tau0, {y}};
    const double tau = m * tau0;

    const Sums phase = NaiveTotal(x, m);
    const double mtot = std::sqrt(phase.sum / (2 * tau * tau * phase.terms));
    const auto mtotSeries = ComputeSeries(Deviation::Mtot, stretches, AllFactors());
    QVERIFY2(Close(ValueOf(mtotSeries, m), mtot),
             qPrintable(QString::number(ValueOf(mtotSeries, m))));
    const auto ttotSeries = ComputeSeries(Deviation::Ttot, stretches, AllFactors());
    QVERIFY(Close(ValueOf(ttotSeries, m), tau / std::sqrt(3.0) * mtot));

    if (m > 1) {
        const Sums frequency = NaiveTotal(y, m);
        const double htot = std::sqrt(frequency.sum / (6 * frequency.terms));
        const auto htotSeries = ComputeSeries(Deviation::Htot, stretches, AllFactors());
        QVERIFY2(Close(ValueOf(htotSeries, m), htot),
                 qPrintable(QString::number(ValueOf(htotSeries, m))));
    }
}

// SP 1065: the overlapping Hadamard deviation stands at m = 1.
void TestStretches::HtotAtOneIsOverlappingHadamard()
{
    const Series y = Lcg(40, 987654321);
    double sum = 0;
    for (std::size_t i = 0; i + 2 < y.size(); ++i) {
        const double d = y[i + 2] - 2 * y[i + 1] + y[i];
        sum += d * d;
    }
    const double ohdev = std::sqrt(sum / (6.0 * static_cast<double>(y.size() - 2)));
    const auto series = ComputeSeries(Deviation::Htot, Stretches{1, {y}}, AllFactors());
    QVERIFY(Close(ValueOf(series, 1), ohdev));
}

void TestStretches::Theo1MatchesTheDefinition()
{
    const Series y = Lcg(80, 42);
    const Series x = Phase(y, 1);
    const auto series = ComputeSeries(Deviation::Theo1, Stretches{1, {y}}, AllFactors());
    QVERIFY(!series.empty());
    QCOMPARE(series.front().m, std::int64_t{10}); // SP 1065: 10 <= m <= N - 1, m even
    QCOMPARE(series.back().m, std::int64_t{80});
    for (const int m : {10, 24, 50, 80}) {
        const Sums theo = NaiveTheo1(x, m);
        const double expected = std::sqrt(theo.sum / (0.75 * theo.terms * m * m));
        QVERIFY2(Close(ValueOf(series, m), expected), qPrintable(QString::number(m)));
        for (const SeriesPoint& point : series) {
            if (point.m == m)
                QCOMPARE(point.tau, 0.75 * m);
        }
    }
}

// TheoBR = Theo1 times the mean of AVAR(9 + 3i) / Theo1(12 + 4i), i = 0 ...
// floor(0.1 N / 3 - 3); TheoH the Allan deviation below 10 % of the run.
void TestStretches::TheoBiasRemoval()
{
    const Series y = Lcg(239, 7); // N = 240 phase points: i = 0 ... 5
    const Series x = Phase(y, 1);
    double ratio = 0;
    for (int i = 0; i <= 5; ++i) {
        const Sums avar = NaiveOadev(x, 9 + 3 * i);
        const Sums theo = NaiveTheo1(x, 12 + 4 * i);
        const double a = avar.sum / (2 * avar.terms * (9.0 + 3 * i) * (9.0 + 3 * i));
        const double t = theo.sum / (0.75 * theo.terms * (12.0 + 4 * i) * (12.0 + 4 * i));
        ratio += a / t / 6;
    }
    const Stretches stretches{1, {y}};
    const auto theo1 = ComputeSeries(Deviation::Theo1, stretches, AllFactors());
    const auto theoBr = ComputeSeries(Deviation::TheoBr, stretches, AllFactors());
    QVERIFY(Close(ValueOf(theoBr, 64), std::sqrt(ratio) * ValueOf(theo1, 64)));

    const auto theoH = ComputeSeries(Deviation::TheoH, stretches, AllFactors());
    // k = 0.1 * 239: the Allan deviation at m = 1 ... 23, TheoBR from 0.75 m >= 23.9.
    const Sums avar = NaiveOadev(x, 4);
    QVERIFY(Close(ValueOf(theoH, 4), std::sqrt(avar.sum / (2 * avar.terms * 16))));
    QCOMPARE(ValueOf(theoH, 30), -1.0); // neither: 30 > 23.9 and 0.75 * 30 < 23.9
    QVERIFY(Close(ValueOf(theoH, 64), ValueOf(theoBr, 64)));
}

// The published 9-point set's phase (SP 1065 section 12), worked by hand:
// MTIE(1) is its largest step, |-96.33333 - 48.55555|.
void TestStretches::TimeIntervalErrorsOfThePublishedSet()
{
    const Series data{892, 809, 823, 798, 671, 644, 883, 903, 677};
    double mean = 0;
    for (const double v : data)
        mean += v / static_cast<double>(data.size());
    Series y;
    for (const double v : data)
        y.push_back(v - mean);
    const Stretches stretches{1, {y}};
    SeriesOptions options = AllFactors();
    const auto mtie = ComputeSeries(Deviation::Mtie, stretches, options);
    QVERIFY(std::abs(ValueOf(mtie, 1) - 144.888889) < 1e-5);
    // The widest window of three: 166.44444, 48.55555, -96.33333.
    QVERIFY(std::abs(ValueOf(mtie, 2) - 262.777778) < 1e-5);
    // TIE rms(1): the rms of the nine steps y(i) - mean.
    double squares = 0;
    for (const double v : y)
        squares += v * v;
    const auto tie = ComputeSeries(Deviation::TieRms, stretches, options);
    QVERIFY(Close(ValueOf(tie, 1), std::sqrt(squares / 9)));
    for (const SeriesPoint& point : mtie) {
        QCOMPARE(point.edf, 0.0); // no published interval
        QCOMPARE(point.low, point.value);
    }
}

// A gap cuts the run: each side's terms are pooled and nothing spans it.
void TestStretches::GapsSplitTheStretches()
{
    const Series a = Lcg(50, 11);
    const Series b = Lcg(37, 13);
    std::vector<double> grid;
    const double f0 = 10e6;
    for (const double v : a)
        grid.push_back(f0 * (1 + 1e-8 * v));
    grid.push_back(std::nan(""));
    grid.push_back(std::nan(""));
    for (const double v : b)
        grid.push_back(f0 * (1 + 1e-8 * v));
    const Stretches stretches = SplitStretches(grid, 1, f0);
    QCOMPARE(stretches.y.size(), std::size_t{2});
    QCOMPARE(stretches.y[1].size(), b.size());

    const int m = 4;
    const Sums pooled =
        Add(NaiveTotal(Phase(stretches.y[0], 1), m), NaiveTotal(Phase(stretches.y[1], 1), m));
    const double expected = std::sqrt(pooled.sum / (2 * 16 * pooled.terms));
    const auto series = ComputeSeries(Deviation::Mtot, stretches, AllFactors());
    QVERIFY(Close(ValueOf(series, m), expected));
    for (const SeriesPoint& point : series) {
        if (point.m == m)
            QCOMPARE(point.terms, std::int64_t{(51 - 12 + 1) + (38 - 12 + 1)});
    }
    // MTIE: the largest of the two sides', never a window across the gap.
    const auto mtie = ComputeSeries(Deviation::Mtie, stretches, AllFactors());
    const auto mtieA = ComputeSeries(Deviation::Mtie, Stretches{1, {stretches.y[0]}}, AllFactors());
    const auto mtieB = ComputeSeries(Deviation::Mtie, Stretches{1, {stretches.y[1]}}, AllFactors());
    QCOMPARE(ValueOf(mtie, 8), std::max(ValueOf(mtieA, 8), ValueOf(mtieB, 8)));
}

void TestStretches::DegreesOfFreedom_data()
{
    QTest::addColumn<int>("deviation");
    QTest::addColumn<int>("noise");
    QTest::addColumn<int>("m");
    QTest::addColumn<double>("edf");
    // N = 1001 phase points, 1000 readings.
    // MTOT: b N / m - c (SP 1065 table 11).
    QTest::newRow("MTOT white FM") << int(Deviation::Mtot) << 0 << 8 << 1.10 * 1001 / 8 - 1.2;
    QTest::newRow("MTOT random walk FM")
        << int(Deviation::Mtot) << -2 << 64 << 0.75 * 1001 / 64 - 0.31;
    QTest::newRow("TTOT as MTOT") << int(Deviation::Ttot) << 2 << 8 << 1.90 * 1001 / 8 - 2.1;
    // HTOT from m = 16: (T / tau) / (b0 + b1 tau / T).
    QTest::newRow("HTOT flicker FM")
        << int(Deviation::Htot) << -1 << 32 << (1000.0 / 32) / (0.868 + 1.140 * 32 / 1000.0);
    // Theo1 white FM, r = 0.75 m: ((4.1 N + 0.8) / r - (3.1 N + 6.5) / N) r^1.5 / (r^1.5 + 5.2).
    QTest::newRow("Theo1 white FM") << int(Deviation::Theo1) << 0 << 16
                                    << ((4.1 * 1001 + 0.8) / 12 - (3.1 * 1001 + 6.5) / 1001) *
                                           (std::pow(12, 1.5) / (std::pow(12, 1.5) + 5.2));
}

void TestStretches::DegreesOfFreedom()
{
    QFETCH(int, deviation);
    QFETCH(int, noise);
    QFETCH(int, m);
    QFETCH(double, edf);
    SeriesOptions options = AllFactors();
    options.spacing = TauSpacing::Octave;
    options.noiseAt = [noise](double) { return static_cast<Noise>(noise); };
    const auto series =
        ComputeSeries(static_cast<Deviation>(deviation), Stretches{1, {Lcg(1000, 5)}}, options);
    bool found = false;
    for (const SeriesPoint& point : series) {
        if (point.m != m)
            continue;
        found = true;
        QVERIFY2(std::abs(point.edf - edf) < 1e-9 * edf, qPrintable(QString::number(point.edf)));
        const Interval interval = ConfidenceInterval(point.value, point.edf, options.confidence);
        QCOMPARE(point.low, interval.low);
        QCOMPARE(point.high, interval.high);
        QVERIFY(point.low < point.value && point.value < point.high);
        QCOMPARE(int(point.noise), noise);
    }
    QVERIFY(found);
}

void TestStretches::TooShortGivesNothing()
{
    const Stretches stretches{1, {Lcg(5, 3)}};
    QVERIFY(ComputeSeries(Deviation::Theo1, stretches, AllFactors()).empty());
    QVERIFY(ComputeSeries(Deviation::TheoH, stretches, AllFactors()).empty());
    QCOMPARE(ComputeSeries(Deviation::Mtot, stretches, AllFactors()).size(), std::size_t{2});
    QVERIFY(ComputeSeries(Deviation::Mtot, Stretches{1, {}}, AllFactors()).empty());
}

// MTOT's factor m costs about 27 m (n - 3m): 200 readings, a limit of 20000
// keeps m = 1 (5319), 2 (10476), 4 (20304 is past it) no more.
void TestStretches::WorkLimitEndsTheSeries()
{
    SeriesOptions options;
    options.workLimit = 20000;
    const auto series = ComputeSeries(Deviation::Mtot, Stretches{1, {Lcg(200, 3)}}, options);
    QCOMPARE(series.size(), std::size_t{2});
    QCOMPARE(series.back().m, std::int64_t{2});
    options.workLimit = 1e12;
    QCOMPARE(ComputeSeries(Deviation::Mtot, Stretches{1, {Lcg(200, 3)}}, options).size(),
             std::size_t{7}); // 1 ... 64: N / 3 = 67
}

QTEST_APPLESS_MAIN(TestStretches)
#include "tst_stretches.moc"
