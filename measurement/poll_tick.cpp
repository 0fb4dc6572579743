#include "poll_tick.h"

#include "count_frame.h"
#include "period_format.h"

namespace freqcounter {

void PollTick(ByteSource& port, ReadingDisplay& display, bool periodInMicroseconds)
{
    if (port.WaitingByteCount() < CountFrame::Size)
        return; // a frame that has only partly arrived waits for a later tick

    const QByteArray bytes = port.ReadAllWaiting();
    // The source said three bytes were waiting; a source that then hands over
    // fewer has nothing to decode.
    if (bytes.size() < CountFrame::Size)
        return;
    const Count count = DecodeCountFrame(bytes);

    if (IsValidReading(count)) {
        display.SetFrequencyText(QString::number(count));
        display.SetPeriodText(FormatPeriod(PeriodOf(count, periodInMicroseconds)));
        display.SetUnitText(UnitText(periodInMicroseconds));
    } else {
        display.SetPeriodText(OutOfRangePeriodText);
        display.SetFrequencyText(OutOfRangeFrequencyText);
    }
}

} // namespace freqcounter
