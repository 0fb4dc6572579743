// SPDX-License-Identifier: MIT
#include "csv_log.h"
#include "csv_output.h"
#include "program_runs.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cstdlib>
#include <ctime>

using namespace freqcounter;
using freqcounter::test::ReadWholeFile;

namespace {

std::chrono::nanoseconds Utc(int hour, int minute, int second, int ms)
{
    return std::chrono::milliseconds(
        QDateTime(QDate(2026, 12, 22), QTime(hour, minute, second, ms), QTimeZone::utc())
            .toMSecsSinceEpoch());
}

bool WriteFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class TestCsvOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void linesAndGaps();
    void anEarlierRunIsSetOff_data();
    void anEarlierRunIsSetOff();
    void aFailedWriteEndsIt();
    void aLogOfItsOwn();
};

void TestCsvOutput::initTestCase()
{
    qputenv("TZ", "UTC0");
    ::tzset();
}

// A line per reading at its wall time, valid or not, and a gap line at a break.
void TestCsvOutput::linesAndGaps()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    LineSink sink;
    QVERIFY2(sink.OpenFile(path, CsvHeader(true)), qPrintable(sink.ErrorText()));
    CsvOutput output(sink, true, Utc(11, 34, 0, 0));
    QVERIFY(output.Take({1000, std::chrono::seconds(5), Utc(11, 34, 56, 789)}));
    QVERIFY(output.Break(Utc(11, 35, 0, 1)));
    QVERIFY(output.Take({0, std::chrono::seconds(9), Utc(11, 36, 0, 0)}));
    QVERIFY(output.Finish());
    QCOMPARE(ReadWholeFile(path), CsvHeader(true) +
                                      "2026-12-22T11:34:56.789+00:00,1000,1000,1000,true\n"
                                      "2026-12-22T11:35:00.001+00:00,,,,gap\n"
                                      "2026-12-22T11:36:00.000+00:00,0,,,false\n");
}

// A run appended to a file that holds another begins with a gap line at its
// start, so the two never read as one; a file without readings gets none.
void TestCsvOutput::anEarlierRunIsSetOff_data()
{
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<bool>("breakFirst");
    QTest::addColumn<bool>("reading");
    QTest::addColumn<QByteArray>("added");

    const QByteArray header = CsvHeader(false);
    const QByteArray earlier = "2026-12-22T10:00:00.000+00:00,1000,1000,1,true\n";
    const QByteArray gap = "2026-12-22T12:00:00.000+00:00,,,,gap\n";
    const QByteArray reading = "2026-12-22T12:00:01.000+00:00,2000,2000,0.5,true\n";
    QTest::newRow("new file") << QByteArray() << false << true << header + reading;
    QTest::newRow("header alone") << header << false << true << reading;
    QTest::newRow("an earlier run") << header + earlier << false << true << gap + reading;
    QTest::newRow("an earlier run, its last line cut")
        << header + earlier.chopped(1) << false << true << "\n" + gap + reading;
    QTest::newRow("an earlier run, then a break")
        << header + earlier << true << true << "2026-12-22T12:00:00.500+00:00,,,,gap\n" + reading;
    // A run that logs nothing leaves the earlier one as it was.
    QTest::newRow("an earlier run, nothing logged")
        << header + earlier << false << false << QByteArray();
}

void TestCsvOutput::anEarlierRunIsSetOff()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, breakFirst);
    QFETCH(bool, reading);
    QFETCH(QByteArray, added);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    if (!before.isEmpty())
        QVERIFY(WriteFile(path, before));
    LineSink sink;
    QVERIFY2(sink.OpenFile(path, CsvHeader(false)), qPrintable(sink.ErrorText()));
    CsvOutput output(sink, false, Utc(12, 0, 0, 0));
    if (breakFirst)
        QVERIFY(output.Break(Utc(12, 0, 0, 500)));
    if (reading)
        QVERIFY(output.Take({2000, std::chrono::seconds(5), Utc(12, 0, 1, 0)}));
    QVERIFY(output.Finish());
    QCOMPARE(ReadWholeFile(path), before + added);
}

void TestCsvOutput::aFailedWriteEndsIt()
{
    LineSink sink;
    QVERIFY(!sink.OpenFile(QStringLiteral("/dev/full"), CsvHeader(false)));
    CsvOutput output(sink, false, Utc(12, 0, 0, 0));
    QVERIFY(!output.Take({1000, std::chrono::seconds(1), Utc(12, 0, 0, 0)}));
    QCOMPARE(output.ErrorText(),
             QStringLiteral("cannot write to /dev/full: No space left on device."));
}

// A log the output opens itself, at Begin: a run abandoned before its first
// reading leaves the earlier run as it was; the next, begun, sets the
// earlier off with a gap line at its start.
void TestCsvOutput::aLogOfItsOwn()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    const QByteArray before = CsvHeader(false) + "2026-12-22T10:00:00.000+00:00,1000,1000,1,true\n";
    QVERIFY(WriteFile(path, before));
    {
        CsvOutput abandoned(path, false);
        QVERIFY2(abandoned.Begin({}), qPrintable(abandoned.ErrorText()));
        abandoned.Abandon();
    }
    QCOMPARE(ReadWholeFile(path), before);
    CsvOutput output(path, false);
    QVERIFY2(output.Begin({}), qPrintable(output.ErrorText()));
    QVERIFY(output.Take({2000, std::chrono::seconds(5), Utc(12, 0, 1, 0)}));
    QVERIFY(output.Finish());
    const QList<QByteArray> added = ReadWholeFile(path).mid(before.size()).split('\n');
    QCOMPARE(added.size(), 3);
    QVERIFY2(added[0].endsWith(",,,,gap"), added[0].constData());
    QCOMPARE(added[1], "2026-12-22T12:00:01.000+00:00,2000,2000,0.5,true");
}

QTEST_GUILESS_MAIN(TestCsvOutput)
#include "tst_csv_output.moc"
