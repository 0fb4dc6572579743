// SPDX-License-Identifier: MIT
#include "spool.h"

#include "line_protocol.h"
#include "standard_error.h"
#include "write_all.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace freqcounter {
namespace {

constexpr QByteArrayView Magic = "freqcounter-spool 1 ";
constexpr qint64 RotateDeliveredBytes = 1 << 20;
constexpr qint64 RotateAnyBytes = qint64{64} << 20;
constexpr qint64 ReadChunk = 64 * 1024;

QByteArray Encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// mkdir -p, each folder it makes only for its owner: the readings are the
// user's, and $XDG_STATE_HOME is to be 0700 when created.
bool MakePrivatePath(const QString& folder)
{
    const QString absolute = QDir(folder).absolutePath();
    QString path;
    for (const QString& part : absolute.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        if (::mkdir(Encoded(path).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat status
    {
    };
    if (::stat(Encoded(absolute).constData(), &status) != 0)
        return false;
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

qint64 FileSize(const QByteArray& path)
{
    struct stat status
    {
    };
    return ::stat(path.constData(), &status) == 0 ? qint64{status.st_size} : -1;
}

// "NANOSECONDS COUNT" without its newline.
bool ParseRecord(QByteArrayView line, qint64& nanoseconds, Count& count)
{
    const qsizetype space = line.indexOf(' ');
    if (space <= 0)
        return false;
    const char* begin = line.data();
    const char* end = begin + line.size();
    const auto [timeEnd, timeError] = std::from_chars(begin, begin + space, nanoseconds);
    const auto [countEnd, countError] = std::from_chars(begin + space + 1, end, count);
    return timeError == std::errc() && timeEnd == begin + space && countError == std::errc() &&
           countEnd == end && count <= CountFrame::MaxCount;
}

} // namespace

Spool::~Spool()
{
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    if (m_lockFd >= 0)
        ::close(m_lockFd); // releases the lock
}

QString Spool::FolderName(const QString& device)
{
    QByteArray name;
    const QByteArray path = Encoded(device);
    qsizetype start = 0;
    while (start < path.size() && path[start] == '/')
        ++start;
    for (qsizetype i = start; i < path.size(); ++i) {
        const char c = path[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '_' || (c == '.' && i > start);
        if (c == '/')
            name += '-';
        else if (plain)
            name += c;
        else
            name += '%' + QByteArray::number(static_cast<unsigned char>(c), 16)
                              .rightJustified(2, '0')
                              .toUpper();
    }
    return QFile::decodeName(name.isEmpty() ? QByteArray("%2F") : name);
}

QString Spool::SegmentPath(qint64 number) const
{
    return m_folder + QStringLiteral("/%1.points").arg(number, 10, 10, QLatin1Char('0'));
}

bool Spool::Fail(const QString& what, int error)
{
    m_errorText = QStringLiteral("%1: %2.").arg(what, SystemErrorText(error));
    return false;
}

bool Spool::Open(const QString& folder, const QByteArray& seriesKey)
{
    m_folder = QDir(folder).absolutePath();
    m_seriesKey = seriesKey;
    if (!MakePrivatePath(m_folder))
        return Fail(QStringLiteral("cannot create the spool folder %1").arg(m_folder), errno);

    m_lockFd = ::open(Encoded(m_folder + QStringLiteral("/lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (m_lockFd < 0)
        return Fail(QStringLiteral("cannot open the spool folder %1").arg(m_folder), errno);
    if (::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return Fail(QStringLiteral("cannot lock the spool folder %1").arg(m_folder), errno);
        m_errorText = QStringLiteral("the spool folder %1 is in use by another freqcounter-log "
                                     "(one logger per device), or give another --spool.")
                          .arg(m_folder);
        return false;
    }

    static const QRegularExpression SegmentName(QStringLiteral("^(\\d{10})\\.points$"));
    std::vector<qint64> numbers;
    for (const QString& name : QDir(m_folder).entryList(QDir::Files, QDir::Name)) {
        const QRegularExpressionMatch match = SegmentName.match(name);
        if (match.hasMatch())
            numbers.push_back(match.captured(1).toLongLong());
    }
    std::sort(numbers.begin(), numbers.end());
    for (const qint64 number : numbers) {
        Segment segment;
        if (!ReadHeader(number, segment)) {
            if (!m_errorText.isEmpty())
                return false;
            // Made and not yet headed when a run was killed: holds no reading.
            ::unlink(Encoded(SegmentPath(number)).constData());
            continue;
        }
        m_segments.push_back(segment);
    }

    // Where delivery stands; without a record, at the oldest reading.
    if (!m_segments.empty()) {
        m_deliveredSegment = m_segments.front().number;
        m_deliveredOffset = m_segments.front().dataStart;
        QFile delivered(m_folder + QStringLiteral("/delivered"));
        if (delivered.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> fields = delivered.readAll().trimmed().split(' ');
            bool segmentOk = false;
            bool offsetOk = false;
            const qint64 segment = fields.value(0).toLongLong(&segmentOk);
            const qint64 offset = fields.size() == 2 ? fields[1].toLongLong(&offsetOk) : 0;
            const auto found =
                std::find_if(m_segments.begin(), m_segments.end(),
                             [segment](const Segment& s) { return s.number == segment; });
            if (segmentOk && offsetOk && found != m_segments.end()) {
                m_deliveredSegment = segment;
                m_deliveredOffset = std::max(offset, found->dataStart);
            } else if (segmentOk && offsetOk && segment > m_segments.back().number) {
                m_deliveredSegment = m_segments.back().number;
                m_deliveredOffset = FileSize(Encoded(SegmentPath(m_deliveredSegment)));
            }
        }
    }

    // A reading cut off in the middle (the run was killed in a write) goes.
    if (!m_segments.empty()) {
        const Segment& last = m_segments.back();
        const QByteArray path = Encoded(SegmentPath(last.number));
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return Fail(QStringLiteral("cannot open %1").arg(SegmentPath(last.number)), errno);
        struct stat status
        {
        };
        ::fstat(fd, &status);
        qint64 size = status.st_size;
        char tail[256];
        qint64 keep = last.dataStart;
        for (qint64 end = size; end > last.dataStart;) {
            const qint64 from = std::max(last.dataStart, end - qint64{sizeof tail});
            const qint64 got = ReadAt(fd, tail, end - from, from);
            if (got != end - from) {
                const int error = errno;
                ::close(fd);
                return Fail(QStringLiteral("cannot read %1").arg(SegmentPath(last.number)), error);
            }
            const char* newline =
                static_cast<const char*>(::memrchr(tail, '\n', static_cast<size_t>(got)));
            if (newline != nullptr) {
                keep = from + (newline - tail) + 1;
                break;
            }
            end = from;
        }
        if (keep < size && ::ftruncate(fd, keep) != 0) {
            const int error = errno;
            ::close(fd);
            return Fail(QStringLiteral("cannot repair %1").arg(SegmentPath(last.number)), error);
        }
        ::close(fd);
        if (m_deliveredSegment == last.number)
            m_deliveredOffset = std::min(m_deliveredOffset, keep);
    }

    // Count what waits, from the delivered position on.
    m_pending = 0;
    QByteArray buffer(ReadChunk, Qt::Uninitialized);
    for (const Segment& segment : m_segments) {
        if (segment.number < m_deliveredSegment)
            continue;
        const int fd =
            ::open(Encoded(SegmentPath(segment.number)).constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return Fail(QStringLiteral("cannot open %1").arg(SegmentPath(segment.number)), errno);
        qint64 offset =
            segment.number == m_deliveredSegment ? m_deliveredOffset : segment.dataStart;
        for (;;) {
            const qint64 got = ReadAt(fd, buffer.data(), ReadChunk, offset);
            if (got < 0) {
                const int error = errno;
                ::close(fd);
                return Fail(QStringLiteral("cannot read %1").arg(SegmentPath(segment.number)),
                            error);
            }
            if (got == 0)
                break;
            m_pending += QByteArrayView(buffer.constData(), got).count('\n');
            offset += got;
        }
        ::close(fd);
    }
    RemoveDeliveredSegments();
    Rewind();

    // Append to the newest segment if it holds this series, else begin one.
    if (m_segments.empty() || m_segments.back().seriesKey != m_seriesKey)
        return StartSegment(m_segments.empty() ? 1 : m_segments.back().number + 1);
    const QString path = SegmentPath(m_segments.back().number);
    m_writeFd = ::open(Encoded(path).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (m_writeFd < 0)
        return Fail(QStringLiteral("cannot open %1").arg(path), errno);
    m_writeSize = FileSize(Encoded(path));
    if (m_writeSize >= RotateAnyBytes)
        return StartSegment(m_segments.back().number + 1);
    return true;
}

// False with an empty error text: no whole header, a file to discard.
bool Spool::ReadHeader(qint64 number, Segment& segment)
{
    const QString path = SegmentPath(number);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(QStringLiteral("cannot open %1").arg(path), EACCES);
    const QByteArray first = file.readLine(64 * 1024);
    if (!first.endsWith('\n'))
        return false;
    if (!first.startsWith(Magic)) {
        m_errorText = QStringLiteral("%1 is not a freqcounter spool file: move it out of the "
                                     "spool folder.")
                          .arg(path);
        return false;
    }
    segment.number = number;
    segment.seriesKey = first.sliced(Magic.size()).chopped(1);
    segment.dataStart = first.size();
    return true;
}

bool Spool::StartSegment(qint64 number)
{
    const QString path = SegmentPath(number);
    const int fd =
        ::open(Encoded(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(QStringLiteral("cannot create %1").arg(path), errno);
    const QByteArray header = Magic.toByteArray() + m_seriesKey + '\n';
    if (const WriteAllResult written = WriteAll(fd, header); !written.Complete()) {
        ::close(fd);
        ::unlink(Encoded(path).constData());
        return Fail(QStringLiteral("cannot write to %1").arg(path), written.error);
    }
    if (m_writeFd >= 0)
        ::close(m_writeFd);
    m_writeFd = fd;
    m_writeSize = header.size();
    m_segments.push_back({number, m_seriesKey, header.size()});
    if (m_segments.size() == 1) {
        m_deliveredSegment = m_readSegment = number;
        m_deliveredOffset = m_readOffset = header.size();
    }
    return true;
}

bool Spool::Append(Count count, std::chrono::nanoseconds sinceEpoch)
{
    char record[48];
    char* end = std::to_chars(record, record + 24, static_cast<qint64>(sinceEpoch.count())).ptr;
    *end++ = ' ';
    end = std::to_chars(end, end + 12, count).ptr;
    *end++ = '\n';
    const QByteArrayView line(record, end - record);
    if (const WriteAllResult written = WriteAll(m_writeFd, line); !written.Complete()) {
        // Best effort: a part of a line would be read as a wrong reading.
        [[maybe_unused]] const int cut = ::ftruncate(m_writeFd, static_cast<off_t>(m_writeSize));
        return Fail(QStringLiteral("cannot write to %1").arg(SegmentPath(m_segments.back().number)),
                    written.error);
    }
    m_writeSize += line.size();
    ++m_pending;
    ++m_unread;
    if (m_writeSize >= RotateAnyBytes)
        return StartSegment(m_segments.back().number + 1);
    return true;
}

bool Spool::ReadBatch(qint64 maxPoints, Batch& batch)
{
    batch = Batch{};
    auto segment = std::find_if(m_segments.begin(), m_segments.end(),
                                [this](const Segment& s) { return s.number == m_readSegment; });
    if (segment == m_segments.end())
        return true;
    qint64 offset = m_readOffset;
    // A segment read to its end gives way to the next.
    const auto sizeOf = [this](const Segment& s) {
        return &s == &m_segments.back() ? m_writeSize : FileSize(Encoded(SegmentPath(s.number)));
    };
    while (offset >= sizeOf(*segment) && &*segment != &m_segments.back()) {
        ++segment;
        offset = segment->dataStart;
    }
    batch.segment = m_readSegment = segment->number;
    batch.endOffset = m_readOffset = offset;
    const qint64 end = sizeOf(*segment);
    if (offset >= end)
        return true;

    const QString path = SegmentPath(segment->number);
    const int fd = ::open(Encoded(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return Fail(QStringLiteral("cannot open %1").arg(path), errno);
    batch.body.reserve(maxPoints * (segment->seriesKey.size() + 70));
    QByteArray buffer(ReadChunk, Qt::Uninitialized);
    while (batch.lines < maxPoints && offset < end) {
        const qint64 got = ReadAt(fd, buffer.data(), std::min(ReadChunk, end - offset), offset);
        if (got <= 0) {
            const int error = got < 0 ? errno : EIO;
            ::close(fd);
            return Fail(QStringLiteral("cannot read %1").arg(path), error);
        }
        qsizetype at = 0;
        while (batch.lines < maxPoints) {
            const qsizetype newline = QByteArrayView(buffer.constData(), got).indexOf('\n', at);
            if (newline < 0)
                break;
            qint64 nanoseconds = 0;
            Count count = 0;
            if (ParseRecord(QByteArrayView(buffer.constData() + at, newline - at), nanoseconds,
                            count)) {
                line_protocol::AppendPoint(batch.body, segment->seriesKey, count,
                                           std::chrono::nanoseconds(nanoseconds));
                ++batch.points;
            }
            ++batch.lines;
            at = newline + 1;
        }
        if (at == 0) {
            // A line longer than a chunk: not a reading; skip it.
            const char* newline = static_cast<const char*>(
                std::memchr(buffer.constData(), '\n', static_cast<size_t>(got)));
            at = newline != nullptr ? newline - buffer.constData() + 1 : got;
            if (newline != nullptr)
                ++batch.lines;
        }
        offset += at;
    }
    ::close(fd);
    batch.endOffset = offset;
    m_readSegment = batch.segment;
    m_readOffset = batch.endOffset;
    m_unread = std::max<qint64>(0, m_unread - batch.lines);
    return true;
}

void Spool::Rewind()
{
    m_readSegment = m_deliveredSegment;
    m_readOffset = m_deliveredOffset;
    m_unread = m_pending;
}

bool Spool::Acknowledge(const Batch& batch)
{
    if (batch.lines == 0 && batch.segment == m_deliveredSegment &&
        batch.endOffset == m_deliveredOffset)
        return true;
    m_deliveredSegment = batch.segment;
    m_deliveredOffset = batch.endOffset;
    m_pending = std::max<qint64>(0, m_pending - batch.lines);
    // All delivered, and the file has grown: begin a new one, so that the
    // delivered readings can go.
    if (m_pending == 0 && m_deliveredSegment == m_segments.back().number &&
        m_writeSize >= RotateDeliveredBytes) {
        if (!StartSegment(m_segments.back().number + 1))
            return false;
        m_deliveredSegment = m_readSegment = m_segments.back().number;
        m_deliveredOffset = m_readOffset = m_segments.back().dataStart;
    }
    if (!SaveDelivered())
        return false;
    RemoveDeliveredSegments();
    return true;
}

bool Spool::SaveDelivered()
{
    const QString path = m_folder + QStringLiteral("/delivered");
    const QByteArray temporary = Encoded(path + QStringLiteral(".new"));
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(QStringLiteral("cannot write to %1").arg(path), errno);
    const WriteAllResult written = WriteAll(fd, QByteArray::number(m_deliveredSegment) + ' ' +
                                                    QByteArray::number(m_deliveredOffset) + '\n');
    ::close(fd);
    if (!written.Complete())
        return Fail(QStringLiteral("cannot write to %1").arg(path), written.error);
    // Replaced whole, so that a crash leaves the old record or the new one.
    if (::rename(temporary.constData(), Encoded(path).constData()) != 0)
        return Fail(QStringLiteral("cannot write to %1").arg(path), errno);
    return true;
}

void Spool::RemoveDeliveredSegments()
{
    while (m_segments.size() > 1 && m_segments.front().number < m_deliveredSegment) {
        ::unlink(Encoded(SegmentPath(m_segments.front().number)).constData());
        m_segments.erase(m_segments.begin());
    }
}

qint64 Spool::BytesOnDisk() const
{
    qint64 total = 0;
    for (const Segment& segment : m_segments)
        total += std::max<qint64>(0, FileSize(Encoded(SegmentPath(segment.number))));
    return total;
}

} // namespace freqcounter
