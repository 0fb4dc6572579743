// SPDX-License-Identifier: MIT
#pragma once

#include "influx_credentials.h"
#include "influx_sender.h"
#include "line_protocol.h"
#include "reading_series.h"
#include "series_source.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <deque>
#include <vector>

class QNetworkReply;

namespace freqcounter::viewer {

// One point of freqcounter-log's measurement as the server gives it back.
struct InfluxPoint
{
    qint64 time = 0; // ns since the epoch
    qint64 count = 0;
    bool valid = false;
    bool hasCount = true; // false: the point has no field count (not the logger's)
};

// An InfluxDB 1.x /query answer (epoch=ns) to the follower's request: its
// first statement's points (the columns time, count and valid), oldest
// first, and the series they came from, each named by its tags
// ("device=/dev/ttyUSB0,source=north"); and, when there is a second
// statement, the count it gives (of all its series).
struct QueryAnswer
{
    std::vector<InfluxPoint> points;
    QStringList series;
    qint64 count = -1; // -1: no second statement
};

// False with `error` when the answer is no such thing or says an error of
// its own ("database not found").
bool ReadQueryAnswer(const QByteArray& body, QueryAnswer& answer, QString* error);

// The InfluxQL that asks for one page of the points of the series with
// `tag` after `afterNs`, each series apart with its tags, the tag's value as
// the bound parameter $value (never written into the statement), its key
// quoted.
QString PageQuery(const line_protocol::Tag& tag, qint64 afterNs, qint64 limit);
// The InfluxQL that counts the points of the same series after `afterNs`
// up to `untilNs`.
QString CountQuery(const line_protocol::Tag& tag, qint64 afterNs, qint64 untilNs);

// Follows the points that freqcounter-log writes to an InfluxDB 1.x server
// into a ReadingSeries, as CsvFollower follows its CSV: the whole series
// first, in pages by time (each answer bounded), then what is new every
// poll. A valid point is a reading, any other an out-of-range frame; where
// the logger sent nothing (the device away) the series sees the silence.
//
// A logger catching up sends two batches at once, and the server may store
// the later first: a poll in between sees the later points before the
// earlier ones. So the last TailFrames frames taken (or a few more, back to
// a reading) are the tail, and each poll also counts the server's points
// over the tail's time; when they are not what the tail holds, points came
// late: the tail is taken back out of the series and read again, in time
// order, once each. The tail holds the
// frames of all the batches a logger may have on their way but the first
// (InfluxSender::MaxInFlight - 1 of at most MaxBatchPoints): whatever the
// frame rate, a batch stored late lies within it. (A margin in seconds
// would not: a batch of a backlog spans 125 s at the counter's 40 frames a
// second, and more at slower ones.)
//
// A tag that names more than one series (two loggers with the same --tag,
// told apart only by their device) is refused, the series named: a trace is
// one counter's run, and one of each would be shown under a name that is
// not theirs. The user names one by a tag of its own.
//
// Through the server's /query API (InfluxQL, GET, epoch=ns), with the
// logger's credentials (an Authorization header). No redirect is followed,
// so the credentials go to no other server. A server away (no answer, 5xx,
// 408, 429) is looked at again after a wait that doubles up to
// Tuning::longestRetry, each drawn between its half and its whole; a refusal
// (bad credentials, a missing database, an answer that is not InfluxDB's)
// stops the following. Each is said once in Problem(), scrubbed of the
// credentials, and stays in Status().
class InfluxFollower : public SeriesSource
{
    Q_OBJECT

public:
    struct Tuning
    {
        std::chrono::milliseconds pollInterval{1000};
        std::chrono::milliseconds requestTimeout{10'000};
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds longestRetry{16'000};
        // The points asked for at a time: about 40 bytes each in the answer.
        qint64 pagePoints = 20'000;
        // The frames read again when points come late.
        qint64 tailFrames = TailFrames;
    };
    // The most bytes an answer may have: a page's, with room to spare.
    static constexpr qint64 LongestAnswer = 8 * 1024 * 1024;
    static constexpr qint64 TailFrames =
        InfluxSender::MaxBatchPoints * static_cast<qint64>(InfluxSender::MaxInFlight - 1);

    enum class State
    {
        Following, // answering; Status() may say that the series has no points yet
        Away,      // no answer: looking again after a wait
        Refused,   // the server refused: nothing more is asked
    };

    InfluxFollower(ReadingSeries& series, InfluxCredentials credentials, Tuning tuning,
                   QObject* parent = nullptr);
    InfluxFollower(ReadingSeries& series, InfluxCredentials credentials, QObject* parent = nullptr)
        : InfluxFollower(series, std::move(credentials), Tuning{}, parent)
    {
    }
    ~InfluxFollower() override;

    // Starts following the series with `tag` at `queryUrl`, the server's
    // /query endpoint with db=...
    void Follow(const QUrl& queryUrl, const line_protocol::Tag& tag);

    void Poll() override;
    bool Reading() const override { return m_state != State::Refused; }
    // Away or refused, there is nothing more to read for now.
    bool CaughtUp() const override { return m_caughtUp || m_state != State::Following; }
    qint64 MillisecondsSinceGrowth() const override { return m_sinceGrowth.elapsed(); }
    QDateTime LastWritten() const override;

    State CurrentState() const { return m_state; }
    // The requests made, for the tests: a server away is not asked in a storm.
    qint64 Requests() const { return m_requests; }
    // What this trace is: "TAG=VALUE".
    QString Name() const;
    // How often points came late and the tail was read again, for the tests.
    qint64 TailsReadAgain() const { return m_tailsReadAgain; }

private:
    void OnFinished(QNetworkReply* reply);
    void KeepAnswer(QNetworkReply* reply);
    bool TakeAnswer(const QueryAnswer& answer);
    void TakePoints(const std::vector<InfluxPoint>& points);
    void TakePoint(const InfluxPoint& point);
    void TakeTailBack();
    void Away(const QString& why);
    void Refuse(const QString& why);
    // Nothing more is asked: `why` is said.
    void Stop(const QString& why);
    QString Shown() const;
    QString Scrubbed(QString text) const;

    ReadingSeries& m_series;
    InfluxCredentials m_credentials;
    Tuning m_tuning;
    QUrl m_url;
    line_protocol::Tag m_tag;
    QNetworkAccessManager m_network;
    QNetworkReply* m_reply = nullptr;
    QByteArray m_answer;
    QTimer m_pollTimer;
    QTimer m_retryTimer;
    QElapsedTimer m_sinceGrowth;
    State m_state = State::Following;
    qint64 m_lastTime = 0; // ns of the newest point taken; 0: none yet
    // A reading taken: where it is in the series, and how many frames and
    // out-of-range frames had been taken with it.
    struct Taken
    {
        qint64 time = 0;
        qsizetype index = -1;
        qint64 frames = 0;
        qint64 outOfRange = 0;
        qint64 counted = 0; // the frames with a count, as the server counts them
    };
    // The reading before the tail (none: the tail is the whole series), the
    // readings in the tail, and the frames taken.
    Taken m_anchor;
    std::deque<Taken> m_tail;
    qint64 m_frames = 0;
    qint64 m_outOfRange = 0;
    qint64 m_counted = 0;
    // The tail is asked for again, to be taken back out and read anew.
    bool m_readingTail = false;
    qint64 m_tailsReadAgain = 0;
    QString m_seriesKey; // the tags of the series followed, once seen
    qint64 m_requests = 0;
    int m_failures = 0;
    bool m_caughtUp = false;
    bool m_started = false;
};

} // namespace freqcounter::viewer
