// libFuzzer target: arbitrary byte streams, split into ticks by the input's own
// bytes, through PollTick into a display that allows only the texts a reading or
// an out-of-range count may show.
#include "poll_tick.h"
#include "tick_stream_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(data, static_cast<qsizetype>(size));
    const QString fault = freqcounter::fuzz::CheckTickStream(input, freqcounter::PollTick);
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "wrong display: %s\n", qPrintable(fault));
        std::abort();
    }
    return 0;
}
