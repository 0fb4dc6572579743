// SPDX-License-Identifier: MIT
#include "view_session.h"

#include "viewer_options.h"
#include "whole_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace freqcounter::viewer {
namespace {

// Tells a view file from any other JSON.
const QString Format = QStringLiteral("freqcounter-view session");
constexpr int Version = 1;

QJsonArray Texts(const QStringList& texts)
{
    QJsonArray array;
    for (const QString& text : texts)
        array.append(text);
    return array;
}

bool ReadTexts(const QJsonValue& value, QStringList* texts)
{
    if (value.isUndefined())
        return true;
    if (!value.isArray())
        return false;
    for (const QJsonValue& item : value.toArray()) {
        if (!item.isString() || item.toString().isEmpty())
            return false;
        texts->append(item.toString());
    }
    return true;
}

// What is wrong with the series of a server in `view`, empty when nothing:
// the URL as --influx takes it (no credentials), each tag as --series does.
QString ReadSeries(const QJsonObject& view, ViewSession* session)
{
    QStringList series;
    if (!ReadTexts(view.value(QStringLiteral("series")), &series))
        return QStringLiteral("its series are not a list of TAG=VALUE");
    if (series.isEmpty())
        return {};
    QUrl url;
    QString error;
    if (!ReadQueryUrl(view.value(QStringLiteral("influx")).toString(), &url, &error))
        return QStringLiteral("its influx URL ") + error;
    session->influx = url.toString();
    for (const QString& one : series) {
        const qsizetype equals = one.indexOf(u'=');
        const line_protocol::Tag tag(one.first(std::max<qsizetype>(equals, 0)),
                                     one.sliced(equals + 1));
        if (QString problem; equals < 0 || !line_protocol::TagAllowed(tag, &problem) ||
                             session->series.contains(tag))
            return QStringLiteral("its series '") + one +
                   QStringLiteral("' is no TAG=VALUE, or given twice");
        session->series.append(tag);
    }
    return {};
}

// What is wrong with `view` as a view file, empty when nothing.
QString ReadView(const QJsonObject& view, ViewSession* session)
{
    if (view.value(QStringLiteral("format")).toString() != Format)
        return QStringLiteral("it is no view of freqcounter-view");
    if (view.value(QStringLiteral("version")).toInt() != Version)
        return QStringLiteral("it is of another version of freqcounter-view");
    if (!ReadTexts(view.value(QStringLiteral("files")), &session->files) ||
        !ReadTexts(view.value(QStringLiteral("ports")), &session->ports))
        return QStringLiteral("its files and ports are not lists of names");
    if (const QString wrong = ReadSeries(view, session); !wrong.isEmpty())
        return wrong;
    if (session->files.isEmpty() && session->ports.isEmpty() && session->series.isEmpty())
        return QStringLiteral("it names no files, ports or series");
    if (!session->ports.isEmpty() && !(session->files.isEmpty() && session->series.isEmpty()))
        return QStringLiteral("it names ports with files or series");
    for (const QJsonValue& shown : view.value(QStringLiteral("shown")).toArray())
        session->shown.append(shown.toBool(true));
    const QJsonValue range = view.value(QStringLiteral("time_range"));
    session->following = range.isNull() || range.isUndefined();
    if (!session->following) {
        const QJsonArray ends = range.toArray();
        session->from = ends.at(0).toDouble(NAN);
        session->to = ends.at(1).toDouble(NAN);
        if (ends.size() != 2 || !std::isfinite(session->from) || !std::isfinite(session->to) ||
            !(session->from < session->to))
            return QStringLiteral("its time_range is not two times, the first before the second");
    }
    const QString name = view.value(QStringLiteral("deviation")).toString(QStringLiteral("OADEV"));
    bool known = false;
    for (const Deviation kind : AvailableDeviations()) {
        if (stability::DeviationShortName(kind).compare(name, Qt::CaseInsensitive) == 0) {
            session->deviation = kind;
            known = true;
        }
    }
    if (!known)
        return QStringLiteral("its deviation '") + name +
               QStringLiteral("' is none the viewer has");
    const QString unit = view.value(QStringLiteral("unit")).toString(QStringLiteral("fractional"));
    if (unit != u"fractional" && unit != u"hertz")
        return QStringLiteral("its unit '") + unit +
               QStringLiteral("' is neither fractional nor hertz");
    session->hertz = unit == u"hertz";
    return {};
}

} // namespace

bool WriteViewSession(const QString& path, const ViewSession& session, QString* error)
{
    QJsonObject view{
        {QStringLiteral("format"), Format},
        {QStringLiteral("version"), Version},
        {QStringLiteral("deviation"), stability::DeviationShortName(session.deviation)},
        {QStringLiteral("unit"),
         session.hertz ? QStringLiteral("hertz") : QStringLiteral("fractional")}};
    if (!session.files.isEmpty())
        view.insert(QStringLiteral("files"), Texts(session.files));
    if (!session.ports.isEmpty())
        view.insert(QStringLiteral("ports"), Texts(session.ports));
    if (!session.series.isEmpty()) {
        // Made by ReadQueryUrl, which keeps no credentials; once more, to be sure.
        QUrl url(session.influx);
        url.setUserInfo(QString());
        view.insert(QStringLiteral("influx"), url.toString());
        QStringList series;
        for (const line_protocol::Tag& tag : session.series)
            series << tag.first + u'=' + tag.second;
        view.insert(QStringLiteral("series"), Texts(series));
    }
    QJsonArray shown;
    for (const bool one : session.shown)
        shown.append(one);
    view.insert(QStringLiteral("shown"), shown);
    view.insert(QStringLiteral("time_range"),
                session.following ? QJsonValue(QJsonValue::Null)
                                  : QJsonValue(QJsonArray{session.from, session.to}));
    return WriteWholeFile(path, QJsonDocument(view).toJson(QJsonDocument::Indented), error);
}

bool ReadViewSession(const QString& path, ViewSession* session, QString* error)
{
    QFile file(path);
    // A view is a few hundred bytes; a large file is no view.
    constexpr qint64 Largest = 1 << 20;
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    if (file.size() > Largest) {
        *error = path + QStringLiteral(" is no view of freqcounter-view: too large");
        return false;
    }
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        *error = path + QStringLiteral(" is no view of freqcounter-view: ") +
                 (parse.error != QJsonParseError::NoError ? parse.errorString()
                                                          : QStringLiteral("not a JSON object"));
        return false;
    }
    *session = ViewSession{};
    const QString wrong = ReadView(document.object(), session);
    if (!wrong.isEmpty()) {
        *error = path + QStringLiteral(" cannot be opened as a view: ") + wrong;
        return false;
    }
    return true;
}

ViewerOptions WithViewSources(ViewerOptions options, const ViewSession& view)
{
    if (!view.series.isEmpty()) {
        options.influxRead = QUrl(view.influx);
        options.series = view.series;
    }
    if (!view.files.isEmpty()) {
        options.file = view.files.constFirst();
        options.moreFiles = view.files.mid(1);
    } else if (!view.ports.isEmpty()) {
        options.port = view.ports.constFirst();
        options.morePorts = view.ports.mid(1);
        options.loggerArguments = {QStringLiteral("--port"), options.port};
    }
    options.deviation = view.deviation;
    options.hertz = view.hertz;
    return options;
}

bool ResolveSession(const ViewerOptions& given, ViewerOptions* resolved,
                    std::optional<ViewSession>* view, QString* error)
{
    *resolved = given;
    view->reset();
    if (given.session.isEmpty() || !given.file.isEmpty() || !given.port.isEmpty() ||
        !given.series.isEmpty())
        return true;
    ViewSession read;
    if (!ReadViewSession(given.session, &read, error))
        return false;
    *resolved = WithViewSources(given, read);
    *view = std::move(read);
    return true;
}

} // namespace freqcounter::viewer
