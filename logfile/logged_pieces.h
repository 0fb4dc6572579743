// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"
#include "logged_line.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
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

// Parses `text` (whole lines, each ending in '\n'; the file's first line
// first when `startsFile`) in pieces of about a mebibyte on up to `threads`
// threads, a round of pieces parsed ahead while `join` takes the round
// before, and hands `join` each piece in file order. Stops at a piece with a
// refusal (after handing it) or one that `join` refuses (false). `path` goes
// into a refusal's words.
bool ParseLoggedText(QByteArrayView text, bool startsFile, const QString& path, LineFaults faults,
                     int threads, const std::function<bool(const LoggedPiece&)>& join);

} // namespace freqcounter
