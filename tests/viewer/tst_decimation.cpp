// SPDX-License-Identifier: MIT
#include "decimation.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <numeric>

using namespace freqcounter::viewer;

class TestDecimation : public QObject
{
    Q_OBJECT

private slots:
    void aHistogramCountsEveryReadingInRange_data();
    void aHistogramCountsEveryReadingInRange();
    void thePhaseStartsAtZeroInEachStretch_data();
    void thePhaseStartsAtZeroInEachStretch();
    void noPhaseWithoutF0();
    void thePhaseShownIsThinnedToItsColumns_data();
    void thePhaseShownIsThinnedToItsColumns();
};

void TestDecimation::aHistogramCountsEveryReadingInRange_data()
{
    QTest::addColumn<int>("spread");   // hertz between the lowest and highest
    QTest::addColumn<double>("width"); // of a bin
    QTest::newRow("a few hertz: a bin each") << 12 << 1.0;
    QTest::newRow("200 hertz: still a bin each") << 199 << 1.0;
    QTest::newRow("300 hertz: two to a bin") << 300 << 2.0;
    QTest::newRow("a kilohertz: ten to a bin") << 1500 << 10.0;
}

// Each reading from the first second to the tenth in its bin, the bins
// centred on whole hertz (the counter's steps), none beyond.
void TestDecimation::aHistogramCountsEveryReadingInRange()
{
    QFETCH(int, spread);
    QFETCH(double, width);
    ReadingSeries series;
    constexpr double Start = 1.8e9;
    for (int i = 0; i < 2000; ++i)
        series.AddReading(Start + i * 0.01,
                          static_cast<std::uint32_t>(5000 + (i * 7919) % (spread + 1)));
    const ReadingHistogram counted = CountReadings(series, Start + 1, Start + 10);
    // Readings 100 to 1000, both ends in.
    QCOMPARE(counted.readings, 901);
    QCOMPARE(counted.width, width);
    QCOMPARE(std::accumulate(counted.counts.cbegin(), counted.counts.cend(), 0.0), 901.0);
    QVERIFY(counted.counts.size() <= MostBins);
    double lowest = 1e9;
    double highest = 0;
    for (int i = 100; i <= 1000; ++i) {
        lowest = std::min(lowest, double(5000 + (i * 7919) % (spread + 1)));
        highest = std::max(highest, double(5000 + (i * 7919) % (spread + 1)));
    }
    // The lowest and highest readings in the first and last bins.
    QVERIFY(counted.low <= lowest && counted.low > lowest - width);
    QVERIFY(counted.low + double(counted.counts.size()) * counted.width > highest);
    QVERIFY(counted.counts.constFirst() > 0 && counted.counts.constLast() > 0);
    // Bins a hertz wide: the lowest bin holds the readings of the lowest frequency.
    if (width == 1) {
        double atLowest = 0;
        for (int i = 100; i <= 1000; ++i)
            atLowest += double(5000 + (i * 7919) % (spread + 1)) == lowest ? 1 : 0;
        QCOMPARE(counted.counts.constFirst(), atLowest);
    }
    QCOMPARE(CountReadings(series, Start + 100, Start + 200).readings, 0);
}

void TestDecimation::thePhaseStartsAtZeroInEachStretch_data()
{
    QTest::addColumn<QString>("between"); // what parts the two stretches
    QTest::newRow("nothing: one stretch") << QString();
    QTest::newRow("a gap row") << QStringLiteral("gap");
    QTest::newRow("another run") << QStringLiteral("run");
    QTest::newRow("a silence") << QStringLiteral("silence");
}

// Ten readings 1 Hz above f0 = 1000 Hz, then five 1 Hz below, a tenth of a
// second apart: x grows by 1e-4 s a reading, then falls by as much; after a
// break it starts at 0 again, the line broken there.
void TestDecimation::thePhaseStartsAtZeroInEachStretch()
{
    QFETCH(QString, between);
    constexpr double Start = 1.8e9;
    constexpr double Tau0 = 0.1;
    ReadingSeries series;
    double t = Start;
    for (int i = 0; i < 10; ++i, t += Tau0)
        series.AddReading(t, 1001);
    if (between == u"gap")
        series.AddGap(t);
    else if (between == u"run")
        series.AddRun(false);
    else if (between == u"silence")
        t += 60;
    for (int i = 0; i < 5; ++i, t += Tau0)
        series.AddReading(t, 999);
    const PhaseSeries phase = PhaseOf(series, 1000);
    const bool broken = !between.isEmpty();
    QCOMPARE(phase.times.size(), phase.phases.size());
    QCOMPARE(phase.times.size(), broken ? 18 : 16);
    QCOMPARE(phase.phases[0], 0.0);
    QCOMPARE(phase.times[0], Start);
    QVERIFY(qAbs(phase.phases[10] - 10 * 1e-3 * Tau0) < 1e-12);
    QVERIFY(std::is_sorted(phase.times.cbegin(), phase.times.cend()));
    if (broken) {
        QVERIFY(std::isnan(phase.phases[11]));
        QCOMPARE(phase.phases[12], 0.0);
        QCOMPARE(phase.times[12], series.Time(10));
        QVERIFY(qAbs(phase.phases.constLast() + 5 * 1e-3 * Tau0) < 1e-12);
    } else {
        QCOMPARE(std::count_if(phase.phases.cbegin(), phase.phases.cend(),
                               [](double x) { return std::isnan(x); }),
                 0);
        QVERIFY(qAbs(phase.phases.constLast() - 5 * 1e-3 * Tau0) < 1e-12);
    }
}

void TestDecimation::noPhaseWithoutF0()
{
    ReadingSeries series;
    for (int i = 0; i < 10; ++i)
        series.AddReading(1.8e9 + i * 0.1, 1001);
    QVERIFY(PhaseOf(series, 0).times.isEmpty());
    QVERIFY(PhaseOf(ReadingSeries(), 1000).times.isEmpty());
    QCOMPARE(PhaseOf(series, 1000).times.size(), 11);
}

void TestDecimation::thePhaseShownIsThinnedToItsColumns_data()
{
    QTest::addColumn<double>("from"); // of the readings' span, 0..1
    QTest::addColumn<double>("to");
    QTest::newRow("the whole run") << -0.01 << 1.01;
    QTest::newRow("zoomed into the middle") << 0.4 << 0.45;
    QTest::newRow("zoomed across a gap") << 0.48 << 0.53;
}

// Over a view of 100 columns at most four points a column (and the breaks'),
// each one of the points every reading gives, the lowest and the highest of
// every column among them; the phase at the view's start summed from its
// stretch's start, not from the view's.
void TestDecimation::thePhaseShownIsThinnedToItsColumns()
{
    QFETCH(double, from);
    QFETCH(double, to);
    constexpr double Start = 1.8e9;
    constexpr double Tau0 = 0.1;
    ReadingSeries series;
    double t = Start;
    for (int i = 0; i < 100'000; ++i, t += Tau0) {
        if (i == 50'000)
            series.AddGap(t);
        series.AddReading(t, 1000 + static_cast<std::uint32_t>(i * 7919 % 11));
    }
    const double span = t - Start;
    const double begin = Start + from * span;
    const double end = Start + to * span;
    constexpr int Columns = 100;
    const PhaseSeries every = PhaseOf(series, 1005);
    const PhaseSeries shown = PhaseOf(series, 1005, begin, end, Columns);
    QVERIFY(!shown.times.isEmpty());
    QVERIFY2(shown.times.size() <= 4 * (Columns + 2) + 4,
             qPrintable(QString::number(shown.times.size())));
    // Each shown point is the one every reading gives at its time.
    qsizetype at = 0;
    for (qsizetype i = 0; i < shown.times.size(); ++i) {
        while (at < every.times.size() &&
               (every.times[at] < shown.times[i] ||
                (every.times[at] == shown.times[i] &&
                 std::isnan(every.phases[at]) != std::isnan(shown.phases[i]))))
            ++at;
        QVERIFY2(at < every.times.size(), qPrintable(QString::number(i)));
        if (!std::isnan(shown.phases[i]))
            QVERIFY2(std::abs(every.phases[at] - shown.phases[i]) < 1e-12,
                     qPrintable(QString::number(i)));
    }
    // Each column's extremes are there.
    for (int column = 0; column < Columns; ++column) {
        const double left = begin + (end - begin) * column / Columns;
        const double right = begin + (end - begin) * (column + 1) / Columns;
        double low = qInf();
        double high = -qInf();
        for (qsizetype i = 0; i < every.times.size(); ++i) {
            if (every.times[i] >= left && every.times[i] < right && !std::isnan(every.phases[i])) {
                low = std::min(low, every.phases[i]);
                high = std::max(high, every.phases[i]);
            }
        }
        if (std::isinf(low))
            continue;
        QVERIFY(std::find(shown.phases.cbegin(), shown.phases.cend(), low) != shown.phases.cend());
        QVERIFY(std::find(shown.phases.cbegin(), shown.phases.cend(), high) != shown.phases.cend());
    }
}

QTEST_APPLESS_MAIN(TestDecimation)
#include "tst_decimation.moc"
