// SPDX-License-Identifier: MIT
#pragma once

#include "frame_source.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <csignal>

namespace freqcounter::sim {

// Time on CLOCK_MONOTONIC, the clock that the trace and the benchmarks share.
std::chrono::nanoseconds MonotonicNow();

// Sleeps until `deadline` (CLOCK_MONOTONIC, absolute, so that pacing does not
// drift). Returns false, early, once `stop` is set by a signal handler.
bool SleepUntil(std::chrono::nanoseconds deadline, const volatile std::sig_atomic_t& stop);

// The counter's end of a pseudo-terminal pair. The far end (DevicePath) is in
// raw mode, so that no byte is rewritten, and stays open here, so that the line
// does not hang up while no program has it open.
class SimLine
{
public:
    SimLine();
    ~SimLine();
    SimLine(const SimLine&) = delete;
    SimLine& operator=(const SimLine&) = delete;

    bool IsValid() const { return m_master >= 0; }
    QString ErrorText() const { return m_errorText; }
    QString DevicePath() const { return m_devicePath; }

    enum class WriteResult
    {
        Written,
        // The terminal's queue was full: nobody reads. Its unread bytes were
        // thrown away, as a real line loses what nobody listens to, and then
        // the byte was written.
        WrittenAfterFlush,
        // Still no room after the flush: the byte is lost.
        Dropped,
        Failed,
    };
    // Never blocks.
    WriteResult WriteByte(char byte);

    // Bytes written and not yet read from the device.
    int UnreadByteCount() const;
    // The line's queue goes with the pseudo-terminal when this process ends,
    // while a real line's last bytes still reach the receiver after the device
    // is switched off. So before a normal end this waits while a reader takes
    // them, giving up once the queue has not changed for `patience` (nobody
    // reads) or `stop` is set.
    void WaitUntilRead(std::chrono::milliseconds patience, const volatile std::sig_atomic_t& stop);

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_devicePath;
    QString m_errorText;
};

// A symbolic link to the device, removed again when this goes, unless someone
// has pointed it elsewhere meanwhile.
class DeviceLink
{
public:
    DeviceLink() = default;
    ~DeviceLink();
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Replaces an existing link, never another kind of file.
    bool Create(const QString& path, const QString& target);
    void Remove();
    QString ErrorText() const { return m_errorText; }

private:
    QByteArray m_path;
    QByteArray m_target;
    QString m_errorText;
};

// The trace: "<count|-> <hex bytes> <ns>" a line, remarks after '#'.
class TraceWriter
{
public:
    TraceWriter() = default;
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // "-" is standard error. Without Open nothing is traced.
    bool Open(const QString& path);
    QString ErrorText() const { return m_errorText; }
    bool WriteBurst(const QByteArray& bytes, std::chrono::nanoseconds lastByteWritten);
    bool WriteRemark(const QString& text);

private:
    bool WriteLine(const QByteArray& line);

    int m_fd = -1;
    bool m_ownsFd = false;
    QString m_errorText;
};

// Puts bursts on the line at its pace.
class Transmitter
{
public:
    Transmitter(SimLine& line, TraceWriter& trace, const volatile std::sig_atomic_t& stop)
        : m_line(line), m_trace(trace), m_stop(stop)
    {
    }

    enum class Result
    {
        Sent,
        Stopped, // a signal came; the bytes written so far are traced
        Failed,
    };
    // Sends `burst` with its first byte starting on the line at `start` (or as
    // soon as the previous burst has left it). A byte is written when its stop
    // bit would have arrived: one LineByteTime after the previous byte ended.
    Result Send(const Burst& burst, std::chrono::nanoseconds start);
    // When the last byte sent has ended.
    std::chrono::nanoseconds LineFree() const { return m_lineFree; }
    // When the last burst really began: its first byte's write, less a byte time.
    std::chrono::nanoseconds LastBurstStart() const { return m_burstStart; }
    QString ErrorText() const { return m_errorText; }

private:
    SimLine& m_line;
    TraceWriter& m_trace;
    const volatile std::sig_atomic_t& m_stop;
    std::chrono::nanoseconds m_lineFree{0};
    std::chrono::nanoseconds m_lastWrite{0};
    std::chrono::nanoseconds m_burstStart{0};
    QString m_errorText;
};

} // namespace freqcounter::sim
