// SPDX-License-Identifier: MIT
#pragma once

#include "byte_receiver.h"
#include "counter_port.h"
#include "frame_finder.h"
#include "influx_credentials.h"
#include "line_sink.h"
#include "local_timestamps.h"
#include "log_options.h"
#include "no_data_watch.h"
#include "reading_statistics.h"
#include "reconnector.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace freqcounter {

class InfluxSender;
class Spool;

// One logging run: reads the counter as its bytes arrive, writes a CSV line
// per frame, spools it for the time-series server (--influx) and gathers the
// statistics of the valid readings, until the time or frame limit, a stop
// request, a failed write or the loss of the device (with --reconnect: it
// waits for the device to come back instead).
class LogSession : public QObject, private ByteReceiver
{
    Q_OBJECT

public:
    enum ExitStatus
    {
        Success = 0,
        Failure = 1,
    };

    // `log` receives the CSV lines (nullptr: none, for --summary); `report`
    // the statistics at the end; errors go to standard error.
    LogSession(const LogOptions& options, LineSink* log, LineSink& report,
               QObject* parent = nullptr);
    ~LogSession() override;

    // Opens the spool (with --influx) and the port. False when either cannot
    // be opened, or the credentials cannot be had; the reason is on standard
    // error then.
    [[nodiscard]] bool OpenPort();
    // Starts the limits and the sending once the port is open and the log
    // ready, and says so on standard error.
    void Start();
    // Ends the run: takes what the port has received so far, closes it,
    // prints the statistics, lets the sender deliver what it can (for a few
    // seconds, while the server takes it) and emits Finished. Called again
    // while the sender is at it: finishes at once.
    void Stop(ExitStatus status);

    // The device tag and the spool's name: the device as given (COM1 and COM2
    // as the devices they stand for), made absolute, links not followed.
    static QString DeviceTag(const LogOptions& options);

signals:
    void Finished(int exitStatus);

private:
    void StreamStarted(std::chrono::nanoseconds at) override;
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt) override;
    // Logs the frames found in one read; false when the run must end.
    bool LogFrames(QByteArrayView bytes, std::chrono::nanoseconds readAt);
    // One frame whose last byte arrived at `arrivedAt` (monotonic) and
    // `wallTime` (CLOCK_REALTIME); false when the run must end.
    bool LogFrame(Count count, std::chrono::nanoseconds arrivedAt,
                  std::chrono::nanoseconds wallTime);
    void OnDeviceLost(const QString& message);
    void OnDeviceBack(std::chrono::milliseconds away);
    // Opens the port again after a loss, by the name given; says nothing.
    bool ReopenPort();
    void EndStretch();
    void CheckAlignment();
    bool StartInflux();
    void Finish();

    LogOptions m_options;
    LineSink* m_log = nullptr;
    LineSink& m_report;
    CounterPort m_port;
    FrameFinder m_finder;
    ReadingStatistics m_statistics;
    LocalTimestamps m_timestamps;
    QTimer m_deadline;
    NoDataWatch m_noData;
    Reconnector m_reconnector;
    InfluxCredentials m_credentials;
    std::unique_ptr<Spool> m_spool;
    std::unique_ptr<InfluxSender> m_sender;
    QTimer m_deliveryLimit;
    ExitStatus m_status = Success;
    qint64 m_frames = 0;
    // The valid readings' times within the current stretch, and the spans
    // and intervals of the stretches before it: the mean time between
    // readings leaves the gaps out.
    std::chrono::nanoseconds m_firstValidAt{0};
    std::chrono::nanoseconds m_lastValidAt{0};
    qint64 m_stretchValid = 0;
    std::chrono::nanoseconds m_lastWallTime{0};
    std::chrono::nanoseconds m_earlierSpans{0};
    qint64 m_earlierIntervals = 0;
    bool m_finished = false;
    // Stop is taking what the port still holds.
    bool m_draining = false;
    // Stop waits for the sender to deliver what is left.
    bool m_delivering = false;
    bool m_done = false;
    bool m_writeFailed = false;
    qint64 m_bytesReceived = 0;
    bool m_warnedSearch = false;
    bool m_warnedShifted = false;
};

} // namespace freqcounter
