// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "counter_line.h"

#include <QByteArray>
#include <QByteArrayView>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace freqcounter {

// A whole frame out of the byte stream, with the time its last byte arrived
// and the time of the read that brought that byte.
struct FoundFrame
{
    Count count = 0;
    std::chrono::nanoseconds arrivedAt{0};
    std::chrono::nanoseconds readAt{0};

    friend bool operator==(const FoundFrame&, const FoundFrame&) = default;
};

// Decides where the counter's frames begin in its byte stream. The line carries
// no marker, so two things tell:
//
// - Pauses. The counter sends a frame's bytes back to back, so when the line
//   has been quiet for longer than the gap (two byte times), the next byte
//   starts a frame. That holds from the stream's start too: a port opened
//   while the line was quiet begins on a frame. A pause inside what counting
//   took for a frame, where that frame began after a pause of its own, means
//   the bytes before it were no whole frame (noise, a frame cut short): they
//   are dropped, and counting starts again.
// - Values. Until the line has paused once (the counter sends at the line's
//   full rate, or nearly), each of the three ways to cut the stream into
//   threes is tried. A cut that decodes an out-of-range count is most likely
//   not the counter's; one is taken when its last FramesToDecide frames are
//   all readings while the other two each decoded an out-of-range count
//   among theirs. Until then nothing is found; then every frame since the
//   stream's start comes out at once. Counts whose bytes are all small can
//   look valid in more than one cut (1000, E8 03 00, reads as 256,000 cut two
//   bytes later), and then only a pause tells.
//
// A sender or a reader held up in the middle of a frame (a loaded machine)
// makes a pause where the line has none. Where frames have been coming back
// to back, a pause inside a frame is taken for such a hold-up, and counting
// goes on, unless the frame before had such a pause too; so is a pause while
// searching whose cut the values have already ruled out.
//
// Bytes are kept across reads, so the tail of one read completes a frame with
// the next. Fed with what one read returned and the monotonic time of that
// read. Bytes on the line are at least one byte time apart, so the first byte
// of a read of k bytes arrived no later than (k - 1) byte times before the
// read; the pause is measured from there to the previous read, so that a read
// that comes late with several bytes does not look like a pause.
class FrameFinder
{
public:
    // How many frames in a row of one cut must be readings, while the other
    // cuts decode out-of-range counts, before the values alone decide.
    static constexpr int FramesToDecide = 3;
    // Bytes kept while the values cannot decide yet (3.2 s at the full rate);
    // older ones are dropped and counted.
    static constexpr qsizetype SearchLimit = 3 * 128;

    // `gap`: a pause longer than this starts a frame; nanoseconds::max(): pauses
    // are not used, and frames are found from the values alone.
    explicit FrameFinder(std::chrono::nanoseconds gap = FrameGap) : m_gap(gap) {}

    // A new stream, begun at `at` on a quiet line (the port was just opened and
    // its input cleared). What is unfinished of the old one is discarded.
    void Restart(std::chrono::nanoseconds at);
    // The frames whose last byte is among `bytes`, read at `readAt`, in order;
    // when this read settles where frames begin, also those before it.
    std::vector<FoundFrame> Feed(QByteArrayView bytes, std::chrono::nanoseconds readAt);
    // Ends the stream: an unfinished frame, or bytes still searched, are
    // discarded. Returns how many bytes that was.
    qsizetype Finish();

    // Whether it knows where frames begin.
    bool IsAligned() const { return m_aligned; }
    // Bytes that were part of no whole frame: a frame cut by a pause, a start
    // in mid-frame, noise, or what the search outgrew.
    qint64 DiscardedBytes() const { return m_discarded; }
    // Pauses longer than the gap seen between two bytes of the stream.
    qint64 Pauses() const { return m_pauses; }
    // Of those, the ones taken for a hold-up of the sender or the reader.
    qint64 HoldUps() const { return m_holdUps; }
    // Bytes held back: an unfinished frame, or the bytes being searched.
    qsizetype PendingBytes() const { return m_aligned ? m_frameSize : m_search.size(); }

private:
    void OnPause(bool clear, std::vector<FoundFrame>& found);
    void Push(std::uint8_t byte, std::chrono::nanoseconds arrivedAt,
              std::chrono::nanoseconds readAt, std::vector<FoundFrame>& found);
    void Search(std::vector<FoundFrame>& found);
    bool IsRefuted(int phase) const;
    // Takes `phase` (the stream index, modulo 3, at which frames begin) and
    // hands out the whole frames of the search.
    void AlignOn(int phase, std::vector<FoundFrame>& found);
    void ForgetSearch();

    std::chrono::nanoseconds m_gap;
    // Until when the line is known to have been quiet: the last read, or the
    // stream's start; none before the first read of a stream not restarted.
    std::optional<std::chrono::nanoseconds> m_quietSince;
    bool m_anyByte = false;
    // The stream index of the next byte.
    qint64 m_index = 0;

    bool m_aligned = false;
    std::array<std::uint8_t, CountFrame::Size> m_frame{};
    qsizetype m_frameSize = 0;
    // Whether the frame being filled, and the last whole one, began after a
    // pause clearly longer than the gap: while neither did, frames have been
    // coming back to back.
    bool m_frameAfterPause = false;
    bool m_lastFrameAfterPause = false;

    // While searching: the bytes since the stream began (or since the search
    // last outgrew its limit), when each arrived and was read, and for each
    // cut the frames it decoded and how many of its latest were readings in a
    // row.
    struct Times
    {
        std::chrono::nanoseconds arrivedAt;
        std::chrono::nanoseconds readAt;
    };
    QByteArray m_search;
    std::vector<Times> m_searchTimes;
    qint64 m_searchStart = 0;
    std::array<int, CountFrame::Size> m_cutFrames{};
    std::array<int, CountFrame::Size> m_cutValidRun{};

    qint64 m_discarded = 0;
    qint64 m_pauses = 0;
    qint64 m_holdUps = 0;
};

} // namespace freqcounter
