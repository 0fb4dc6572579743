// SPDX-License-Identifier: MIT
#include "csv_follower.h"
#include "file_names.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace freqcounter::viewer;

namespace {

// Drives CsvFollower over real files in a temporary folder and checks the ReadingSeries it fills,
// its state, its status line and the problems it signals. Small helpers build log lines and write
// them. A table of steps changes the file in ways a logger, an editor or another program might,
// and Do() carries out one step before the test polls the follower and waits for any background
// load. The other tests cover what the table cannot: how many bytes are read, following without
// polling, a file name that is not UTF-8, and a long log read both ways and compared. In each test
// the spies are connected before Follow(), since the first look at a file may already signal.
const QByteArray Header = "time,count,frequency_hz,period_ms,valid\n";
const QByteArray HeaderUs = "time,count,frequency_hz,period_us,valid\n";

// The line of a reading `i` tenths of a second into the run.
QByteArray Reading(int i, int count = 5000)
{
    // Ten readings share a second: i = 23 gives 10 + 2 = 12 seconds and 3 * 100 = 300 ms, so
    // "12:05:12.300". Keep i below 500, or the seconds pass 59. The frequency column repeats the
    // count.
    return "2026-12-22T12:05:" + QByteArray::number(10 + i / 10).rightJustified(2, '0') + '.' +
           QByteArray::number(i % 10 * 100).rightJustified(3, '0') + "+01:00," +
           QByteArray::number(count) + ',' + QByteArray::number(count) + ",0.2,true\n";
}

QByteArray Readings(int from, int n)
{
    QByteArray lines;
    // `n` is a number of lines, not an end: Readings(3, 2) gives readings 3 and 4, and so goes on
    // exactly where Readings(0, 3) stopped.
    for (int i = from; i < from + n; ++i)
        lines += Reading(i);
    return lines;
}

const QByteArray Gap = "2026-12-22T12:05:30.000+01:00,,,,gap\n";
const QByteArray OutOfRange = "2026-12-22T12:05:31.000+01:00,0,,,false\n";

// The mode decides whether old content survives: in Qt a plain WriteOnly truncates, and Append
// keeps what is there. The file is closed on return, so the bytes are out of QFile's buffer before
// the follower looks.
bool WriteFile(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode)
{
    QFile file(path);
    return file.open(mode) && file.write(bytes) == bytes.size();
}

#ifndef Q_OS_WIN
// Root reads files whatever their mode: while this lives, the thread has
// not the capabilities that pass over the permissions to read.
class WithoutReadOverride
{
public:
    // If either system call fails, m_lowered stays false and the destructor leaves the thread's
    // capabilities alone.
    WithoutReadOverride()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        // This version of the interface passes the capability sets as two 32-bit halves; both bits
        // cleared below are in the first. Only the effective set is lowered: the permitted one
        // stays, as the destructor could not raise the capabilities again without it.
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutReadOverride()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    // A copy would restore the saved capabilities when it died, while the first object was still
    // meant to hold them down.
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

private:
    // Process id 0 means the calling thread, so the object must be made and destroyed on the same
    // thread. A thread started in between inherits the lowered set.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_lowered = false;
};
#endif

} // namespace

// Each step, then a look at the file: "write" (anew, in place), "append",
// "truncate" (to the bytes given), "replace" (a new file renamed over it),
// "unreadable" (the same, a file no one may read), "readable" (its mode
// mended), "delete", "folder" (a folder at the path), "fifo" (a FIFO with no
// writer in its place), "waitcut" (until the cut last line is said). The follower starts after the
// first step, or first of all where that is "follow".
struct Step
{
    QString action;
    // The content for the steps that write; the others leave it empty and ignore it.
    QByteArray bytes;
};
// Lets a list of steps travel in a QVariant, which is how addColumn() and QFETCH hand test data
// over.
Q_DECLARE_METATYPE(QList<Step>)

class TestCsvFollower : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs each private slot as a test and takes a slot ending in _data as the table for
    // the one named before it. Do() stands outside the slots so that it is not run as a test.
    void follows_data();
    void follows();
    void readsOnlyWhatIsNew();
    void watcherAloneFollowsAnAppend();
    void followsANameNotUtf8();
    void aLongFileReadInTheBackgroundIsTheSame();

private:
    void Do(const Step& step, const QString& path);
};

// Every row twice: the file read here a piece at a time, and its first
// content read in the background (as a long file is), which must end alike.
void TestCsvFollower::follows_data()
{
    // The columns must be added in the order the rows stream their values, and with the same
    // types: Qt Test checks both while it runs, not the compiler.
    QTest::addColumn<bool>("background");
    QTest::addColumn<QList<Step>>("steps");
    QTest::addColumn<int>("readings");
    QTest::addColumn<int>("gaps");
    QTest::addColumn<int>("runs");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("status");  // a part of the status line
    QTest::addColumn<QString>("problem"); // a part of some Problem(), or empty: none
    const int following = static_cast<int>(CsvFollower::State::Following);
    const int missing = static_cast<int>(CsvFollower::State::Missing);
    const int refused = static_cast<int>(CsvFollower::State::Refused);
    const QString w = QStringLiteral("write");
    const QString a = QStringLiteral("append");

    for (const bool background : {false, true}) {
        // Fills the first column, so each row below starts at its steps. The suffix keeps the
        // names of the two passes apart.
        const auto row = [background](const char* name) -> QTestData& {
            return QTest::addRow("%s%s", name, background ? " (read in the background)" : "")
                   << background;
        };
        row("appended lines") << QList<Step>{{w, Header + Readings(0, 3)}, {a, Readings(3, 2)}} << 5
                              << 0 << 1 << following << "following"
                              << "";
        row("a byte-order mark, as some editors save")
            << QList<Step>{{w, "\xEF\xBB\xBF" + Header + Readings(0, 3)}, {a, Readings(3, 2)}} << 5
            << 0 << 1 << following << "following"
            << "";
        // A header in the middle starts a second run and is not a reading: 2 + 2 readings, 2 runs.
        row("a new run appended, its own header")
            << QList<Step>{{w, Header + Readings(0, 2)}, {a, HeaderUs + Readings(2, 2)}} << 4 << 0
            << 2 << following << "following"
            << "";
        // The gap row counts as a gap and the out-of-range row as neither gap nor reading, which
        // leaves 2 + 2 = 4 readings.
        row("gap and out-of-range rows")
            << QList<Step>{{w, Header + Readings(0, 2) + Gap + OutOfRange + Readings(20, 2)}} << 4
            << 1 << 1 << following << "following"
            << "";
        // The file shrinks to a header and one reading, and the series must be read afresh: 1
        // reading, not the 5 from before or 6 in sum.
        row("truncated by another program")
            << QList<Step>{{w, Header + Readings(0, 5)},
                           {QStringLiteral("truncate"), Header + Reading(0)}}
            << 1 << 0 << 1 << following << "truncated"
            << "truncated";
        row("replaced by another file")
            << QList<Step>{{w, Header + Readings(0, 5)},
                           {QStringLiteral("replace"), Header + Readings(0, 2)}}
            << 2 << 0 << 1 << following << "replaced"
            << "replaced";
        // What was read stays on show after the file has gone: still 5 readings and 1 run, though
        // the state is Missing.
        row("deleted while followed")
            << QList<Step>{{w, Header + Readings(0, 5)}, {QStringLiteral("delete"), {}}} << 5 << 0
            << 1 << missing << "deleted"
            << "deleted";
        // The return starts the series again with the 3 readings of the new file. The status tells
        // of the return, while the earlier deletion is still among the problems signalled.
        row("deleted and back") << QList<Step>{{w, Header + Readings(0, 5)},
                                               {QStringLiteral("delete"), {}},
                                               {w, Header + Readings(0, 3)}}
                                << 3 << 0 << 1 << following << "is back"
                                << "deleted";
        // The first 20 bytes of a reading end just after the decimal point of its seconds, so the
        // third line has no count and no newline and must not become a reading.
        row("cut last line") << QList<Step>{{w, Header + Readings(0, 2) + Reading(2).first(20)},
                                            {QStringLiteral("waitcut"), {}}}
                             << 2 << 0 << 1 << following << "cut off"
                             << "cut off";
        // The rest of the same line arrives at the next step. The empty problem shows that a line
        // caught half written is not reported at once.
        row("cut last line completed")
            << QList<Step>{{w, Header + Readings(0, 2) + Reading(2).first(20)},
                           {a, Reading(2).sliced(20)}}
            << 3 << 0 << 1 << following << "following"
            << "";
        row("a line not of the log in the middle")
            << QList<Step>{{w, Header + Reading(0) + "hello\n" + Reading(1)}} << 2 << 0 << 1
            << following << "1 lines not understood (the first is line 3)"
            << "line 3";
        // The length is given because the bytes contain zeros, at which a plain C string would
        // end. The literal is split after \x7f because the E that follows would be taken as
        // another hex digit.
        row("binary file") << QList<Step>{{w, QByteArray("\x7f"
                                                         "ELF\x02\x01\x01\0\0\0\0\0",
                                                         12)}}
                           << 0 << 0 << 0 << refused << "not a text file"
                           << "not a text file";
        row("header only") << QList<Step>{{w, Header}} << 0 << 0 << 1 << following
                           << "only the header"
                           << "only the header";
        // Unlike a file of another kind, an empty one is not refused: the follower stays in
        // Following, with no run until a header comes.
        row("empty file") << QList<Step>{{w, {}}} << 0 << 0 << 0 << following << "is empty"
                          << "is empty";
        row("another program's CSV")
            << QList<Step>{{w, "date,temperature\n2026-12-22,3.5\n"}} << 0 << 0 << 0 << refused
            << "not a CSV of freqcounter-log: its first line is 'date,temperature'"
            << "not a CSV of freqcounter-log";
        // As a first step this creates nothing, so Follow() is called on a path where no file
        // exists yet.
        const Step follow{QStringLiteral("follow"), {}};
        row("a folder") << QList<Step>{follow, {QStringLiteral("folder"), {}}} << 0 << 0 << 0
                        << refused << "is a folder"
                        << "is a folder";
        const int unreadable = static_cast<int>(CsvFollower::State::Unreadable);
        const Step fifo{QStringLiteral("fifo"), {}};
        // A FIFO is never opened: open() would wait for a writer, the window with it.
        row("replaced by a FIFO with no writer")
            << QList<Step>{{w, Header + Readings(0, 5)}, fifo} << 5 << 0 << 1 << refused
            << "is a FIFO, not a CSV file"
            << "is a FIFO";
        row("a FIFO from the start")
            << QList<Step>{follow, fifo} << 0 << 0 << 0 << refused << "is a FIFO"
            << "is a FIFO";
        row("a FIFO, then the logger's file")
            << QList<Step>{follow, fifo, {QStringLiteral("replace"), Header + Readings(0, 2)}} << 2
            << 0 << 1 << following << "following"
            << "is a FIFO";
        // Unlike a deletion, this drops the old readings: a different file stands at the path, and
        // none of it could be read.
        row("replaced by one it may not read")
            << QList<Step>{{w, Header + Readings(0, 5)},
                           {QStringLiteral("unreadable"), Header + Readings(0, 2)}}
            << 0 << 0 << 0 << unreadable << "Permission denied"
            << "Permission denied";
        row("may read it again") << QList<Step>{{w, Header + Readings(0, 5)},
                                                {QStringLiteral("unreadable"),
                                                 Header + Readings(0, 2)},
                                                {QStringLiteral("readable"), {}}}
                                 << 2 << 0 << 1 << following << "following"
                                 << "Permission denied";
        row("no file yet") << QList<Step>{} << 0 << 0 << 0 << missing << "no such file"
                           << "no such file";
        row("no file, then the logger's") << QList<Step>{follow, {w, Header + Readings(0, 2)}} << 2
                                          << 0 << 1 << following << "following"
                                          << "no such file";
    }
}

// A QVERIFY that fails in here returns from Do() only; the failure is recorded, but the caller
// goes on with its next line. "follow" and "waitcut" have no branch because follows() handles them
// itself.
void TestCsvFollower::Do(const Step& step, const QString& path)
{
    if (step.action == QLatin1String("write")) {
        QVERIFY(WriteFile(path, step.bytes, QIODevice::WriteOnly | QIODevice::Truncate));
    } else if (step.action == QLatin1String("append")) {
        QVERIFY(WriteFile(path, step.bytes, QIODevice::WriteOnly | QIODevice::Append));
    } else if (step.action == QLatin1String("truncate")) {
        // Writes through the same path without renaming, so it stays the same file, only shorter.
        // That is what sets it apart from "replace".
        QVERIFY(WriteFile(path, step.bytes, QIODevice::WriteOnly | QIODevice::Truncate));
    } else if (step.action == QLatin1String("replace")) {
        // The new file is written whole beside the old one while both exist, so it is a different
        // file to the system. QFile::rename() does not overwrite, hence the removal first.
        const QString other = path + QStringLiteral(".new");
        QVERIFY(WriteFile(other, step.bytes, QIODevice::WriteOnly));
        QVERIFY(QFile::remove(path));
        QVERIFY(QFile::rename(other, path));
    } else if (step.action == QLatin1String("unreadable")) {
        // The permissions are taken away before the file reaches the path, so there is no moment
        // at which the follower could read it there. The old file is moved aside because
        // QFile::rename() does not overwrite.
        const QString other = path + QStringLiteral(".new");
        QVERIFY(WriteFile(other, step.bytes, QIODevice::WriteOnly));
        QVERIFY(QFile::setPermissions(other, {}));
        QVERIFY(QFile::rename(path, path + QStringLiteral(".old")));
        QVERIFY(QFile::rename(other, path));
    } else if (step.action == QLatin1String("readable")) {
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
#ifndef Q_OS_WIN
    } else if (step.action == QLatin1String("fifo")) {
        // The result is not checked, since in some rows there is no file yet. Where there is one
        // it must go, as mkfifo() fails on an existing path.
        QFile::remove(path);
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
#endif
    } else if (step.action == QLatin1String("delete")) {
        QVERIFY(QFile::remove(path));
    } else if (step.action == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    }
}

void TestCsvFollower::follows()
{
    QFETCH(bool, background);
    QFETCH(QList<Step>, steps);
    QFETCH(int, readings);
    QFETCH(int, gaps);
    QFETCH(int, runs);
    QFETCH(int, state);
    QFETCH(QString, status);
    QFETCH(QString, problem);

#ifdef Q_OS_WIN
    // Windows refuses to delete or replace a file another program has open,
    // as the follower has its file, and has no file modes or FIFOs.
    const QStringList notOnWindows{QStringLiteral("replace"), QStringLiteral("delete"),
                                   QStringLiteral("unreadable"), QStringLiteral("readable"),
                                   QStringLiteral("fifo")};
    for (const Step& step : steps) {
        if (notOnWindows.contains(step.action))
            QSKIP(qPrintable(QStringLiteral("a step Windows has not: ") + step.action));
    }
#endif
    // Destruction runs in reverse order: the follower goes before the series it fills, then the
    // capabilities come back, and the folder is removed last.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
#ifndef Q_OS_WIN
    const WithoutReadOverride asAUser;
#endif
    ReadingSeries series;
    // With the threshold set to a single byte below, even these tiny files take the background
    // path.
    CsvFollower follower(series);
    if (background)
        follower.SetLoadInBackgroundFrom(1);
    QSignalSpy problems(&follower, &CsvFollower::Problem);
    if (!steps.isEmpty()) {
        const Step first = steps.takeFirst();
        if (first.action != QLatin1String("follow"))
            Do(first, path);
    }
    // qWaitFor() runs the event loop, which lets a background load deliver its result. When
    // nothing is loading it returns at once.
    const auto loaded = [&follower] {
        return QTest::qWaitFor([&follower] { return !follower.Loading(); }, 20'000);
    };
    follower.Follow(path);
    QVERIFY(loaded());
    for (const Step& step : steps) {
        if (step.action == QLatin1String("waitcut")) {
            // No Poll() here: the follower must report the cut line by itself while the event loop
            // runs.
            QVERIFY(
                QTest::qWaitFor([&] { return follower.Status().contains(u"cut off"); }, 20'000));
            continue;
        }
        // Poll() makes the follower look now instead of whenever a notification arrives. That look
        // may start a new load, so the next step waits for it to end.
        Do(step, path);
        follower.Poll();
        QVERIFY(loaded());
    }
    // Looks that find nothing new say nothing new.
    for (int i = 0; i < 3; ++i)
        follower.Poll();
    QCOMPARE(static_cast<int>(follower.CurrentState()), state);
    QCOMPARE(series.Size(), readings);
    QCOMPARE(series.Gaps(), gaps);
    QCOMPARE(series.Runs(), runs);
    QVERIFY2(follower.Status().contains(status), qPrintable(follower.Status()));
    // The problem texts in the order they were signalled. A row needs its text in just one of
    // them, so others may occur on the way, but no text may come twice.
    QStringList said;
    for (const QList<QVariant>& arguments : problems)
        said.append(arguments.at(0).toString());
    if (problem.isEmpty())
        QVERIFY2(said.isEmpty(), qPrintable(said.join(u'\n')));
    else
        QVERIFY2(!said.filter(problem).isEmpty(), qPrintable(said.join(u'\n')));
    // Each said once.
    QCOMPARE(QSet<QString>(said.cbegin(), said.cend()).size(), said.size());
}

void TestCsvFollower::readsOnlyWhatIsNew()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    QVERIFY(WriteFile(path, Header + Readings(0, 100), QIODevice::WriteOnly));
    ReadingSeries series;
    CsvFollower follower(series);
    QSignalSpy changes(&follower, &CsvFollower::SeriesChanged);
    follower.Follow(path);
    // Read straight after Follow(), with no wait: a file this short is read before the call
    // returns.
    const qint64 first = follower.BytesRead();
    QCOMPARE(first, QFileInfo(path).size());
    QVERIFY(WriteFile(path, Reading(100), QIODevice::WriteOnly | QIODevice::Append));
    follower.Poll();
    // Exactly the bytes of the one new line: reading the file again from its start would add the
    // other hundred lines too.
    QCOMPARE(follower.BytesRead() - first, Reading(100).size());
    QCOMPARE(series.Size(), 101);
    // One change from Follow() and one from the first Poll().
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(1).at(0).toBool(), false); // appended, not read afresh
    follower.Poll();                               // nothing new: no change
    QCOMPARE(changes.size(), 2);
}

// There is no Poll() in this test, so the readings can arrive only through what the follower does
// on its own while qWaitFor() runs the event loop.
void TestCsvFollower::watcherAloneFollowsAnAppend()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    QVERIFY(WriteFile(path, Header, QIODevice::WriteOnly));
    ReadingSeries series;
    CsvFollower follower(series);
    follower.Follow(path);
    // Each reading has its own count, 5000 to 5019, so the last count checked below proves that
    // the final append was read. The appends may be noticed together; only the total matters.
    for (int i = 0; i < 20; ++i)
        QVERIFY(WriteFile(path, Reading(i, 5000 + i), QIODevice::WriteOnly | QIODevice::Append));
    QVERIFY(QTest::qWaitFor([&] { return series.Size() == 20; }, 20'000));
    QCOMPARE(series.LastCount(), 5019u);
    QVERIFY(follower.Status().startsWith(u"following"));
}

// A name in Latin-1 is followed by its bytes, not by the other file its
// UTF-8 reading would name.
void TestCsvFollower::followsANameNotUtf8()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names files in UTF-16: no name there is other bytes than UTF-8's");
#else
    QTemporaryDir dir;
    // The byte \xfc alone is not valid UTF-8, so the name is kept as bytes and not as a QString.
    const QByteArray bytes = QFile::encodeName(dir.path()) + "/M\xfcller.csv";
    // Uses the system calls because QFile would encode a QString name again. O_CREAT with O_APPEND
    // lets the same lambda create the file at the first call and extend it at the second.
    const auto append = [&bytes](const QByteArray& text) {
        const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        const bool written = fd >= 0 && ::write(fd, text.constData(),
                                                static_cast<size_t>(text.size())) == text.size();
        if (fd >= 0)
            ::close(fd);
        return written;
    };
    // Removes the file by its exact bytes. Declared after `dir`, it runs before the folder is
    // cleaned up, and also when a check below returns early.
    const auto remove = qScopeGuard([&bytes] { ::unlink(bytes.constData()); });
    QVERIFY(append(Header + Readings(0, 3)));
    ReadingSeries series;
    CsvFollower follower(series);
    follower.Follow(freqcounter::FileNameFromBytes(bytes));
    QCOMPARE(static_cast<int>(follower.CurrentState()),
             static_cast<int>(CsvFollower::State::Following));
    QCOMPARE(series.Size(), 3);
    QVERIFY(append(Readings(3, 2)));
    follower.Poll();
    QCOMPARE(series.Size(), 5);
#endif
}

// A log of two mapped blocks and many pieces with all the
// kinds of line, read in the background, gives the series that reading it
// here gives, reading for reading, break for break, and goes on following it.
void TestCsvFollower::aLongFileReadInTheBackgroundIsTheSame()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("run.csv"));
    QByteArray text = "\xEF\xBB\xBF" + Header;
    for (int block = 0; block < 700; ++block) {
        // Each block has its own minute, rising through the log: block 45 gives day 10 + 1 = 11,
        // hour 10 + 5 / 4 = 11 and minute 10 + 1 * 10 = 20, so "2026-12-11T11:20:".
        const QByteArray day = "2026-12-" + QByteArray::number(10 + block / 40) + 'T' +
                               QByteArray::number(10 + block % 40 / 4) + ':' +
                               QByteArray::number(10 + block % 4 * 10) + ':';
        // Readings 50 ms apart, from 10.000 to 59.950 seconds: i = 999 gives second 10 + 49 and 19
        // * 50 ms.
        for (int i = 0; i < 1000; ++i) {
            const QByteArray at = day + QByteArray::number(10 + i / 20) + '.' +
                                  QByteArray::number(i % 20 * 50).rightJustified(3, '0') +
                                  "+01:00,";
            const QByteArray count = QByteArray::number(5000 + (block * 7 + i * 13) % 97);
            // Five lines in each block are out of range (i = 5, 216, 427, 638, 849), which leaves
            // 995 readings a block, 696,500 in all. Two more (i = 7 and 516) end in CR LF and must
            // still count as readings.
            if (i % 211 == 5)
                text += at + "0,,,false\n";
            else if (i % 509 == 7)
                text += at + count + ',' + count + ",0.2,true\r\n";
            else
                text += at + count + ',' + count + ",0.2,true\n";
        }
        // These three conditions fix the totals checked below: 14 gaps (blocks 49, 99 to 699), 8
        // lines not understood (3, 100 to 682) and 6 further headers (60, 180 to 660), which with
        // the first make 7 runs. Change the loop and those numbers must follow.
        if (block % 50 == 49)
            text += day + "59.000+01:00,,,,gap\n";
        if (block % 97 == 3)
            text += "not a line of the log\n";
        if (block % 120 == 60)
            text += HeaderUs;
    }
    QVERIFY(text.size() > 2 * CsvFollower::LoadInBackgroundFrom);
    QVERIFY(WriteFile(path, text, QIODevice::WriteOnly));

    ReadingSeries here;
    CsvFollower reader(here);
    // No file reaches this threshold, so this follower reads the log on the test's own thread and
    // gives the reference.
    reader.SetLoadInBackgroundFrom(std::numeric_limits<qint64>::max());
    QSignalSpy hereSaid(&reader, &CsvFollower::Problem);
    reader.Follow(path);
    // Follow() alone need not finish a file this long: the event loop has to run until the reader
    // has caught up.
    QVERIFY(QTest::qWaitFor([&] { return reader.CaughtUp(); }, 20'000));
    QVERIFY(!reader.Loading());

    ReadingSeries loaded;
    CsvFollower follower(loaded);
    QSignalSpy said(&follower, &CsvFollower::Problem);
    QSignalSpy changes(&follower, &CsvFollower::SeriesChanged);
    follower.Follow(path);
    // Keeps the default threshold. Follow() must return while the load still runs, or the
    // comparison would not cover the background path.
    QVERIFY(follower.Loading());
    QVERIFY(!follower.CaughtUp());
    QVERIFY(QTest::qWaitFor([&] { return follower.CaughtUp(); }, 60'000));
    QVERIFY(!follower.Loading());
    QVERIFY(!changes.isEmpty());

    // Guards the comparison: two series cut short in the same way would otherwise agree.
    QVERIFY(here.Size() > 690'000);
    QCOMPARE(loaded.Size(), here.Size());
    // A plain comparison that stops at the first difference and names its index. The values must
    // be exactly equal, as both ways parse the same text.
    for (qsizetype i = 0; i < here.Size(); ++i) {
        if (loaded.Time(i) != here.Time(i) || loaded.Frequency(i) != here.Frequency(i))
            QFAIL(qPrintable(QStringLiteral("reading %1 differs").arg(i)));
    }
    // The sizes come first, since the loop indexes both lists by the length of one.
    QCOMPARE(loaded.Breaks().size(), here.Breaks().size());
    for (std::size_t i = 0; i < here.Breaks().size(); ++i) {
        QCOMPARE(loaded.Breaks()[i].index, here.Breaks()[i].index);
        QCOMPARE(loaded.Breaks()[i].reason, here.Breaks()[i].reason);
    }
    QCOMPARE(loaded.Gaps(), here.Gaps());
    QCOMPARE(loaded.Runs(), here.Runs());
    QCOMPARE(loaded.Runs(), 7);
    QCOMPARE(loaded.Gaps(), 14);
    QCOMPARE(loaded.OutOfRange(), here.OutOfRange());
    QCOMPARE(loaded.Unreadable(), here.Unreadable());
    QCOMPARE(loaded.Unreadable(), 8);
    QCOMPARE(loaded.PeriodInMicroseconds(), here.PeriodInMicroseconds());
    QCOMPARE(loaded.FrameInterval(), here.FrameInterval());
    QCOMPARE(follower.BytesRead(), reader.BytesRead());
    QCOMPARE(follower.Status(), reader.Status());
    QVERIFY2(follower.Status().contains(u"8 lines not understood (the first is line "),
             qPrintable(follower.Status()));
    // The same problems in the same order; equal sizes also keep the index below in range for both
    // spies.
    QCOMPARE(said.size(), hereSaid.size());
    for (qsizetype i = 0; i < said.size(); ++i)
        QCOMPARE(said.at(i).at(0).toString(), hereSaid.at(i).at(0).toString());

    // Followed on as any file: what is appended is read here.
    QVERIFY(WriteFile(path, Readings(0, 2), QIODevice::WriteOnly | QIODevice::Append));
    follower.Poll();
    // `reader` follows this file too, but it is not polled and no event loop runs after the
    // append, so here.Size() is still the length before it.
    QCOMPARE(loaded.Size(), here.Size() + 2);
    QCOMPARE(loaded.LastCount(), 5000u);
}

// Gives the tests a QCoreApplication, needed for the event loop that qWaitFor() runs, without
// needing a display.
QTEST_GUILESS_MAIN(TestCsvFollower)
#include "tst_csv_follower.moc"
