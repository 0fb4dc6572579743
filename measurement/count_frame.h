// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>

namespace freqcounter {

// The measured frequency in hertz, as the counter sends it: an unsigned 24-bit value.
using Count = std::uint32_t;

// One result on the serial line: three bytes, least significant first, with no
// marker, length or checksum around them.
struct CountFrame
{
    static constexpr qsizetype Size = 3;
    static constexpr Count MaxCount = (Count{1} << 24) - 1;
};

// Counts from 1 to this value are readings; 0 and 999,999 upwards are not.
inline constexpr Count MaxValidCount = 999'998;

// Reads the first three bytes of `bytes` as a CountFrame; any further bytes are
// ignored. The caller guarantees at least CountFrame::Size bytes.
Count DecodeCountFrame(QByteArrayView bytes);

// The frame the counter sends for `count` (at most CountFrame::MaxCount): its
// three bytes, least significant first. The virtual counter and the tests send
// these.
QByteArray EncodeCountFrame(Count count);

constexpr bool IsValidReading(Count count)
{
    return count != 0 && count <= MaxValidCount;
}

} // namespace freqcounter
