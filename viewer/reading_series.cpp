// SPDX-License-Identifier: MIT
#include "reading_series.h"

#include <algorithm>
#include <cmath>

namespace freqcounter::viewer {
namespace {

// A silence longer than this many frame intervals breaks the time plot's line
// (the counter paused); any longer than 1.5 intervals is a missing reading.
constexpr double SilenceIntervals = 10.0;
constexpr double MissingIntervals = 1.5;
// Before the interval is known, a silence longer than this breaks the line.
constexpr double SilenceSecondsUnknown = 2.0;

} // namespace

void ReadingSeries::NoteFrame(double time)
{
    if (m_hasLastFrame && m_intervalCounts) {
        const double interval = time - m_lastFrameTime;
        const double typical = m_typicalInterval;
        if (typical > 0 ? interval > SilenceIntervals * typical : interval > SilenceSecondsUnknown)
            AddBreak(BreakReason::Silence);
        else if (typical > 0 && interval > MissingIntervals * typical)
            AddBreak(BreakReason::OutOfRange);
        // Intervals within a stretch tell the frame interval; those across a
        // gap or a new run do not.
        const double milliseconds = std::round(std::max(interval, 0.0) * 1000.0);
        const auto bin =
            static_cast<std::size_t>(std::min(milliseconds, static_cast<double>(IntervalBins - 1)));
        ++m_intervals[bin];
        ++m_intervalCount;
        // The median moves slowly: asked again often at first, then now and then.
        if (m_intervalCount < 64 || m_intervalCount % 256 == 0)
            m_typicalInterval = FrameInterval();
    }
    m_intervalCounts = true;
    m_hasLastFrame = true;
    m_lastFrameTime = time;
}

void ReadingSeries::AddBreak(BreakReason reason)
{
    // A gap or a new run outweighs the lesser reasons for the same place.
    if (m_pendingBreak && static_cast<int>(m_pendingReason) <= static_cast<int>(reason))
        return;
    m_pendingBreak = true;
    m_pendingReason = reason;
}

void ReadingSeries::AddReading(double time, std::uint32_t count)
{
    NoteFrame(time);
    if (m_pendingBreak) {
        if (m_size > 0)
            m_breaks.push_back({m_size, m_pendingReason});
        m_pendingBreak = false;
    }
    struct Chunk& chunk = WritableChunk();
    chunk.times[Offset(m_size)] = time;
    chunk.frequencies[Offset(m_size)] = static_cast<float>(count);
    ++m_size;
    m_lastCount = count;
    m_lastWasReading = true;
}

struct ReadingSeries::Chunk& ReadingSeries::WritableChunk()
{
    if (Offset(m_size) == 0 && Chunk(m_size) == m_chunks.size())
        m_chunks.push_back(std::make_shared_for_overwrite<struct Chunk>());
    std::shared_ptr<struct Chunk>& chunk = m_chunks[Chunk(m_size)];
    if (chunk.use_count() > 1) {
        // Shared with a copy: this one's readings so far, into a chunk of its own.
        auto own = std::make_shared_for_overwrite<struct Chunk>();
        std::copy_n(chunk->times.begin(), Offset(m_size), own->times.begin());
        std::copy_n(chunk->frequencies.begin(), Offset(m_size), own->frequencies.begin());
        chunk = std::move(own);
    }
    return *chunk;
}

void ReadingSeries::AddOutOfRange(double time, std::uint32_t count)
{
    NoteFrame(time);
    AddBreak(BreakReason::OutOfRange);
    ++m_outOfRange;
    m_lastCount = count;
    m_lastWasReading = false;
}

void ReadingSeries::AddGap(double time)
{
    AddBreak(BreakReason::Gap);
    ++m_gaps;
    // The next frame's interval spans the gap: not counted.
    m_intervalCounts = false;
    m_lastFrameTime = time;
}

void ReadingSeries::AddRun(bool periodInMicroseconds)
{
    ++m_runs;
    m_periodInMicroseconds = periodInMicroseconds;
    m_intervalCounts = false;
    if (m_size > 0)
        AddBreak(BreakReason::NewRun);
}

void ReadingSeries::Clear()
{
    *this = ReadingSeries();
}

void ReadingSeries::Truncate(qsizetype from, qint64 outOfRange)
{
    from = std::clamp<qsizetype>(from, 0, m_size);
    m_size = from;
    m_chunks.resize(Chunk(from + ChunkSize - 1));
    std::erase_if(m_breaks, [from](const Break& one) { return one.index >= from; });
    m_outOfRange = std::max<qint64>(m_outOfRange - outOfRange, 0);
    m_pendingBreak = false;
    m_hasLastFrame = from > 0;
    m_intervalCounts = from > 0;
    m_lastWasReading = from > 0;
    m_lastFrameTime = from > 0 ? Time(from - 1) : 0;
    m_lastCount = from > 0 ? static_cast<std::uint32_t>(Frequency(from - 1)) : 0;
}

qsizetype ReadingSeries::LowerBound(double time) const
{
    qsizetype low = 0;
    qsizetype high = m_size;
    while (low < high) {
        const qsizetype middle = low + (high - low) / 2;
        if (Time(middle) < time)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

double ReadingSeries::FrameInterval() const
{
    if (m_intervalCount == 0)
        return 0;
    const qint64 half = (m_intervalCount + 1) / 2;
    qint64 seen = 0;
    for (std::size_t bin = 0; bin < IntervalBins; ++bin) {
        seen += m_intervals[bin];
        if (seen >= half)
            return static_cast<double>(bin) / 1000.0;
    }
    return static_cast<double>(IntervalBins - 1) / 1000.0;
}

qint64 ReadingSeries::BytesHeld() const
{
    return static_cast<qint64>(m_chunks.size() * sizeof(struct Chunk) +
                               m_breaks.capacity() * sizeof(Break));
}

} // namespace freqcounter::viewer
