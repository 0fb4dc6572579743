// SPDX-License-Identifier: MIT
#include "csv_follower.h"

#include "csv_loader.h"
#include "file_names.h"
#include "log_line.h"
#include "standard_error.h"
#include "text_lines.h"

#include <QFileInfo>

#include <mutex>
#include <optional>
#include <thread>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QDir>

#include <string>

#include <windows.h>
#endif

namespace freqcounter::viewer {
namespace {

// How many unreadable lines are each said on standard error; the status
// counts them all.
constexpr qint64 ToldUnreadableLines = 3;
// A line longer than this is no line of the log (a binary file grown onto it).
constexpr qsizetype LongestLine = 4096;

QString Quoted(QByteArrayView line)
{
    constexpr qsizetype Shown = 60;
    QString text = QString::fromUtf8(line.first(std::min(line.size(), Shown)));
    for (QChar& c : text) {
        if (!c.isPrint())
            c = u'?';
    }
    return u'\'' + text + (line.size() > Shown ? QStringLiteral("...'") : QStringLiteral("'"));
}

#ifdef Q_OS_UNIX
// What a file other than a folder or a regular file is; empty for those.
QString OtherKind(mode_t mode)
{
    if (S_ISDIR(mode) || S_ISREG(mode))
        return {};
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("no regular file");
}
#endif

} // namespace

// A read of the file's first content on a thread of its own: what it gave,
// and the series so far, handed over under the lock.
struct CsvFollower::Load
{
    qint64 size = 0; // the file's when the read began
    std::atomic<bool> stop{false};
    std::thread thread;
    std::mutex lock;
    std::optional<ReadingSeries> progress; // the newest series so far, not yet taken
    LoadedLog loaded;
    bool read = false;
    QString error;
};

CsvFollower::CsvFollower(ReadingSeries& series, QObject* parent)
    : SeriesSource(parent), m_series(series)
{
    m_timer.setInterval(PollInterval);
    connect(&m_timer, &QTimer::timeout, this, &CsvFollower::Poll);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &CsvFollower::Poll);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &CsvFollower::Poll);
}

CsvFollower::~CsvFollower()
{
    CancelLoad();
}

void CsvFollower::Follow(const QString& path)
{
    m_path = path;
    m_sinceGrowth.start();
    const QString folder = QFileInfo(path).absolutePath();
    if (QFileInfo(folder).isDir())
        m_watcher.addPath(folder);
    m_timer.start();
    Poll();
}

QDateTime CsvFollower::LastWritten() const
{
    return QFileInfo(m_path).lastModified();
}

CsvFollower::Identity CsvFollower::IdentityOf(const QString& path)
{
    Identity identity;
#ifdef Q_OS_UNIX
    struct stat status
    {
    };
    if (::stat(FileNameBytes(path).constData(), &status) != 0)
        return identity;
    identity.exists = true;
    identity.isFolder = S_ISDIR(status.st_mode);
    identity.otherKind = OtherKind(status.st_mode);
    identity.size = static_cast<qint64>(status.st_size);
    identity.device = static_cast<quint64>(status.st_dev);
    identity.inode = static_cast<quint64>(status.st_ino);
#else
    const QFileInfo info(path);
    identity.exists = info.exists();
    identity.isFolder = info.isDir();
    if (!info.isDir() && !info.isFile())
        identity.otherKind = QStringLiteral("no regular file");
    identity.size = info.size();
    // The file's index on its volume, Windows' inode. (Its creation time is
    // none: a file made in place of another may be given the other's, and
    // Wine reports the last change of the file's status there.)
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    const HANDLE file = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION status{};
        if (::GetFileInformationByHandle(file, &status)) {
            identity.device = status.dwVolumeSerialNumber;
            identity.inode = (quint64{status.nFileIndexHigh} << 32) | status.nFileIndexLow;
        }
        ::CloseHandle(file);
    }
#endif
    return identity;
}

void CsvFollower::Poll()
{
    m_readScheduled = false;
    const Identity now = IdentityOf(m_path);
    if (!now.exists || now.isFolder || !now.otherKind.isEmpty()) {
        if (m_file.isOpen())
            m_file.close();
        if (now.isFolder)
            SetState(State::Refused, m_path + QStringLiteral(" is a folder, not a CSV file"), true);
        else if (now.exists)
            SetState(State::Refused,
                     m_path +
                         QStringLiteral(" is %1, not a CSV file: not opened").arg(now.otherKind),
                     true);
        else if (m_hadFile)
            SetState(State::Missing,
                     m_path + QStringLiteral(" was deleted or moved away: showing what it held, "
                                             "waiting for a file there"),
                     true);
        else
            SetState(State::Missing,
                     m_path + QStringLiteral(": no such file; waiting for it to appear"), true);
        return;
    }
    if (!m_file.isOpen()) {
        // Once unreadable, tried again in silence: it was said, and all was
        // cleared to read it afresh.
        if (m_hadFile && m_state != State::Unreadable)
            Restart(m_path + QStringLiteral(" is back: reading it afresh"));
        else if (!Reopen())
            return;
    } else if (now.device != m_identity.device || now.inode != m_identity.inode) {
        Restart(m_path + QStringLiteral(" was replaced by another file: reading the new one"));
    } else if (now.size < std::max(m_offset, m_load ? m_load->size : 0)) {
        Restart(m_path + QStringLiteral(" was truncated: reading it again from the start"));
    }
    if (!m_file.isOpen() || m_state == State::Refused)
        return;
    // A long file's first content is read on a thread of its own; what
    // comes after it, here once that is done.
    if (m_load || (m_offset == 0 && m_lineNumber == 0 && m_partial.isEmpty() &&
                   now.size >= m_backgroundFrom && StartLoad())) {
        m_caughtUp = false;
        UpdateNotes();
        return;
    }
    if (now.size > m_offset)
        ReadNew(now.size);
    else
        m_caughtUp = true;
    UpdateNotes();
    if (m_changed) {
        m_changed = false;
        emit SeriesChanged(m_resetPending);
        m_resetPending = false;
    }
}

bool CsvFollower::Reopen()
{
    m_file.close();
    m_file.setFileName(m_path);
    QString error;
    if (!OpenWithoutWaiting(error)) {
        SetState(State::Unreadable,
                 QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") + error, true);
        return false;
    }
    m_hadFile = true;
    if (!m_watcher.files().contains(m_path))
        m_watcher.addPath(m_path);
    m_state = State::Following;
    return true;
}

// Never waits: a FIFO put there since the look at it would wait in open()
// for a writer; it is opened without waiting and refused.
bool CsvFollower::OpenWithoutWaiting(QString& error)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(FileNameBytes(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status
    {
    };
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        error = SystemErrorText(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        error = QStringLiteral("it is %1, not a CSV file")
                    .arg(S_ISDIR(status.st_mode) ? QStringLiteral("a folder")
                                                 : OtherKind(status.st_mode));
        return false;
    }
    if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = m_file.errorString();
        ::close(fd);
        return false;
    }
    m_identity.exists = true;
    m_identity.size = static_cast<qint64>(status.st_size);
    m_identity.device = static_cast<quint64>(status.st_dev);
    m_identity.inode = static_cast<quint64>(status.st_ino);
    return true;
#else
    if (!m_file.open(QIODevice::ReadOnly)) {
        error = m_file.errorString();
        return false;
    }
    m_identity = IdentityOf(m_path);
    return true;
#endif
}

void CsvFollower::Restart(const QString& why)
{
    CancelLoad();
    m_series.Clear();
    m_offset = 0;
    m_partial.clear();
    m_lineNumber = 0;
    m_firstUnreadableLine = 0;
    m_changed = true;
    m_resetPending = true;
    m_state = State::Following;
    emit Problem(why);
    m_note = why;
    Reopen();
}

void CsvFollower::ReadNew(qint64 size)
{
    const qint64 wanted = std::min(size - m_offset, ReadPiece);
    if (!m_file.seek(m_offset)) {
        SetState(State::Unreadable,
                 QStringLiteral("cannot read ") + m_path + QStringLiteral(": ") +
                     m_file.errorString(),
                 true);
        return;
    }
    const QByteArray bytes = m_file.read(wanted);
    if (bytes.isEmpty())
        return;
    if (m_offset == 0 &&
        !LooksLikeText(QByteArrayView(bytes).first(std::min<qsizetype>(bytes.size(), 4096)))) {
        m_offset += bytes.size();
        SetState(State::Refused,
                 m_path + QStringLiteral(" is not a text file: no log of freqcounter-log"), true);
        return;
    }
    m_offset += bytes.size();
    m_sinceGrowth.start();
    TakeLines(bytes);
    m_caughtUp = m_offset >= size;
    if (!m_caughtUp && !m_readScheduled && m_state == State::Following) {
        // The rest after the event loop has had its turn: the window stays live.
        m_readScheduled = true;
        QTimer::singleShot(0, this, &CsvFollower::Poll);
    }
}

// Only a file that begins as a log is read in the background: anything else
// is refused as ReadNew refuses it.
bool CsvFollower::StartLoad()
{
    if (!m_file.seek(0))
        return false;
    const QByteArray start = m_file.read(4096);
    const qsizetype newline = start.indexOf('\n');
    if (!LooksLikeText(start) || newline < 0 ||
        ParseLogLine(WithoutByteOrderMark(QByteArrayView(start).first(newline))).kind !=
            LogLine::Kind::Header)
        return false;
    auto load = std::make_shared<Load>();
    load->size = m_identity.size;
    m_load = load;
    load->thread = std::thread([this, load, path = m_path] {
        const auto progress = [this, &load](const ReadingSeries& series) {
            bool told = false;
            {
                const std::lock_guard<std::mutex> locked(load->lock);
                told = load->progress.has_value();
                load->progress = series;
            }
            if (!told)
                QMetaObject::invokeMethod(
                    this, [this, load] { TakeProgress(load); }, Qt::QueuedConnection);
        };
        load->read = LoadLoggedCsv(path, load->stop, ToldUnreadableLines, progress, &load->loaded,
                                   &load->error);
        QMetaObject::invokeMethod(
            this, [this, load] { TakeLoad(load); }, Qt::QueuedConnection);
    });
    return true;
}

void CsvFollower::CancelLoad()
{
    if (!m_load)
        return;
    m_load->stop = true;
    if (m_load->thread.joinable())
        m_load->thread.join();
    m_load.reset();
}

void CsvFollower::TakeProgress(const std::shared_ptr<Load>& load)
{
    std::optional<ReadingSeries> series;
    {
        const std::lock_guard<std::mutex> locked(load->lock);
        series.swap(load->progress);
    }
    if (load != m_load || !series)
        return;
    m_series = std::move(*series);
    m_sinceGrowth.start();
    emit SeriesChanged(false);
}

void CsvFollower::TakeLoad(const std::shared_ptr<Load>& load)
{
    if (load != m_load)
        return;
    if (load->thread.joinable())
        load->thread.join();
    m_load.reset();
    if (!load->read) {
        SetState(State::Unreadable, load->error, true);
        return;
    }
    LoadedLog& loaded = load->loaded;
    m_series = std::move(loaded.series);
    m_offset = loaded.bytes;
    m_lineNumber = loaded.lines;
    m_firstUnreadableLine = loaded.firstUnreadableLine;
    for (const auto& [number, text] : loaded.unreadable)
        emit Problem(QStringLiteral("line %1 of ").arg(number) + m_path +
                     QStringLiteral(" is not a line of the log, left out: ") + Quoted(text));
    m_changed = true;
    m_sinceGrowth.start();
    Poll();
}

void CsvFollower::ReadAllNow()
{
    if (m_load) {
        const std::shared_ptr<Load> load = m_load;
        // The call it queues at its end finds nothing left to do.
        load->thread.join();
        TakeLoad(load);
    }
    while (!m_caughtUp && m_state == State::Following)
        Poll();
}

void CsvFollower::TakeLines(QByteArrayView bytes)
{
    qsizetype start = 0;
    while (start < bytes.size() && m_state == State::Following) {
        const qsizetype end = bytes.indexOf('\n', start);
        if (end < 0) {
            m_partial += bytes.sliced(start);
            if (m_partial.size() > LongestLine) {
                TakeLine(m_partial);
                m_partial.clear();
            }
            m_sinceCut.start();
            return;
        }
        if (m_partial.isEmpty()) {
            TakeLine(bytes.sliced(start, end - start));
        } else {
            m_partial += bytes.sliced(start, end - start);
            TakeLine(m_partial);
            m_partial.clear();
        }
        start = end + 1;
    }
}

void CsvFollower::TakeLine(QByteArrayView text)
{
    ++m_lineNumber;
    if (m_lineNumber == 1)
        text = WithoutByteOrderMark(text);
    if (m_lineNumber == 1 && !TakeFirstLine(text))
        return;
    const LogLine line = ParseLogLine(text);
    m_changed = true;
    switch (line.kind) {
    case LogLine::Kind::Header:
        m_series.AddRun(line.periodInMicroseconds);
        return;
    case LogLine::Kind::Reading:
        m_series.AddReading(line.time, line.count);
        return;
    case LogLine::Kind::OutOfRange:
        m_series.AddOutOfRange(line.time, line.count);
        return;
    case LogLine::Kind::Gap:
        m_series.AddGap(line.time);
        return;
    case LogLine::Kind::Unreadable:
        break;
    }
    m_series.AddUnreadable();
    if (m_firstUnreadableLine == 0)
        m_firstUnreadableLine = m_lineNumber;
    if (m_series.Unreadable() <= ToldUnreadableLines)
        emit Problem(QStringLiteral("line %1 of ").arg(m_lineNumber) + m_path +
                     QStringLiteral(" is not a line of the log, left out: ") + Quoted(text));
}

bool CsvFollower::TakeFirstLine(QByteArrayView line)
{
    if (ParseLogLine(line).kind == LogLine::Kind::Header)
        return true;
    SetState(State::Refused,
             m_path + QStringLiteral(" is not a CSV of freqcounter-log: its first line is ") +
                 Quoted(line) + QStringLiteral(", not time,count,frequency_hz,period_ms,valid"),
             true);
    return false;
}

void CsvFollower::UpdateNotes()
{
    if (m_state != State::Following)
        return;
    QString status;
    bool problem = true;
    if (m_load) {
        problem = false;
        status = QStringLiteral("reading ") + m_path;
    } else if (m_lineNumber == 0 && m_partial.isEmpty()) {
        status = m_path + QStringLiteral(" is empty: waiting for the logger's first line");
    } else if (m_lineNumber == 1 && m_partial.isEmpty()) {
        status = m_path + QStringLiteral(" holds only the header: waiting for readings");
    } else if (!m_partial.isEmpty() && m_sinceCut.isValid() &&
               m_sinceCut.elapsed() >= CutLineNotice.count()) {
        status = QStringLiteral("the last line of ") + m_path +
                 QStringLiteral(" is cut off (%1 bytes without a line end)").arg(m_partial.size());
    } else {
        problem = false;
        status = QStringLiteral("following ") + m_path;
        if (m_series.Unreadable() > 0)
            status += QStringLiteral("; %1 lines not understood (the first is line %2)")
                          .arg(m_series.Unreadable())
                          .arg(m_firstUnreadableLine);
    }
    if (!m_note.isEmpty() && !problem)
        status += QStringLiteral(" (") + m_note + u')';
    SetState(State::Following, status, problem);
}

void CsvFollower::SetState(State state, const QString& status, bool problem)
{
    m_state = state;
    Say(status, problem);
}

} // namespace freqcounter::viewer
