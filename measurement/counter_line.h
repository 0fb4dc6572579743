// SPDX-License-Identifier: MIT
#pragma once

#include "count_frame.h"

#include <QtGlobal>

#include <chrono>

namespace freqcounter {

// The counter's serial line: 1200 bit/s, 8 data bits, no parity, 1 stop bit.
inline constexpr qint32 LineBaudRate = 1200;
// A start bit, eight data bits and a stop bit.
inline constexpr int LineBitsPerByte = 10;
// 8.333 ms: the time one byte takes on the line.
inline constexpr std::chrono::nanoseconds LineByteTime =
    std::chrono::nanoseconds(std::chrono::seconds(1)) * LineBitsPerByte / LineBaudRate;
static_assert(LineByteTime.count() == 8'333'333);
// 25 ms: a frame's three bytes back to back.
inline constexpr std::chrono::nanoseconds LineFrameTime = LineByteTime * CountFrame::Size;
// 40 frames a second: all the line carries.
inline constexpr double LineMaxFrameRate =
    double(LineBaudRate) / LineBitsPerByte / double(CountFrame::Size);

// The counter sends a frame's bytes back to back, so two bytes of one frame
// arrive one byte time apart. Bytes that arrive more than this apart have a
// pause between them that can only lie between two frames.
inline constexpr std::chrono::nanoseconds FrameGap = 2 * LineByteTime;

} // namespace freqcounter
