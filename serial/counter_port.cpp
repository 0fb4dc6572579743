#include "counter_port.h"

#include "monotonic_clock.h"

#include <QtGlobal>

namespace freqcounter {
namespace {

QString DefaultDevice(int portNumber)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(portNumber);
#else
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

// Why an open failed, in the words a user needs. QSerialPort reports a port
// held by another program as a PermissionError too ("Permission error while
// locking the device", or EBUSY from the kernel), which is not a matter of
// access rights at all.
QString OpenFailureCause(const QSerialPort& serial)
{
    const QString qtText = serial.errorString();
    switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("no such device. Is the counter connected?");
    case QSerialPort::OpenError:
        return QStringLiteral("the port is already open.");
    case QSerialPort::PermissionError:
        if (qtText.contains(QLatin1String("lock"), Qt::CaseInsensitive) ||
            qtText.contains(QLatin1String("busy"), Qt::CaseInsensitive))
            return QStringLiteral("the device is already in use by another program.");
        return QStringLiteral("permission denied. Your user must be in the 'dialout' group "
                              "(sudo adduser $USER dialout, then log in again).");
    default:
        return qtText + QLatin1Char('.');
    }
}

} // namespace

CounterPort::CounterPort(QObject* parent) : QObject(parent)
{
    // An unlimited read buffer: bytes wait until a tick takes them all.
    m_serial.setReadBufferSize(0);
    connect(&m_serial, &QSerialPort::errorOccurred, this, &CounterPort::OnErrorOccurred);
    connect(&m_serial, &QSerialPort::readyRead, this, &CounterPort::OnReadyRead);
}

CounterPort::~CounterPort()
{
    if (IsPortOpen())
        ClosePort();
}

QString CounterPort::PortName(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

QString CounterPort::DeviceName(int portNumber)
{
    const QString overridden =
        qEnvironmentVariable(QStringLiteral("FREQCOUNTER_COM%1").arg(portNumber).toLatin1());
    return overridden.isEmpty() ? DefaultDevice(portNumber) : overridden;
}

bool CounterPort::OpenPort(int portNumber)
{
    return Open(DeviceName(portNumber), portNumber);
}

bool CounterPort::OpenDevice(const QString& device)
{
    return Open(device, 0);
}

// portNumber 0: a device named by its path, not through a port number.
bool CounterPort::Open(const QString& device, int portNumber)
{
    Q_ASSERT(!IsPortOpen());
    m_portNumber = portNumber;
    m_errorText.clear();
    m_device = device;
    m_serial.setPortName(m_device);

    if (!m_serial.open(QIODevice::ReadOnly))
        return Fail(OpenFailureCause(m_serial));

    const bool settingsApplied =
        m_serial.setBaudRate(BaudRate) && m_serial.setDataBits(QSerialPort::Data8) &&
        m_serial.setParity(QSerialPort::NoParity) && m_serial.setStopBits(QSerialPort::OneStop) &&
        m_serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!settingsApplied)
        return Fail(QStringLiteral("the device rejected the line settings %1 (%2).")
                        .arg(QLatin1String(LineSettings), m_serial.errorString()));

    // The counter expects RTS raised. A line without modem signals (a
    // pseudo-terminal, some adapters) says UnsupportedOperationError and stays
    // open: that is fine; any other failure is not.
    if (!m_serial.setRequestToSend(true)) {
        if (m_serial.error() != QSerialPort::UnsupportedOperationError)
            return Fail(QStringLiteral("cannot raise RTS (%1).").arg(m_serial.errorString()));
        m_serial.clearError();
    }
    // DTR too, since many counters and adapters draw their interface power from
    // the modem lines; but the counter does not need it, so a line that cannot
    // raise it still opens.
    if (!m_serial.setDataTerminalReady(true))
        m_serial.clearError();

    // Bytes that reached the device while nobody listened (an adapter's FIFO, a
    // pseudo-terminal's queue) are not a result sent since START.
    m_serial.clear(QSerialPort::Input);
    if (m_receiver != nullptr)
        m_receiver->StreamStarted(MonotonicNow());
    return true;
}

void CounterPort::ClosePort()
{
    m_serial.close();
}

bool CounterPort::IsPortOpen() const
{
    return m_serial.isOpen();
}

qint64 CounterPort::WaitingByteCount() const
{
    return m_serial.isOpen() ? m_serial.bytesAvailable() : 0;
}

QByteArray CounterPort::ReadAllWaiting()
{
    return m_serial.isOpen() ? m_serial.readAll() : QByteArray();
}

void CounterPort::ReceivePending()
{
    // waitForReadyRead reads what the system holds into the port's buffer
    // and signals readyRead, which hands it on.
    if (m_receiver != nullptr && m_serial.isOpen())
        m_serial.waitForReadyRead(0);
}

void CounterPort::OnReadyRead()
{
    if (m_receiver == nullptr)
        return;
    const QByteArray bytes = m_serial.readAll();
    // Right after the read: every byte taken arrived before this.
    const auto readAt = MonotonicNow();
    if (!bytes.isEmpty())
        m_receiver->Receive(bytes, readAt);
}

void CounterPort::OnErrorOccurred(QSerialPort::SerialPortError error)
{
    // A device that has gone keeps reporting read errors at every event-loop
    // pass; closing at the first one stops that and releases the device.
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    if (!m_serial.isOpen())
        return;
    // A ResourceError carries the system's reason (EIO, ENXIO...). A ReadError
    // here means a read found the line hung up, and its text is a stale errno.
    const QString cause =
        error == QSerialPort::ResourceError
            ? QStringLiteral("the device was removed (%1)").arg(m_serial.errorString())
            : QStringLiteral("the line was hung up or the device was unplugged");
    m_serial.close();
    emit DeviceLost(QStringLiteral("Lost the connection to %1: %2.").arg(Describe(), cause));
}

QString CounterPort::Describe() const
{
    if (m_portNumber == 0)
        return m_device;
    return QStringLiteral("%1 (%2)").arg(PortName(m_portNumber), m_device);
}

bool CounterPort::Fail(const QString& cause)
{
    const QString where = Describe();
    if (m_serial.isOpen())
        m_serial.close();
    m_errorText = QStringLiteral("Cannot open %1: %2").arg(where, cause);
    return false;
}

} // namespace freqcounter
