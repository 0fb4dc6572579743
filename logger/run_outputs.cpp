// SPDX-License-Identifier: MIT
#include "run_outputs.h"

#include "csv_output.h"
#include "influx_output.h"
#include "log_session.h"
#include "spool.h"
#include "stability_output.h"
#include "statistics_output.h"

#include <QProcessEnvironment>

#include <utility>

namespace freqcounter {
namespace {

InfluxOutput::Settings InfluxSettings(const LogOptions& options)
{
    const QString device = LogSession::DeviceTag(options);
    const QString root = options.spoolRoot.isEmpty()
                             ? DefaultSpoolRoot(QProcessEnvironment::systemEnvironment())
                             : options.spoolRoot;
    QList<line_protocol::Tag> tags = options.tags;
    tags.prepend({QStringLiteral("device"), device});
    return {options.influxUrl, options.influxAuthFile, root + u'/' + Spool::FolderName(device),
            tags, options.influxRequired};
}

} // namespace

RunOutputs::RunOutputs(const LogOptions& options, std::function<FrameFinding()> finding,
                       const QStringList& recordFolders)
{
    if (options.summaryOnly || !options.outputPath.isEmpty())
        m_report.UseStandardOutput();
    else
        m_report.UseStandardError();
    if (!options.summaryOnly)
        m_outputs.push_back(
            std::make_unique<CsvOutput>(options.outputPath, options.periodInMicroseconds));
    if (!options.influxUrl.isEmpty())
        m_outputs.push_back(std::make_unique<InfluxOutput>(InfluxSettings(options)));
    // The head of the report in text; a CSV or JSON report is the stability
    // report alone, for a script to read whole.
    if (options.stability.format == stability::ReportFormat::Text)
        m_outputs.push_back(std::make_unique<StatisticsOutput>(m_report, std::move(finding)));
    m_outputs.push_back(
        std::make_unique<StabilityOutput>(options.stability, m_report, recordFolders));
}

} // namespace freqcounter
