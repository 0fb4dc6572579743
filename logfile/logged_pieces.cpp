// SPDX-License-Identifier: MIT
#include "logged_pieces.h"

#include "parallel_for.h"
#include "text_lines.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace freqcounter {
namespace {

// A round's pieces hold about 16 MiB of text and 5 MiB of entries.
constexpr qsizetype PieceBytes = 1 << 20;
constexpr std::size_t PiecesARound = 16;

// The lines of a piece into its entries. The first line of the file is the header.
class PieceParser
{
public:
    PieceParser(const QString& path, bool fileStart, LineFaults faults, LoggedPiece& piece)
        : m_path(path), m_fileStart(fileStart), m_faults(faults), m_piece(piece)
    {
    }

    // False when the piece stops at this line.
    bool Line(QByteArrayView line, std::int64_t offset);

private:
    bool Fault(const LoggedLine& parsed, QByteArrayView line, std::int64_t offset);

    const QString& m_path;
    bool m_fileStart;
    LineFaults m_faults;
    LoggedPiece& m_piece;
};

bool PieceParser::Line(QByteArrayView line, std::int64_t offset)
{
    ++m_piece.lines;
    const LoggedLine parsed = ParseLoggedLine(line, m_fileStart && m_piece.lines == 1);
    if (parsed.kind == LoggedLine::Kind::Refused ||
        (!parsed.tidy && m_faults == LineFaults::MarkUnreadable))
        return Fault(parsed, line, offset);
    switch (parsed.kind) {
    case LoggedLine::Kind::Header:
        ++m_piece.runs;
        m_piece.entries.push_back({0, parsed.periodInMicroseconds ? 1u : 0u, LoggedEntry::Run});
        return true;
    case LoggedLine::Kind::Gap:
        ++m_piece.gapLines;
        m_piece.entries.push_back({parsed.nanoseconds, 0, LoggedEntry::Gap});
        return true;
    case LoggedLine::Kind::Reading:
    case LoggedLine::Kind::OutOfRange:
        break;
    case LoggedLine::Kind::Refused:
        return false;
    }
    const bool valid = parsed.kind == LoggedLine::Kind::Reading;
    ++m_piece.frames;
    if (!valid)
        ++m_piece.outOfRange;
    m_piece.entries.push_back({parsed.nanoseconds, valid || parsed.tidy ? parsed.count : Count{0},
                               valid ? LoggedEntry::Reading : LoggedEntry::OutOfRange});
    return true;
}

bool PieceParser::Fault(const LoggedLine& parsed, QByteArrayView line, std::int64_t offset)
{
    if (m_faults == LineFaults::MarkUnreadable) {
        m_piece.entries.push_back(
            {offset, static_cast<Count>(m_piece.lines), LoggedEntry::Unreadable});
        return true;
    }
    m_piece.refused = true;
    m_piece.refusedAt = m_piece.lines;
    if (line.endsWith('\r'))
        line.chop(1);
    if (parsed.fault == LoggedLine::Fault::Header) {
        m_piece.why = HeaderFault(
            m_fileStart && m_piece.lines == 1 ? WithoutByteOrderMark(line) : line, m_path);
    } else {
        m_piece.numbered = true;
        m_piece.why = FaultText(parsed, line);
    }
    return false;
}

// Parses the pieces [first, first + count) of `text` (whole lines each,
// `bounds` their starts and the end) on up to `threads` threads.
void ParsePieces(QByteArrayView text, const std::vector<qsizetype>& bounds, std::size_t first,
                 std::size_t count, bool startsFile, const QString& path, LineFaults faults,
                 int threads, std::vector<LoggedPiece>& pieces)
{
    // The entries' room is kept from round to round.
    pieces.resize(count);
    for (LoggedPiece& piece : pieces) {
        std::vector<LoggedEntry> entries = std::move(piece.entries);
        entries.clear();
        piece = LoggedPiece{};
        piece.entries = std::move(entries);
    }
    ParallelFor(count, threads, [&](std::size_t i) {
        const std::size_t at = first + i;
        PieceParser parser(path, startsFile && at == 0, faults, pieces[i]);
        pieces[i].entries.reserve(static_cast<std::size_t>(bounds[at + 1] - bounds[at]) / 32);
        const char* line = text.data() + bounds[at];
        const char* const end = text.data() + bounds[at + 1];
        while (line < end) {
            const auto* newline = static_cast<const char*>(
                std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
            if (!parser.Line(QByteArrayView(line, newline), line - text.data()))
                break;
            line = newline + 1;
        }
    });
}

// The starts of pieces of about PieceBytes of whole lines in `text`, and the
// end of its last whole line.
std::vector<qsizetype> PieceBounds(QByteArrayView text)
{
    const qsizetype whole = text.lastIndexOf('\n') + 1;
    std::vector<qsizetype> bounds{0};
    while (bounds.back() < whole) {
        const qsizetype next = bounds.back() + PieceBytes;
        bounds.push_back(next >= whole ? whole : text.indexOf('\n', next) + 1);
    }
    return bounds;
}

} // namespace

bool ParseLoggedText(QByteArrayView text, bool startsFile, const QString& path, LineFaults faults,
                     int threads, const std::function<bool(const LoggedPiece&)>& join)
{
    const std::vector<qsizetype> bounds = PieceBounds(text);
    const std::size_t total = bounds.size() - 1;
    const auto round = [&](std::size_t first, std::vector<LoggedPiece>& pieces) {
        ParsePieces(text, bounds, first, std::min(PiecesARound, total - first), startsFile, path,
                    faults, threads, pieces);
    };
    std::vector<LoggedPiece> current;
    std::vector<LoggedPiece> next;
    if (total > 0)
        round(0, current);
    for (std::size_t first = 0; first < total; first += PiecesARound) {
        std::thread ahead;
        const bool refused = std::any_of(current.begin(), current.end(),
                                         [](const LoggedPiece& piece) { return piece.refused; });
        if (first + PiecesARound < total && !refused)
            ahead = std::thread([&] { round(first + PiecesARound, next); });
        bool joined = true;
        for (const LoggedPiece& piece : current) {
            if (!(joined = join(piece) && !piece.refused))
                break;
        }
        if (ahead.joinable())
            ahead.join();
        if (!joined)
            return false;
        std::swap(current, next);
    }
    return true;
}

} // namespace freqcounter
