// SPDX-License-Identifier: MIT
#include "csv_reader.h"

#include "file_names.h"
#include "logged_pieces.h"
#include "text_lines.h"

#include <QByteArray>

namespace freqcounter {
namespace {

// Hands the pieces' entries to the record in file order, and their counts to
// the summary; a refusal after the entries before it.
class PieceJoiner
{
public:
    PieceJoiner(const QString& path, stability::RunRecord& record, CsvReadSummary& summary)
        : m_path(path), m_record(record), m_summary(summary)
    {
    }

    bool Join(const LoggedPiece& piece, QString* error)
    {
        for (const LoggedEntry& entry : piece.entries) {
            if (entry.kind == LoggedEntry::Run || entry.kind == LoggedEntry::Gap) {
                m_record.Break();
                continue;
            }
            const std::chrono::nanoseconds at(entry.nanoseconds);
            if (!m_record.Take(
                    {entry.kind == LoggedEntry::Reading ? entry.count : Count{0}, at, at})) {
                *error = m_record.ErrorText();
                return false;
            }
        }
        m_summary.frames += piece.frames;
        m_summary.outOfRange += piece.outOfRange;
        m_summary.gapLines += piece.gapLines;
        m_summary.runs += piece.runs;
        if (piece.refused) {
            *error = piece.numbered ? m_path + u':' + QString::number(m_lines + piece.refusedAt) +
                                          QStringLiteral(": ") + piece.why
                                    : piece.why;
            return false;
        }
        m_lines += piece.lines;
        return true;
    }
    qint64 Lines() const { return m_lines; }

private:
    const QString& m_path;
    stability::RunRecord& m_record;
    CsvReadSummary& m_summary;
    qint64 m_lines = 0;
};

} // namespace

bool ReadLoggedCsv(const QString& path, stability::RunRecord& record, CsvReadSummary* summary,
                   QString* error, int threads)
{
    // The name as a message shows it: a byte that is not UTF-8 as U+FFFD.
    const QString shown = PrintableFileName(path);
    PieceJoiner joiner(shown, record, *summary);
    QByteArray pending;
    bool startsFile = true;
    LoggedPieceParser parser(shown, LineFaults::Refuse, threads);
    const auto block = [&](QByteArrayView lines) {
        const bool joined = parser.Parse(
            lines, startsFile, [&](const LoggedPiece& piece) { return joiner.Join(piece, error); });
        startsFile = false;
        return joined;
    };
    if (!ReadTextBlocks(path, block, &pending, error))
        return false;
    if (joiner.Lines() == 0) {
        *error = shown + QStringLiteral(": no whole line, not a CSV that freqcounter-log writes");
        return false;
    }
    // A run cut short (a crash, a full disk) may end in half a line.
    if (!pending.isEmpty())
        ++summary->cutLines;
    record.Break();
    return true;
}

} // namespace freqcounter
