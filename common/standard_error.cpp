// SPDX-License-Identifier: MIT
#include "standard_error.h"

#include "write_all.h"

#include <QCoreApplication>

#include <cstring>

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

QString SystemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

int RefuseCommandLine(const QString& reason)
{
    ReportOnStandardError(
        QStringLiteral("%1 Try '%2 --help'.").arg(reason, QCoreApplication::applicationName()));
    return 2;
}

int PrintCommandLineText(const QString& text)
{
    return WriteAll(STDOUT_FILENO, text.toLocal8Bit()).Complete() ? 0 : 1;
}

} // namespace freqcounter
