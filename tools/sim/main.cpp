// SPDX-License-Identifier: MIT
// freqcounter-sim: a virtual frequency counter on a pseudo-terminal, for trying
// the program without the hardware, and for tests and benchmarks that need to
// know exactly which frames went out and when.

#include "frame_source.h"
#include "sim_line.h"
#include "sim_options.h"
#include "standard_descriptors.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <poll.h>
#include <random>
#include <unistd.h>

using namespace freqcounter;
using namespace freqcounter::sim;
using namespace std::chrono_literals;

namespace {

volatile std::sig_atomic_t g_stop = 0;

// How long the last bytes may wait at the end for a reader that has stopped
// taking them: a program polling the port every 50 ms takes them well within.
constexpr std::chrono::milliseconds LingerPatience = 300ms;

void OnStopSignal(int)
{
    g_stop = 1;
}

void InstallSignalHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking call returns EINTR and the loop sees the flag.
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // A reader of the trace or of stdout that has gone is reported by write();
    // dying of SIGPIPE would leave the link behind.
    std::signal(SIGPIPE, SIG_IGN);
}

void PrintLine(FILE* stream, const QString& text)
{
    std::fputs(qPrintable(text), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

int Fail(const QString& text, int status = 1)
{
    PrintLine(stderr, QStringLiteral("freqcounter-sim: %1").arg(text));
    return status;
}

enum class Ending
{
    Done,
    Failed,
    BadInput,
};

struct Run
{
    const SimOptions& options;
    Transmitter& transmitter;
    std::optional<std::chrono::nanoseconds> end;
    std::int64_t sent = 0;
    QString error;

    bool LimitReached() const { return options.frameLimit && sent >= *options.frameLimit; }

    // Sends one burst from `start` on; false when sending must end.
    bool Send(const Burst& burst, std::chrono::nanoseconds start, Ending& ending)
    {
        const auto result = transmitter.Send(burst, start);
        if (result == Transmitter::Result::Failed) {
            error = transmitter.ErrorText();
            ending = Ending::Failed;
            return false;
        }
        if (result == Transmitter::Result::Stopped)
            return false;
        ++sent;
        return !LimitReached();
    }

    // Waits until `start`, or until the end of --seconds if that comes first;
    // false when sending must end.
    bool WaitForStart(std::chrono::nanoseconds start)
    {
        if (end && start >= *end) {
            SleepUntil(*end, g_stop);
            return false;
        }
        return true;
    }
};

// The profiles and --counts: bursts at the rate, each starting 1/rate after
// the previous one or, when the line is still busy, as soon as it is free.
Ending SendFromSource(Run& run, FrameSource& source, std::chrono::nanoseconds anchor)
{
    Ending ending = Ending::Done;
    const double period = 1e9 / run.options.rate;
    const auto periodNs = std::chrono::nanoseconds(std::llround(period));
    std::int64_t index = 0;
    while (!g_stop && !run.LimitReached()) {
        const std::optional<Burst> burst = source.Next();
        if (!burst)
            break;
        auto start = anchor + std::chrono::nanoseconds(std::llround(double(index) * period));
        if (index > 0 && start < MonotonicNow() - periodNs) {
            // This process was held up (a loaded machine): frames missed are
            // missed, not sent in a rush afterwards; the next one keeps its
            // distance from the late one.
            anchor = start = std::max(MonotonicNow(), run.transmitter.LastBurstStart() + periodNs);
            index = 0;
        }
        if (start < run.transmitter.LineFree()) {
            // Long bursts or split frames take longer than the rate allows:
            // go on from here rather than rushing to catch up.
            anchor = start = run.transmitter.LineFree();
            index = 0;
        }
        ++index;
        if (!run.WaitForStart(start) || !run.Send(*burst, start, ending))
            break;
    }
    return ending;
}

// --stdin: each line goes out as soon as it is read and the line is free.
Ending SendFromStdin(Run& run)
{
    Ending ending = Ending::Done;
    const auto period = std::chrono::nanoseconds(std::llround(1e9 / run.options.rate));
    std::optional<std::chrono::nanoseconds> lastStart;
    QByteArray pending;
    std::int64_t lineNumber = 0;
    bool inputEnded = false;
    while (!g_stop && !run.LimitReached()) {
        const qsizetype newline = pending.indexOf('\n');
        if (newline < 0 && pending.size() > MaxStdinLine) {
            run.error = QStringLiteral("standard input, line %1: longer than %2 bytes")
                            .arg(lineNumber + 1)
                            .arg(MaxStdinLine);
            return Ending::BadInput;
        }
        if (newline < 0 && !inputEnded) {
            const auto now = MonotonicNow();
            if (run.end && now >= *run.end)
                break;
            auto wait = std::chrono::nanoseconds(20ms);
            if (run.end)
                wait = std::min(wait, *run.end - now);
            pollfd input{STDIN_FILENO, POLLIN, 0};
            const int ready = ::poll(&input, 1, static_cast<int>((wait + 999'999ns) / 1ms));
            if (ready <= 0)
                continue; // timeout, or EINTR from a stop signal
            char buffer[4096];
            const ssize_t size = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (size < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (size <= 0)
                inputEnded = true;
            else
                pending.append(buffer, size);
            continue;
        }
        if (newline < 0 && pending.isEmpty())
            break; // input ended and everything is out
        const QByteArray line = newline < 0 ? pending : pending.left(newline);
        pending.remove(0, newline < 0 ? pending.size() : newline + 1);
        ++lineNumber;
        const StdinLine parsed = ParseStdinLine(line);
        if (std::holds_alternative<StdinSkip>(parsed))
            continue;
        if (const auto* problem = std::get_if<QString>(&parsed)) {
            // Shown as read, but a NUL, which would end the message, as \0.
            QByteArray shown = line.trimmed().left(80);
            shown.replace('\0', "\\0");
            run.error = QStringLiteral("standard input, line %1 '%2': %3")
                            .arg(lineNumber)
                            .arg(QString::fromUtf8(shown), *problem);
            return Ending::BadInput;
        }
        auto start = MonotonicNow();
        if (run.options.rateGiven && lastStart)
            start = std::max(start, *lastStart + period);
        start = std::max(start, run.transmitter.LineFree());
        lastStart = start;
        if (!run.WaitForStart(start) ||
            !run.Send({std::get<QByteArray>(parsed), {}}, start, ending))
            break;
    }
    return ending;
}

} // namespace

int main(int argc, char* argv[])
{
    // Before the pseudo-terminal is opened: a closed standard output or error
    // would hand it its number, and the device path or the trace would go
    // out on the counter's line.
    OpenClosedStandardDescriptors();
    InstallSignalHandlers();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("freqcounter-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FREQCOUNTER_VERSION));

    const ParseResult parsed = ParseSimOptions(QCoreApplication::arguments());
    switch (parsed.action) {
    case ParseResult::Action::Fail:
        return Fail(parsed.text, 2);
    case ParseResult::Action::Help:
    case ParseResult::Action::Version:
        std::fputs(qPrintable(parsed.text), stdout);
        return 0;
    case ParseResult::Action::Run:
        break;
    }
    SimOptions options = parsed.options;
    if (!options.seedGiven)
        options.seed = (std::uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();

    SimLine line;
    if (!line.IsValid())
        return Fail(line.ErrorText());
    TraceWriter trace;
    if (!options.tracePath.isEmpty() && !trace.Open(options.tracePath))
        return Fail(trace.ErrorText());
    DeviceLink link;
    if (!options.linkPath.isEmpty() && !link.Create(options.linkPath, line.DevicePath()))
        return Fail(link.ErrorText());

    if (!trace.WriteRemark(QStringLiteral("freqcounter-sim %1 device %2 profile %3 rate %4 seed %5")
                               .arg(QCoreApplication::applicationVersion(), line.DevicePath(),
                                    ProfileName(options.profile))
                               .arg(options.profile == Profile::Stdin && !options.rateGiven
                                        ? QStringLiteral("as-read")
                                        : QString::number(options.rate))
                               .arg(options.seed)))
        return Fail(trace.ErrorText());
    // The first line tells whoever started us where the device is; the link,
    // when asked for, is there already.
    PrintLine(stdout, line.DevicePath());

    Transmitter transmitter(line, trace, g_stop);
    const auto started = MonotonicNow();
    // When sending began, on the clock of the frame lines: a reader can tell
    // how long the stream took without its own late start in the figure.
    if (!trace.WriteRemark(QStringLiteral("start %1").arg(started.count())))
        return Fail(trace.ErrorText());
    Run run{options, transmitter, {}, 0, {}};
    if (options.duration)
        run.end = started + *options.duration;

    Ending ending = Ending::Done;
    if (options.profile == Profile::Stdin) {
        ending = SendFromStdin(run);
    } else {
        const auto source = MakeFrameSource(options);
        ending = SendFromSource(run, *source, started);
    }
    switch (ending) {
    case Ending::Done:
        line.WaitUntilRead(LingerPatience, g_stop);
        return 0;
    case Ending::Failed:
        return Fail(run.error);
    case Ending::BadInput:
        return Fail(run.error, 2);
    }
    return 0;
}
