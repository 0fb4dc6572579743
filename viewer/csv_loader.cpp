// SPDX-License-Identifier: MIT
#include "csv_loader.h"

#include "log_line.h"
#include "logged_pieces.h"
#include "text_lines.h"

#include <QElapsedTimer>

#include <chrono>

namespace freqcounter::viewer {
namespace {

// How often the series so far is handed on while a file is read.
constexpr std::chrono::milliseconds ProgressInterval{250};

// The entries of the pieces of one block of text, into the series in file order.
class PieceTaker
{
public:
    PieceTaker(LoadedLog& loaded, qint64 told) : m_loaded(loaded), m_told(told) {}

    // What an entry's fields hold depends on its kind: `count` is the reading for Reading and
    // OutOfRange, a flag for Run, and a line number within the piece for Unreadable.
    void Take(const LoggedPiece& piece, QByteArrayView text)
    {
        ReadingSeries& series = m_loaded.series;
        for (const LoggedEntry& entry : piece.entries) {
            switch (entry.kind) {
            case LoggedEntry::Reading:
                series.AddReading(SecondsSinceEpoch(entry.nanoseconds), entry.count);
                break;
            case LoggedEntry::OutOfRange:
                series.AddOutOfRange(SecondsSinceEpoch(entry.nanoseconds), entry.count);
                break;
            case LoggedEntry::Gap:
                series.AddGap(SecondsSinceEpoch(entry.nanoseconds));
                break;
            case LoggedEntry::Run:
                series.AddRun(entry.count == 1);
                break;
            case LoggedEntry::Unreadable:
                Unreadable(entry, text);
                break;
            }
        }
        m_loaded.lines += piece.lines;
    }

private:
    void Unreadable(const LoggedEntry& entry, QByteArrayView text)
    {
        m_loaded.series.AddUnreadable();
        const qint64 number = m_loaded.lines + entry.count;
        if (m_loaded.firstUnreadableLine == 0)
            m_loaded.firstUnreadableLine = number;
        if (m_loaded.unreadable.size() >= m_told)
            return;
        // For this kind `nanoseconds` is no time but where the line starts in `text`. A newline
        // must follow it there, and the line is copied because `text` is only a view.
        QByteArrayView line = text.sliced(entry.nanoseconds);
        line = line.first(line.indexOf('\n'));
        m_loaded.unreadable.append({number, line.toByteArray()});
    }

    LoadedLog& m_loaded;
    qint64 m_told = 0;
};

} // namespace

bool LoadLoggedCsv(const QString& path, const std::atomic<bool>& stop, qint64 told,
                   const std::function<void(const ReadingSeries&)>& progress, LoadedLog* loaded,
                   QString* error)
{
    // `loaded` is added to and not reset here, so it must come in empty for line numbers and bytes
    // to count from the file's start.
    PieceTaker taker(*loaded, told);
    LoggedPieceParser parser(path, LineFaults::MarkUnreadable, 0);
    QElapsedTimer sinceProgress;
    bool startsFile = true;
    const auto block = [&](QByteArrayView text) {
        const auto join = [&](const LoggedPiece& piece) {
            // Looked at before each piece, so a piece is added whole or not at all.
            if (stop)
                return false;
            taker.Take(piece, text);
            // The timer is not valid until its first start(), so the first piece is told at once.
            // Restarting it after progress() returns leaves a full interval between calls, however
            // slow the callback is.
            if (!sinceProgress.isValid() || sinceProgress.elapsed() >= ProgressInterval.count()) {
                progress(loaded->series);
                sinceProgress.start();
            }
            return true;
        };
        const bool taken = parser.Parse(text, startsFile, join);
        startsFile = false;
        loaded->bytes += text.size();
        return taken;
    };
    QByteArray rest;
    error->clear();
    // Copied, not mapped: a followed log may be cut by another program meanwhile.
    return ReadTextBlocks(path, block, &rest, error, TextAccess::Copied) && !stop;
}

} // namespace freqcounter::viewer
