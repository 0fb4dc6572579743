// SPDX-License-Identifier: MIT
#pragma once

#include "stability.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace freqcounter::stability {

enum class ReportFormat
{
    Text, // a table per deviation, for people
    Csv,  // one line per deviation and tau, for scripts and plots
    Json, // the whole report as one object, a series per deviation
};

// "text", "csv" or "json"; false for anything else.
bool ParseReportFormat(const QString& text, ReportFormat* format);

// The report in `format`, one series per deviation, each on its own taus
// with its own noise types: text, a table per deviation; CSV, one line per
// deviation and tau; JSON, "deviations": {"oadev": [{"m", "tau_s", "value",
// "low", "high", "edf", "terms", "noise", "noise_method"}, ...], ...}. Every
// value has enough significant digits to be read back (deviations with 7,
// like the published test values). Text and JSON also say how tau0 was
// found, how gaps enter the deviations, where the taus stop and how the
// noise was identified.
QString FormatReport(const Report& report, ReportFormat format);

// The rows of a report, kept wherever they are.
class RowSource
{
public:
    virtual ~RowSource() = default;
    // Each row in ascending tau; false when `visit` or the reading stops.
    virtual bool ForEach(const RowSink& visit) const = 0;
};

// Takes the report's text a block at a time; false stops the writing.
using ReportWriter = std::function<bool(QByteArrayView)>;

// The deviations a report holds, in order: those of the combined pass come
// from its rows, the others as computed on their own taus.
struct ReportSeries
{
    std::vector<Deviation> deviations{CombinedDeviations.begin(), CombinedDeviations.end()};
    std::vector<std::pair<Deviation, std::vector<SeriesPoint>>> computed;
};

// What a report says beyond its head and its deviations: keys of the JSON
// object before "deviations" and after it, text lines after the tables, and
// CSV lines after the deviations' (each with its own first field).
struct ReportSections
{
    QJsonObject json;
    QJsonObject jsonAfter;
    QStringList text;
    QStringList csv;
};

// The report as FormatReport gives it, with its rows from `rows`, written
// a block at a time: memory stays flat whatever the number of rows.
bool WriteReport(const Report& report, const RowSource& rows, ReportFormat format,
                 const ReportWriter& write);
bool WriteReport(const Report& report, const RowSource& rows, const ReportSeries& series,
                 const ReportSections& sections, ReportFormat format, const ReportWriter& write);
// The same with the report's own rows, as one string.
QString FormatReport(const Report& report, const ReportSeries& series,
                     const ReportSections& sections, ReportFormat format);

// Rows kept in a file of no name in `folder`, not in memory: a report of
// every factor of a long run.
class RowSpool : public RowSource
{
public:
    [[nodiscard]] bool Open(const QString& folder);
    [[nodiscard]] bool Add(const TauRow& row);
    // After the last Add: false when the file could not be written.
    [[nodiscard]] bool Finish();
    bool ForEach(const RowSink& visit) const override;
    QString ErrorText() const { return m_error; }

private:
    bool Drain();
    static_assert(std::is_trivially_copyable_v<TauRow>);
    std::unique_ptr<QTemporaryFile> m_file;
    QByteArray m_pending;
    QString m_error;
};

// "octave", "decade", "all" or a list of factors of tau0 ("1,10,100");
// false with the reason in `error` for anything else.
bool ParseTauChoice(const QString& text, TauChoice* choice, QString* error);

// The CSV's first line:
// tau_s,m,deviation,terms,value,low,high,value_hz,low_hz,high_hz,edf,noise,noise_method
QString CsvReportHeader();

} // namespace freqcounter::stability
