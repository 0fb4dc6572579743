// SPDX-License-Identifier: MIT
#pragma once

#include "reading.h"
#include "stability.h"
#include "time_grid.h"

#include <QFile>
#include <QString>
#include <QTemporaryFile>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace freqcounter::stability {

// The readings of a run, kept in files rather than in memory so that a month
// of readings costs the process no more than a minute: each valid count (4
// bytes) and the nanoseconds since the reading before (4 bytes; a longer or
// backward step is kept aside as the time itself), in files of no name
// (removed from their folder as soon as they are created, so nothing stays
// behind whatever ends the process), written through small buffers.
// Overlapping estimators need every reading at every tau, so no streaming
// summary could stand in for the readings themselves. The readings go on
// their time grid (time_grid.h) when analysed; an out-of-range frame is kept
// as no reading, and its slot is a gap like that of a frame that never came.
class RunRecord
{
public:
    RunRecord();
    ~RunRecord();
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    // Creates the file in `folder`. False when it cannot; ErrorText() says why.
    [[nodiscard]] bool Open(const QString& folder);
    // One frame, valid or not. False when the file cannot be written.
    [[nodiscard]] bool Take(const Reading& reading);
    // The readings break here (the device was away).
    void Break();

    std::int64_t Frames() const { return m_frames; }
    // Of the runs the report covers by default, seconds; 0 before two
    // readings or on error.
    double Tau0();

    // Analyses what has been recorded so far (the files are mapped while it
    // runs): the runs at one tau0 (options.run), with every run listed. False
    // when the files cannot be read or options.run names no run.
    [[nodiscard]] bool Analyze(const Options& options, Report* report);
    // The same with the rows going to `sink`, none kept in the report.
    [[nodiscard]] bool Analyze(const Options& options, Report* report, const RowSink& sink);
    // Whether `run` (0-based; -1: the default) is one of the readings'
    // runs; false with the reason in ErrorText() when not, or on error.
    [[nodiscard]] bool CheckRun(int run);
    // Where the record's files are.
    QString Folder() const { return m_folder; }
    // The slots of the runs the report covers as other frequency-stability
    // programs import them, one value a line, a slot tau0 after the one
    // before: the frequency in hertz, a gap written 0 (a zero frequency is a
    // gap to those programs, and never a reading); or the phase in seconds,
    // each stretch a block of its own after a line "# stretch K: START, N
    // values" (START its first slot), x = 0 at its start and x(i + 1) = x(i)
    // + (f(i) - f0) / f0 * tau0 with f0 the mean (or `nominal`). False when
    // `path` cannot be written.
    [[nodiscard]] bool ExportFrequency(const QString& path, const Options& options);
    [[nodiscard]] bool ExportPhase(const QString& path, const Options& options);
    // The slots the report covers in hertz (a gap NaN; gaps filled as
    // options.fillGaps asks), their tau0, and the wall time of the first
    // slot. False on error.
    [[nodiscard]] bool Frequencies(const Options& options, std::vector<double>* hertz, double* tau0,
                                   std::optional<std::chrono::nanoseconds>* start);

    QString ErrorText() const { return m_error; }

private:
    class Times;
    bool Analyze(const Options& options, Report* report, const RowSink* sink);
    bool PutTime(std::chrono::nanoseconds at);
    bool Flush();
    struct Store;
    template <typename Value> static void Append(Store& store, Value value);
    // Maps both files and places the readings; false on error.
    bool Place();
    void Unmap();
    // The grid of the runs `options` chooses, as pieces of the counts.
    std::vector<SlotPiece<Count>> Pieces(const PooledRuns& pooled) const;
    bool Choose(const Options& options, PooledRuns* pooled, std::vector<std::size_t>* runs);

    struct Store
    {
        std::unique_ptr<QTemporaryFile> file;
        qint64 written = 0;       // bytes of whole entries in the file
        std::vector<char> buffer; // entries not yet written: [0, used)
        qsizetype used = 0;
        uchar* map = nullptr;
    };
    std::array<Store, 2> m_stores;         // the counts, the intervals
    std::vector<std::int64_t> m_longSteps; // times whose step is not kept as an interval
    std::vector<std::int64_t> m_breaks;    // readings a break stands before
    std::vector<ReadingTimes::SegmentStart> m_segments; // as the grid finds them
    std::int64_t m_frames = 0;
    std::int64_t m_readings = 0;
    std::chrono::nanoseconds m_lastArrival{0};
    std::chrono::nanoseconds m_wallOffset{0}; // wall time less arrival time
    bool m_broken = false;
    Grid m_grid;
    std::int64_t m_placed = 0; // the readings m_grid was built from
    QString m_folder;
    QString m_error;
};

// The same two forms for frequencies in hertz, NaN a gap. False with the
// reason in `error`.
bool ExportFrequency(std::span<const double> frequencies, const QString& path, QString* error);
bool ExportPhase(std::span<const double> frequencies, double tau0, double nominal,
                 const QString& path, QString* error);

} // namespace freqcounter::stability
