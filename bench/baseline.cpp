// The least a Qt 6 program of this kind costs: an empty window of the counter
// window's size, a QSerialPort on the same device (FREQCOUNTER_COM1) and a 50 ms
// timer that reads whatever waits and throws it away. Every figure of
// freqcounter is printed next to this one's.
#include <QApplication>
#include <QSerialPort>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdio>

using namespace std::chrono_literals;

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    QWidget window;
    window.setWindowTitle(QStringLiteral("freqcounter baseline"));
    window.setFixedSize(236, 158); // 3540 x 2370 twips

    QSerialPort port;
    port.setPortName(qEnvironmentVariable("FREQCOUNTER_COM1"));
    port.setReadBufferSize(0);
    if (!port.open(QIODevice::ReadOnly) || !port.setBaudRate(1200)) {
        std::fprintf(stderr, "baseline: %s\n", qPrintable(port.errorString()));
        return 1;
    }

    QTimer timer;
    timer.setInterval(50ms);
    QObject::connect(&timer, &QTimer::timeout, &port, [&port] {
        if (port.bytesAvailable() >= 3)
            port.readAll();
    });
    timer.start();

    window.show();
    return QApplication::exec();
}
