// SPDX-License-Identifier: MIT
#include "count_frame.h"
#include "frame_source.h"
#include "monotonic_clock.h"
#include "senders.h"
#include "sim_line.h"
#include "sim_options.h"
#include "sim_trace.h"
#include "trace_writer.h"
#include "transmitter.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace freqcounter;
using namespace freqcounter::sim;
using namespace std::chrono_literals;
using freqcounter::test::ReadTrace;
using freqcounter::test::TraceLine;

namespace {

// Opens the device end as a program would, without taking it as the
// controlling terminal; -1 on failure.
int OpenDevice(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
}

QByteArray ReadWaiting(int fd)
{
    QByteArray bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, n);
    return bytes;
}

// Frames of the counts 1, 2, 3 and on. The call for the frame at `holdAt`
// (from 0) takes `hold`, as a process held up by a loaded machine does.
class HeldUpSource : public FrameSource
{
public:
    HeldUpSource(int holdAt, std::chrono::milliseconds hold) : m_holdAt(holdAt), m_hold(hold) {}
    std::optional<Burst> Next() override
    {
        const int index = m_index++;
        if (index == m_holdAt)
            std::this_thread::sleep_for(m_hold); // the hold-up itself, not a wait
        return Burst{EncodeCountFrame(static_cast<Count>(index + 1)), {}};
    }

private:
    int m_holdAt = 0;
    std::chrono::milliseconds m_hold{0};
    int m_index = 0;
};

} // namespace

class TestSimLine : public QObject
{
    Q_OBJECT

private slots:
    void deviceIsRawAt1200();
    void bytesArriveUnchanged();
    void survivesReadersComingAndGoing();
    void neverBlocksWhenNobodyReads();
    void heldUpSenderDoesNotRush_data();
    void heldUpSenderDoesNotRush();
};

void TestSimLine::deviceIsRawAt1200()
{
    SimLine line;
    QVERIFY2(line.IsValid(), qPrintable(line.ErrorText()));
    const int fd = OpenDevice(line.DevicePath());
    QVERIFY(fd >= 0);
    termios tio{};
    QCOMPARE(tcgetattr(fd, &tio), 0);
    ::close(fd);
    QCOMPARE(cfgetispeed(&tio), speed_t(B1200));
    QCOMPARE(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT), tcflag_t(0));
    QCOMPARE(tio.c_oflag & OPOST, tcflag_t(0));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
}

void TestSimLine::bytesArriveUnchanged()
{
    SimLine line;
    QVERIFY2(line.IsValid(), qPrintable(line.ErrorText()));
    const int fd = OpenDevice(line.DevicePath());
    QVERIFY(fd >= 0);
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    for (const char b : all)
        QCOMPARE(line.WriteByte(b), SimLine::WriteResult::Written);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT((received += ReadWaiting(fd)).size() >= all.size(), 10'000);
    ::close(fd);
    QCOMPARE(received, all);
}

void TestSimLine::survivesReadersComingAndGoing()
{
    SimLine line;
    QVERIFY2(line.IsValid(), qPrintable(line.ErrorText()));
    // The last reader closing must not hang the line up: the next one still
    // gets what is written after it opened.
    for (int reader = 0; reader < 3; ++reader) {
        const int fd = OpenDevice(line.DevicePath());
        QVERIFY(fd >= 0);
        QCOMPARE(line.WriteByte(static_cast<char>(0x40 + reader)), SimLine::WriteResult::Written);
        QByteArray received;
        QTRY_VERIFY_WITH_TIMEOUT(!(received += ReadWaiting(fd)).isEmpty(), 10'000);
        QCOMPARE(received, QByteArray(1, static_cast<char>(0x40 + reader)));
        ::close(fd);
    }
}

void TestSimLine::neverBlocksWhenNobodyReads()
{
    SimLine line;
    QVERIFY2(line.IsValid(), qPrintable(line.ErrorText()));
    // Far more than a terminal queues (some 68 KiB on Linux), in a pattern
    // whose period (251) does not divide the queue's size, so that what
    // arrives shows where it came from.
    constexpr int Total = 300'000;
    const auto patternAt = [](int i) { return static_cast<char>(i % 251); };
    int flushes = 0;
    for (int i = 0; i < Total; ++i) {
        const auto result = line.WriteByte(patternAt(i));
        QVERIFY(result != SimLine::WriteResult::Failed);
        QVERIFY(result != SimLine::WriteResult::Dropped);
        flushes += result == SimLine::WriteResult::WrittenAfterFlush;
    }
    QVERIFY(flushes >= 1);

    // A reader that comes now finds the newest bytes, unchanged and in order,
    // not the stale ones from the start.
    const int fd = OpenDevice(line.DevicePath());
    QVERIFY(fd >= 0);
    QByteArray received;
    QTRY_VERIFY_WITH_TIMEOUT(
        (received += ReadWaiting(fd)).size() > 0 && line.UnreadByteCount() == 0, 10'000);
    ::close(fd);
    QVERIFY(received.size() < Total);
    const int first = Total - int(received.size());
    for (int i = 0; i < received.size(); ++i) {
        if (received[i] != patternAt(first + i))
            QFAIL(qPrintable(QStringLiteral("byte %1 of %2 read is not byte %3 written")
                                 .arg(i)
                                 .arg(received.size())
                                 .arg(first + i)));
    }
}

void TestSimLine::heldUpSenderDoesNotRush_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("holdAt");
    QTest::addColumn<int>("heldPeriods");
    QTest::addColumn<int>("framesAfter");
    QTest::newRow("5/s, held for 4 periods") << 5.0 << 2 << 4 << 2;
    QTest::newRow("4/s, held for 3 periods") << 4.0 << 2 << 3 << 3;
}

void TestSimLine::heldUpSenderDoesNotRush()
{
    QFETCH(double, rate);
    QFETCH(int, holdAt);
    QFETCH(int, heldPeriods);
    QFETCH(int, framesAfter);
    const auto period = std::chrono::duration<double>(1.0 / rate);
    const auto hold = std::chrono::duration_cast<std::chrono::milliseconds>(period * heldPeriods);

    SimLine line;
    QVERIFY2(line.IsValid(), qPrintable(line.ErrorText()));
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString tracePath = folder.filePath(QStringLiteral("trace"));
    TraceWriter trace;
    QVERIFY2(trace.Open(tracePath), qPrintable(trace.ErrorText()));
    volatile std::sig_atomic_t stop = 0;
    Transmitter transmitter(line, trace, stop);
    SimOptions options;
    options.rate = rate;
    const int frames = holdAt + 1 + framesAfter;
    options.frameLimit = frames;
    Run run{.options = options, .transmitter = transmitter, .stop = stop};
    HeldUpSource source(holdAt, hold);

    QCOMPARE(SendFromSource(run, source, MonotonicNow()), Ending::Done);
    QCOMPARE(run.sent, std::int64_t{frames});

    // Every frame goes out, once and in order: the late one too.
    const QList<TraceLine> traced = ReadTrace(tracePath);
    QCOMPARE(traced.size(), frames);
    for (int i = 0; i < frames; ++i)
        QCOMPARE(traced[i].count, std::optional<Count>(static_cast<Count>(i + 1)));
    // The frames after the late one keep the rate from it on. Catching up
    // would send at least the first of them at once, one frame time after the
    // late one; a late wake-up here only makes them later.
    const std::chrono::nanoseconds after{traced.back().ns - traced[holdAt].ns};
    QVERIFY2(after >= period * (framesAfter - 0.5),
             qPrintable(QStringLiteral("%1 frames after the hold-up took %2 ms, at the rate %3 ms")
                            .arg(framesAfter)
                            .arg(std::chrono::duration<double, std::milli>(after).count())
                            .arg(std::chrono::duration<double, std::milli>(period).count() *
                                 framesAfter)));
}

QTEST_GUILESS_MAIN(TestSimLine)
#include "tst_sim_line.moc"
