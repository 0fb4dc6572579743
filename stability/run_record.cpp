// SPDX-License-Identifier: MIT
#include "run_record.h"

#include "export.h"
#include "factor_sums.h"
#include "standard_error.h"
#include "write_all.h"

#include <QByteArray>
#include <QDir>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <unistd.h>

namespace freqcounter::stability {
namespace {

constexpr qsizetype BufferBytes = 64 * 1024;
constexpr std::uint32_t LongStep = std::numeric_limits<std::uint32_t>::max();
enum StoreIndex : std::size_t
{
    Counts = 0,
    Intervals = 1,
};

// The pieces with gaps of up to `most` slots filled by linear interpolation
// of the frequency between the readings either side: each chain of pieces so
// joined becomes one piece of hertz.
struct Filled
{
    std::vector<double> hertz;
    std::vector<SlotPiece<double>> pieces;
    std::int64_t added = 0;
};

Filled FillGaps(std::span<const SlotPiece<Count>> pieces, std::int64_t most)
{
    Filled filled;
    std::size_t size = 0;
    for (const SlotPiece<Count>& piece : pieces)
        size += piece.values.size() +
                (piece.gapBefore <= most ? static_cast<std::size_t>(piece.gapBefore) : 0);
    filled.hertz.reserve(size);
    std::vector<std::pair<std::int64_t, std::size_t>> starts; // gap before, first value
    for (const SlotPiece<Count>& piece : pieces) {
        if (piece.values.empty())
            continue;
        const bool joins = !filled.hertz.empty() && piece.gapBefore <= most;
        if (joins) {
            const double before = filled.hertz.back();
            const auto after = static_cast<double>(piece.values.front());
            const auto steps = static_cast<double>(piece.gapBefore + 1);
            for (std::int64_t i = 1; i <= piece.gapBefore; ++i)
                filled.hertz.push_back(before + (after - before) * static_cast<double>(i) / steps);
            filled.added += piece.gapBefore;
        } else {
            starts.push_back({piece.gapBefore, filled.hertz.size()});
        }
        for (const Count count : piece.values)
            filled.hertz.push_back(static_cast<double>(count));
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1].second : filled.hertz.size();
        filled.pieces.push_back(
            {starts[i].first, std::span<const double>(filled.hertz.data() + starts[i].second,
                                                      end - starts[i].second)});
    }
    return filled;
}

} // namespace

// A plain copy into room reserved once (--analyze hands every line of a log
// through here), grown only while writes fail and readings still come.
template <typename Value> void RunRecord::Append(Store& store, Value value)
{
    if (store.used + static_cast<qsizetype>(sizeof(value)) >
        static_cast<qsizetype>(store.buffer.size()))
        store.buffer.resize(store.buffer.size() * 2);
    std::memcpy(store.buffer.data() + store.used, &value, sizeof(value));
    store.used += static_cast<qsizetype>(sizeof(value));
}

// The readings' times as the grid reads them, from the mapped intervals.
class RunRecord::Times : public ReadingTimes
{
public:
    Times(const RunRecord& record) : m_record(record) {}
    void ForEach(const Visit& visit) const override
    {
        ForEachBlock([&](const Block& block) {
            for (std::size_t i = 0; i < block.nanoseconds.size(); ++i)
                visit(block.nanoseconds[i], block.afterBreak[i]);
        });
    }
    void ForEachBlock(const VisitBlock& visit) const override
    {
        constexpr std::int64_t size = 4096;
        std::array<std::int64_t, size> nanoseconds;
        std::array<bool, size> afterBreak;
        const Store& store = m_record.m_stores[Intervals];
        const auto* steps = reinterpret_cast<const std::uint32_t*>(store.map);
        auto longStep = m_record.m_longSteps.begin();
        auto nextBreak = m_record.m_breaks.begin();
        std::int64_t ns = 0;
        for (std::int64_t first = 0; first < m_record.m_readings; first += size) {
            const std::int64_t count = std::min(size, m_record.m_readings - first);
            for (std::int64_t i = 0; i < count; ++i) {
                const std::uint32_t step = steps[first + i];
                ns = step == LongStep ? *longStep++ : ns + step;
                nanoseconds[static_cast<std::size_t>(i)] = ns;
            }
            afterBreak.fill(false);
            for (; nextBreak != m_record.m_breaks.end() && *nextBreak < first + count; ++nextBreak)
                afterBreak[static_cast<std::size_t>(*nextBreak - first)] = true;
            const auto used = static_cast<std::size_t>(count);
            visit({std::span(nanoseconds.data(), used), std::span(afterBreak.data(), used)});
        }
    }

    bool SegmentStarts(std::vector<SegmentStart>* starts, std::int64_t* readings) const override
    {
        *starts = m_record.m_segments;
        *readings = m_record.m_readings;
        return true;
    }
    std::optional<std::int64_t> IntervalBefore(std::int64_t index) const override
    {
        const auto* steps =
            reinterpret_cast<const std::uint32_t*>(m_record.m_stores[Intervals].map);
        const std::uint32_t step = steps[index];
        return step == LongStep ? std::nullopt : std::optional<std::int64_t>(step);
    }

private:
    const RunRecord& m_record;
};

RunRecord::RunRecord()
{
    for (Store& store : m_stores)
        store.buffer.resize(BufferBytes + 16);
}

RunRecord::~RunRecord()
{
    Unmap();
}

bool RunRecord::Open(const QString& folder)
{
    m_folder = folder;
    for (Store& store : m_stores) {
        store.file = std::make_unique<QTemporaryFile>(
            QDir(folder).filePath(QStringLiteral("freqcounter-readings-XXXXXX")));
        if (!store.file->open()) {
            m_error = QStringLiteral("cannot create the readings file in ") + folder +
                      QStringLiteral(": ") + store.file->errorString();
            store.file.reset();
            return false;
        }
        // Nameless from the start: a process that dies, however it dies,
        // leaves no month of readings behind in the folder.
        QFile::remove(store.file->fileName());
    }
    return true;
}

bool RunRecord::Take(const Reading& reading)
{
    ++m_frames;
    if (!IsValidReading(reading.count))
        return true;
    if (m_readings == 0)
        m_wallOffset = reading.wallTime - reading.arrivedAt;
    if (m_broken && m_readings > 0)
        m_breaks.push_back(m_readings);
    if (m_readings == 0)
        m_segments.push_back({0, 0});
    else if (m_broken || reading.arrivedAt < m_lastArrival)
        m_segments.push_back(
            {m_readings, std::max<std::int64_t>(0, (m_lastArrival - reading.arrivedAt).count())});
    m_broken = false;
    Append(m_stores[Counts], reading.count);
    const std::chrono::nanoseconds step = reading.arrivedAt - m_lastArrival;
    if (m_readings == 0 || step.count() < 0 || step.count() >= LongStep) {
        Append(m_stores[Intervals], LongStep);
        m_longSteps.push_back(reading.arrivedAt.count());
    } else {
        Append(m_stores[Intervals], static_cast<std::uint32_t>(step.count()));
    }
    m_lastArrival = reading.arrivedAt;
    ++m_readings;
    return m_stores[Counts].used < BufferBytes || Flush();
}

void RunRecord::Break()
{
    m_broken = true;
}

bool RunRecord::Flush()
{
    for (const Store& store : m_stores) {
        if (!store.file) {
            m_error = QStringLiteral("the readings file is not open");
            return false;
        }
    }
    Unmap();
    for (std::size_t i = 0; i < m_stores.size(); ++i) {
        // Straight to the descriptor, whose errno says why a write failed (a
        // QFile's short write at a size limit tells no reason).
        const WriteAllResult result =
            WriteAll(m_stores[i].file->handle(),
                     QByteArrayView(m_stores[i].buffer.data(), m_stores[i].used));
        if (result.Complete())
            continue;
        m_error =
            QStringLiteral("cannot write the readings file: ") + SystemErrorText(result.error);
        // Whole readings or none: what went of the buffers is taken back, so
        // that a later flush writes it again in its place.
        for (std::size_t undo = 0; undo <= i; ++undo) {
            Store& store = m_stores[undo];
            if (::ftruncate(store.file->handle(), store.written) != 0 ||
                ::lseek(store.file->handle(), store.written, SEEK_SET) != store.written)
                store.file.reset();
        }
        return false;
    }
    for (Store& store : m_stores) {
        store.written += store.used;
        store.used = 0;
    }
    return true;
}

void RunRecord::Unmap()
{
    for (Store& store : m_stores) {
        if (store.map != nullptr && store.file)
            store.file->unmap(store.map);
        store.map = nullptr;
    }
}

bool RunRecord::Place()
{
    m_error.clear();
    if (!Flush())
        return false;
    for (Store& store : m_stores) {
        if (store.written == 0)
            continue;
        // Asked first: the file grew through its descriptor, behind QFile's
        // back, and QFile maps no further than the size it last saw.
        if (store.file->size() < store.written) {
            m_error = QStringLiteral("the readings file is shorter than written");
            return false;
        }
        store.map = store.file->map(0, store.written);
        if (store.map == nullptr) {
            m_error = QStringLiteral("cannot map the readings file: ") + store.file->errorString();
            return false;
        }
    }
    // Placed once for the readings so far: the report and the exports ask
    // again.
    if (m_placed != m_readings || m_grid.runs.empty()) {
        m_grid = BuildGrid(Times(*this));
        m_placed = m_readings;
    }
    return true;
}

bool RunRecord::CheckRun(int run)
{
    const bool placed = Place();
    Unmap();
    if (!placed || run < 0 || static_cast<std::size_t>(run) < m_grid.runs.size())
        return placed;
    m_error = QStringLiteral("there is no run %1: the readings hold %2")
                  .arg(run + 1)
                  .arg(m_grid.runs.size() == 1 ? QStringLiteral("one run")
                                               : QStringLiteral("%1 runs").arg(m_grid.runs.size()));
    return false;
}

bool RunRecord::Choose(const Options& options, PooledRuns* pooled, std::vector<std::size_t>* runs)
{
    if (!CheckRun(options.run) || !Place())
        return false;
    *runs = RunsAtOneTau0(m_grid, options.run);
    *pooled = PoolRuns(m_grid, *runs);
    return true;
}

std::vector<SlotPiece<Count>> RunRecord::Pieces(const PooledRuns& pooled) const
{
    const auto* counts = reinterpret_cast<const Count*>(m_stores[Counts].map);
    std::vector<SlotPiece<Count>> pieces;
    pieces.reserve(pooled.stretches.size());
    for (const GridStretch& stretch : pooled.stretches)
        pieces.push_back(
            {stretch.gapBefore, std::span<const Count>(counts + stretch.first,
                                                       static_cast<std::size_t>(stretch.count))});
    return pieces;
}

double RunRecord::Tau0()
{
    PooledRuns pooled;
    std::vector<std::size_t> runs;
    const bool placed = Choose(Options{}, &pooled, &runs);
    Unmap();
    return placed ? pooled.tau0 : 0;
}

bool RunRecord::Analyze(const Options& options, Report* report)
{
    return Analyze(options, report, nullptr);
}

bool RunRecord::Analyze(const Options& options, Report* report, const RowSink& sink)
{
    return Analyze(options, report, &sink);
}

// Of the grid of counts, or of one with gaps filled.
template <typename Sample>
Report AnalyzePieces(std::span<const SlotPiece<Sample>> pieces, double tau0, const Options& options,
                     const RowSink* sink)
{
    return sink != nullptr ? stability::Analyze(pieces, tau0, options, *sink)
                           : stability::Analyze(pieces, tau0, options);
}

bool RunRecord::Analyze(const Options& options, Report* report, const RowSink* sink)
{
    PooledRuns pooled;
    std::vector<std::size_t> runs;
    if (!Choose(options, &pooled, &runs))
        return false;
    const std::vector<SlotPiece<Count>> pieces = Pieces(pooled);
    if (options.fillGaps > 0) {
        // The plain statistics of the readings alone; the deviations of the
        // filled slots.
        Options plain = options;
        plain.taus = {TauSpacing::List, {}};
        const Report readings = stability::Analyze(pieces, pooled.tau0, plain);
        const Filled filled = FillGaps(pieces, options.fillGaps);
        *report = AnalyzePieces<double>(filled.pieces, pooled.tau0, options, sink);
        report->filledSlots = filled.added;
        report->readings = readings.readings;
        report->mean = readings.mean;
        report->standardDeviation = readings.standardDeviation;
        report->minimum = readings.minimum;
        report->maximum = readings.maximum;
    } else {
        *report = AnalyzePieces<Count>(pieces, pooled.tau0, options, sink);
    }
    for (std::size_t r = 0; r < m_grid.runs.size(); ++r) {
        const GridRun& run = m_grid.runs[r];
        report->runs.push_back({run.startNanoseconds + m_wallOffset.count(),
                                run.endNanoseconds + m_wallOffset.count(), run.tau0, run.readings,
                                std::find(runs.begin(), runs.end(), r) != runs.end()});
    }
    Unmap();
    return true;
}

bool RunRecord::Frequencies(const Options& options, std::vector<double>* hertz, double* tau0,
                            std::optional<std::chrono::nanoseconds>* start)
{
    PooledRuns pooled;
    std::vector<std::size_t> runs;
    if (!Choose(options, &pooled, &runs))
        return false;
    const std::vector<SlotPiece<Count>> pieces = Pieces(pooled);
    hertz->clear();
    const auto append = [hertz](const auto& piece) {
        hertz->insert(hertz->end(), static_cast<std::size_t>(piece.gapBefore), std::nan(""));
        for (const auto value : piece.values)
            hertz->push_back(detail::IsGap(value) ? std::nan("") : static_cast<double>(value));
    };
    if (options.fillGaps > 0) {
        for (const SlotPiece<double>& piece : FillGaps(pieces, options.fillGaps).pieces)
            append(piece);
    } else {
        for (const SlotPiece<Count>& piece : pieces)
            append(piece);
    }
    *tau0 = pooled.tau0;
    start->reset();
    if (!runs.empty())
        *start = std::chrono::nanoseconds(m_grid.runs[runs.front()].startNanoseconds +
                                          m_wallOffset.count());
    Unmap();
    return true;
}

bool RunRecord::ExportFrequency(const QString& path, const Options& options)
{
    PooledRuns pooled;
    std::vector<std::size_t> runs;
    const bool written =
        Choose(options, &pooled, &runs) && WriteFrequency(Pieces(pooled), path, &m_error);
    Unmap();
    return written;
}

bool RunRecord::ExportPhase(const QString& path, const Options& options)
{
    PooledRuns pooled;
    std::vector<std::size_t> runs;
    const bool written = Choose(options, &pooled, &runs) &&
                         WritePhase(Pieces(pooled), pooled.tau0, options.nominal, path, &m_error);
    Unmap();
    return written;
}

} // namespace freqcounter::stability
