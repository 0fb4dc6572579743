#include "frame_aligner.h"

#include <algorithm>

namespace freqcounter {
namespace {

std::chrono::nanoseconds ByteTimes(qsizetype bytes)
{
    return LineByteTime * static_cast<std::chrono::nanoseconds::rep>(bytes);
}

} // namespace

std::vector<AlignedFrame> FrameAligner::Feed(QByteArrayView bytes, std::chrono::nanoseconds readAt)
{
    std::vector<AlignedFrame> frames;
    if (bytes.isEmpty())
        return frames;

    const auto firstByteAt = readAt - ByteTimes(bytes.size() - 1);
    if (m_anyRead && firstByteAt - m_lastReadAt > m_gap) {
        ++m_pauses;
        m_discarded += m_pending.size();
        m_pending.clear();
    }
    // A frame's last byte arrived a byte time before each byte after it, but
    // not before the previous read, which did not have it yet.
    const auto previousReadAt = m_anyRead ? m_lastReadAt : std::chrono::nanoseconds::min();
    const auto arrivedAt = [&](qsizetype end) {
        return std::max<std::chrono::nanoseconds>(readAt - ByteTimes(bytes.size() - end),
                                                  previousReadAt);
    };
    m_anyRead = true;
    m_lastReadAt = readAt;

    frames.reserve(static_cast<std::size_t>((m_pending.size() + bytes.size()) / CountFrame::Size));
    qsizetype next = 0;
    // Complete the frame begun by the previous read.
    if (!m_pending.isEmpty()) {
        const qsizetype missing = CountFrame::Size - m_pending.size();
        if (bytes.size() < missing) {
            m_pending.append(bytes);
            return frames;
        }
        m_pending.append(bytes.first(missing));
        next = missing;
        frames.push_back({DecodeCountFrame(m_pending), arrivedAt(next)});
        m_pending.clear();
    }
    for (; bytes.size() - next >= CountFrame::Size; next += CountFrame::Size) {
        const qsizetype end = next + CountFrame::Size;
        frames.push_back({DecodeCountFrame(bytes.sliced(next, CountFrame::Size)), arrivedAt(end)});
    }
    m_pending.append(bytes.sliced(next));
    return frames;
}

qsizetype FrameAligner::Finish()
{
    const qsizetype left = m_pending.size();
    m_discarded += left;
    m_pending.clear();
    return left;
}

void FrameAligner::Restart(std::chrono::nanoseconds at)
{
    Finish();
    m_anyRead = true;
    m_lastReadAt = at;
}

} // namespace freqcounter
