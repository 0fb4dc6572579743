// SPDX-License-Identifier: MIT
#pragma once

#include "influx_credentials.h"
#include "spool.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <deque>

class QNetworkReply;

namespace freqcounter {

// Sends the spooled readings to an InfluxDB write endpoint (or any server of
// its /write line-protocol API) over HTTP or HTTPS, in the background of the
// event loop: the logging never waits for it.
//
// Each second what has come in goes in one request of at most MaxBatchPoints
// points; a backlog goes in full batches back to back, two requests on their
// way at a time, so that the server takes one while the next is uploaded.
// Batches are confirmed in order; a failure sends everything unconfirmed
// again. A reading
// leaves the spool only when the server has answered 2xx, so a lost answer
// means it is sent again (at-least-once; the server keeps one point per series
// and time, so a repeat changes nothing). A connection failure, a timeout, a
// 5xx, 408 or 429 answer is retried, waiting twice as long each time up to
// the longest retry; any other answer (a missing database, bad credentials, a
// field type conflict) or a refused TLS certificate is the user's to fix:
// Refused is emitted once and nothing more is sent in this run.
class InfluxSender : public QObject
{
    Q_OBJECT

public:
    struct Timing
    {
        std::chrono::milliseconds batchInterval{1000};
        std::chrono::milliseconds requestTimeout{10'000};
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds longestRetry{30'000};
    };
    static constexpr qint64 MaxBatchPoints = 5000;
    static constexpr std::size_t MaxInFlight = 2;
    // While the server is away, each retry asks with this many points only.
    static constexpr qint64 ProbePoints = 100;

    InfluxSender(Spool& spool, const QUrl& url, const InfluxCredentials& credentials, Timing timing,
                 QObject* parent = nullptr);
    ~InfluxSender() override;

    // Starts the batches; what the spool holds from an earlier run goes first.
    void Start();
    // A reading has been appended to the spool.
    void PointAdded();
    // Sends what is left while the server takes it, then emits Drained; at
    // once when the server is away or has refused.
    void Drain();

    bool IsRefused() const { return m_state == State::Refused; }
    qint64 Delivered() const { return m_delivered; }
    qint64 Requests() const { return m_requests; }

    // The URL for messages: without user information.
    static QString Shown(const QUrl& url);

signals:
    // For standard error: the server away or back, a backlog delivered.
    void Notice(const QString& message);
    // The server refused the readings; sending has stopped.
    void Refused(const QString& message);
    // The spool cannot be read or updated (the disk).
    void SpoolFailed(const QString& message);
    void Drained();

private:
    enum class State
    {
        Idle, // sending, or ready to
        Waiting,
        Refused,
    };

    struct InFlight
    {
        QNetworkReply* reply = nullptr;
        Spool::Batch batch;
        bool done = false;
    };

    void SendNext();
    void OnFinished(QNetworkReply* reply);
    void Succeeded();
    // Drops the requests on their way: their readings are read again.
    void AbandonInFlight();
    void RetryLater(const QString& why);
    void Refuse(const QString& why);
    void FinishDrain();
    bool SpoolOk(bool ok);

    Spool& m_spool;
    QUrl m_url;
    InfluxCredentials m_credentials;
    Timing m_timing;
    QNetworkAccessManager m_network;
    QTimer m_batchTimer;
    QTimer m_retryTimer;
    std::deque<InFlight> m_inFlight; // oldest first
    qint64 m_lastBatchLines = 0;
    State m_state = State::Idle;
    int m_failures = 0;
    bool m_draining = false;
    bool m_drainFinished = false;
    bool m_away = false; // the server is away and it has been said
    bool m_catchingUp = false;
    qint64 m_catchUpPoints = 0;
    QElapsedTimer m_catchUpClock;
    qint64 m_delivered = 0;
    qint64 m_requests = 0;
};

} // namespace freqcounter
