// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace freqcounter {

// Prints "PROGRAM: message" and a newline on standard error, in one write,
// so that lines of two programs sharing a terminal or a log never interleave.
// PROGRAM is QCoreApplication::applicationName(), which may be set before the
// application object exists.
void ReportOnStandardError(const QString& message);

} // namespace freqcounter
