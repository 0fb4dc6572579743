// SPDX-License-Identifier: MIT
#include "sim_line.h"

#include "counter_line.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pty.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace freqcounter::sim {
namespace {

using namespace std::chrono_literals;

// How long one sleep lasts at most: a signal that lands just before a sleep
// begins is seen this late at worst.
constexpr std::chrono::nanoseconds SleepSlice = 20ms;

timespec ToTimespec(std::chrono::nanoseconds t)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t);
    return {static_cast<time_t>(seconds.count()), static_cast<long>((t - seconds).count())};
}

QString SystemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

std::chrono::nanoseconds MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

bool SleepUntil(std::chrono::nanoseconds deadline, const volatile std::sig_atomic_t& stop)
{
    while (!stop) {
        const auto now = MonotonicNow();
        if (now >= deadline)
            return true;
        const timespec until = ToTimespec(std::min(deadline, now + SleepSlice));
        // EINTR (a signal) or the slice is over: either way look again.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
    }
    return false;
}

SimLine::SimLine()
{
    termios raw{};
    cfmakeraw(&raw);
    cfsetispeed(&raw, B1200);
    cfsetospeed(&raw, B1200);
    char name[256] = {};
    if (openpty(&m_master, &m_slave, name, &raw, nullptr) != 0) {
        m_errorText = SystemError("cannot open a pseudo-terminal");
        m_master = m_slave = -1;
        return;
    }
    m_devicePath = QString::fromLocal8Bit(name);
    // Not handed down to anything this process might start.
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    ::fcntl(m_slave, F_SETFD, FD_CLOEXEC);
    // A full queue must never stall the pacing: see WriteByte.
    const int flags = ::fcntl(m_master, F_GETFL);
    if (flags < 0 || ::fcntl(m_master, F_SETFL, flags | O_NONBLOCK) != 0) {
        m_errorText = SystemError("cannot make the pseudo-terminal non-blocking");
        ::close(m_master);
        ::close(m_slave);
        m_master = m_slave = -1;
    }
}

SimLine::~SimLine()
{
    if (m_master >= 0)
        ::close(m_master);
    if (m_slave >= 0)
        ::close(m_slave);
}

SimLine::WriteResult SimLine::WriteByte(char byte)
{
    bool flushed = false;
    for (;;) {
        const ssize_t written = ::write(m_master, &byte, 1);
        if (written == 1)
            return flushed ? WriteResult::WrittenAfterFlush : WriteResult::Written;
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (flushed)
                return WriteResult::Dropped;
            // Nobody has read for a long while (the queue holds minutes of
            // bytes): those bytes are stale. Thrown away, they are what a
            // real line loses; a program that opens the device later gets
            // fresh readings instead of old ones.
            tcflush(m_slave, TCIFLUSH);
            flushed = true;
            continue;
        }
        m_errorText = SystemError("cannot write to the pseudo-terminal");
        return WriteResult::Failed;
    }
}

int SimLine::UnreadByteCount() const
{
    int count = 0;
    return ::ioctl(m_slave, FIONREAD, &count) == 0 ? count : 0;
}

void SimLine::WaitUntilRead(std::chrono::milliseconds patience,
                            const volatile std::sig_atomic_t& stop)
{
    // A byte just written may not be counted yet: the kernel hands it on to
    // the device's queue a moment later. So an empty queue counts only once it
    // has stayed empty for a while.
    constexpr std::chrono::nanoseconds Quiet = 50ms;
    int unread = UnreadByteCount();
    auto lastChange = MonotonicNow();
    while (SleepUntil(MonotonicNow() + 5ms, stop)) {
        const int count = UnreadByteCount();
        const auto now = MonotonicNow();
        if (count != unread)
            lastChange = now;
        unread = count;
        if (now - lastChange >= (unread == 0 ? Quiet : std::chrono::nanoseconds(patience)))
            return;
    }
}

DeviceLink::~DeviceLink()
{
    Remove();
}

bool DeviceLink::Create(const QString& path, const QString& target)
{
    const QByteArray encodedPath = QFile::encodeName(path);
    const QByteArray encodedTarget = QFile::encodeName(target);
    struct stat existing
    {
    };
    if (::lstat(encodedPath.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        m_errorText =
            QStringLiteral("--link: %1 exists and is not a symbolic link; not replacing it")
                .arg(path);
        return false;
    }
    // Made under a temporary name and renamed over the old link, so that the
    // path never points at nothing and a file appearing meanwhile is not lost
    // (rename replaces only what is there at that instant: a link or nothing).
    // The temporary name is a fresh random one, taken only if nothing has it
    // (symlink never replaces), so that no file of the user's is touched.
    std::random_device random;
    QByteArray temporary;
    for (int attempt = 0;; ++attempt) {
        const quint64 tag = (quint64{random()} << 32) ^ random();
        temporary = encodedPath + ".tmp-" + QByteArray::number(tag, 36);
        if (::symlink(encodedTarget.constData(), temporary.constData()) == 0)
            break;
        if (errno != EEXIST || attempt == 100) {
            m_errorText = QStringLiteral("--link: cannot make %1: %2")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    }
    if (::lstat(encodedPath.constData(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        ::unlink(temporary.constData());
        m_errorText =
            QStringLiteral("--link: %1 exists and is not a symbolic link; not replacing it")
                .arg(path);
        return false;
    }
    if (::rename(temporary.constData(), encodedPath.constData()) != 0) {
        m_errorText = QStringLiteral("--link: cannot make %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        ::unlink(temporary.constData());
        return false;
    }
    m_path = encodedPath;
    m_target = encodedTarget;
    return true;
}

void DeviceLink::Remove()
{
    if (m_path.isEmpty())
        return;
    // Only our own link: another simulator may have taken the name since.
    char target[4096];
    const ssize_t size = ::readlink(m_path.constData(), target, sizeof target);
    if (size >= 0 && QByteArrayView(target, size) == m_target)
        ::unlink(m_path.constData());
    m_path.clear();
}

TraceWriter::~TraceWriter()
{
    if (m_ownsFd)
        ::close(m_fd);
}

bool TraceWriter::Open(const QString& path)
{
    if (path == QLatin1String("-")) {
        m_fd = STDERR_FILENO;
        return true;
    }
    m_fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        m_errorText = QStringLiteral("--trace: cannot write %1: %2")
                          .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_ownsFd = true;
    return true;
}

bool TraceWriter::WriteBurst(const QByteArray& bytes, std::chrono::nanoseconds lastByteWritten)
{
    if (m_fd < 0 || bytes.isEmpty())
        return true;
    const QByteArray count = bytes.size() == CountFrame::Size
                                 ? QByteArray::number(DecodeCountFrame(bytes))
                                 : QByteArrayLiteral("-");
    return WriteLine(count + ' ' + bytes.toHex() + ' ' +
                     QByteArray::number(static_cast<qint64>(lastByteWritten.count())) + '\n');
}

bool TraceWriter::WriteRemark(const QString& text)
{
    if (m_fd < 0)
        return true;
    return WriteLine("# " + text.toUtf8() + '\n');
}

bool TraceWriter::WriteLine(const QByteArray& line)
{
    // One write a line, straight to the file: a reader sees each line whole
    // and at once.
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t written =
            ::write(m_fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            m_errorText = QStringLiteral("cannot write the trace: %1")
                              .arg(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
        done += written;
    }
    return true;
}

Transmitter::Result Transmitter::Send(const Burst& burst, std::chrono::nanoseconds start)
{
    start = std::max(start, m_lineFree);
    QByteArray written;
    std::chrono::nanoseconds lastWrite{0};
    auto byteEnd = start;
    Result result = Result::Sent;
    for (qsizetype i = 0; i < burst.bytes.size(); ++i) {
        byteEnd += (i > 0 ? burst.pause : std::chrono::nanoseconds{0}) + LineByteTime;
        // A wake-up a little late is made up by the next deadline, so that the
        // pace does not drift; but bytes are never closer than half a byte
        // time, so that after a long hold-up they do not go out in a rush.
        byteEnd = std::max(byteEnd, m_lastWrite + LineByteTime / 2);
        if (!SleepUntil(byteEnd, m_stop)) {
            result = Result::Stopped;
            break;
        }
        const auto outcome = m_line.WriteByte(burst.bytes[i]);
        lastWrite = m_lastWrite = MonotonicNow();
        if (i == 0)
            m_burstStart = lastWrite - LineByteTime;
        if (outcome == SimLine::WriteResult::Failed) {
            m_errorText = m_line.ErrorText();
            result = Result::Failed;
            break;
        }
        if (outcome != SimLine::WriteResult::Written &&
            !m_trace.WriteRemark(outcome == SimLine::WriteResult::Dropped
                                     ? QStringLiteral("queue full and not flushed: a byte is lost")
                                     : QStringLiteral("queue full, nobody reads: flushed its "
                                                      "unread bytes"))) {
            m_errorText = m_trace.ErrorText();
            return Result::Failed;
        }
        if (outcome != SimLine::WriteResult::Dropped)
            written.append(burst.bytes[i]);
        m_lineFree = byteEnd;
    }
    if (!m_trace.WriteBurst(written, lastWrite)) {
        m_errorText = m_trace.ErrorText();
        return Result::Failed;
    }
    return result;
}

} // namespace freqcounter::sim
