// SPDX-License-Identifier: MIT
#include "count_frame.h"
#include "line_reads.h"
#include "log_options.h"
#include "log_session.h"
#include "pty_pair.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

using namespace freqcounter;
using namespace freqcounter::test;

namespace {

constexpr int RunLimitMs = 30'000;

// What a run handed to an output, with a say in how it goes on.
class RecordingOutput : public RunOutput
{
public:
    bool Take(const Reading& reading) override
    {
        counts.append(reading.count);
        readings.push_back(reading);
        return takeFails == 0 || counts.size() < takeFails;
    }
    bool Break(std::chrono::nanoseconds /*wallTime*/) override
    {
        ++breaks;
        return true;
    }
    bool Finish() override
    {
        ++finished;
        return true;
    }
    QString ErrorText() const override { return QStringLiteral("the recording output fails"); }
    void Settle(std::function<void()> done) override
    {
        if (holdsBack)
            settled = std::move(done);
        else
            done();
    }
    void SettleNow() override
    {
        if (settled)
            std::exchange(settled, nullptr)();
    }

    QList<uint> counts;
    std::vector<Reading> readings;
    int breaks = 0;
    int finished = 0;
    // The Take that fails (1: the first); 0: none.
    qsizetype takeFails = 0;
    // Settles only when told to.
    bool holdsBack = false;
    std::function<void()> settled;
};

// Says each step of opening the run it is given into `steps`, as "prepare
// NAME", "begin NAME", "abandon NAME"; fails the one it is told to.
class StepOutput : public RunOutput
{
public:
    StepOutput(QString name, QStringList& steps, QString fails)
        : m_name(std::move(name)), m_steps(steps), m_fails(std::move(fails))
    {
    }
    bool Prepare() override { return Step(QStringLiteral("prepare")); }
    bool Begin(std::function<void()> endRun) override
    {
        mustEnd = std::move(endRun);
        return Step(QStringLiteral("begin"));
    }
    void Abandon() override { Step(QStringLiteral("abandon")); }
    bool Take(const Reading& /*reading*/) override { return true; }
    bool Break(std::chrono::nanoseconds /*wallTime*/) override { return true; }
    bool Finish() override
    {
        m_steps << QStringLiteral("finish ") + m_name;
        return true;
    }
    QString ErrorText() const override { return m_name + QStringLiteral(" fails"); }

    std::function<void()> mustEnd;

private:
    bool Step(const QString& step)
    {
        m_steps << step + u' ' + m_name;
        return step != m_fails;
    }

    QString m_name;
    QStringList& m_steps;
    QString m_fails;
};

// "prepare 1, begin 1": the steps as StepOutput says them.
QStringList Steps(const char* steps)
{
    return QString::fromLatin1(steps).split(QStringLiteral(", "));
}

// A run reading a pty that the test drives, to the outputs the test gives.
struct RunOnPty
{
    explicit RunOnPty(std::optional<qint64> frameLimit = std::nullopt)
        : session(OnDevice(pty.SlavePath(), frameLimit))
    {
    }
    bool Start(std::initializer_list<RunOutput*> outputs)
    {
        for (RunOutput* output : outputs)
            session.AddOutput(*output);
        if (!pty.IsValid() || !session.OpenPort())
            return false;
        session.Start();
        return true;
    }
    static LogOptions OnDevice(const QString& device, std::optional<qint64> frameLimit)
    {
        LogOptions options;
        options.device = DeviceChoice::Path(device);
        options.frameLimit = frameLimit;
        return options;
    }

    PtyPair pty;
    LogSession session;
    QSignalSpy finished{&session, &LogSession::Finished};
};

} // namespace

class TestLogSession : public QObject
{
    Q_OBJECT

private slots:
    void deviceTag_data();
    void deviceTag();
    void everyOutputGetsEveryFrame();
    void aFrameLimitEndsTheRun();
    void anOutputThatCannotGoOnEndsTheRun();
    void theEndWaitsForOutputsToSettle();
    void openingStopsAtTheFirstFailure_data();
    void openingStopsAtTheFirstFailure();
    void anOutputEndsTheRunLater();
};

void TestLogSession::deviceTag_data()
{
    // The name given to --port, and the tag: CWD stands for the current folder.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expected");
    QTest::newRow("absolute, cleaned")
        << QStringLiteral("/dev/./ttyS9") << QStringLiteral("/dev/ttyS9");
    QTest::newRow("bare name, not in the folder")
        << QStringLiteral("ttyNOSUCH") << QStringLiteral("/dev/ttyNOSUCH");
    QTest::newRow("bare name, in the folder")
        << QStringLiteral("here") << QStringLiteral("CWD/here");
    QTest::newRow("relative path") << QStringLiteral("./here") << QStringLiteral("CWD/here");
    // ".." is kept: "sub" may be a link, which the tag does not follow.
    QTest::newRow("relative path through a folder")
        << QStringLiteral("sub/../here") << QStringLiteral("CWD/sub/../here");
}

// The tag, and the spool folder named after it, name the device the port
// opens, by the same rule.
void TestLogSession::deviceTag()
{
    QFETCH(QString, port);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile here(dir.filePath(QStringLiteral("here")));
    QVERIFY(here.open(QIODevice::WriteOnly));
    here.close();
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    LogOptions options;
    options.device = DeviceChoice::Path(port);
    const QString tag = LogSession::DeviceTag(options);
    QVERIFY(QDir::setCurrent(before));
    QCOMPARE(tag, QString(expected).replace(QLatin1String("CWD"), QDir(dir.path()).absolutePath()));
}

void TestLogSession::everyOutputGetsEveryFrame()
{
    RunOnPty run;
    auto& [pty, session, finished] = run;
    RecordingOutput first;
    RecordingOutput second;
    QVERIFY(run.Start({&first, &second}));
    const QList<uint> counts{1000, 0, 999'998, 5000};
    QVERIFY(pty.WriteAfterPause(Frames(counts)));
    QTRY_COMPARE_WITH_TIMEOUT(first.counts, counts, RunLimitMs);
    QCOMPARE(second.counts, counts);
    for (std::size_t i = 1; i < first.readings.size(); ++i) {
        QVERIFY(first.readings[i].arrivedAt >= first.readings[i - 1].arrivedAt);
        // Each its own wall time: the server keeps one point per time.
        QVERIFY(first.readings[i].wallTime > first.readings[i - 1].wallTime);
        QCOMPARE(second.readings[i].wallTime, first.readings[i].wallTime);
    }
    QCOMPARE(first.finished, 0);
    session.Stop(LogSession::Success);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(first.finished, 1);
    QCOMPARE(second.finished, 1);
    session.Stop(LogSession::Failure); // over: nothing more
    QCOMPARE(finished.count(), 1);
}

void TestLogSession::aFrameLimitEndsTheRun()
{
    RunOnPty run(2);
    auto& [pty, session, finished] = run;
    RecordingOutput output;
    QVERIFY(run.Start({&output}));
    QVERIFY(pty.WriteAfterPause(Frames({1000, 2000, 3000})));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, RunLimitMs);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(output.counts, (QList<uint>{1000, 2000}));
    QCOMPARE(output.finished, 1);
}

// The first output fails at its second reading: the run ends, with a
// failure; the others got no more than it did, and are finished.
void TestLogSession::anOutputThatCannotGoOnEndsTheRun()
{
    RunOnPty run;
    auto& [pty, session, finished] = run;
    RecordingOutput failing;
    failing.takeFails = 2;
    RecordingOutput other;
    QVERIFY(run.Start({&failing, &other}));
    QVERIFY(pty.WriteAfterPause(Frames({1000, 2000, 3000})));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, RunLimitMs);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(failing.counts, (QList<uint>{1000, 2000}));
    QCOMPARE(other.counts, QList<uint>{1000});
    QCOMPARE(failing.finished, 0);
    QCOMPARE(other.finished, 1);
}

// One output still delivers after the end: Finished waits for it, and a
// second stop request waits no longer.
void TestLogSession::theEndWaitsForOutputsToSettle()
{
    RunOnPty run;
    RecordingOutput quick;
    RecordingOutput slow;
    slow.holdsBack = true;
    QVERIFY(run.Start({&quick, &slow}));
    run.session.Stop(LogSession::Success);
    QCOMPARE(quick.finished, 1);
    QCOMPARE(slow.finished, 1);
    QTest::qWait(100);
    QCOMPARE(run.finished.count(), 0);
    QVERIFY(slow.settled);
    std::exchange(slow.settled, nullptr)();
    QCOMPARE(run.finished.count(), 1);

    RunOnPty again;
    RecordingOutput stuck;
    stuck.holdsBack = true;
    QVERIFY(again.Start({&stuck}));
    again.session.Stop(LogSession::Success);
    QCOMPARE(again.finished.count(), 0);
    again.session.Stop(LogSession::Success);
    QCOMPARE(again.finished.count(), 1);
    QCOMPARE(again.finished.at(0).at(0).toInt(), 0);
}

void TestLogSession::openingStopsAtTheFirstFailure_data()
{
    // Which step of the second output fails (none: ""), whether the device
    // is there, and what the three outputs were asked to do, in order.
    QTest::addColumn<QString>("secondFails");
    QTest::addColumn<bool>("deviceThere");
    QTest::addColumn<QStringList>("steps");
    QTest::newRow("all open") << QString() << true
                              << Steps(
                                     "prepare 1, prepare 2, prepare 3, begin 1, begin 2, begin 3");
    // Before the port: the third is never prepared, the port never opened.
    QTest::newRow("the second cannot prepare")
        << QStringLiteral("prepare") << true << Steps("prepare 1, prepare 2, abandon 2, abandon 1");
    QTest::newRow("the port cannot open")
        << QString() << false
        << Steps("prepare 1, prepare 2, prepare 3, abandon 3, abandon 2, abandon 1");
    QTest::newRow("the second cannot begin") << QStringLiteral("begin") << true
                                             << Steps("prepare 1, prepare 2, prepare 3, begin 1, "
                                                      "begin 2, abandon 3, abandon 2, abandon 1");
}

// Open stops at the first output (or the port) that fails, abandons every
// output that got so far, the last first, and lets the port go.
void TestLogSession::openingStopsAtTheFirstFailure()
{
    QFETCH(QString, secondFails);
    QFETCH(bool, deviceThere);
    QFETCH(QStringList, steps);
    PtyPair pty;
    QVERIFY(pty.IsValid());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LogSession session(RunOnPty::OnDevice(
        deviceThere ? pty.SlavePath() : dir.filePath(QStringLiteral("ttyNONE")), std::nullopt));
    QStringList taken;
    StepOutput first(QStringLiteral("1"), taken, QString());
    StepOutput second(QStringLiteral("2"), taken, secondFails);
    StepOutput third(QStringLiteral("3"), taken, QString());
    for (RunOutput* output : {&first, &second, &third})
        session.AddOutput(*output);
    const bool opens = secondFails.isEmpty() && deviceThere;
    QCOMPARE(session.Open(), opens);
    QCOMPARE(taken, steps);
    QCOMPARE(pty.IsDeviceHeld(), opens);
}

// An output that finds later it cannot go on (a required server that
// refuses) ends the run with a failure, every output finished.
void TestLogSession::anOutputEndsTheRunLater()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    LogSession session(RunOnPty::OnDevice(pty.SlavePath(), std::nullopt));
    QSignalSpy finished{&session, &LogSession::Finished};
    QStringList taken;
    StepOutput first(QStringLiteral("1"), taken, QString());
    StepOutput refusing(QStringLiteral("2"), taken, QString());
    session.AddOutput(first);
    session.AddOutput(refusing);
    QVERIFY(session.Open());
    session.Start();
    QVERIFY(refusing.mustEnd);
    refusing.mustEnd();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 1);
    QCOMPARE(taken, Steps("prepare 1, prepare 2, begin 1, begin 2, finish 1, finish 2"));
    QVERIFY(!pty.IsDeviceHeld());
}

QTEST_GUILESS_MAIN(TestLogSession)
#include "tst_log_session.moc"
