// SPDX-License-Identifier: MIT
#include "reading_series.h"

#include "decimation.h"
#include "deviation_table.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace freqcounter::viewer;

namespace {

constexpr double Start = 1797941111.0;
constexpr double Tau0 = 0.025;

// `n` readings Tau0 apart from `from`, counts 5000 + i % 7.
void AddReadings(ReadingSeries& series, int n, double from = Start, int first = 0)
{
    for (int i = 0; i < n; ++i)
        series.AddReading(from + (first + i) * Tau0, 5000u + static_cast<uint>((first + i) % 7));
}

} // namespace

class TestReadingSeries : public QObject
{
    Q_OBJECT

private slots:
    void storesAcrossChunks();
    void aCopyKeepsItsReadingsWhileEitherGrows_data();
    void aCopyKeepsItsReadingsWhileEitherGrows();
    void breaks_data();
    void breaks();
    void frameIntervalIsTheTypicalOne();
    void decimationKeepsEachColumnsExtremes();
    void decimationBreaksTheLineAtGaps();
    void decimationOfAStretch();
    void gridLeavesEmptySlots_data();
    void gridLeavesEmptySlots();
    void truncateTakesTheTailBackOut_data();
    void truncateTakesTheTailBackOut();
    void truncateAcrossChunks();
};

void TestReadingSeries::storesAcrossChunks()
{
    ReadingSeries series;
    const int n = 200'000; // beyond three chunks
    AddReadings(series, n);
    QCOMPARE(series.Size(), n);
    for (const int i : {0, 65'535, 65'536, 131'072, n - 1}) {
        QCOMPARE(series.Time(i), Start + i * Tau0);
        QCOMPARE(series.Frequency(i), 5000.0f + static_cast<float>(i % 7));
    }
    QCOMPARE(series.LowerBound(Start + 100'000 * Tau0), 100'000);
    QCOMPARE(series.LowerBound(Start - 1), 0);
    QCOMPARE(series.LowerBound(Start + n), n);
    // Twelve bytes a reading, in whole chunks.
    QVERIFY(series.BytesHeld() <= 4 * 65'536 * 12 + 4096);
}

void TestReadingSeries::breaks_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("reason"); // -1: no break
    QTest::addColumn<bool>("plotted");
    QTest::newRow("gap row") << "gap" << static_cast<int>(ReadingSeries::BreakReason::Gap) << true;
    QTest::newRow("new run") << "run" << static_cast<int>(ReadingSeries::BreakReason::NewRun)
                             << true;
    QTest::newRow("out-of-range frame")
        << "out" << static_cast<int>(ReadingSeries::BreakReason::OutOfRange) << false;
    QTest::newRow("two intervals of silence")
        << "short" << static_cast<int>(ReadingSeries::BreakReason::OutOfRange) << false;
    QTest::newRow("a minute of silence")
        << "long" << static_cast<int>(ReadingSeries::BreakReason::Silence) << true;
    QTest::newRow("none") << "none" << -1 << false;
}

void TestReadingSeries::breaks()
{
    QFETCH(QString, what);
    QFETCH(int, reason);
    QFETCH(bool, plotted);
    ReadingSeries series;
    series.AddRun(false);
    AddReadings(series, 100);
    const double next = Start + 100 * Tau0;
    // Where the readings go on, in frame intervals after `next`.
    double resume = 1;
    if (what == QLatin1String("gap"))
        series.AddGap(next);
    else if (what == QLatin1String("run"))
        series.AddRun(true);
    else if (what == QLatin1String("out"))
        series.AddOutOfRange(next, 0);
    else if (what == QLatin1String("short"))
        resume = 1;
    else if (what == QLatin1String("long"))
        resume = 60 / Tau0;
    else
        resume = 0;
    AddReadings(series, 100, next + resume * Tau0 - 100 * Tau0, 100);
    if (reason < 0) {
        QVERIFY(series.Breaks().empty());
        return;
    }
    QCOMPARE(series.Breaks().size(), 1u);
    QCOMPARE(series.Breaks()[0].index, 100);
    QCOMPARE(static_cast<int>(series.Breaks()[0].reason), reason);
    QCOMPARE(ReadingSeries::BreaksPlot(series.Breaks()[0].reason), plotted);
}

void TestReadingSeries::frameIntervalIsTheTypicalOne()
{
    // One frame in six out of range, and a 10 s pause: the interval is still
    // the counter's 25 ms, not the mean over the holes.
    ReadingSeries series;
    for (int i = 0; i < 600; ++i) {
        const double time = Start + i * Tau0 + (i >= 300 ? 10.0 : 0.0);
        if (i % 6 == 5)
            series.AddOutOfRange(time, 0);
        else
            series.AddReading(time, 5000);
    }
    QCOMPARE(series.FrameInterval(), Tau0);
    QCOMPARE(series.OutOfRange(), 100);
    QCOMPARE(series.Frames(), 600);
}

void TestReadingSeries::decimationKeepsEachColumnsExtremes()
{
    ReadingSeries series;
    AddReadings(series, 100'000);
    // A spike in the middle of a column must show however many readings share it.
    series.AddReading(Start + 100'000 * Tau0, 9000);
    AddReadings(series, 1000, Start, 100'001);
    const double end = series.Time(series.Size() - 1);
    const int columns = 500;
    const DecimatedSeries drawn = DecimateMinMax(series, Start, end, columns);
    QVERIFY(drawn.times.size() <= 4 * (columns + 2));
    QCOMPARE(drawn.maximum, 9000.0);
    QCOMPARE(drawn.minimum, 5000.0);
    for (qsizetype i = 1; i < drawn.times.size(); ++i)
        QVERIFY(drawn.times[i] >= drawn.times[i - 1]);
}

void TestReadingSeries::decimationBreaksTheLineAtGaps()
{
    ReadingSeries series;
    AddReadings(series, 1000);
    series.AddGap(Start + 1000 * Tau0);
    AddReadings(series, 1000, Start + 30, 0);
    const DecimatedSeries drawn = DecimateMinMax(series, Start, Start + 60, 200);
    const qsizetype breaks = std::count_if(drawn.values.begin(), drawn.values.end(),
                                           [](double v) { return std::isnan(v); });
    QCOMPARE(breaks, 1);
    // An out-of-range frame is no break of the line.
    ReadingSeries holes;
    AddReadings(holes, 10);
    holes.AddOutOfRange(Start + 10 * Tau0, 0);
    AddReadings(holes, 10, Start, 11);
    const DecimatedSeries line = DecimateMinMax(holes, Start, Start + 1, 1000);
    QVERIFY(std::none_of(line.values.begin(), line.values.end(),
                         [](double v) { return std::isnan(v); }));
}

void TestReadingSeries::decimationOfAStretch()
{
    ReadingSeries series;
    AddReadings(series, 40'000); // 1000 s
    // Zoomed into seconds 500..510: only those readings and one beyond each end.
    const DecimatedSeries drawn = DecimateMinMax(series, Start + 500, Start + 510, 1000);
    QCOMPARE(drawn.readings, 400 + 2);
    QVERIFY(drawn.times.constFirst() < Start + 500);
    QVERIFY(drawn.times.constLast() >= Start + 510);
    QVERIFY(DecimateMinMax(ReadingSeries(), Start, Start + 1, 100).times.isEmpty());
}

void TestReadingSeries::gridLeavesEmptySlots_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QList<uint>>("grid");
    QTest::newRow("contiguous") << "none" << QList<uint>{5000, 5001, 5002, 5003};
    QTest::newRow("out-of-range frame") << "out" << QList<uint>{5000, 5001, 0, 5003};
    QTest::newRow("gap row at once") << "gap" << QList<uint>{5000, 5001, 0, 5003};
    QTest::newRow("four missing frames") << "silence" << QList<uint>{5000, 5001, 0, 0, 0, 0, 5003};
}

void TestReadingSeries::gridLeavesEmptySlots()
{
    QFETCH(QString, what);
    QFETCH(QList<uint>, grid);
    ReadingSeries series;
    for (int i = 0; i < 40; ++i) // a frame interval to go by
        series.AddReading(Start - 40 * Tau0 + i * Tau0, 4000);
    series.AddReading(Start, 5000);
    series.AddReading(Start + Tau0, 5001);
    double third = Start + 3 * Tau0;
    if (what == QLatin1String("out")) {
        series.AddOutOfRange(Start + 2 * Tau0, 0);
    } else if (what == QLatin1String("gap")) {
        series.AddGap(Start + Tau0);
        third = Start + 2 * Tau0;
    } else if (what == QLatin1String("silence")) {
        third = Start + 6 * Tau0;
    } else {
        third = Start + 2 * Tau0;
        series.AddReading(third, 5002);
        third += Tau0;
    }
    series.AddReading(third, 5003);
    const SeriesGrid made = GridOf(series);
    QList<uint> placed;
    for (const auto& piece : made.pieces) {
        for (std::int64_t i = 0; i < piece.gapBefore; ++i)
            placed.append(0);
        for (const auto count : piece.values)
            placed.append(count);
    }
    QCOMPARE(placed.size(), 40 + grid.size());
    QCOMPARE(placed.mid(40), grid);
    QVERIFY(std::abs(made.pooled.tau0 - Tau0) < 1e-6);
}

void TestReadingSeries::aCopyKeepsItsReadingsWhileEitherGrows_data()
{
    QTest::addColumn<int>("size"); // when copied
    QTest::newRow("within the first chunk") << 1000;
    QTest::newRow("at a chunk's end") << 65'536;
    QTest::newRow("in a later chunk") << 150'000;
}

// A copy shares the chunks it holds; whichever of the two adds readings
// after, each keeps its own, and the other does not see them.
void TestReadingSeries::aCopyKeepsItsReadingsWhileEitherGrows()
{
    QFETCH(int, size);
    ReadingSeries original;
    for (int i = 0; i < size; ++i)
        original.AddReading(1.8e9 + i * 0.025, 5000 + static_cast<std::uint32_t>(i % 100));
    ReadingSeries copy = original;
    for (int i = size; i < size + 70'000; ++i) {
        original.AddReading(1.8e9 + i * 0.025, 7000);
        copy.AddReading(1.9e9 + i * 0.025, 9000);
    }
    const ReadingSeries frozen = copy;
    copy.AddReading(2e9, 1);
    QCOMPARE(original.Size(), size + 70'000);
    QCOMPARE(copy.Size(), size + 70'001);
    QCOMPARE(frozen.Size(), size + 70'000);
    for (int i = 0; i < size + 70'000; ++i) {
        const bool before = i < size;
        const float shared = 5000.0f + static_cast<float>(i % 100);
        if (original.Frequency(i) != (before ? shared : 7000.0f) ||
            copy.Frequency(i) != (before ? shared : 9000.0f) ||
            frozen.Frequency(i) != copy.Frequency(i) || frozen.Time(i) != copy.Time(i) ||
            original.Time(i) != 1.8e9 + i * 0.025)
            QFAIL(qPrintable(QStringLiteral("reading %1").arg(i)));
    }
    QCOMPARE(copy.Frequency(size + 70'000), 1.0f);
}

namespace {

// A frame as a server gives it back: a reading or an out-of-range count.
struct Frame
{
    double time = 0;
    std::uint32_t count = 0;
    bool reading = true;
};

void Add(ReadingSeries& series, const std::vector<Frame>& frames)
{
    for (const Frame& frame : frames) {
        if (frame.reading)
            series.AddReading(frame.time, frame.count);
        else
            series.AddOutOfRange(frame.time, frame.count);
    }
}

// 60 readings with an out-of-range frame before reading 20 and a minute's
// silence before reading 40: breaks at 20 (out of range) and 40 (silence).
std::vector<Frame> FramesWithTwoBreaks()
{
    std::vector<Frame> frames;
    double time = Start;
    for (int i = 0; i < 60; ++i) {
        if (i == 20)
            frames.push_back({time += Tau0, 0, false});
        if (i == 40)
            time += 60;
        frames.push_back({time += Tau0, 5000u + static_cast<std::uint32_t>(i)});
    }
    return frames;
}

} // namespace

void TestReadingSeries::truncateTakesTheTailBackOut_data()
{
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("breaksLeft");
    QTest::newRow("everything") << 0 << 0;
    QTest::newRow("before the out-of-range break") << 19 << 0;
    QTest::newRow("at the out-of-range break") << 20 << 0;
    QTest::newRow("after it") << 21 << 1;
    QTest::newRow("at the silence") << 40 << 1;
    QTest::newRow("after both") << 41 << 2;
    QTest::newRow("nothing") << 60 << 2;
}

// Truncated, the series is as it was after reading from - 1; the dropped
// frames added again give the series that never lost them.
void TestReadingSeries::truncateTakesTheTailBackOut()
{
    QFETCH(int, from);
    QFETCH(int, breaksLeft);
    const std::vector<Frame> frames = FramesWithTwoBreaks();
    ReadingSeries whole;
    whole.AddRun(false);
    Add(whole, frames);
    QCOMPARE(whole.Breaks().size(), 2u);

    // The frames after reading from - 1: those to drop.
    std::size_t kept = 0;
    for (int readings = 0; kept < frames.size() && readings < from; ++kept)
        readings += frames[kept].reading ? 1 : 0;
    const std::vector<Frame> dropped(frames.begin() + qsizetype(kept), frames.end());
    const qint64 droppedOut = std::count_if(dropped.begin(), dropped.end(),
                                            [](const Frame& frame) { return !frame.reading; });

    ReadingSeries series;
    series.AddRun(false);
    Add(series, frames);
    series.Truncate(from, droppedOut);
    QCOMPARE(series.Size(), from);
    QCOMPARE(int(series.Breaks().size()), breaksLeft);
    for (const ReadingSeries::Break& one : series.Breaks())
        QVERIFY(one.index < from);
    QCOMPARE(series.OutOfRange(), from > 20 ? 1 : 0);
    QCOMPARE(series.Frames(), qint64(kept));
    QCOMPARE(series.HasLastFrame(), from > 0);
    if (from > 0) {
        QCOMPARE(series.LastFrameTime(), series.Time(from - 1));
        QCOMPARE(series.LastCount(), 5000u + std::uint32_t(from - 1));
        QVERIFY(series.LastWasReading());
    }

    Add(series, dropped);
    QCOMPARE(series.Size(), whole.Size());
    QCOMPARE(series.Frames(), whole.Frames());
    QCOMPARE(series.OutOfRange(), whole.OutOfRange());
    QCOMPARE(series.Breaks().size(), whole.Breaks().size());
    for (std::size_t b = 0; b < whole.Breaks().size(); ++b) {
        QCOMPARE(series.Breaks()[b].index, whole.Breaks()[b].index);
        QCOMPARE(series.Breaks()[b].reason, whole.Breaks()[b].reason);
    }
    for (qsizetype i = 0; i < whole.Size(); ++i) {
        QCOMPARE(series.Time(i), whole.Time(i));
        QCOMPARE(series.Frequency(i), whole.Frequency(i));
    }
    QCOMPARE(series.LastCount(), whole.LastCount());
}

// Across chunks: what is dropped is freed, and what comes after is kept anew.
void TestReadingSeries::truncateAcrossChunks()
{
    ReadingSeries series;
    AddReadings(series, 140'000);
    const qint64 held = series.BytesHeld();
    series.Truncate(65'536, 0);
    QVERIFY(series.BytesHeld() < held);
    AddReadings(series, 1000, Start, 65'536);
    QCOMPARE(series.Size(), 66'536);
    QCOMPARE(series.Time(66'535), Start + 66'535 * Tau0);
    QCOMPARE(series.Frequency(65'536), 5000.0f + float(65'536 % 7));
    QVERIFY(series.Breaks().empty());
}

QTEST_GUILESS_MAIN(TestReadingSeries)
#include "tst_reading_series.moc"
