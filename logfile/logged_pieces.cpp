// SPDX-License-Identifier: MIT
#include "logged_pieces.h"

#include "parallel_for.h"
#include "text_lines.h"

#include <cstring>

namespace freqcounter {
namespace {

// Small enough that the threads finish a mapped block of the file nearly
// together; a piece's entries are about a third of its text.
constexpr qsizetype PieceBytes = 256 << 10;
// Pieces parsed ahead of the one being taken, per thread: the room for
// their entries is kept and bounds the memory.
constexpr std::size_t PiecesAheadPerThread = 4;
// Parsers waiting for room are woken a few slots at a time, not at each piece
// taken: a wake of every parser for each piece cost more than the parsing.
constexpr std::size_t WakeEvery = 8;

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
    LogTimestampParser m_times;
};

bool PieceParser::Line(QByteArrayView line, std::int64_t offset)
{
    ++m_piece.lines;
    const LoggedLine parsed = ParseLoggedLine(line, m_fileStart && m_piece.lines == 1, m_times);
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

// Parses the lines [begin, end) of `text` into `piece`, the file's first
// line among them when `startsFile`.
void ParsePiece(QByteArrayView text, qsizetype begin, qsizetype end, bool startsFile,
                const QString& path, LineFaults faults, LoggedPiece& piece)
{
    // The entries' room is kept from piece to piece.
    std::vector<LoggedEntry> entries = std::move(piece.entries);
    entries.clear();
    piece = LoggedPiece{};
    piece.entries = std::move(entries);
    piece.entries.reserve(static_cast<std::size_t>(end - begin) / 32);
    PieceParser parser(path, startsFile, faults, piece);
    const char* line = text.data() + begin;
    const char* const stop = text.data() + end;
    while (line < stop) {
        const auto* newline = static_cast<const char*>(
            std::memchr(line, '\n', static_cast<std::size_t>(stop - line)));
        if (!parser.Line(QByteArrayView(line, newline), line - text.data()))
            break;
        line = newline + 1;
    }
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

struct LoggedPieceParser::Slot
{
    LoggedPiece piece;
    std::size_t done = 0; // 1 + the piece parsed into it; under m_lock
};

LoggedPieceParser::LoggedPieceParser(const QString& path, LineFaults faults, int threads)
    : m_path(path), m_faults(faults), m_threads(WorkerThreads(threads)),
      m_slots(static_cast<std::size_t>(m_threads) * PiecesAheadPerThread)
{
}

LoggedPieceParser::~LoggedPieceParser()
{
    {
        const std::lock_guard lock(m_lock);
        m_quit = true;
        ++m_generation;
    }
    m_parsersWake.notify_all();
    for (std::thread& parser : m_parsers)
        parser.join();
}

bool LoggedPieceParser::Parse(QByteArrayView text, bool startsFile,
                              const std::function<bool(const LoggedPiece&)>& join)
{
    {
        const std::lock_guard lock(m_lock);
        m_text = text;
        m_bounds = PieceBounds(text);
        m_startsFile = startsFile;
        m_total = m_bounds.size() - 1;
        m_next = 0;
        m_joined = 0;
        m_stop = false;
        m_idle = 0;
        for (Slot& slot : m_slots)
            slot.done = 0;
        ++m_generation;
    }
    while (m_parsers.size() < static_cast<std::size_t>(m_threads))
        m_parsers.emplace_back([this] { Run(); });
    m_parsersWake.notify_all();
    bool joined = true;
    for (std::size_t i = 0; i < m_total && joined; ++i) {
        Slot& slot = m_slots[i % m_slots.size()];
        {
            std::unique_lock lock(m_lock);
            if (slot.done != i + 1) {
                // The piece may wait for room that only this thread's taking made.
                if (m_waitingForRoom > 0)
                    m_parsersWake.notify_all();
                m_joinerWaitsFor = i + 1;
                m_joinerWake.wait(lock, [&] { return slot.done == i + 1; });
                m_joinerWaitsFor = 0;
            }
        }
        // The piece is this thread's until m_joined passes it.
        joined = join(slot.piece) && !slot.piece.refused;
        const std::lock_guard lock(m_lock);
        m_joined = i + 1;
        if (m_waitingForRoom > 0 && (i + 1) % WakeEvery == 0)
            m_parsersWake.notify_all();
    }
    std::unique_lock lock(m_lock);
    m_stop = true;
    m_parsersWake.notify_all();
    m_joinerWaitsForIdle = true;
    m_joinerWake.wait(lock, [this] { return m_idle == static_cast<std::size_t>(m_threads); });
    m_joinerWaitsForIdle = false;
    return joined;
}

// A parser: each block's pieces as it comes, until the parser ends.
void LoggedPieceParser::Run()
{
    std::size_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            m_parsersWake.wait(lock, [&] { return m_generation != seen; });
            seen = m_generation;
            if (m_quit)
                return;
        }
        ParseAll();
        const std::lock_guard lock(m_lock);
        ++m_idle;
        if (m_joinerWaitsForIdle)
            m_joinerWake.notify_one();
    }
}

void LoggedPieceParser::ParseAll()
{
    const std::size_t room = m_slots.size();
    for (;;) {
        std::size_t i = 0;
        {
            std::unique_lock lock(m_lock);
            i = m_next++;
            // A slot is free again once the piece it held last has been taken.
            const auto ready = [&] { return m_stop || i >= m_total || m_joined + room > i; };
            if (!ready()) {
                ++m_waitingForRoom;
                m_parsersWake.wait(lock, ready);
                --m_waitingForRoom;
            }
            if (m_stop || i >= m_total)
                return;
        }
        Slot& slot = m_slots[i % room];
        ParsePiece(m_text, m_bounds[i], m_bounds[i + 1], m_startsFile && i == 0, m_path, m_faults,
                   slot.piece);
        const std::lock_guard lock(m_lock);
        slot.done = i + 1;
        if (m_joinerWaitsFor == i + 1)
            m_joinerWake.notify_one();
    }
}

bool ParseLoggedText(QByteArrayView text, bool startsFile, const QString& path, LineFaults faults,
                     int threads, const std::function<bool(const LoggedPiece&)>& join)
{
    LoggedPieceParser parser(path, faults, threads);
    return parser.Parse(text, startsFile, join);
}

} // namespace freqcounter
