#pragma once

#include "byte_source.h"

#include <QObject>
#include <QSerialPort>
#include <QString>

namespace freqcounter {

// The serial connection with the counter device: 1200 bit/s, no parity, 8 data
// bits, 1 stop bit, no flow control, RTS and DTR raised while open. It only
// receives.
//
// Port 1 ("COM1") and port 2 ("COM2") are the system's first two serial ports;
// the environment variables FREQCOUNTER_COM1 and FREQCOUNTER_COM2 may name any
// other device instead, such as /dev/ttyUSB0 for a counter on a USB adapter.
class CounterPort : public QObject, public ByteSource
{
    Q_OBJECT

public:
    static constexpr qint32 BaudRate = 1200;
    static constexpr auto LineSettings = "1200,n,8,1";

    explicit CounterPort(QObject* parent = nullptr);
    ~CounterPort() override;

    // "COM1" or "COM2".
    static QString PortName(int portNumber);
    // The device a port number stands for on this machine, e.g. "/dev/ttyS0":
    // the override if one is set, else FREQCOUNTER_COMn, else the system's port.
    static QString DeviceName(int portNumber);
    // Names the device of port 1 or 2 ahead of the environment for the rest of
    // the run (the window program's --com1 and --com2); an empty name removes
    // the override.
    static void SetDeviceOverride(int portNumber, const QString& device);
    // The device of the last OpenPort, open or not.
    QString Device() const { return m_device; }

    // Opens the port with the counter's line settings and raises RTS. On failure
    // the port stays closed and ErrorText() names the port, the device and the
    // cause.
    [[nodiscard]] bool OpenPort(int portNumber);
    // The same for any device path, such as /dev/ttyUSB0; messages name the
    // device alone.
    [[nodiscard]] bool OpenDevice(const QString& device);
    void ClosePort();
    bool IsPortOpen() const;
    // The last failure, in words for the user.
    QString ErrorText() const { return m_errorText; }

    qint64 WaitingByteCount() const override;
    QByteArray ReadAllWaiting() override;

signals:
    // The device went away while open (adapter unplugged, line hung up). The
    // port is closed already; emitted once per loss.
    void DeviceLost(const QString& message);
    // New bytes wait to be taken (for readers that react instead of polling).
    void BytesArrived();

private:
    bool Open(const QString& device, int portNumber);
    void OnErrorOccurred(QSerialPort::SerialPortError error);
    QString Describe() const;
    bool Fail(const QString& cause);

    QSerialPort m_serial;
    int m_portNumber = 0;
    QString m_device;
    QString m_errorText;
};

} // namespace freqcounter
