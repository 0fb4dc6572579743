#pragma once

#include "byte_source.h"
#include "reading_display.h"

#include <QByteArrayView>
#include <QString>

namespace freqcounter::fuzz {

// The tick under test; PollTick in the program.
using TickFunction = void (*)(ByteSource& port, ReadingDisplay& display, bool periodInMicroseconds);

// Plays `input` to a tick as the counter's line would deliver it and checks every
// text the tick shows. The input is a series of records, each one control byte
// followed by the chunk it announces:
//
//   bits 0-4  chunk length, 0..31 bytes (cut short at the end of the input)
//   bit  5    the unit flag (periods in microseconds) for the ticks that follow
//   bits 6-7  how many ticks run after the chunk has arrived, 0..3
//
// After the last record one more tick runs. A tick with fewer than three bytes
// waiting must show nothing and leave them; otherwise it must take everything and
// show the count of the first three bytes (decimal 1..999998, its period formatted
// "0.00000" in the flag's unit, then the unit), or "HELLO" and an empty frequency.
//
// Returns an empty string when every tick did what it must, or a description of
// the first one that did not.
QString CheckTickStream(QByteArrayView input, TickFunction tick);

} // namespace freqcounter::fuzz
