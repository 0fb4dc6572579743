// SPDX-License-Identifier: MIT
#include "csv_output.h"

#include "csv_log.h"
#include "no_data_watch.h"
#include "standard_error.h"

#include <utility>

namespace freqcounter {

CsvOutput::CsvOutput(LineSink& sink, bool periodInMicroseconds, std::chrono::nanoseconds startedAt)
    : m_sink(sink), m_periodInMicroseconds(periodInMicroseconds)
{
    if (sink.HoldsEarlierLines())
        m_earlierRunBreak = startedAt;
}

CsvOutput::CsvOutput(QString path, bool periodInMicroseconds)
    : m_ownSink(std::make_unique<LineSink>()), m_sink(*m_ownSink), m_path(std::move(path)),
      m_periodInMicroseconds(periodInMicroseconds)
{
}

bool CsvOutput::Begin(std::function<void()> /*mustEnd*/)
{
    m_sink.OnBlocked(NoDataWatch::DefaultLimit, [this] {
        ReportOnStandardError(
            QStringLiteral("%1 has taken nothing for %2 s: the output is blocked (is its reader "
                           "stuck?). No readings are taken until it moves.")
                .arg(m_sink.Name(),
                     QString::number(
                         std::chrono::duration_cast<std::chrono::seconds>(NoDataWatch::DefaultLimit)
                             .count())));
    });
    const QByteArray header = CsvHeader(m_periodInMicroseconds);
    if (m_path.isEmpty()) {
        m_sink.UseStandardOutput();
        if (!m_sink.WriteLine(header))
            return false;
    } else if (!m_sink.OpenFile(m_path, header)) {
        return false;
    }
    if (!m_sink.Notice().isEmpty())
        ReportOnStandardError(m_sink.Notice());
    if (m_sink.HoldsEarlierLines())
        m_earlierRunBreak = WallClockNow();
    return true;
}

void CsvOutput::Abandon()
{
    // Lines are written whole: what is there stays a log, if a short one.
    (void)m_sink.Close();
}

// Marked with the first line of this run: a run that logs nothing leaves the
// file as it was.
bool CsvOutput::MarkEarlierRun()
{
    if (!m_earlierRunBreak)
        return true;
    const auto at = *std::exchange(m_earlierRunBreak, std::nullopt);
    return WriteGap(at);
}

bool CsvOutput::Take(const Reading& reading)
{
    if (!MarkEarlierRun())
        return false;
    m_time.clear();
    m_timestamps.Append(m_time, reading.wallTime);
    return m_sink.WriteLine(CsvLine(m_time, reading.count, m_periodInMicroseconds));
}

bool CsvOutput::Break(std::chrono::nanoseconds wallTime)
{
    // A break before any reading is the mark itself.
    m_earlierRunBreak.reset();
    return WriteGap(wallTime);
}

bool CsvOutput::WriteGap(std::chrono::nanoseconds wallTime)
{
    m_time.clear();
    m_timestamps.Append(m_time, wallTime);
    return m_sink.WriteLine(CsvGapLine(m_time));
}

bool CsvOutput::Finish()
{
    return m_sink.Close();
}

} // namespace freqcounter
