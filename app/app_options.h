// SPDX-License-Identifier: MIT
#pragma once

#include "parsed_command_line.h"

#include <QString>
#include <QStringList>

namespace freqcounter {

// The devices that freqcounter's command line names for COM1 and COM2; empty
// where FREQCOUNTER_COM1/2 or the system's default port stands.
struct AppOptions
{
    QString com1Device;
    QString com2Device;
};

using AppParseResult = ParsedCommandLine<AppOptions>;

// Parses the window program's command line (arguments[0] is the program)
// before any application object exists, so that --help, --version and a bad
// option need no display. Qt's own options (-platform, -style, -reverse...)
// pass through for QApplication. Needs the application's name and version set.
AppParseResult ParseAppOptions(const QStringList& arguments);

// Makes --com1 and --com2 name the ports' devices for the rest of the run,
// ahead of FREQCOUNTER_COM1 and FREQCOUNTER_COM2.
void ApplyAppOptions(const AppOptions& options);

} // namespace freqcounter
