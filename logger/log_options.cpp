// SPDX-License-Identifier: MIT
#include "log_options.h"

#include "line_protocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QUrlQuery>

#include <chrono>
#include <cmath>

namespace freqcounter {

QString DefaultSpoolRoot(const QProcessEnvironment& environment)
{
    const QString state = environment.value(QStringLiteral("XDG_STATE_HOME"));
    const QString base = !state.isEmpty() && QDir::isAbsolutePath(state)
                             ? state
                             : environment.value(QStringLiteral("HOME"), QDir::homePath()) +
                                   QStringLiteral("/.local/state");
    return base + QStringLiteral("/freqcounter/spool");
}

LogParseResult ParseLogOptions(const QStringList& arguments)
{
    LogParseResult result;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Logs the readings of a frequency counter on a serial port (1200 bit/s, 8N1) as CSV, one "
        "line per frame, and prints statistics of the valid readings at the end: count, mean, "
        "standard deviation, minimum, maximum and the overlapping Allan deviation.\n"
        "Ends after --seconds or --count, at SIGINT (Ctrl+C) or SIGTERM.\n"
        "With --influx, every reading also goes to an InfluxDB (or compatible) server as line "
        "protocol, through a spool on disk, so that nothing is lost while the server is away. "
        "Credentials come from INFLUX_USERNAME and INFLUX_PASSWORD, INFLUX_TOKEN, or "
        "--influx-auth-file, never from the command line.\n"
        "Exit status: 0 done, 1 the port, the device or the output failed, 2 bad options."));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("COM1 (default), COM2 or a device such as /dev/ttyUSB0. COM1 and COM2 are "
                       "/dev/ttyS0 and /dev/ttyS1 unless FREQCOUNTER_COM1 or FREQCOUNTER_COM2 "
                       "name another device."),
        QStringLiteral("port"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Stop after this many seconds."),
                                     QStringLiteral("s"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("Stop after this many frames."),
                                   QStringLiteral("n"));
    const QCommandLineOption unit(QStringLiteral("unit"),
                                  QStringLiteral("Period unit: ms (default) or us."),
                                  QStringLiteral("unit"));
    const QCommandLineOption output(
        QStringLiteral("output"),
        QStringLiteral("Append the log to this file (default: standard output). A new or empty "
                       "file gets the header line; a file that holds a log with other columns "
                       "is refused. The statistics then go to standard output."),
        QStringLiteral("file"));
    const QCommandLineOption summary(
        QStringLiteral("summary"),
        QStringLiteral("Write no log, only the statistics at the end (to standard output)."));
    const QCommandLineOption frameGap(
        QStringLiteral("frame-gap"),
        QStringLiteral("A pause of more than this many milliseconds between two bytes starts a "
                       "new frame (default 16.7, two byte times; at least 8.4, one byte time). "
                       "Raise it for an adapter that delivers bytes late in bunches; 0 ignores "
                       "pauses and finds the frames from the counts alone, as at the line's full "
                       "rate."),
        QStringLiteral("ms"));
    const QCommandLineOption reconnect(
        QStringLiteral("reconnect"),
        QStringLiteral("When the device goes away, keep the run: look for it again every second "
                       "by the name given, and go on when it is back. The log marks the gap."));
    const QCommandLineOption influx(
        QStringLiteral("influx"),
        QStringLiteral("Also send every reading to this InfluxDB write endpoint, e.g. "
                       "http://127.0.0.1:8086/write?db=lab (http or https)."),
        QStringLiteral("url"));
    const QCommandLineOption tag(
        QStringLiteral("tag"),
        QStringLiteral("Add this tag to every point sent (repeatable), e.g. --tag bench=3. The "
                       "tag device, the device path, is always there."),
        QStringLiteral("key=value"));
    const QCommandLineOption spool(
        QStringLiteral("spool"),
        QStringLiteral("Keep the readings not yet delivered in this folder, one spool per "
                       "device (default $XDG_STATE_HOME/freqcounter/spool, or "
                       "~/.local/state/freqcounter/spool)."),
        QStringLiteral("dir"));
    const QCommandLineOption authFile(
        QStringLiteral("influx-auth-file"),
        QStringLiteral("Read the credentials from this file, which only its owner may read (mode "
                       "0600): lines username=..., password=... or token=...."),
        QStringLiteral("file"));
    const QCommandLineOption required(
        QStringLiteral("influx-required"),
        QStringLiteral("End the run (exit 1) when the server refuses the readings, instead of "
                       "logging on without sending."));
    parser.addOptions({port, seconds, count, unit, output, summary, frameGap, reconnect, influx,
                       tag, spool, authFile, required});

    const auto fail = [&result](const QString& why) {
        result.action = LogParseResult::Action::Fail;
        result.text = why;
        return result;
    };
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (parser.isSet(help)) {
        result.action = LogParseResult::Action::Help;
        result.text = parser.helpText();
        return result;
    }
    if (parser.isSet(version)) {
        result.action = LogParseResult::Action::Version;
        result.text = QCoreApplication::applicationName() + u' ' +
                      QCoreApplication::applicationVersion() + u'\n';
        return result;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("Unexpected argument '%1'.")
                        .arg(parser.positionalArguments().constFirst()));
    for (const QCommandLineOption* option :
         {&port, &seconds, &count, &unit, &output, &frameGap, &influx, &spool, &authFile}) {
        if (parser.values(*option).size() > 1)
            return fail(
                QStringLiteral("Option '%1' given more than once.").arg(option->names().first()));
    }

    LogOptions& options = result.options;
    if (parser.isSet(port)) {
        const QString value = parser.value(port);
        if (value.compare(QLatin1String("COM1"), Qt::CaseInsensitive) == 0)
            options.portNumber = 1;
        else if (value.compare(QLatin1String("COM2"), Qt::CaseInsensitive) == 0)
            options.portNumber = 2;
        else if (value.isEmpty())
            return fail(QStringLiteral("--port needs COM1, COM2 or a device path."));
        else {
            options.portNumber = 0;
            options.device = value;
        }
    }
    if (parser.isSet(seconds) && parser.isSet(count))
        return fail(QStringLiteral("Give --seconds or --count, not both."));
    if (parser.isSet(seconds)) {
        bool ok = false;
        const double value = parser.value(seconds).toDouble(&ok);
        // Up to about 24 days, which a millisecond timer can wait.
        if (!ok || !std::isfinite(value) || value <= 0 || value > 2e6)
            return fail(QStringLiteral("--seconds needs a number of seconds above 0 (up to "
                                       "2000000), not '%1'.")
                            .arg(parser.value(seconds)));
        options.duration = std::chrono::milliseconds(std::llround(value * 1000));
        if (options.duration->count() == 0)
            options.duration = std::chrono::milliseconds(1);
    }
    if (parser.isSet(count)) {
        bool ok = false;
        const qint64 value = parser.value(count).toLongLong(&ok);
        if (!ok || value <= 0)
            return fail(QStringLiteral("--count needs a whole number of frames above 0, not '%1'.")
                            .arg(parser.value(count)));
        options.frameLimit = value;
    }
    if (parser.isSet(unit)) {
        const QString value = parser.value(unit);
        if (value.compare(QLatin1String("us"), Qt::CaseInsensitive) == 0)
            options.periodInMicroseconds = true;
        else if (value.compare(QLatin1String("ms"), Qt::CaseInsensitive) == 0)
            options.periodInMicroseconds = false;
        else
            return fail(QStringLiteral("--unit needs us or ms, not '%1'.").arg(value));
    }
    options.summaryOnly = parser.isSet(summary);
    if (parser.isSet(output)) {
        if (options.summaryOnly)
            return fail(QStringLiteral("--summary writes no log: it takes no --output."));
        options.outputPath = parser.value(output);
        if (options.outputPath.isEmpty())
            return fail(QStringLiteral("--output needs a file name."));
    }
    if (parser.isSet(frameGap)) {
        bool ok = false;
        const double value = parser.value(frameGap).toDouble(&ok);
        // Bytes on the line are a byte time apart: a shorter gap would start
        // a frame at every byte, and no frame would ever be whole. One byte
        // time, rounded up to a tenth of a millisecond.
        const double shortest =
            std::ceil(std::chrono::duration<double, std::milli>(LineByteTime).count() * 10) / 10;
        if (!ok || !std::isfinite(value) || value < 0 || value > 60'000 ||
            (value > 0 && value < shortest))
            return fail(QStringLiteral("--frame-gap needs 0 or milliseconds from %1 (one byte "
                                       "time) to 60000, not '%2'.")
                            .arg(shortest)
                            .arg(parser.value(frameGap)));
        options.frameGap = value == 0 ? std::chrono::nanoseconds::max()
                                      : std::chrono::nanoseconds(std::llround(value * 1e6));
    }
    options.reconnect = parser.isSet(reconnect);

    if (parser.isSet(influx)) {
        const QString value = parser.value(influx);
        QUrl url(value, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || (scheme != u"http" && scheme != u"https") || url.host().isEmpty())
            return fail(QStringLiteral("--influx needs an http:// or https:// URL such as "
                                       "http://127.0.0.1:8086/write?db=lab."));
        QUrlQuery query(url);
        if (!url.userInfo().isEmpty() || query.hasQueryItem(QStringLiteral("u")) ||
            query.hasQueryItem(QStringLiteral("p")))
            return fail(QStringLiteral("--influx: put no user name or password in the URL, where "
                                       "ps shows them; use INFLUX_USERNAME and INFLUX_PASSWORD, "
                                       "INFLUX_TOKEN or --influx-auth-file."));
        const QString precision = query.queryItemValue(QStringLiteral("precision"));
        if (!precision.isEmpty() && precision != u"ns")
            return fail(QStringLiteral("--influx: the readings carry nanoseconds; leave out "
                                       "precision=%1 or give precision=ns.")
                            .arg(precision));
        if (precision.isEmpty()) {
            query.addQueryItem(QStringLiteral("precision"), QStringLiteral("ns"));
            url.setQuery(query);
        }
        options.influxUrl = url;
    }
    for (const QString& value : parser.values(tag)) {
        const qsizetype equals = value.indexOf(u'=');
        const line_protocol::Tag pair =
            equals < 0 ? line_protocol::Tag(value, QString())
                       : line_protocol::Tag(value.first(equals), value.sliced(equals + 1));
        if (equals < 0)
            return fail(QStringLiteral("--tag needs key=value, not '%1'.").arg(value));
        const QString problem = line_protocol::TagProblem(pair);
        if (!problem.isEmpty())
            return fail(QStringLiteral("--tag '%1': %2.").arg(value, problem));
        if (pair.first == u"device")
            return fail(QStringLiteral("--tag: the tag device is the device path, always sent; "
                                       "choose another name."));
        for (const auto& earlier : std::as_const(options.tags)) {
            if (earlier.first == pair.first)
                return fail(QStringLiteral("--tag: '%1' given twice.").arg(pair.first));
        }
        options.tags.append(pair);
    }
    if (parser.isSet(spool)) {
        options.spoolRoot = parser.value(spool);
        if (options.spoolRoot.isEmpty())
            return fail(QStringLiteral("--spool needs a folder."));
    }
    if (parser.isSet(authFile)) {
        options.influxAuthFile = parser.value(authFile);
        if (options.influxAuthFile.isEmpty())
            return fail(QStringLiteral("--influx-auth-file needs a file name."));
    }
    options.influxRequired = parser.isSet(required);
    if (options.influxUrl.isEmpty()) {
        for (const QCommandLineOption* option : {&tag, &spool, &authFile, &required}) {
            if (parser.isSet(*option))
                return fail(
                    QStringLiteral("--%1 goes with --influx.").arg(option->names().first()));
        }
    }

    result.action = LogParseResult::Action::Run;
    return result;
}

} // namespace freqcounter
