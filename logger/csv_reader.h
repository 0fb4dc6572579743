// SPDX-License-Identifier: MIT
#pragma once

#include "log_timestamp.h"
#include "run_record.h"

#include <QString>

#include <chrono>
#include <optional>

namespace freqcounter {

// What a logged CSV held.
struct CsvReadSummary
{
    qint64 frames = 0;     // lines with a count, valid or not
    qint64 outOfRange = 0; // of them, "false" in the valid column
    qint64 gapLines = 0;   // "gap" lines (the device was away)
    qint64 runs = 0;       // headers: one per run appended to the file
    qint64 cutLines = 0;   // a last line without its newline, left out
};

// Reads a CSV file that freqcounter-log wrote into `record`: each frame at
// its time, a gap line or the header of a further run as a break. A file of
// another shape is refused with the columns it lacks; a line that is not one
// freqcounter-log writes is refused with its number. Reads in blocks, so
// that a file of any length costs the same memory, their lines parsed on
// `threads` threads (0: one per core) and taken in order. `summary` adds up.
bool ReadLoggedCsv(const QString& path, stability::RunRecord& record, CsvReadSummary* summary,
                   QString* error, int threads = 0);

} // namespace freqcounter
