// freqcounter: the desktop display of a bench frequency counter on a serial port.
#include "form1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("freqcounter"));
    QApplication::setApplicationVersion(QStringLiteral(FREQCOUNTER_VERSION));
    // Lets Wayland desktops match the window to its launcher entry.
    QGuiApplication::setDesktopFileName(QStringLiteral(FREQCOUNTER_APP_ID));
    // For every window of the program, the failure box included.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/freqcounter/icons/freqcounter-32.png")));

    freqcounter::Form1 form;
    form.show();
    // Ends when the window is closed (status 0), or with status 1 after a
    // failure has been reported.
    return QApplication::exec();
}
