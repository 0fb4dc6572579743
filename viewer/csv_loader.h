// SPDX-License-Identifier: MIT
#pragma once

#include "reading_series.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

namespace freqcounter::viewer {

// What the whole lines of a log, read at once, gave the series.
struct LoadedLog
{
    ReadingSeries series;
    qint64 bytes = 0; // the whole lines read, from the start of the file
    qint64 lines = 0;
    qint64 firstUnreadableLine = 0;
    // The first few unreadable lines, by number, to be said one by one.
    QList<std::pair<qint64, QByteArray>> unreadable;
};

// Reads the whole lines of the freqcounter-log CSV at `path` into
// `loaded->series` as the follower takes them line by line, but read in
// blocks and parsed in pieces on several threads (the file's lines as --analyze reads
// them), for a log too long to read a piece at a time on the window's thread.
// `progress` is given the series so far now and then (first after the first
// piece), on the calling thread; a copy of it may be kept and read
// anywhere. Stops early, returning false without an error, once `stop` is
// set; false with "cannot read PATH: why" when the file cannot be read.
// `told`: how many unreadable lines to keep the text of.
bool LoadLoggedCsv(const QString& path, const std::atomic<bool>& stop, qint64 told,
                   const std::function<void(const ReadingSeries&)>& progress, LoadedLog* loaded,
                   QString* error);

} // namespace freqcounter::viewer
