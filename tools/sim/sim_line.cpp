// SPDX-License-Identifier: MIT
#include "sim_line.h"

#include "counter_line.h"
#include "monotonic_clock.h"
#include "sleep_until.h"
#include "standard_error.h"

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace freqcounter::sim {
namespace {

using namespace std::chrono_literals;

QString SystemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), SystemErrorText(errno));
}

} // namespace

SimLine::SimLine()
{
    static_assert(LineBaudRate == 1200, "the terminal's speed is the line's");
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

} // namespace freqcounter::sim
