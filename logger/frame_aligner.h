#pragma once

#include "count_frame.h"

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <vector>

namespace freqcounter {

// 1200 bit/s with 8N1 framing: 10 bits a byte.
inline constexpr std::chrono::nanoseconds LineByteTime =
    std::chrono::nanoseconds(std::chrono::seconds(1)) * 10 / 1200;
static_assert(LineByteTime.count() == 8'333'333);
// A frame's bytes follow each other back to back; a pause longer than this
// between two bytes can only lie between two frames.
inline constexpr std::chrono::nanoseconds FrameGap = 2 * LineByteTime;

// A whole frame out of the byte stream, with the time its last byte arrived.
struct AlignedFrame
{
    Count count = 0;
    std::chrono::nanoseconds arrivedAt{0};

    friend bool operator==(const AlignedFrame&, const AlignedFrame&) = default;
};

// Cuts the counter's byte stream into frames. Bytes after a frame are kept for
// the next one, so at the line's full rate, where the device never pauses,
// alignment is kept by counting. Whenever the line has been quiet for longer
// than FrameGap the next byte starts a frame, and the bytes of an unfinished
// frame before the pause are discarded: a start in the middle of a frame, or
// noise on the line, costs that one frame only.
//
// Fed with what one read returned and the monotonic time of that read. Bytes
// on the line are at least one byte time apart, so the first byte of a read of
// k bytes arrived no later than (k - 1) byte times before the read; that is the
// estimate of the pause, which a late read therefore does not inflate.
class FrameAligner
{
public:
    explicit FrameAligner(std::chrono::nanoseconds gap = FrameGap) : m_gap(gap) {}

    std::vector<AlignedFrame> Feed(QByteArrayView bytes, std::chrono::nanoseconds readAt);
    // Ends the stream: an unfinished frame is discarded. Returns how many bytes that was.
    qsizetype Finish();
    // A new stream begins at `at` (the device was opened again): an unfinished
    // frame is discarded and the next byte starts a frame.
    void Restart(std::chrono::nanoseconds at);

    // Bytes thrown away so far as parts of unfinished frames.
    qint64 DiscardedBytes() const { return m_discarded; }
    // Pauses longer than the gap seen so far, between frames or inside one.
    qint64 Pauses() const { return m_pauses; }
    // Bytes of an unfinished frame waiting for the rest.
    qsizetype PendingBytes() const { return m_pending.size(); }

private:
    std::chrono::nanoseconds m_gap;
    QByteArray m_pending;
    std::chrono::nanoseconds m_lastReadAt{0};
    bool m_anyRead = false;
    qint64 m_discarded = 0;
    qint64 m_pauses = 0;
};

} // namespace freqcounter
