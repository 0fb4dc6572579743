// SPDX-License-Identifier: MIT
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// What tests and benchmarks outside the window rely on about Form1's layout, in
// device-independent pixels. Form1 places its controls in twips (form1.cpp);
// tst_form1 checks that they come out here, so these are written as the
// numbers they must be, not worked out from the twips again.
namespace freqcounter::form_layout {

// The window's fixed size: 3540 x 2370 twips.
constexpr QSize WindowSize{236, 158};
// The frequency readout, Text1.
constexpr QRect FrequencyReadout{8, 8, 121, 45};
// START/STOP, Command3.
constexpr QRect StartStopButton{176, 8, 49, 25};
// Where scripts click START/STOP, inside the window.
constexpr QPoint StartStopCentre = StartStopButton.center();
static_assert(StartStopCentre == QPoint(200, 20));

} // namespace freqcounter::form_layout
