// SPDX-License-Identifier: MIT
#pragma once

#include "line_sink.h"
#include "report_format.h"
#include "run_output.h"
#include "run_record.h"
#include "stability_options.h"

#include <QStringList>

namespace freqcounter {

// The stability report as one of a run's outputs: every frame goes on the
// run's time grid in a file (RunRecord, so memory stays flat however long
// the run), and at the end the report goes to `report` and the slots to the
// export files asked for. A run can bear its loss: a readings file that
// cannot be written (a full disk) is said once on standard error, the run
// goes on, and the text report says at the end that it was left out.
class StabilityOutput : public RunOutput
{
public:
    // `folders`: where Prepare looks for a place for the record.
    StabilityOutput(const StabilityOptions& options, LineSink& report, QStringList folders = {});

    // Creates the record's file in the first of `folders` where it can (made
    // if need be). False when in none.
    [[nodiscard]] bool Open(const QStringList& folders);
    // Open in the folders given at the start.
    [[nodiscard]] bool Prepare() override { return Open(m_folders); }

    [[nodiscard]] bool Take(const Reading& reading) override;
    [[nodiscard]] bool Break(std::chrono::nanoseconds wallTime) override;
    [[nodiscard]] bool Finish() override;
    QString ErrorText() const override { return m_error; }

    stability::RunRecord& Record() { return m_record; }

private:
    const StabilityOptions& m_options;
    LineSink& m_report;
    QStringList m_folders;
    stability::RunRecord m_record;
    QString m_error;
    // Why the record was given up during the run; empty while it is kept.
    QString m_lost;
};

// Opens `record` in the first of `folders` where it can, making the folder
// first. False with the reason in `error` when in none.
bool OpenRunRecord(stability::RunRecord& record, const QStringList& folders, QString* error);

// Writes the report of `record` on `report` and the exports `options` asks
// for. False with the reason in `error`.
bool WriteStabilityReport(stability::RunRecord& record, const StabilityOptions& options,
                          LineSink& report, QString* error);
// Analyses `record` as `options` ask, the rows into `rows` (opened beside
// the record's files). False with the reason in `error`.
bool AnalyzeRecord(stability::RunRecord& record, const StabilityOptions& options,
                   stability::RowSpool& rows, stability::Report* result, QString* error);
// The report already made of `record`, its rows in `rows`, and the exports.
bool WriteAnalyzedReport(stability::RunRecord& record, const stability::Report& result,
                         const stability::RowSource& rows, const StabilityOptions& options,
                         LineSink& report, QString* error);
// The exports alone.
bool WriteExports(stability::RunRecord& record, const StabilityOptions& options, QString* error);

} // namespace freqcounter
