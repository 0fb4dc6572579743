// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace freqcounter {

// Hands `block` the file at `path` (opened by its name's bytes) as runs of
// whole lines, each run ending in '\n', in order: the file mapped about
// 32 MiB at a time, so that its pages are read where the page cache holds
// them and a file of any length costs the same memory (read into blocks where
// it cannot be mapped: a pipe, a device). Stops when `block` refuses one
// (false). What follows the last newline is left in `rest`. False when the
// file cannot be read ("cannot read PATH: why" in `error`, PATH printable)
// or a block was refused (its reason is left to `block`).
// Copied: read into a buffer even where it could be mapped, for a file that
// another program may cut while it is read (a mapped page past the new end
// kills the reader with SIGBUS).
enum class TextAccess
{
    Mapped,
    Copied,
};
bool ReadTextBlocks(const QString& path, const std::function<bool(QByteArrayView)>& block,
                    QByteArray* rest, QString* error, TextAccess access = TextAccess::Mapped);

// The same a line at a time, each without its '\n'.
bool ReadTextLines(const QString& path, const std::function<bool(QByteArrayView)>& line,
                   QByteArray* rest, QString* error);

// A file's first line without the UTF-8 byte-order mark some editors save
// before the text; any other line as it is.
inline QByteArrayView WithoutByteOrderMark(QByteArrayView firstLine)
{
    return firstLine.startsWith("\xEF\xBB\xBF") ? firstLine.sliced(3) : firstLine;
}

} // namespace freqcounter
