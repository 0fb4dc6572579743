// SPDX-License-Identifier: MIT
#include "text_lines.h"

#include "file_names.h"

#include <QFile>

#include <algorithm>
#include <cstring>

namespace freqcounter {
namespace {

constexpr qint64 BlockSize = 32 << 20;

// The file mapped a window at a time, each window as long as it takes to
// hold a whole line. False with `mapped` false when it cannot be mapped.
bool MappedBlocks(QFile& file, const QString& shown,
                  const std::function<bool(QByteArrayView)>& block, QByteArray* rest,
                  QString* error, bool* mapped)
{
    const qint64 size = file.size();
    uchar* probe = size > 0 ? file.map(0, std::min(size, BlockSize)) : nullptr;
    *mapped = probe != nullptr;
    if (!*mapped)
        return false;
    file.unmap(probe);
    qint64 at = 0;
    while (at < size) {
        qint64 length = std::min(size - at, BlockSize);
        uchar* map = nullptr;
        qsizetype whole = 0;
        for (;;) {
            map = file.map(at, length);
            if (map == nullptr) {
                *error = QStringLiteral("cannot read ") + shown + QStringLiteral(": ") +
                         file.errorString();
                return false;
            }
            whole =
                QByteArrayView(reinterpret_cast<const char*>(map), length).lastIndexOf('\n') + 1;
            if (whole > 0 || at + length == size)
                break;
            file.unmap(map);
            length = std::min(size - at, 2 * length);
        }
        if (whole == 0) {
            *rest = QByteArray(reinterpret_cast<const char*>(map), length);
            file.unmap(map);
            return true;
        }
        const bool taken = block(QByteArrayView(reinterpret_cast<const char*>(map), whole));
        file.unmap(map);
        if (!taken)
            return false;
        at += whole;
    }
    return true;
}

// The file read a block at a time into one buffer, kept from one block to the next.
bool ReadBlocks(QFile& file, const QString& shown,
                const std::function<bool(QByteArrayView)>& block, QByteArray* rest,
                QString* error)
{
    QByteArray buffer;
    qsizetype kept = 0; // the line that the last block cut, at the buffer's start
    for (;;) {
        buffer.resize(kept + BlockSize);
        const qint64 got = file.read(buffer.data() + kept, BlockSize);
        if (got < 0) {
            *error =
                QStringLiteral("cannot read ") + shown + QStringLiteral(": ") + file.errorString();
            return false;
        }
        if (got == 0) {
            *rest = buffer.first(kept);
            return true;
        }
        const qsizetype filled = kept + static_cast<qsizetype>(got);
        const qsizetype whole = QByteArrayView(buffer.data(), filled).lastIndexOf('\n') + 1;
        if (whole > 0 && !block(QByteArrayView(buffer.data(), whole)))
            return false;
        std::memmove(buffer.data(), buffer.data() + whole, static_cast<std::size_t>(filled - whole));
        kept = filled - whole;
    }
}

} // namespace

bool ReadTextBlocks(const QString& path, const std::function<bool(QByteArrayView)>& block,
                    QByteArray* rest, QString* error, TextAccess access)
{
    // The name as a message shows it: a byte that is not UTF-8 as U+FFFD.
    const QString shown = PrintableFileName(path);
    QFile file;
    if (QString cause; !OpenForReading(file, path, &cause)) {
        *error = QStringLiteral("cannot read ") + shown + QStringLiteral(": ") + cause;
        return false;
    }
    rest->clear();
    if (access == TextAccess::Mapped) {
        bool mapped = false;
        const bool done = MappedBlocks(file, shown, block, rest, error, &mapped);
        if (mapped)
            return done;
    }
    return ReadBlocks(file, shown, block, rest, error);
}

bool ReadTextLines(const QString& path, const std::function<bool(QByteArrayView)>& line,
                   QByteArray* rest, QString* error)
{
    return ReadTextBlocks(
        path,
        [&line](QByteArrayView text) {
            qsizetype start = 0;
            for (qsizetype end; (end = text.indexOf('\n', start)) >= 0; start = end + 1) {
                if (!line(text.sliced(start, end - start)))
                    return false;
            }
            return true;
        },
        rest, error);
}

} // namespace freqcounter
