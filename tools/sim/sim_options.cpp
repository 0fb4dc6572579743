// SPDX-License-Identifier: MIT
#include "sim_options.h"

#include "frame_source.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cmath>

namespace freqcounter::sim {
namespace {

struct ProfileNameEntry
{
    Profile profile;
    const char* name;
};

constexpr ProfileNameEntry ProfileNames[] = {
    {Profile::Steady, "steady"},   {Profile::Sweep, "sweep"}, {Profile::OutOfRange, "out-of-range"},
    {Profile::Garbage, "garbage"}, {Profile::Split, "split"}, {Profile::Counts, "counts"},
    {Profile::Stdin, "stdin"},
};

// A usage error: the caller prints it on one line and exits with status 2.
struct UsageError
{
    QString text;
};

QString Quoted(const QString& option, const QString& value)
{
    return QStringLiteral("--%1 '%2'").arg(option, value);
}

std::int64_t ParseInteger(const QString& option, const QString& value, std::int64_t low,
                          std::int64_t high)
{
    bool ok = false;
    const qlonglong number = value.trimmed().toLongLong(&ok, 10);
    if (!ok || number < low || number > high)
        throw UsageError{QStringLiteral("%1: expected a whole number from %2 to %3")
                             .arg(Quoted(option, value))
                             .arg(low)
                             .arg(high)};
    return number;
}

double ParsePositive(const QString& option, const QString& value)
{
    bool ok = false;
    const double number = value.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number) || number <= 0)
        throw UsageError{
            QStringLiteral("%1: expected a number greater than 0").arg(Quoted(option, value))};
    return number;
}

std::vector<Count> ParseCounts(const QString& value)
{
    std::vector<Count> counts;
    const QStringList items = value.split(QLatin1Char(','));
    for (const QString& item : items) {
        bool ok = false;
        const qulonglong count = item.trimmed().toULongLong(&ok, 10);
        if (!ok || count > CountFrame::MaxCount)
            throw UsageError{QStringLiteral("%1: '%2' is not a count from 0 to %3")
                                 .arg(Quoted(QStringLiteral("counts"), value), item)
                                 .arg(CountFrame::MaxCount)};
        counts.push_back(static_cast<Count>(count));
    }
    return counts;
}

Profile ParseProfile(const QString& value)
{
    for (const auto& entry : ProfileNames) {
        if (entry.profile != Profile::Counts && entry.profile != Profile::Stdin &&
            value == QLatin1String(entry.name))
            return entry.profile;
    }
    throw UsageError{QStringLiteral("%1: expected steady, sweep, out-of-range, garbage or split")
                         .arg(Quoted(QStringLiteral("profile"), value))};
}

QString Description()
{
    return QStringLiteral(
               "A virtual frequency counter, for trying freqcounter and freqcounter-log\n"
               "without the hardware. It opens a pseudo-terminal, prints the device to give\n"
               "them as the first line on standard output (--link also makes a fixed name for\n"
               "it), and sends measurements on it as a counter does, 10 a second (--rate).\n"
               "\n"
               "What it sends (--profile), and what the window shows for it:\n"
               "  steady        a signal of 5000 Hz (--hz) with a little jitter and a slow\n"
               "                drift, as an oscillator shows: every reading, its last digit\n"
               "                flickering. The default.\n"
               "  sweep         the whole range, from 1 Hz up to 999998 Hz in 50 steps\n"
               "                (--steps) and down again: every reading, the period box\n"
               "                growing and shrinking with it.\n"
               "  out-of-range  the steady signal, every third measurement out of range (0,\n"
               "                999999, 16777215 in turn), as a counter with no input or\n"
               "                above its range sends: \"HELLO\" and an empty frequency box\n"
               "                between the readings.\n"
               "  garbage       bursts of 1 to 8 random bytes, as another device or wrong\n"
               "                line settings bring: what the first three bytes after each\n"
               "                pause decode to, mostly \"HELLO\".\n"
               "  split         the steady signal, each measurement's bytes apart by a short\n"
               "                idle time (--pause, default %1 ms), as some USB adapters\n"
               "                deliver them: a measurement spread over two polls of the\n"
               "                window, still shown whole. A pause longer than a byte time\n"
               "                (8.3 ms) breaks the measurements apart, and the window\n"
               "                then shows nothing for them.\n"
               "--counts sends exactly the counts given, in order, and the window shows each\n"
               "(\"HELLO\" for 0 and for 999999 and up); --stdin sends what standard input\n"
               "says.\n"
               "\n"
               "On the line, each measurement is a frame of three bytes, the count in hertz\n"
               "least significant byte first, each byte paced as on a 1200 bit/s 8N1 line\n"
               "(8.33 ms a byte, 25 ms a frame), the line idle between frames. Bytes that\n"
               "nobody reads are lost as on a real line: when the terminal's queue is full its\n"
               "unread bytes are flushed and sending goes on.\n"
               "\n"
               "Trace (--trace): one line per frame or burst written, fields separated by one\n"
               "space: the count (decimal; '-' unless exactly three bytes), the bytes in hex,\n"
               "and the CLOCK_MONOTONIC time in ns just after the last byte was written. Lines\n"
               "that start with '#' are remarks; '# start NS' tells when sending began.\n"
               "\n"
               "With --stdin each line is a count (0 to 16777215, sent as one frame) or 'bytes'\n"
               "and hex bytes (e.g. 'bytes e8 03'), sent as soon as it is read and the line is\n"
               "free; empty lines and lines starting with '#' are skipped; the end of input\n"
               "ends the program once the last bytes are out. A line may hold no NUL byte and\n"
               "at most %2 bytes.\n"
               "\n"
               "Ends by itself after --count, --seconds or the last of --counts; otherwise at\n"
               "Ctrl+C, SIGTERM or SIGHUP, removing its --link.\n"
               "\n"
               "Exit status: 0 when done or ended by SIGINT, SIGTERM or SIGHUP; 1 on a failure;\n"
               "2 on a bad option or a bad input line.")
        .arg(DefaultPause.count())
        .arg(MaxStdinLine);
}

ParseResult Parse(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description());
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption profile(
        QStringLiteral("profile"),
        QStringLiteral("What to send: steady (default), sweep, out-of-range, garbage or split "
                       "(see above)."),
        QStringLiteral("name"));
    const QCommandLineOption hz(QStringLiteral("hz"),
                                QStringLiteral("Frequency of steady, out-of-range and split "
                                               "(1 to 999998, default %1).")
                                    .arg(DefaultHz),
                                QStringLiteral("count"));
    const QCommandLineOption counts(
        QStringLiteral("counts"),
        QStringLiteral("Send these counts (0 to 16777215, comma-separated) in order, then end."),
        QStringLiteral("list"));
    const QCommandLineOption repeat(QStringLiteral("repeat"),
                                    QStringLiteral("Send the --counts list over and over."));
    const QCommandLineOption fromStdin(
        QStringLiteral("stdin"), QStringLiteral("Send what standard input says, line by line."));
    const QCommandLineOption rate(QStringLiteral("rate"),
                                  QStringLiteral("Frames a second, at most %1 and at least one a "
                                                 "year (default %2; with --stdin as fast as "
                                                 "read).")
                                      .arg(MaxRate)
                                      .arg(DefaultRate),
                                  QStringLiteral("per-second"));
    const QCommandLineOption count(QStringLiteral("count"),
                                   QStringLiteral("End after this many frames (or bursts)."),
                                   QStringLiteral("n"));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("End after this long."), QStringLiteral("s"));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Seed for a repeatable stream (default: random, "
                                                 "shown in the trace)."),
                                  QStringLiteral("n"));
    const QCommandLineOption pause(QStringLiteral("pause"),
                                   QStringLiteral("split: idle time before the 2nd and 3rd byte "
                                                  "(default %1). Up to a byte time (8 ms) the "
                                                  "frame stays whole; a longer pause breaks it, "
                                                  "and readers take it for the end of a frame.")
                                       .arg(DefaultPause.count()),
                                   QStringLiteral("ms"));
    const QCommandLineOption steps(
        QStringLiteral("steps"),
        QStringLiteral("sweep: frames from 1 to 999998 (default %1).").arg(DefaultSteps),
        QStringLiteral("n"));
    const QCommandLineOption link(
        QStringLiteral("link"),
        QStringLiteral("Make a symbolic link to the device here; removed at the end. An "
                       "existing file that is not a link is never replaced."),
        QStringLiteral("path"));
    const QCommandLineOption trace(QStringLiteral("trace"),
                                   QStringLiteral("Write the trace to this file ('-': "
                                                  "standard error)."),
                                   QStringLiteral("path"));
    parser.addOptions({profile, hz, counts, repeat, fromStdin, rate, count, seconds, seed, pause,
                       steps, link, trace});

    if (!parser.parse(arguments))
        throw UsageError{parser.errorText()};
    if (parser.isSet(help))
        return {ParseResult::Action::Help, {}, parser.helpText()};
    if (parser.isSet(version))
        return {ParseResult::Action::Version,
                {},
                QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                              QCoreApplication::applicationVersion())};
    if (!parser.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("unexpected argument '%1' (see --help)")
                             .arg(parser.positionalArguments().first())};
    // One value per option: a second one is more likely a mistake than a wish.
    for (const QString& name : parser.optionNames()) {
        if (parser.optionNames().count(name) > 1)
            throw UsageError{QStringLiteral("--%1 is given more than once").arg(name)};
    }

    SimOptions options;
    if (parser.isSet(fromStdin))
        options.profile = Profile::Stdin;
    if (parser.isSet(counts)) {
        if (options.profile == Profile::Stdin)
            throw UsageError{QStringLiteral("--counts and --stdin exclude each other")};
        options.profile = Profile::Counts;
        options.counts = ParseCounts(parser.value(counts));
    }
    if (parser.isSet(profile)) {
        if (options.profile != Profile::Steady)
            throw UsageError{QStringLiteral("--profile and --%1 exclude each other")
                                 .arg(options.profile == Profile::Stdin
                                          ? QStringLiteral("stdin")
                                          : QStringLiteral("counts"))};
        options.profile = ParseProfile(parser.value(profile));
    }

    // Options that mean something for some sources only are refused elsewhere,
    // so that a mistyped command does not silently send something else.
    const auto requireProfile = [&](const QCommandLineOption& option,
                                    std::initializer_list<Profile> allowed, const char* which) {
        if (!parser.isSet(option))
            return false;
        for (const Profile p : allowed) {
            if (p == options.profile)
                return true;
        }
        throw UsageError{QStringLiteral("--%1 applies to %2 only")
                             .arg(option.names().constFirst(), QLatin1String(which))};
    };
    if (requireProfile(hz, {Profile::Steady, Profile::OutOfRange, Profile::Split},
                       "the steady, out-of-range and split profiles"))
        options.hz = static_cast<Count>(
            ParseInteger(QStringLiteral("hz"), parser.value(hz), 1, MaxValidCount));
    if (requireProfile(repeat, {Profile::Counts}, "--counts"))
        options.repeat = true;
    if (requireProfile(pause, {Profile::Split}, "the split profile"))
        options.pause = std::chrono::milliseconds(
            ParseInteger(QStringLiteral("pause"), parser.value(pause), 1, 60'000));
    if (requireProfile(steps, {Profile::Sweep}, "the sweep profile"))
        options.steps = static_cast<int>(
            ParseInteger(QStringLiteral("steps"), parser.value(steps), 2, 1'000'000));

    if (parser.isSet(rate)) {
        options.rate = ParsePositive(QStringLiteral("rate"), parser.value(rate));
        if (options.rate < MinRate)
            throw UsageError{QStringLiteral("%1: at least %2 frames a second (one a year)")
                                 .arg(Quoted(QStringLiteral("rate"), parser.value(rate)))
                                 .arg(MinRate, 0, 'g', 2)};
        if (options.rate > MaxRate)
            throw UsageError{QStringLiteral("%1: at most %2 frames a second fit on a 1200 bit/s "
                                            "line")
                                 .arg(Quoted(QStringLiteral("rate"), parser.value(rate)))
                                 .arg(MaxRate)};
        options.rateGiven = true;
    }
    if (parser.isSet(count))
        options.frameLimit = ParseInteger(QStringLiteral("count"), parser.value(count), 1,
                                          std::numeric_limits<std::int64_t>::max());
    if (parser.isSet(seconds)) {
        const double s = ParsePositive(QStringLiteral("seconds"), parser.value(seconds));
        // A year is plenty, and keeps the nanoseconds far from overflowing.
        if (s > 366.0 * 24 * 3600)
            throw UsageError{QStringLiteral("%1: at most a year")
                                 .arg(Quoted(QStringLiteral("seconds"), parser.value(seconds)))};
        options.duration =
            std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(s * 1e9)));
    }
    if (parser.isSet(seed)) {
        bool ok = false;
        options.seed = parser.value(seed).trimmed().toULongLong(&ok, 10);
        if (!ok)
            throw UsageError{QStringLiteral("%1: expected a whole number from 0 to %2")
                                 .arg(Quoted(QStringLiteral("seed"), parser.value(seed)))
                                 .arg(std::numeric_limits<std::uint64_t>::max())};
        options.seedGiven = true;
    }
    for (const auto& [option, target] :
         {std::pair{&link, &options.linkPath}, std::pair{&trace, &options.tracePath}}) {
        if (!parser.isSet(*option))
            continue;
        *target = parser.value(*option);
        if (target->isEmpty())
            throw UsageError{
                QStringLiteral("--%1: expected a path").arg(option->names().constFirst())};
    }
    return {ParseResult::Action::Run, options, {}};
}

} // namespace

ParseResult ParseSimOptions(const QStringList& arguments)
{
    try {
        return Parse(arguments);
    } catch (const UsageError& error) {
        return {ParseResult::Action::Fail, {}, error.text};
    }
}

QString ProfileName(Profile profile)
{
    for (const auto& entry : ProfileNames) {
        if (entry.profile == profile)
            return QLatin1String(entry.name);
    }
    return {};
}

} // namespace freqcounter::sim
