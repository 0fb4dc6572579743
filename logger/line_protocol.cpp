#include "line_protocol.h"

#include <algorithm>

namespace freqcounter::line_protocol {
namespace {

QByteArray Escape(const QString& text, QByteArrayView special)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray escaped;
    escaped.reserve(utf8.size());
    for (const char c : utf8) {
        if (special.contains(c))
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

} // namespace

QByteArray EscapeTag(const QString& keyOrValue)
{
    return Escape(keyOrValue, ", =");
}

QByteArray EscapeMeasurement(const QString& measurement)
{
    return Escape(measurement, ", ");
}

QString TagProblem(const Tag& tag)
{
    if (tag.first.isEmpty())
        return QStringLiteral("a tag needs a name");
    if (tag.second.isEmpty())
        return QStringLiteral("tag '%1' needs a value (InfluxDB drops empty tags)").arg(tag.first);
    for (const QString& part : {tag.first, tag.second}) {
        if (part.contains(u'\n') || part.contains(u'\r'))
            return QStringLiteral("a tag cannot hold a line break");
        // A backslash at the end would escape the separator after it.
        if (part.endsWith(u'\\'))
            return QStringLiteral("a tag cannot end in a backslash");
    }
    if (tag.first.startsWith(u'_'))
        return QStringLiteral("tag names starting with '_' are InfluxDB's own");
    return {};
}

QByteArray SeriesKey(const QList<Tag>& tags)
{
    QList<Tag> sorted = tags;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Tag& a, const Tag& b) {
        return a.first.toUtf8() < b.first.toUtf8();
    });
    QByteArray key = EscapeMeasurement(QString::fromLatin1(Measurement));
    for (const Tag& tag : sorted) {
        key += ',';
        key += EscapeTag(tag.first);
        key += '=';
        key += EscapeTag(tag.second);
    }
    return key;
}

void AppendPoint(QByteArray& out, QByteArrayView seriesKey, Count count,
                 std::chrono::nanoseconds sinceEpoch)
{
    out += seriesKey;
    out += " count=";
    out += QByteArray::number(count);
    if (IsValidReading(count)) {
        out += "i,frequency_hz=";
        out += QByteArray::number(count);
        out += ",valid=true ";
    } else {
        out += "i,valid=false ";
    }
    out += QByteArray::number(static_cast<qint64>(sinceEpoch.count()));
    out += '\n';
}

} // namespace freqcounter::line_protocol
