// SPDX-License-Identifier: MIT
#include "counter_port.h"

#include "device_checks.h"
#include "file_names.h"
#include "monotonic_clock.h"
#include "standard_error.h"

#include <QUtf8StringView>
#include <QtGlobal>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace freqcounter {
namespace {

// Set once at start-up, before any window or port exists.
QString& DeviceOverride(int portNumber)
{
    static QString overrides[2];
    Q_ASSERT(portNumber == 1 || portNumber == 2);
    return overrides[portNumber == 1 ? 0 : 1];
}

QString DefaultDevice(int portNumber)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(portNumber);
#else
    return QStringLiteral("/dev/ttyS%1").arg(portNumber - 1);
#endif
}

// The system's words for an errno value, as QSerialPort words them too.
QString SystemText(int error)
{
    return SystemErrorText(error).trimmed();
}

// Whether the line at `fd` has hung up (or the device has gone): the system
// says so, or it reports data to read and has none, which is the end of the
// line's input.
bool LineHungUp(qintptr fd)
{
    pollfd line{static_cast<int>(fd), POLLIN, 0};
    if (::poll(&line, 1, 0) < 0)
        return errno != EINTR;
    if (line.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    int waiting = 0;
    return (line.revents & POLLIN) && (::ioctl(line.fd, FIONREAD, &waiting) != 0 || waiting == 0);
}

QString Printable(const QByteArray& path)
{
    return PrintableFileName(FileNameFromBytes(path));
}

// "1200,n,8,1": the settings Open applies, as serial programs write them.
QString LineSettings()
{
    return QStringLiteral("%1,n,8,1").arg(LineBaudRate);
}

QString NoSuchDevice()
{
    return QStringLiteral("no such device. Is the counter connected?");
}

QString InUse(qint64 pid)
{
    if (pid <= 0)
        return QStringLiteral("the device is already in use by another program.");
    const QString program = device::ProgramName(pid);
    if (program.isEmpty())
        return QStringLiteral("the device is already in use by another program (PID %1).").arg(pid);
    return QStringLiteral("the device is already in use by another program (PID %1, %2).")
        .arg(pid)
        .arg(program);
}

// Why a name leads to no device.
QString UnresolvedCause(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return NoSuchDevice();
    case EACCES:
        return QStringLiteral("permission denied on a folder of its path.");
    case ELOOP:
        return QStringLiteral("its symbolic links lead round in a loop.");
    default:
        return SystemText(error) + u'.';
    }
}

QString FileKind(mode_t mode)
{
    if (S_ISREG(mode))
        return QStringLiteral("a regular file");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    return QStringLiteral("another kind of file");
}

// Access refused. Serial devices belong to the group dialout on Debian (uucp
// on some systems), whose members may use them: then joining it is the fix.
// Any other device is set up that way on purpose, and its owner, group and
// mode say who may use it.
QString PermissionCause(const struct stat& status)
{
    const QString group = device::GroupName(status.st_gid);
    if (group == QLatin1String("dialout") || group == QLatin1String("uucp"))
        return QStringLiteral("permission denied. Your user must be in the '%1' group (sudo "
                              "adduser $USER %1, then log in again).")
            .arg(group);
    return QStringLiteral("permission denied. The device belongs to user %1 and group %2 with "
                          "mode %3, which does not let your user (%4) read it.")
        .arg(device::UserName(status.st_uid), group, device::ModeText(status.st_mode),
             device::UserName(::geteuid()));
}

QString UnknownLockCause(const device::LockFile& lock)
{
    const QString why = lock.error != 0
                            ? QStringLiteral("cannot be read (%1)").arg(SystemText(lock.error))
                            : QStringLiteral("names no process");
    return QStringLiteral("the device is locked by %1, which %2. If no other program uses the "
                          "port, remove that file (sudo rm %1).")
        .arg(Printable(lock.path), why);
}

// One lock file of the device. Another program's live lock refuses the
// device, and so does one that names no process, since there is no telling
// whether its program still runs. QSerialPort itself (through QLockFile) takes
// a lock file without its own application name for a stale one and deletes
// it, even while the program that wrote it runs: hence these checks before it
// gets to the device. A stale lock (its program has ended) is removed here,
// as QSerialPort would; one this user may not remove is named, with its path.
// Returns the cause of a refusal, or nothing.
QString CheckLockFile(const QByteArray& path)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        const device::LockFile lock = device::InspectLockFile(path);
        switch (lock.state) {
        case device::LockFile::State::Absent:
            return {};
        case device::LockFile::State::Live:
            return InUse(lock.pid);
        case device::LockFile::State::Unknown:
            return UnknownLockCause(lock);
        case device::LockFile::State::Stale: {
            if (device::RemoveStaleLockFile(lock))
                continue; // look again: another program may have locked it since
            const int error = errno;
            if (error == EEXIST)
                continue; // replaced meanwhile
            return QStringLiteral("the stale lock file %1 (left by PID %2, which has ended; owned "
                                  "by %3) cannot be removed: %4. Remove it (sudo rm %1) and try "
                                  "again.")
                .arg(Printable(lock.path))
                .arg(lock.pid)
                .arg(device::UserName(lock.owner), SystemText(error));
        }
        }
    }
    return InUse(0);
}

QString CheckLockFiles(const QByteArray& lockName)
{
    for (const QByteArray& folder : device::LockDirectories()) {
        if (const QString cause = CheckLockFile(folder + '/' + lockName); !cause.isEmpty())
            return cause;
    }
    return {};
}

// Why QSerialPort's own open failed, after the checks above had passed.
QString OpenFailureCause(const QSerialPort& serial, const QByteArray& device,
                         const QByteArray& lockName, const struct stat& status)
{
    const QString qtText = serial.errorString();
    switch (serial.error()) {
    case QSerialPort::DeviceNotFoundError:
        return NoSuchDevice();
    case QSerialPort::OpenError:
        return QStringLiteral("the port is already open.");
    case QSerialPort::PermissionError:
        if (qtText == SystemText(EBUSY))
            return InUse(device::ProcessHolding(device));
        if (qtText == SystemText(EACCES))
            return PermissionCause(status);
        // Its lock file: another program may have come first since.
        if (const QString cause = CheckLockFiles(lockName); !cause.isEmpty())
            return cause;
        if (::access("/var/lock", W_OK) != 0) {
            const int error = errno;
            return QStringLiteral("cannot create its lock file /var/lock/%1: %2.")
                .arg(Printable(lockName), SystemText(error));
        }
        return QStringLiteral("cannot create its lock file %1 (%2).")
            .arg(Printable(lockName), qtText);
    default:
        return qtText + u'.';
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
    ClosePort();
}

QString CounterPort::PortName(int portNumber)
{
    return QStringLiteral("COM%1").arg(portNumber);
}

QString CounterPort::DeviceName(int portNumber)
{
    if ((portNumber == 1 || portNumber == 2) && !DeviceOverride(portNumber).isEmpty())
        return DeviceOverride(portNumber);
    const QByteArray overridden =
        qgetenv(QByteArray("FREQCOUNTER_COM") + QByteArray::number(portNumber));
    return overridden.isEmpty() ? DefaultDevice(portNumber) : FileNameFromBytes(overridden);
}

void CounterPort::SetDeviceOverride(int portNumber, const QString& device)
{
    DeviceOverride(portNumber) = device;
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
bool CounterPort::Open(const QString& name, int portNumber)
{
    Q_ASSERT(!IsPortOpen());
    m_portNumber = portNumber;
    m_errorText.clear();

    // One device, one name: the same device reached through a link (such as
    // /dev/serial/by-id/...) or a relative path gets the same lock file, and
    // every message names what was really opened.
    const device::Target target = device::Resolve(FileNameBytes(name));
    m_device = FileNameFromBytes(target.error == 0 ? target.real : target.path);
    if (target.error != 0)
        return Fail(UnresolvedCause(target.error));
    const QByteArray& path = target.real;
    struct stat status
    {
    };
    if (::stat(path.constData(), &status) != 0)
        return Fail(UnresolvedCause(errno));
    if (!S_ISCHR(status.st_mode))
        return Fail(QStringLiteral("it is %1, not a serial device.").arg(FileKind(status.st_mode)));
    // QSerialPort takes the device's name as text and opens it as UTF-8.
    if (!QUtf8StringView(path).isValidUtf8())
        return Fail(QStringLiteral("its name is not valid UTF-8, and the serial library opens "
                                   "devices by UTF-8 names only. Rename it."));
    // A device this user may not read is refused for that, whoever holds it.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK, AT_EACCESS) != 0 && errno == EACCES)
        return Fail(PermissionCause(status));
    const QByteArray lockName = device::LockFileName(path);
    if (lockName.size() > NAME_MAX)
        return Fail(QStringLiteral("its lock file's name (%1 bytes) would be longer than a file "
                                   "name may be (%2 bytes). Give the device a shorter path.")
                        .arg(lockName.size())
                        .arg(NAME_MAX));
    if (const QString cause = CheckLockFiles(lockName); !cause.isEmpty())
        return Fail(cause);

    // Held by flock() as well, as many serial programs hold a device and
    // QSerialPort does not: on a descriptor of our own, taken before
    // QSerialPort opens the device and changes its line settings under
    // another program's feet.
    m_lockFd = ::open(path.constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_lockFd < 0) {
        switch (const int error = errno) {
        case EACCES:
        case EPERM:
            return Fail(PermissionCause(status));
        case EBUSY:
            return Fail(InUse(device::ProcessHolding(path)));
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return Fail(NoSuchDevice());
        default:
            return Fail(SystemText(error) + u'.');
        }
    }
    // EWOULDBLOCK: another program holds it. Any other failure (a device
    // without flock support) leaves the lock files to guard it.
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return Fail(InUse(device::FlockHolder(status.st_dev, status.st_ino)));

    m_serial.setPortName(QString::fromUtf8(path));
    if (!m_serial.open(QIODevice::ReadOnly))
        return Fail(OpenFailureCause(m_serial, path, lockName, status));

    const bool settingsApplied =
        m_serial.setBaudRate(LineBaudRate) && m_serial.setDataBits(QSerialPort::Data8) &&
        m_serial.setParity(QSerialPort::NoParity) && m_serial.setStopBits(QSerialPort::OneStop) &&
        m_serial.setFlowControl(QSerialPort::NoFlowControl);
    if (!settingsApplied)
        return Fail(QStringLiteral("the device rejected the line settings %1 (%2).")
                        .arg(LineSettings(), m_serial.errorString()));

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
    if (m_serial.isOpen())
        m_serial.close();
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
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
    if (!m_serial.isOpen())
        return;
    if (error != QSerialPort::ResourceError && error != QSerialPort::ReadError)
        return;
    // A read that found no data (another reader of the device took the bytes
    // first, or a wake-up with nothing to read) loses nothing. QSerialPort
    // reports it as it reports a hung-up line, as a ReadError with a stale text
    // or as a ResourceError (EAGAIN), and may stop reading; the line itself
    // tells the two apart. Here the error is cleared and reading goes on
    // (setReadBufferSize starts QSerialPort's reading again).
    if (!LineHungUp(m_serial.handle()) &&
        (error == QSerialPort::ReadError || m_serial.errorString() == SystemText(EAGAIN))) {
        m_serial.clearError();
        m_serial.setReadBufferSize(0);
        return;
    }
    // A device that has gone keeps reporting read errors at every event-loop
    // pass; closing at the first one stops that and releases the device.
    // A ResourceError carries the system's reason (EIO, ENXIO...). A ReadError
    // here means a read found the line hung up, and its text is a stale errno.
    const QString cause =
        error == QSerialPort::ResourceError
            ? QStringLiteral("the device was removed (%1)").arg(m_serial.errorString())
            : QStringLiteral("the line was hung up or the device was unplugged");
    ClosePort();
    emit DeviceLost(QStringLiteral("Lost the connection to %1: %2.").arg(Describe(), cause));
}

QString CounterPort::Describe() const
{
    const QString device = PrintableFileName(m_device);
    if (m_portNumber == 0)
        return device;
    return QStringLiteral("%1 (%2)").arg(PortName(m_portNumber), device);
}

bool CounterPort::Fail(const QString& cause)
{
    const QString where = Describe();
    ClosePort();
    m_errorText = QStringLiteral("Cannot open %1: %2").arg(where, cause);
    return false;
}

} // namespace freqcounter
