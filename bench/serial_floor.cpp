// SPDX-License-Identifier: MIT
// The least a Qt program that reads the counter's line costs: a QSerialPort
// on the device, every readyRead read and dropped, nothing written. The floor
// under freqcounter-log's CPU figures (bench/logger-cost). Usage:
// freqcounter-serial-floor DEVICE
#include <QCoreApplication>
#include <QSerialPort>

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1"); // as freqcounter-log
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QSerialPort port(QString::fromLocal8Bit(argv[1]));
    if (!port.open(QIODevice::ReadOnly) || !port.setBaudRate(1200))
        return 1;
    qint64 bytes = 0;
    QObject::connect(&port, &QSerialPort::readyRead, &port,
                     [&port, &bytes] { bytes += port.readAll().size(); });
    return QCoreApplication::exec();
}
