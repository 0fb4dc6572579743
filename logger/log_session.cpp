#include "log_session.h"

#include "csv_log.h"

#include <QCoreApplication>
#include <QDateTime>

#include <unistd.h>

namespace freqcounter {
namespace {

std::chrono::nanoseconds MonotonicNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

} // namespace

void ReportOnStandardError(const QString& message)
{
    const QByteArray line =
        (QCoreApplication::applicationName() + QStringLiteral(": ") + message + u'\n')
            .toLocal8Bit();
    [[maybe_unused]] const ssize_t written =
        ::write(STDERR_FILENO, line.constData(), static_cast<size_t>(line.size()));
}

LogSession::LogSession(const LogOptions& options, LineSink* log, LineSink& report, QObject* parent)
    : QObject(parent), m_options(options), m_log(log), m_report(report), m_aligner(options.frameGap)
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] { Stop(Success); });
    connect(&m_port, &CounterPort::BytesArrived, this, &LogSession::OnBytesArrived);
    connect(&m_port, &CounterPort::DeviceLost, this, &LogSession::OnDeviceLost);
}

bool LogSession::Start()
{
    const bool opened = m_options.portNumber == 0 ? m_port.OpenDevice(m_options.device)
                                                  : m_port.OpenPort(m_options.portNumber);
    if (!opened) {
        ReportOnStandardError(m_port.ErrorText());
        return false;
    }
    if (m_options.duration)
        m_deadline.start(*m_options.duration);
    const QString where = m_options.portNumber == 0
                              ? m_port.Device()
                              : QStringLiteral("%1 (%2)").arg(
                                    CounterPort::PortName(m_options.portNumber), m_port.Device());
    const QString ending =
        m_options.duration ? QStringLiteral("ends after %1 s, or at Ctrl+C.")
                                 .arg(double(m_options.duration->count()) / 1000.0)
        : m_options.frameLimit
            ? QStringLiteral("ends after %1 frames, or at Ctrl+C.").arg(*m_options.frameLimit)
            : QStringLiteral("Ctrl+C ends.");
    ReportOnStandardError(QStringLiteral("reading %1; %2").arg(where, ending));
    return true;
}

void LogSession::OnBytesArrived()
{
    if (m_finished)
        return;
    if (!TakeWaiting())
        Stop(m_writeFailed ? Failure : Success);
}

bool LogSession::TakeWaiting()
{
    const QByteArray bytes = m_port.ReadAllWaiting();
    // Both clocks right after the read: every byte taken arrived before this.
    const auto readAt = MonotonicNow();
    const QDateTime wallAt = QDateTime::currentDateTime();
    for (const AlignedFrame& frame : m_aligner.Feed(bytes, readAt)) {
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
        CheckAlignment();
        if (m_options.frameLimit && m_frames >= *m_options.frameLimit)
            return false;
    }
    return true;
}

// Where the line never pauses, a start in mid-frame cannot be seen in its
// timing, and every frame then decodes shifted, nearly always out of range.
// Say so once, rather than log a second of nothing but out-of-range frames
// in silence.
void LogSession::CheckAlignment()
{
    constexpr qint64 FramesWatched = 40;
    if (m_warnedAlignment || m_frames != FramesWatched)
        return;
    m_warnedAlignment = true;
    if (m_statistics.Count() == 0 && m_aligner.Pauses() == 0)
        ReportOnStandardError(
            QStringLiteral(
                "warning: the first %1 frames came without a pause and none was a valid reading. "
                "If "
                "the counter shows a reading, logging began in the middle of a frame: start "
                "freqcounter-log before the counter, or let the counter pause once.")
                .arg(FramesWatched));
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
        TakeWaiting();
        if (m_writeFailed)
            status = Failure;
    }
    if (m_port.IsPortOpen())
        m_port.ClosePort();
    m_aligner.Finish();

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
        FormatStatistics(m_statistics, m_frames, m_aligner.DiscardedBytes(), interval).toUtf8();
    if (!m_report.WriteLine(report)) {
        ReportOnStandardError(m_report.ErrorText());
        status = Failure;
    }
    emit Finished(status);
}

} // namespace freqcounter
