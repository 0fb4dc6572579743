// SPDX-License-Identifier: MIT
#include "csv_reader.h"

#include "count_frame.h"
#include "file_names.h"
#include "parallel_for.h"
#include "text_lines.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

namespace freqcounter {
namespace {

const QList<QByteArray> Columns{"time", "count", "frequency_hz", "period_ms", "valid"};

// Refuses a first line that is not freqcounter-log's header, naming the
// columns it lacks.
bool CheckHeader(QByteArrayView line, const QString& path, QString* error)
{
    const QList<QByteArray> got = line.toByteArray().trimmed().split(',');
    QList<QByteArray> expected = Columns;
    if (got.value(3) == "period_us")
        expected[3] = "period_us";
    if (got == expected)
        return true;
    QStringList missing;
    for (const QByteArray& column : expected) {
        if (!got.contains(column) && !(column == "period_ms" && got.contains("period_us")))
            missing << QString::fromLatin1(column);
    }
    *error = path + QStringLiteral(": not a CSV that freqcounter-log writes: ") +
             (missing.isEmpty() ? QStringLiteral("its columns are not time,count,frequency_hz,"
                                                 "period_ms (or period_us),valid in that order")
                                : QStringLiteral("its first line lacks the column(s) ") +
                                      missing.join(QStringLiteral(", ")));
    return false;
}

} // namespace

namespace {

// What one piece of a file's lines holds for the record, in order.
struct Entry
{
    enum Kind : std::uint8_t
    {
        Valid,
        OutOfRange,
        Break,
    };
    std::int64_t nanoseconds = 0;
    Count count = 0;
    Kind kind = Valid;
};

// A piece of whole lines, parsed on its own: its entries, its counts, and
// the line it stopped at when it refused one.
struct Piece
{
    std::vector<Entry> entries;
    CsvReadSummary summary;
    qint64 lines = 0;
    bool refused = false;
    bool numbered = false; // the refusal still needs "PATH:LINE: " before it
    qint64 refusedAt = 0;  // its line, counted within the piece
    QString why;
};

// The lines of a piece. The first line of the file is the header.
class LineParser
{
public:
    LineParser(const QString& path, bool fileStart, Piece& piece)
        : m_path(path), m_fileStart(fileStart), m_piece(piece)
    {
    }

    bool Line(QByteArrayView line);

private:
    bool Refuse(const QString& why)
    {
        m_piece.refused = true;
        m_piece.numbered = true;
        m_piece.refusedAt = m_piece.lines;
        m_piece.why = why;
        return false;
    }
    bool Frame(QByteArrayView time, QByteArrayView count, bool valid);

    const QString& m_path;
    bool m_fileStart;
    Piece& m_piece;
    LogTimestampParser m_times;
};

bool LineParser::Line(QByteArrayView line)
{
    ++m_piece.lines;
    const bool first = m_fileStart && m_piece.lines == 1;
    if (line.endsWith('\r'))
        line.chop(1);
    if (first)
        line = WithoutByteOrderMark(line);
    if (first || (line.startsWith('t') && line.startsWith("time,"))) {
        if (QString why; !CheckHeader(line, m_path, &why)) {
            m_piece.refused = true;
            m_piece.refusedAt = m_piece.lines;
            m_piece.why = why;
            return false;
        }
        ++m_piece.summary.runs;
        m_piece.entries.push_back({0, 0, Entry::Break});
        return true;
    }
    std::array<QByteArrayView, 5> fields;
    const char* start = line.data();
    const char* const end = line.data() + line.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // memchr itself: the line is short, and Qt's indexOf a call more.
        const char* comma = i + 1 < fields.size()
                                ? static_cast<const char*>(std::memchr(
                                      start, ',', static_cast<std::size_t>(end - start)))
                                : end;
        if (comma == nullptr)
            return Refuse(QStringLiteral("not a line freqcounter-log writes (five columns)"));
        fields[i] = QByteArrayView(start, comma);
        start = comma + 1;
    }
    const QByteArrayView valid = fields[4];
    const auto is = [valid](std::string_view word) {
        return valid.size() == static_cast<qsizetype>(word.size()) &&
               std::memcmp(valid.data(), word.data(), word.size()) == 0;
    };
    if (is("gap")) {
        ++m_piece.summary.gapLines;
        m_piece.entries.push_back({0, 0, Entry::Break});
        return true;
    }
    const bool isTrue = is("true");
    if (!isTrue && !is("false"))
        return Refuse(QStringLiteral("the valid column is neither true, false nor gap"));
    return Frame(fields[0], fields[1], isTrue);
}

// The count as QByteArray's toULongLong reads it, without its copy of the
// text when the field is plain digits (every line freqcounter-log writes).
std::optional<qulonglong> CountOf(QByteArrayView count)
{
    qulonglong value = 0;
    const auto [end, status] = std::from_chars(count.begin(), count.end(), value);
    if (status == std::errc() && end == count.end() && !count.startsWith('+'))
        return value;
    bool ok = false;
    value = count.toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

bool LineParser::Frame(QByteArrayView time, QByteArrayView count, bool valid)
{
    const std::optional<std::chrono::nanoseconds> at = m_times.Parse(time);
    if (!at)
        return Refuse(
            QStringLiteral("the time '%1' is not one freqcounter-log writes (a date "
                           "that exists, an offset within +-14:00)")
                .arg(QString::fromUtf8(time.first(std::min<qsizetype>(time.size(), 40)))));
    const std::optional<qulonglong> value = valid ? CountOf(count) : std::nullopt;
    if (valid && (!value || !IsValidReading(static_cast<Count>(*value)) || *value > MaxValidCount))
        return Refuse(QStringLiteral("a valid line without a valid count"));
    ++m_piece.summary.frames;
    if (!valid)
        ++m_piece.summary.outOfRange;
    m_piece.entries.push_back({at->count(), valid ? static_cast<Count>(*value) : Count{0},
                               valid ? Entry::Valid : Entry::OutOfRange});
    return true;
}

// Hands the pieces' entries to the record in file order, and their counts to
// the summary; a refusal after the entries before it.
class PieceJoiner
{
public:
    PieceJoiner(const QString& path, stability::RunRecord& record, CsvReadSummary& summary)
        : m_path(path), m_record(record), m_summary(summary)
    {
    }

    bool Join(const Piece& piece, QString* error)
    {
        for (const Entry& entry : piece.entries) {
            if (entry.kind == Entry::Break) {
                m_record.Break();
                continue;
            }
            const std::chrono::nanoseconds at(entry.nanoseconds);
            if (!m_record.Take({entry.count, at, at})) {
                *error = m_record.ErrorText();
                return false;
            }
        }
        m_summary.frames += piece.summary.frames;
        m_summary.outOfRange += piece.summary.outOfRange;
        m_summary.gapLines += piece.summary.gapLines;
        m_summary.runs += piece.summary.runs;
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

// Small enough that the threads finish a mapped block of the file nearly
// together; a piece's entries are about a third of its text.
constexpr qsizetype PieceBytes = 256 << 10;
// Pieces parsed ahead of the one being joined, per thread: the room for
// their entries is kept and bounds the memory.
constexpr std::size_t PiecesAheadPerThread = 4;
constexpr std::size_t WakeEvery = 8;

// Parses the lines [begin, end) into `piece`, the file's first line among
// them when `startsFile`.
void ParsePiece(const char* begin, const char* end, bool startsFile, const QString& path,
                Piece& piece)
{
    std::vector<Entry> entries = std::move(piece.entries);
    entries.clear();
    piece = Piece{};
    piece.entries = std::move(entries);
    piece.entries.reserve(static_cast<std::size_t>(end - begin) / 32);
    LineParser parser(path, startsFile, piece);
    for (const char* line = begin; line < end;) {
        const auto* newline =
            static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (!parser.Line(QByteArrayView(line, newline)))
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

// Whole lines in pieces, each parsed by whichever of the parser threads is
// free while the calling thread joins them in file order as they are ready.
// Piece i goes to slot i % slots once piece i - slots is joined, so the
// parsers never run further ahead than the slots. The parsers last from
// block to block of the file: starting them for each cost more than the
// block's last pieces.
class PiecePipeline
{
public:
    PiecePipeline(const QString& path, int threads)
        : m_path(path), m_slots(static_cast<std::size_t>(threads) * PiecesAheadPerThread),
          m_threads(threads)
    {
    }
    ~PiecePipeline()
    {
        m_quit.store(true);
        ++m_generation;
        m_generation.notify_all();
        for (std::thread& parser : m_parsers)
            parser.join();
    }
    PiecePipeline(const PiecePipeline&) = delete;
    PiecePipeline& operator=(const PiecePipeline&) = delete;

    // The lines of `text`, joined before it returns; the parsers are done
    // with the text by then.
    bool Join(QByteArrayView text, bool startsFile, PieceJoiner& joiner, QString* error)
    {
        m_text = text;
        m_bounds = PieceBounds(text);
        m_startsFile = startsFile;
        m_total = m_bounds.size() - 1;
        m_next.store(0);
        m_joined.store(0);
        m_stop.store(false);
        m_idle.store(0);
        for (Slot& slot : m_slots)
            slot.done.store(0);
        while (m_parsers.size() < static_cast<std::size_t>(m_threads))
            m_parsers.emplace_back([this] { Run(); });
        ++m_generation;
        m_generation.notify_all();
        bool joined = true;
        for (std::size_t i = 0; i < m_total && joined; ++i) {
            Slot& slot = m_slots[i % m_slots.size()];
            if (slot.done.load() != i + 1)
                WakeParsers();
            WaitFor(
                slot.done, [i](std::size_t done) { return done == i + 1; }, m_joinerWaits);
            joined = joiner.Join(slot.piece, error);
            m_joined.store(i + 1);
            // The parsers waiting for room are woken a few slots at a time (a
            // wake is a system call), and always before this thread waits.
            if ((i + 1) % WakeEvery == 0)
                WakeParsers();
        }
        m_stop.store(true);
        m_joined.store(m_total);
        m_joined.notify_all();
        const auto threads = static_cast<std::size_t>(m_threads);
        WaitFor(
            m_idle, [threads](std::size_t idle) { return idle == threads; }, m_joinerWaits);
        return joined;
    }

private:
    struct Slot
    {
        Piece piece;
        std::atomic<std::size_t> done{0}; // 1 + the piece parsed into it
    };

    void WakeParsers()
    {
        if (m_parsersWaiting.load() > 0)
            m_joined.notify_all();
    }

    // Blocks until `ready` holds of `value`. `waiting` counts the threads
    // blocked on it, so that the other side wakes them only when there are
    // any (a wake is a system call): it is raised before `value` is read
    // again, and the other side stores before it reads `waiting`.
    template <typename Ready>
    static void WaitFor(std::atomic<std::size_t>& value, const Ready& ready,
                        std::atomic<int>& waiting)
    {
        std::size_t seen = value.load();
        if (ready(seen))
            return;
        ++waiting;
        for (seen = value.load(); !ready(seen); seen = value.load())
            value.wait(seen);
        --waiting;
    }

    // A parser: each block's pieces as it comes, until the pipeline ends.
    void Run()
    {
        std::size_t seen = 0;
        for (;;) {
            for (std::size_t now = m_generation.load(); now == seen; now = m_generation.load())
                m_generation.wait(now);
            seen = m_generation.load();
            if (m_quit.load())
                return;
            Parse();
            ++m_idle;
            if (m_joinerWaits.load() > 0)
                m_idle.notify_all();
        }
    }

    void Parse()
    {
        for (std::size_t i = m_next++; i < m_total && !m_stop.load(); i = m_next++) {
            const std::size_t room = m_slots.size();
            WaitFor(
                m_joined, [&](std::size_t joined) { return joined + room > i || m_stop.load(); },
                m_parsersWaiting);
            if (m_stop.load())
                return;
            Slot& slot = m_slots[i % room];
            ParsePiece(m_text.data() + m_bounds[i], m_text.data() + m_bounds[i + 1],
                       m_startsFile && i == 0, m_path, slot.piece);
            slot.done.store(i + 1);
            if (m_joinerWaits.load() > 0)
                slot.done.notify_all();
        }
    }

    const QString& m_path;
    std::vector<Slot> m_slots;
    int m_threads = 1;
    std::vector<std::thread> m_parsers;
    // The block being parsed; written only while every parser is idle.
    QByteArrayView m_text;
    std::vector<qsizetype> m_bounds;
    bool m_startsFile = false;
    std::size_t m_total = 0;
    std::atomic<std::size_t> m_generation{0}; // one more for each block, and to quit
    std::atomic<bool> m_quit{false};
    std::atomic<std::size_t> m_next{0};
    std::atomic<std::size_t> m_joined{0};
    std::atomic<std::size_t> m_idle{0}; // parsers done with the block
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_parsersWaiting{0};
    std::atomic<int> m_joinerWaits{0};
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
    PiecePipeline pipeline(shown, WorkerThreads(threads));
    const auto block = [&](QByteArrayView lines) {
        const bool joined = pipeline.Join(lines, startsFile, joiner, error);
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
