#pragma once

#include "byte_receiver.h"
#include "counter_port.h"
#include "frame_finder.h"
#include "line_sink.h"
#include "log_options.h"
#include "reading_statistics.h"

#include <QObject>
#include <QTimer>

#include <chrono>

namespace freqcounter {

// One logging run: reads the counter as its bytes arrive, writes a CSV line
// per frame and gathers the statistics of the valid readings, until the time
// or frame limit, a stop request, a failed write or the loss of the device.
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

    // Opens the port. False when it cannot be opened; the reason is on
    // standard error then.
    [[nodiscard]] bool OpenPort();
    // Starts the limits once the port is open and the log ready, and says so
    // on standard error.
    void Start();
    // Ends the run: takes what the port has received so far, closes it,
    // prints the statistics and emits Finished.
    void Stop(ExitStatus status);

    bool IsFinished() const { return m_finished; }

signals:
    void Finished(int exitStatus);

private:
    void StreamStarted(std::chrono::nanoseconds at) override;
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt) override;
    // Logs the frames found in one read; false when the run must end.
    bool LogFrames(QByteArrayView bytes, std::chrono::nanoseconds readAt);
    void OnDeviceLost(const QString& message);
    void CheckAlignment();

    LogOptions m_options;
    LineSink* m_log = nullptr;
    LineSink& m_report;
    CounterPort m_port;
    FrameFinder m_finder;
    ReadingStatistics m_statistics;
    QTimer m_deadline;
    qint64 m_frames = 0;
    std::chrono::nanoseconds m_firstValidAt{0};
    std::chrono::nanoseconds m_lastValidAt{0};
    bool m_finished = false;
    // Stop is taking what the port still holds.
    bool m_draining = false;
    bool m_writeFailed = false;
    qint64 m_bytesReceived = 0;
    bool m_warnedSearch = false;
    bool m_warnedShifted = false;
};

// Prints a line to standard error with the program's name in front: errors,
// and the notice that the port is open.
void ReportOnStandardError(const QString& message);

} // namespace freqcounter
