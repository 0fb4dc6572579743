// SPDX-License-Identifier: MIT
#include "time_grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace freqcounter::stability {
namespace {

constexpr double Nano = 1e-9;
// Intervals sampled for a stretch's first guess of tau0.
constexpr std::int64_t SampledIntervals = 2048;
// A segment shorter than this cannot tell a change of rate.
constexpr std::int64_t IntervalsToTellRate = 16;
constexpr double SameTau0 = 0.01;
// From this many readings a line is fitted to its own slope.
constexpr std::int64_t FittedReadings = 64;

// Readings between breaks or steps back in time, and their first tau0.
struct Segment
{
    std::int64_t first = 0;
    std::int64_t count = 0;
    std::int64_t back = 0; // nanoseconds time went back at its start
    double tau0 = 0;
    double tau0Error = 0; // the standard error of tau0
};

// Whether a segment's tau0 is another rate than the run's: more than 1 %
// away, and further than its sampling could put it.
bool OtherRate(const Segment& segment, double tau0, double tau0Error)
{
    const double difference = std::abs(segment.tau0 - tau0);
    return difference > SameTau0 * tau0 &&
           difference > 4 * std::hypot(segment.tau0Error, tau0Error);
}

bool NearTau0(double a, double b)
{
    if (!(a > 0) || !(b > 0))
        return !(a > 0) && !(b > 0);
    return std::abs(a / b - 1) <= SameTau0;
}

// visit(ns, afterBreak) for each reading, in blocks, so that the call
// through ReadingTimes is one a block.
template <typename Visit> void EachTime(const ReadingTimes& times, const Visit& visit)
{
    times.ForEachBlock([&](const ReadingTimes::Block& block) {
        for (std::size_t i = 0; i < block.nanoseconds.size(); ++i)
            visit(block.nanoseconds[i], block.afterBreak[i]);
    });
}

std::vector<Segment> FindSegments(const ReadingTimes& times)
{
    std::vector<Segment> segments;
    std::vector<ReadingTimes::SegmentStart> starts;
    std::int64_t readings = 0;
    if (times.SegmentStarts(&starts, &readings)) {
        for (std::size_t s = 0; s < starts.size(); ++s) {
            const std::int64_t end = s + 1 < starts.size() ? starts[s + 1].first : readings;
            segments.push_back({starts[s].first, end - starts[s].first, starts[s].back, 0});
        }
        return segments;
    }
    std::int64_t index = 0;
    std::int64_t previous = 0;
    EachTime(times, [&](std::int64_t ns, bool afterBreak) {
        if (index == 0 || afterBreak || ns < previous)
            segments.push_back(
                {index, 0, index > 0 ? std::max<std::int64_t>(0, previous - ns) : 0, 0});
        ++segments.back().count;
        previous = ns;
        ++index;
    });
    return segments;
}

// The median of a sample of the intervals, then the mean of those within
// half of it: bursts and late frames are left out, and the mean is not held
// to the stamps' resolution as the median is.
void SetFirstTau0(std::vector<std::int64_t>& intervals, Segment& segment)
{
    segment.tau0 = segment.tau0Error = 0;
    if (intervals.empty())
        return;
    const auto middle = intervals.begin() + static_cast<std::ptrdiff_t>(intervals.size() / 2);
    std::nth_element(intervals.begin(), middle, intervals.end());
    const double median = static_cast<double>(*middle);
    double sum = 0;
    double squares = 0;
    std::int64_t count = 0;
    for (const std::int64_t interval : intervals) {
        const double value = static_cast<double>(interval) * Nano;
        if (value >= 0.5 * median * Nano && value <= 1.5 * median * Nano) {
            sum += value;
            squares += value * value;
            ++count;
        }
    }
    if (count == 0 || !(median > 0))
        return;
    const auto n = static_cast<double>(count);
    segment.tau0 = sum / n;
    const double variance = count > 1 ? std::max(0.0, (squares - sum * sum / n) / (n - 1)) : 0;
    // One interval tells little: as unsure as a tenth of itself.
    segment.tau0Error = count > 1 ? std::sqrt(variance / n) : 0.1 * segment.tau0;
}

// Each segment's sample of intervals: every stride-th from its second
// reading. False when the times do not know one of them without a pass.
bool SampleIntervals(const ReadingTimes& times, std::vector<Segment>& segments)
{
    std::vector<std::vector<std::int64_t>> samples(segments.size());
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        const std::int64_t stride =
            std::max<std::int64_t>(1, (segment.count - 1) / SampledIntervals);
        for (std::int64_t within = 1; within < segment.count; within += stride) {
            const std::optional<std::int64_t> interval =
                times.IntervalBefore(segment.first + within);
            if (!interval)
                return false;
            samples[s].push_back(*interval);
        }
    }
    for (std::size_t s = 0; s < segments.size(); ++s)
        SetFirstTau0(samples[s], segments[s]);
    return true;
}

void SetFirstTau0s(const ReadingTimes& times, std::vector<Segment>& segments)
{
    if (SampleIntervals(times, segments))
        return;
    std::size_t segment = 0;
    std::int64_t index = 0;
    std::int64_t previous = 0;
    std::vector<std::int64_t> sample;
    const auto stride = [&] {
        return std::max<std::int64_t>(1, (segments[segment].count - 1) / SampledIntervals);
    };
    // Readings to the next sampled interval: every stride-th from the
    // segment's second reading.
    std::int64_t untilSample = 1;
    EachTime(times, [&](std::int64_t ns, bool) {
        if (segment + 1 < segments.size() && index == segments[segment + 1].first) {
            SetFirstTau0(sample, segments[segment]);
            sample.clear();
            ++segment;
            untilSample = 1;
        }
        if (index > segments[segment].first && --untilSample == 0) {
            sample.push_back(ns - previous);
            untilSample = stride();
        }
        previous = ns;
        ++index;
    });
    if (!segments.empty())
        SetFirstTau0(sample, segments[segment]);
}

// The runs, as segments grouped: [first segment, end) with the run's tau0.
struct RunPlan
{
    std::size_t firstSegment = 0;
    double tau0 = 0;
    double tau0Error = 0;
    bool told = false; // tau0 from a segment long enough to tell it
};

std::vector<RunPlan> PlanRuns(const std::vector<Segment>& segments)
{
    std::vector<RunPlan> plans;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        const bool tells = segment.count > IntervalsToTellRate;
        // A step back of less than half a tau0 is a late frame's jitter, no
        // jump of the clock.
        const bool jump = segment.back > 0 &&
                          (plans.empty() || !(plans.back().tau0 > 0) ||
                           static_cast<double>(segment.back) * Nano > 0.5 * plans.back().tau0);
        if (plans.empty() || jump ||
            (tells && plans.back().told &&
             OtherRate(segment, plans.back().tau0, plans.back().tau0Error))) {
            plans.push_back({s, segment.tau0, segment.tau0Error, tells});
            continue;
        }
        RunPlan& plan = plans.back();
        if (!plan.told && (tells || !(plan.tau0 > 0)) && segment.tau0 > 0) {
            plan.tau0 = segment.tau0;
            plan.tau0Error = segment.tau0Error;
            plan.told = tells;
        }
    }
    return plans;
}

// std::round(slots) within +-1e18, inline: the library call a reading cost
// more than the rest of placing it. A double less its integer part is exact,
// and so is the comparison with one half.
std::int64_t RoundSlots(double slots)
{
    constexpr double limit = 1e18;
    const double within = std::clamp(slots, -limit, limit);
    const auto whole = static_cast<std::int64_t>(within);
    const double fraction = within - static_cast<double>(whole);
    // Without branches: the fraction of a jittered time is anyone's guess.
    return whole + static_cast<std::int64_t>(fraction >= 0.5) -
           static_cast<std::int64_t>(fraction <= -0.5);
}

// The line of a stretch's readings: time against slot, fitted as they come.
class Line
{
public:
    void Start(std::int64_t ns, std::int64_t slot)
    {
        m_anchorNs = m_lastNs = ns;
        m_anchorSlot = m_lastSlot = slot;
        m_n = 0;
        m_meanSlot = m_meanTime = m_slotSquares = m_products = 0;
        Add(ns, slot);
    }
    void Add(std::int64_t ns, std::int64_t slot)
    {
        const double r = static_cast<double>(slot - m_anchorSlot);
        const double t = static_cast<double>(ns - m_anchorNs) * Nano;
        ++m_n;
        const double dr = r - m_meanSlot;
        m_meanSlot += dr / static_cast<double>(m_n);
        m_meanTime += (t - m_meanTime) / static_cast<double>(m_n);
        m_slotSquares += dr * (r - m_meanSlot);
        m_products += dr * (t - m_meanTime);
        m_lastNs = ns;
        m_lastSlot = slot;
    }
    // Every slot of the line one earlier.
    void ShiftBack()
    {
        --m_anchorSlot;
        --m_lastSlot;
    }
    // The slot nearest `ns` on the line; the run's tau0 as its slope until
    // the line has readings enough for its own.
    std::int64_t Nearest(std::int64_t ns, double tau0) const
    {
        double slope = tau0;
        if (m_n >= FittedReadings && m_slotSquares > 0 && m_products > 0)
            slope = m_products / m_slotSquares;
        const double intercept = m_meanTime - slope * m_meanSlot;
        const double t = static_cast<double>(ns - m_anchorNs) * Nano;
        return m_anchorSlot + RoundSlots((t - intercept) / slope);
    }
    double Products() const { return m_products; }
    double Squares() const { return m_slotSquares; }

private:
    std::int64_t m_anchorNs = 0;
    std::int64_t m_anchorSlot = 0;
    std::int64_t m_lastNs = 0;
    std::int64_t m_lastSlot = 0;
    std::int64_t m_n = 0;
    double m_meanSlot = 0;
    double m_meanTime = 0;
    double m_slotSquares = 0;
    double m_products = 0;
};

// Places one run's readings, one at a time.
class Placer
{
public:
    Placer(GridRun& run, double tau0) : m_run(run), m_tau0(tau0) {}
    void Take(std::int64_t index, std::int64_t ns, bool afterBreak);
    void Finish()
    {
        EndLine();
        m_run.tau0 =
            m_run.squares > 0 && m_run.products > 0 ? m_run.products / m_run.squares : m_tau0;
    }

private:
    void EndLine()
    {
        m_run.products += m_line.Products();
        m_run.squares += m_line.Squares();
    }
    void NewStretch(std::int64_t index, std::int64_t ns, std::int64_t gap)
    {
        EndLine();
        m_run.stretches.push_back({index, 1, gap});
        m_slot += gap + 1;
        m_line.Start(ns, m_slot);
    }
    void Early(std::int64_t ns);

    GridRun& m_run;
    double m_tau0;
    Line m_line;
    std::int64_t m_slot = 0;
    std::int64_t m_lastNs = 0;
    bool m_canEat = false;
};

void Placer::Take(std::int64_t index, std::int64_t ns, bool afterBreak)
{
    const std::int64_t lastNs = m_lastNs;
    m_lastNs = ns;
    m_run.endNanoseconds = ns;
    ++m_run.readings;
    if (m_run.stretches.empty()) {
        m_run.startNanoseconds = ns;
        m_run.stretches.push_back({index, 1, 0});
        m_line.Start(ns, 0);
        return;
    }
    if (afterBreak) {
        const double slots =
            m_tau0 > 0 ? std::round(static_cast<double>(ns - lastNs) * Nano / m_tau0) - 1 : 0;
        m_canEat = false;
        NewStretch(index, ns, static_cast<std::int64_t>(std::clamp(slots, 1.0, 1e18)));
        return;
    }
    const std::int64_t ahead = m_tau0 > 0 ? m_line.Nearest(ns, m_tau0) - m_slot : 1;
    if (ahead == 1) {
        ++m_slot;
        ++m_run.stretches.back().count;
        m_line.Add(ns, m_slot);
        m_canEat = false;
    } else if (ahead > 1) {
        NewStretch(index, ns, ahead - 1);
        m_canEat = true;
    } else {
        Early(ns);
    }
}

// A reading at or before the slot of the one before it.
void Placer::Early(std::int64_t ns)
{
    GridStretch& stretch = m_run.stretches.back();
    ++stretch.count;
    if (m_canEat && stretch.gapBefore > 0) {
        // It was not missing: the stretch since the gap moves one slot back.
        --stretch.gapBefore;
        m_line.ShiftBack();
        if (stretch.gapBefore == 0 && m_run.stretches.size() > 1) {
            const GridStretch joined = stretch;
            m_run.stretches.pop_back();
            m_run.stretches.back().count += joined.count;
            m_canEat = false;
        }
    } else {
        ++m_slot;
    }
    EndLine();
    m_line.Start(ns, m_slot);
}

} // namespace

void ReadingTimes::ForEachBlock(const VisitBlock& visit) const
{
    constexpr std::size_t size = 4096;
    const auto nanoseconds = std::make_unique<std::array<std::int64_t, size>>();
    const auto afterBreak = std::make_unique<std::array<bool, size>>();
    std::size_t used = 0;
    const auto flush = [&] {
        visit({std::span(nanoseconds->data(), used), std::span(afterBreak->data(), used)});
        used = 0;
    };
    ForEach([&](std::int64_t ns, bool broken) {
        (*nanoseconds)[used] = ns;
        (*afterBreak)[used] = broken;
        if (++used == size)
            flush();
    });
    if (used > 0)
        flush();
}

bool ReadingTimes::SegmentStarts(std::vector<SegmentStart>*, std::int64_t*) const
{
    return false;
}

std::optional<std::int64_t> ReadingTimes::IntervalBefore(std::int64_t) const
{
    return std::nullopt;
}

Grid BuildGrid(const ReadingTimes& times)
{
    std::vector<Segment> segments = FindSegments(times);
    SetFirstTau0s(times, segments);
    const std::vector<RunPlan> plans = PlanRuns(segments);
    Grid grid;
    grid.runs.resize(plans.size());
    std::size_t run = 0;
    std::optional<Placer> placer;
    std::int64_t index = 0;
    const auto runStart = [&](std::size_t r) { return segments[plans[r].firstSegment].first; };
    EachTime(times, [&](std::int64_t ns, bool afterBreak) {
        if (!placer || (run + 1 < plans.size() && index == runStart(run + 1))) {
            if (placer) {
                placer->Finish();
                ++run;
            }
            grid.runs[run].first = index;
            placer.emplace(grid.runs[run], plans[run].tau0);
        }
        placer->Take(index, ns, afterBreak);
        ++index;
    });
    if (placer)
        placer->Finish();
    return grid;
}

std::vector<std::size_t> RunsAtOneTau0(const Grid& grid, int run)
{
    // Each run's group: the first run it is near in tau0.
    std::vector<std::size_t> group(grid.runs.size());
    for (std::size_t r = 0; r < grid.runs.size(); ++r) {
        group[r] = r;
        for (std::size_t g = 0; g < r; ++g) {
            if (group[g] == g && NearTau0(grid.runs[r].tau0, grid.runs[g].tau0)) {
                group[r] = g;
                break;
            }
        }
    }
    std::size_t chosen = 0;
    if (run >= 0 && static_cast<std::size_t>(run) < grid.runs.size()) {
        chosen = group[static_cast<std::size_t>(run)];
    } else {
        std::vector<std::int64_t> readings(grid.runs.size(), 0);
        for (std::size_t r = 0; r < grid.runs.size(); ++r)
            readings[group[r]] += grid.runs[r].readings;
        chosen = static_cast<std::size_t>(std::max_element(readings.begin(), readings.end()) -
                                          readings.begin());
    }
    std::vector<std::size_t> runs;
    for (std::size_t r = 0; r < grid.runs.size(); ++r) {
        if (group[r] == chosen)
            runs.push_back(r);
    }
    return runs;
}

PooledRuns PoolRuns(const Grid& grid, const std::vector<std::size_t>& runs)
{
    PooledRuns pooled;
    double products = 0;
    double squares = 0;
    for (const std::size_t r : runs) {
        products += grid.runs[r].products;
        squares += grid.runs[r].squares;
    }
    if (squares > 0 && products > 0)
        pooled.tau0 = products / squares;
    else if (!runs.empty())
        pooled.tau0 = grid.runs[runs.front()].tau0;
    const GridRun* previous = nullptr;
    for (const std::size_t r : runs) {
        const GridRun& run = grid.runs[r];
        for (GridStretch stretch : run.stretches) {
            if (previous != nullptr && stretch.first == run.first) {
                const double between =
                    pooled.tau0 > 0 ? std::round(static_cast<double>(run.startNanoseconds -
                                                                     previous->endNanoseconds) *
                                                 Nano / pooled.tau0) -
                                          1
                                    : 1;
                stretch.gapBefore = static_cast<std::int64_t>(std::clamp(between, 1.0, 1e18));
            }
            pooled.stretches.push_back(stretch);
        }
        previous = &run;
    }
    return pooled;
}

} // namespace freqcounter::stability
