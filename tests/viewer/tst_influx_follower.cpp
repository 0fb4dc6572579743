// SPDX-License-Identifier: MIT
// The viewer's follower of a series on InfluxDB: its reading of the server's
// answers, and against Debian's influxd started here, fed by two real
// freqcounter-log processes on freqcounter-sim, in the window as two traces;
// each fault (nothing listening, a wrong URL, a missing database, refused
// credentials, an unknown series) said once and without the credentials.
#include "influx_follower.h"
#include "viewer_window.h"

#include "influx_server.h"
#include "program_runs.h"
#include "sim_run.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace freqcounter;
using namespace freqcounter::test;
using namespace freqcounter::viewer;

namespace {

// Limits for a loaded machine: generous, and only ever the end of a poll.
constexpr int StartLimitMs = 20'000;
constexpr int RunLimitMs = 90'000;
const QString Database = QStringLiteral("lab");
const QByteArray Password = "s3cret-Pa55 word";

QString LoggerBinary()
{
    return qEnvironmentVariable("FREQCOUNTER_LOG");
}

quint16 FreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

QUrl QueryUrl(const InfluxServer& server, const QString& database = Database)
{
    return QUrl(server.BaseUrl() + QStringLiteral("/query?db=") + database);
}

InfluxCredentials Basic(const QByteArray& user, const QByteArray& password)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("INFLUX_USERNAME"), QString::fromUtf8(user));
    environment.insert(QStringLiteral("INFLUX_PASSWORD"), QString::fromUtf8(password));
    InfluxCredentials credentials;
    QString error;
    if (!LoadInfluxCredentials({}, environment, credentials, &error))
        qWarning("%s", qPrintable(error));
    return credentials;
}

bool CreateDatabase(const InfluxServer& server, const QByteArray& authorization = {})
{
    const QJsonObject created =
        server.Query(QStringLiteral("CREATE DATABASE ") + Database, {}, authorization);
    return !created.contains(QStringLiteral("error"));
}

// Distinct counts a logger at the full rate finds its frames in from the
// values alone (its middle byte at 0x10 or above, cut late it decodes out of
// range); every tenth an out-of-range 0.
QList<Count> Counts(Count first, int n)
{
    QList<Count> counts;
    for (int i = 0; i < n; ++i)
        counts.append(i % 10 == 7 ? 0 : first + Count(i));
    return counts;
}

// The counts of the CSV's frames and whether each was a reading.
QList<QPair<qint64, bool>> CsvFrames(const QString& path)
{
    QFile file(path);
    QList<QPair<qint64, bool>> frames;
    if (!file.open(QIODevice::ReadOnly))
        return frames;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        if (fields.size() == 5 && !fields[1].isEmpty() && fields[1] != "count")
            frames.append({fields[1].toLongLong(), fields[4] == "true"});
    }
    return frames;
}

// A logger sending the simulator's frames to the server with tag source=NAME.
struct Bench
{
    SimRun sim;
    ProgramRun logger{LoggerBinary()};
    QString csv;

    bool Start(const InfluxServer& server, const QString& name, const QTemporaryDir& dir)
    {
        csv = dir.filePath(name + QStringLiteral(".csv"));
        if (!sim.StartFromStdin())
            return false;
        logger.Start({QStringLiteral("--port"), sim.Device(), QStringLiteral("--frame-gap"),
                      QStringLiteral("0"), QStringLiteral("--output"), csv,
                      QStringLiteral("--influx"), server.WriteUrl(Database),
                      QStringLiteral("--spool"), dir.filePath(QStringLiteral("spool-") + name),
                      QStringLiteral("--tag"), QStringLiteral("source=") + name});
        return logger.WaitUntilReading(StartLimitMs);
    }
    void Stop()
    {
        if (!logger.IsFinished())
            ::kill(pid_t(logger.Process().processId()), SIGTERM);
        // A logger that does not end on SIGTERM is not left behind.
        if (!QTest::qWaitFor([this] { return logger.IsFinished(); }, RunLimitMs))
            logger.Process().kill();
        sim.Stop();
    }
};

constexpr qint64 FirstNs = 1'797'960'206'419'500'921;
constexpr qint64 FrameNs = 25'000'000;

// Frames `first` to `first + n` of a counter at 40 frames a second, as the
// logger writes them for the series with `tags`: counts 20000 + frame, every
// tenth an out-of-range 0.
QByteArray LoggerLines(const QList<line_protocol::Tag>& tags, qint64 first, qint64 n)
{
    const QByteArray key = line_protocol::SeriesKey(tags);
    QByteArray lines;
    for (qint64 frame = first; frame < first + n; ++frame)
        line_protocol::AppendPoint(lines, key, frame % 10 == 3 ? 0 : Count(20'000 + frame),
                                   std::chrono::nanoseconds(FirstNs + frame * FrameNs));
    return lines;
}

InfluxFollower::Tuning QuickTuning()
{
    InfluxFollower::Tuning tuning;
    tuning.pollInterval = std::chrono::milliseconds(200);
    tuning.firstRetry = std::chrono::milliseconds(400);
    tuning.longestRetry = std::chrono::milliseconds(800);
    return tuning;
}

} // namespace

class TestInfluxFollower : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsAnswers_data();
    void readsAnswers();
    void boundValueQuotedKey();
    void windowFollowsTwoLoggers();
    void saysEachFaultOnce_data();
    void saysEachFaultOnce();
    void serverAwayThenBack();
    void readsALongHistoryInPages();
    void takesALateBatchInOrder_data();
    void takesALateBatchInOrder();
    void refusesATagOfTwoSeries_data();
    void refusesATagOfTwoSeries();
};

void TestInfluxFollower::initTestCase()
{
    QVERIFY2(QFileInfo(LoggerBinary()).isExecutable(), "FREQCOUNTER_LOG not set");
    QVERIFY2(QFileInfo(SimRun::Program()).isExecutable(), "FREQCOUNTER_SIM not set");
    QVERIFY2(QFileInfo(InfluxServer::Executable()).isExecutable(),
             "influxd is missing: scripts/install-deps test installs Debian's influxdb");
}

void TestInfluxFollower::readsAnswers_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("points");
    QTest::addColumn<qint64>("lastTime");
    QTest::addColumn<QStringList>("series");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("error");
    const QByteArray rows =
        R"({"results":[{"statement_id":0,"series":[{"name":"freqcounter",)"
        R"("tags":{"source":"north","device":"/dev/ttyUSB0"},)"
        R"("columns":["time","count","valid"],"values":[[1797960206419500921,5000,true],)"
        R"([1797960206444500922,0,false]]}]}]})";
    const QString north = QStringLiteral("device=/dev/ttyUSB0,source=north");
    QTest::newRow("two points, times to the ns") << rows << true << 2 << qint64(1797960206444500922)
                                                 << QStringList{north} << qint64(-1) << QString();
    QTest::newRow("columns in another order")
        << QByteArray(R"({"results":[{"series":[{"columns":["valid","time","count"],)"
                      R"("values":[[true,17,5000]]}]}]})")
        << true << 1 << qint64(17) << QStringList{QString()} << qint64(-1) << QString();
    QTest::newRow("no points") << QByteArray(R"({"results":[{"statement_id":0}]})") << true << 0
                               << qint64(0) << QStringList{} << qint64(-1) << QString();
    QTest::newRow("two series")
        << QByteArray(R"({"results":[{"series":[)"
                      R"({"tags":{"device":"/dev/a","source":"north"},)"
                      R"("columns":["time","count","valid"],"values":[[1,5000,true]]},)"
                      R"({"tags":{"device":"/dev/b","source":"north"},)"
                      R"("columns":["time","count","valid"],"values":[[2,6000,true]]}]}]})")
        << true << 2 << qint64(2)
        << QStringList{QStringLiteral("device=/dev/a,source=north"),
                       QStringLiteral("device=/dev/b,source=north")}
        << qint64(-1) << QString();
    QTest::newRow("a count after the points")
        << QByteArray(R"({"results":[{"statement_id":0},{"statement_id":1,"series":[)"
                      R"({"tags":{"source":"north"},"columns":["time","count"],)"
                      R"("values":[[0,4999]]}]}]})")
        << true << 0 << qint64(0) << QStringList{QStringLiteral("source=north")} << qint64(4999)
        << QString();
    QTest::newRow("a count of nothing")
        << QByteArray(R"({"results":[{"statement_id":0},{"statement_id":1}]})") << true << 0
        << qint64(0) << QStringList{} << qint64(0) << QString();
    QTest::newRow("a count without its column")
        << QByteArray(R"({"results":[{"statement_id":0},{"statement_id":1,"series":[)"
                      R"({"columns":["time","sum"],"values":[[0,4999]]}]}]})")
        << false << 0 << qint64(0) << QStringList{} << qint64(-1)
        << QStringLiteral("the answer lacks the count of the points");
    QTest::newRow("the server's error")
        << QByteArray(R"({"results":[{"statement_id":0,"error":"database not found: lab"}]})")
        << false << 0 << qint64(0) << QStringList{} << qint64(-1)
        << QStringLiteral("database not found: lab");
    QTest::newRow("a web page") << QByteArray("<html><body>login</body></html>") << false << 0
                                << qint64(0) << QStringList{} << qint64(-1)
                                << QStringLiteral("the answer is not InfluxDB's (no \"results\")");
    QTest::newRow("columns missing")
        << QByteArray(R"({"results":[{"series":[{"columns":["time","count"],"values":[[1,2]]}]}]})")
        << false << 0 << qint64(0) << QStringList{} << qint64(-1)
        << QStringLiteral("the answer lacks the columns time, count and valid");
    QTest::newRow("time as RFC 3339, not ns")
        << QByteArray(R"({"results":[{"series":[{"columns":["time","count","valid"],)"
                      R"("values":[["2027-01-05T03:00:00Z",2,true]]}]}]})")
        << false << 0 << qint64(0) << QStringList{} << qint64(-1)
        << QStringLiteral("a point without its time in ns");
}

void TestInfluxFollower::readsAnswers()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(int, points);
    QFETCH(qint64, lastTime);
    QFETCH(QStringList, series);
    QFETCH(qint64, count);
    QFETCH(QString, error);
    QueryAnswer answer;
    QString why;
    QCOMPARE(ReadQueryAnswer(body, answer, &why), ok);
    QCOMPARE(why, error);
    if (!ok)
        return;
    QCOMPARE(int(answer.points.size()), points);
    if (points > 0)
        QCOMPARE(answer.points.back().time, lastTime);
    QCOMPARE(answer.series, series);
    QCOMPARE(answer.count, count);
}

// The tag's value is never part of the statement; its key is quoted whole.
void TestInfluxFollower::boundValueQuotedKey()
{
    const line_protocol::Tag tag{QStringLiteral("be\"n\\ch"), QStringLiteral("x' OR 1=1 --")};
    QCOMPARE(PageQuery(tag, 42, 100),
             QStringLiteral("SELECT \"count\",\"valid\" FROM \"freqcounter\" WHERE "
                            "\"be\\\"n\\\\ch\" = $value AND time > 42 GROUP BY * ORDER BY time "
                            "ASC LIMIT 100"));
    QCOMPARE(CountQuery(tag, 42, 99),
             QStringLiteral("SELECT count(\"count\") FROM \"freqcounter\" WHERE "
                            "\"be\\\"n\\\\ch\" = $value AND time > 42 AND time <= 99 GROUP BY *"));
}

// Two loggers on two simulated counters send to one server; the window
// follows both series as two traces, which grow while the loggers run and
// end holding every frame each logger wrote, in order, each in its own trace.
void TestInfluxFollower::windowFollowsTwoLoggers()
{
    QTemporaryDir dir;
    InfluxServer server;
    QString error;
    QVERIFY2(server.Start(&error), qPrintable(error));
    QVERIFY(CreateDatabase(server));
    Bench north;
    Bench south;
    QVERIFY2(north.Start(server, QStringLiteral("north"), dir), qPrintable(north.logger.Stderr()));
    QVERIFY2(south.Start(server, QStringLiteral("south"), dir), qPrintable(south.logger.Stderr()));

    // What the server has before the window opens comes first, as its history.
    north.sim.Send(Counts(100'000, 100));
    south.sim.Send(Counts(300'000, 100));
    const auto onServer = [&server](const QString& name) {
        return server
            .Rows(QStringLiteral("SELECT count(\"count\") FROM freqcounter WHERE source = '%1'")
                      .arg(name),
                  Database)
            .at(0)
            .toArray()
            .at(1)
            .toInteger();
    };
    QTRY_VERIFY_WITH_TIMEOUT(onServer(QStringLiteral("north")) >= 20 &&
                                 onServer(QStringLiteral("south")) >= 20,
                             RunLimitMs);

    ViewerWindow window(Deviation::Oadev, false);
    QSignalSpy problems(&window, &ViewerWindow::Problem);
    window.FollowSeries(QueryUrl(server), {QStringLiteral("source"), QStringLiteral("north")},
                        InfluxCredentials{});
    window.FollowSeries(QueryUrl(server), {QStringLiteral("source"), QStringLiteral("south")},
                        InfluxCredentials{});
    QCOMPARE(window.Traces(), 2);
    QCOMPARE(window.TraceAt(0).name, QStringLiteral("source=north"));
    QCOMPARE(window.TraceAt(1).name, QStringLiteral("source=south"));

    QTRY_VERIFY_WITH_TIMEOUT(
        window.TraceAt(0).series.Size() >= 20 && window.TraceAt(1).series.Size() >= 20, RunLimitMs);
    const qsizetype northBefore = window.TraceAt(0).series.Size();
    const qsizetype southBefore = window.TraceAt(1).series.Size();
    north.sim.Send(Counts(110'000, 100));
    south.sim.Send(Counts(310'000, 100));
    QTRY_VERIFY_WITH_TIMEOUT(window.TraceAt(0).series.Size() >= northBefore + 80 &&
                                 window.TraceAt(1).series.Size() >= southBefore + 80,
                             RunLimitMs);

    // Ended, each logger has delivered all it logged: the traces hold it all.
    north.Stop();
    south.Stop();
    for (qsizetype t = 0; t < 2; ++t) {
        const QList<QPair<qint64, bool>> frames = CsvFrames(t == 0 ? north.csv : south.csv);
        QVERIFY2(frames.size() >= 100, qPrintable(QString::number(frames.size())));
        QList<qint64> readings;
        qint64 outOfRange = 0;
        for (const auto& [count, valid] : frames) {
            if (valid)
                readings.append(count);
            else
                ++outOfRange;
        }
        const ReadingSeries& series = window.TraceAt(t).series;
        QTRY_COMPARE_WITH_TIMEOUT(series.Size(), readings.size(), RunLimitMs);
        QList<qint64> shown;
        for (qsizetype i = 0; i < series.Size(); ++i) {
            shown.append(qint64(series.Frequency(i)));
            if (i > 0)
                QVERIFY(series.Time(i) > series.Time(i - 1));
        }
        QCOMPARE(shown, readings);
        // An out-of-range frame after the last reading may come a poll later.
        QTRY_COMPARE_WITH_TIMEOUT(series.OutOfRange(), outOfRange, RunLimitMs);
    }
    QVERIFY2(problems.isEmpty(),
             qPrintable(problems.isEmpty() ? QString() : problems[0][0].toString()));
    QVERIFY2(window.StatusText().contains(QLatin1String("source=north")),
             qPrintable(window.StatusText()));
}

void TestInfluxFollower::saysEachFaultOnce_data()
{
    QTest::addColumn<QString>("path");   // after the server's root; %1: the database
    QTest::addColumn<bool>("auth");      // the server asks for credentials
    QTest::addColumn<bool>("listening"); // a server at the port at all
    QTest::addColumn<QString>("value");  // of the tag source
    QTest::addColumn<int>("state");      // InfluxFollower::State at the end
    QTest::addColumn<QString>("said");

    const auto following = int(InfluxFollower::State::Following);
    const auto away = int(InfluxFollower::State::Away);
    const auto refused = int(InfluxFollower::State::Refused);
    QTest::newRow("nothing listens")
        << QStringLiteral("/query?db=lab") << false << false << QStringLiteral("north") << away
        << QStringLiteral("Connection refused; looking again");
    QTest::newRow("wrong path") << QStringLiteral("/nothing/query?db=lab") << false << true
                                << QStringLiteral("north") << refused
                                << QStringLiteral("refused to give source=north: HTTP 404");
    QTest::newRow("missing database")
        << QStringLiteral("/query?db=elsewhere") << false << true << QStringLiteral("north")
        << refused << QStringLiteral("refused to give source=north: database not found: elsewhere");
    QTest::newRow("refused credentials")
        << QStringLiteral("/query?db=lab") << true << true << QStringLiteral("north") << refused
        << QStringLiteral("refused to give source=north: HTTP 401 Unauthorized: authorization "
                          "failed");
    QTest::newRow("unknown series")
        << QStringLiteral("/query?db=lab") << false << true << QStringLiteral("nobody") << following
        << QStringLiteral("no points with source=nobody in "
                          "freqcounter");
}

// Said once in a problem and kept in the status; the secret nowhere. Away, the
// server is looked at again with a wait, not in a storm; an unknown series is
// looked for again, quietly.
void TestInfluxFollower::saysEachFaultOnce()
{
    QFETCH(QString, path);
    QFETCH(bool, auth);
    QFETCH(bool, listening);
    QFETCH(QString, value);
    QFETCH(int, state);
    QFETCH(QString, said);

    InfluxServer server(auth);
    QUrl url;
    if (listening) {
        QString error;
        QVERIFY2(server.Start(&error), qPrintable(error));
        QByteArray admin;
        if (auth) {
            QVERIFY(!server
                         .Query(QStringLiteral("CREATE USER admin WITH PASSWORD 'right-Pa55' "
                                               "WITH ALL PRIVILEGES"))
                         .contains(QStringLiteral("error")));
            admin = BasicAuthorization("admin", "right-Pa55");
        }
        QVERIFY(CreateDatabase(server, admin));
        QVERIFY(server.Write(Database,
                             "freqcounter,source=north "
                             "count=5000i,frequency_hz=5000,valid=true",
                             admin));
        url = QUrl(server.BaseUrl() + path);
    } else {
        url = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(FreePort()) + path);
    }

    ReadingSeries series;
    InfluxFollower::Tuning tuning;
    tuning.pollInterval = std::chrono::milliseconds(200);
    tuning.firstRetry = std::chrono::milliseconds(400);
    tuning.longestRetry = std::chrono::milliseconds(800);
    InfluxFollower follower(series, Basic("admin", Password), tuning);
    QSignalSpy problems(&follower, &SeriesSource::Problem);
    follower.Follow(url, {QStringLiteral("source"), value});
    QTRY_VERIFY_WITH_TIMEOUT(problems.size() >= 1, RunLimitMs);
    const qint64 requests = follower.Requests();
    QTest::qWait(3000);

    QCOMPARE(problems.size(), 1);
    const QString message = problems[0][0].toString();
    QVERIFY2(message.contains(said), qPrintable(message));
    QCOMPARE(follower.Status(), message);
    QCOMPARE(int(follower.CurrentState()), state);
    QCOMPARE(series.Size(), 0);
    const qint64 asked = follower.Requests() - requests;
    if (state == int(InfluxFollower::State::Refused))
        QCOMPARE(asked, 0);
    else if (state == int(InfluxFollower::State::Away))
        // Every 200 to 800 ms after the first waits: a few, not a storm.
        QVERIFY2(asked >= 2 && asked <= 12, qPrintable(QString::number(asked)));
    else
        QVERIFY2(asked >= 5, qPrintable(QString::number(asked)));
    for (const QByteArray& secret : {Password, QByteArray("admin:" + Password).toBase64()})
        QVERIFY2(!message.toUtf8().contains(secret), qPrintable(message));
}

// A server stopped under a follower: said once, looked at again with a wait;
// started again, said once more, and the points after go on in the series.
void TestInfluxFollower::serverAwayThenBack()
{
    InfluxServer server;
    QString error;
    QVERIFY2(server.Start(&error), qPrintable(error));
    QVERIFY(CreateDatabase(server));
    const auto insert = [&server](Count count) {
        return server.Write(Database, QStringLiteral("freqcounter,source=north "
                                                     "count=%1i,frequency_hz=%1,valid=true")
                                          .arg(count)
                                          .toUtf8());
    };
    QVERIFY(insert(5000));
    ReadingSeries series;
    InfluxFollower::Tuning tuning;
    tuning.pollInterval = std::chrono::milliseconds(200);
    tuning.firstRetry = std::chrono::milliseconds(400);
    tuning.longestRetry = std::chrono::milliseconds(800);
    InfluxFollower follower(series, InfluxCredentials{}, tuning);
    QSignalSpy problems(&follower, &SeriesSource::Problem);
    follower.Follow(QueryUrl(server), {QStringLiteral("source"), QStringLiteral("north")});
    QTRY_COMPARE_WITH_TIMEOUT(series.Size(), 1, RunLimitMs);

    server.Stop();
    QTRY_COMPARE_WITH_TIMEOUT(follower.CurrentState(), InfluxFollower::State::Away, RunLimitMs);
    QTest::qWait(2000);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(follower.Status().contains(QLatin1String("looking again")),
             qPrintable(follower.Status()));

    QVERIFY2(server.Start(&error), qPrintable(error));
    QVERIFY(insert(5001));
    QTRY_COMPARE_WITH_TIMEOUT(series.Size(), 2, RunLimitMs);
    QCOMPARE(follower.CurrentState(), InfluxFollower::State::Following);
    QCOMPARE(problems.size(), 2);
    QVERIFY2(problems[1][0].toString().contains(QLatin1String("answers again")),
             qPrintable(problems[1][0].toString()));
    QCOMPARE(series.Frequency(1), 5001.0F);
}

// A series longer than a page comes whole, in order, a page a request, each
// drawn as it comes; the same points of another series stay out of it.
void TestInfluxFollower::readsALongHistoryInPages()
{
    InfluxServer server;
    QString error;
    QVERIFY2(server.Start(&error), qPrintable(error));
    QVERIFY(CreateDatabase(server));
    constexpr int Points = 1000;
    constexpr qint64 Start = 1'797'960'206'419'500'921;
    QByteArray lines;
    for (int i = 0; i < Points; ++i) {
        const qint64 time = Start + qint64(i) * 25'000'000;
        const int count = i % 100 == 50 ? 0 : 10'000 + i;
        for (const char* source : {"north", "south"})
            lines +=
                QStringLiteral("freqcounter,source=%1 count=%2i,%3valid=%4 %5\n")
                    .arg(QLatin1String(source))
                    .arg(count + (source[0] == 's' ? 50'000 : 0))
                    .arg(count == 0 ? QString() : QStringLiteral("frequency_hz=%1,").arg(count))
                    .arg(count == 0 ? QStringLiteral("false") : QStringLiteral("true"))
                    .arg(time)
                    .toUtf8();
    }
    QVERIFY(server.Write(Database, lines));

    ReadingSeries series;
    InfluxFollower::Tuning tuning;
    tuning.pagePoints = 64;
    InfluxFollower follower(series, InfluxCredentials{}, tuning);
    QSignalSpy changes(&follower, &SeriesSource::SeriesChanged);
    follower.Follow(QueryUrl(server), {QStringLiteral("source"), QStringLiteral("north")});
    QTRY_VERIFY_WITH_TIMEOUT(follower.CaughtUp(), RunLimitMs);
    QCOMPARE(series.Size() + series.OutOfRange(), Points);
    QCOMPARE(series.OutOfRange(), Points / 100);
    qsizetype i = 0;
    for (int point = 0; point < Points; ++point) {
        if (point % 100 == 50)
            continue;
        QCOMPARE(series.Frequency(i), float(10'000 + point));
        // To the microsecond: a double of seconds since 1970 holds no more.
        QVERIFY(qAbs(series.Time(i) - double(Start + qint64(point) * 25'000'000) / 1e9) < 1e-6);
        ++i;
    }
    QVERIFY(follower.Requests() >= Points / 64 + 1);
    QVERIFY(changes.size() >= Points / 64);
    QVERIFY(follower.LastWritten().isValid());
    QCOMPARE(follower.LastWritten().toMSecsSinceEpoch(),
             (Start + qint64(Points - 1) * 25'000'000) / 1'000'000);
}

void TestInfluxFollower::takesALateBatchInOrder_data()
{
    QTest::addColumn<qint64>("batch"); // frames in each of the two batches
    QTest::newRow("two small batches") << qint64(10);
    QTest::newRow("two full batches of a backlog") << InfluxSender::MaxBatchPoints;
}

// A logger catching up has two batches on their way; the server stores the
// later first and the follower polls in between. When the earlier batch is
// stored, the trace ends holding every frame once, in time order.
void TestInfluxFollower::takesALateBatchInOrder()
{
    QFETCH(qint64, batch);
    InfluxServer server;
    QString error;
    QVERIFY2(server.Start(&error), qPrintable(error));
    QVERIFY(CreateDatabase(server));
    const QList<line_protocol::Tag> tags{{QStringLiteral("device"), QStringLiteral("/dev/ttyUSB0")},
                                         {QStringLiteral("source"), QStringLiteral("north")}};
    constexpr qint64 History = 100;
    QVERIFY(server.Write(Database, LoggerLines(tags, 0, History)));

    ReadingSeries series;
    InfluxFollower follower(series, InfluxCredentials{}, QuickTuning());
    QSignalSpy problems(&follower, &SeriesSource::Problem);
    follower.Follow(QueryUrl(server), tags[1]);
    QTRY_COMPARE_WITH_TIMEOUT(series.Frames(), History, RunLimitMs);

    // The later batch stored first, and taken.
    QVERIFY(server.Write(Database, LoggerLines(tags, History + batch, batch)));
    QTRY_COMPARE_WITH_TIMEOUT(series.Frames(), History + batch, RunLimitMs);
    QCOMPARE(follower.TailsReadAgain(), 0);
    // Then the earlier.
    QVERIFY(server.Write(Database, LoggerLines(tags, History, batch)));
    const qint64 frames = History + 2 * batch;
    QTRY_COMPARE_WITH_TIMEOUT(series.Frames(), frames, RunLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(follower.CaughtUp(), RunLimitMs);
    QVERIFY(follower.TailsReadAgain() >= 1);

    QList<float> expected;
    for (qint64 frame = 0; frame < frames; ++frame) {
        if (frame % 10 != 3)
            expected.append(float(20'000 + frame));
    }
    QList<float> shown;
    for (qsizetype i = 0; i < series.Size(); ++i) {
        shown.append(series.Frequency(i));
        if (i > 0)
            QVERIFY(series.Time(i) > series.Time(i - 1));
    }
    QCOMPARE(shown, expected);
    QCOMPARE(series.OutOfRange(), frames / 10);
    // Out-of-range frames break nothing that the plot draws: no hole is left.
    for (const ReadingSeries::Break& one : series.Breaks())
        QVERIFY(!ReadingSeries::BreaksPlot(one.reason));
    QVERIFY2(problems.isEmpty(),
             qPrintable(problems.isEmpty() ? QString() : problems[0][0].toString()));
    // Stays so: the next polls find nothing late.
    const qint64 readAgain = follower.TailsReadAgain();
    const qint64 requests = follower.Requests();
    QTRY_VERIFY_WITH_TIMEOUT(follower.Requests() >= requests + 3, RunLimitMs);
    QCOMPARE(follower.TailsReadAgain(), readAgain);
    QCOMPARE(series.Frames(), frames);
}

void TestInfluxFollower::refusesATagOfTwoSeries_data()
{
    QTest::addColumn<bool>("secondLater"); // the second series after the first is followed
    QTest::newRow("both there at the start") << false;
    QTest::newRow("the second later") << true;
}

// Two loggers with the same --tag, told apart by their device: the tag names
// no one counter's run. Refused, both named; nothing of the second taken.
void TestInfluxFollower::refusesATagOfTwoSeries()
{
    QFETCH(bool, secondLater);
    InfluxServer server;
    QString error;
    QVERIFY2(server.Start(&error), qPrintable(error));
    QVERIFY(CreateDatabase(server));
    const line_protocol::Tag source{QStringLiteral("source"), QStringLiteral("north")};
    const QList<line_protocol::Tag> first{{QStringLiteral("device"), QStringLiteral("/dev/a")},
                                          source};
    const QList<line_protocol::Tag> second{{QStringLiteral("device"), QStringLiteral("/dev/b")},
                                           source};
    QVERIFY(server.Write(Database, LoggerLines(first, 0, 50)));
    if (!secondLater)
        QVERIFY(server.Write(Database, LoggerLines(second, 20, 50)));

    ReadingSeries series;
    InfluxFollower follower(series, InfluxCredentials{}, QuickTuning());
    QSignalSpy problems(&follower, &SeriesSource::Problem);
    follower.Follow(QueryUrl(server), source);
    if (secondLater) {
        QTRY_COMPARE_WITH_TIMEOUT(series.Frames(), 50, RunLimitMs);
        QVERIFY(server.Write(Database, LoggerLines(second, 60, 50)));
    }
    QTRY_COMPARE_WITH_TIMEOUT(follower.CurrentState(), InfluxFollower::State::Refused, RunLimitMs);
    QCOMPARE(problems.size(), 1);
    const QString message = problems[0][0].toString();
    for (const char* named : {"source=north names 2 series", "device=/dev/a,source=north",
                              "device=/dev/b,source=north"})
        QVERIFY2(message.contains(QLatin1String(named)), qPrintable(message));
    QCOMPARE(follower.Status(), message);
    // What the trace holds is the first logger's alone.
    QCOMPARE(series.Frames(), secondLater ? 50 : 0);
    for (qsizetype i = 0; i < series.Size(); ++i)
        QVERIFY(series.Frequency(i) < 20'050.0F);
}

QTEST_MAIN(TestInfluxFollower)
#include "tst_influx_follower.moc"
