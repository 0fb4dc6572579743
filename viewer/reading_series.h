// SPDX-License-Identifier: MIT
#pragma once

#include <QtGlobal>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace freqcounter::viewer {

// The readings of a run as the viewer keeps them: 12 bytes each (the time as
// double seconds since the epoch, the frequency as a float, which holds every
// count the counter can send exactly), in fixed chunks, so that memory grows
// with the data and nothing is copied as it grows. Also the places where the
// series breaks, the frame interval, and the run's counts. A copy shares the
// chunks it holds (a snapshot costs the breaks, not the readings) and may be
// read on another thread while the original grows: a chunk that two copies
// hold is copied before one of them adds to it.
class ReadingSeries
{
public:
    // Why the readings before and after a break are not neighbours.
    enum class BreakReason : std::uint8_t
    {
        Gap,        // a gap row: the device was away
        NewRun,     // a second header: another run appended to the file
        Silence,    // no frame for much longer than the frame interval
        OutOfRange, // frames that were no reading
    };
    struct Break
    {
        qsizetype index = 0; // the first reading after it
        BreakReason reason = BreakReason::Gap;
    };

    void AddReading(double time, std::uint32_t count);
    void AddOutOfRange(double time, std::uint32_t count);
    void AddGap(double time);
    void AddRun(bool periodInMicroseconds);
    void AddUnreadable() { ++m_unreadable; }
    void Clear();
    // Takes readings `from` on back out with the breaks before them, and
    // `outOfRange` out-of-range frames that came after reading from - 1: the
    // series is as it was right after that reading (the first run's start for
    // 0), to be added to again. For a stretch without gaps or new runs (the
    // tail of a run); the intervals' histogram keeps the dropped frames'
    // intervals, which come again when they are added again.
    void Truncate(qsizetype from, qint64 outOfRange);

    qsizetype Size() const { return m_size; }
    double Time(qsizetype i) const { return m_chunks[Chunk(i)]->times[Offset(i)]; }
    float Frequency(qsizetype i) const { return m_chunks[Chunk(i)]->frequencies[Offset(i)]; }
    // The first reading at or after `time` (readings are taken as in time order).
    qsizetype LowerBound(double time) const;

    const std::vector<Break>& Breaks() const { return m_breaks; }
    // Whether a break that the time plot draws (not one of an out-of-range frame
    // nor a short silence) lies before reading `index`.
    static bool BreaksPlot(BreakReason reason)
    {
        return reason == BreakReason::Gap || reason == BreakReason::NewRun ||
               reason == BreakReason::Silence;
    }

    qint64 OutOfRange() const { return m_outOfRange; }
    qint64 Gaps() const { return m_gaps; }
    qint64 Runs() const { return m_runs; }
    qint64 Unreadable() const { return m_unreadable; }
    qint64 Frames() const { return m_size + m_outOfRange; }
    // The typical time between consecutive frames, in seconds: the median of
    // the intervals (to the log's millisecond); 0 before two frames. For
    // drawing only (where the time plot's line breaks): the deviations go by
    // the stability engine's grid and tau0.
    double FrameInterval() const;

    // The last frame: its time, its count and whether it was a reading.
    bool HasLastFrame() const { return m_hasLastFrame; }
    double LastFrameTime() const { return m_lastFrameTime; }
    std::uint32_t LastCount() const { return m_lastCount; }
    bool LastWasReading() const { return m_lastWasReading; }
    bool PeriodInMicroseconds() const { return m_periodInMicroseconds; }

    // Bytes held by the readings, for the benchmarks.
    qint64 BytesHeld() const;

private:
    static constexpr int ChunkBits = 16;
    static constexpr qsizetype ChunkSize = qsizetype{1} << ChunkBits;
    struct Chunk
    {
        std::array<double, ChunkSize> times;
        std::array<float, ChunkSize> frequencies;
    };
    static std::size_t Chunk(qsizetype i) { return static_cast<std::size_t>(i >> ChunkBits); }
    static std::size_t Offset(qsizetype i) { return static_cast<std::size_t>(i & (ChunkSize - 1)); }
    // The chunk the next reading goes into, of this copy alone.
    struct Chunk& WritableChunk();
    // Notes a frame at `time`: the interval since the last, and a silence.
    void NoteFrame(double time);
    void AddBreak(BreakReason reason);

    // Intervals by whole milliseconds, the last bin for all longer ones.
    static constexpr std::size_t IntervalBins = 10'001;

    std::vector<std::shared_ptr<struct Chunk>> m_chunks;
    qsizetype m_size = 0;
    std::vector<Break> m_breaks;
    std::vector<qint64> m_intervals = std::vector<qint64>(IntervalBins, 0);
    qint64 m_intervalCount = 0;
    double m_typicalInterval = 0;
    bool m_intervalCounts = false; // the next frame's interval is a frame interval
    bool m_pendingBreak = false;
    BreakReason m_pendingReason = BreakReason::Gap;
    qint64 m_outOfRange = 0;
    qint64 m_gaps = 0;
    qint64 m_runs = 0;
    qint64 m_unreadable = 0;
    bool m_hasLastFrame = false;
    bool m_lastWasReading = false;
    double m_lastFrameTime = 0;
    std::uint32_t m_lastCount = 0;
    bool m_periodInMicroseconds = false;
};

} // namespace freqcounter::viewer
