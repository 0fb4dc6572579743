// SPDX-License-Identifier: MIT
#include "logged_line.h"

#include <QTest>

using freqcounter::LoggedLine;
using freqcounter::ParseLoggedLine;
using Kind = LoggedLine::Kind;
using Fault = LoggedLine::Fault;

class TestLoggedLine : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void headerFaultNamesTheMissingColumns();
};

void TestLoggedLine::lines_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("first");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("tidy");
    QTest::addColumn<uint>("count");
    QTest::addColumn<qint64>("milliseconds"); // since the epoch; -1: not looked at
    const QByteArray t = "2026-12-22T12:05:11.245+01:00";
    const qint64 ms = 1797937511245; // date -d 2026-12-22T11:05:11.245Z +%s%3N
    const QByteArray header = "time,count,frequency_hz,period_ms,valid";
    QTest::newRow("header") << header << true << Kind::Header << Fault::None << true << 0u << -1ll;
    QTest::newRow("header after a byte-order mark")
        << "\xEF\xBB\xBF" + header << true << Kind::Header << Fault::None << true << 0u << -1ll;
    QTest::newRow("a byte-order mark later on is no header")
        << "\xEF\xBB\xBF" + header << false << Kind::Refused << Fault::ValidColumn << true << 0u
        << -1ll;
    QTest::newRow("header with CR")
        << header + '\r' << false << Kind::Header << Fault::None << true << 0u << -1ll;
    QTest::newRow("first line not the header") << t + ",5001,5001,0.2,true" << true << Kind::Refused
                                               << Fault::Header << true << 0u << -1ll;
    QTest::newRow("a later header of another shape")
        << QByteArray("time,count") << false << Kind::Refused << Fault::Header << true << 0u
        << -1ll;
    QTest::newRow("reading") << t + ",5001,5001,0.1999600080,true" << false << Kind::Reading
                             << Fault::None << true << 5001u << ms;
    QTest::newRow("largest reading") << t + ",999998,999998,0.001000002,true" << false
                                     << Kind::Reading << Fault::None << true << 999998u << ms;
    QTest::newRow("reading with CR") << t + ",5001,5001,0.2,true\r" << false << Kind::Reading
                                     << Fault::None << true << 5001u << ms;
    QTest::newRow("frequency not the count") << t + ",5001,5002,0.2,true" << false << Kind::Reading
                                             << Fault::None << false << 5001u << ms;
    QTest::newRow("valid but no frequency")
        << t + ",5001,,,true" << false << Kind::Reading << Fault::None << false << 5001u << ms;
    QTest::newRow("no signal") << t + ",0,,,false" << false << Kind::OutOfRange << Fault::None
                               << true << 0u << ms;
    QTest::newRow("above range") << t + ",16777215,,,false" << false << Kind::OutOfRange
                                 << Fault::None << true << 16777215u << ms;
    QTest::newRow("out of range with a sign")
        << t + ",-5,,,false" << false << Kind::OutOfRange << Fault::None << false << 0u << ms;
    QTest::newRow("gap") << t + ",,,,gap" << false << Kind::Gap << Fault::None << true << 0u << ms;
    QTest::newRow("gap with a count")
        << t + ",5,,,gap" << false << Kind::Gap << Fault::None << false << 0u << ms;
    QTest::newRow("three columns")
        << t + ",5001,5001" << false << Kind::Refused << Fault::Columns << true << 0u << -1ll;
    QTest::newRow("another CSV") << QByteArray("date,temperature") << false << Kind::Refused
                                 << Fault::Columns << true << 0u << -1ll;
    QTest::newRow("empty") << QByteArray() << false << Kind::Refused << Fault::Columns << true << 0u
                           << -1ll;
    QTest::newRow("maybe valid") << t + ",10,10,1,maybe" << false << Kind::Refused
                                 << Fault::ValidColumn << true << 0u << -1ll;
    QTest::newRow("one column too many") << t + ",5001,5001,0.2,true,x" << false << Kind::Refused
                                         << Fault::ValidColumn << true << 0u << -1ll;
    QTest::newRow("31 February") << QByteArray("2026-02-31T12:00:00.000+01:00,1000,1000,1,true")
                                 << false << Kind::Refused << Fault::Time << true << 0u << -1ll;
    QTest::newRow("time without offset")
        << QByteArray("2026-12-22T12:05:11.245,5,5,200,true") << false << Kind::Refused
        << Fault::Time << true << 0u << -1ll;
    QTest::newRow("valid count 0")
        << t + ",0,0,0,true" << false << Kind::Refused << Fault::BadCount << true << 0u << -1ll;
    QTest::newRow("valid count above range")
        << t + ",999999,999999,0.001,true" << false << Kind::Refused << Fault::BadCount << true
        << 0u << -1ll;
    QTest::newRow("valid count not a number")
        << t + ",5x,5x,0.2,true" << false << Kind::Refused << Fault::BadCount << true << 0u << -1ll;
}

void TestLoggedLine::lines()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, first);
    QFETCH(Kind, kind);
    QFETCH(Fault, fault);
    QFETCH(bool, tidy);
    QFETCH(uint, count);
    QFETCH(qint64, milliseconds);
    const LoggedLine parsed = ParseLoggedLine(line, first);
    QCOMPARE(parsed.kind, kind);
    QCOMPARE(parsed.fault, fault);
    QCOMPARE(parsed.tidy, tidy);
    QCOMPARE(parsed.count, count);
    if (milliseconds >= 0)
        QCOMPARE(parsed.nanoseconds, milliseconds * 1'000'000);
    // The same through a parser that kept another day's start, and again
    // once it keeps this line's own.
    freqcounter::LogTimestampParser times;
    ParseLoggedLine("2026-12-21T23:59:59.999-05:00,5001,5001,0.2,true", false, times);
    for (int pass = 0; pass < 2; ++pass) {
        const LoggedLine cached = ParseLoggedLine(line, first, times);
        QCOMPARE(cached.kind, kind);
        QCOMPARE(cached.fault, fault);
        QCOMPARE(cached.count, count);
        QCOMPARE(cached.nanoseconds, parsed.nanoseconds);
    }
}

void TestLoggedLine::headerFaultNamesTheMissingColumns()
{
    const QString path = QStringLiteral("run.csv");
    QCOMPARE(freqcounter::HeaderFault("time,count,frequency_hz,period_ms", path),
             QStringLiteral("run.csv: not a CSV that freqcounter-log writes: its first line "
                            "lacks the column(s) valid"));
    QVERIFY(freqcounter::HeaderFault("count,time,frequency_hz,period_us,valid", path)
                .endsWith(u"in that order"));
    const LoggedLine micro = ParseLoggedLine("time,count,frequency_hz,period_us,valid", true);
    QCOMPARE(micro.kind, Kind::Header);
    QVERIFY(micro.periodInMicroseconds);
    QVERIFY(!ParseLoggedLine("time,count,frequency_hz,period_ms,valid", true).periodInMicroseconds);
}

QTEST_GUILESS_MAIN(TestLoggedLine)
#include "tst_logged_line.moc"
