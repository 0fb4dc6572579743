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

} // namespace freqcounter
