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
    // Nothing to keep between requests but the connection itself.
    m_network.setCookieJar(nullptr);
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_batchTimer.setInterval(m_timing.batchInterval);
    connect(&m_batchTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Idle && m_spool.Pending() > 0)
            SendNext();
    });
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Waiting)
            SendNext();
    });
    connect(&m_network, &QNetworkAccessManager::finished, this, &InfluxSender::OnFinished);
}

InfluxSender::~InfluxSender()
{
    if (m_reply != nullptr) {
        // Not delivered as far as we know: it stays in the spool.
        disconnect(&m_network, nullptr, this, nullptr);
        m_reply->abort();
        delete m_reply;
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
    if (m_state == State::Idle && m_spool.Pending() >= MaxBatchPoints)
        SendNext();
}

void InfluxSender::SendNext()
{
    m_state = State::Idle;
    if (!m_spool.ReadBatch(MaxBatchPoints, m_batch)) {
        emit SpoolFailed(m_spool.ErrorText());
        m_state = State::Refused;
        return;
    }
    if (m_batch.points == 0) {
        // Nothing, or only lines no reading could be read from: passed over.
        if (m_batch.lines > 0 && !m_spool.Acknowledge(m_batch)) {
            emit SpoolFailed(m_spool.ErrorText());
            m_state = State::Refused;
            return;
        }
        if (m_draining && m_spool.Pending() == 0)
            FinishDrain();
        else if (m_batch.lines > 0)
            SendNext();
        return;
    }

    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("text/plain; charset=utf-8"));
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("%1/%2").arg(QCoreApplication::applicationName(),
                                                  QCoreApplication::applicationVersion()));
    if (!m_credentials.authorization.isEmpty())
        request.setRawHeader(QByteArrayLiteral("Authorization"), m_credentials.authorization);
    request.setTransferTimeout(static_cast<int>(m_timing.requestTimeout.count()));
    m_state = State::Sending;
    ++m_requests;
    m_reply = m_network.post(request, m_batch.body);
}

void InfluxSender::OnFinished(QNetworkReply* reply)
{
    if (reply != m_reply)
        return;
    m_reply = nullptr;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        const int code = status.toInt();
        if (code >= 200 && code < 300) {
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
    if (!m_spool.Acknowledge(m_batch)) {
        emit SpoolFailed(m_spool.ErrorText());
        m_state = State::Refused;
        return;
    }
    m_state = State::Idle;
    m_failures = 0;
    m_delivered += m_batch.points;
    const qint64 pending = m_spool.Pending();
    if (m_away) {
        m_away = false;
        emit Notice(QStringLiteral("%1 takes readings again; sending the %2 that waited.")
                        .arg(Shown(m_url))
                        .arg(pending + m_batch.points));
        if (!m_catchingUp) {
            m_catchingUp = true;
            m_catchUpPoints = 0;
            m_catchUpClock.start();
        }
    }
    if (m_catchingUp) {
        m_catchUpPoints += m_batch.points;
        if (m_batch.lines < MaxBatchPoints || pending == 0) {
            m_catchingUp = false;
            emit Notice(
                QStringLiteral("caught up: %1 readings delivered in %2 s.")
                    .arg(m_catchUpPoints)
                    .arg(static_cast<double>(m_catchUpClock.nsecsElapsed()) / 1e9, 0, 'f', 3));
            m_catchUpClock.invalidate();
        }
    }
    m_batch = Spool::Batch{};
    if (m_draining && pending == 0) {
        FinishDrain();
        return;
    }
    if (pending >= MaxBatchPoints || m_catchingUp || (m_draining && pending > 0))
        SendNext();
}

void InfluxSender::RetryLater(const QString& why)
{
    m_batch = Spool::Batch{};
    if (!m_away) {
        m_away = true;
        emit Notice(QStringLiteral("cannot deliver to %1: %2. Readings wait in the spool %3; "
                                   "retrying, at the longest every %4 s.")
                        .arg(Shown(m_url), m_credentials.Scrub(why), m_spool.Folder())
                        .arg(std::chrono::duration<double>(m_timing.longestRetry).count()));
    }
    if (m_draining) {
        m_state = State::Waiting;
        FinishDrain();
        return;
    }
    ++m_failures;
    auto delay = m_timing.firstRetry;
    for (int i = 1; i < m_failures && delay < m_timing.longestRetry; ++i)
        delay *= 2;
    m_retryTimer.start(std::min(delay, m_timing.longestRetry));
    m_state = State::Waiting;
}

void InfluxSender::Refuse(const QString& why)
{
    m_batch = Spool::Batch{};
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
    case State::Sending:
        return; // its answer decides
    case State::Idle:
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
