// SPDX-License-Identifier: MIT
#include "frame_finder.h"

#include <algorithm>
#include <utility>

namespace freqcounter {
namespace {

std::chrono::nanoseconds ByteTimes(qsizetype bytes)
{
    return LineByteTime * static_cast<std::chrono::nanoseconds::rep>(bytes);
}

int PhaseOf(qint64 index)
{
    return static_cast<int>(index % CountFrame::Size);
}

} // namespace

void FrameFinder::Restart(std::chrono::nanoseconds at)
{
    Finish();
    m_quietSince = at;
    m_anyByte = false;
    m_aligned = false;
}

std::vector<FoundFrame> FrameFinder::Feed(QByteArrayView bytes, std::chrono::nanoseconds readAt)
{
    std::vector<FoundFrame> found;
    if (bytes.isEmpty())
        return found;

    const auto firstByteAt = readAt - ByteTimes(bytes.size() - 1);
    if (m_quietSince && m_gap != std::chrono::nanoseconds::max()) {
        const auto quiet = firstByteAt - *m_quietSince;
        // Clearly a pause: half as long again as the gap, longer than a
        // counter sending near the full rate ever idles.
        if (quiet > m_gap)
            OnPause(quiet > m_gap + m_gap / 2, found);
    }

    // A byte arrived a byte time before each byte after it, but not before the
    // previous read, which did not have it yet.
    const auto floor = m_quietSince.value_or(std::chrono::nanoseconds::min());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto arrivedAt = std::max(readAt - ByteTimes(bytes.size() - 1 - i), floor);
        Push(static_cast<std::uint8_t>(bytes[i]), arrivedAt, readAt, found);
    }
    m_anyByte = true;
    m_quietSince = readAt;
    return found;
}

qsizetype FrameFinder::Finish()
{
    const qsizetype left = PendingBytes();
    m_discarded += left;
    m_frameSize = 0;
    ForgetSearch();
    return left;
}

void FrameFinder::OnPause(bool clear, std::vector<FoundFrame>& found)
{
    // The quiet line before the first byte of a stream is where the stream
    // begins, not a pause inside it.
    if (m_anyByte)
        ++m_pauses;
    const int phase = PhaseOf(m_index);
    if (!m_aligned) {
        // A cut the values have ruled out, while another stands, cannot begin
        // here: a hold-up.
        bool otherCutStands = false;
        for (int cut = 0; cut < CountFrame::Size; ++cut)
            otherCutStands =
                otherCutStands ||
                (cut != phase && m_cutFrames[static_cast<std::size_t>(cut)] > 0 && !IsRefuted(cut));
        if (IsRefuted(phase) && otherCutStands) {
            ++m_holdUps;
            return;
        }
        // The bytes searched so far end with this pause, so they end on a
        // frame's end: their frames are those of the cut the pause gives.
        AlignOn(phase, found);
        // The stream's first frame has nothing before it to have come back
        // to back with.
        m_frameAfterPause = clear || !m_anyByte;
        m_lastFrameAfterPause = false;
        return;
    }
    if (m_frameSize == 0) {
        m_frameAfterPause = clear;
        return;
    }
    // A pause inside a frame. Where frames have come back to back, it is a
    // hold-up of the sender or the reader, and the frame goes on after it;
    // where this frame or the last began after a pause, it is what a burst of
    // noise or a frame cut short looks like.
    if (!m_frameAfterPause && !m_lastFrameAfterPause) {
        ++m_holdUps;
        // No longer back to back: should the next pause fall inside a frame
        // too, the counting is what is wrong.
        m_frameAfterPause = true;
        return;
    }
    m_discarded += m_frameSize;
    m_frameSize = 0;
    m_frameAfterPause = clear;
}

void FrameFinder::Push(std::uint8_t byte, std::chrono::nanoseconds arrivedAt,
                       std::chrono::nanoseconds readAt, std::vector<FoundFrame>& found)
{
    ++m_index;
    if (m_aligned) {
        m_frame[static_cast<std::size_t>(m_frameSize++)] = byte;
        if (m_frameSize == CountFrame::Size) {
            found.push_back(
                {DecodeCountFrame(QByteArrayView(m_frame.data(), m_frameSize)), arrivedAt, readAt});
            m_frameSize = 0;
            m_lastFrameAfterPause = std::exchange(m_frameAfterPause, false);
        }
        return;
    }
    m_search.append(static_cast<char>(byte));
    m_searchTimes.push_back({arrivedAt, readAt});
    Search(found);
}

// The newest byte ends a frame of one of the three cuts: note whether that
// frame is a reading, then see whether the values decide.
void FrameFinder::Search(std::vector<FoundFrame>& found)
{
    if (m_search.size() >= CountFrame::Size) {
        const auto cut = static_cast<std::size_t>(PhaseOf(m_index - CountFrame::Size));
        const bool reading = IsValidReading(DecodeCountFrame(m_search.last(CountFrame::Size)));
        ++m_cutFrames[cut];
        m_cutValidRun[cut] = reading ? m_cutValidRun[cut] + 1 : 0;
        if (m_cutValidRun[cut] >= FramesToDecide) {
            const int phase = static_cast<int>(cut);
            if (IsRefuted((phase + 1) % CountFrame::Size) &&
                IsRefuted((phase + 2) % CountFrame::Size)) {
                AlignOn(phase, found);
                return;
            }
        }
    }
    // Keep the newest bytes only; dropped in bulk, and a multiple of three at a
    // time, so that the cuts keep their place.
    if (m_search.size() >= 2 * SearchLimit) {
        const qsizetype drop = m_search.size() - SearchLimit;
        static_assert(SearchLimit % CountFrame::Size == 0);
        const qsizetype aligned = drop - drop % CountFrame::Size;
        m_search.remove(0, aligned);
        m_searchTimes.erase(m_searchTimes.begin(), m_searchTimes.begin() + aligned);
        m_searchStart += aligned;
        m_discarded += aligned;
    }
}

// A cut is refuted when one of its latest frames (up to FramesToDecide of them)
// was out of range; a cut with no frame yet is not.
bool FrameFinder::IsRefuted(int phase) const
{
    const auto cut = static_cast<std::size_t>(phase);
    return m_cutFrames[cut] > 0 && m_cutValidRun[cut] < std::min(FramesToDecide, m_cutFrames[cut]);
}

void FrameFinder::AlignOn(int phase, std::vector<FoundFrame>& found)
{
    // The first byte of the search at which a frame of this cut begins.
    qsizetype at = (phase - PhaseOf(m_searchStart) + CountFrame::Size) % CountFrame::Size;
    at = std::min(at, m_search.size());
    m_discarded += at;
    for (; at + CountFrame::Size <= m_search.size(); at += CountFrame::Size) {
        const Times& last = m_searchTimes[static_cast<std::size_t>(at + CountFrame::Size - 1)];
        found.push_back(
            {DecodeCountFrame(m_search.sliced(at, CountFrame::Size)), last.arrivedAt, last.readAt});
    }
    m_frameSize = m_search.size() - at;
    for (qsizetype i = 0; i < m_frameSize; ++i)
        m_frame[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(m_search[at + i]);
    m_aligned = true;
    m_frameAfterPause = false;
    m_lastFrameAfterPause = false;
    ForgetSearch();
}

void FrameFinder::ForgetSearch()
{
    m_search.clear();
    m_searchTimes.clear();
    m_searchStart = m_index;
    m_cutFrames = {};
    m_cutValidRun = {};
}

} // namespace freqcounter
