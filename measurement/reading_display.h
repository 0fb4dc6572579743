// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace freqcounter {

// The three texts a poll tick writes: the window's two readouts and its unit label.
class ReadingDisplay
{
public:
    virtual ~ReadingDisplay() = default;

    virtual void SetFrequencyText(const QString& text) = 0;
    virtual void SetPeriodText(const QString& text) = 0;
    virtual void SetUnitText(const QString& text) = 0;

protected:
    ReadingDisplay() = default;
    ReadingDisplay(const ReadingDisplay&) = default;
    ReadingDisplay& operator=(const ReadingDisplay&) = default;
};

} // namespace freqcounter
