// SPDX-License-Identifier: MIT
#include "line_sink.h"

#include "file_names.h"
#include "standard_error.h"
#include "write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace freqcounter {
namespace {

// The first line of the file open at `fd`, up to and including its newline
// (or as much as there is, up to `limit` bytes); false on a read error.
bool ReadFirstLine(int fd, qsizetype limit, QByteArray& line)
{
    QByteArray bytes(limit, Qt::Uninitialized);
    const qint64 got = ReadAt(fd, bytes.data(), limit, 0);
    if (got < 0)
        return false;
    bytes.truncate(got);
    const qsizetype newline = bytes.indexOf('\n');
    line = newline < 0 ? bytes : bytes.first(newline + 1);
    return true;
}

} // namespace

LineSink::~LineSink()
{
    if (m_ownsFd && m_fd >= 0)
        ::close(m_fd);
}

void LineSink::UseStandardOutput()
{
    m_fd = STDOUT_FILENO;
    m_name = QStringLiteral("standard output");
}

void LineSink::UseStandardError()
{
    m_fd = STDERR_FILENO;
    m_name = QStringLiteral("standard error");
}

bool LineSink::OpenFile(const QString& path, const QByteArray& header)
{
    m_name = PrintableFileName(path);
    m_notice.clear();
    const QByteArray name = FileNameBytes(path);
    // Write-only: a pipe must see its reader go (EPIPE), not be kept open by us.
    // Without blocking: a FIFO with no reader would hold open() for good,
    // deaf to --seconds and to every stop signal; it fails with ENXIO instead.
    m_fd = ::open(name.constData(),
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (m_fd < 0) {
        if (errno == ENXIO) {
            m_errorText = QStringLiteral("cannot open %1: no reader on FIFO (start its reader "
                                         "first).")
                              .arg(m_name);
            return false;
        }
        return Fail(QStringLiteral("cannot open %1").arg(m_name), errno);
    }
    m_ownsFd = true;
    // Writes wait for a slow reader, as they always did.
    const int flags = ::fcntl(m_fd, F_GETFL);
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return Fail(QStringLiteral("cannot open %1").arg(m_name), errno);

    struct stat status
    {
    };
    if (::fstat(m_fd, &status) != 0)
        return Fail(QStringLiteral("cannot examine %1").arg(m_name), errno);
    if (!S_ISREG(status.st_mode) || status.st_size == 0)
        return WriteLine(header);

    // A file with something in it: read what it holds, through a descriptor
    // of the same file, before a line goes in.
    const int reader = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat readerStatus
    {
    };
    if (reader < 0 || ::fstat(reader, &readerStatus) != 0 || readerStatus.st_ino != status.st_ino ||
        readerStatus.st_dev != status.st_dev) {
        const int error = reader < 0 ? errno : ESTALE;
        if (reader >= 0)
            ::close(reader);
        return RefuseUnread(error);
    }
    QByteArray first;
    char last = '\n';
    const bool read = ReadFirstLine(reader, header.size() + 1, first) &&
                      ReadAt(reader, &last, 1, status.st_size - 1) == 1;
    const int readError = errno;
    ::close(reader);
    if (!read)
        return RefuseUnread(readError);
    if (first != header) {
        m_errorText = QStringLiteral("%1 already holds other data (its first line is not \"%2\"); "
                                     "not appending to it. Choose another file.")
                          .arg(m_name, QString::fromLatin1(header.trimmed()));
        return false;
    }
    if (last != '\n') {
        // Its last line was cut off: the next reading would be glued onto it.
        if (!WriteLine("\n"))
            return false;
        m_notice = QStringLiteral("%1 ended inside a line (an earlier run cut short?): that line "
                                  "is ended here, and the new lines follow it.")
                       .arg(m_name);
    }
    return true;
}

bool LineSink::WriteLine(QByteArrayView line)
{
    const WriteAllResult result = WriteAll(m_fd, line);
    if (result.Complete())
        return true;
    struct stat status
    {
    };
    if (result.written > 0 && ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode) &&
        status.st_size >= result.written) {
        // Best effort: the write error is what gets reported.
        [[maybe_unused]] const int cut = ::ftruncate(m_fd, status.st_size - result.written);
    }
    return Fail(QStringLiteral("cannot write to %1").arg(m_name), result.error);
}

bool LineSink::Close()
{
    if (!m_ownsFd || m_fd < 0)
        return true;
    const int fd = std::exchange(m_fd, -1);
    m_ownsFd = false;
    struct stat status
    {
    };
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (regular && ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return Fail(QStringLiteral("cannot write to %1").arg(m_name), error);
    }
    if (::close(fd) != 0)
        return Fail(QStringLiteral("cannot write to %1").arg(m_name), errno);
    return true;
}

bool LineSink::RefuseUnread(int error)
{
    m_errorText = QStringLiteral("cannot read %1 (%2), so what it holds cannot be checked; not "
                                 "appending to it. Choose another file.")
                      .arg(m_name, SystemErrorText(error));
    return false;
}

bool LineSink::Fail(const QString& what, int error)
{
    m_errorText = QStringLiteral("%1: %2.").arg(what, SystemErrorText(error));
    return false;
}

} // namespace freqcounter
