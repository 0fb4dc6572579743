// SPDX-License-Identifier: MIT
// The viewer's deviation table is the logger's report: the same file, read
// by each (the viewer through its follower), gives the same taus, terms and
// deviations.
#include "csv_follower.h"
#include "csv_log.h"
#include "csv_reader.h"
#include "deviation_table.h"
#include "extended.h"
#include "run_record.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>

using namespace freqcounter;
using namespace freqcounter::viewer;

namespace {

// 20,000 frames at 40/s with +-5 ms of jitter, a few out of range, 17 frames
// 1 ms apart at the start, a late frame then a prompt one every 500, a gap
// line with the reconnect on the next frame, and a silence of a minute.
QByteArray JitteredLog()
{
    QByteArray text = CsvHeader(false);
    std::uint32_t state = 3;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    const QDateTime start(QDate(2026, 12, 24), QTime(12, 0), QTimeZone(3600));
    qint64 ms = 0;
    for (int i = 0; i < 20'000; ++i) {
        ms += 25;
        if (i == 9000)
            ms += 60'000;
        qint64 at = ms + static_cast<int>(next() % 11) - 5;
        if (i < 17)
            at = i;
        else if (i % 500 == 250)
            at = ms + 24;
        const QByteArray time = FormatTimestamp(start.addMSecs(at)).toLatin1();
        if (i == 12'000) // the device away and back by the next frame
            text += time + ",,,,gap\n";
        text += CsvLine(time, i % 997 == 5 ? Count(0) : Count(100'000 + next() % 9), false);
    }
    return text;
}

// A second apart from 12:00, a silence of 100 s after the 3000th; NaN
// slots for the silence, as the engine's grid places it.
struct SteppedRun
{
    QByteArray log;
    std::vector<double> grid; // slots
};

// Readings of 500 kHz with a drift of `perSecond` hertz a second and white
// noise of about 3 Hz.
SteppedRun DriftingRun(double perSecond)
{
    SteppedRun run;
    run.log = CsvHeader(false);
    std::uint32_t state = 11;
    const auto noise = [&state] {
        double sum = 0;
        for (int k = 0; k < 12; ++k) {
            state = state * 1103515245u + 12345u;
            sum += (state >> 8) / double(1u << 24);
        }
        return (sum - 6) * 3;
    };
    const QDateTime start(QDate(2026, 12, 24), QTime(12, 0), QTimeZone(0));
    for (int slot = 0; slot < 6100; ++slot) {
        if (slot >= 3000 && slot < 3100) {
            run.grid.push_back(NAN);
            continue;
        }
        const auto count = static_cast<Count>(std::llround(5e5 + perSecond * slot + noise()));
        run.grid.push_back(static_cast<double>(count));
        run.log += CsvLine(FormatTimestamp(start.addSecs(slot)).toLatin1(), count, false);
    }
    return run;
}

// The log of `run` as the viewer reads it, through its own follower.
bool Read(const QTemporaryDir& folder, const SteppedRun& run, ReadingSeries& series)
{
    const QString path = folder.filePath(QStringLiteral("run.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(run.log) != run.log.size())
        return false;
    file.close();
    CsvFollower follower(series);
    follower.Follow(path);
    return QTest::qWaitFor([&] { return follower.CaughtUp(); }, 20'000);
}

} // namespace

class TestDeviationEngine : public QObject
{
    Q_OBJECT

private slots:
    void TableIsTheLoggersReport_data();
    void TableIsTheLoggersReport();
    void aStretchDeviationIsTheEnginesSeries_data();
    void aStretchDeviationIsTheEnginesSeries();
    void aKnownDriftIsFoundAndTakenOff();
};

void TestDeviationEngine::TableIsTheLoggersReport_data()
{
    QTest::addColumn<Deviation>("viewer");
    QTest::addColumn<stability::Deviation>("logger");
    QTest::newRow("oadev") << Deviation(Deviation::Oadev) << stability::Deviation::Oadev;
    QTest::newRow("adev") << Deviation(Deviation::Adev) << stability::Deviation::Adev;
    QTest::newRow("mdev") << Deviation(Deviation::Mdev) << stability::Deviation::Mdev;
    QTest::newRow("hdev") << Deviation(Deviation::Hdev) << stability::Deviation::Hdev;
    QTest::newRow("totdev") << Deviation(Deviation::Totdev) << stability::Deviation::Totdev;
}

void TestDeviationEngine::TableIsTheLoggersReport()
{
    QFETCH(Deviation, viewer);
    QFETCH(stability::Deviation, logger);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray text = JitteredLog();
    const QString path = folder.filePath(QStringLiteral("run.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();

    stability::RunRecord record;
    QVERIFY(record.Open(folder.path()));
    CsvReadSummary summary;
    QString error;
    QVERIFY2(ReadLoggedCsv(path, record, &summary, &error), qPrintable(error));
    stability::Report report;
    QVERIFY(record.Analyze(stability::Options{}, &report));
    QCOMPARE(report.stretches, 24); // 20 out of range, the silence, the gap: 22 gaps
    QVERIFY(report.rows.size() >= 8);

    // The file as the viewer reads it, through its own follower.
    ReadingSeries series;
    CsvFollower follower(series);
    follower.Follow(path);
    QVERIFY(QTest::qWaitFor([&] { return follower.CaughtUp(); }, 20'000));
    QCOMPARE(series.Size(), 20'000 - 21);
    const DeviationTable table = ComputeDeviation(series, viewer, true);
    QVERIFY(std::abs(table.tau0 / report.tau0 - 1) < 1e-9);
    QCOMPARE(table.rows.size(), static_cast<qsizetype>(report.rows.size()));
    for (qsizetype i = 0; i < table.rows.size(); ++i) {
        const stability::TauRow& row = report.rows[static_cast<std::size_t>(i)];
        QVERIFY(std::abs(table.rows[i].tau / row.tau - 1) < 1e-9);
        QCOMPARE(table.rows[i].terms, row[logger].terms);
        QVERIFY2(std::abs(table.rows[i].deviation / row[logger].value - 1) < 1e-9,
                 qPrintable(QStringLiteral("tau %1").arg(row.tau)));
        QVERIFY(std::abs(table.rows[i].high / row[logger].high - 1) < 1e-9);
    }
}

void TestDeviationEngine::aStretchDeviationIsTheEnginesSeries_data()
{
    QTest::addColumn<Deviation>("kind");
    QTest::newRow("mtot") << Deviation(Deviation::Mtot);
    QTest::newRow("htot") << Deviation(Deviation::Htot);
    QTest::newRow("theo1, on its own taus") << Deviation(Deviation::Theo1);
    QTest::newRow("theoh") << Deviation(Deviation::TheoH);
    QTest::newRow("mtie, no interval") << Deviation(Deviation::Mtie);
    QTest::newRow("tie rms") << Deviation(Deviation::TieRms);
}

// As freqcounter-log --analyze --deviations gives it of the same slots.
void TestDeviationEngine::aStretchDeviationIsTheEnginesSeries()
{
    QFETCH(Deviation, kind);
    QTemporaryDir folder;
    const SteppedRun run = DriftingRun(0);
    ReadingSeries series;
    QVERIFY(Read(folder, run, series));
    stability::ExtendedOptions extended;
    extended.deviations = {kind};
    stability::ExtendedReport expected;
    QString error;
    QVERIFY2(stability::AnalyzeExtended(run.grid, 1.0, stability::Options{}, extended, &expected,
                                        &error),
             qPrintable(error));
    const std::vector<stability::SeriesPoint>& points = expected.series.computed.front().second;
    QVERIFY(points.size() > 3);

    const DeviationTable table = ComputeDeviation(series, kind, true);
    QVERIFY(table.kind == kind);
    QCOMPARE(table.rows.size(), static_cast<qsizetype>(points.size()));
    for (qsizetype i = 0; i < table.rows.size(); ++i) {
        const stability::SeriesPoint& point = points[static_cast<std::size_t>(i)];
        const DeviationRow& row = table.rows[i];
        QCOMPARE(row.tau, point.tau);
        QCOMPARE(row.terms, point.terms);
        QVERIFY2(std::abs(row.deviation / point.value - 1) < 1e-12,
                 qPrintable(QStringLiteral("tau %1").arg(point.tau)));
        if (point.edf > 0)
            QVERIFY(std::abs(row.high / point.high - 1) < 1e-12);
        else
            QVERIFY(std::isnan(row.high) && std::isnan(row.low));
    }
    // Theo1's taus are 0.75 m tau0 from m 10 (octaves: 16), not the others' 1, 2, 4 ...
    if (kind == Deviation::Theo1)
        QCOMPARE(table.rows.constFirst().tau, 0.75 * 16);
}

void TestDeviationEngine::aKnownDriftIsFoundAndTakenOff()
{
    // 1e-3 Hz a second at 500 kHz: 1.728e-4 a day.
    constexpr double PerSecond = 1e-3;
    constexpr double PerDay = PerSecond * 86400 / 5e5;
    QTemporaryDir folder;
    const SteppedRun run = DriftingRun(PerSecond);
    ReadingSeries series;
    QVERIFY(Read(folder, run, series));
    AnalysisAsk ask;
    ask.drift = stability::DriftModel::Linear;
    const GridAnalysis analysis = AnalyzeGrid(GridOf(series), ask);
    QVERIFY(analysis.combined && analysis.combined->drift);
    const stability::DriftFit& fit = *analysis.combined->drift;
    QVERIFY(fit.perDayStandardError > 0 && fit.perDayStandardError < PerDay / 10);
    QVERIFY2(std::abs(fit.perDay - PerDay) < 3 * fit.perDayStandardError,
             qPrintable(QStringLiteral("%1 +- %2").arg(fit.perDay).arg(fit.perDayStandardError)));

    // The deviations are of the residuals: the engine's with the drift taken off.
    stability::ExtendedOptions extended;
    extended.drift = stability::DriftModel::Linear;
    stability::ExtendedReport expected;
    QString error;
    QVERIFY(stability::AnalyzeExtended(run.grid, 1.0, stability::Options{}, extended, &expected,
                                       &error));
    const DeviationTable residual = PickDeviation(*analysis.combined, Deviation::Oadev, true);
    const std::vector<stability::SeriesPoint> points =
        stability::SeriesOf(expected.report, stability::Deviation::Oadev);
    QCOMPARE(residual.rows.size(), static_cast<qsizetype>(points.size()));
    for (qsizetype i = 0; i < residual.rows.size(); ++i)
        QVERIFY(std::abs(residual.rows[i].deviation / points[static_cast<std::size_t>(i)].value -
                         1) < 1e-9);
    // Left on, the drift raises the long taus far above white noise's fall.
    const DeviationTable drifting =
        PickDeviation(AnalyzeGrid(GridOf(series)), Deviation::Oadev, true);
    QCOMPARE(drifting.rows.size(), residual.rows.size());
    QVERIFY(drifting.rows.constLast().deviation > 3 * residual.rows.constLast().deviation);
}

QTEST_GUILESS_MAIN(TestDeviationEngine)
#include "tst_deviation_engine.moc"
