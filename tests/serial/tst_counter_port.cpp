#include "counter_port.h"
#include "monotonic_clock.h"
#include "cpu_time.h"
#include "port_override.h"
#include "pty_pair.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>

using namespace freqcounter;
using namespace std::chrono_literals;
using freqcounter::test::CpuTime;
using freqcounter::test::PortOverride;
using freqcounter::test::PtyPair;

namespace {

// How long a test waits for bytes to cross the pty: generous, for a loaded machine.
constexpr int WaitLimitMs = 10'000;

// Whether a process (this one by default) holds QSerialPort's lock file for a
// device. The lock names its owner's PID; the file alone could be another
// test's, which got the same pty number as soon as this one's was freed.
QString LockFileOf(const QString& device)
{
    return QStringLiteral("/var/lock/LCK..") +
           device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
}

qint64 LockOwner(const QString& device)
{
    QFile lock(LockFileOf(device));
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readLine().trimmed().toLongLong();
}

bool LockedBy(const QString& device, qint64 pid = QCoreApplication::applicationPid())
{
    return LockOwner(device) == pid;
}

// What the port hands over: each stream's start and every read, with its time.
class RecordingReceiver : public ByteReceiver
{
public:
    void StreamStarted(std::chrono::nanoseconds at) override { starts.push_back(at); }
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt) override
    {
        received += bytes;
        readTimes.push_back(readAt);
    }

    std::vector<std::chrono::nanoseconds> starts;
    QByteArray received;
    std::vector<std::chrono::nanoseconds> readTimes;
};

} // namespace

class TestCounterPort : public QObject
{
    Q_OBJECT

private slots:
    void neverOpenedHasNothingWaiting();
    void deviceNames();
    void opensWithCounterSettings();
    void deliversBytesInOrderThenEmpty_data();
    void deliversBytesInOrderThenEmpty();
    void discardsBytesSentBeforeOpening();
    void handsArrivalsToReceiver();
    void receivePendingWithoutEventLoop();
    void closedPortReceivesNothing();
    void portTwoOpensSecondDevice();
    void missingDevice();
    void busyDevice();
    void unreadableDevice();
    void deviceLostWhileOpen();
};

void TestCounterPort::neverOpenedHasNothingWaiting()
{
    CounterPort port;
    QVERIFY(!port.IsPortOpen());
    QCOMPARE(port.WaitingByteCount(), 0);
    QCOMPARE(port.ReadAllWaiting(), QByteArray());
}

void TestCounterPort::deviceNames()
{
    QCOMPARE(CounterPort::PortName(1), QStringLiteral("COM1"));
    QCOMPARE(CounterPort::PortName(2), QStringLiteral("COM2"));
    QCOMPARE(CounterPort::DeviceName(1), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(CounterPort::DeviceName(2), QStringLiteral("/dev/ttyS1"));
    const PortOverride usb(2, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(CounterPort::DeviceName(2), QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(CounterPort::DeviceName(1), QStringLiteral("/dev/ttyS0"));
}

void TestCounterPort::opensWithCounterSettings()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    const PortOverride com1(1, pty.SlavePath());

    CounterPort port;
    QVERIFY2(port.OpenPort(1), qPrintable(port.ErrorText())); // no RTS on a pty: still open
    QVERIFY(port.IsPortOpen());
    QCOMPARE(port.Device(), pty.SlavePath());

    // Read the line settings back from the device itself.
    const int fd = ::open(QFile::encodeName(pty.SlavePath()).constData(), O_RDONLY | O_NOCTTY);
    QVERIFY(fd >= 0);
    termios tio{};
    QCOMPARE(tcgetattr(fd, &tio), 0);
    ::close(fd);
    QCOMPARE(cfgetispeed(&tio), speed_t(B1200));
    QCOMPARE(tio.c_cflag & CSIZE, tcflag_t(CS8));
    QCOMPARE(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    QCOMPARE(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), tcflag_t(0));
    QCOMPARE(tio.c_lflag & ICANON, tcflag_t(0));

    port.ClosePort();
    QVERIFY(!port.IsPortOpen());
    QVERIFY(!LockedBy(pty.SlavePath()));
}

void TestCounterPort::deliversBytesInOrderThenEmpty_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("one frame") << QByteArray::fromHex("e80300");
    QTest::newRow("zero bytes") << QByteArray::fromHex("000000");
    // Bytes a cooked terminal would rewrite or act on: CR, NL, ^C, ^S, ^Q, DEL, ^D.
    QTest::newRow("control bytes") << QByteArray::fromHex("0d0a03131118117f04");
    QTest::newRow("every byte value") << [] {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(static_cast<char>(b));
        return all;
    }();
}

void TestCounterPort::deliversBytesInOrderThenEmpty()
{
    QFETCH(QByteArray, bytes);

    PtyPair pty;
    QVERIFY(pty.IsValid());
    const PortOverride com1(1, pty.SlavePath());
    CounterPort port;
    QVERIFY2(port.OpenPort(1), qPrintable(port.ErrorText()));

    QVERIFY(pty.Write(bytes));
    QTRY_COMPARE_WITH_TIMEOUT(port.WaitingByteCount(), bytes.size(), WaitLimitMs);
    QCOMPARE(port.ReadAllWaiting(), bytes);
    QCOMPARE(port.ReadAllWaiting(), QByteArray());
    QCOMPARE(port.WaitingByteCount(), 0);
}

void TestCounterPort::discardsBytesSentBeforeOpening()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    const PortOverride com1(1, pty.SlavePath());
    QVERIFY(pty.Write(QByteArray::fromHex("0102")));

    CounterPort port;
    QVERIFY2(port.OpenPort(1), qPrintable(port.ErrorText()));
    QVERIFY(pty.Write(QByteArray::fromHex("e80300")));
    QTRY_COMPARE_WITH_TIMEOUT(port.WaitingByteCount(), 3, WaitLimitMs);
    QCOMPARE(port.ReadAllWaiting(), QByteArray::fromHex("e80300"));
}

void TestCounterPort::handsArrivalsToReceiver()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    const PortOverride com1(1, pty.SlavePath());
    QVERIFY(pty.Write(QByteArray::fromHex("0102"))); // before the opening: not handed on

    RecordingReceiver receiver;
    CounterPort port;
    port.SetReceiver(&receiver);
    const auto beforeOpen = MonotonicNow();
    QVERIFY2(port.OpenPort(1), qPrintable(port.ErrorText()));
    const auto afterOpen = MonotonicNow();
    QCOMPARE(receiver.starts.size(), std::size_t{1});
    QVERIFY(receiver.starts[0] >= beforeOpen && receiver.starts[0] <= afterOpen);

    // Each arrival is read and handed on at once, with the time of its read.
    const auto beforeWrite = MonotonicNow();
    QVERIFY(pty.Write(QByteArray::fromHex("e803")));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.received, QByteArray::fromHex("e803"), WaitLimitMs);
    QVERIFY(receiver.readTimes.front() >= beforeWrite);
    QVERIFY(pty.Write(QByteArray::fromHex("00ff00")));
    QTRY_COMPARE_WITH_TIMEOUT(receiver.received, QByteArray::fromHex("e80300ff00"), WaitLimitMs);
    QVERIFY(std::is_sorted(receiver.readTimes.begin(), receiver.readTimes.end()));
    QVERIFY(receiver.readTimes.back() <= MonotonicNow());
    QCOMPARE(port.WaitingByteCount(), 0); // nothing left waiting to be taken

    // Each opening starts a new stream.
    port.ClosePort();
    QVERIFY2(port.OpenPort(1), qPrintable(port.ErrorText()));
    QCOMPARE(receiver.starts.size(), std::size_t{2});
    QVERIFY(receiver.starts[1] > receiver.starts[0]);
}

void TestCounterPort::receivePendingWithoutEventLoop()
{
    // A reader about to stop takes what the system holds, with no event loop
    // to deliver it.
    PtyPair pty;
    QVERIFY(pty.IsValid());
    RecordingReceiver receiver;
    CounterPort port;
    port.SetReceiver(&receiver);
    QVERIFY2(port.OpenDevice(pty.SlavePath()), qPrintable(port.ErrorText()));
    QVERIFY(pty.Write(QByteArray::fromHex("e80300")));
    QDeadlineTimer limit(WaitLimitMs);
    while (receiver.received.size() < 3 && !limit.hasExpired()) {
        port.ReceivePending();
        QThread::msleep(1); // the pty's queue may need a moment; no events run
    }
    QCOMPARE(receiver.received, QByteArray::fromHex("e80300"));
}

void TestCounterPort::closedPortReceivesNothing()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    const PortOverride com1(1, pty.SlavePath());
    CounterPort port;
    QVERIFY2(port.OpenPort(1), qPrintable(port.ErrorText()));
    port.ClosePort();

    QVERIFY(pty.Write(QByteArray::fromHex("e80300")));
    QTest::qWait(100); // give a wrongly still-listening port the chance to read
    QCOMPARE(port.WaitingByteCount(), 0);
    QCOMPARE(port.ReadAllWaiting(), QByteArray());
}

void TestCounterPort::portTwoOpensSecondDevice()
{
    PtyPair first;
    PtyPair second;
    QVERIFY(first.IsValid() && second.IsValid());
    const PortOverride com1(1, first.SlavePath());
    const PortOverride com2(2, second.SlavePath());

    CounterPort port;
    QVERIFY2(port.OpenPort(2), qPrintable(port.ErrorText()));
    QVERIFY(second.IsDeviceHeld());
    QVERIFY(!first.IsDeviceHeld());

    QVERIFY(first.Write(QByteArray::fromHex("010000")));
    QVERIFY(second.Write(QByteArray::fromHex("020000")));
    QTRY_COMPARE_WITH_TIMEOUT(port.WaitingByteCount(), 3, WaitLimitMs);
    QCOMPARE(port.ReadAllWaiting(), QByteArray::fromHex("020000"));
}

void TestCounterPort::missingDevice()
{
    QTemporaryDir dir;
    const QString device = dir.filePath(QStringLiteral("ttyNONE"));
    const PortOverride com1(1, device);

    CounterPort port;
    QVERIFY(!port.OpenPort(1));
    QVERIFY(!port.IsPortOpen());
    QCOMPARE(port.ErrorText(),
             QStringLiteral("Cannot open COM1 (%1): no such device. Is the counter connected?")
                 .arg(device));
}

void TestCounterPort::busyDevice()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    const PortOverride com1(1, pty.SlavePath());

    CounterPort holder;
    QVERIFY2(holder.OpenPort(1), qPrintable(holder.ErrorText()));

    CounterPort second;
    QVERIFY(!second.OpenPort(1));
    QVERIFY(!second.IsPortOpen());
    QCOMPARE(second.ErrorText(),
             QStringLiteral("Cannot open COM1 (%1): the device is already in use "
                            "by another program.")
                 .arg(pty.SlavePath()));

    // The failed attempt took nothing from the holder: its lock and its bytes.
    QVERIFY(LockedBy(pty.SlavePath()));
    QVERIFY(pty.Write(QByteArray::fromHex("e80300")));
    QTRY_COMPARE_WITH_TIMEOUT(holder.WaitingByteCount(), 3, WaitLimitMs);

    holder.ClosePort();
    QVERIFY(!LockedBy(pty.SlavePath()));
    QVERIFY2(second.OpenPort(1), qPrintable(second.ErrorText()));
}

void TestCounterPort::unreadableDevice()
{
    PtyPair pty;
    QVERIFY(pty.IsValid());
    const QByteArray device = QFile::encodeName(pty.SlavePath());
    QCOMPARE(::chmod(device.constData(), 0), 0);
    const PortOverride com1(1, pty.SlavePath());
    const QString expected =
        QStringLiteral("Cannot open COM1 (%1): permission denied. Your user must be "
                       "in the 'dialout' group (sudo adduser $USER dialout, then "
                       "log in again).")
            .arg(pty.SlavePath());

    if (::geteuid() != 0) {
        CounterPort port;
        QVERIFY(!port.OpenPort(1));
        QCOMPARE(port.ErrorText(), expected);
        QVERIFY(!LockedBy(pty.SlavePath()));
        return;
    }

    // Root opens anything: try as an ordinary user, in a child process. A lock
    // that a killed program left for this pty number would stop that user at
    // the lock, which it may not remove, before the permission check.
    if (const qint64 owner = LockOwner(pty.SlavePath()); owner > 0 && ::kill(pid_t(owner), 0) != 0)
        QFile::remove(LockFileOf(pty.SlavePath()));
    int pipeFds[2];
    QCOMPARE(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(3);
        CounterPort port;
        const bool opened = port.OpenPort(1);
        const QByteArray text = port.ErrorText().toUtf8();
        [[maybe_unused]] const auto written =
            ::write(pipeFds[1], text.constData(), size_t(text.size()));
        ::_exit(opened ? 1 : 0);
    }
    ::close(pipeFds[1]);
    QByteArray text;
    char buffer[512];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(QString::fromUtf8(text), expected);
    QVERIFY(!LockedBy(pty.SlavePath(), child));
}

void TestCounterPort::deviceLostWhileOpen()
{
    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->IsValid());
    const QString device = pty->SlavePath();
    const PortOverride com1(1, device);
    CounterPort port;
    QVERIFY2(port.OpenPort(1), qPrintable(port.ErrorText()));
    QSignalSpy lost(&port, &CounterPort::DeviceLost);
    QVERIFY(lost.isValid());

    pty->CloseSlave();  // only the port holds the device end now
    pty->CloseMaster(); // the line hangs up

    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, WaitLimitMs);
    QVERIFY(!port.IsPortOpen());
    const QString message = lost.first().first().toString();
    QVERIFY2(message.startsWith(QStringLiteral("Lost the connection to COM1 (%1): ").arg(device)),
             qPrintable(message));
    QCOMPARE(port.WaitingByteCount(), 0);

    // Nothing spins afterwards: a second of event loop costs next to no CPU and
    // brings no further report.
    const auto before = CpuTime();
    QTest::qWait(1000);
    const auto spent = CpuTime() - before;
    QCOMPARE(lost.count(), 1);
    QVERIFY2(spent < 200ms,
             qPrintable(QStringLiteral("%1 us of CPU in an idle second").arg(spent.count())));
    QVERIFY(!LockedBy(device));
}

QTEST_GUILESS_MAIN(TestCounterPort)
#include "tst_counter_port.moc"
