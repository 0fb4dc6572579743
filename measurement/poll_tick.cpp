// SPDX-License-Identifier: MIT
#include "poll_tick.h"

#include "period_format.h"

namespace freqcounter {

// Each tick takes at most one frame, and the count's validity alone decides which texts are
// written.
void ShowCount(Count count, ReadingDisplay& display, bool periodInMicroseconds)
{
    // Also keeps zero from PeriodOf, which divides by the count; 1000 gives 1.00000 mS.
    if (IsValidReading(count)) {
        display.SetFrequencyText(QString::number(count));
        display.SetPeriodText(FormatPeriod(PeriodOf(count, periodInMicroseconds)));
        display.SetUnitText(UnitText(periodInMicroseconds));
    } else {
        display.SetPeriodText(OutOfRangePeriodText);
        display.SetFrequencyText(OutOfRangeFrequencyText);
    }
}

void PollTick(FoundFrames& frames, ReadingDisplay& display, bool periodInMicroseconds)
{
    // Taking also moves the cutoff, so frames read before it but found later are skipped.
    if (const auto frame = frames.TakeNewest())
        ShowCount(frame->count, display, periodInMicroseconds);
}

} // namespace freqcounter
