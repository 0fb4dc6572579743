// SPDX-License-Identifier: MIT
#include "viewer_options.h"

#include "option_parsing.h"
#include "same_file.h"
#include "shortcuts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QUrlQuery>

#include <array>

namespace freqcounter::viewer {
namespace {

QString Description()
{
    return QStringLiteral(
               "Shows a run of freqcounter-log as it grows: the newest reading in big digits,\n"
               "the frequency over time and its deviation over tau (OADEV by default) with its\n"
               "confidence interval.\n"
               "\n"
               "  freqcounter-view FILE.csv       follows a log that freqcounter-log writes or "
               "wrote\n"
               "  freqcounter-view --port DEVICE  runs freqcounter-log on DEVICE itself and shows\n"
               "                                  what it logs; closing the window ends it\n"
               "  freqcounter-view --influx URL --series TAG=VALUE\n"
               "                                  follows what loggers send to an InfluxDB 1.x\n"
               "                                  server, each --series a trace\n"
               "  freqcounter-view FILE --input phase --tau0 S\n"
               "                                  shows the deviation of plain values, as\n"
               "                                  freqcounter-log --analyze reads them\n"
               "\n"
               "With --port, --output, --unit, --frame-gap, --reconnect, --influx, --tag, "
               "--spool,\n"
               "--influx-auth-file and --influx-required go to freqcounter-log as they are:\n"
               "--influx is the server the logger sends to. With --series, --influx is the\n"
               "server to read from (the loggers' URL, http://HOST:8086/write?db=NAME, or\n"
               "its /query), and the credentials are the logger's: INFLUX_USERNAME and\n"
               "INFLUX_PASSWORD, INFLUX_TOKEN, or --influx-auth-file (its owner's only).\n"
               "\n") +
           ShortcutsText() +
           QStringLiteral(
               "\nExit status: 0 when the window is closed or the export written; 1 when\n"
               "a source cannot be opened (the logger cannot start or ends with an\n"
               "error), an export fails or no display can be\n"
               "reached; 2 on a bad option.");
}

struct PassedOption
{
    const char* name;
    const char* help;
    const char* value; // nullptr: a flag
};

// freqcounter-log's options that the viewer hands on with --port.
constexpr PassedOption PassedOptions[] = {
    {"unit", "For freqcounter-log: the period unit, ms or us.", "unit"},
    {"frame-gap", "For freqcounter-log: the pause that starts a new frame.", "ms"},
    {"reconnect", "For freqcounter-log: look for a lost device again.", nullptr},
    {"influx",
     "With --port, for freqcounter-log: also send to this InfluxDB write URL. With --series: "
     "the server to read from.",
     "url"},
    {"tag", "For freqcounter-log: a tag of every point sent (repeatable).", "key=value"},
    {"spool", "For freqcounter-log: the spool folder.", "dir"},
    {"influx-auth-file",
     "The credentials file: for freqcounter-log with --port, for reading with --series.", "file"},
    {"influx-required", "For freqcounter-log: end when the server refuses.", nullptr},
};

QList<QCommandLineOption> QtOwnOptions()
{
    QList<QCommandLineOption> list;
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin",
                             "qwindowgeometry", "geometry", "qwindowtitle", "title", "qwindowicon",
                             "icon", "display", "name", "style", "stylesheet"})
        list.append(
            QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    for (const char* name : {"reverse", "nograb", "dograb"})
        list.append(QCommandLineOption(QString::fromLatin1(name), QString()));
    for (QCommandLineOption& option : list)
        option.setFlags(QCommandLineOption::HiddenFromHelp);
    return list;
}

QSize ReadSize(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    const QString value = parser.value(option);
    const QStringList parts = value.split(u'x');
    bool wideOk = false;
    bool highOk = false;
    const int width = parts.size() == 2 ? parts[0].toInt(&wideOk) : 0;
    const int height = parts.size() == 2 ? parts[1].toInt(&highOk) : 0;
    if (!wideOk || !highOk || width < 200 || height < 150 || width > 8000 || height > 8000)
        throw RefusedValue(option, QStringLiteral("WIDTHxHEIGHT from 200x150 to 8000x8000"), value);
    return {width, height};
}

// The deviations as --deviation takes them: "oadev", "adev", ...
QStringList DeviationNames()
{
    QStringList names;
    for (const Deviation kind : AvailableDeviations())
        names.append(stability::DeviationShortName(kind).toLower());
    return names;
}

Deviation ReadDeviation(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    return AvailableDeviations()[ReadChoice(parser, option, DeviationNames(), Qt::CaseInsensitive)];
}

// The viewer's options, declared once for a parser.
struct ViewerParser
{
    QCommandLineParser parser;
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays this help.")};
    const QCommandLineOption port{
        QStringLiteral("port"),
        QStringLiteral("Run freqcounter-log on this port (COM1 to COM256 or a device, as "
                       "freqcounter-log takes it) and show it; given again, a logger and a "
                       "trace for each."),
        QStringLiteral("device")};
    const QCommandLineOption output{
        QStringLiteral("output"),
        QStringLiteral("With --port: the logger's CSV file (appended to; default: a new one "
                       "in $XDG_DATA_HOME/freqcounter/runs named from the device and the "
                       "start, kept). Its end-of-run report goes beside it, NAME.report.txt."),
        QStringLiteral("file")};
    const QCommandLineOption exportPng{
        QStringLiteral("export-png"),
        QStringLiteral("Write both plots of FILE.csv to this PNG, without a window, and end."),
        QStringLiteral("png")};
    const QCommandLineOption exportSvg{QStringLiteral("export-svg"),
                                       QStringLiteral("The same as SVG."), QStringLiteral("svg")};
    const QCommandLineOption exportCsv{
        QStringLiteral("export-table"),
        QStringLiteral("Write the deviation table of each trace as CSV (the column trace "
                       "names each row's), without a window, and end."),
        QStringLiteral("csv")};
    const QCommandLineOption size{QStringLiteral("size"),
                                  QStringLiteral("The exported picture's size (default 1200x800)."),
                                  QStringLiteral("WxH")};
    const QCommandLineOption deviation{QStringLiteral("deviation"),
                                       QStringLiteral("The deviation shown first: ") +
                                           DeviationNames().join(QStringLiteral(", ")) +
                                           QStringLiteral(" (default oadev)."),
                                       QStringLiteral("kind")};
    const QCommandLineOption hertz{QStringLiteral("hertz"),
                                   QStringLiteral("The deviation in hertz, not fractional.")};
    // Also Qt's own name for X11 session management, which only notes it.
    const QCommandLineOption session{
        QStringLiteral("session"),
        QStringLiteral("A view saved by File, Save view (Ctrl+S): opens what it shows when no "
                       "FILE.csv or --port is given, and is where Save view writes."),
        QStringLiteral("file")};
    const QCommandLineOption series{
        QStringLiteral("series"),
        QStringLiteral("With --influx: follow the readings freqcounter-log sends with this tag "
                       "(one of its --tag, or device=/dev/...) as a trace; given again, a trace "
                       "for each."),
        QStringLiteral("tag=value")};
    const QCommandLineOption input{
        QStringLiteral("input"),
        QStringLiteral("FILE holds one value a line (or the last column), as freqcounter-log "
                       "--analyze --input reads it: frequency in Hz, fractional frequency or "
                       "phase in seconds."),
        QStringLiteral("frequency|fractional|phase")};
    const QCommandLineOption tau0{
        QStringLiteral("tau0"),
        QStringLiteral("With --input: the seconds from one value to the next, 1 unless given."),
        QStringLiteral("S")};
    QList<QCommandLineOption> passed;

    ViewerParser();
    const QCommandLineOption& Passed(const char* name) const;
    void ReadSeries(ViewerOptions& options) const;
    void ReadSource(ViewerOptions& options) const;
    void ReadExports(ViewerOptions& options) const;
    void ReadInput(ViewerOptions& options) const;
};

ViewerParser::ViewerParser()
{
    parser.setApplicationDescription(Description());
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOption(help);
    parser.addVersionOption();
    parser.addOptions({port, output, exportPng, exportSvg, exportCsv, size, deviation, hertz,
                       session, input, tau0, series});
    for (const PassedOption& option : PassedOptions) {
        passed.append(option.value ? QCommandLineOption(QString::fromLatin1(option.name),
                                                        QString::fromLatin1(option.help),
                                                        QString::fromLatin1(option.value))
                                   : QCommandLineOption(QString::fromLatin1(option.name),
                                                        QString::fromLatin1(option.help)));
    }
    parser.addOptions(passed);
    parser.addOptions(QtOwnOptions());
    parser.addPositionalArgument(QStringLiteral("FILE.csv"),
                                 QStringLiteral("The log to show (without --port); several are "
                                                "shown side by side, each a trace of its own."),
                                 QStringLiteral("FILE.csv [FILE.csv...]"));
}

const QCommandLineOption& ViewerParser::Passed(const char* name) const
{
    for (const QCommandLineOption& option : passed) {
        if (option.names().constFirst() == QLatin1String(name))
            return option;
    }
    Q_UNREACHABLE();
}

// The series to read from a server, where to, and with what credentials.
void ViewerParser::ReadSeries(ViewerOptions& options) const
{
    if (parser.isSet(port))
        throw OptionError{QStringLiteral("--series reads from the server of --influx, --port "
                                         "logs a device (and sends it to --influx): give one of "
                                         "the two.")};
    const QCommandLineOption& influx = Passed("influx");
    if (!parser.isSet(influx))
        throw OptionError{QStringLiteral("--series needs --influx URL, the server to read it "
                                         "from, such as http://127.0.0.1:8086/write?db=lab.")};
    if (parser.values(influx).size() > 1)
        throw OptionError{QStringLiteral("Option 'influx' given more than once.")};
    QString error;
    if (!ReadQueryUrl(parser.value(influx), &options.influxRead, &error))
        throw OptionError{QStringLiteral("--influx: ") + error};
    for (const QString& value : parser.values(series)) {
        const qsizetype equals = value.indexOf(u'=');
        if (equals < 0)
            throw RefusedValue(series, QStringLiteral("tag=value"), value);
        const line_protocol::Tag tag(value.first(equals), value.sliced(equals + 1));
        if (QString problem; !line_protocol::TagAllowed(tag, &problem))
            throw OptionError{QStringLiteral("--series '%1': %2.").arg(value, problem)};
        if (options.series.contains(tag))
            throw OptionError{QStringLiteral("--series '%1' given twice.").arg(value)};
        options.series.append(tag);
    }
    const QCommandLineOption& authFile = Passed("influx-auth-file");
    if (parser.isSet(authFile))
        options.influxAuthFile = ReadText(parser, authFile, QStringLiteral("a file name"));
}

// The files to show, the series of a server, or the port and what goes to its logger.
void ViewerParser::ReadSource(ViewerOptions& options) const
{
    const QStringList files = parser.positionalArguments();
    if (parser.isSet(session))
        options.session = ReadText(parser, session, QStringLiteral("a file"));
    if (parser.isSet(series))
        ReadSeries(options);
    if (!parser.isSet(port)) {
        // Its sources are read in main, with the file; a server's series
        // with the credentials' file given here, if any.
        if (files.isEmpty() && options.series.isEmpty() && !options.session.isEmpty()) {
            if (const QCommandLineOption& authFile = Passed("influx-auth-file");
                parser.isSet(authFile))
                options.influxAuthFile = ReadText(parser, authFile, QStringLiteral("a file name"));
            return;
        }
        if (parser.isSet(Passed("influx")) && options.series.isEmpty())
            throw OptionError{QStringLiteral("--influx goes with --port (the server its logger "
                                             "sends to) or with --series (the server to read "
                                             "from).")};
        if (files.isEmpty() && options.series.isEmpty())
            throw OptionError{QStringLiteral("Give a FILE.csv to show, --port DEVICE, or "
                                             "--influx URL --series TAG=VALUE.")};
        if (!files.isEmpty()) {
            options.file = files[0];
            options.moreFiles = files.mid(1);
        }
        GivenOnlyWith(parser, output, false, QStringLiteral("--port"));
        for (const QCommandLineOption& option : passed) {
            // Those two the series are read with.
            if (!options.series.isEmpty() &&
                (&option == &Passed("influx") || &option == &Passed("influx-auth-file")))
                continue;
            GivenOnlyWith(parser, option, false, QStringLiteral("--port"));
        }
        return;
    }
    if (!files.isEmpty())
        throw OptionError{QStringLiteral("Give FILE.csv or --port, not both.")};
    const QStringList ports = parser.values(port);
    for (const QString& given : ports) {
        if (given.isEmpty())
            throw OptionError{QStringLiteral("--port needs a port, such as /dev/ttyUSB0.")};
    }
    if (ports.size() > 1 && parser.isSet(output))
        throw OptionError{QStringLiteral("--output names the log of one --port; with several, "
                                         "each run is kept in the data folder.")};
    options.port = ports.constFirst();
    options.morePorts = ports.mid(1);
    options.loggerArguments << QStringLiteral("--port") << options.port;
    for (const QCommandLineOption& option : passed) {
        const QString flag = QStringLiteral("--") + option.names().constFirst();
        if (option.valueName().isEmpty()) {
            if (parser.isSet(option))
                options.loggerArguments << flag;
            continue;
        }
        for (const QString& value : parser.values(option))
            options.loggerArguments << flag << value;
    }
    if (parser.isSet(output))
        options.file = ReadText(parser, output, QStringLiteral("a file"));
}

// Plain values, as the logger's --analyze --input reads them.
void ViewerParser::ReadInput(ViewerOptions& options) const
{
    if (!parser.isSet(input)) {
        GivenOnlyWith(parser, tau0, false, QStringLiteral("--input"));
        return;
    }
    if (!options.port.isEmpty())
        throw OptionError{QStringLiteral("--input reads FILE, not --port.")};
    if (!options.series.isEmpty())
        throw OptionError{QStringLiteral("--input reads FILE, not --series.")};
    if (!options.moreFiles.isEmpty() || options.file.isEmpty())
        throw OptionError{QStringLiteral("--input reads one FILE.")};
    const qsizetype choice =
        ReadChoice(parser, input, stability::PlainInputChoices(), Qt::CaseSensitive);
    options.input = stability::PlainInputNames[static_cast<std::size_t>(choice)].input;
    if (parser.isSet(tau0))
        options.tau0 = ReadNumber(parser, tau0, QStringLiteral("seconds above 0"),
                                  [](double seconds) { return seconds > 0; });
}

void ViewerParser::ReadExports(ViewerOptions& options) const
{
    const bool exporting =
        parser.isSet(exportPng) || parser.isSet(exportSvg) || parser.isSet(exportCsv);
    if (exporting && !options.port.isEmpty())
        throw OptionError{QStringLiteral("The exports read FILE.csv, not --port.")};
    if (exporting && !options.series.isEmpty())
        throw OptionError{QStringLiteral("The exports read FILE.csv, not --series.")};
    options.exportPng = parser.value(exportPng);
    options.exportSvg = parser.value(exportSvg);
    options.exportCsv = parser.value(exportCsv);
    // Compared as files: a link or "./" to the log is the log.
    const std::array<NamedFile, 1> log{NamedFile{QStringLiteral("FILE.csv"), options.file}};
    const std::array<NamedFile, 3> exports{
        NamedFile{QStringLiteral("--export-png"), options.exportPng},
        NamedFile{QStringLiteral("--export-svg"), options.exportSvg},
        NamedFile{QStringLiteral("--export-table"), options.exportCsv}};
    if (QString error; !SeparateOutputs(log, exports, &error))
        throw OptionError{error};
    if (parser.isSet(size))
        options.exportSize = ReadSize(parser, size);
    if (parser.isSet(deviation))
        options.deviation = ReadDeviation(parser, deviation);
    options.hertz = parser.isSet(hertz);
}

} // namespace

// The /query endpoint beside the loggers' /write (or the /query given, or
// the server's root), with the database and retention policy of `text`.
bool ReadQueryUrl(const QString& text, QUrl* url, QString* error)
{
    const QUrl given(text, QUrl::StrictMode);
    const QString scheme = given.scheme().toLower();
    if (!given.isValid() || (scheme != u"http" && scheme != u"https") || given.host().isEmpty()) {
        *error = QStringLiteral("needs an http:// or https:// URL such as "
                                "http://127.0.0.1:8086/write?db=lab.");
        return false;
    }
    const QUrlQuery query(given);
    if (!given.userInfo().isEmpty() || query.hasQueryItem(QStringLiteral("u")) ||
        query.hasQueryItem(QStringLiteral("p"))) {
        *error = QStringLiteral("put no user name or password in the URL, where ps shows them; "
                                "use INFLUX_USERNAME and INFLUX_PASSWORD, INFLUX_TOKEN or "
                                "--influx-auth-file.");
        return false;
    }
    const QString database = query.queryItemValue(QStringLiteral("db"), QUrl::FullyDecoded);
    if (database.isEmpty()) {
        *error = QStringLiteral("name the database as the loggers' URL does, "
                                "http://HOST:8086/write?db=NAME.");
        return false;
    }
    QString path = given.path(QUrl::FullyEncoded);
    for (const QLatin1String last : {QLatin1String("write"), QLatin1String("query")}) {
        if (path.endsWith(u'/' + last))
            path.chop(last.size());
    }
    if (!path.endsWith(u'/'))
        path += u'/';
    *url = given;
    url->setPath(path + QStringLiteral("query"), QUrl::StrictMode);
    QUrlQuery kept;
    kept.addQueryItem(QStringLiteral("db"), query.queryItemValue(QStringLiteral("db")));
    if (query.hasQueryItem(QStringLiteral("rp")))
        kept.addQueryItem(QStringLiteral("rp"), query.queryItemValue(QStringLiteral("rp")));
    url->setQuery(kept);
    return true;
}

QStringList LoggerArgumentsFor(const ViewerOptions& options, const QString& port)
{
    QStringList arguments = options.loggerArguments;
    // They start with --port and the first port.
    if (arguments.size() >= 2)
        arguments[1] = port;
    return arguments;
}

ViewerParseResult ParseViewerOptions(const QStringList& arguments)
{
    ViewerParser viewer;
    QCommandLineParser& parser = viewer.parser;
    ViewerParseResult result;
    try {
        if (!parser.parse(arguments))
            throw OptionError{parser.errorText()};
        if (parser.isSet(viewer.help)) {
            result.action = ViewerParseResult::Action::Help;
            result.text = parser.helpText().replace(QLatin1String("<executable_name>"),
                                                    QCoreApplication::applicationName());
            return result;
        }
        if (parser.isSet(QStringLiteral("version"))) {
            result.action = ViewerParseResult::Action::Version;
            result.text = QCoreApplication::applicationName() + u' ' +
                          QCoreApplication::applicationVersion() + u'\n';
            return result;
        }
        for (const QCommandLineOption* once :
             {&viewer.output, &viewer.session, &viewer.exportPng, &viewer.exportSvg,
              &viewer.exportCsv, &viewer.size, &viewer.deviation, &viewer.input, &viewer.tau0}) {
            if (parser.values(*once).size() > 1)
                throw OptionError{QStringLiteral("Option '%1' given more than once.")
                                      .arg(once->names().constFirst())};
        }
        viewer.ReadSource(result.options);
        viewer.ReadInput(result.options);
        viewer.ReadExports(result.options);
        result.action = ViewerParseResult::Action::Run;
    } catch (const OptionError& error) {
        result.action = ViewerParseResult::Action::Fail;
        result.text = error.text;
    }
    return result;
}

} // namespace freqcounter::viewer
