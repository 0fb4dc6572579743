// SPDX-License-Identifier: MIT
#include "sim_options.h"

#include "counter_line.h"
#include "frame_source.h"
#include "option_parsing.h"

#include <QCommandLineParser>

#include <algorithm>
#include <chrono>
#include <limits>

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

// What --profile chooses from; --counts and --stdin have options of their own.
constexpr Profile NamedProfiles[] = {Profile::Steady, Profile::Sweep, Profile::OutOfRange,
                                     Profile::Garbage, Profile::Split};

// A year is plenty, and keeps the nanoseconds far from overflowing.
constexpr std::chrono::seconds LongestRun = std::chrono::days(366);

double Milliseconds(std::chrono::nanoseconds time)
{
    return std::chrono::duration<double, std::milli>(time).count();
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
               "                (%3 ms) breaks the measurements apart, and the window\n"
               "                then shows nothing for them.\n"
               "--counts sends exactly the counts given, in order, and the window shows each\n"
               "(\"HELLO\" for 0 and for 999999 and up); --stdin sends what standard input\n"
               "says.\n"
               "\n"
               "On the line, each measurement is a frame of three bytes, the count in hertz\n"
               "least significant byte first, each byte paced as on a %4 bit/s 8N1 line\n"
               "(%5 ms a byte, %6 ms a frame), the line idle between frames. Bytes that\n"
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
        .arg(MaxStdinLine)
        .arg(Milliseconds(LineByteTime), 0, 'f', 1)
        .arg(LineBaudRate)
        .arg(Milliseconds(LineByteTime), 0, 'f', 2)
        .arg(Milliseconds(LineFrameTime), 0, 'f', 0);
}

// The options, in the order --help lists them.
struct SimCommandLine
{
    QCommandLineOption profile{
        QStringLiteral("profile"),
        QStringLiteral("What to send: steady (default), sweep, out-of-range, garbage or split "
                       "(see above)."),
        QStringLiteral("name")};
    QCommandLineOption hz{QStringLiteral("hz"),
                          QStringLiteral("Frequency of steady, out-of-range and split "
                                         "(1 to 999998, default %1).")
                              .arg(DefaultHz),
                          QStringLiteral("count")};
    QCommandLineOption counts{
        QStringLiteral("counts"),
        QStringLiteral("Send these counts (0 to 16777215, comma-separated) in order, then end."),
        QStringLiteral("list")};
    QCommandLineOption repeat{QStringLiteral("repeat"),
                              QStringLiteral("Send the --counts list over and over.")};
    QCommandLineOption fromStdin{QStringLiteral("stdin"),
                                 QStringLiteral("Send what standard input says, line by line.")};
    QCommandLineOption rate{QStringLiteral("rate"),
                            QStringLiteral("Frames a second, at most %1 and at least one a "
                                           "year (default %2; with --stdin as fast as "
                                           "read).")
                                .arg(LineMaxFrameRate)
                                .arg(DefaultRate),
                            QStringLiteral("per-second")};
    QCommandLineOption count{QStringLiteral("count"),
                             QStringLiteral("End after this many frames (or bursts)."),
                             QStringLiteral("n")};
    QCommandLineOption seconds{QStringLiteral("seconds"), QStringLiteral("End after this long."),
                               QStringLiteral("s")};
    QCommandLineOption seed{QStringLiteral("seed"),
                            QStringLiteral("Seed for a repeatable stream (default: random, "
                                           "shown in the trace)."),
                            QStringLiteral("n")};
    QCommandLineOption pause{
        QStringLiteral("pause"),
        QStringLiteral("split: idle time before the 2nd and 3rd byte (default %1). Up to a byte "
                       "time (%2 ms) the frame stays whole; a longer pause breaks it, and "
                       "readers take it for the end of a frame.")
            .arg(DefaultPause.count())
            .arg(std::chrono::floor<std::chrono::milliseconds>(LineByteTime).count()),
        QStringLiteral("ms")};
    QCommandLineOption steps{
        QStringLiteral("steps"),
        QStringLiteral("sweep: frames from 1 to 999998 (default %1).").arg(DefaultSteps),
        QStringLiteral("n")};
    QCommandLineOption link{
        QStringLiteral("link"),
        QStringLiteral("Make a symbolic link to the device here; removed at the end. An "
                       "existing file that is not a link is never replaced."),
        QStringLiteral("path")};
    QCommandLineOption trace{QStringLiteral("trace"),
                             QStringLiteral("Write the trace to this file ('-': "
                                            "standard error)."),
                             QStringLiteral("path")};

    QList<const QCommandLineOption*> All() const
    {
        return {&profile, &hz,   &counts, &repeat, &fromStdin, &rate, &count,
                &seconds, &seed, &pause,  &steps,  &link,      &trace};
    }
};

std::vector<Count> ReadCounts(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    std::vector<Count> counts;
    for (const QString& item : parser.value(option).split(QLatin1Char(','))) {
        bool ok = false;
        const qulonglong count = item.trimmed().toULongLong(&ok, 10);
        if (!ok || count > CountFrame::MaxCount)
            throw RefusedValue(option,
                               QStringLiteral("counts from 0 to %1, separated by commas")
                                   .arg(CountFrame::MaxCount),
                               item);
        counts.push_back(static_cast<Count>(count));
    }
    return counts;
}

// --profile, --counts or --stdin: what is sent.
void ReadSource(const QCommandLineParser& parser, const SimCommandLine& line, SimOptions& options)
{
    RefuseTogether(parser, line.counts, line.fromStdin);
    if (parser.isSet(line.fromStdin))
        options.profile = Profile::Stdin;
    if (parser.isSet(line.counts)) {
        options.profile = Profile::Counts;
        options.counts = ReadCounts(parser, line.counts);
    }
    RefuseTogether(parser, line.profile, line.fromStdin);
    RefuseTogether(parser, line.profile, line.counts);
    if (parser.isSet(line.profile)) {
        QStringList names;
        for (const Profile profile : NamedProfiles)
            names.append(ProfileName(profile));
        options.profile = NamedProfiles[ReadChoice(parser, line.profile, names, Qt::CaseSensitive)];
    }
}

// Options that mean something for some sources only are refused elsewhere,
// so that a mistyped command does not silently send something else.
void ReadSourceDetails(const QCommandLineParser& parser, const SimCommandLine& line,
                       SimOptions& options)
{
    const auto given = [&](const QCommandLineOption& option, std::initializer_list<Profile> allowed,
                           const QString& which) {
        return GivenOnlyWith(
            parser, option,
            std::find(allowed.begin(), allowed.end(), options.profile) != allowed.end(), which);
    };
    if (given(line.hz, {Profile::Steady, Profile::OutOfRange, Profile::Split},
              QStringLiteral("the steady, out-of-range and split profiles")))
        options.hz = static_cast<Count>(ReadWholeNumber<qint64>(parser, line.hz, 1, MaxValidCount));
    if (given(line.repeat, {Profile::Counts}, QStringLiteral("--counts")))
        options.repeat = true;
    if (given(line.pause, {Profile::Split}, QStringLiteral("the split profile")))
        options.pause =
            std::chrono::milliseconds(ReadWholeNumber<qint64>(parser, line.pause, 1, 60'000));
    if (given(line.steps, {Profile::Sweep}, QStringLiteral("the sweep profile")))
        options.steps = static_cast<int>(ReadWholeNumber<qint64>(parser, line.steps, 2, 1'000'000));
}

// How fast, how long, which stream, and where the names go.
void ReadRun(const QCommandLineParser& parser, const SimCommandLine& line, SimOptions& options)
{
    if (parser.isSet(line.rate)) {
        options.rate = ReadNumber(
            parser, line.rate,
            QStringLiteral("a number of frames a second from %1 (one a year) to %2 (all a %3 "
                           "bit/s line carries)")
                .arg(MinRate, 0, 'g', 2)
                .arg(LineMaxFrameRate)
                .arg(LineBaudRate),
            [](double rate) { return rate >= MinRate && rate <= LineMaxFrameRate; });
        options.rateGiven = true;
    }
    if (parser.isSet(line.count))
        options.frameLimit =
            ReadWholeNumber<qint64>(parser, line.count, 1, std::numeric_limits<qint64>::max(),
                                    QStringLiteral("a whole number of frames above 0"));
    if (parser.isSet(line.seconds))
        options.duration = ReadDuration<std::chrono::nanoseconds>(parser, line.seconds, LongestRun);
    if (parser.isSet(line.seed)) {
        options.seed =
            ReadWholeNumber<quint64>(parser, line.seed, 0, std::numeric_limits<quint64>::max());
        options.seedGiven = true;
    }
    if (parser.isSet(line.link))
        options.linkPath = ReadText(parser, line.link, QStringLiteral("a path"));
    if (parser.isSet(line.trace))
        options.tracePath = ReadText(parser, line.trace, QStringLiteral("a path"));
}

} // namespace

ParseResult ParseSimOptions(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(Description());
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addHelpOption();
    parser.addVersionOption();
    const SimCommandLine line;
    for (const QCommandLineOption* option : line.All())
        parser.addOption(*option);
    // One value per option: a second one is more likely a mistake than a wish.
    return ParseCommandLine(parser, arguments, line.All(), [&] {
        SimOptions options;
        ReadSource(parser, line, options);
        ReadSourceDetails(parser, line, options);
        ReadRun(parser, line, options);
        return options;
    });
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
