// SPDX-License-Identifier: MIT
#include "log_session.h"

#include "device_checks.h"
#include "file_names.h"
#include "local_timestamps.h"
#include "monotonic_clock.h"
#include "standard_error.h"

#include <functional>

namespace freqcounter {
namespace {

QString Seconds(std::chrono::milliseconds duration)
{
    return QString::number(std::chrono::duration<double>(duration).count(), 'f', 1);
}

// A handing-on this long was an output that blocked (a full pipe), not a
// quiet line.
constexpr std::chrono::milliseconds BlockedOutput{1000};

// Takes the reads a port still holds, for the end of a run.
class PendingReads final : public ByteReceiver
{
public:
    explicit PendingReads(std::function<bool(QByteArrayView, std::chrono::nanoseconds)> handOn)
        : m_handOn(std::move(handOn))
    {
    }
    void StreamStarted(std::chrono::nanoseconds /*at*/) override {}
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt) override
    {
        m_goOn = m_goOn && m_handOn(bytes, readAt);
    }

private:
    std::function<bool(QByteArrayView, std::chrono::nanoseconds)> m_handOn;
    bool m_goOn = true;
};

} // namespace

LogSession::LogSession(const LogOptions& options, QObject* parent)
    : QObject(parent), m_options(options), m_finder(options.frameGap),
      m_reconnector([this] { return ReopenPort(); })
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] { Stop(Success); });
    m_settleHeld.setSingleShot(true);
    m_settleHeld.setTimerType(Qt::PreciseTimer);
    m_settleHeld.setInterval(
        std::chrono::duration_cast<std::chrono::milliseconds>(FrameFinder::SettleQuiet) +
        std::chrono::milliseconds(5));
    connect(&m_settleHeld, &QTimer::timeout, this, &LogSession::SettleHeld);
    m_port.SetReceiver(this);
    connect(&m_port, &CounterPort::DeviceLost, this, &LogSession::OnDeviceLost);
    connect(&m_reconnector, &Reconnector::Back, this, &LogSession::OnDeviceBack);
    connect(&m_noData, &NoDataWatch::Silent, this, [this] {
        ReportOnStandardError(
            QStringLiteral("no data from %1 for %2 s")
                .arg(PrintableFileName(m_port.Device()),
                     QString::number(
                         std::chrono::duration_cast<std::chrono::seconds>(m_noData.Limit())
                             .count())));
    });
    connect(&m_noData, &NoDataWatch::DataAgain, this, [this](std::chrono::milliseconds quiet) {
        ReportOnStandardError(QStringLiteral("data from %1 again, after %2 s without.")
                                  .arg(PrintableFileName(m_port.Device()), Seconds(quiet)));
    });
}

LogSession::~LogSession() = default;

QString LogSession::DeviceTag(const LogOptions& options)
{
    // The device the port opens, by the same rule (a bare name is /dev/NAME
    // unless the current folder has it), its links left as named.
    return FileNameFromBytes(device::Resolve(FileNameBytes(options.device.Device())).path);
}

bool LogSession::OpenByName()
{
    return m_port.Open(m_options.device);
}

bool LogSession::OpenPort()
{
    const bool opened = OpenByName();
    if (!opened)
        ReportOnStandardError(m_port.ErrorText());
    return opened;
}

bool LogSession::Open()
{
    for (std::size_t i = 0; i < m_outputs.size(); ++i) {
        if (!m_outputs[i]->Prepare())
            return Abandon(i + 1, m_outputs[i]);
    }
    // Nothing is read before the event loop runs, so no byte goes by while
    // the outputs begin.
    if (!OpenPort())
        return Abandon(m_outputs.size(), nullptr);
    for (RunOutput* output : m_outputs) {
        if (!output->Begin([this] { Stop(Failure); })) {
            m_port.ClosePort();
            return Abandon(m_outputs.size(), output);
        }
    }
    return true;
}

bool LogSession::Abandon(std::size_t reached, RunOutput* failed)
{
    if (failed != nullptr)
        ReportOnStandardError(failed->ErrorText());
    for (std::size_t i = reached; i-- > 0;)
        m_outputs[i]->Abandon();
    return false;
}

bool LogSession::ReopenPort()
{
    if (OpenByName())
        return true;
    // A device not there yet is what the search waits for; one that is there
    // and will not open (a regular file in its place) is said, once.
    const QString error = m_port.ErrorText();
    if (device::Resolve(FileNameBytes(DeviceTag(m_options))).error == 0 && error != m_reopenError) {
        m_reopenError = error;
        ReportOnStandardError(error + QStringLiteral(" Still looking for it every second."));
    }
    return false;
}

void LogSession::Start()
{
    if (m_options.duration)
        m_deadline.start(*m_options.duration);
    m_noData.Start();
    const qint64 limit = m_options.frameLimit.value_or(0);
    const QString ending =
        m_options.duration ? QStringLiteral("ends after %1 s, or at Ctrl+C.")
                                 .arg(double(m_options.duration->count()) / 1000.0)
        : limit == 1 ? QStringLiteral("ends after 1 frame, or at Ctrl+C.")
        : limit > 1  ? QStringLiteral("ends after %1 frames, or at Ctrl+C.").arg(limit)
                     : QStringLiteral("Ctrl+C ends.");
    ReportOnStandardError(QStringLiteral("reading %1; %2").arg(m_port.Describe(), ending));
}

void LogSession::StreamStarted(std::chrono::nanoseconds at)
{
    m_finder.Restart(at);
    m_streamBytes = 0;
    m_warnedSearch = false;
}

void LogSession::Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt)
{
    if (m_state != State::Running)
        return;
    if (!bytes.isEmpty())
        m_noData.Arrived();
    m_streamBytes += bytes.size();
    const auto handingOn = MonotonicNow();
    const bool goOn = HandOnFrames(bytes, readAt);
    // The line was not quiet while an output held the run up: what came
    // meanwhile waits in the port.
    if (MonotonicNow() - handingOn >= BlockedOutput && m_noData.IsRunning())
        m_noData.Start();
    CheckAlignment();
    if (!goOn) {
        Stop(m_failed != nullptr ? Failure : Success);
        return;
    }
    if (m_finder.HeldFrames() > 0)
        m_settleHeld.start();
    else
        m_settleHeld.stop();
}

void LogSession::SettleHeld()
{
    if (m_state != State::Running)
        return;
    const auto now = MonotonicNow();
    std::vector<FoundFrame> frames;
    m_finder.Quiet(now, frames);
    // Where a frame has begun since, its next bytes settle them.
    if (!HandOnFound(frames, now))
        Stop(m_failed != nullptr ? Failure : Success);
}

bool LogSession::HandOnFrames(QByteArrayView bytes, std::chrono::nanoseconds readAt)
{
    return HandOnFound(m_finder.Feed(bytes, readAt), readAt);
}

bool LogSession::HandOnFound(const std::vector<FoundFrame>& frames, std::chrono::nanoseconds readAt)
{
    if (frames.empty())
        return true; // most reads: a byte of a frame still arriving
    // The wall clock as close to the read as the monotonic one: a frame's
    // wall time is the read's less how long before it the frame arrived.
    const auto wallAt = WallClockNow() - (MonotonicNow() - readAt);
    for (const FoundFrame& frame : frames) {
        Reading reading{frame.count, frame.arrivedAt, wallAt - (readAt - frame.arrivedAt)};
        // Frames of one late read (a loaded machine, an adapter's bunch) can
        // get the same time, when they cannot have arrived before the read
        // before. The server keeps one point per series and time, so each
        // frame gets a time of its own, a nanosecond on. A clock stepped back
        // by more than a second is taken as it is.
        if (reading.wallTime <= m_lastWallTime &&
            m_lastWallTime - reading.wallTime < std::chrono::seconds(1))
            reading.wallTime = m_lastWallTime + std::chrono::nanoseconds(1);
        m_lastWallTime = reading.wallTime;
        if (!HandOn(reading))
            return false;
    }
    return true;
}

bool LogSession::HandOn(const Reading& reading)
{
    for (RunOutput* output : m_outputs) {
        if (!output->Take(reading))
            return Failed(output);
    }
    ++m_frames;
    if (IsValidReading(reading.count))
        ++m_validReadings;
    return !(m_options.frameLimit && m_frames >= *m_options.frameLimit);
}

bool LogSession::Failed(RunOutput* output)
{
    ReportOnStandardError(output->ErrorText());
    m_failed = output;
    return false;
}

// Where the line never pauses, frames are found from the counts alone, and
// the finder can only wait while they fit more than one way of cutting the
// stream. Where a stray byte began the stream, every frame decodes shifted,
// nearly always out of range. Say either once, rather than log nothing, or a
// run of out-of-range frames, in silence.
void LogSession::CheckAlignment()
{
    constexpr qint64 FramesWatched = 40;
    if (!m_warnedSearch && !m_finder.IsAligned() &&
        m_streamBytes >= FramesWatched * CountFrame::Size) {
        m_warnedSearch = true;
        ReportOnStandardError(
            QStringLiteral("warning: no frames found in the first %1 bytes. The line has not "
                           "paused, and the counts read as valid however the bytes are cut "
                           "into frames (as counts below 4096 do); frames are logged once the "
                           "counter pauses.")
                .arg(m_streamBytes));
    }
    if (!m_warnedShifted && m_frames >= FramesWatched) {
        m_warnedShifted = true;
        if (m_validReadings == 0 && m_finder.Pauses() == 0)
            ReportOnStandardError(
                QStringLiteral("warning: the first %1 frames came without a pause and none was a "
                               "valid reading. If the counter shows a reading, a stray byte "
                               "began the stream and the frames are cut in the wrong place: let "
                               "the counter pause once.")
                    .arg(FramesWatched));
    }
}

void LogSession::OnDeviceLost(const QString& message)
{
    if (!m_options.reconnect || m_state != State::Running) {
        ReportOnStandardError(message);
        Stop(Failure);
        return;
    }
    ReportOnStandardError(message + QStringLiteral(" Looking for ") + m_options.device.Name() +
                          QStringLiteral(" again every second."));
    m_noData.Stop();
    m_finder.Finish();
    m_reopenError.clear();
    const auto wallTime = WallClockNow();
    for (RunOutput* output : m_outputs) {
        if (!output->Break(wallTime)) {
            Failed(output);
            Stop(Failure);
            return;
        }
    }
    m_reconnector.Lost();
}

void LogSession::OnDeviceBack(std::chrono::milliseconds away)
{
    if (m_state != State::Running)
        return;
    // The port began a fresh stream (StreamStarted): frames are found anew.
    m_noData.Start();
    ReportOnStandardError(QStringLiteral("%1 is back after %2 s; reading again.")
                              .arg(PrintableFileName(m_port.Device()), Seconds(away)));
}

void LogSession::Stop(ExitStatus status)
{
    if (m_state == State::Settling) {
        // Asked again while the outputs settle: no more waiting.
        for (RunOutput* output : m_outputs)
            output->SettleNow();
        return;
    }
    if (m_state == State::Done)
        return;
    m_deadline.stop();
    m_settleHeld.stop();
    m_noData.Stop();
    m_reconnector.Stop();
    // Bytes already received belong to the run, also when a signal ends it.
    TakeWhatArrived();
    if (m_port.IsPortOpen())
        m_port.ClosePort();
    m_finder.Finish();
    m_status = m_failed != nullptr ? Failure : status;
    FinishOutputs();
    Settle();
}

void LogSession::TakeWhatArrived()
{
    const bool limitReached = m_options.frameLimit && m_frames >= *m_options.frameLimit;
    if (!m_port.IsPortOpen() || m_failed != nullptr || limitReached)
        return;
    PendingReads pending([this](QByteArrayView bytes, std::chrono::nanoseconds readAt) {
        return HandOnFrames(bytes, readAt);
    });
    m_port.SetReceiver(&pending);
    m_port.ReceivePending();
    m_port.SetReceiver(this);
}

void LogSession::FinishOutputs()
{
    for (RunOutput* output : m_outputs) {
        if (output != m_failed && !output->Finish()) {
            ReportOnStandardError(output->ErrorText());
            m_status = Failure;
        }
    }
}

void LogSession::Settle()
{
    m_state = State::Settling;
    // Counted before any settles: one may do so at once.
    m_unsettled = static_cast<qsizetype>(m_outputs.size()) + 1;
    for (RunOutput* output : m_outputs)
        output->Settle([this] { Settled(); });
    Settled();
}

void LogSession::Settled()
{
    if (--m_unsettled > 0 || m_state != State::Settling)
        return;
    m_state = State::Done;
    emit Finished(m_status);
}

} // namespace freqcounter
