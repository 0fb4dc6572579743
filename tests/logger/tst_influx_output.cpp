// SPDX-License-Identifier: MIT
#include "influx_output.h"
#include "spool.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

using namespace freqcounter;
using namespace std::chrono_literals;

namespace {

constexpr int SettleLimitMs = 30'000;

// A write endpoint on a loopback port nobody answers on.
QUrl ServerAway()
{
    QTcpServer away;
    if (!away.listen(QHostAddress::LocalHost))
        return {};
    return QUrl(
        QStringLiteral("http://127.0.0.1:%1/write?db=lab&precision=ns").arg(away.serverPort()));
}

InfluxOutput::Settings SettingsFor(const QString& folder)
{
    return {ServerAway(),
            QString(),
            folder,
            {{QStringLiteral("device"), QStringLiteral("/dev/x")}},
            false};
}

} // namespace

class TestInfluxOutput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readingsWaitInTheSpool();
    void aSpoolThatCannotOpen();
    void anAbandonedRunLetsTheSpoolGo();
};

void TestInfluxOutput::initTestCase()
{
    for (const char* name : {"INFLUX_USERNAME", "INFLUX_PASSWORD", "INFLUX_TOKEN"})
        qunsetenv(name);
}

// The server away: every reading is in the spool when the run has settled,
// for the next run to send, and settling takes no longer than its limit.
void TestInfluxOutput::readingsWaitInTheSpool()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("dev-x"));
    const InfluxOutput::Settings settings = SettingsFor(folder);
    QVERIFY(settings.url.isValid());
    {
        InfluxOutput output(settings);
        QVERIFY2(output.Open(), qPrintable(output.ErrorText()));
        output.Start();
        for (const Count count : {1000u, 0u, 2000u}) {
            const auto at = std::chrono::seconds(1'800'000'000) + std::chrono::seconds(count);
            QVERIFY(output.Take({count, 1s, at}));
        }
        QVERIFY(output.Break(5s));
        QVERIFY(output.Finish());
        bool settled = false;
        output.Settle([&settled] { settled = true; });
        QTRY_VERIFY_WITH_TIMEOUT(settled, SettleLimitMs);
    }
    Spool spool;
    QVERIFY2(spool.Open(folder, line_protocol::SeriesKey(settings.tags)),
             qPrintable(spool.ErrorText()));
    QCOMPARE(spool.Pending(), 3);
    Spool::Batch batch;
    QVERIFY(spool.ReadBatch(10, batch));
    QCOMPARE(batch.points, 3);
    QVERIFY2(batch.body.contains(" 1800001000000000000\n"), batch.body.constData());
}

void TestInfluxOutput::aSpoolThatCannotOpen()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("a file"));
    QFile plain(file);
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    InfluxOutput output(SettingsFor(file + QStringLiteral("/dev-x")));
    QVERIFY(!output.Open());
    QVERIFY2(output.ErrorText().contains(file), qPrintable(output.ErrorText()));
}

// Prepared for a run that then does not start (the port would not open): the
// spool's lock goes, so another logger may take the spool at once.
void TestInfluxOutput::anAbandonedRunLetsTheSpoolGo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(QStringLiteral("dev-x"));
    const InfluxOutput::Settings settings = SettingsFor(folder);
    InfluxOutput output(settings);
    QVERIFY2(output.Prepare(), qPrintable(output.ErrorText()));
    const QByteArray key = line_protocol::SeriesKey(settings.tags);
    Spool held;
    QVERIFY(!held.Open(folder, key));
    output.Abandon();
    Spool free;
    QVERIFY2(free.Open(folder, key), qPrintable(free.ErrorText()));
}

QTEST_GUILESS_MAIN(TestInfluxOutput)
#include "tst_influx_output.moc"
