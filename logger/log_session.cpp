#include "log_session.h"

#include "csv_log.h"
#include "file_names.h"
#include "monotonic_clock.h"

#include <QCoreApplication>
#include <QDateTime>

#include <unistd.h>

namespace freqcounter {

void ReportOnStandardError(const QString& message)
{
    const QByteArray line =
        (QCoreApplication::applicationName() + QStringLiteral(": ") + message + u'\n')
            .toLocal8Bit();
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, line.constData(), static_cast<size_t>(line.size()));
}

LogSession::LogSession(const LogOptions& options, LineSink* log, LineSink& report, QObject* parent)
    : QObject(parent), m_options(options), m_log(log), m_report(report), m_finder(options.frameGap)
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] { Stop(Success); });
    m_port.SetReceiver(this);
    connect(&m_port, &CounterPort::DeviceLost, this, &LogSession::OnDeviceLost);
}

bool LogSession::OpenPort()
{
    const bool opened = m_options.portNumber == 0 ? m_port.OpenDevice(m_options.device)
                                                  : m_port.OpenPort(m_options.portNumber);
    if (!opened)
        ReportOnStandardError(m_port.ErrorText());
    return opened;
}

void LogSession::Start()
{
    if (m_options.duration)
        m_deadline.start(*m_options.duration);
    const QString device = PrintableFileName(m_port.Device());
    const QString where =
        m_options.portNumber == 0
            ? device
            : QStringLiteral("%1 (%2)").arg(CounterPort::PortName(m_options.portNumber), device);
    const QString ending =
        m_options.duration ? QStringLiteral("ends after %1 s, or at Ctrl+C.")
                                 .arg(double(m_options.duration->count()) / 1000.0)
        : m_options.frameLimit
            ? QStringLiteral("ends after %1 frames, or at Ctrl+C.").arg(*m_options.frameLimit)
            : QStringLiteral("Ctrl+C ends.");
    ReportOnStandardError(QStringLiteral("reading %1; %2").arg(where, ending));
}

void LogSession::StreamStarted(std::chrono::nanoseconds at)
{
    m_finder.Restart(at);
}

void LogSession::Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt)
{
    if (m_draining) {
        LogFrames(bytes, readAt);
        return;
    }
    if (m_finished)
        return;
    m_bytesReceived += bytes.size();
    const bool goOn = LogFrames(bytes, readAt);
    CheckAlignment();
    if (!goOn)
        Stop(m_writeFailed ? Failure : Success);
}

bool LogSession::LogFrames(QByteArrayView bytes, std::chrono::nanoseconds readAt)
{
    // The wall clock as close to the read as the monotonic one: a frame's
    // local time is the read's less how long before it the frame arrived.
    const QDateTime wallAt = QDateTime::currentDateTime().addMSecs(
        -std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicNow() - readAt).count());
    for (const FoundFrame& frame : m_finder.Feed(bytes, readAt)) {
        const auto before =
            std::chrono::duration_cast<std::chrono::milliseconds>(readAt - frame.arrivedAt);
        if (m_log != nullptr) {
            const QByteArray line = CsvLine(wallAt.addMSecs(-before.count()), frame.count,
                                            m_options.periodInMicroseconds);
            if (!m_log->WriteLine(line)) {
                ReportOnStandardError(m_log->ErrorText());
                m_writeFailed = true;
                return false;
            }
        }
        ++m_frames;
        if (IsValidReading(frame.count)) {
            if (m_statistics.Count() == 0)
                m_firstValidAt = frame.arrivedAt;
            m_lastValidAt = frame.arrivedAt;
            m_statistics.Add(static_cast<double>(frame.count));
        }
        if (m_options.frameLimit && m_frames >= *m_options.frameLimit)
            return false;
    }
    return true;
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
        m_bytesReceived >= FramesWatched * CountFrame::Size) {
        m_warnedSearch = true;
        ReportOnStandardError(
            QStringLiteral("warning: no frames found in the first %1 bytes. The line has not "
                           "paused, and the counts read as valid however the bytes are cut "
                           "into frames (as counts below 4096 do); frames are logged once the "
                           "counter pauses.")
                .arg(m_bytesReceived));
    }
    if (!m_warnedShifted && m_frames >= FramesWatched) {
        m_warnedShifted = true;
        if (m_statistics.Count() == 0 && m_finder.Pauses() == 0)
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
    ReportOnStandardError(message);
    Stop(Failure);
}

void LogSession::Stop(ExitStatus status)
{
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    // Bytes already received belong to the run, also when a signal ends it.
    const bool limitReached = m_options.frameLimit && m_frames >= *m_options.frameLimit;
    if (m_port.IsPortOpen() && !m_writeFailed && !limitReached) {
        m_draining = true;
        m_port.ReceivePending();
        m_draining = false;
        if (m_writeFailed)
            status = Failure;
    }
    if (m_port.IsPortOpen())
        m_port.ClosePort();
    m_finder.Finish();

    if (m_log != nullptr && !m_writeFailed && !m_log->Close()) {
        ReportOnStandardError(m_log->ErrorText());
        status = Failure;
    }
    const double interval =
        m_statistics.Count() > 1
            ? std::chrono::duration<double>(m_lastValidAt - m_firstValidAt).count() /
                  static_cast<double>(m_statistics.Count() - 1)
            : 0.0;
    const QByteArray report =
        FormatStatistics(m_statistics, m_frames, m_finder.DiscardedBytes(), interval).toUtf8();
    if (!m_report.WriteLine(report)) {
        ReportOnStandardError(m_report.ErrorText());
        status = Failure;
    }
    emit Finished(status);
}

} // namespace freqcounter
