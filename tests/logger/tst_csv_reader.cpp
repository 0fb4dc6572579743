// SPDX-License-Identifier: MIT
// Reading back the CSV files freqcounter-log writes: runs appended, gap
// lines, out-of-range frames, a cut last line, and files of another shape.
#include "csv_log.h"
#include "csv_reader.h"
#include "file_names.h"
#include "report_format.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

using namespace freqcounter;
using namespace std::chrono_literals;

namespace {

// `frames` lines 25 ms apart from `start` (ms after 12:00:00), counts 1000
// and 1001 in turn, every `outOfRangeEvery`-th one 0 (out of range).
QByteArray Run(int frames, int startMs, int outOfRangeEvery = 0)
{
    QByteArray text = CsvHeader(false);
    for (int i = 0; i < frames; ++i) {
        const int ms = startMs + 25 * i;
        const QDateTime time(QDate(2026, 12, 24), QTime(12, 0).addMSecs(ms), QTimeZone(3600));
        const bool out = outOfRangeEvery > 0 && i % outOfRangeEvery == outOfRangeEvery - 1;
        text += CsvLine(FormatTimestamp(time).toLatin1(), out ? 0 : Count(1000 + i % 2), false);
    }
    return text;
}

} // namespace

class TestCsvReader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void Timestamps_data();
    void Timestamps();
    void OneRun();
    void AppendedRunsAndGaps();
    void CutLastLineLeftOut();
    void LongFileAsItsLines_data();
    void LongFileAsItsLines();
    void ReadAsLogged_data();
    void ReadAsLogged();
    void RefusesOtherShapes_data();
    void RefusesOtherShapes();
    void FirstRefusalWhateverTheThreads_data();
    void FirstRefusalWhateverTheThreads();

private:
    QString Write(const QByteArray& text);
    std::unique_ptr<QTemporaryDir> m_folder;
    int m_files = 0;
};

void TestCsvReader::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

QString TestCsvReader::Write(const QByteArray& text)
{
    const QString path = m_folder->filePath(QStringLiteral("run%1.csv").arg(++m_files));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return path;
}

void TestCsvReader::Timestamps_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("msSinceEpoch"); // -1: refused
    QTest::newRow("epoch") << QByteArray("1970-01-01T00:00:00.000+00:00") << qint64{0};
    QTest::newRow("east of UTC") << QByteArray("1970-01-01T01:00:00.250+01:00") << qint64{250};
    QTest::newRow("west of UTC") << QByteArray("1969-12-31T19:00:01.000-05:00") << qint64{1000};
    QTest::newRow("leap day") << QByteArray("2024-02-29T12:00:00.000+00:00")
                              << qint64{1709208000000};
    QTest::newRow("Z") << QByteArray("2024-02-29T12:00:00.000Z") << qint64{-1};
    QTest::newRow("no milliseconds") << QByteArray("2024-02-29T12:00:00+00:00:00") << qint64{-1};
    QTest::newRow("month 13") << QByteArray("2024-13-01T12:00:00.000+00:00") << qint64{-1};
    QTest::newRow("letters") << QByteArray("2024-02-29T1x:00:00.000+00:00") << qint64{-1};
    QTest::newRow("offset minutes past 59")
        << QByteArray("2024-02-29T12:00:00.000+01:60") << qint64{-1};
}

// Against QDateTime, which the logger writes them with.
void TestCsvReader::Timestamps()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, msSinceEpoch);
    const auto parsed = ParseLogTimestamp(text);
    if (msSinceEpoch < 0) {
        QVERIFY(!parsed);
        return;
    }
    QVERIFY(parsed.has_value());
    QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(*parsed).count(), msSinceEpoch);
    QCOMPARE(
        QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toMSecsSinceEpoch(),
        msSinceEpoch);
}

void TestCsvReader::OneRun()
{
    stability::RunRecord record;
    QVERIFY(record.Open(m_folder->path()));
    CsvReadSummary summary;
    QString error;
    QVERIFY2(ReadLoggedCsv(Write(Run(400, 0, 10)), record, &summary, &error), qPrintable(error));
    QCOMPARE(summary.runs, 1);
    QCOMPARE(summary.frames, 400);
    QCOMPARE(summary.outOfRange, 40);
    stability::Report report;
    QVERIFY(record.Analyze(stability::Options{}, &report));
    QVERIFY(std::abs(report.tau0 - 0.025) < 1e-6);
    // The last frame is out of range: the grid ends at the reading before.
    QCOMPARE(report.slotCount, 399);
    QCOMPARE(report.readings, 360);
    QCOMPARE(report.stretches, 40);
}

// Two files, the first with a second run appended after a gap line: three
// stretches, and the hour between the runs is no difference of anything.
void TestCsvReader::AppendedRunsAndGaps()
{
    QByteArray first = Run(200, 0);
    first += CsvGapLine("2026-12-24T12:00:05.000+01:00");
    first += Run(200, 3'600'000);
    stability::RunRecord record;
    QVERIFY(record.Open(m_folder->path()));
    CsvReadSummary summary;
    QString error;
    QVERIFY2(ReadLoggedCsv(Write(first), record, &summary, &error), qPrintable(error));
    QVERIFY2(ReadLoggedCsv(Write(Run(200, 7'200'000)), record, &summary, &error),
             qPrintable(error));
    QCOMPARE(summary.runs, 3);
    QCOMPARE(summary.gapLines, 1);
    QCOMPARE(summary.frames, 600);
    stability::Report report;
    QVERIFY(record.Analyze(stability::Options{}, &report));
    QCOMPARE(report.readings, 600);
    QCOMPARE(report.stretches, 3);
    QVERIFY(std::abs(report.tau0 - 0.025) < 1e-6);
}

void TestCsvReader::CutLastLineLeftOut()
{
    QByteArray text = Run(100, 0);
    text += "2026-12-24T12:00:02.500+01:00,10"; // a run cut short in its last line
    stability::RunRecord record;
    QVERIFY(record.Open(m_folder->path()));
    CsvReadSummary summary;
    QString error;
    QVERIFY2(ReadLoggedCsv(Write(text), record, &summary, &error), qPrintable(error));
    QCOMPARE(summary.frames, 100);
    QCOMPARE(summary.cutLines, 1);
}

// Parsed on one thread, on fewer than the pieces parsed ahead, on more
// threads than cores, and on one per core.
void AddThreadRows()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
    QTest::newRow("seven threads") << 7;
    QTest::newRow("one per core") << 0;
}

void TestCsvReader::LongFileAsItsLines_data()
{
    AddThreadRows();
}

// A file of many pieces (each parsed on whichever thread is free) gives the
// record what its lines give one by one: runs appended, gap lines and
// out-of-range frames anywhere, among them at the seams, and a cut last line.
void TestCsvReader::LongFileAsItsLines()
{
    QFETCH(int, threads);
    stability::RunRecord lines;
    QVERIFY(lines.Open(m_folder->path()));
    QByteArray text = CsvHeader(false);
    const QDateTime start(QDate(2026, 12, 24), QTime(12, 0), QTimeZone(3600));
    qint64 ms = 0;
    qint64 outOfRange = 0;
    for (int i = 0; i < 120'000; ++i) {
        // A silence and then a gap line, or an appended run, now and then.
        if (i % 17'000 == 16'999) {
            ms += 60'000;
            text += i % 2 == 0 ? CsvGapLine(FormatTimestamp(start.addMSecs(ms)).toLatin1())
                               : CsvHeader(false);
            lines.Break();
        }
        ms += 24 + i % 3;
        const bool out = i % 97 == 0;
        outOfRange += out ? 1 : 0;
        const Count count = out ? 0 : Count(100'000 + i % 7);
        text += CsvLine(FormatTimestamp(start.addMSecs(ms)).toLatin1(), count, false);
        const std::chrono::nanoseconds at = start.addMSecs(ms).toMSecsSinceEpoch() * 1ms;
        QVERIFY(lines.Take({count, at, at}));
    }
    text += "2026-12-25T12:00:00.000+01:00,100"; // cut short
    QVERIFY(text.size() > 5 << 20);
    stability::RunRecord read;
    QVERIFY(read.Open(m_folder->path()));
    CsvReadSummary summary;
    QString error;
    QVERIFY2(ReadLoggedCsv(Write(text), read, &summary, &error, threads), qPrintable(error));
    QCOMPARE(summary.frames, 120'000);
    QCOMPARE(summary.outOfRange, outOfRange);
    QCOMPARE(summary.runs + summary.gapLines, 8);
    QCOMPARE(summary.cutLines, 1);
    stability::Report fromLines;
    stability::Report fromFile;
    QVERIFY(lines.Analyze(stability::Options{}, &fromLines));
    QVERIFY(read.Analyze(stability::Options{}, &fromFile));
    QCOMPARE(fromFile.runs.size(), fromLines.runs.size());
    QCOMPARE(fromFile.slotCount, fromLines.slotCount);
    QCOMPARE(fromFile.stretches, fromLines.stretches);
    QCOMPARE(fromFile.readings, fromLines.readings);
    QCOMPARE(stability::FormatReport(fromFile, stability::ReportFormat::Text),
             stability::FormatReport(fromLines, stability::ReportFormat::Text));
}

// A file as an editor saved it, or named in another encoding than UTF-8:
// read all the same.
void TestCsvReader::ReadAsLogged_data()
{
    QTest::addColumn<QByteArray>("start"); // before the header
    QTest::addColumn<QByteArray>("name");
    QTest::newRow("plain") << QByteArray() << QByteArray("run.csv");
    QTest::newRow("a byte-order mark") << QByteArray("\xEF\xBB\xBF") << QByteArray("run.csv");
#ifdef Q_OS_UNIX // names are bytes there; Windows keeps them in UTF-16
    QTest::newRow("a name in Latin-1") << QByteArray() << QByteArray("M\xfcller.csv");
    QTest::newRow("both") << QByteArray("\xEF\xBB\xBF") << QByteArray("\xff.csv");
#endif
}

void TestCsvReader::ReadAsLogged()
{
    QFETCH(QByteArray, start);
    QFETCH(QByteArray, name);
    const QByteArray bytes = QFile::encodeName(m_folder->path()) + '/' + name;
    const QString path = FileNameFromBytes(bytes);
    const QByteArray text = start + Run(100, 0);
    const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    QVERIFY(fd >= 0);
    const auto remove = qScopeGuard([&bytes] { ::unlink(bytes.constData()); });
    {
        QFile file;
        QVERIFY(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        QCOMPARE(file.write(text), text.size());
    }
    stability::RunRecord record;
    QVERIFY(record.Open(m_folder->path()));
    CsvReadSummary summary;
    QString error;
    QVERIFY2(ReadLoggedCsv(path, record, &summary, &error), qPrintable(error));
    QCOMPARE(summary.runs, 1);
    QCOMPARE(summary.frames, 100);
}

void TestCsvReader::RefusesOtherShapes_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("named");
    QTest::newRow("another program's") << QByteArray("timestamp,hz\n1,2\n")
                                       << QStringLiteral("time, count, frequency_hz, period_ms, "
                                                         "valid");
    QTest::newRow("no valid column")
        << QByteArray("time,count,frequency_hz,period_ms\n") << QStringLiteral("column(s) valid");
    QTest::newRow("columns reordered") << QByteArray("count,time,frequency_hz,period_ms,valid\n")
                                       << QStringLiteral("in that order");
    QTest::newRow("no header") << Run(3, 0).mid(CsvHeader(false).size())
                               << QStringLiteral("lacks the column(s)");
    QTest::newRow("empty") << QByteArray() << QStringLiteral("no whole line");
    QTest::newRow("a line of three columns")
        << Run(10, 0) + "2026-12-24T12:00:02.500+01:00,1000,1000\n"
        << QStringLiteral(".csv:12: not a line freqcounter-log writes");
    // The lines are parsed in chunks on several threads: the first refused
    // line is named, whichever chunk it fell in, and not a later one.
    QTest::newRow("deep in a long file, two refused")
        << Run(7000, 0) + "2026-12-24T12:03:00.000+01:00,1000,1000\n" +
               Run(3000, 0).mid(CsvHeader(false).size()) +
               "2026-12-24T12:09:00.000+01:00,10,10,1,maybe\n"
        << QStringLiteral(".csv:7002: not a line freqcounter-log writes");
    QTest::newRow("a header later on, of another shape") << Run(5000, 0) + "time,count\n"
                                                         << QStringLiteral("lacks the column(s)");
    QTest::newRow("31 February") << Run(10, 0) + "2026-02-31T12:00:00.000+01:00,1000,1000,1,true\n"
                                 << QStringLiteral(
                                        ".csv:12: the time '2026-02-31T12:00:00.000+01:00' "
                                        "is not one freqcounter-log writes");
    QTest::newRow("an offset of 99 hours")
        << Run(10, 0) + "2026-12-24T12:00:00.000+99:00,1000,1000,1,true\n"
        << QStringLiteral(".csv:12: the time '2026-12-24T12:00:00.000+99:00'");
    // Far into a file of several pieces: the line counted over all of them.
    QTest::newRow("a bad line in a later piece")
        << Run(60'000, 0) + "2026-12-24T12:00:02.500+01:00,1000,1000\n" + Run(10, 0)
        << QStringLiteral(".csv:60002: not a line freqcounter-log writes");
}

void TestCsvReader::RefusesOtherShapes()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, named);
    stability::RunRecord record;
    QVERIFY(record.Open(m_folder->path()));
    CsvReadSummary summary;
    QString error;
    const QString path = Write(text);
    QVERIFY(!ReadLoggedCsv(path, record, &summary, &error));
    QVERIFY2(error.contains(named), qPrintable(error));
    QVERIFY(error.startsWith(path));
}

void TestCsvReader::FirstRefusalWhateverTheThreads_data()
{
    AddThreadRows();
}

// Bad lines in many pieces, the first far in: it is the one named, and the
// readings before it are taken, however the pieces fell to the threads.
void TestCsvReader::FirstRefusalWhateverTheThreads()
{
    QFETCH(int, threads);
    QByteArray text = Run(90'000, 0);
    const QByteArray bad = "2026-12-24T12:00:02.500+01:00,1000,1000\n";
    for (int i = 0; i < 40; ++i)
        text += bad + Run(3'000, 0).mid(CsvHeader(false).size());
    stability::RunRecord record;
    QVERIFY(record.Open(m_folder->path()));
    CsvReadSummary summary;
    QString error;
    QVERIFY(!ReadLoggedCsv(Write(text), record, &summary, &error, threads));
    QVERIFY2(error.endsWith(QStringLiteral(".csv:90002: not a line freqcounter-log writes "
                                           "(five columns)")),
             qPrintable(error));
    QCOMPARE(record.Frames(), 90'000);
}

QTEST_GUILESS_MAIN(TestCsvReader)
#include "tst_csv_reader.moc"
