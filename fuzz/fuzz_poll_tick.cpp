// SPDX-License-Identifier: MIT
// libFuzzer target: what the counter sent, when the program read it and when
// the window ticked, all from the input, through the window's frame finder and
// PollTick into a display that allows only the newest frame read since the
// previous tick, shown as a reading or an out-of-range count may be.
#include "counter_stream_check.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView input(data, static_cast<qsizetype>(size));
    freqcounter::fuzz::ProgramPath path;
    const QString fault = freqcounter::fuzz::CheckCounterStream(input, path);
    if (!fault.isEmpty()) {
        std::fprintf(stderr, "wrong display: %s\n", qPrintable(fault));
        std::abort();
    }
    return 0;
}
