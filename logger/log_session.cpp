#include "log_session.h"

#include "csv_log.h"
#include "influx_sender.h"
#include "line_protocol.h"
#include "spool.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace freqcounter {
namespace {

std::chrono::nanoseconds MonotonicNow()
{
    return std::chrono::steady_clock::now().time_since_epoch();
}

// How long the end of a run waits for the server to take what is left.
constexpr std::chrono::seconds DrainLimit{10};

QString Seconds(std::chrono::milliseconds duration)
{
    return QString::number(std::chrono::duration<double>(duration).count(), 'f', 1);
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
    : QObject(parent), m_options(options), m_log(log), m_report(report),
      m_aligner(options.frameGap), m_reconnector([this] { return OpenPort(); })
{
    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] { Stop(Success); });
    connect(&m_port, &CounterPort::BytesArrived, this, &LogSession::OnBytesArrived);
    connect(&m_port, &CounterPort::DeviceLost, this, &LogSession::OnDeviceLost);
    connect(&m_reconnector, &Reconnector::Back, this, &LogSession::OnDeviceBack);
    connect(&m_noData, &NoDataWatch::Silent, this, [this] {
        ReportOnStandardError(
            QStringLiteral("no data from %1 for %2 s")
                .arg(m_port.Device())
                .arg(std::chrono::duration_cast<std::chrono::seconds>(m_noData.Limit()).count()));
    });
    connect(&m_noData, &NoDataWatch::DataAgain, this, [this](std::chrono::milliseconds quiet) {
        ReportOnStandardError(QStringLiteral("data from %1 again, after %2 s without.")
                                  .arg(m_port.Device(), Seconds(quiet)));
    });
    m_drainLimit.setSingleShot(true);
    connect(&m_drainLimit, &QTimer::timeout, this, &LogSession::Finish);
}

LogSession::~LogSession() = default;

QString LogSession::DeviceTag(const LogOptions& options)
{
    const QString device =
        options.portNumber == 0 ? options.device : CounterPort::DeviceName(options.portNumber);
    return QDir::isAbsolutePath(device) ? QDir::cleanPath(device)
                                        : QFileInfo(device).absoluteFilePath();
}

bool LogSession::OpenPort()
{
    return m_options.portNumber == 0 ? m_port.OpenDevice(m_options.device)
                                     : m_port.OpenPort(m_options.portNumber);
}

bool LogSession::StartInflux()
{
    QString error;
    if (!LoadInfluxCredentials(m_options.influxAuthFile, QProcessEnvironment::systemEnvironment(),
                               m_credentials, error)) {
        ReportOnStandardError(error);
        return false;
    }
    QList<line_protocol::Tag> tags = m_options.tags;
    const QString device = DeviceTag(m_options);
    tags.prepend({QStringLiteral("device"), device});
    const QString root = m_options.spoolRoot.isEmpty()
                             ? DefaultSpoolRoot(QProcessEnvironment::systemEnvironment())
                             : m_options.spoolRoot;
    m_spool = std::make_unique<Spool>();
    if (!m_spool->Open(root + u'/' + Spool::FolderName(device), line_protocol::SeriesKey(tags))) {
        ReportOnStandardError(m_spool->ErrorText());
        return false;
    }
    m_sender = std::make_unique<InfluxSender>(*m_spool, m_options.influxUrl, m_credentials,
                                              InfluxSender::Timing{});
    connect(m_sender.get(), &InfluxSender::Notice, this, [this](const QString& message) {
        ReportOnStandardError(m_credentials.Scrub(message));
    });
    connect(m_sender.get(), &InfluxSender::Refused, this, [this](const QString& message) {
        ReportOnStandardError(m_credentials.Scrub(message));
        if (m_options.influxRequired && !m_finished)
            Stop(Failure);
    });
    connect(m_sender.get(), &InfluxSender::SpoolFailed, this, [this](const QString& message) {
        ReportOnStandardError(message);
        if (!m_finished)
            Stop(Failure);
    });
    connect(m_sender.get(), &InfluxSender::Drained, this, &LogSession::Finish);
    return true;
}

bool LogSession::Start()
{
    if (!m_options.influxUrl.isEmpty() && !StartInflux())
        return false;
    if (!OpenPort()) {
        ReportOnStandardError(m_port.ErrorText());
        return false;
    }
    if (m_options.duration)
        m_deadline.start(*m_options.duration);
    m_noData.Start();
    if (m_sender) {
        ReportOnStandardError(
            QStringLiteral("sending to %1; until it has them, the readings wait "
                           "in the spool %2.")
                .arg(InfluxSender::Shown(m_options.influxUrl), m_spool->Folder()));
        m_sender->Start();
    }
    const QString where = m_options.portNumber == 0
                              ? m_port.Device()
                              : QStringLiteral("%1 (%2)").arg(
                                    CounterPort::PortName(m_options.portNumber), m_port.Device());
    ReportOnStandardError(QStringLiteral("reading %1; Ctrl+C ends.").arg(where));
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
    const auto wallAt = WallClockNow();
    if (!bytes.isEmpty())
        m_noData.Arrived();
    for (const AlignedFrame& frame : m_aligner.Feed(bytes, readAt)) {
        if (!LogFrame(frame.count, frame.arrivedAt, wallAt - (readAt - frame.arrivedAt)))
            return false;
    }
    return true;
}

bool LogSession::LogFrame(Count count, std::chrono::nanoseconds arrivedAt,
                          std::chrono::nanoseconds wallTime)
{
    if (m_log != nullptr) {
        QByteArray time;
        m_timestamps.Append(time, wallTime);
        if (!m_log->WriteLine(CsvLine(time, count, m_options.periodInMicroseconds))) {
            ReportOnStandardError(m_log->ErrorText());
            m_writeFailed = true;
            return false;
        }
    }
    if (m_spool) {
        if (!m_spool->Append(count, wallTime)) {
            ReportOnStandardError(m_spool->ErrorText());
            m_writeFailed = true;
            return false;
        }
        m_sender->PointAdded();
    }
    ++m_frames;
    if (IsValidReading(count)) {
        if (m_stretchValid == 0)
            m_firstValidAt = arrivedAt;
        m_lastValidAt = arrivedAt;
        ++m_stretchValid;
        m_statistics.Add(static_cast<double>(count));
    }
    CheckAlignment();
    return !(m_options.frameLimit && m_frames >= *m_options.frameLimit);
}

// The readings so far are one contiguous stretch: the statistics take no
// difference across the gap, nor count its time between readings.
void LogSession::EndStretch()
{
    if (m_stretchValid > 1) {
        m_earlierSpans += m_lastValidAt - m_firstValidAt;
        m_earlierIntervals += m_stretchValid - 1;
    }
    m_stretchValid = 0;
    m_statistics.Break();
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
    if (!m_options.reconnect || m_finished) {
        ReportOnStandardError(message);
        Stop(Failure);
        return;
    }
    ReportOnStandardError(message + QStringLiteral(" Looking for %1 again every second.")
                                        .arg(m_options.portNumber == 0
                                                 ? m_options.device
                                                 : CounterPort::PortName(m_options.portNumber)));
    m_noData.Stop();
    m_aligner.Finish();
    EndStretch();
    if (m_log != nullptr) {
        QByteArray time;
        m_timestamps.Append(time, WallClockNow());
        if (!m_log->WriteLine(CsvGapLine(time))) {
            ReportOnStandardError(m_log->ErrorText());
            m_writeFailed = true;
            Stop(Failure);
            return;
        }
    }
    m_reconnector.Lost();
}

void LogSession::OnDeviceBack(std::chrono::milliseconds away)
{
    if (m_finished)
        return;
    // A fresh start: nothing of a frame before the loss belongs to what comes now.
    m_aligner.Restart(MonotonicNow());
    m_noData.Start();
    ReportOnStandardError(QStringLiteral("%1 is back after %2 s; reading again.")
                              .arg(m_port.Device(), Seconds(away)));
}

void LogSession::Stop(ExitStatus status)
{
    if (m_draining) {
        // Asked again while the last readings go out: no more waiting.
        Finish();
        return;
    }
    if (m_finished)
        return;
    m_finished = true;
    m_deadline.stop();
    m_noData.Stop();
    m_reconnector.Stop();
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
    EndStretch();
    const double interval = m_earlierIntervals > 0
                                ? std::chrono::duration<double>(m_earlierSpans).count() /
                                      static_cast<double>(m_earlierIntervals)
                                : 0.0;
    const QByteArray report =
        FormatStatistics(m_statistics, m_frames, m_aligner.DiscardedBytes(), interval).toUtf8();
    if (!m_report.WriteLine(report)) {
        ReportOnStandardError(m_report.ErrorText());
        status = Failure;
    }
    m_status = status;
    if (m_sender && !m_sender->IsRefused() && m_spool->Pending() > 0) {
        m_draining = true;
        m_drainLimit.start(DrainLimit);
        m_sender->Drain();
        return;
    }
    Finish();
}

void LogSession::Finish()
{
    if (!m_finished || m_done)
        return;
    m_done = true;
    m_draining = false;
    m_drainLimit.stop();
    if (m_spool && m_spool->Pending() > 0)
        ReportOnStandardError(QStringLiteral("%1 readings not yet delivered wait in the spool %2; "
                                             "the next run for this device sends them.")
                                  .arg(m_spool->Pending())
                                  .arg(m_spool->Folder()));
    // Whatever is still on its way is not known to have arrived: it stays in
    // the spool. (The sender itself may be what called: it goes with the session.)
    emit Finished(m_status);
}

} // namespace freqcounter
