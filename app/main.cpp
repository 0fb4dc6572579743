// freqcounter: the desktop display of a bench frequency counter on a serial port.
#include "form1.h"

#include <QApplication>
#include <QIcon>

#ifdef Q_OS_UNIX
#include "standard_descriptors.h"
#include "stop_signals.h"
#endif

int main(int argc, char* argv[])
{
#ifdef Q_OS_UNIX
    // Before Qt opens its display connection, which would otherwise take a
    // closed standard error's number and receive Qt's own warnings.
    freqcounter::OpenClosedStandardDescriptors();
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("freqcounter"));
    QApplication::setApplicationVersion(QStringLiteral(FREQCOUNTER_VERSION));
    // Lets Wayland desktops match the window to its launcher entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(FREQCOUNTER_APP_ID));
    // For every window of the program, the failure box included.
    QApplication::setWindowIcon(QIcon(freqcounter::Form1::IconPath));

    freqcounter::Form1 form;

#ifdef Q_OS_UNIX
    // Ctrl+C, kill or a closed terminal close the window as its close box
    // would, so the port is closed and its lock file removed on the way out.
    freqcounter::StopSignals stopSignals;
    QObject::connect(&stopSignals, &freqcounter::StopSignals::StopRequested, &form,
                     [&form] { form.close(); });
    if (!stopSignals.Install())
        qWarning("freqcounter: cannot catch SIGINT, SIGTERM and SIGHUP; ending it by a signal "
                 "leaves the port's lock");
#endif

    form.show();
    // Ends when the window is closed (status 0), or with status 1 after a
    // failure has been reported.
    return QApplication::exec();
}
