// SPDX-License-Identifier: MIT
#pragma once

#include "reading_series.h"
#include "series_source.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace freqcounter::viewer {

// Follows a CSV file that freqcounter-log writes or wrote into a
// ReadingSeries: reads what was appended since the last look (never the whole
// file again), a new run appended with its own header, gap rows, and notices
// the file truncated, replaced, deleted and back again. The file system
// watcher says when to look; a modest timer catches what it misses (a file
// that comes back, a watcher that ran out of watches). Bad input (a binary
// file, another program's CSV, a folder, a FIFO or device, which are never
// opened: a FIFO without a writer would hold the window) is said in Status()
// and emitted once as Problem(), and the follower keeps watching. A file
// found long at the first look is read off the window's thread in parallel
// pieces (LoadLoggedCsv), the series so far shown as it comes; what is
// appended after is read here as always.
class CsvFollower : public SeriesSource
{
    Q_OBJECT

public:
    enum class State
    {
        Following,  // reading; Status() may still say something about it
        Missing,    // no file at the path (yet, or any more)
        Refused,    // not a log the viewer reads: waiting for another file there
        Unreadable, // the system refuses to open or read it
    };

    // How often the file is looked at without a word from the watcher.
    static constexpr std::chrono::milliseconds PollInterval{500};
    // A file read in pieces of this size, the event loop running between them.
    static constexpr qint64 ReadPiece = 16 * 1024 * 1024;
    // A last line that stays cut for this long is said in the status.
    static constexpr std::chrono::milliseconds CutLineNotice{2000};

    // A file at least this long at the first look is read in the background.
    static constexpr qint64 LoadInBackgroundFrom = ReadPiece;

    CsvFollower(ReadingSeries& series, QObject* parent = nullptr);
    ~CsvFollower() override;
    CsvFollower(const CsvFollower&) = delete;
    CsvFollower& operator=(const CsvFollower&) = delete;

    // Starts following `path`; what it finds is said by the signals.
    void Follow(const QString& path);
    // Looks at the file now and reads what is new (the watcher and the timer
    // call it; tests may too).
    void Poll() override;
    bool Reading() const override { return m_state == State::Following; }
    QDateTime LastWritten() const override;

    State CurrentState() const { return m_state; }
    QString Path() const { return m_path; }
    // Since when nothing new came, on the monotonic clock; for "no data for N s".
    qint64 MillisecondsSinceGrowth() const override { return m_sinceGrowth.elapsed(); }
    qint64 BytesRead() const { return m_offset; }
    // Whether the whole file as it is now has been read.
    bool CaughtUp() const override { return m_caughtUp; }
    // Whether the file's first content is being read in the background.
    bool Loading() const { return m_load != nullptr; }
    // Waits for a background read to end and takes what it read, then reads
    // the rest at once (the exports, which draw the whole file).
    void ReadAllNow();
    // A file from this many bytes on is read in the background (tests
    // lower it; 0 restores LoadInBackgroundFrom).
    void SetLoadInBackgroundFrom(qint64 bytes)
    {
        m_backgroundFrom = bytes > 0 ? bytes : LoadInBackgroundFrom;
    }

private:
    struct Identity
    {
        bool exists = false;
        bool isFolder = false;
        QString otherKind; // not a regular file: what it is ("a FIFO")
        qint64 size = 0;
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const Identity&) const = default;
    };
    static Identity IdentityOf(const QString& path);

    void Restart(const QString& why);
    bool Reopen();
    bool OpenWithoutWaiting(QString& error);
    void ReadNew(qint64 size);
    struct Load;
    bool StartLoad();
    void CancelLoad();
    void TakeProgress(const std::shared_ptr<Load>& load);
    void TakeLoad(const std::shared_ptr<Load>& load);
    void TakeLines(QByteArrayView bytes);
    void TakeLine(QByteArrayView line);
    bool TakeFirstLine(QByteArrayView line);
    void SetState(State state, const QString& status, bool problem);
    void UpdateNotes();

    ReadingSeries& m_series;
    QString m_path;
    QFile m_file;
    Identity m_identity;
    QFileSystemWatcher m_watcher;
    QTimer m_timer;
    QElapsedTimer m_sinceGrowth;
    QElapsedTimer m_sinceCut;
    State m_state = State::Missing;
    QByteArray m_partial;
    qint64 m_offset = 0;
    qint64 m_lineNumber = 0;
    qint64 m_firstUnreadableLine = 0;
    bool m_changed = false;
    bool m_resetPending = false;
    QString m_note; // what happened to the file last: truncated, replaced
    bool m_caughtUp = false;
    bool m_hadFile = false;
    bool m_readScheduled = false;
    qint64 m_backgroundFrom = LoadInBackgroundFrom;
    std::shared_ptr<Load> m_load; // the background read under way
};

} // namespace freqcounter::viewer
