// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArrayView>

#include <chrono>

namespace freqcounter {

// Where the counter port hands what it receives, as it arrives: the window's
// frames for its tick, the logger's session. Times are on the monotonic clock
// (CLOCK_MONOTONIC), the clock the virtual counter's trace also uses.
class ByteReceiver
{
public:
    virtual ~ByteReceiver() = default;

    // A new stream begins: the port has just been opened and its input
    // cleared at `at`; nothing received before is handed on.
    virtual void StreamStarted(std::chrono::nanoseconds at) = 0;
    // Bytes in order of arrival, zero bytes included, as one read returned
    // them at `readAt`.
    virtual void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt) = 0;

protected:
    ByteReceiver() = default;
    ByteReceiver(const ByteReceiver&) = default;
    ByteReceiver& operator=(const ByteReceiver&) = default;
};

} // namespace freqcounter
