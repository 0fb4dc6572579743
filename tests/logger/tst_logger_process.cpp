// SPDX-License-Identifier: MIT
// freqcounter-log as a process: against a pseudo-terminal the test drives and
// against freqcounter-sim.
#include "command_line_rows.h"
#include "count_frame.h"
#include "line_reads.h"
#include "period_format.h"
#include "program_runs.h"
#include "pty_pair.h"
#include "sim_run.h"
#include "small_file_system.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace freqcounter;
using namespace freqcounter::test;

namespace {

// Limits for a loaded machine: generous, and only ever the end of a poll.
constexpr int StartLimitMs = 20'000;
// Bounds the waits in which the logger works through its input and ends; starting up has
// StartLimitMs. A wait returns as soon as its condition holds, so raising either limit slows down
// failing runs only.
constexpr int RunLimitMs = 60'000;

// The path comes from the environment and is empty when FREQCOUNTER_LOG is unset. initTestCase
// checks it before a test starts the program.
QString LoggerBinary()
{
    return qEnvironmentVariable("FREQCOUNTER_LOG");
}

// Counts line ends, not lines: a last line still being written is left out, and the header counts
// as one. A log with 7 whole rows therefore gives 8, which is what the polls below wait for.
qsizetype LineCount(const QString& path)
{
    return ReadWholeFile(path).count('\n');
}

// The CSV lines after the header, each checked for its form.
struct Row
{
    // Kept as text. ParseLog checks its form, which has a fixed width with the largest unit first,
    // so comparing two stamps of the same UTC offset as strings compares them in time.
    QString time;
    uint count = 0;
    // Frequency, period and validity stay text too, so that CompareRows checks the logger's exact
    // formatting and not merely the value. Frequency and period are empty for a count out of
    // range.
    QString frequency;
    QString period;
    QString valid;
};

// Anchored at both ends: date, time with exactly three decimals, and a signed UTC offset with a
// colon. A stamp without an offset, or with "Z" in its place, does not match.
const QRegularExpression TimePattern(
    QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:\\d\\d$"));

// The expected row for a count, periods in milliseconds unless `micro`,
// with ten significant digits (%.10g).
Row Expected(uint count, bool micro = false)
{
    // The valid counts run from 1 to 999'998. 0 and everything from 999'999 up give a row that
    // keeps the count but has no frequency or period. The time is left empty because CompareRows
    // does not compare it with an expected value.
    if (count == 0 || count >= 999'999)
        return {QString(), count, QString(), QString(), QStringLiteral("false")};
    // The count is the frequency in hertz. For 1234 that makes "1234" and a period of
    // "0.8103727715" in milliseconds; for 1000 the period is "1", or "1000" with `micro`, as %.10g
    // drops trailing zeros.
    return {QString(), count, QString::number(count),
            QString::asprintf("%.10g", PeriodOf(count, micro)), QStringLiteral("true")};
}

// The rows of a log, or a failure naming the first line that is not well formed.
QList<Row> ParseLog(const QByteArray& log, const QByteArray& header, QString* error)
{
    // Filled up to the first bad line. *error is written on failure only and never cleared, so a
    // caller passes an empty string and takes a still empty one as success.
    QList<Row> rows;
    // The header must match byte for byte, unit column included, so a log written in the other
    // unit fails here. The message quotes at most 60 bytes of what was found instead.
    if (!log.startsWith(header)) {
        *error = QStringLiteral("no header: ") + QString::fromLatin1(log.left(60));
        return rows;
    }
    // A missing final newline means that the last line was cut short. It is refused here, since a
    // row cut inside its last field would still split into five fields.
    if (!log.endsWith('\n')) {
        *error = QStringLiteral("the log ends inside a line");
        return rows;
    }
    // The newline that ends the last row goes before the split; otherwise split would return an
    // empty piece behind it, and that would be reported as a malformed line.
    const QList<QByteArray> lines = log.mid(header.size()).chopped(1).split('\n');
    for (const QByteArray& line : lines) {
        if (line.isEmpty() && lines.size() == 1)
            break;
        const QList<QByteArray> fields = line.split(',');
        bool countOk = false;
        // The number of fields is checked before fields[1] is touched. countOk tells a logged
        // count of 0, which is legal, from text that is no number; both give 0 as the value.
        const uint count = fields.size() == 5 ? fields[1].toUInt(&countOk) : 0;
        if (fields.size() != 5 || !countOk ||
            !TimePattern.match(QString::fromLatin1(fields[0])).hasMatch()) {
            *error = QStringLiteral("malformed line: ") + QString::fromLatin1(line);
            return rows;
        }
        // The last three fields are taken over unchecked: whether they suit the count is for
        // CompareRows to say, which knows the unit.
        rows.append({QString::fromLatin1(fields[0]), count, QString::fromLatin1(fields[2]),
                     QString::fromLatin1(fields[3]), QString::fromLatin1(fields[4])});
    }
    return rows;
}

// Checks rows against the counts that were sent, in order, so a lost, doubled or swapped frame
// shows. The test macros return from this function alone: after a failure here the caller goes on,
// and its own check of the parse error still runs.
void CompareRows(const QList<Row>& rows, const QList<uint>& counts, bool micro = false)
{
    // Must come first: the loop indexes counts by the position in rows, and a shorter list would
    // be read past its end.
    QCOMPARE(rows.size(), counts.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Row expected = Expected(counts[i], micro);
        const QString where = QStringLiteral("line %1").arg(i + 2);
        QVERIFY2(rows[i].count == expected.count, qPrintable(where));
        QVERIFY2(rows[i].frequency == expected.frequency, qPrintable(where));
        QVERIFY2(rows[i].period == expected.period, qPrintable(where));
        QVERIFY2(rows[i].valid == expected.valid, qPrintable(where));
        // Equal stamps are allowed, as frames that are read together can fall into the same
        // millisecond.
        if (i > 0)
            QVERIFY2(rows[i - 1].time <= rows[i].time,
                     qPrintable(where + QStringLiteral(" goes back in time")));
    }
}

// The line quiet for a while after the port opened, as between a counter's
// frames: the logger then knows that the next byte starts a frame. A stimulus,
// not a wait for something: it cannot come too late.
void LetTheLineRest()
{
    // About twelve byte times, at the 8.4 ms that the logger's own --frame-gap message gives for
    // one byte.
    QTest::qWait(100);
}

// A logger with --reconnect on a link to a pty, the way /dev/serial/by-id
// names an adapter; the test unplugs the adapter and plugs one in again.
struct LoggerOnLink
{
    bool StartReading(const QStringList& arguments)
    {
        logger.Start(QStringList{QStringLiteral("--port"), link, QStringLiteral("--reconnect")} +
                     arguments);
        return dir.isValid() && linked && logger.WaitUntilReading(StartLimitMs);
    }
    // The line hangs up and its device goes; true once the logger looks for it.
    bool Unplug()
    {
        pty->CloseSlave();
        pty->CloseMaster();
        pty.reset();
        return QTest::qWaitFor(
            [this] { return logger.Stderr().contains(QLatin1String("again every second")); },
            RunLimitMs);
    }
    // True once the logger reads the new device.
    bool PlugIn()
    {
        pty = std::make_unique<PtyPair>();
        return pty->IsValid() && PointLink(link, pty->SlavePath()) &&
               QTest::qWaitFor(
                   [this] { return logger.Stderr().contains(QLatin1String("is back after")); },
                   RunLimitMs);
    }

    QTemporaryDir dir;
    QString link = dir.filePath(QStringLiteral("ttyCOUNTER"));
    std::unique_ptr<PtyPair> pty = std::make_unique<PtyPair>();
    bool linked = PointLink(link, pty->SlavePath());
    ProgramRun logger{LoggerBinary()};
};

// Whether the rows' counts are counts of `sent`, in order, some perhaps left
// out: never a count that was not sent.
bool AreInOrderOf(const QList<Row>& rows, const QList<uint>& sent)
{
    qsizetype at = 0;
    for (const Row& row : rows) {
        while (at < sent.size() && sent[at] != row.count)
            ++at;
        if (at == sent.size())
            return false;
        ++at;
    }
    return true;
}

// `hz` with its last digit moving by one either way, frame to frame.
QList<uint> Flickering(uint hz, qsizetype n)
{
    QList<uint> counts;
    for (qsizetype i = 0; i < n; ++i)
        counts.append(hz + uint(i % 3) - 1);
    return counts;
}

// The newline belongs to the header, so ParseLog finds the first row directly behind it. The
// length, 40 bytes, enters into the size limit in fileSizeLimitLeavesWholeLines.
const QByteArray MsHeader = "time,count,frequency_hz,period_ms,valid\n";
const QByteArray UsHeader = "time,count,frequency_hz,period_us,valid\n";

} // namespace

class TestLoggerProcess : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void helpAndVersion();
    void openFailure_data();
    void openFailure();
    void unwritableOutput_data();
    void unwritableOutput();
    void aLaterOutputThatCannotOpenLeavesNoLog();
    void fifoOutput_data();
    void fifoOutput();
    void portByAnyName_data();
    void portByAnyName();
    void closedStandardDescriptors_data();
    void closedStandardDescriptors();
    void fileSizeLimitLeavesWholeLines();
    void logsWhatThePtySends();
    void summaryOnly();
    void secondsLimit();
    void startSaysWhatEndsTheRun_data();
    void startSaysWhatEndsTheRun();
    void fullRateWithoutPause_data();
    void fullRateWithoutPause();
    void deviceLost();
    void everySimFrameAtFullRate();
    void stopSignalMidRun_data();
    void stopSignalMidRun();
    void byteSlipAtFullRate_data();
    void byteSlipAtFullRate();
    void outOfRangeProfileAtFullRate();
    void blockedOutputIsNoQuietLine();
    void framesFoundAnewAfterAReconnect();
    void deviceThatWillNotOpenSaidOnce();
    void silenceIsAGapInTheReport();
    void exportOfItsOwnOrRefused_data();
    void exportOfItsOwnOrRefused();
    void exportThatDoesNotFitLeavesNothing_data();
    void exportThatDoesNotFitLeavesNothing();
    void fullStateFolderAtTheEndCostsTheReportOnly();
};

void TestLoggerProcess::initTestCase()
{
    // Qt Test runs this before the other slots and skips them when it fails, so a missing program
    // gives one clear message instead of a timeout or a start error in every test.
    QVERIFY2(QFileInfo(LoggerBinary()).isExecutable(), "FREQCOUNTER_LOG not set");
    QVERIFY2(QFileInfo(SimRun::Program()).isExecutable(), "FREQCOUNTER_SIM not set");
}

void TestLoggerProcess::helpAndVersion()
{
    ProgramRun help(LoggerBinary());
    help.Start({QStringLiteral("--help")});
    QVERIFY(help.Process().waitForFinished(StartLimitMs));
    QCOMPARE(help.Process().exitCode(), 0);
    // Looks for the option names only, so the wording of the help text can change without touching
    // the test.
    for (const char* option : {"--port", "--seconds", "--count", "--unit", "--output", "--summary"})
        QVERIFY2(help.Stdout().contains(QLatin1String(option)), option);

    ProgramRun version(LoggerBinary());
    version.Start({QStringLiteral("--version")});
    QVERIFY(version.Process().waitForFinished(StartLimitMs));
    QCOMPARE(version.Process().exitCode(), 0);
    // The pattern covers the whole output: one line with a three-part version number and nothing
    // after it.
    QVERIFY2(QRegularExpression(QStringLiteral("^freqcounter-log \\d+\\.\\d+\\.\\d+\n$"))
                 .match(version.Stdout())
                 .hasMatch(),
             qPrintable(version.Stdout()));
}

// DEVICE stands for a path that exists only once the test has its temporary folder; openFailure
// puts it in. The second row expects both names in the message, the one given and the one it led
// to.
void TestLoggerProcess::openFailure_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("described");
    QTest::newRow("device path") << QStringLiteral("DEVICE") << QStringLiteral("DEVICE");
    QTest::newRow("COM2 through its override")
        << QStringLiteral("COM2") << QStringLiteral("COM2 (DEVICE)");
}

void TestLoggerProcess::openFailure()
{
    QFETCH(QString, port);
    QFETCH(QString, described);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString device = dir.filePath(QStringLiteral("ttyNONE"));
    ProgramRun logger(LoggerBinary());
    QProcessEnvironment environment = logger.Process().processEnvironment();
    environment.insert(QStringLiteral("FREQCOUNTER_COM2"), device);
    logger.Process().setProcessEnvironment(environment);
    logger.Start({QStringLiteral("--port"), port.replace(QLatin1String("DEVICE"), device),
                  QStringLiteral("--output"), dir.filePath(QStringLiteral("log.csv"))});
    QVERIFY(logger.Process().waitForFinished(StartLimitMs));
    QCOMPARE(logger.Process().exitCode(), 1);
    QCOMPARE(logger.Stderr(),
             QStringLiteral("freqcounter-log: Cannot open %1: no such device. Is the counter "
                            "connected?\n")
                 .arg(described.replace(QLatin1String("DEVICE"), device)));
    // The port is opened first: a run that never read leaves no file.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("log.csv"))));
}

// /dev/full can be opened, but each write to it fails with ENOSPC. No frame is sent in this test,
// so the error has to come up without any reading to log. An empty stdoutFile leaves standard
// output captured as usual.
void TestLoggerProcess::unwritableOutput_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("stdoutFile");
    QTest::addColumn<QString>("message");
    QTest::newRow("--output on a full disk")
        << QStringList{QStringLiteral("--output"), QStringLiteral("/dev/full")} << QString()
        << QStringLiteral("cannot write to /dev/full: No space left on device.");
    QTest::newRow("standard output on a full disk")
        << QStringList{} << QStringLiteral("/dev/full")
        << QStringLiteral("cannot write to standard output: No space left on device.");
    QTest::newRow("--output in a missing folder")
        << QStringList{QStringLiteral("--output"), QStringLiteral("/nonexistent-folder/log.csv")}
        << QString()
        << QStringLiteral("cannot open /nonexistent-folder/log.csv: No such file or directory.");
}

void TestLoggerProcess::unwritableOutput()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, stdoutFile);
    QFETCH(QString, message);
    // A port that would open: the output fails first, whatever the port.
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QVERIFY(pty.IsValid());
    if (!stdoutFile.isEmpty())
        logger.Process().setStandardOutputFile(stdoutFile);
    run.Start(arguments);
    QVERIFY(logger.Process().waitForFinished(StartLimitMs));
    QCOMPARE(logger.Process().exitCode(), 1);
    QCOMPARE(logger.Stderr(), QStringLiteral("freqcounter-log: %1\n").arg(message));
}

// The server's spool opens, then the stability report's record finds no
// folder (neither the state folder nor TMPDIR can be made): the run ends
// before the port with the record's error naming the folder, and the log is
// never begun, nor anything sent.
void TestLoggerProcess::aLaterOutputThatCannotOpenLeavesNoLog()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // No folder can be made in a device.
    const QString file = QStringLiteral("/dev/null");
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QVERIFY(pty.IsValid());
    QProcessEnvironment environment = logger.Process().processEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), file + QStringLiteral("/state"));
    environment.insert(QStringLiteral("TMPDIR"), file + QStringLiteral("/tmp"));
    for (const char* name : {"INFLUX_USERNAME", "INFLUX_PASSWORD", "INFLUX_TOKEN"})
        environment.remove(QLatin1String(name));
    logger.Process().setProcessEnvironment(environment);
    const QString log = dir.filePath(QStringLiteral("log.csv"));
    const QString spool = dir.filePath(QStringLiteral("spool"));
    run.Start({QStringLiteral("--influx"), QStringLiteral("http://127.0.0.1:9/write?db=lab"),
               QStringLiteral("--spool"), spool, QStringLiteral("--output"), log});
    QVERIFY(logger.Process().waitForFinished(StartLimitMs));
    QCOMPARE(logger.Process().exitCode(), 1);
    QCOMPARE(logger.Stderr(), QStringLiteral("freqcounter-log: cannot make the folder %1 for the "
                                             "readings file\n")
                                  .arg(file + QStringLiteral("/state/freqcounter")));
    QVERIFY(!QFile::exists(log));
    // The spool was opened, and let go: it holds nothing of this run.
    QVERIFY(QDir(spool).exists());
}

// Opening a FIFO for writing normally blocks until somebody reads from it; the two rows are the
// two sides of that.
void TestLoggerProcess::fifoOutput_data()
{
    QTest::addColumn<bool>("reader");
    QTest::newRow("no reader") << false;
    QTest::newRow("a reader") << true;
}

void TestLoggerProcess::fifoOutput()
{
    QFETCH(bool, reader);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const int readEnd =
        reader ? ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)
               : -1;
    QVERIFY(!reader || readEnd >= 0);
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QVERIFY(pty.IsValid());
    run.Start({QStringLiteral("--output"), path, QStringLiteral("--count"), QStringLiteral("1")});
    if (!reader) {
        // At once, not when a reader comes: without one it would wait for good.
        QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), StartLimitMs);
        QCOMPARE(logger.Process().exitCode(), 1);
        QCOMPARE(logger.Stderr(),
                 QStringLiteral("freqcounter-log: cannot open %1: no reader on FIFO (start its "
                                "reader first).\n")
                     .arg(path));
        return;
    }
    QVERIFY2(logger.WaitUntilReading(StartLimitMs), qPrintable(logger.Stderr()));
    LetTheLineRest();
    QVERIFY(pty.Write(Frames({1234})));
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    QByteArray log;
    char buffer[4096];
    for (ssize_t n; (n = ::read(readEnd, buffer, sizeof buffer)) > 0;)
        log.append(buffer, n);
    ::close(readEnd);
    QString error;
    CompareRows(ParseLog(log, MsHeader, &error), {1234});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLoggerProcess::portByAnyName_data()
{
    // --port as given, with DIR for the test's folder, which is the current one.
    QTest::addColumn<QByteArray>("port");
    QTest::newRow("a link") << QByteArray("DIR/ttyLINK");
    QTest::newRow("a bare name in the current folder") << QByteArray("ttyLINK");
    QTest::newRow("a name that is not UTF-8") << QByteArray("DIR/tty\xff");
}

void TestLoggerProcess::portByAnyName()
{
    QFETCH(QByteArray, port);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPair pty;
    QVERIFY(pty.IsValid());
    const QByteArray base = QFile::encodeName(dir.path());
    const QByteArray device = QFile::encodeName(pty.SlavePath());
    for (const QByteArray& link : {base + "/ttyLINK", base + "/tty\xff"})
        QCOMPARE(::symlink(device.constData(), link.constData()), 0);
    const auto removeOddLink = qScopeGuard([&base] { ::unlink((base + "/tty\xff").constData()); });
    port.replace("DIR", base);
    // The name's bytes as they are, through a shell: QProcess passes text.
    ProgramRun logger(LoggerBinary());
    logger.Process().setProgram(QStringLiteral("/bin/sh"));
    logger.Process().setWorkingDirectory(dir.path());
    QString escaped;
    for (const char c : port)
        escaped += QStringLiteral("\\%1").arg(uint(uchar(c)), 3, 8, QLatin1Char('0'));
    logger.Process().setArguments(
        {QStringLiteral("-c"),
         QStringLiteral("exec \"$0\" --port \"$(printf '%1')\" --count 1 --summary").arg(escaped),
         LoggerBinary()});
    logger.Process().start();
    QVERIFY2(logger.WaitUntilReading(StartLimitMs), qPrintable(logger.Stderr()));
    QCOMPARE(logger.Stderr(),
             QStringLiteral("freqcounter-log: reading %1; ends after 1 frame, or at Ctrl+C.\n")
                 .arg(pty.SlavePath()));
    LetTheLineRest();
    QVERIFY(pty.Write(Frames({1234})));
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    QVERIFY2(logger.Stdout().startsWith(QStringLiteral("frames: 1 (1 valid reading,")),
             qPrintable(logger.Stdout()));
}

// open() returns the lowest free descriptor. A program started without descriptor 1 could get its
// port or its log file as 1 and then print its report into it. The rows try this for single
// descriptors and for all three at once.
void TestLoggerProcess::closedStandardDescriptors_data()
{
    // Which of standard input, output and error the logger starts without.
    QTest::addColumn<QList<int>>("closed");
    QTest::newRow("standard output closed") << QList<int>{1};
    QTest::newRow("standard error closed") << QList<int>{2};
    QTest::newRow("all three closed") << QList<int>{0, 1, 2};
}

void TestLoggerProcess::closedStandardDescriptors()
{
    QFETCH(QList<int>, closed);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QVERIFY(pty.IsValid());
    logger.Process().setChildProcessModifier([closed] {
        for (const int fd : closed)
            ::close(fd);
    });
    run.Start({QStringLiteral("--output"), path, QStringLiteral("--count"), QStringLiteral("2")});
    // Nothing to say on standard error: the port held and the header written
    // tell that it reads.
    QTRY_VERIFY_WITH_TIMEOUT(
        logger.IsFinished() ||
            (pty.IsDeviceHeld(logger.Process().processId()) && LineCount(path) == 1),
        StartLimitMs);
    LetTheLineRest();
    QVERIFY(pty.Write(Frames({1000, 2000})));
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitStatus(), QProcess::NormalExit);
    // The statistics and the messages went nowhere, and above all not into
    // the log or the port.
    QCOMPARE(logger.Process().exitCode(), 0);
    QString error;
    CompareRows(ParseLog(ReadWholeFile(path), MsHeader, &error), {1000, 2000});
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLoggerProcess::fileSizeLimitLeavesWholeLines()
{
    // A disk that fills while logging: the file may grow to 150 bytes only,
    // so the third line goes in part, and that part is taken out again.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    logger.Process().setChildProcessModifier([] {
        const rlimit limit{150, 150};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    QVERIFY2(run.StartReading({QStringLiteral("--output"), path}, StartLimitMs),
             qPrintable(logger.Stderr()));
    QVERIFY(pty.WriteAfterPause(Frames({1000, 2000, 3000, 4000})));
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 1);
    QVERIFY2(
        logger.Stderr().contains(
            QStringLiteral("freqcounter-log: cannot write to %1: File too large.\n").arg(path)),
        qPrintable(logger.Stderr()));
    QString error;
    const QList<Row> rows = ParseLog(ReadWholeFile(path), MsHeader, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    CompareRows(rows, {1000, 2000});
    // The statistics still come, of the readings that were logged.
    QVERIFY2(logger.Stdout().startsWith(QStringLiteral("frames: 2 (2 valid readings")),
             qPrintable(logger.Stdout()));
}

void TestLoggerProcess::logsWhatThePtySends()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QVERIFY2(run.StartReading(QStringList{QStringLiteral("--unit"), QStringLiteral("us"),
                                          QStringLiteral("--output"), path},
                              StartLimitMs),
             qPrintable(logger.Stderr()));

    // The tail of a frame first, then a pause: the line's idle time, which the
    // logger takes for the end of that frame.
    QVERIFY(pty.Write(QByteArray::fromHex("420f")));
    QTest::qWait(300);
    // Then frames, cut at odd places, the out-of-range ones among them.
    const QList<uint> counts{1000, 0, 999'999, 1, 999'998, CountFrame::MaxCount, 65'535};
    const QByteArray bytes = Frames(counts);
    QVERIFY(pty.Write(bytes.first(4)));
    QVERIFY(pty.Write(bytes.sliced(4, 6)));
    QVERIFY(pty.Write(bytes.sliced(10)));
    QTRY_COMPARE_WITH_TIMEOUT(LineCount(path), counts.size() + 1, RunLimitMs);
    // Each line is in the file as soon as its frame is in: nothing waits in a buffer.
    QString error;
    CompareRows(ParseLog(ReadWholeFile(path), UsHeader, &error), counts, true);
    QVERIFY2(error.isEmpty(), qPrintable(error));

    QVERIFY(::kill(pid_t(logger.Process().processId()), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(logger.Process().exitCode(), 0);
    const QString report = logger.Stdout();
    QVERIFY2(report.startsWith(QStringLiteral("frames: 7 (4 valid readings, 3 out of range)\n"
                                              "bytes discarded while finding frames: 2\n"
                                              "mean: 266634 Hz\n")),
             qPrintable(report));
    QVERIFY2(report.contains(QStringLiteral("minimum: 1 Hz\nmaximum: 999998 Hz\n")),
             qPrintable(report));

    // A second run appends, under the same header, set off from the first by
    // a gap line at its start.
    const QByteArray firstRun = ReadWholeFile(path);
    ProgramRun again(LoggerBinary());
    again.Start({QStringLiteral("--port"), pty.SlavePath(), QStringLiteral("--unit"),
                 QStringLiteral("us"), QStringLiteral("--output"), path, QStringLiteral("--count"),
                 QStringLiteral("1")});
    QVERIFY2(again.WaitUntilReading(StartLimitMs), qPrintable(again.Stderr()));
    QVERIFY(pty.WriteAfterPause(Frames({5000})));
    QTRY_VERIFY_WITH_TIMEOUT(again.IsFinished(), RunLimitMs);
    QCOMPARE(again.Process().exitCode(), 0);
    const QByteArray log = ReadWholeFile(path);
    QVERIFY(log.startsWith(firstRun));
    const QByteArray added = log.sliced(firstRun.size());
    const qsizetype gapEnd = added.indexOf('\n') + 1;
    QVERIFY2(added.indexOf(',') > 0 && gapEnd > added.indexOf(','), added.constData());
    const QByteArray gap = added.first(gapEnd);
    QVERIFY2(gap.endsWith(",,,,gap\n") &&
                 TimePattern.match(QString::fromLatin1(gap.first(gap.indexOf(',')))).hasMatch(),
             gap.constData());
    CompareRows(ParseLog(UsHeader + added.sliced(gapEnd), UsHeader, &error), {5000}, true);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLoggerProcess::summaryOnly()
{
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QVERIFY2(run.StartReading(QStringList{QStringLiteral("--summary"), QStringLiteral("--count"),
                                          QStringLiteral("3")},
                              StartLimitMs),
             qPrintable(logger.Stderr()));
    QVERIFY(pty.WriteAfterPause(Frames({1000, 1002, 1000, 7777})));
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    const QString report = logger.Stdout();
    QVERIFY2(report.startsWith(QStringLiteral("frames: 3 (3 valid readings, 0 out of range)\n"
                                              "bytes discarded while finding frames: 0\n"
                                              "mean: 1000.67 Hz\n")),
             qPrintable(report));
    // The stability report follows the head: three readings, too few for a
    // deviation, said as such, and why.
    QVERIFY2(report.contains(QStringLiteral("maximum: 1002 Hz\n\n"
                                            "slots: 3 (3 valid readings, 0 gaps) in 1 stretch\n")),
             qPrintable(report));
    QVERIFY2(report.endsWith(QStringLiteral(
                 "no tau has enough readings for a deviation\nat m = 1 the stretches hold 3 "
                 "non-overlapping averages (fewer than 8 end the spaced taus; one stretch of 3 "
                 "slots)\n")),
             qPrintable(report));
    QVERIFY(!report.contains(QStringLiteral("time,count")));
}

void TestLoggerProcess::secondsLimit()
{
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QVERIFY2(run.StartReading(QStringList{QStringLiteral("--seconds"), QStringLiteral("0.5")},
                              StartLimitMs),
             qPrintable(logger.Stderr()));
    // Ends by itself, with a whole log and the statistics.
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(logger.Process().exitCode(), 0);
    QCOMPARE(logger.Stdout(), QString::fromLatin1(MsHeader));
    QVERIFY2(logger.Stderr().contains(QStringLiteral("\nframes: 0 (0 valid readings, 0 out of "
                                                     "range)\n")),
             qPrintable(logger.Stderr()));
}

void TestLoggerProcess::startSaysWhatEndsTheRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::newRow("no limit") << QStringList{} << QStringLiteral("; Ctrl+C ends.\n");
    QTest::newRow("--seconds") << QStringList{QStringLiteral("--seconds"), QStringLiteral("90.5")}
                               << QStringLiteral("; ends after 90.5 s, or at Ctrl+C.\n");
    QTest::newRow("--count") << QStringList{QStringLiteral("--count"), QStringLiteral("400")}
                             << QStringLiteral("; ends after 400 frames, or at Ctrl+C.\n");
    QTest::newRow("--count 1") << QStringList{QStringLiteral("--count"), QStringLiteral("1")}
                               << QStringLiteral("; ends after 1 frame, or at Ctrl+C.\n");
}

void TestLoggerProcess::startSaysWhatEndsTheRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QVERIFY2(run.StartReading(QStringList{QStringLiteral("--summary")} + arguments, StartLimitMs),
             qPrintable(logger.Stderr()));
    QTRY_VERIFY_WITH_TIMEOUT(logger.Stderr().contains(u'\n') || logger.IsFinished(), StartLimitMs);
    const QString first = logger.Stderr().section(u'\n', 0, 0) + u'\n';
    QVERIFY2(first.startsWith(QLatin1String("freqcounter-log: reading ")), qPrintable(first));
    QVERIFY2(first.endsWith(said), qPrintable(first));
    // What it says: Ctrl+C ends every run.
    logger.Process().terminate();
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
}

// Frames back to back from the start: the line never pauses, so the counts
// must tell where frames begin, or say that they cannot.
void TestLoggerProcess::fullRateWithoutPause_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("quietFirst");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("warning");

    const QByteArray stray5k = QByteArray::fromHex("aa") + Frames(QList<uint>(41, 5000));
    // A quiet line, then one stray byte right before the frames.
    // By the rules of the line the stray byte begins a frame, and the frames
    // decode shifted, out of range; three frames on the counts find them again.
    QTest::newRow("stray byte after a quiet line")
        << QStringList{QStringLiteral("--count"), QStringLiteral("41")} << true << stray5k
        << QStringLiteral("frames: 41 (38 valid readings, 3 out of range)\n"
                          "bytes discarded while finding frames: 1\n"
                          "frames found again after a byte lost or added: 1\n")
        << QString();
    // Frames that are no reading however they are cut: the cut stays, and the
    // logger says what it may be.
    QTest::newRow("no reading in any cut, after a quiet line")
        << QStringList{QStringLiteral("--count"), QStringLiteral("41")} << true
        << Frames(QList<uint>(41, 0xabcdef))
        << QStringLiteral("frames: 41 (0 valid readings, 41 out of range)\n")
        << QStringLiteral("freqcounter-log: warning: the first 40 frames came without a pause "
                          "and none was a valid reading.");
    // Pauses not used: the counts find the frames behind the stray byte.
    QTest::newRow("stray byte, frames found from the counts")
        << QStringList{QStringLiteral("--count"), QStringLiteral("41"),
                       QStringLiteral("--frame-gap"), QStringLiteral("0")}
        << false << stray5k
        << QStringLiteral("frames: 41 (41 valid readings, 0 out of range)\n"
                          "bytes discarded while finding frames: 1\n")
        << QString();
    // 1000 Hz reads as a valid count however the stream is cut: nothing is
    // logged, and the logger says why.
    QTest::newRow("counts that fit every cut")
        << QStringList{QStringLiteral("--seconds"), QStringLiteral("1"),
                       QStringLiteral("--frame-gap"), QStringLiteral("0")}
        << false << Frames(QList<uint>(45, 1000))
        << QStringLiteral("frames: 0 (0 valid readings, 0 out of range)\n"
                          "bytes discarded while finding frames: 135\n")
        << QStringLiteral("freqcounter-log: warning: no frames found in the first");
}

void TestLoggerProcess::fullRateWithoutPause()
{
    QFETCH(QStringList, options);
    QFETCH(bool, quietFirst);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, report);
    QFETCH(QString, warning);

    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QVERIFY2(run.StartReading(QStringList{QStringLiteral("--summary")} + options, StartLimitMs),
             qPrintable(logger.Stderr()));
    if (quietFirst) {
        // The line quiet for several frame gaps since the opening, then the
        // first byte alone: a read of it shows the pause before it. (Written
        // with the rest, it would look as if it had come a second earlier, as
        // 124 bytes need a second on the line.)
        QTest::qWait(100);
        QVERIFY(pty.Write(bytes.first(1)));
        QTest::qWait(20);
        bytes.remove(0, 1);
    }
    QVERIFY(pty.Write(bytes));
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    QVERIFY2(logger.Stdout().startsWith(report), qPrintable(logger.Stdout()));
    if (warning.isEmpty())
        QVERIFY2(!logger.Stderr().contains(QStringLiteral("warning")), qPrintable(logger.Stderr()));
    else
        QVERIFY2(logger.Stderr().contains(warning), qPrintable(logger.Stderr()));
}

void TestLoggerProcess::deviceLost()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->IsValid());
    const QString device = pty->SlavePath();
    ProgramRun logger(LoggerBinary());
    logger.Start({QStringLiteral("--port"), device, QStringLiteral("--output"), path});
    QVERIFY2(logger.WaitUntilReading(StartLimitMs), qPrintable(logger.Stderr()));
    QVERIFY(pty->WriteAfterPause(Frames({1234})));
    QTRY_COMPARE_WITH_TIMEOUT(LineCount(path), 2, RunLimitMs);

    pty->CloseSlave();
    pty->CloseMaster(); // the line hangs up, as an unplugged adapter does
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(logger.Process().exitCode(), 1);
    QVERIFY2(logger.Stderr().contains(
                 QStringLiteral("freqcounter-log: Lost the connection to %1: ").arg(device)),
             qPrintable(logger.Stderr()));
    QString error;
    CompareRows(ParseLog(ReadWholeFile(path), MsHeader, &error), {1234});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(logger.Stdout().startsWith(QStringLiteral("frames: 1 (1 valid reading,")),
             qPrintable(logger.Stdout()));
}

void TestLoggerProcess::everySimFrameAtFullRate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    SimRun sim;
    QVERIFY(sim.StartFromStdin());

    // Three seconds of frames with no pause between them, every kind of count.
    QList<uint> counts;
    // Of each eight counts three are out of range: one 0, one from 1'000'004 up and one close to
    // MaxCount. The other five are valid and all different, the largest being 1 + 118 * 8'263 =
    // 975'035. 120 counts make 15 such groups, hence the 75 valid readings and 45 out of range in
    // the report.
    for (uint i = 0; i < 120; ++i) {
        switch (i % 8) {
        case 3:
            counts.append(0);
            break;
        case 5:
            counts.append(999'999 + i);
            break;
        case 7:
            counts.append(CountFrame::MaxCount - i);
            break;
        default:
            counts.append(1 + i * 8'263);
            break;
        }
    }
    // At the full rate the logger keeps alignment by counting. The simulated
    // line pauses wherever a loaded machine delays the simulator, in mid-frame
    // too, which no real line does; pauses are therefore not taken for frame
    // boundaries here (the pty test above checks that they are).
    ProgramRun logger(LoggerBinary());
    logger.Start({QStringLiteral("--port"), sim.Device(), QStringLiteral("--output"), path,
                  QStringLiteral("--count"), QString::number(counts.size()),
                  QStringLiteral("--frame-gap"), QStringLiteral("0")});
    // The simulator gets its counts only once the logger reads; frames sent earlier could be
    // missing from the log.
    QVERIFY2(logger.WaitUntilReading(StartLimitMs), qPrintable(logger.Stderr()));
    sim.Send(counts);
    // End of file on the simulator's standard input is what lets it finish; the wait for
    // !IsRunning() below depends on it.
    sim.Process().closeWriteChannel();

    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!sim.IsRunning(), RunLimitMs);
    const QList<TraceLine> traced = sim.Trace();
    // Settles first that the simulator did send every count. A difference found in the log after
    // this is the logger's.
    QCOMPARE(FrameCounts(traced), counts);
    QList<qint64> times;
    // Trace lines without a count are passed over; they would distort the rate worked out below.
    for (const TraceLine& line : traced) {
        if (line.count)
            times.append(line.ns);
    }
    QString error;
    CompareRows(ParseLog(ReadWholeFile(path), MsHeader, &error), counts);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(!logger.Stderr().contains(QStringLiteral("warning")), qPrintable(logger.Stderr()));
    QVERIFY2(logger.Stdout().startsWith(
                 QStringLiteral("frames: 120 (75 valid readings, 45 out of range)\n"
                                "bytes discarded while finding frames: 0\n")),
             qPrintable(logger.Stdout()));
    // For information, not a check: the rate depends on the machine. n frames have n - 1 intervals
    // between them, hence the size less one.
    qInfo("sim sent %lld frames at %.2f frames/s", qint64(times.size()),
          double(times.size() - 1) * 1e9 / double(times.last() - times.first()));
}

void TestLoggerProcess::stopSignalMidRun_data()
{
    // 0 in the second column means that no second signal is sent.
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("secondSignal");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 0;
    QTest::newRow("SIGINT") << int(SIGINT) << 0;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 0;
    // A second stop signal while the first is being handled ends it once too.
    QTest::newRow("SIGINT, then SIGTERM at once") << int(SIGINT) << int(SIGTERM);
}

void TestLoggerProcess::stopSignalMidRun()
{
    QFETCH(int, signalNumber);
    QFETCH(int, secondSignal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    SimRun sim;
    QVERIFY(sim.StartFromStdin());
    ProgramRun logger(LoggerBinary()); // pauses ignored, as at the full rate above
    logger.Start({QStringLiteral("--port"), sim.Device(), QStringLiteral("--output"), path,
                  QStringLiteral("--frame-gap"), QStringLiteral("0")});
    QVERIFY2(logger.WaitUntilReading(StartLimitMs), qPrintable(logger.Stderr()));

    // A minute of distinct counts at the full rate; the signal comes after one second.
    QList<uint> counts;
    // 10'000 to 12'399: all valid and each different, so a frame that is lost or logged twice puts
    // every later row out of step.
    for (uint i = 0; i < 2400; ++i)
        counts.append(10'000 + i);
    sim.Send(counts);
    // More than 41 line ends are the header and at least 41 rows, about a second of frames. This
    // waits for progress and not for time, so a slow machine cannot bring the signal in too early.
    QTRY_VERIFY_WITH_TIMEOUT(LineCount(path) > 41, RunLimitMs);
    QVERIFY(::kill(pid_t(logger.Process().processId()), signalNumber) == 0);
    if (secondSignal != 0)
        QVERIFY(::kill(pid_t(logger.Process().processId()), secondSignal) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    // All these signals end a process by default; a normal exit with code 0 shows that the logger
    // stopped on its own terms.
    QCOMPARE(logger.Process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(logger.Process().exitCode(), 0);

    // Well formed to its last line, and every frame from the first one on, in order.
    QString error;
    const QList<Row> rows = ParseLog(ReadWholeFile(path), MsHeader, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(rows.size() > 40);
    // Fewer rows than counts: the signal ended the run, not the end of the input.
    QVERIFY(rows.size() < counts.size());
    // The rows must be an unbroken beginning of what was sent. How many there are depends on when
    // the signal struck, so the expected list is cut to the same length.
    CompareRows(rows, counts.first(rows.size()));
    // arg() fills both %1 with the number of rows. Report and file have to agree: no frame may be
    // counted without being logged, nor logged without being counted.
    QVERIFY2(logger.Stdout().startsWith(QStringLiteral("frames: %1 (%1 valid readings, 0 out of "
                                                       "range)\n")
                                            .arg(rows.size())),
             qPrintable(logger.Stdout()));
}

// At the full rate the frames never pause, so a byte lost or added on the line
// moves the cut for good: 1000 Hz would be logged as 256,000. The frames are
// found again within a few, no count that was not sent is logged, and the
// statistics count the slip.
void TestLoggerProcess::byteSlipAtFullRate_data()
{
    QTest::addColumn<QList<uint>>("before");
    // The bytes of one frame with one lost or added, and the frame if whole.
    QTest::addColumn<QByteArray>("slip");
    QTest::addColumn<QList<uint>>("whole");
    QTest::addColumn<QList<uint>>("after");

    const QByteArray thousand = EncodeCountFrame(1000);
    QTest::newRow("1000 Hz, a byte lost")
        << Flickering(1000, 40) << thousand.first(2) << QList<uint>{} << Flickering(1000, 40);
    QTest::newRow("1000 Hz, a byte added")
        << Flickering(1000, 40) << thousand + QByteArray::fromHex("5a") << QList<uint>{1000}
        << Flickering(1000, 40);
    QTest::newRow("5000 Hz, a byte lost")
        << Flickering(5000, 40) << EncodeCountFrame(5000).sliced(1) << QList<uint>{}
        << Flickering(5000, 40);
    QTest::newRow("250 kHz, a byte added in mid-frame")
        << Flickering(250'000, 40) << EncodeCountFrame(250'000).insert(1, QByteArray::fromHex("ff"))
        << QList<uint>{} << Flickering(250'000, 40);
    // Where the signal steps no cut goes on with the reading before: the
    // frames in doubt are dropped, and counted, rather than logged.
    QTest::newRow("100 kHz to 300 kHz, a byte lost at the step")
        << Flickering(100'000, 40) << EncodeCountFrame(300'000).sliced(1) << QList<uint>{}
        << Flickering(300'000, 40);
    QTest::newRow("300 kHz to 100 kHz, a byte lost at the step")
        << Flickering(300'000, 40) << EncodeCountFrame(100'000).first(2) << QList<uint>{}
        << Flickering(100'000, 40);
}

void TestLoggerProcess::byteSlipAtFullRate()
{
    QFETCH(QList<uint>, before);
    QFETCH(QByteArray, slip);
    QFETCH(QList<uint>, whole);
    QFETCH(QList<uint>, after);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    SimRun sim;
    QVERIFY(sim.StartFromStdin());
    ProgramRun logger(LoggerBinary());
    logger.Start({QStringLiteral("--port"), sim.Device(), QStringLiteral("--output"), path});
    QVERIFY2(logger.WaitUntilReading(StartLimitMs), qPrintable(logger.Stderr()));
    LetTheLineRest();
    // A distinct last count, to know when everything is in.
    const QList<uint> last{after.constLast() + 20};
    const QList<uint> sent = before + whole + after + last;
    sim.Send(before);
    sim.SendBytes(slip);
    sim.Send(after + last);
    const QByteArray lastRow = ',' + QByteArray::number(last.constFirst()) + ',';
    QTRY_VERIFY_WITH_TIMEOUT(ReadWholeFile(path).contains(lastRow), RunLimitMs);
    QVERIFY(::kill(pid_t(logger.Process().processId()), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);

    QString error;
    const QList<Row> rows = ParseLog(ReadWholeFile(path), MsHeader, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QStringList logged;
    for (const Row& row : rows)
        logged.append(QString::number(row.count));
    QVERIFY2(AreInOrderOf(rows, sent), qPrintable(logged.join(u' ')));
    // Where the reading stepped, the frames in doubt are dropped and counted.
    const bool atStep =
        before.constLast() / 2 > after.constFirst() || after.constFirst() / 2 > before.constLast();
    const QRegularExpressionMatch dropped =
        QRegularExpression(QStringLiteral("\nframes dropped where a byte lost or added met a "
                                          "change of the reading: (\\d+)\n"))
            .match(logger.Stdout());
    QVERIFY2(dropped.hasMatch() == atStep, qPrintable(logger.Stdout()));
    // Besides the frame the slip broke, a few while the cut is in doubt.
    QVERIFY2(rows.size() + dropped.captured(1).toInt() >= sent.size() - 4,
             qPrintable(logged.join(u' ')));
    QVERIFY2(logger.Stdout().contains(
                 QLatin1String("\nframes found again after a byte lost or added: 1\n")),
             qPrintable(logger.Stdout()));
    QVERIFY2(!logger.Stderr().contains(QLatin1String("warning")), qPrintable(logger.Stderr()));
}

// The counter's own out-of-range counts among the readings, every third
// frame, at the full rate with the logger joining in mid-stream: the counts
// find the frames, 1000 Hz though it is.
void TestLoggerProcess::outOfRangeProfileAtFullRate()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    SimRun sim;
    QVERIFY(sim.Start({QStringLiteral("--profile"), QStringLiteral("out-of-range"),
                       QStringLiteral("--hz"), QStringLiteral("1000"), QStringLiteral("--rate"),
                       QStringLiteral("40")}));
    // Pauses not used, as at the full rate above: only the counts can tell.
    ProgramRun logger(LoggerBinary());
    logger.Start({QStringLiteral("--port"), sim.Device(), QStringLiteral("--output"), path,
                  QStringLiteral("--count"), QStringLiteral("60"), QStringLiteral("--frame-gap"),
                  QStringLiteral("0")});
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    sim.Stop();

    QString error;
    const QList<Row> rows = ParseLog(ReadWholeFile(path), MsHeader, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(rows.size(), 60);
    // What the sim sent, from its trace: the logged rows are among them.
    QList<uint> sent;
    for (const Count count : FrameCounts(sim.Trace()))
        sent.append(count);
    QStringList logged;
    qsizetype outOfRange = 0;
    for (const Row& row : rows) {
        logged.append(QString::number(row.count));
        QVERIFY2(row.count == 0 || row.count == 999'999 || row.count == CountFrame::MaxCount ||
                     (row.count > 900 && row.count < 1100),
                 qPrintable(logged.join(u' ')));
        outOfRange += row.valid == QLatin1String("false") ? 1 : 0;
    }
    QVERIFY2(AreInOrderOf(rows, sent), qPrintable(logged.join(u' ')));
    QVERIFY(outOfRange >= 15 && outOfRange <= 25);
    QVERIFY2(!logger.Stderr().contains(QLatin1String("warning")), qPrintable(logger.Stderr()));
}

// Standard output a pipe that nobody reads for a while: the logger says that
// its output is blocked, not that the device has gone quiet, and loses
// nothing once the pipe is read.
void TestLoggerProcess::blockedOutputIsNoQuietLine()
{
    int ends[2];
    QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
    const auto closeEnds = qScopeGuard([&ends] {
        ::close(ends[0]);
        ::close(ends[1]);
    });
    QVERIFY(::fcntl(ends[1], F_SETPIPE_SZ, 4096) > 0); // a hundred lines fill it
    QCOMPARE(::fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    const int writeEnd = ends[1];
    logger.Process().setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    QVERIFY2(run.StartReading({QStringLiteral("--frame-gap"), QStringLiteral("0")}, StartLimitMs),
             qPrintable(logger.Stderr()));
    QList<uint> counts;
    for (uint i = 0; i < 400; ++i)
        counts.append(10'000 + i);
    QVERIFY(pty.Write(Frames(counts)));
    const QString blocked =
        QStringLiteral("freqcounter-log: standard output has taken nothing for 10 s: the output is "
                       "blocked (is its reader stuck?). No readings are taken until it moves.\n");
    QTRY_VERIFY_WITH_TIMEOUT(logger.Stderr().contains(blocked), RunLimitMs);

    QByteArray out;
    const auto readOut = [&out, &ends] {
        char buffer[4096];
        for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
            out.append(buffer, n);
        return out.count('\n');
    };
    QTRY_COMPARE_WITH_TIMEOUT(readOut(), counts.size() + 1, RunLimitMs);
    QTest::qWait(500); // the time for a false notice to come
    QVERIFY(::kill(pid_t(logger.Process().processId()), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT((readOut(), logger.IsFinished()), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    QString error;
    CompareRows(ParseLog(out, MsHeader, &error), counts);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY2(!logger.Stderr().contains(QLatin1String("no data from")), qPrintable(logger.Stderr()));
    QCOMPARE(logger.Stderr().count(blocked), 1);
}

// Each stream is cut into frames anew, and the warning that none were found
// counts the bytes of that stream, not those since the start.
void TestLoggerProcess::framesFoundAnewAfterAReconnect()
{
    LoggerOnLink run;
    auto& pty = run.pty;
    auto& logger = run.logger;
    const QString path = run.dir.filePath(QStringLiteral("log.csv"));
    QVERIFY2(run.StartReading({QStringLiteral("--frame-gap"), QStringLiteral("0"),
                               QStringLiteral("--output"), path}),
             qPrintable(logger.Stderr()));
    const QList<uint> counts(45, 5000);
    QVERIFY(pty->Write(Frames(counts)));
    QTRY_COMPARE_WITH_TIMEOUT(LineCount(path), counts.size() + 1, RunLimitMs);

    QVERIFY2(run.Unplug(), qPrintable(logger.Stderr()));
    QVERIFY2(run.PlugIn(), qPrintable(logger.Stderr()));
    // A byte alone first: the new stream has no frame yet when it is read.
    const QByteArray again = Frames(counts);
    QVERIFY(pty->Write(again.first(1)));
    QTest::qWait(100);
    QVERIFY(pty->Write(again.sliced(1)));
    QTRY_COMPARE_WITH_TIMEOUT(LineCount(path), 2 * counts.size() + 2, RunLimitMs);
    QVERIFY(::kill(pid_t(logger.Process().processId()), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    QVERIFY2(!logger.Stderr().contains(QLatin1String("warning")), qPrintable(logger.Stderr()));
    QVERIFY2(logger.Stdout().startsWith(QStringLiteral("frames: 90 (90 valid readings")),
             qPrintable(logger.Stdout()));
}

// --reconnect, and a regular file comes where the device was: why it cannot
// be opened is said once, not at every look, and the search goes on.
void TestLoggerProcess::deviceThatWillNotOpenSaidOnce()
{
    LoggerOnLink run;
    auto& logger = run.logger;
    QVERIFY2(run.StartReading({QStringLiteral("--summary")}), qPrintable(logger.Stderr()));
    QVERIFY2(run.Unplug(), qPrintable(logger.Stderr()));
    QVERIFY(QFile::remove(run.link));
    QFile file(run.link);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const QString why = QStringLiteral("freqcounter-log: Cannot open %1: it is a regular file, not "
                                       "a serial device. Still looking for it every second.\n")
                            .arg(run.link);
    QTRY_VERIFY_WITH_TIMEOUT(logger.Stderr().contains(why), RunLimitMs);
    QTest::qWait(2500); // two or three looks more
    QVERIFY(!logger.IsFinished());
    QCOMPARE(logger.Stderr().count(why), 1);

    QVERIFY2(run.PlugIn(), qPrintable(logger.Stderr()));
    QVERIFY(::kill(pid_t(logger.Process().processId()), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    QCOMPARE(logger.Stderr().count(why), 1);
}

// A drift of 2 Hz a frame time, the line silent for two seconds (some 80 frame
// times) with the port open, the source drifting on meanwhile: the silence is
// a gap in the report's grid, so ADEV and OADEV at tau0 are those of the
// drift alone, 2 / sqrt(2) Hz, where joining the two halves would count the
// jump of 162 Hz over the silence in (5.7 Hz).
void TestLoggerProcess::silenceIsAGapInTheReport()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    SimRun sim;
    QVERIFY(sim.StartFromStdin());
    ProgramRun logger(LoggerBinary());
    logger.Start({QStringLiteral("--port"), sim.Device(), QStringLiteral("--output"), path,
                  QStringLiteral("--frame-gap"), QStringLiteral("0"),
                  QStringLiteral("--report-format"), QStringLiteral("json")});
    QVERIFY2(logger.WaitUntilReading(StartLimitMs), qPrintable(logger.Stderr()));
    constexpr uint Half = 200;
    QList<uint> first;
    QList<uint> second;
    for (uint i = 0; i < Half; ++i) {
        first.append(100'000 + 2 * i);
        second.append(100'000 + 2 * (Half + 80 + i));
    }
    sim.Send(first);
    QTRY_COMPARE_WITH_TIMEOUT(LineCount(path), qsizetype{1 + Half}, RunLimitMs);
    QTest::qWait(2000); // silence, the port open
    sim.Send(second);
    QTRY_COMPARE_WITH_TIMEOUT(LineCount(path), qsizetype{1 + 2 * Half}, RunLimitMs);
    QVERIFY(::kill(pid_t(logger.Process().processId()), SIGTERM) == 0);
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);

    // JSON alone on standard output: the statistics' head goes with text only.
    QJsonParseError parseError;
    const QJsonObject report =
        QJsonDocument::fromJson(logger.Stdout().toUtf8(), &parseError).object();
    QVERIFY2(parseError.error == QJsonParseError::NoError, qPrintable(logger.Stdout()));
    QCOMPARE(report.value(QStringLiteral("readings")).toInt(), int(2 * Half));
    QVERIFY2(report.value(QStringLiteral("slots")).toInt() > int(2 * Half),
             qPrintable(logger.Stdout()));
    QVERIFY(report.value(QStringLiteral("stretches")).toInt() >= 2);
    const QJsonObject atTau0 = report.value(QStringLiteral("rows")).toArray().first().toObject();
    QCOMPARE(atTau0.value(QStringLiteral("m")).toInt(), 1);
    const QJsonObject deviations = atTau0.value(QStringLiteral("deviations")).toObject();
    for (const char* name : {"adev", "oadev"}) {
        const double hertz = deviations.value(QLatin1String(name))
                                 .toObject()
                                 .value(QStringLiteral("value_hz"))
                                 .toDouble();
        QVERIFY2(std::abs(hertz - std::sqrt(2.0)) < 1e-6,
                 qPrintable(QLatin1String(name) + u' ' + QString::number(hertz, 'g', 12)));
    }
}

// An export onto the log, an input or the other export: refused in one line
// with exit status 2, before anything is read or written; the log stays
// whole. "@" is the test's folder, where g.csv and a link to it are.
void TestLoggerProcess::exportOfItsOwnOrRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal");
    const auto row = test::CommandLineRow;
    row("the run's log", {"--port=/dev/null", "--output=@/g.csv", "--export-frequency=@/g.csv"},
        "--output and --export-frequency");
    row("the file analysed", {"--analyze", "@/g.csv", "--export-frequency", "@/g.csv"},
        "--analyze and --export-frequency");
    row("the file analysed, by a link", {"--analyze", "@/g.csv", "--export-phase=@/link.csv"},
        "--analyze and --export-phase");
    row("the two exports",
        {"--analyze", "@/g.csv", "--export-frequency=@/x.txt", "--export-phase=@/./x.txt"},
        "--export-frequency and --export-phase");
}

void TestLoggerProcess::exportOfItsOwnOrRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("g.csv"));
    const QByteArray text =
        MsHeader + QByteArray("2026-12-24T12:00:00.000+01:00,1000,1000,1,true\n");
    {
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    }
    QVERIFY(QFile::link(log, dir.filePath(QStringLiteral("link.csv"))));
    arguments = test::InFolder(arguments, dir.path());
    ProgramRun logger(LoggerBinary());
    logger.Start(arguments);
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 2);
    const QString said = logger.Stderr();
    QCOMPARE(said.count(u'\n'), 1);
    QVERIFY2(said.contains(refusal + QStringLiteral(" name the same file")), qPrintable(said));
    QCOMPARE(ReadWholeFile(log), text);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("x.txt"))));
}

void TestLoggerProcess::exportThatDoesNotFitLeavesNothing_data()
{
    QTest::addColumn<QString>("option");
    QTest::newRow("frequency") << QStringLiteral("--export-frequency");
    QTest::newRow("phase") << QStringLiteral("--export-phase");
}

// --analyze of 50,000 readings, the export onto a tmpfs with 64 KiB left:
// exit status 1, the system's cause said, and no file cut short.
void TestLoggerProcess::exportThatDoesNotFitLeavesNothing()
{
    QFETCH(QString, option);
    SmallFileSystem disk;
    SKIP_UNLESS_MOUNTED(disk);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("g.csv"));
    {
        QByteArray text = MsHeader;
        const QDateTime start(QDate(2026, 12, 24), QTime(12, 0), QTimeZone::utc());
        for (int i = 0; i < 50'000; ++i) {
            const QByteArray count = QByteArray::number(100'000 + i % 7);
            text += start.addMSecs(25 * i)
                        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'+00:00'"))
                        .toLatin1() +
                    ',' + count + ',' + count + ",0.01,true\n";
        }
        QFile file(log);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    }
    QVERIFY(disk.LeaveRoom(64 * 1024));
    const QString path = disk.FilePath(QStringLiteral("export.txt"));
    ProgramRun logger(LoggerBinary());
    logger.Start({QStringLiteral("--analyze"), log, option, path});
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 1);
    QCOMPARE(logger.Stderr(), QStringLiteral("freqcounter-log: cannot write ") + path +
                                  QStringLiteral(": No space left on device\n"));
    QStringList left = QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(left, QStringList{QStringLiteral("filler")});
}

// The state folder fills while a short run's readings still wait in memory:
// at the end they find no room, and that costs the report, said in its
// place, not the run (exit status 0), as a unit of a service manager needs.
void TestLoggerProcess::fullStateFolderAtTheEndCostsTheReportOnly()
{
    SmallFileSystem state;
    SKIP_UNLESS_MOUNTED(state);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LoggerOnPty run(LoggerBinary());
    auto& [pty, logger] = run;
    QProcessEnvironment environment = logger.Process().processEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), state.Path());
    logger.Process().setProcessEnvironment(environment);
    const QString log = dir.filePath(QStringLiteral("run.csv"));
    QVERIFY2(run.StartReading(
                 {QStringLiteral("--count"), QStringLiteral("40"), QStringLiteral("--output"), log},
                 StartLimitMs),
             qPrintable(logger.Stderr()));
    QVERIFY(state.Fill());
    QList<uint> counts;
    for (uint i = 0; i < 40; ++i)
        counts.append(1000 + i % 3);
    QVERIFY(pty.WriteAfterPause(Frames(counts)));
    QTRY_VERIFY_WITH_TIMEOUT(logger.IsFinished(), RunLimitMs);
    QCOMPARE(logger.Process().exitCode(), 0);
    QVERIFY2(logger.Stdout().contains(QStringLiteral("\nno stability report: cannot write the "
                                                     "readings file: No space left on device\n")),
             qPrintable(logger.Stdout()));
    QCOMPARE(LineCount(log), qsizetype{41});
}

// Gives the test a QCoreApplication, whose event loop the waits and QProcess use, and needs no
// display.
QTEST_GUILESS_MAIN(TestLoggerProcess)
#include "tst_logger_process.moc"
