// SPDX-License-Identifier: MIT
#include "report_format.h"

#include "deviations.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

namespace freqcounter::stability {
namespace {

// Seven significant digits, the published test values' precision.
QString Number(double value)
{
    return QString::number(value, 'e', 6);
}

QString Method(NoiseMethod method)
{
    switch (method) {
    case NoiseMethod::Lag1Autocorrelation:
        return QStringLiteral("lag1");
    case NoiseMethod::B1Ratio:
        return QStringLiteral("b1");
    case NoiseMethod::Given:
        return QStringLiteral("given");
    case NoiseMethod::None:
        break;
    }
    return QStringLiteral("none");
}

QString Latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// "MTOT: modified total deviation", and for one computed on its own how and
// where its taus end.
QString TableTitle(Deviation deviation)
{
    const DeviationRow& row = RowOf(deviation);
    const QString title =
        DeviationName(deviation).toUpper() + QStringLiteral(": ") + Latin1(row.longName);
    if (row.family == Family::CombinedPass)
        return title;
    return title +
           QStringLiteral(" (stretch by stretch, pooled; taus: %1)").arg(Latin1(row.about.taus));
}

QString FillLine(const Report& report)
{
    if (report.filledSlots == 0)
        return QStringLiteral("Gaps are not filled (--fill-gaps N fills those of up to N slots).");
    return QStringLiteral(
               "%1 slots of gaps filled by linear interpolation of the frequency: the "
               "stretches they join count as one, so every deviation takes terms across "
               "them; a straight line adds no first or second difference of its own, which "
               "lowers ADEV, OADEV, HDEV and OHDEV under white noise and smooths MDEV and "
               "TDEV, TOTDEV reflects only at the joined stretch's ends, and the intervals "
               "count filled slots as readings.")
        .arg(report.filledSlots);
}

// What the numbers rest on, in the words the report prints them with.
QStringList Method(const Report& report)
{
    const QString confidence = QString::number(100 * report.confidence, 'g', 4);
    return {
        report.tau0Given
            ? QStringLiteral("tau0 is the sampling interval given with the readings.")
            : QStringLiteral("tau0 is the slope of time against slot fitted to all the run's "
                             "gap-free lines of readings at once. A reading goes to the slot "
                             "nearest its time on its stretch's line; a slot with no reading (a "
                             "frame out of range or that never came, a reconnect, a silence) is "
                             "a gap."),
        QStringLiteral("Gaps cut the run into stretches; no term spans a gap: ADEV and HDEV "
                       "average from each stretch's start, the overlapping ones start "
                       "everywhere inside it, TOTDEV reflects each stretch at its own ends and "
                       "uses a stretch of L slots only for m <= L/2; terms are pooled."),
        QStringLiteral("Taus stop where fewer than %1 non-overlapping averages remain.")
            .arg(MinimumAverages),
        QStringLiteral("Intervals: %1 %, chi-square on Greenhall and Riley's equivalent degrees "
                       "of freedom (TOTDEV: SP 1065's b T/tau - c, and for PM noise the "
                       "overlapping Allan one) for the noise at each tau, found by the lag-1 "
                       "autocorrelation of the phase every m slots (white PM), then of the "
                       "averages (B1 ratio under 30 averages).")
            .arg(confidence),
        FillLine(report),
    };
}

QString Tau0Line(const Report& report)
{
    if (report.tau0 > 0)
        return QStringLiteral("tau0: %1 s%2")
            .arg(QString::number(report.tau0, 'g', 6),
                 report.tau0Given ? QStringLiteral(" (given)") : QString());
    if (report.readings >= 2)
        return QStringLiteral("tau0: unknown (the readings' times do not advance: %1 readings "
                              "at one time); no deviation")
            .arg(report.readings);
    return QStringLiteral("tau0: unknown (fewer than two readings)");
}

QString Time(std::int64_t nanoseconds)
{
    return QDateTime::fromMSecsSinceEpoch(nanoseconds / 1'000'000, QTimeZone::utc())
        .toString(Qt::ISODateWithMs);
}

// Each run when there are several, and which the report leaves out.
QStringList RunLines(const Report& report)
{
    QStringList lines;
    if (report.runs.size() < 2)
        return lines;
    QStringList left;
    for (std::size_t r = 0; r < report.runs.size(); ++r) {
        const RunSummary& run = report.runs[r];
        lines << QStringLiteral("run %1: %2 to %3, tau0 %4 s, %5 readings%6")
                     .arg(r + 1)
                     .arg(Time(run.startNanoseconds), Time(run.endNanoseconds))
                     .arg(run.tau0 > 0 ? QString::number(run.tau0, 'g', 6)
                                       : QStringLiteral("unknown"))
                     .arg(run.readings)
                     .arg(run.covered ? QString() : QStringLiteral(" (left out)"));
        if (!run.covered)
            left << QString::number(r + 1);
    }
    if (!left.isEmpty())
        lines << QStringLiteral("the report covers the runs at one tau0; left out at another: "
                                "run %1 (--run N reports the runs at the tau0 of run N)")
                     .arg(left.join(QStringLiteral(", ")));
    return lines;
}

QString NoTauLine()
{
    return QStringLiteral("no tau has enough readings for a deviation");
}

// Without a tau0 or two readings there is no factor to say anything of.
bool HasEnd(const Report& report)
{
    return report.rowCount > 0 || (report.tau0 > 0 && report.readings >= 2);
}

// Why the taus end where they do.
QString EndLine(const Report& report)
{
    const QString last = report.rowCount == 0
                             ? QString()
                             : QStringLiteral("taus end at m = %1: ").arg(report.lastFactor);
    const QString cut =
        report.stretches > 1
            ? QStringLiteral("%1 %2 the readings into %3 stretches, the longest %4 slots")
                  .arg(report.stretches - 1)
                  .arg(report.stretches == 2 ? QStringLiteral("gap cuts")
                                             : QStringLiteral("gaps cut"))
                  .arg(report.stretches)
                  .arg(report.longestStretch)
            : QStringLiteral("one stretch of %1 slots").arg(report.longestStretch);
    if (report.nextFactor == 0)
        return last + QStringLiteral("every factor asked for is there (%1)").arg(cut);
    if (report.nextAverages >= MinimumAverages || report.longestStretch < 2 * report.nextFactor)
        return last + QStringLiteral("at m = %1 no stretch holds the %2 slots of a term (%3)")
                          .arg(report.nextFactor)
                          .arg(2 * report.nextFactor)
                          .arg(cut);
    return last + QStringLiteral("at m = %1 the stretches hold %2 non-overlapping averages "
                                 "(fewer than %3 end the spaced taus; %4)")
                      .arg(report.nextFactor)
                      .arg(report.nextAverages)
                      .arg(MinimumAverages)
                      .arg(cut);
}

// f0 and the plain statistics. No reading, no number: a 0 would pass for a
// measured one.
QStringList MeanLines(const Report& report)
{
    if (report.fractional && report.readings > 0)
        return {QStringLiteral("readings: fractional frequency y; the hertz column is y times "
                               "f0 = %1 Hz")
                    .arg(QString::number(report.f0, 'g', 12)),
                QStringLiteral("mean: %1, standard deviation %2, minimum %3, maximum %4")
                    .arg(Number(report.mean),
                         report.readings < 2 ? QStringLiteral("n/a (one reading)")
                                             : Number(report.standardDeviation),
                         Number(report.minimum), Number(report.maximum))};
    const QString f0 = report.f0 > 0
                           ? QStringLiteral("f0: %1 Hz").arg(QString::number(report.f0, 'f', 6))
                           : QStringLiteral("f0: n/a (no readings)");
    if (report.readings == 0)
        return {f0, QStringLiteral("mean: n/a (no readings)")};
    const QString spread = report.readings >= 2
                               ? Number(report.standardDeviation) + QStringLiteral(" Hz")
                               : QStringLiteral("n/a (one reading)");
    return {f0, QStringLiteral("mean: %1 Hz, standard deviation %2, minimum %3, maximum %4")
                    .arg(QString::number(report.mean, 'f', 6), spread,
                         QString::number(report.minimum, 'g', 12),
                         QString::number(report.maximum, 'g', 12))};
}

// Text in blocks of lines: a report of every factor is never whole in memory.
class Chunks
{
public:
    explicit Chunks(const ReportWriter& write) : m_write(write) {}
    bool Line(const QString& line)
    {
        m_pending += line.toUtf8();
        m_pending += '\n';
        return m_pending.size() < (1 << 16) || Flush();
    }
    bool Lines(const QStringList& lines)
    {
        for (const QString& line : lines) {
            if (!Line(line))
                return false;
        }
        return true;
    }
    bool Flush()
    {
        const bool written = m_pending.isEmpty() || m_write(m_pending);
        m_pending.clear();
        return written;
    }

private:
    const ReportWriter& m_write;
    QByteArray m_pending;
};

QStringList Head(const Report& report)
{
    QStringList lines;
    const QString filled =
        report.filledSlots > 0 ? QStringLiteral("%1 filled, ").arg(report.filledSlots) : QString();
    lines << QStringLiteral("slots: %1 (%2 valid readings, %3%4 gaps) in %5 %6")
                 .arg(report.slotCount)
                 .arg(report.readings)
                 .arg(filled)
                 .arg(report.slotCount - report.readings - report.filledSlots)
                 .arg(report.stretches)
                 .arg(report.stretches == 1 ? QStringLiteral("stretch")
                                            : QStringLiteral("stretches"));
    lines << Tau0Line(report);
    lines << RunLines(report);
    lines << MeanLines(report);
    for (const QString& line : Method(report))
        lines << line;
    if (report.rowCount == 0)
        lines << NoTauLine();
    if (HasEnd(report))
        lines << EndLine(report);
    return lines;
}

using PointVisit = std::function<bool(const SeriesPoint&)>;

// Each point of one deviation's series, from the rows or as computed.
bool ForEachPoint(const RowSource& rows, const ReportSeries& series, Deviation deviation,
                  const PointVisit& visit)
{
    if (IsCombined(deviation)) {
        return rows.ForEach([&](const TauRow& row) {
            return row[deviation].terms == 0 || visit(PointOf(row, deviation));
        });
    }
    for (const auto& [computed, points] : series.computed) {
        if (computed != deviation)
            continue;
        for (const SeriesPoint& point : points) {
            if (!visit(point))
                return false;
        }
    }
    return true;
}

// A table per deviation: each has its own taus, which one table across
// them could not line up.
bool Text(const Report& report, const RowSource& rows, const ReportSeries& series,
          const ReportSections& sections, Chunks& out)
{
    if (!out.Lines(Head(report)))
        return false;
    if (report.rowCount == 0)
        return out.Lines(sections.text);
    for (const Deviation deviation : series.deviations) {
        const bool head = out.Line(QString()) && out.Line(TableTitle(deviation)) &&
                          out.Line(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                                       .arg(QStringLiteral("tau_s"), 12)
                                       .arg(QStringLiteral("m"), 9)
                                       .arg(QStringLiteral("noise"), 5)
                                       .arg(QStringLiteral("terms"), 10)
                                       .arg(QStringLiteral("deviation"), 13)
                                       .arg(QStringLiteral("low"), 13)
                                       .arg(QStringLiteral("high"), 13)
                                       .arg(QStringLiteral("hertz"), 13));
        if (!head || !ForEachPoint(rows, series, deviation, [&](const SeriesPoint& p) {
                return out.Line(QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8")
                                    .arg(QString::number(p.tau, 'g', 6), 12)
                                    .arg(p.m, 9)
                                    .arg(NoiseShortName(p.noise), 5)
                                    .arg(p.terms, 10)
                                    .arg(Number(p.value), 13)
                                    .arg(Number(p.low), 13)
                                    .arg(Number(p.high), 13)
                                    .arg(Number(Hertz(report, p.value)), 13));
            }))
            return false;
    }
    return sections.text.isEmpty() || (out.Line(QString()) && out.Lines(sections.text));
}

bool Csv(const Report& report, const RowSource& rows, const ReportSeries& series,
         const ReportSections& sections, Chunks& out)
{
    if (!out.Line(CsvReportHeader()))
        return false;
    for (const Deviation deviation : series.deviations) {
        const QString name = DeviationName(deviation);
        if (!ForEachPoint(rows, series, deviation, [&](const SeriesPoint& p) {
                return out.Line(QStringList{
                    QString::number(p.tau, 'g', 10), QString::number(p.m), name,
                    QString::number(p.terms), Number(p.value), Number(p.low), Number(p.high),
                    Number(Hertz(report, p.value)), Number(Hertz(report, p.low)),
                    Number(Hertz(report, p.high)), QString::number(p.edf, 'g', 6),
                    NoiseShortName(p.noise), Method(p.noiseMethod)}
                                    .join(u','));
            }))
            return false;
    }
    return out.Lines(sections.csv);
}

QJsonObject JsonPoint(const SeriesPoint& p)
{
    return QJsonObject{
        {QStringLiteral("m"), static_cast<double>(p.m)},
        {QStringLiteral("tau_s"), p.tau},
        {QStringLiteral("value"), p.value},
        {QStringLiteral("low"), p.low},
        {QStringLiteral("high"), p.high},
        {QStringLiteral("edf"), p.edf},
        {QStringLiteral("terms"), static_cast<double>(p.terms)},
        {QStringLiteral("noise"), NoiseShortName(p.noise)},
        {QStringLiteral("noise_method"), Method(p.noiseMethod)},
    };
}

// An object's members as they stand inside it, without its braces.
QString JsonMembers(const QJsonObject& object)
{
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented).trimmed();
    text.chop(1);
    return QString::fromUtf8(text.mid(1)).trimmed();
}

// null where there is nothing to count.
QJsonValue NumberOrNull(double value, bool known)
{
    return known ? QJsonValue(value) : QJsonValue();
}

QJsonArray JsonRuns(const Report& report)
{
    QJsonArray runs;
    for (std::size_t r = 0; r < report.runs.size(); ++r) {
        const RunSummary& run = report.runs[r];
        runs.append(QJsonObject{
            {QStringLiteral("run"), static_cast<double>(r + 1)},
            {QStringLiteral("start"), Time(run.startNanoseconds)},
            {QStringLiteral("end"), Time(run.endNanoseconds)},
            {QStringLiteral("tau0_s"), run.tau0 > 0 ? QJsonValue(run.tau0) : QJsonValue()},
            {QStringLiteral("readings"), static_cast<double>(run.readings)},
            {QStringLiteral("covered"), run.covered},
        });
    }
    return runs;
}

bool Json(const Report& report, const RowSource& rows, const ReportSeries& series,
          const ReportSections& sections, Chunks& out)
{
    QJsonObject object{
        {QStringLiteral("tau0_s"), report.tau0 > 0 ? QJsonValue(report.tau0) : QJsonValue()},
        {QStringLiteral("tau0_given"), report.tau0Given},
        {QStringLiteral("f0_hz"), NumberOrNull(report.f0, report.f0 > 0)},
        // The readings' statistics (mean_hz ...) are then of y.
        {QStringLiteral("fractional"), report.fractional},
        {QStringLiteral("confidence"), report.confidence},
        {QStringLiteral("slots"), static_cast<double>(report.slotCount)},
        {QStringLiteral("readings"), static_cast<double>(report.readings)},
        {QStringLiteral("stretches"), static_cast<double>(report.stretches)},
        {QStringLiteral("filled_slots"), static_cast<double>(report.filledSlots)},
        {QStringLiteral("mean_hz"), NumberOrNull(report.mean, report.readings >= 1)},
        {QStringLiteral("standard_deviation_hz"),
         NumberOrNull(report.standardDeviation, report.readings >= 2)},
        {QStringLiteral("minimum_hz"), NumberOrNull(report.minimum, report.readings >= 1)},
        {QStringLiteral("maximum_hz"), NumberOrNull(report.maximum, report.readings >= 1)},
        {QStringLiteral("method"), QJsonArray::fromStringList(Method(report))},
        {QStringLiteral("runs"), JsonRuns(report)},
        {QStringLiteral("taus_end"), HasEnd(report) ? EndLine(report) : NoTauLine()},
    };
    for (auto it = sections.json.begin(); it != sections.json.end(); ++it)
        object.insert(it.key(), it.value());
    // The points go in one by one after the rest, so that no series is
    // ever held whole.
    QByteArray head = QJsonDocument(object).toJson(QJsonDocument::Indented).trimmed();
    head.chop(1); // the closing brace
    if (!out.Line(QString::fromUtf8(head).trimmed() + QStringLiteral(",\n    \"deviations\": {")))
        return false;
    bool firstSeries = true;
    for (const Deviation deviation : series.deviations) {
        if (!out.Line(QStringLiteral("%1        \"%2\": [")
                          .arg(firstSeries ? QString() : QStringLiteral(",\n"),
                               DeviationName(deviation))))
            return false;
        firstSeries = false;
        bool first = true;
        const bool written = ForEachPoint(rows, series, deviation, [&](const SeriesPoint& p) {
            const QString text =
                QString::fromUtf8(QJsonDocument(JsonPoint(p)).toJson(QJsonDocument::Compact));
            const bool line = out.Line(
                (first ? QStringLiteral("            ") : QStringLiteral("            ,")) + text);
            first = false;
            return line;
        });
        if (!written || !out.Line(QStringLiteral("        ]")))
            return false;
    }
    const QString after = sections.jsonAfter.isEmpty()
                              ? QString()
                              : QStringLiteral(",\n    ") + JsonMembers(sections.jsonAfter);
    return out.Line(QStringLiteral("    }") + after + QStringLiteral("\n}"));
}

// The report's own rows.
class ReportRows : public RowSource
{
public:
    explicit ReportRows(const Report& report) : m_report(report) {}
    bool ForEach(const RowSink& visit) const override
    {
        for (const TauRow& row : m_report.rows) {
            if (!visit(row))
                return false;
        }
        return true;
    }

private:
    const Report& m_report;
};

} // namespace

bool ParseReportFormat(const QString& text, ReportFormat* format)
{
    if (text == u"text")
        *format = ReportFormat::Text;
    else if (text == u"csv")
        *format = ReportFormat::Csv;
    else if (text == u"json")
        *format = ReportFormat::Json;
    else
        return false;
    return true;
}

bool ParseTauChoice(const QString& text, TauChoice* choice, QString* error)
{
    const std::array<std::pair<const char16_t*, TauSpacing>, 3> spaced{
        {{u"octave", TauSpacing::Octave},
         {u"decade", TauSpacing::Decade},
         {u"all", TauSpacing::All}}};
    for (const auto& [name, spacing] : spaced) {
        if (text == QStringView(name)) {
            *choice = {spacing, {}};
            return true;
        }
    }
    TauChoice list{TauSpacing::List, {}};
    for (const QString& item : text.split(u',')) {
        bool ok = false;
        const qint64 factor = item.trimmed().toLongLong(&ok);
        if (!ok || factor < 1 || factor > LargestFactor ||
            (!list.factors.empty() && factor <= list.factors.back())) {
            *error = QStringLiteral("taus: octave, decade, all or ascending whole factors of "
                                    "tau0 from 1 to %1 such as 1,10,100; not ")
                         .arg(LargestFactor) +
                     text;
            return false;
        }
        list.factors.push_back(factor);
    }
    *choice = std::move(list);
    return true;
}

QString CsvReportHeader()
{
    return QStringLiteral("tau_s,m,deviation,terms,value,low,high,value_hz,low_hz,high_hz,edf,"
                          "noise,noise_method");
}

bool WriteReport(const Report& report, const RowSource& rows, const ReportSeries& series,
                 const ReportSections& sections, ReportFormat format, const ReportWriter& write)
{
    Chunks out(write);
    bool written = false;
    switch (format) {
    case ReportFormat::Csv:
        written = Csv(report, rows, series, sections, out);
        break;
    case ReportFormat::Json:
        written = Json(report, rows, series, sections, out);
        break;
    case ReportFormat::Text:
        written = Text(report, rows, series, sections, out);
        break;
    }
    return written && out.Flush();
}

bool WriteReport(const Report& report, const RowSource& rows, ReportFormat format,
                 const ReportWriter& write)
{
    return WriteReport(report, rows, ReportSeries{}, ReportSections{}, format, write);
}

QString FormatReport(const Report& report, const ReportSeries& series,
                     const ReportSections& sections, ReportFormat format)
{
    QByteArray text;
    WriteReport(report, ReportRows(report), series, sections, format,
                [&text](QByteArrayView bytes) {
                    text += bytes;
                    return true;
                });
    return QString::fromUtf8(text);
}

QString FormatReport(const Report& report, ReportFormat format)
{
    return FormatReport(report, ReportSeries{}, ReportSections{}, format);
}

bool RowSpool::Open(const QString& folder)
{
    m_file = std::make_unique<QTemporaryFile>(
        QDir(folder).filePath(QStringLiteral("freqcounter-rows-XXXXXX")));
    if (!m_file->open()) {
        m_error = QStringLiteral("cannot create the report's rows file in ") + folder +
                  QStringLiteral(": ") + m_file->errorString();
        m_file.reset();
        return false;
    }
    QFile::remove(m_file->fileName());
    return true;
}

bool RowSpool::Add(const TauRow& row)
{
    m_pending.append(reinterpret_cast<const char*>(&row), sizeof(row));
    return m_pending.size() < (1 << 16) || Drain();
}

bool RowSpool::Drain()
{
    if (m_pending.isEmpty())
        return true;
    const bool written = m_file && m_file->write(m_pending) == m_pending.size();
    if (!written)
        m_error = QStringLiteral("cannot write the report's rows file: ") +
                  (m_file ? m_file->errorString() : QStringLiteral("not open"));
    m_pending.clear();
    return written;
}

bool RowSpool::Finish()
{
    return Drain() && m_file->seek(0);
}

bool RowSpool::ForEach(const RowSink& visit) const
{
    if (!m_file || !m_file->seek(0))
        return false;
    constexpr qint64 block = 512 * static_cast<qint64>(sizeof(TauRow));
    for (;;) {
        const QByteArray bytes = m_file->read(block);
        if (bytes.isEmpty())
            return m_file->atEnd();
        for (qsizetype at = 0; at + static_cast<qsizetype>(sizeof(TauRow)) <= bytes.size();
             at += static_cast<qsizetype>(sizeof(TauRow))) {
            TauRow row;
            std::memcpy(&row, bytes.constData() + at, sizeof(row));
            if (!visit(row))
                return false;
        }
    }
}

} // namespace freqcounter::stability
