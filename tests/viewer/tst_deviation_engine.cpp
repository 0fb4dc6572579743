// SPDX-License-Identifier: MIT
// The viewer's deviation table is the logger's report: the same file, read
// by each (the viewer through its follower), gives the same taus, terms and
// deviations.
#include "csv_follower.h"
#include "csv_log.h"
#include "csv_reader.h"
#include "deviation_table.h"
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

} // namespace

class TestDeviationEngine : public QObject
{
    Q_OBJECT

private slots:
    void TableIsTheLoggersReport_data();
    void TableIsTheLoggersReport();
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

QTEST_GUILESS_MAIN(TestDeviationEngine)
#include "tst_deviation_engine.moc"
