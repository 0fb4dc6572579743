#pragma once

#include "counter_line.h"
#include "parsed_command_line.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace freqcounter {

struct LogOptions
{
    // 1 or 2 for "COM1" or "COM2"; 0 when `device` names the device itself.
    int portNumber = 1;
    QString device;
    std::optional<std::chrono::milliseconds> duration;
    std::optional<qint64> frameLimit;
    bool periodInMicroseconds = false;
    // Empty: standard output.
    QString outputPath;
    bool summaryOnly = false;
    // A pause longer than this starts a new frame; max(): pauses are not used,
    // frames are found from the counts alone.
    std::chrono::nanoseconds frameGap = FrameGap;
};

using LogParseResult = ParsedCommandLine<LogOptions>;

// Parses the command line (arguments[0] is the program). Needs a
// QCoreApplication for the program's name and version.
LogParseResult ParseLogOptions(const QStringList& arguments);

} // namespace freqcounter
