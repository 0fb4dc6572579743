// SPDX-License-Identifier: MIT
#include "stability_output.h"

#include "standard_error.h"

#include "extended.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <utility>

namespace freqcounter {

StabilityOutput::StabilityOutput(const StabilityOptions& options, LineSink& report,
                                 QStringList folders)
    : m_options(options), m_report(report), m_folders(std::move(folders))
{
}

bool StabilityOutput::Open(const QStringList& folders)
{
    return OpenRunRecord(m_record, folders, &m_error);
}

bool StabilityOutput::Take(const Reading& reading)
{
    if (m_lost.isEmpty() && !m_record.Take(reading)) {
        m_lost = m_record.ErrorText();
        ReportOnStandardError(QStringLiteral("no stability report for this run: ") + m_lost +
                              QStringLiteral("; the log goes on."));
    }
    return true;
}

bool StabilityOutput::Break(std::chrono::nanoseconds)
{
    m_record.Break();
    return true;
}

bool StabilityOutput::Finish()
{
    // The last readings reach the file only now: a file that cannot take
    // them costs the report, as during the run, and not the run.
    stability::RowSpool rows;
    stability::Report result;
    if (m_lost.isEmpty() && !AnalyzeRecord(m_record, m_options, rows, &result, &m_lost))
        ReportOnStandardError(QStringLiteral("no stability report for this run: ") + m_lost + u'.');
    if (m_lost.isEmpty())
        return m_options.extended.Asked()
                   ? WriteStabilityReport(m_record, m_options, m_report, &m_error)
                   : WriteAnalyzedReport(m_record, result, rows, m_options, m_report, &m_error);
    // A CSV or JSON report stays empty rather than half there; standard
    // error has said why.
    if (m_options.format != stability::ReportFormat::Text)
        return true;
    if (m_report.WriteLine((QStringLiteral("no stability report: ") + m_lost + u'\n').toUtf8()))
        return true;
    m_error = m_report.ErrorText();
    return false;
}

bool OpenRunRecord(stability::RunRecord& record, const QStringList& folders, QString* error)
{
    *error = QStringLiteral("no folder for the readings file");
    for (const QString& folder : folders) {
        if (!QDir().mkpath(folder))
            *error = QStringLiteral("cannot make the folder ") + folder +
                     QStringLiteral(" for the readings file");
        else if (record.Open(folder))
            return true;
        else
            *error = record.ErrorText();
    }
    return false;
}

bool AnalyzeRecord(stability::RunRecord& record, const StabilityOptions& options,
                   stability::RowSpool& rows, stability::Report* result, QString* error)
{
    // The rows go through a file: every factor of a long run is a great
    // many of them.
    if (!rows.Open(record.Folder())) {
        *error = rows.ErrorText();
        return false;
    }
    if (!record.Analyze(options.analysis, result,
                        [&rows](const stability::TauRow& row) { return rows.Add(row); })) {
        *error = record.ErrorText().isEmpty() ? rows.ErrorText() : record.ErrorText();
        return false;
    }
    if (!rows.Finish()) {
        *error = rows.ErrorText();
        return false;
    }
    return true;
}

namespace {

// --from and --to as seconds from the first slot.
bool ResolveRange(const ExtendedCommandOptions& asked,
                  const std::optional<std::chrono::nanoseconds>& start,
                  stability::ExtendedOptions* extended, QString* error)
{
    const auto seconds = [&](const RangeTime& time, const char* option,
                             std::optional<double>* out) {
        if (!time.wall) {
            *out = time.seconds;
            return true;
        }
        if (!start) {
            *error = QStringLiteral("--%1 as a time needs the run's start, which this record "
                                    "does not know: give seconds from the start")
                         .arg(QLatin1String(option));
            return false;
        }
        *out = std::chrono::duration<double>(*time.wall - *start).count();
        return true;
    };
    return (!asked.from || seconds(*asked.from, "from", &extended->from)) &&
           (!asked.to || seconds(*asked.to, "to", &extended->to));
}

// The CSV report's lines of the deviations chosen only.
QString ChosenCsv(const QString& csv, const stability::DeviationChoice& choice)
{
    QStringList kept;
    const QStringList lines = csv.split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString name = lines[i].section(u',', 2, 2);
        const bool chosen = std::any_of(
            choice.combined.begin(), choice.combined.end(),
            [&](stability::Deviation d) { return stability::DeviationName(d) == name; });
        if (i == 0 || chosen)
            kept << lines[i];
    }
    return kept.join(u'\n') + u'\n';
}

// The text report's head and the tables of the deviations chosen only.
QString ChosenText(const QString& text, const stability::DeviationChoice& choice)
{
    QStringList kept;
    for (const QString& block : text.split(QStringLiteral("\n\n"))) {
        const QString name = block.section(u':', 0, 0).toLower();
        bool table = false;
        bool chosen = false;
        for (const stability::Deviation d : stability::AllDeviations) {
            if (stability::DeviationName(d) == name) {
                table = true;
                chosen = std::find(choice.combined.begin(), choice.combined.end(), d) !=
                         choice.combined.end();
            }
        }
        if (!table || chosen)
            kept << block;
    }
    return kept.join(QStringLiteral("\n\n"));
}

// The report with what it holds beyond the seven: the slots in memory, 8
// bytes each, for the drift, the outliers and the stretch deviations.
bool WriteExtendedReport(stability::RunRecord& record, const StabilityOptions& options,
                         LineSink& report, QString* error)
{
    std::vector<double> hertz;
    double tau0 = 0;
    std::optional<std::chrono::nanoseconds> start;
    if (!record.Frequencies(options.analysis, &hertz, &tau0, &start)) {
        *error = record.ErrorText();
        return false;
    }
    const ExtendedCommandOptions& asked = options.extended;
    stability::ExtendedOptions extended = asked.extended;
    if (!ResolveRange(asked, start, &extended, error))
        return false;
    if (asked.dynamicWindow > 0 && tau0 > 0) {
        const double step = asked.dynamicStep > 0 ? asked.dynamicStep : asked.dynamicWindow / 2;
        extended.dynamicWindow =
            std::max<std::int64_t>(2, std::llround(asked.dynamicWindow / tau0));
        extended.dynamicStep = std::max<std::int64_t>(1, std::llround(step / tau0));
    }
    stability::ExtendedReport result;
    if (!(tau0 > 0)) {
        result.report = stability::Analyze(hertz, 1, options.analysis);
        result.deviations = extended.deviations;
    } else if (!stability::AnalyzeExtended(std::move(hertz), tau0, options.analysis, extended,
                                           &result, error)) {
        return false;
    }
    QString text;
    switch (options.format) {
    case stability::ReportFormat::Json:
        text = stability::FormatExtendedJson(result);
        break;
    case stability::ReportFormat::Csv:
        text =
            ChosenCsv(stability::FormatReport(result.report, options.format), result.deviations) +
            stability::FormatExtendedCsv(result);
        break;
    case stability::ReportFormat::Text:
        text =
            ChosenText(stability::FormatReport(result.report, options.format), result.deviations) +
            u'\n' + stability::FormatExtendedText(result);
        break;
    }
    if (!report.WriteLine(text.toUtf8())) {
        *error = report.ErrorText();
        return false;
    }
    return true;
}

} // namespace

bool WriteStabilityReport(stability::RunRecord& record, const StabilityOptions& options,
                          LineSink& report, QString* error)
{
    if (options.extended.Asked())
        return WriteExtendedReport(record, options, report, error) &&
               WriteExports(record, options, error);
    stability::RowSpool rows;
    stability::Report result;
    return AnalyzeRecord(record, options, rows, &result, error) &&
           WriteAnalyzedReport(record, result, rows, options, report, error);
}

bool WriteAnalyzedReport(stability::RunRecord& record, const stability::Report& result,
                         const stability::RowSource& rows, const StabilityOptions& options,
                         LineSink& report, QString* error)
{
    const bool written =
        stability::WriteReport(result, rows, options.format,
                               [&report](QByteArrayView text) { return report.WriteLine(text); });
    if (!written) {
        *error = report.ErrorText().isEmpty() ? QStringLiteral("cannot read the report's rows back")
                                              : report.ErrorText();
        return false;
    }
    return WriteExports(record, options, error);
}

bool WriteExports(stability::RunRecord& record, const StabilityOptions& options, QString* error)
{
    if (!options.exportFrequency.isEmpty() &&
        !record.ExportFrequency(options.exportFrequency, options.analysis)) {
        *error = record.ErrorText();
        return false;
    }
    if (!options.exportPhase.isEmpty() &&
        !record.ExportPhase(options.exportPhase, options.analysis)) {
        *error = record.ErrorText();
        return false;
    }
    return true;
}

} // namespace freqcounter
