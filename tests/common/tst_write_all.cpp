// SPDX-License-Identifier: MIT
#include "write_all.h"

#include <QByteArray>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTest>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using namespace freqcounter;
using namespace std::chrono_literals;

namespace {

// Generous, for a loaded machine: nothing here takes a tenth of it normally.
constexpr std::chrono::seconds WaitLimit{20};

// Bytes whose place shows in them: the period, 251, divides no pipe's size.
QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// A pipe whose ends close when it goes.
class Pipe
{
public:
    Pipe()
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            m_read = ends[0];
            m_write = ends[1];
        }
    }
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    bool IsValid() const { return m_read >= 0; }
    int ReadEnd() const { return m_read; }
    int WriteEnd() const { return m_write; }
    int Capacity() const { return ::fcntl(m_write, F_GETPIPE_SZ); }
    int Waiting() const
    {
        int waiting = 0;
        return ::ioctl(m_read, FIONREAD, &waiting) == 0 ? waiting : -1;
    }
    void CloseRead() { Close(m_read); }
    void CloseWrite() { Close(m_write); }

    // Everything written so far, once the write end is closed.
    QByteArray ReadToEnd() const
    {
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(m_read, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return bytes;
            bytes.append(buffer, got);
        }
    }

private:
    static void Close(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    int m_read = -1;
    int m_write = -1;
};

std::atomic<int> g_interruptions{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

extern "C" void OnInterruption(int)
{
    g_interruptions.fetch_add(1);
}

enum class Target
{
    PipeWithoutReader,
    FullNonBlockingPipe,
    DeviceWithoutRoom,
    ReadEndOfPipe,
    ClosedDescriptor,
};

} // namespace

Q_DECLARE_METATYPE(Target)

class TestWriteAll : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void writesEverything_data();
    void writesEverything();
    void goesOnAfterInterruptions();
    void reportsTheFailingWrite_data();
    void reportsTheFailingWrite();
    void readsAtAPlace_data();
    void readsAtAPlace();

private:
    void (*m_previousSigpipe)(int) = SIG_DFL;
};

void TestWriteAll::initTestCase()
{
    // A reader that has gone is reported as EPIPE, as the programs ignore
    // SIGPIPE to see it.
    m_previousSigpipe = std::signal(SIGPIPE, SIG_IGN);
}

void TestWriteAll::cleanupTestCase()
{
    std::signal(SIGPIPE, m_previousSigpipe);
}

void TestWriteAll::writesEverything_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("nothing") << qsizetype{0};
    QTest::newRow("one byte") << qsizetype{1};
    QTest::newRow("a line") << qsizetype{80};
    // Much more than the pipe holds: written in parts while the reader takes them.
    QTest::newRow("four megabytes") << qsizetype{4 << 20};
}

void TestWriteAll::writesEverything()
{
    QFETCH(qsizetype, size);
    Pipe pipe;
    QVERIFY(pipe.IsValid());
    const QByteArray bytes = Pattern(size);
    QByteArray received;
    std::thread reader([&] { received = pipe.ReadToEnd(); });
    const WriteAllResult result = WriteAll(pipe.WriteEnd(), bytes);
    pipe.CloseWrite();
    reader.join();
    QVERIFY(result.Complete());
    QCOMPARE(result.error, 0);
    QCOMPARE(result.written, size);
    QCOMPARE(received, bytes);
}

void TestWriteAll::goesOnAfterInterruptions()
{
    // No SA_RESTART, as with the simulator's stop handler: a signal breaks off
    // a write that waits for room with EINTR.
    struct sigaction action
    {
    };
    action.sa_handler = OnInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    struct sigaction previous
    {
    };
    QCOMPARE(::sigaction(SIGUSR1, &action, &previous), 0);
    const auto restore = qScopeGuard([&previous] { ::sigaction(SIGUSR1, &previous, nullptr); });

    Pipe pipe;
    QVERIFY(pipe.IsValid());
    const int capacity = pipe.Capacity();
    QVERIFY(capacity > 0);
    const QByteArray bytes = Pattern(qsizetype{capacity} * 16);
    constexpr int Interruptions = 5;
    g_interruptions = 0;
    const pthread_t writer = ::pthread_self();
    std::atomic<bool> writerDone{false};
    bool interrupted = true;
    QByteArray received;
    // Whenever the pipe is full, so that the writer waits in write(), the
    // reader interrupts it and waits for the handler to have run; then it
    // takes everything.
    std::thread reader([&] {
        const auto giveUp = std::chrono::steady_clock::now() + WaitLimit;
        const auto waitFor = [&](const auto& condition) {
            while (!condition() && !writerDone) {
                if (std::chrono::steady_clock::now() > giveUp)
                    return false;
                std::this_thread::sleep_for(1ms);
            }
            return !writerDone;
        };
        for (int sent = 1; sent <= Interruptions && interrupted; ++sent) {
            interrupted = waitFor([&] { return pipe.Waiting() == capacity; }) &&
                          ::pthread_kill(writer, SIGUSR1) == 0 &&
                          waitFor([&] { return g_interruptions >= sent; });
        }
        received = pipe.ReadToEnd();
    });
    const WriteAllResult result = WriteAll(pipe.WriteEnd(), bytes);
    writerDone = true;
    pipe.CloseWrite();
    reader.join();
    QCOMPARE(result.error, 0);
    QCOMPARE(result.written, bytes.size());
    QVERIFY2(interrupted, "the writer was not interrupted while it waited for room");
    QVERIFY(g_interruptions >= Interruptions);
    QCOMPARE(received, bytes);
}

void TestWriteAll::reportsTheFailingWrite_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<int>("error");
    QTest::newRow("pipe whose reader is closed") << Target::PipeWithoutReader << EPIPE;
    QTest::newRow("full non-blocking pipe") << Target::FullNonBlockingPipe << EAGAIN;
    QTest::newRow("device without room (/dev/full)") << Target::DeviceWithoutRoom << ENOSPC;
    QTest::newRow("read end of a pipe") << Target::ReadEndOfPipe << EBADF;
    QTest::newRow("closed descriptor") << Target::ClosedDescriptor << EBADF;
}

void TestWriteAll::reportsTheFailingWrite()
{
    QFETCH(Target, target);
    QFETCH(int, error);
    Pipe pipe;
    QVERIFY(pipe.IsValid());
    const int capacity = pipe.Capacity();
    QVERIFY(capacity > 0);
    int fd = pipe.WriteEnd();
    int full = -1;
    const auto closeFull = qScopeGuard([&full] {
        if (full >= 0)
            ::close(full);
    });
    switch (target) {
    case Target::PipeWithoutReader:
        pipe.CloseRead();
        break;
    case Target::FullNonBlockingPipe:
        QCOMPARE(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
        break;
    case Target::DeviceWithoutRoom:
        full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        QVERIFY2(full >= 0, std::strerror(errno));
        fd = full;
        break;
    case Target::ReadEndOfPipe:
        fd = pipe.ReadEnd();
        break;
    case Target::ClosedDescriptor:
        pipe.CloseWrite(); // fd keeps its number
        break;
    }
    // More than the pipe holds, so that a full pipe takes a part first.
    const QByteArray bytes = Pattern(qsizetype{capacity} * 4);
    // A stale value that a sloppy report would pass on.
    errno = EINTR;
    const WriteAllResult result = WriteAll(fd, bytes);
    QVERIFY(!result.Complete());
    QCOMPARE(result.error, error);
    if (target != Target::FullNonBlockingPipe) {
        QCOMPARE(result.written, qsizetype{0});
        return;
    }
    // What went is what the pipe holds, and that much of the start arrives.
    QCOMPARE(result.written, qsizetype{capacity});
    pipe.CloseWrite();
    QCOMPARE(pipe.ReadToEnd(), bytes.first(result.written));
}

void TestWriteAll::readsAtAPlace_data()
{
    // From a 100-byte file of the bytes 0 to 99.
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<qint64>("got");
    QTest::newRow("the start") << qint64{0} << qint64{10} << qint64{10};
    QTest::newRow("the middle") << qint64{40} << qint64{20} << qint64{20};
    QTest::newRow("past the end: what there is") << qint64{90} << qint64{20} << qint64{10};
    QTest::newRow("at the end: nothing") << qint64{100} << qint64{5} << qint64{0};
}

void TestWriteAll::readsAtAPlace()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, length);
    QFETCH(qint64, got);
    QTemporaryFile file;
    QVERIFY(file.open());
    QByteArray content;
    for (int i = 0; i < 100; ++i)
        content.append(char(i));
    QCOMPARE(file.write(content), qint64{100});
    QVERIFY(file.flush());

    QByteArray buffer(length, '\xff');
    QCOMPARE(ReadAt(file.handle(), buffer.data(), length, offset), got);
    QCOMPARE(buffer.first(got), content.sliced(offset, got));

    // A descriptor that cannot be read is an error, with its errno.
    const int closed = ::dup(file.handle());
    QVERIFY(closed >= 0);
    ::close(closed);
    errno = 0;
    QCOMPARE(ReadAt(closed, buffer.data(), length, offset), qint64{-1});
    QCOMPARE(errno, EBADF);
}

QTEST_GUILESS_MAIN(TestWriteAll)
#include "tst_write_all.moc"
