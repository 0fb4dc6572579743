// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace freqcounter {

// Prints "PROGRAM: message" and a newline on standard error, in one write,
// so that lines of two programs sharing a terminal or a log never interleave.
// PROGRAM is QCoreApplication::applicationName(), which may be set before the
// application object exists.
void ReportOnStandardError(const QString& message);

// The system's words for an errno value, such as "No such file or directory".
QString SystemErrorText(int error);

// Refuses a command line: `reason` and where the help is, in one line on
// standard error, "PROGRAM: reason Try 'PROGRAM --help'.". Returns the exit
// status for it, 2.
int RefuseCommandLine(const QString& reason);

// Writes a command line's --help or --version text on standard output.
// Returns the exit status: 0, or 1 when the text could not be written whole
// (a closed or full standard output).
int PrintCommandLineText(const QString& text);

} // namespace freqcounter
