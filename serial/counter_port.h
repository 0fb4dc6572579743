// SPDX-License-Identifier: MIT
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
// A name with a '/' is a path (relative to the current folder), a bare name
// the file of that name in the current folder if there is one, else /dev/NAME.
//
// The device is shared with the traditional serial programs' rules: it is not
// opened while another program holds it by a UUCP lock file (/var/lock/
// LCK..NAME naming a running process) or by flock(), and while open it is held
// both ways, under its real name, whatever link or relative path led to it.
//
// Without a receiver, bytes wait until ReadAllWaiting takes them. With one,
// every arrival is read at once and handed on with the time it was read: the
// frame finder needs to know when bytes came, and QSerialPort wakes the
// program on each arrival anyway.
class CounterPort : public QObject
{
    Q_OBJECT

public:
    explicit CounterPort(QObject* parent = nullptr);
    ~CounterPort() override;

    // "COM1" or "COM2".
    static QString PortName(int portNumber);
    // The device name a port number stands for on this machine, e.g.
    // "/dev/ttyS0": the override if one is set, else FREQCOUNTER_COMn, else
    // the system's port. Names that are not UTF-8 keep their bytes (see
    // FileNameFromBytes).
    static QString DeviceName(int portNumber);
    // Names the device of port 1 or 2 ahead of the environment for the rest of
    // the run (the window program's --com1 and --com2); an empty name removes
    // the override.
    static void SetDeviceOverride(int portNumber, const QString& device);
    // The device of the last OpenPort or OpenDevice, open or not: its absolute
    // path with every symbolic link resolved (as named when it leads nowhere).
    QString Device() const { return m_device; }

    // Opens the port with the counter's line settings and raises RTS. On failure
    // the port stays closed and ErrorText() names the port, the device and the
    // cause.
    [[nodiscard]] bool OpenPort(int portNumber);
    // The same for any device name, such as /dev/ttyUSB0; messages name the
    // device alone.
    [[nodiscard]] bool OpenDevice(const QString& device);
    // Lets the device and its locks go; nothing when already closed.
    void ClosePort();
    bool IsPortOpen() const;
    // The last failure, in words for the user.
    QString ErrorText() const { return m_errorText; }
    // The port for a message: "COM1 (/dev/ttyS0)" when opened by its number,
    // else the device alone, as Device() names it.
    QString Describe() const;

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
    bool Fail(const QString& cause);

    QSerialPort m_serial;
    // Our own descriptor of the device, which holds flock(LOCK_EX) while open.
    int m_lockFd = -1;
    int m_portNumber = 0;
    QString m_device;
    QString m_errorText;
    ByteReceiver* m_receiver = nullptr;
};

} // namespace freqcounter
