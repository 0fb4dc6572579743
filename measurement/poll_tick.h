#pragma once

#include "byte_source.h"
#include "reading_display.h"

#include <QString>

#include <chrono>

namespace freqcounter {

// How often the window polls the port.
inline constexpr std::chrono::milliseconds PollInterval{50};

// The texts shown for a count outside the valid range.
inline const QString OutOfRangePeriodText = QStringLiteral("HELLO");
inline const QString OutOfRangeFrequencyText;

// One poll of the counter: with a whole frame waiting, takes everything waiting,
// decodes the first three bytes and shows the result. Bytes after the first
// frame of a take are dropped; fewer than three bytes are left for a later tick.
void PollTick(ByteSource& port, ReadingDisplay& display, bool periodInMicroseconds);

} // namespace freqcounter
