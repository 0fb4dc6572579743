#include "log_options.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <chrono>
#include <cmath>

namespace freqcounter {

LogParseResult ParseLogOptions(const QStringList& arguments)
{
    LogParseResult result;
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Logs the readings of a frequency counter on a serial port (1200 bit/s, 8N1) as CSV, one "
        "line per frame, and prints statistics of the valid readings at the end: count, mean, "
        "standard deviation, minimum, maximum and the overlapping Allan deviation.\n"
        "Ends after --seconds or --count, at SIGINT (Ctrl+C) or SIGTERM.\n"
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
    parser.addOptions({port, seconds, count, unit, output, summary, frameGap});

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
    for (const QCommandLineOption* option : {&port, &seconds, &count, &unit, &output, &frameGap}) {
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
    result.action = LogParseResult::Action::Run;
    return result;
}

} // namespace freqcounter
