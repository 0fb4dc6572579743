// SPDX-License-Identifier: MIT
#include "count_frame.h"

#include <QtGlobal>

namespace freqcounter {

Count DecodeCountFrame(QByteArrayView bytes)
{
    Q_ASSERT(bytes.size() >= CountFrame::Size);
    // QByteArrayView holds char, which is signed here: go through uint8_t so that
    // 0x80..0xFF are never sign-extended into the higher bytes.
    const auto byte = [bytes](qsizetype i) { return Count{static_cast<std::uint8_t>(bytes[i])}; };
    return byte(0) | byte(1) << 8 | byte(2) << 16;
}

QByteArray EncodeCountFrame(Count count)
{
    Q_ASSERT(count <= CountFrame::MaxCount);
    QByteArray frame(CountFrame::Size, Qt::Uninitialized);
    for (qsizetype i = 0; i < CountFrame::Size; ++i)
        frame[i] = static_cast<char>((count >> (8 * i)) & 0xff);
    return frame;
}

} // namespace freqcounter
