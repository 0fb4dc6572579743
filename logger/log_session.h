// SPDX-License-Identifier: MIT
#pragma once

#include "byte_receiver.h"
#include "counter_port.h"
#include "frame_finder.h"
#include "log_options.h"
#include "no_data_watch.h"
#include "reconnector.h"
#include "run_output.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

namespace freqcounter {

// One logging run: reads the counter as its bytes arrive and hands each frame
// to the run's outputs (the CSV, the server, the statistics), until the time
// or frame limit, a stop request, an output that cannot go on or the loss of
// the device (with --reconnect: it waits for the device to come back instead,
// and the outputs see a break).
class LogSession : public QObject, private ByteReceiver
{
    Q_OBJECT

public:
    enum ExitStatus
    {
        Success = 0,
        Failure = 1,
    };

    explicit LogSession(const LogOptions& options, QObject* parent = nullptr);
    ~LogSession() override;

    // Every reading goes to the outputs in the order they were added; they
    // outlive the session.
    void AddOutput(RunOutput& output) { m_outputs.push_back(&output); }

    // Opens the run: every output's Prepare in turn, then the port (a run
    // that cannot send or keep its record leaves the port alone), then every
    // output's Begin (a run that cannot read the counter leaves no log file
    // behind). At the first that fails: false, its reason on standard error,
    // and every output that got so far abandoned, the port closed.
    [[nodiscard]] bool Open();
    // Opens the port alone; false when it cannot be opened, the reason on
    // standard error then.
    [[nodiscard]] bool OpenPort();
    // Starts the limits once the port is open and the outputs ready, and says
    // so on standard error.
    void Start();
    // Ends the run: takes what the port has received so far, closes it,
    // finishes the outputs, lets them settle (the server's delivery) and
    // emits Finished. Called again while they settle: finishes at once.
    void Stop(ExitStatus status);

    // What finds the frames, for what it threw away.
    const FrameFinder& Finder() const { return m_finder; }

    // The device tag and the spool's name: the device as given (COM1 and COM2
    // as the devices they stand for), made absolute, links not followed.
    static QString DeviceTag(const LogOptions& options);

signals:
    void Finished(int exitStatus);

private:
    enum class State
    {
        Running,
        // The outputs are finished; some still hand on what they hold.
        Settling,
        Done,
    };

    void StreamStarted(std::chrono::nanoseconds at) override;
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt) override;
    // Hands on the frames found in one read; false when the run must end.
    bool HandOnFrames(QByteArrayView bytes, std::chrono::nanoseconds readAt);
    // Hands on `frames`, found by the read at `readAt` (or at that moment);
    // false when the run must end.
    bool HandOnFound(const std::vector<FoundFrame>& frames, std::chrono::nanoseconds readAt);
    // Frames held back while a slip was in doubt, and no frame after them to
    // settle it: the line stayed quiet.
    void SettleHeld();
    bool HandOn(const Reading& reading);
    // The output at fault when a Take or Break fails.
    bool Failed(RunOutput* output);
    // Open failed: says why (the output at fault, or the port when null) and
    // abandons the first `reached` outputs, the last first.
    bool Abandon(std::size_t reached, RunOutput* failed);
    void OnDeviceLost(const QString& message);
    void OnDeviceBack(std::chrono::milliseconds away);
    // Opens the port again after a loss, by the name given; says why it
    // cannot where the device is there but will not open, once per reason.
    bool ReopenPort();
    bool OpenByName();
    void CheckAlignment();
    // Hands on what the port has received and not yet delivered.
    void TakeWhatArrived();
    void FinishOutputs();
    void Settle();
    void Settled();

    LogOptions m_options;
    std::vector<RunOutput*> m_outputs;
    CounterPort m_port;
    FrameFinder m_finder;
    QTimer m_deadline;
    QTimer m_settleHeld;
    NoDataWatch m_noData;
    Reconnector m_reconnector;
    State m_state = State::Running;
    ExitStatus m_status = Success;
    // An output whose Take or Break failed: it is not finished.
    RunOutput* m_failed = nullptr;
    qint64 m_frames = 0;
    qint64 m_validReadings = 0;
    std::chrono::nanoseconds m_lastWallTime{0};
    qsizetype m_unsettled = 0;
    // Of the current stream, for the warnings on finding frames.
    qint64 m_streamBytes = 0;
    bool m_warnedSearch = false;
    bool m_warnedShifted = false;
    // Why the device, there again, would not open, as last said.
    QString m_reopenError;
};

} // namespace freqcounter
