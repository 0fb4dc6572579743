// SPDX-License-Identifier: MIT
#pragma once

#include "line_sink.h"
#include "local_timestamps.h"
#include "run_output.h"

#include <memory>
#include <optional>

namespace freqcounter {

// The readings as CSV lines (csv_log.h) in a line sink: a line per frame with
// its local time, a gap line where the readings break. In a file that holds an
// earlier run, the first line of this one is a gap line at `startedAt`, so
// that no reader (nor a plot) takes the two runs for one.
class CsvOutput : public RunOutput
{
public:
    // `sink` already has its header; it is closed at Finish. `startedAt`: the
    // run's start on the wall clock.
    CsvOutput(LineSink& sink, bool periodInMicroseconds, std::chrono::nanoseconds startedAt);
    // A log of its own, opened at Begin: the file at `path`, appended to, or
    // standard output where `path` is empty.
    CsvOutput(QString path, bool periodInMicroseconds);

    // Opens the file (or writes the header on standard output) and says on
    // standard error what the user should know of it.
    [[nodiscard]] bool Begin(std::function<void()> mustEnd) override;
    void Abandon() override;

    [[nodiscard]] bool Take(const Reading& reading) override;
    [[nodiscard]] bool Break(std::chrono::nanoseconds wallTime) override;
    [[nodiscard]] bool Finish() override;
    QString ErrorText() const override { return m_sink.ErrorText(); }

private:
    bool MarkEarlierRun();
    bool WriteGap(std::chrono::nanoseconds wallTime);

    // Where the log is its own.
    std::unique_ptr<LineSink> m_ownSink;
    LineSink& m_sink;
    QString m_path;
    bool m_periodInMicroseconds = false;
    // Set while the break from an earlier run in the file is still to be marked.
    std::optional<std::chrono::nanoseconds> m_earlierRunBreak;
    LocalTimestamps m_timestamps;
    QByteArray m_time;
};

} // namespace freqcounter
