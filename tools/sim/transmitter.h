// SPDX-License-Identifier: MIT
#pragma once

#include "frame_source.h"
#include "sim_line.h"
#include "trace_writer.h"

#include <QString>

#include <chrono>
#include <csignal>

namespace freqcounter::sim {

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
