// SPDX-License-Identifier: MIT
#include "influx_follower.h"

#include "count_frame.h"
#include "influx_http.h"
#include "influx_sender.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>

#include <algorithm>
#include <array>
#include <limits>
#include <span>

namespace freqcounter::viewer {
namespace {

constexpr qsizetype LongestMessage = 400;

// A name in InfluxQL: in double quotes, the quote and the backslash escaped.
QString QuotedIdentifier(const QString& name)
{
    QString quoted = name;
    quoted.replace(u'\\', QLatin1String("\\\\"));
    quoted.replace(u'"', QLatin1String("\\\""));
    return u'"' + quoted + u'"';
}

double Seconds(qint64 nanoseconds)
{
    constexpr qint64 PerSecond = 1'000'000'000;
    return static_cast<double>(nanoseconds / PerSecond) +
           static_cast<double>(nanoseconds % PerSecond) * 1e-9;
}

bool Fail(QString* error, const QString& why)
{
    *error = why;
    return false;
}

// The columns' places in a series of the answer.
bool FindColumns(const QJsonArray& columns, std::span<const QLatin1String> names,
                 std::span<qsizetype> places)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        places[i] = -1;
        for (qsizetype c = 0; c < columns.size(); ++c) {
            if (columns[c].toString() == names[i])
                places[i] = c;
        }
        if (places[i] < 0)
            return false;
    }
    return true;
}

// A series' tags, "key=value,..." in the order of their keys.
QString SeriesTags(const QJsonObject& series)
{
    const QJsonObject tags = series.value(QLatin1String("tags")).toObject();
    QStringList pairs;
    for (auto tag = tags.begin(); tag != tags.end(); ++tag)
        pairs << tag.key() + u'=' + tag.value().toString();
    return pairs.join(u',');
}

bool ReadPoints(const QJsonObject& series, std::vector<InfluxPoint>& points, QString* error)
{
    const std::array names{QLatin1String("time"), QLatin1String("count"), QLatin1String("valid")};
    std::array<qsizetype, 3> places{};
    if (!FindColumns(series.value(QLatin1String("columns")).toArray(), names, places))
        return Fail(error, QStringLiteral("the answer lacks the columns time, count and valid"));
    for (const QJsonValue row : series.value(QLatin1String("values")).toArray()) {
        const QJsonArray values = row.toArray();
        InfluxPoint point;
        point.time = values.at(places[0]).toInteger(-1);
        point.count = values.at(places[1]).toInteger(-1);
        point.hasCount = !values.at(places[1]).isNull();
        point.valid = values.at(places[2]).toBool(false);
        if (point.time < 0)
            return Fail(error, QStringLiteral("a point without its time in ns"));
        points.push_back(point);
    }
    return true;
}

// Adds the count of a series of the answer to a count() to `count`.
bool ReadCount(const QJsonObject& series, qint64& count, QString* error)
{
    const std::array names{QLatin1String("count")};
    std::array<qsizetype, 1> places{};
    const bool found = FindColumns(series.value(QLatin1String("columns")).toArray(), names, places);
    const qint64 counted = found ? series.value(QLatin1String("values"))
                                       .toArray()
                                       .at(0)
                                       .toArray()
                                       .at(places[0])
                                       .toInteger(-1)
                                 : -1;
    if (counted < 0)
        return Fail(error, QStringLiteral("the answer lacks the count of the points"));
    count += counted;
    return true;
}

} // namespace

bool ReadQueryAnswer(const QByteArray& body, QueryAnswer& answer, QString* error)
{
    answer = {};
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    const QJsonValue results = document.object().value(QLatin1String("results"));
    if (parse.error != QJsonParseError::NoError || !results.isArray())
        return Fail(error, QStringLiteral("the answer is not InfluxDB's (no \"results\")"));
    const QJsonArray statements = results.toArray();
    for (qsizetype s = 0; s < statements.size() && s < 2; ++s) {
        const QJsonObject statement = statements[s].toObject();
        if (statement.value(QLatin1String("error")).isString())
            return Fail(error, statement.value(QLatin1String("error")).toString());
        if (s == 1)
            answer.count = 0;
        for (const QJsonValue series : statement.value(QLatin1String("series")).toArray()) {
            const QJsonObject object = series.toObject();
            if (const QString tags = SeriesTags(object); !answer.series.contains(tags))
                answer.series.append(tags);
            if (s == 0 ? !ReadPoints(object, answer.points, error)
                       : !ReadCount(object, answer.count, error))
                return false;
        }
    }
    return true;
}

QString PageQuery(const line_protocol::Tag& tag, qint64 afterNs, qint64 limit)
{
    return QStringLiteral("SELECT \"count\",\"valid\" FROM %1 WHERE %2 = $value AND time > %3 "
                          "GROUP BY * ORDER BY time ASC LIMIT %4")
        .arg(QuotedIdentifier(QString::fromLatin1(line_protocol::Measurement)),
             QuotedIdentifier(tag.first), QString::number(afterNs), QString::number(limit));
}

QString CountQuery(const line_protocol::Tag& tag, qint64 afterNs, qint64 untilNs)
{
    return QStringLiteral("SELECT count(\"count\") FROM %1 WHERE %2 = $value AND time > %3 "
                          "AND time <= %4 GROUP BY *")
        .arg(QuotedIdentifier(QString::fromLatin1(line_protocol::Measurement)),
             QuotedIdentifier(tag.first), QString::number(afterNs), QString::number(untilNs));
}

InfluxFollower::InfluxFollower(ReadingSeries& series, InfluxCredentials credentials, Tuning tuning,
                               QObject* parent)
    : SeriesSource(parent), m_series(series), m_credentials(std::move(credentials)),
      m_tuning(tuning)
{
    // Nothing kept between requests, and no redirect followed: it could carry
    // the credentials to another server.
    m_network.setCookieJar(nullptr);
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(&m_network, &QNetworkAccessManager::finished, this, &InfluxFollower::OnFinished);
    m_pollTimer.setInterval(m_tuning.pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &InfluxFollower::Poll);
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &InfluxFollower::Poll);
}

InfluxFollower::~InfluxFollower()
{
    disconnect(&m_network, nullptr, this, nullptr);
    if (m_reply != nullptr) {
        m_reply->abort();
        delete m_reply;
    }
}

QString InfluxFollower::Name() const
{
    return m_tag.first + u'=' + m_tag.second;
}

QString InfluxFollower::Shown() const
{
    return InfluxSender::Shown(m_url);
}

QString InfluxFollower::Scrubbed(QString text) const
{
    // The secrets out before the text is reflowed or cut.
    text = m_credentials.Scrub(text).simplified();
    if (text.size() > LongestMessage)
        text = text.first(LongestMessage) + QStringLiteral("...");
    return text;
}

QDateTime InfluxFollower::LastWritten() const
{
    if (m_lastTime == 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(m_lastTime / 1'000'000);
}

void InfluxFollower::Follow(const QUrl& queryUrl, const line_protocol::Tag& tag)
{
    m_url = queryUrl;
    m_tag = tag;
    m_sinceGrowth.start();
    m_series.AddRun(false);
    Say(QStringLiteral("reading ") + Name() + QStringLiteral(" from ") + Shown(), false);
    m_pollTimer.start();
    Poll();
}

void InfluxFollower::Poll()
{
    if (m_state == State::Refused || m_reply != nullptr || m_retryTimer.isActive() ||
        m_url.isEmpty())
        return;
    const QNetworkRequest http =
        influx_http::Request(m_url, m_credentials, m_tuning.requestTimeout,
                             QByteArrayLiteral("application/x-www-form-urlencoded"));
    // The tag's value is a bound parameter: nothing in it changes the statement.
    QJsonObject parameters;
    parameters.insert(QStringLiteral("value"), m_tag.second);
    // The next page; and the points over the tail's time counted, to see
    // any that came late (unless the tail is read again already).
    QString statements =
        PageQuery(m_tag, m_readingTail ? m_anchor.time : m_lastTime, m_tuning.pagePoints);
    if (!m_readingTail && m_frames > m_anchor.frames)
        statements += QStringLiteral("; ") + CountQuery(m_tag, m_anchor.time, m_lastTime);
    const QByteArray form = "epoch=ns&q=" + QUrl::toPercentEncoding(statements) + "&params=" +
                            QUrl::toPercentEncoding(QString::fromUtf8(
                                QJsonDocument(parameters).toJson(QJsonDocument::Compact)));
    m_answer.clear();
    ++m_requests;
    m_reply = m_network.post(http, form);
    QNetworkReply* reply = m_reply;
    connect(reply, &QIODevice::readyRead, this, [this, reply] { KeepAnswer(reply); });
}

// Keeps the first LongestAnswer bytes of the answer; more ends the request.
void InfluxFollower::KeepAnswer(QNetworkReply* reply)
{
    if (reply != m_reply)
        return;
    m_answer.append(reply->read(LongestAnswer + 1 - m_answer.size()));
    if (m_answer.size() > LongestAnswer)
        reply->abort();
}

void InfluxFollower::OnFinished(QNetworkReply* reply)
{
    if (reply != m_reply)
        return;
    KeepAnswer(reply);
    m_reply = nullptr;
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_answer.size() > LongestAnswer)
        return Refuse(QStringLiteral("it answered more than %1 MiB, which no page of %2 points "
                                     "needs: is --influx the server's URL?")
                          .arg(LongestAnswer / (1024 * 1024))
                          .arg(m_tuning.pagePoints));
    if (!status.isValid()) {
        QString why = reply->error() == QNetworkReply::OperationCanceledError
                          ? QStringLiteral("no answer within %1 s")
                                .arg(std::chrono::duration<double>(m_tuning.requestTimeout).count())
                          : reply->errorString();
        // Qt's text names the URL; ours names it without user information.
        why.replace(m_url.toString(), Shown());
        if (!influx_http::IsPassingNetworkError(reply->error()))
            return Refuse(why);
        return Away(why);
    }
    const int code = status.toInt();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    QString answered = QStringLiteral("HTTP ") + QString::number(code) +
                       (reason.isEmpty() ? QString() : u' ' + reason);
    if (code < 200 || code >= 300) {
        // Cut later, once scrubbed; a page of the server's own is short.
        const QString said = influx_http::ServerText(m_answer).left(4 * LongestMessage);
        if (!said.trimmed().isEmpty())
            answered += QStringLiteral(": ") + said;
        if (code >= 300 && code < 400)
            return Refuse(answered + QStringLiteral(", a redirect, not followed: the credentials "
                                                    "go to no other server. Give --influx the "
                                                    "server's own URL"));
        if (influx_http::IsAwayStatus(code))
            return Away(QStringLiteral("it answered ") + answered);
        return Refuse(answered);
    }
    QueryAnswer answer;
    QString error;
    if (!ReadQueryAnswer(m_answer, answer, &error))
        return Refuse(error);
    m_failures = 0;
    if (!TakeAnswer(answer))
        return;
    TakePoints(answer.points);
}

// Whether the answer's points go into the series: they are of one series
// and none came late. Late ones: the tail is asked for again.
bool InfluxFollower::TakeAnswer(const QueryAnswer& answer)
{
    QStringList series = answer.series;
    if (!m_seriesKey.isEmpty() && !series.contains(m_seriesKey))
        series.prepend(m_seriesKey);
    if (series.size() > 1) {
        constexpr qsizetype Named = 4;
        QString named = series.first(std::min(series.size(), Named)).join(QLatin1String("; "));
        if (series.size() > Named)
            named += QStringLiteral(" and %1 more").arg(series.size() - Named);
        Stop(Name() + QStringLiteral(" names %1 series in ").arg(series.size()) +
             QString::fromLatin1(line_protocol::Measurement) + QStringLiteral(" on ") + Shown() +
             QStringLiteral(": ") + Scrubbed(named) +
             QStringLiteral(". A trace is one counter's run: give --series a tag only one of "
                            "them has (its device, or a --tag of its logger)"));
        return false;
    }
    if (!series.isEmpty())
        m_seriesKey = series.constFirst();
    if (m_readingTail) {
        TakeTailBack();
        return true;
    }
    if (answer.count < 0 || answer.count == m_counted - m_anchor.counted)
        return true;
    // Points came late within the tail: it is read again before anything newer.
    m_readingTail = true;
    m_caughtUp = false;
    QTimer::singleShot(0, this, &InfluxFollower::Poll);
    return false;
}

// The tail out of the series, to be taken again from the server's answer.
void InfluxFollower::TakeTailBack()
{
    m_series.Truncate(m_anchor.index + 1, m_outOfRange - m_anchor.outOfRange);
    m_lastTime = m_anchor.time;
    m_frames = m_anchor.frames;
    m_outOfRange = m_anchor.outOfRange;
    m_counted = m_anchor.counted;
    m_tail.clear();
    m_readingTail = false;
    ++m_tailsReadAgain;
    emit SeriesChanged(false);
}

void InfluxFollower::TakePoints(const std::vector<InfluxPoint>& points)
{
    const bool wasAway = m_state == State::Away;
    m_state = State::Following;
    if (wasAway)
        emit Problem(Shown() + QStringLiteral(" answers again: reading ") + Name());
    for (const InfluxPoint& point : points)
        TakePoint(point);
    const bool full = static_cast<qint64>(points.size()) >= m_tuning.pagePoints;
    m_caughtUp = !full;
    if (!points.empty())
        m_sinceGrowth.start();
    if (m_lastTime == 0)
        Say(QStringLiteral("no points with ") + Name() + QStringLiteral(" in ") +
                QString::fromLatin1(line_protocol::Measurement) + QStringLiteral(" on ") + Shown() +
                QStringLiteral(" (yet): is it the tag of a logger's --tag or device? "
                               "Looking again every %1 s")
                    .arg(std::chrono::duration<double>(m_tuning.pollInterval).count()),
            true);
    else
        Say(QStringLiteral("following ") + Name() + QStringLiteral(" on ") + Shown(), false);
    if (!points.empty())
        emit SeriesChanged(false);
    // The rest of a long series after the event loop has had its turn.
    if (full)
        QTimer::singleShot(0, this, &InfluxFollower::Poll);
}

void InfluxFollower::TakePoint(const InfluxPoint& point)
{
    // Only what is newer: the series is kept in time order.
    if (point.time <= m_lastTime)
        return;
    m_lastTime = point.time;
    ++m_frames;
    // A point without its count (not the logger's) is a frame the server's count leaves out.
    if (point.hasCount)
        ++m_counted;
    const bool reading = point.valid && point.count >= 0 && point.count <= CountFrame::MaxCount &&
                         IsValidReading(static_cast<Count>(point.count));
    if (reading) {
        m_series.AddReading(Seconds(point.time), static_cast<std::uint32_t>(point.count));
        m_tail.push_back({.time = point.time,
                          .index = m_series.Size() - 1,
                          .frames = m_frames,
                          .outOfRange = m_outOfRange,
                          .counted = m_counted});
    } else {
        ++m_outOfRange;
        m_series.AddOutOfRange(Seconds(point.time),
                               static_cast<std::uint32_t>(std::clamp<qint64>(
                                   point.count, 0, std::numeric_limits<std::uint32_t>::max())));
    }
    // The tail begins after a reading and holds at least tailFrames frames.
    while (!m_tail.empty() && m_frames - m_tail.front().frames >= m_tuning.tailFrames) {
        m_anchor = m_tail.front();
        m_tail.pop_front();
    }
}

void InfluxFollower::Away(const QString& why)
{
    ++m_failures;
    const auto wait =
        InfluxSender::RetryDelay(m_failures,
                                 InfluxSender::Timing{.firstRetry = m_tuning.firstRetry,
                                                      .longestRetry = m_tuning.longestRetry},
                                 QRandomGenerator::global()->generateDouble());
    m_retryTimer.start(wait);
    if (m_state == State::Away)
        return;
    m_state = State::Away;
    Say(QStringLiteral("cannot read ") + Name() + QStringLiteral(" from ") + Shown() +
            QStringLiteral(": ") + Scrubbed(why) +
            QStringLiteral("; looking again, at the longest every %1 s")
                .arg(std::chrono::duration<double>(m_tuning.longestRetry).count()),
        true);
}

void InfluxFollower::Refuse(const QString& why)
{
    Stop(Shown() + QStringLiteral(" refused to give ") + Name() + QStringLiteral(": ") +
         Scrubbed(why) + QStringLiteral("; nothing more is asked of it"));
}

void InfluxFollower::Stop(const QString& why)
{
    m_state = State::Refused;
    m_pollTimer.stop();
    m_retryTimer.stop();
    Say(why, true);
}

} // namespace freqcounter::viewer
