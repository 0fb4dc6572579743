// SPDX-License-Identifier: MIT
#pragma once

#include "found_frames.h"
#include "line_reads.h"

#include <QByteArrayView>

#include <chrono>

namespace freqcounter::test {

// The port's side of a poll tick without a port: the window's found frames on
// a stream opened at `openedAt` (on a quiet line by default, at 0), fed the
// reads a test scripts.
class FakePort
{
public:
    explicit FakePort(std::chrono::nanoseconds openedAt = std::chrono::nanoseconds{0})
    {
        m_found.StreamStarted(openedAt);
    }

    // STOP and START again: the port opens on a new stream.
    void Reopen(std::chrono::nanoseconds at) { m_found.StreamStarted(at); }
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt)
    {
        m_found.Receive(bytes, readAt);
    }
    void Feed(const Reads& reads)
    {
        for (const Read& read : reads)
            Receive(read.bytes, read.at);
    }

    FoundFrames& Found() { return m_found; }

private:
    FoundFrames m_found;
};

} // namespace freqcounter::test
