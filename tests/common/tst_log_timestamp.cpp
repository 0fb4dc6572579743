// SPDX-License-Identifier: MIT
// The log's timestamps: the form freqcounter-log writes, dates that no
// calendar has and offsets that no place keeps refused.
#include "log_timestamp.h"

#include <QDateTime>
#include <QTest>
#include <QTimeZone>

using namespace freqcounter;

class TestLogTimestamp : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parseAfterAnother_data();
    void parseAfterAnother();
};

void TestLogTimestamp::parse_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("utc"); // empty: refused
    const auto row = [](const char* name, const char* text, const char* utc) {
        QTest::newRow(name) << QByteArray(text) << QString::fromLatin1(utc);
    };
    row("as written", "2026-12-22T11:34:56.789+01:00", "2026-12-22T10:34:56.789Z");
    row("west of UTC", "2026-12-22T11:34:56.789-05:30", "2026-12-22T17:04:56.789Z");
    row("the last of February", "2026-02-28T12:00:00.000+00:00", "2026-02-28T12:00:00.000Z");
    row("29 February of a leap year", "2024-02-29T12:00:00.000+00:00", "2024-02-29T12:00:00.000Z");
    row("29 February, 2000", "2000-02-29T12:00:00.000+00:00", "2000-02-29T12:00:00.000Z");
    row("29 February of another year", "2026-02-29T12:00:00.000+00:00", "");
    row("29 February, 1900", "1900-02-29T12:00:00.000+00:00", "");
    row("31 February", "2026-02-31T12:00:00.000+00:00", "");
    row("31 April", "2026-04-31T12:00:00.000+00:00", "");
    row("30 April", "2026-04-30T12:00:00.000+00:00", "2026-04-30T12:00:00.000Z");
    row("31 December", "2026-12-31T23:59:59.999+00:00", "2026-12-31T23:59:59.999Z");
    row("month 13", "2026-13-01T12:00:00.000+00:00", "");
    row("day 0", "2026-01-00T12:00:00.000+00:00", "");
    row("+14:00, Kiribati", "2026-12-22T14:00:00.000+14:00", "2026-12-22T00:00:00.000Z");
    row("-14:00", "2026-12-22T00:00:00.000-14:00", "2026-12-22T14:00:00.000Z");
    row("+14:01", "2026-12-22T14:00:00.000+14:01", "");
    row("+99:00", "2026-12-22T14:00:00.000+99:00", "");
    row("-15:00", "2026-12-22T14:00:00.000-15:00", "");
    row("offset minutes 60", "2026-12-22T14:00:00.000+01:60", "");
    row("no offset", "2026-12-22T14:00:00.000Z", "");
    row("hour 24", "2026-12-22T24:00:00.000+01:00", "");
    row("minute 60", "2026-12-22T11:60:00.000+01:00", "");
    row("a leap second", "2016-12-31T23:59:60.000+00:00", "2017-01-01T00:00:00.000Z");
    row("a letter in the time", "2026-12-22T11:3x:56.789+01:00", "");
    row("no T", "2026-12-22 11:34:56.789+01:00", "");
}

void TestLogTimestamp::parse()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, utc);
    const std::optional<std::chrono::nanoseconds> at = ParseLogTimestamp(text);
    QCOMPARE(at.has_value(), !utc.isEmpty());
    if (!at)
        return;
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(*at).count(), QTimeZone::utc());
    QCOMPARE(time.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'")), utc);
}

void TestLogTimestamp::parseAfterAnother_data()
{
    parse_data();
}

// The parser that keeps the last date gives what ParseLogTimestamp gives,
// whatever it parsed before: nothing, the same date (its day's start kept),
// another offset, or a text it refused.
void TestLogTimestamp::parseAfterAnother()
{
    QFETCH(QByteArray, text);
    const std::optional<std::chrono::nanoseconds> alone = ParseLogTimestamp(text);
    const QList<QByteArray> befores{{},
                                    text,
                                    text.first(11) + "00:00:00.000" + text.sliced(23),
                                    "2026-12-22T11:34:56.789+02:00",
                                    "2026-02-31T12:00:00.000+00:00"};
    for (const QByteArray& before : befores) {
        LogTimestampParser parser;
        if (!before.isEmpty())
            parser.Parse(before);
        QCOMPARE(parser.Parse(text), alone);
        QCOMPARE(parser.Parse(text), alone);
    }
}

QTEST_GUILESS_MAIN(TestLogTimestamp)
#include "tst_log_timestamp.moc"
