// SPDX-License-Identifier: MIT
#include "influx_sender.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace freqcounter {
namespace {

// What the server said, in one line: InfluxDB answers {"error":"..."}, others
// plain text.
QString ServerMessage(const QByteArray& body)
{
    const QJsonDocument json = QJsonDocument::fromJson(body);
    QString text = json.isObject() && json.object().value(QLatin1String("error")).isString()
                       ? json.object().value(QLatin1String("error")).toString()
                       : QString::fromUtf8(body);
    text = text.simplified();
    constexpr qsizetype Longest = 400;
    if (text.size() > Longest)
        text = text.first(Longest) + QStringLiteral("...");
    return text;
}

bool IsRetryableStatus(int status)
{
    return status >= 500 || status == 408 || status == 429;
}

// Failures on the way that may pass by themselves; the rest (a certificate
// the system's CA store does not trust, a scheme the build cannot speak)
// will not.
bool IsRetryableNetworkError(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::ProtocolUnknownError:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return false;
    default:
        return true;
    }
}

} // namespace

InfluxSender::InfluxSender(Spool& spool, const QUrl& url, const InfluxCredentials& credentials,
                           Timing timing, QObject* parent)
    : QObject(parent), m_spool(spool), m_url(url), m_credentials(credentials), m_timing(timing)
{
    // Nothing to keep between requests but the connections themselves.
    m_network.setCookieJar(nullptr);
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_batchTimer.setInterval(m_timing.batchInterval);
    connect(&m_batchTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Idle && m_inFlight.empty() && m_spool.Unread() > 0)
            SendNext();
    });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Waiting) {
            m_state = State::Idle;
            SendNext();
        }
    });
    connect(&m_network, &QNetworkAccessManager::finished, this, &InfluxSender::OnFinished);
}

InfluxSender::~InfluxSender()
{
    // Not delivered as far as we know: it stays in the spool.
    disconnect(&m_network, nullptr, this, nullptr);
    for (InFlight& request : m_inFlight) {
        if (request.reply != nullptr) {
            request.reply->abort();
            delete request.reply;
        }
    }
}

QString InfluxSender::Shown(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo);
}

void InfluxSender::Start()
{
    m_batchTimer.start();
    if (m_spool.Pending() > 0) {
        emit Notice(QStringLiteral("%1 readings of an earlier run wait in the spool %2; sending "
                                   "them first.")
                        .arg(m_spool.Pending())
                        .arg(m_spool.Folder()));
        m_catchingUp = true;
        m_catchUpPoints = 0;
        m_catchUpClock.start();
        SendNext();
    }
}

void InfluxSender::PointAdded()
{
    if (m_state == State::Idle && m_spool.Unread() >= MaxBatchPoints)
        SendNext();
}

bool InfluxSender::SpoolOk(bool ok)
{
    if (!ok) {
        AbandonInFlight();
        m_state = State::Refused;
        m_batchTimer.stop();
        m_retryTimer.stop();
        emit SpoolFailed(m_spool.ErrorText());
        if (m_draining)
            FinishDrain();
    }
    return ok;
}

// Sends batches while there is room on the way: one at the pace of the
// batch timer, two while a backlog lasts.
void InfluxSender::SendNext()
{
    if (m_state != State::Idle)
        return;
    const bool backlog = m_catchingUp || m_draining || m_spool.Unread() >= MaxBatchPoints;
    // A server that is away is asked with a small batch, alone: a retry
    // costs neither it nor the logger half a megabyte.
    const std::size_t room = backlog && !m_away ? MaxInFlight : 1;
    const qint64 points = m_away ? ProbePoints : MaxBatchPoints;
    while (m_inFlight.size() < room && m_spool.Unread() > 0) {
        InFlight request;
        if (!SpoolOk(m_spool.ReadBatch(points, request.batch)))
            return;
        if (request.batch.lines == 0)
            break;
        if (request.batch.points == 0) {
            // Only lines no reading could be read from: passed over.
            request.done = true;
            m_inFlight.push_back(std::move(request));
            Succeeded();
            return;
        }
        QNetworkRequest http(m_url);
        http.setHeader(QNetworkRequest::ContentTypeHeader,
                       QByteArrayLiteral("text/plain; charset=utf-8"));
        http.setHeader(QNetworkRequest::UserAgentHeader,
                       QStringLiteral("%1/%2").arg(QCoreApplication::applicationName(),
                                                   QCoreApplication::applicationVersion()));
        if (!m_credentials.authorization.isEmpty())
            http.setRawHeader(QByteArrayLiteral("Authorization"), m_credentials.authorization);
        http.setTransferTimeout(static_cast<int>(m_timing.requestTimeout.count()));
        ++m_requests;
        request.reply = m_network.post(http, request.batch.body);
        request.batch.body.clear(); // QNetworkAccessManager holds its own copy
        m_inFlight.push_back(std::move(request));
    }
    if (m_draining && m_inFlight.empty() && m_spool.Pending() == 0)
        FinishDrain();
}

void InfluxSender::OnFinished(QNetworkReply* reply)
{
    const auto found = std::find_if(m_inFlight.begin(), m_inFlight.end(),
                                    [reply](const InFlight& r) { return r.reply == reply; });
    if (found == m_inFlight.end())
        return; // abandoned
    found->reply = nullptr;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code >= 200 && code < 300) {
            found->done = true;
            Succeeded();
            return;
        }
        const QString reason =
            reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        const QString message = ServerMessage(reply->readAll());
        const QString answer =
            QStringLiteral("HTTP %1%2%3")
                .arg(code)
                .arg(reason.isEmpty() ? QString() : u' ' + reason)
                .arg(message.isEmpty() ? QString() : QStringLiteral(": ") + message);
        if (IsRetryableStatus(code))
            RetryLater(QStringLiteral("it answered %1").arg(answer));
        else
            Refuse(answer);
        return;
    }
    const QNetworkReply::NetworkError error = reply->error();
    // Qt's text names the URL; ours names it without user information.
    QString cause = reply->errorString();
    cause.replace(m_url.toString(), Shown(m_url));
    if (error == QNetworkReply::OperationCanceledError)
        cause = QStringLiteral("no answer within %1 s")
                    .arg(std::chrono::duration<double>(m_timing.requestTimeout).count());
    if (IsRetryableNetworkError(error))
        RetryLater(cause);
    else
        Refuse(cause);
}

void InfluxSender::Succeeded()
{
    // Confirmed in order: a later batch answered first waits for the earlier.
    qint64 confirmed = 0;
    while (!m_inFlight.empty() && m_inFlight.front().done) {
        const Spool::Batch& batch = m_inFlight.front().batch;
        if (!SpoolOk(m_spool.Acknowledge(batch)))
            return;
        confirmed += batch.points;
        m_lastBatchLines = batch.lines;
        m_inFlight.pop_front();
    }
    m_failures = 0;
    m_delivered += confirmed;
    const qint64 pending = m_spool.Pending();
    if (m_away && confirmed > 0) {
        m_away = false;
        emit Notice(QStringLiteral("%1 takes readings again; sending the %2 that waited.")
                        .arg(Shown(m_url))
                        .arg(pending + confirmed));
        if (!m_catchingUp) {
            m_catchingUp = true;
            m_catchUpPoints = 0;
            m_catchUpClock.start();
        }
    }
    if (m_catchingUp) {
        m_catchUpPoints += confirmed;
        if (m_inFlight.empty() &&
            (pending == 0 || (m_lastBatchLines < MaxBatchPoints && pending < MaxBatchPoints))) {
            m_catchingUp = false;
            emit Notice(
                QStringLiteral("caught up: %1 readings delivered in %2 s.")
                    .arg(m_catchUpPoints)
                    .arg(static_cast<double>(m_catchUpClock.nsecsElapsed()) / 1e9, 0, 'f', 3));
            m_catchUpClock.invalidate();
        }
    }
    if (m_draining && pending == 0 && m_inFlight.empty()) {
        FinishDrain();
        return;
    }
    if (m_spool.Unread() >= MaxBatchPoints || m_catchingUp || m_draining)
        SendNext();
}

void InfluxSender::AbandonInFlight()
{
    std::deque<InFlight> abandoned;
    abandoned.swap(m_inFlight);
    for (InFlight& request : abandoned) {
        if (request.reply == nullptr)
            continue;
        // Deleting a reply ends its request; its answer is no longer awaited.
        request.reply->deleteLater();
    }
    m_spool.Rewind();
}

void InfluxSender::RetryLater(const QString& why)
{
    AbandonInFlight();
    if (!m_away) {
        m_away = true;
        emit Notice(QStringLiteral("cannot deliver to %1: %2. Readings wait in the spool %3; "
                                   "retrying, at the longest every %4 s.")
                        .arg(Shown(m_url), m_credentials.Scrub(why), m_spool.Folder())
                        .arg(std::chrono::duration<double>(m_timing.longestRetry).count()));
    }
    m_state = State::Waiting;
    if (m_draining) {
        FinishDrain();
        return;
    }
    ++m_failures;
    auto delay = m_timing.firstRetry;
    for (int i = 1; i < m_failures && delay < m_timing.longestRetry; ++i)
        delay *= 2;
    m_retryTimer.start(std::min(delay, m_timing.longestRetry));
}

void InfluxSender::Refuse(const QString& why)
{
    AbandonInFlight();
    m_state = State::Refused;
    m_batchTimer.stop();
    m_retryTimer.stop();
    emit Refused(QStringLiteral("%1 refused the readings: %2. Nothing more is sent in this run; "
                                "the readings are kept in the spool %3 and go out when "
                                "freqcounter-log runs again for this device.")
                     .arg(Shown(m_url), m_credentials.Scrub(why), m_spool.Folder()));
    if (m_draining)
        FinishDrain();
}

void InfluxSender::Drain()
{
    m_draining = true;
    switch (m_state) {
    case State::Idle:
        if (!m_inFlight.empty())
            return; // their answers decide
        if (m_spool.Pending() > 0) {
            SendNext();
            return;
        }
        break;
    case State::Waiting:
    case State::Refused:
        break;
    }
    FinishDrain();
}

void InfluxSender::FinishDrain()
{
    if (m_drainFinished)
        return;
    m_drainFinished = true;
    m_retryTimer.stop();
    m_batchTimer.stop();
    QMetaObject::invokeMethod(this, &InfluxSender::Drained, Qt::QueuedConnection);
}

} // namespace freqcounter
