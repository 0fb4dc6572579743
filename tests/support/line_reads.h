// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "counter_line.h"

#include <QByteArray>
#include <QList>

#include <chrono>

namespace freqcounter::test {

// What one read of the port returned, and when it was read (monotonic clock).
struct Read
{
    QByteArray bytes;
    std::chrono::nanoseconds at{0};
};
using Reads = QList<Read>;

// The frames of `counts`, back to back.
inline QByteArray Frames(const QList<Count>& counts)
{
    QByteArray bytes;
    for (const Count count : counts)
        bytes += EncodeCountFrame(count);
    return bytes;
}

// `bytes` back to back on the line, byte i arriving at start + i byte times,
// each read as soon as the last byte of its piece arrived; `cuts` are where
// one read ends and the next begins.
inline Reads Line(const QByteArray& bytes, std::chrono::nanoseconds start,
                  const QList<qsizetype>& cuts = {})
{
    Reads reads;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends.append(bytes.size());
    for (const qsizetype end : ends) {
        reads.append({bytes.sliced(from, end - from), start + (end - 1) * LineByteTime});
        from = end;
    }
    return reads;
}

// The frames of `counts` at `rate` frames a second, the first beginning at
// `start`, each byte read as it arrives.
inline Reads Paced(const QList<Count>& counts, double rate, std::chrono::nanoseconds start)
{
    const auto period = std::chrono::nanoseconds(static_cast<qint64>(1e9 / rate));
    Reads reads;
    for (qsizetype i = 0; i < counts.size(); ++i)
        reads += Line(EncodeCountFrame(counts[i]), start + i * period, {1, 2});
    return reads;
}

} // namespace freqcounter::test
