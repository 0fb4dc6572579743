// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

// The time grid: where each reading of a log goes among slots tau0 apart.
// The logger's live run, --analyze and the viewer all place readings here.
//
// - Runs: a backward jump of time (more than half a tau0) starts a new run,
//   and so does a break (a gap line, an appended run, a reconnect) after
//   which the readings come at a tau0 more than 1 % away from the run's.
//   tau0 of a run is the slope of time against slot fitted to all its
//   gap-free lines at once (each its own start), so that neither bursts,
//   jitter nor stamps rounded to the millisecond bias it.
// - Slots: a reading goes to the slot nearest its time on the line of its
//   stretch (start and slope fitted to the stretch's readings so far, the
//   run's tau0 until the stretch is long enough to tell its own), so jitter
//   up to nearly tau0 / 2 leaves the grid whole. A reading that finds its
//   slot taken goes to the next one; when the readings since a gap are all
//   such early ones (a late frame then a prompt one, a stall then a burst),
//   each takes back one slot of that gap, as none of them was missing.
// - A gap is a run of slots with no reading, kept as its length: a silence
//   of years costs one number. A break leaves at least one empty slot.
namespace freqcounter::stability {

// The readings' times in order (nanoseconds since any fixed origin), each
// with whether a break stands before it. Read as many times as needed.
class ReadingTimes
{
public:
    using Visit = std::function<void(std::int64_t nanoseconds, bool afterBreak)>;
    // Consecutive readings: the times and, for each, whether a break stands
    // before it.
    struct Block
    {
        std::span<const std::int64_t> nanoseconds;
        std::span<const bool> afterBreak;
    };
    using VisitBlock = std::function<void(const Block& block)>;
    virtual ~ReadingTimes() = default;
    virtual void ForEach(const Visit& visit) const = 0;
    // The same times a block at a time, which the grid reads them as (a call
    // a reading would cost more than placing it); by default gathered from
    // ForEach.
    virtual void ForEachBlock(const VisitBlock& visit) const;

    // What the grid's first two passes find, where the times know it without
    // a pass over every reading (a record notes it as the readings come):
    // the readings that start a segment (the first, one after a break, one
    // earlier than the reading before it) with how far time went back there,
    // and how many readings there are. False: not known.
    struct SegmentStart
    {
        std::int64_t first = 0;
        std::int64_t back = 0; // nanoseconds
    };
    virtual bool SegmentStarts(std::vector<SegmentStart>* starts, std::int64_t* readings) const;
    // The nanoseconds from reading `index - 1` to `index` (1 or more), when
    // known without a pass.
    virtual std::optional<std::int64_t> IntervalBefore(std::int64_t index) const;
};

// Readings [first, first + count) on consecutive slots, after `gapBefore`
// slots without a reading (0 only for a run's first stretch).
struct GridStretch
{
    std::int64_t first = 0;
    std::int64_t count = 0;
    std::int64_t gapBefore = 0;
};

struct GridRun
{
    std::int64_t first = 0; // its first reading
    std::int64_t readings = 0;
    std::int64_t startNanoseconds = 0;
    std::int64_t endNanoseconds = 0;
    double tau0 = 0; // seconds; 0: its times do not advance
    // The lines behind tau0, fitted with one slope: the sums of their
    // centred products of slot and time, and of squares of slot.
    double products = 0;
    double squares = 0;
    std::vector<GridStretch> stretches;
};

struct Grid
{
    std::vector<GridRun> runs; // in the order of the readings
};

// Places the readings. Three passes over `times`, a block at a time (the
// first two skipped where the times know their results); memory grows with the
// number of stretches, not of readings.
Grid BuildGrid(const ReadingTimes& times);

// Runs whose tau0 are within 1 % of each other form one group. The runs of
// the group of `run` (0-based), or when `run` < 0 of the group with the most
// readings; ascending.
std::vector<std::size_t> RunsAtOneTau0(const Grid& grid, int run);

// The stretches of the chosen runs on one grid of `tau0` seconds: a later
// run after the earlier by the slots between (at least one). `tau0` is
// their pooled tau0.
struct PooledRuns
{
    double tau0 = 0;
    std::vector<GridStretch> stretches;
};
PooledRuns PoolRuns(const Grid& grid, const std::vector<std::size_t>& runs);

} // namespace freqcounter::stability
