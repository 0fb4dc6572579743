// SPDX-License-Identifier: MIT
#pragma once

#include "line_sink.h"
#include "log_options.h"
#include "reading_statistics.h"
#include "run_output.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace freqcounter {

// The outputs a run's options ask for, in the order every reading reaches
// them: the CSV log (unless --summary-only), the server (--influx), the
// statistics (a text report) and the stability report. Each sets itself up
// behind RunOutput; the session drives them all alike (LogSession::Open).
class RunOutputs
{
public:
    // `options` outlive this. `finding` tells, at the end, what finding the
    // frames threw away; `recordFolders`: where the stability report's record
    // may go, the first that serves.
    RunOutputs(const LogOptions& options, std::function<FrameFinding()> finding,
               const QStringList& recordFolders);
    RunOutputs(const RunOutputs&) = delete;
    RunOutputs& operator=(const RunOutputs&) = delete;

    const std::vector<std::unique_ptr<RunOutput>>& List() const { return m_outputs; }

private:
    // The statistics' and the stability report's, on standard error where
    // the log takes standard output, else on standard output.
    LineSink m_report;
    std::vector<std::unique_ptr<RunOutput>> m_outputs;
};

} // namespace freqcounter
