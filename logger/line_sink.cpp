#include "line_sink.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace freqcounter {
namespace {

// The first line of the file at `path`, up to and including its newline (or
// as much as there is); empty when it cannot be read.
QByteArray FirstLine(const QByteArray& path, qsizetype limit)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray bytes(limit, Qt::Uninitialized);
    const ssize_t got = ::read(fd, bytes.data(), static_cast<size_t>(limit));
    ::close(fd);
    if (got <= 0)
        return {};
    bytes.truncate(got);
    const qsizetype newline = bytes.indexOf('\n');
    return newline < 0 ? bytes : bytes.first(newline + 1);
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
    m_name = path;
    const QByteArray name = QFile::encodeName(path);
    // Write-only: a pipe must see its reader go (EPIPE), not be kept open by us.
    m_fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return Fail(QStringLiteral("cannot open %1").arg(path), errno);
    m_ownsFd = true;

    struct stat status
    {
    };
    if (::fstat(m_fd, &status) != 0)
        return Fail(QStringLiteral("cannot examine %1").arg(path), errno);
    if (!S_ISREG(status.st_mode) || status.st_size == 0)
        return WriteLine(header);
    const QByteArray first = FirstLine(name, header.size() + 1);
    if (!first.isEmpty() && first != header) {
        m_errorText = QStringLiteral("%1 already holds other data (its first line is not \"%2\"); "
                                     "not appending to it. Choose another file.")
                          .arg(path, QString::fromLatin1(header.trimmed()));
        return false;
    }
    return true;
}

bool LineSink::WriteLine(QByteArrayView line)
{
    const char* data = line.data();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(m_fd, data, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : ENOSPC;
            const qsizetype done = line.size() - left;
            struct stat status
            {
            };
            if (done > 0 && ::fstat(m_fd, &status) == 0 && S_ISREG(status.st_mode) &&
                status.st_size >= done) {
                // Best effort: the write error is what gets reported.
                [[maybe_unused]] const int cut = ::ftruncate(m_fd, status.st_size - done);
            }
            return Fail(QStringLiteral("cannot write to %1").arg(m_name), error);
        }
        data += written;
        left -= written;
    }
    return true;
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

bool LineSink::Fail(const QString& what, int error)
{
    m_errorText = QStringLiteral("%1: %2.").arg(what, QString::fromLocal8Bit(std::strerror(error)));
    return false;
}

} // namespace freqcounter
