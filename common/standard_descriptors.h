// SPDX-License-Identifier: MIT
#pragma once

namespace freqcounter {

// Opens /dev/null onto each of standard input, output and error that is
// closed. A program started with one closed (2>&-, as some launchers and
// daemons do) would otherwise hand that number to the next file it opens, and
// whatever it writes as a message would land in its log, its serial port or
// the display's socket. Call first thing in main(), before anything opens a
// file.
void OpenClosedStandardDescriptors();

} // namespace freqcounter
