// SPDX-License-Identifier: MIT
#include "sim_line.h"

#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace freqcounter::sim;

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

} // namespace

class TestSimLine : public QObject
{
    Q_OBJECT

private slots:
    void deviceIsRawAt1200();
    void bytesArriveUnchanged();
    void survivesReadersComingAndGoing();
    void neverBlocksWhenNobodyReads();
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

QTEST_GUILESS_MAIN(TestSimLine)
#include "tst_sim_line.moc"
