// SPDX-License-Identifier: MIT
#include "stop_signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace freqcounter {
namespace {

constexpr int StopSignalNumbers[] = {SIGINT, SIGTERM, SIGHUP};

// One process, one pipe, kept open until the process ends, and the handlers
// with it: a stop signal that comes while the program is already ending (a
// second Ctrl+C, or SIGTERM right after SIGINT) lands in the pipe, where
// nobody reads it any more, instead of killing the program half-way through
// closing its port or its log.
int g_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a stop request: losing this byte is harmless.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = savedErrno;
}

// Empties the pipe: the last signal number written to it, 0 when none was.
int DrainPipe()
{
    unsigned char byte = 0;
    int last = 0;
    while (::read(g_pipe[0], &byte, 1) == 1)
        last = byte;
    return last;
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {}

// The handlers and the pipe stay: see g_pipe.
StopSignals::~StopSignals() = default;

bool StopSignals::Install()
{
    if (g_pipe[0] < 0 && ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    // A request that came before this object (there is one pipe) is stale.
    DrainPipe();
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &StopSignals::OnReadable);

    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Restart interrupted system calls: the handler has nothing to tell them.
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : StopSignalNumbers) {
        if (::sigaction(signalNumber, &action, nullptr) != 0)
            return false;
    }
    return true;
}

void StopSignals::OnReadable()
{
    if (const int last = DrainPipe(); last != 0)
        emit StopRequested(last);
}

} // namespace freqcounter
