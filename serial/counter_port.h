#pragma once

#include "byte_receiver.h"
#include "counter_line.h"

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
//
// Without a receiver, bytes wait until ReadAllWaiting takes them. With one,
// every arrival is read at once and handed on with the time it was read: the
// frame finder needs to know when bytes came, and QSerialPort wakes the
// program on each arrival anyway.
class CounterPort : public QObject
{
    Q_OBJECT

public:
    static constexpr qint32 BaudRate = LineBaudRate;
    static constexpr auto LineSettings = "1200,n,8,1";

    explicit CounterPort(QObject* parent = nullptr);
    ~CounterPort() override;

    // "COM1" or "COM2".
    static QString PortName(int portNumber);
    // The device a port number stands for on this machine, e.g. "/dev/ttyS0".
    static QString DeviceName(int portNumber);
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

    // Where arriving bytes go from now on (nullptr: they wait to be taken).
    // The receiver is told of each successful opening.
    void SetReceiver(ByteReceiver* receiver) { m_receiver = receiver; }
    // Hands the receiver what the system has received and not yet delivered,
    // without waiting: for a reader that is about to stop.
    void ReceivePending();

    // Bytes received and not yet taken; 0 while closed or with a receiver.
    qint64 WaitingByteCount() const;
    // Everything waiting, in order of arrival, zero bytes included; the port
    // holds nothing afterwards.
    QByteArray ReadAllWaiting();

signals:
    // The device went away while open (adapter unplugged, line hung up). The
    // port is closed already; emitted once per loss.
    void DeviceLost(const QString& message);
    // New bytes wait to be taken (for readers that react instead of polling).
    void BytesArrived();

private:
    bool Open(const QString& device, int portNumber);
    void OnErrorOccurred(QSerialPort::SerialPortError error);
    void OnReadyRead();
    QString Describe() const;
    bool Fail(const QString& cause);

    QSerialPort m_serial;
    int m_portNumber = 0;
    QString m_device;
    QString m_errorText;
    ByteReceiver* m_receiver = nullptr;
};

} // namespace freqcounter
