// SPDX-License-Identifier: MIT
#include "standard_error.h"

#include "write_all.h"

#include <QCoreApplication>

#include <unistd.h>

namespace freqcounter {

void ReportOnStandardError(const QString& message)
{
    const QByteArray line =
        (QCoreApplication::applicationName() + QStringLiteral(": ") + message + u'\n')
            .toLocal8Bit();
    // A message that cannot be written has nowhere else to go.
    [[maybe_unused]] const WriteAllResult result = WriteAll(STDERR_FILENO, line);
}

} // namespace freqcounter
