// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "logged_line.h"

#include <QByteArrayView>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace freqcounter {

// What a line of a piece holds for the reader, in file order.
struct LoggedEntry
{
    enum Kind : std::uint8_t
    {
        Reading,
        OutOfRange,
        Gap,
        Run,        // a header: a run begins (`count` 1 when its periods are in us)
        Unreadable, // kept only when the piece goes on past a fault
    };
    // The time; of an unreadable line, its start's offset in the text parsed.
    std::int64_t nanoseconds = 0;
    // The count; of an unreadable line, its line within the piece (from 1).
    Count count = 0;
    Kind kind = Reading;
};

// A piece of whole lines, parsed on its own: its entries and the counts of
// its lines, and the fault it stopped at when it refused one.
struct LoggedPiece
{
    std::vector<LoggedEntry> entries;
    qint64 lines = 0;
    qint64 frames = 0;     // lines with a count, valid or not
    qint64 outOfRange = 0; // of them, "false" in the valid column
    qint64 gapLines = 0;
    qint64 runs = 0; // headers
    bool refused = false;
    bool numbered = false; // the refusal still needs "PATH:LINE: " before it
    qint64 refusedAt = 0;  // its line, counted within the piece
    QString why;
};

// What a line that is not the logger's does to a piece.
enum class LineFaults
{
    Refuse,         // the piece stops there (--analyze refuses the file)
    MarkUnreadable, // an Unreadable entry, and so is an untidy line (the viewer)
};

// Parses whole lines (each ending in '\n') in pieces of about 256 KiB, each
// by whichever of its threads is free, and hands them to the calling thread
// in file order as each is ready. Piece i goes to slot i % slots once piece
// i - slots is taken, so the parsers never run further ahead than the slots.
// The threads last from one block of a file to the next: starting them for
// each cost more than a block's last pieces.
class LoggedPieceParser
{
public:
    // `threads` 0: one per core the process may run on. `path` goes into a
    // refusal's words.
    LoggedPieceParser(const QString& path, LineFaults faults, int threads);
    ~LoggedPieceParser();
    LoggedPieceParser(const LoggedPieceParser&) = delete;
    LoggedPieceParser& operator=(const LoggedPieceParser&) = delete;

    // Hands `join` each piece of `text` (the file's first line first when
    // `startsFile`) in file order. Stops at a piece with a refusal (after
    // handing it) or one that `join` refuses (false). The threads are done
    // with `text` when it returns.
    bool Parse(QByteArrayView text, bool startsFile,
               const std::function<bool(const LoggedPiece&)>& join);

private:
    struct Slot;
    void Run();
    void ParseAll();

    QString m_path;
    LineFaults m_faults;
    int m_threads = 1;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_parsers;
    // A mutex and condition variables rather than atomics' wait: MinGW's
    // wait on an atomic can miss a wake and hang both sides.
    std::mutex m_lock;
    std::condition_variable m_parsersWake; // a new block, room in the slots, stop
    std::condition_variable m_joinerWake;  // a piece parsed, a parser idle
    // The block being parsed; written only while every parser is idle.
    QByteArrayView m_text;
    std::vector<qsizetype> m_bounds;
    bool m_startsFile = false;
    std::size_t m_total = 0;
    // All below under m_lock.
    std::size_t m_generation = 0; // one more for each block, and to quit
    bool m_quit = false;
    std::size_t m_next = 0;
    std::size_t m_joined = 0;
    std::size_t m_idle = 0; // parsers done with the block
    bool m_stop = false;
    std::size_t m_waitingForRoom = 0; // parsers
    std::size_t m_joinerWaitsFor = 0; // 1 + the piece the joiner sleeps for
    bool m_joinerWaitsForIdle = false;
};

// One block's pieces on a LoggedPieceParser of its own.
bool ParseLoggedText(QByteArrayView text, bool startsFile, const QString& path, LineFaults faults,
                     int threads, const std::function<bool(const LoggedPiece&)>& join);

} // namespace freqcounter
