// SPDX-License-Identifier: MIT
// The command-line helpers the programs share: what each accepts at its
// edges, and the exact words of each refusal, which the programs' users and
// tests see.
#include "option_parsing.h"

#include <QCoreApplication>
#include <QTest>

#include <chrono>
#include <cmath>
#include <limits>

using namespace freqcounter;

namespace {

// A parser over "prog --n VALUE" (or the arguments given), with --n taking a
// value and --f and --g flags.
struct Line
{
    QCommandLineParser parser;
    QCommandLineOption n{QStringLiteral("n"), QString(), QStringLiteral("value")};
    QCommandLineOption f{QStringLiteral("f"), QString()};
    QCommandLineOption g{QStringLiteral("g"), QString()};

    explicit Line(const QStringList& arguments)
    {
        parser.addOptions({n, f, g});
        QVERIFY2(parser.parse(QStringList{QStringLiteral("prog")} + arguments),
                 qPrintable(parser.errorText()));
    }
    static Line WithValue(const QString& value) { return Line({QStringLiteral("--n"), value}); }
};

// The reason `read` refuses with; empty when it accepts.
template <typename Read> QString RefusalOf(Read read)
{
    try {
        read();
    } catch (const OptionError& error) {
        return error.text;
    }
    return {};
}

} // namespace

class TestOptionParsing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void wholeNumber_data();
    void wholeNumber();
    void unsignedWholeNumber_data();
    void unsignedWholeNumber();
    void number_data();
    void number();
    void duration_data();
    void duration();
    void choice_data();
    void choice();
    void text_data();
    void text();
    void combinations_data();
    void combinations();
    void commandLine_data();
    void commandLine();
};

void TestOptionParsing::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("tst_option_parsing"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
}

void TestOptionParsing::wholeNumber_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("low");
    QTest::addColumn<qint64>("high");
    QTest::addColumn<QString>("what"); // empty: the default words
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QString>("refusal"); // empty: accepted
    const qint64 most = std::numeric_limits<qint64>::max();
    const QString range = QStringLiteral("--n needs a whole number from 1 to 10, not '%1'.");
    QTest::newRow("lowest") << QStringLiteral("1") << qint64{1} << qint64{10} << QString()
                            << qint64{1} << QString();
    QTest::newRow("highest") << QStringLiteral("10") << qint64{1} << qint64{10} << QString()
                             << qint64{10} << QString();
    QTest::newRow("below the range") << QStringLiteral("0") << qint64{1} << qint64{10} << QString()
                                     << qint64{0} << range.arg(QStringLiteral("0"));
    QTest::newRow("above the range") << QStringLiteral("11") << qint64{1} << qint64{10} << QString()
                                     << qint64{0} << range.arg(QStringLiteral("11"));
    QTest::newRow("trailing garbage") << QStringLiteral("5x") << qint64{1} << qint64{10}
                                      << QString() << qint64{0} << range.arg(QStringLiteral("5x"));
    QTest::newRow("leading garbage") << QStringLiteral("x5") << qint64{1} << qint64{10} << QString()
                                     << qint64{0} << range.arg(QStringLiteral("x5"));
    QTest::newRow("a fraction") << QStringLiteral("2.5") << qint64{1} << qint64{10} << QString()
                                << qint64{0} << range.arg(QStringLiteral("2.5"));
    QTest::newRow("hexadecimal") << QStringLiteral("0x5") << qint64{1} << qint64{10} << QString()
                                 << qint64{0} << range.arg(QStringLiteral("0x5"));
    QTest::newRow("empty value") << QString() << qint64{1} << qint64{10} << QString() << qint64{0}
                                 << range.arg(QString());
    // Spaces around the number are no mistake; the refusal quotes the value as given.
    QTest::newRow("spaces around")
        << QStringLiteral(" 7 ") << qint64{1} << qint64{10} << QString() << qint64{7} << QString();
    QTest::newRow("spaces around, out of range")
        << QStringLiteral(" 70 ") << qint64{1} << qint64{10} << QString() << qint64{0}
        << range.arg(QStringLiteral(" 70 "));
    QTest::newRow("negative range")
        << QStringLiteral("-3") << qint64{-5} << qint64{-1} << QString() << qint64{-3} << QString();
    QTest::newRow("the largest") << QString::number(most) << qint64{1} << most
                                 << QStringLiteral("a whole number of frames above 0") << most
                                 << QString();
    QTest::newRow("beyond 64 bits")
        << QStringLiteral("9223372036854775808") << qint64{1} << most
        << QStringLiteral("a whole number of frames above 0") << qint64{0}
        << QStringLiteral("--n needs a whole number of frames above 0, not "
                          "'9223372036854775808'.");
}

void TestOptionParsing::wholeNumber()
{
    QFETCH(QString, value);
    QFETCH(qint64, low);
    QFETCH(qint64, high);
    QFETCH(QString, what);
    QFETCH(QString, refusal);
    const Line line = Line::WithValue(value);
    qint64 number = 0;
    QCOMPARE(
        RefusalOf([&] { number = ReadWholeNumber<qint64>(line.parser, line.n, low, high, what); }),
        refusal);
    QTEST(number, "number");
}

void TestOptionParsing::unsignedWholeNumber_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<quint64>("number");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("zero") << QStringLiteral("0") << quint64{0} << true;
    QTest::newRow("the largest") << QStringLiteral("18446744073709551615")
                                 << std::numeric_limits<quint64>::max() << true;
    QTest::newRow("beyond 64 bits")
        << QStringLiteral("18446744073709551616") << quint64{0} << false;
    QTest::newRow("negative") << QStringLiteral("-1") << quint64{0} << false;
    QTest::newRow("trailing garbage") << QStringLiteral("12ab") << quint64{0} << false;
}

void TestOptionParsing::unsignedWholeNumber()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    const Line line = Line::WithValue(value);
    quint64 number = 0;
    const QString refusal = RefusalOf([&] {
        number =
            ReadWholeNumber<quint64>(line.parser, line.n, 0, std::numeric_limits<quint64>::max());
    });
    QCOMPARE(refusal, accepted ? QString()
                               : QStringLiteral("--n needs a whole number from 0 to "
                                                "18446744073709551615, not '%1'.")
                                     .arg(value));
    QTEST(number, "number");
}

void TestOptionParsing::number_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("number");
    QTest::addColumn<bool>("accepted");
    // The rule: from 0.5 to 2.
    QTest::newRow("inside") << QStringLiteral("1.25") << 1.25 << true;
    QTest::newRow("lowest") << QStringLiteral("0.5") << 0.5 << true;
    QTest::newRow("highest, with an exponent") << QStringLiteral("2e0") << 2.0 << true;
    QTest::newRow("just above") << QStringLiteral("2.001") << 0.0 << false;
    QTest::newRow("below") << QStringLiteral("0.25") << 0.0 << false;
    QTest::newRow("trailing garbage") << QStringLiteral("1.5ms") << 0.0 << false;
    QTest::newRow("empty value") << QString() << 0.0 << false;
    // Not finite, whatever the rule says of them.
    QTest::newRow("infinity") << QStringLiteral("inf") << 0.0 << false;
    QTest::newRow("not a number") << QStringLiteral("nan") << 0.0 << false;
}

void TestOptionParsing::number()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    const Line line = Line::WithValue(value);
    double number = 0;
    QCOMPARE(RefusalOf([&] {
                 number = ReadNumber(line.parser, line.n, QStringLiteral("0.5 to 2"), [](double x) {
                     return std::isnan(x) || std::isinf(x) || (x >= 0.5 && x <= 2);
                 });
             }),
             accepted ? QString() : QStringLiteral("--n needs 0.5 to 2, not '%1'.").arg(value));
    QTEST(number, "number");
}

void TestOptionParsing::duration_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("ns");
    QTest::addColumn<bool>("accepted");
    // Up to 10 s.
    QTest::newRow("whole seconds")
        << QStringLiteral("3") << qint64{3000} << qint64{3'000'000'000} << true;
    QTest::newRow("the longest") << QStringLiteral("10") << qint64{10'000} << qint64{10'000'000'000}
                                 << true;
    QTest::newRow("just beyond the longest")
        << QStringLiteral("10.001") << qint64{0} << qint64{0} << false;
    QTest::newRow("zero") << QStringLiteral("0") << qint64{0} << qint64{0} << false;
    QTest::newRow("negative") << QStringLiteral("-1") << qint64{0} << qint64{0} << false;
    QTest::newRow("a unit after it") << QStringLiteral("5s") << qint64{0} << qint64{0} << false;
    QTest::newRow("empty value") << QString() << qint64{0} << qint64{0} << false;
    // To the nearest tick, half a tick up; below half a tick is no tick at all.
    QTest::newRow("half a millisecond")
        << QStringLiteral("0.0025") << qint64{3} << qint64{2'500'000} << true;
    QTest::newRow("under half a millisecond")
        << QStringLiteral("0.0004") << qint64{0} << qint64{400'000} << true;
    QTest::newRow("a fraction of a nanosecond")
        << QStringLiteral("1.5e-9") << qint64{0} << qint64{2} << true;
}

void TestOptionParsing::duration()
{
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    using namespace std::chrono_literals;
    const Line line = Line::WithValue(value);
    std::chrono::milliseconds ms{0};
    std::chrono::nanoseconds ns{0};
    const QString refusal = RefusalOf([&] {
        ms = ReadDuration<std::chrono::milliseconds>(line.parser, line.n, 10s);
        ns = ReadDuration<std::chrono::nanoseconds>(line.parser, line.n, 10s);
    });
    QCOMPARE(refusal, accepted ? QString()
                               : QStringLiteral("--n needs a number of seconds above 0 (up to 10), "
                                                "not '%1'.")
                                     .arg(value));
    QTEST(qint64(ms.count()), "ms");
    QTEST(qint64(ns.count()), "ns");
}

void TestOptionParsing::choice_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("choices");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<qsizetype>("index");
    QTest::addColumn<QString>("refusal");
    const QStringList units{QStringLiteral("us"), QStringLiteral("ms")};
    const QStringList three{QStringLiteral("steady"), QStringLiteral("sweep"),
                            QStringLiteral("out-of-range")};
    QTest::newRow("first") << QStringLiteral("us") << units << false << qsizetype{0} << QString();
    QTest::newRow("last") << QStringLiteral("ms") << units << false << qsizetype{1} << QString();
    QTest::newRow("other case, insensitive")
        << QStringLiteral("MS") << units << false << qsizetype{1} << QString();
    QTest::newRow("other case, sensitive") << QStringLiteral("MS") << units << true << qsizetype{-1}
                                           << QStringLiteral("--n needs us or ms, not 'MS'.");
    QTest::newRow("none of two") << QStringLiteral("ns") << units << false << qsizetype{-1}
                                 << QStringLiteral("--n needs us or ms, not 'ns'.");
    QTest::newRow("none of three")
        << QStringLiteral("noise") << three << true << qsizetype{-1}
        << QStringLiteral("--n needs steady, sweep or out-of-range, not 'noise'.");
    QTest::newRow("a choice with more after it")
        << QStringLiteral("sweeping") << three << true << qsizetype{-1}
        << QStringLiteral("--n needs steady, sweep or out-of-range, not 'sweeping'.");
    QTest::newRow("empty value") << QString() << three << true << qsizetype{-1}
                                 << QStringLiteral("--n needs steady, sweep or out-of-range, "
                                                   "not ''.");
    QTest::newRow("the only choice")
        << QStringLiteral("b") << QStringList{QStringLiteral("a")} << true << qsizetype{-1}
        << QStringLiteral("--n needs a, not 'b'.");
}

void TestOptionParsing::choice()
{
    QFETCH(QString, value);
    QFETCH(QStringList, choices);
    QFETCH(bool, caseSensitive);
    QFETCH(QString, refusal);
    const Line line = Line::WithValue(value);
    qsizetype index = -1;
    QCOMPARE(RefusalOf([&] {
                 index = ReadChoice(line.parser, line.n, choices,
                                    caseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive);
             }),
             refusal);
    QTEST(index, "index");
}

void TestOptionParsing::text_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("a name") << QStringList{QStringLiteral("--n"), QStringLiteral("run.csv")}
                            << QStringLiteral("run.csv") << QString();
    QTest::newRow("spaces kept") << QStringList{QStringLiteral("--n= a b ")}
                                 << QStringLiteral(" a b ") << QString();
    QTest::newRow("empty value, = form") << QStringList{QStringLiteral("--n=")} << QString()
                                         << QStringLiteral("--n needs a file name.");
    QTest::newRow("empty value, apart") << QStringList{QStringLiteral("--n"), QString()}
                                        << QString() << QStringLiteral("--n needs a file name.");
}

void TestOptionParsing::text()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    const Line line(arguments);
    QString text;
    QCOMPARE(
        RefusalOf([&] { text = ReadText(line.parser, line.n, QStringLiteral("a file name")); }),
        refusal);
    QTEST(text, "text");
}

void TestOptionParsing::combinations_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("companionGiven");
    QTest::addColumn<bool>("given");
    QTest::addColumn<QString>("refusal");
    const QString both = QStringLiteral("Give --f or --g, not both.");
    const QString alone = QStringLiteral("--f goes with --influx.");
    const auto args = [](const char* text) { return QString::fromLatin1(text).split(u' '); };
    // RefuseTogether(--f, --g), then GivenOnlyWith(--f, companion).
    QTest::newRow("neither") << QStringList{} << false << false << QString();
    QTest::newRow("one, with its companion") << args("--f") << true << true << QString();
    QTest::newRow("one, without its companion") << args("--f") << false << false << alone;
    QTest::newRow("the other") << args("--g") << false << false << QString();
    QTest::newRow("both") << args("--f --g") << true << false << both;
    QTest::newRow("both, the other first") << args("--g --f") << true << false << both;
}

void TestOptionParsing::combinations()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, companionGiven);
    QFETCH(QString, refusal);
    const Line line(arguments);
    bool given = false;
    QCOMPARE(RefusalOf([&] {
                 RefuseTogether(line.parser, line.f, line.g);
                 given =
                     GivenOnlyWith(line.parser, line.f, companionGiven, QStringLiteral("--influx"));
             }),
             refusal);
    QTEST(given, "given");
}

void TestOptionParsing::commandLine_data()
{
    using Action = ParsedCommandLine<QString>::Action;
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Action>("action");
    QTest::addColumn<QString>("text"); // for Run: the options read
    const auto args = [](const char* text) { return QString::fromLatin1(text).split(u' '); };
    const auto twice = [](const char* name) {
        return QStringLiteral("Option '%1' given more than once.").arg(QLatin1String(name));
    };
    QTest::newRow("nothing") << QStringList{} << Action::Run << QStringLiteral("a=");
    QTest::newRow("each once") << args("--a 1 --b=2 --f --t x") << Action::Run
                               << QStringLiteral("a=1");
    QTest::newRow("a value option twice") << args("--a 1 --a 2") << Action::Fail << twice("a");
    QTest::newRow("twice, = form") << args("--a=1 --a=1") << Action::Fail << twice("a");
    QTest::newRow("twice, under another name")
        << args("-a 1 --alpha 2") << Action::Fail << twice("a");
    QTest::newRow("a flag of those once, twice") << args("--g --g") << Action::Fail << twice("g");
    QTest::newRow("the first repeated on the command line")
        << args("--b 1 --a 1 --a 2 --b 2") << Action::Fail << twice("b");
    QTest::newRow("a flag that may repeat")
        << args("--f --f") << Action::Run << QStringLiteral("a=");
    QTest::newRow("a repeatable option")
        << args("--t x --t y --t z") << Action::Run << QStringLiteral("a=");
    QTest::newRow("stray argument")
        << args("COM1") << Action::Fail << QStringLiteral("Unexpected argument 'COM1'.");
    QTest::newRow("stray argument before a repetition")
        << args("--a 1 --a 2 x") << Action::Fail << QStringLiteral("Unexpected argument 'x'.");
    QTest::newRow("unknown option")
        << args("--z") << Action::Fail << QStringLiteral("Unknown option 'z'.");
    QTest::newRow("missing value")
        << args("--a") << Action::Fail << QStringLiteral("Missing value after '--a'.");
    QTest::newRow("the options' own refusal")
        << args("--a=") << Action::Fail << QStringLiteral("--a needs a value.");
    QTest::newRow("version") << args("--version") << Action::Version
                             << QStringLiteral("tst_option_parsing 1.2.3\n");
    QTest::newRow("version, short")
        << args("-v") << Action::Version << QStringLiteral("tst_option_parsing 1.2.3\n");
    QTest::newRow("help") << args("--help") << Action::Help << QStringLiteral("Usage:");
    // Asking for help is never a mistake.
    QTest::newRow("help among mistakes")
        << args("--a 1 --a 2 stray -h") << Action::Help << QStringLiteral("Usage:");
}

void TestOptionParsing::commandLine()
{
    using Result = ParsedCommandLine<QString>;
    QFETCH(QStringList, arguments);
    QFETCH(Result::Action, action);
    QFETCH(QString, text);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A test of the common steps."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption a({QStringLiteral("a"), QStringLiteral("alpha")},
                               QStringLiteral("Once."), QStringLiteral("value"));
    const QCommandLineOption b(QStringLiteral("b"), QStringLiteral("Once."),
                               QStringLiteral("value"));
    const QCommandLineOption f(QStringLiteral("f"), QStringLiteral("A flag that may repeat."));
    const QCommandLineOption g(QStringLiteral("g"), QStringLiteral("A flag, once."));
    const QCommandLineOption t(QStringLiteral("t"), QStringLiteral("Repeatable."),
                               QStringLiteral("value"));
    parser.addOptions({a, b, f, g, t});
    bool read = false;
    const Result result = ParseCommandLine(
        parser, QStringList{QStringLiteral("prog")} + arguments, {&a, &b, &g}, [&] {
            read = true;
            return QStringLiteral("a=") +
                   (parser.isSet(a) ? ReadText(parser, a, QStringLiteral("a value")) : QString());
        });
    QCOMPARE(result.action, action);
    if (action == Result::Action::Help) {
        QVERIFY2(result.text.startsWith(text), qPrintable(result.text));
        QVERIFY2(result.text.contains(QLatin1String("A test of the common steps.")),
                 qPrintable(result.text));
        QVERIFY2(result.text.contains(QLatin1String("--alpha")), qPrintable(result.text));
    } else if (action == Result::Action::Run) {
        QCOMPARE(result.options, text);
    } else {
        QCOMPARE(result.text, text);
    }
    // The options are read only for a run, or to refuse them.
    QCOMPARE(read, action == Result::Action::Run || text == QLatin1String("--a needs a value."));
}

QTEST_GUILESS_MAIN(TestOptionParsing)
#include "tst_option_parsing.moc"
