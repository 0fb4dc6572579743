// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <chrono>
#include <csignal>

namespace freqcounter::sim {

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

} // namespace freqcounter::sim
