// SPDX-License-Identifier: MIT
// --analyze and the report options: logged files in, the report and the
// export files out, and the option values refused with their reasons.
#include "analyze_command.h"
#include "csv_log.h"
#include "file_bytes.h"
#include "log_timestamp.h"
#include "option_parsing.h"
#include "stability_options.h"
#include "stability_output.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <functional>

using namespace freqcounter;
using freqcounter::test::FileBytes;
using namespace std::chrono_literals;

namespace {

// Readings of noise around 100 kHz, 25 ms apart with +-5 ms of jitter; every
// frame for which `out` holds is out of range.
QByteArray NoisyRun(int frames, const std::function<bool(int)>& out = {})
{
    // The readings come from a fixed seed, so two calls with the same arguments give the same
    // bytes and the figures the tests expect stay put.
    QByteArray text = CsvHeader(false);
    std::uint32_t state = 11;
    const auto next = [&state] {
        // The 32-bit unsigned product wraps modulo 2^32, which is defined behaviour and part of
        // the generator. The lambda holds `state` by reference, so each call moves the sequence
        // on.
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after short periods (the lowest just
        // alternates), so they are shifted out before callers take a remainder by 11 or 7.
        return state >> 8;
    };
    const QDateTime start(QDate(2026, 12, 24), QTime(12, 0), QTimeZone::utc());
    for (int i = 0; i < frames; ++i) {
        // A remainder of 0 to 10 less 5 gives -5 to 5 ms. Two neighbours are then 15 to 35 ms
        // apart, so the times still ascend. A jitter of 13 ms or more could put them out of order.
        const int jitter = static_cast<int>(next() % 11) - 5;
        // The jitter is added to the frame's ideal time, not to the time before it, so it does not
        // build up: frame 4000 is still within 5 ms of 100 s.
        const QDateTime time = start.addMSecs(25 * i + jitter);
        const bool invalid = out && out(i);
        // An out-of-range frame has a count of 0, the others 100,000 to 100,006. Since the
        // condition evaluates just one of its operands, an out-of-range frame draws one number
        // instead of two. The readings after it therefore differ from those of the same run
        // without `out`.
        text += CsvLine(FormatTimestamp(time).toLatin1(),
                        invalid ? Count(0) : Count(100'000 + next() % 7), false);
    }
    return text;
}

// OADEV at m of phase blocks (each "# stretch" line starts a series), their
// terms pooled, as a program reading the export would take it.
double BlocksOadev(const QList<QByteArray>& lines, std::int64_t m, double tau0)
{
    // The text has to begin with a "# stretch" line, since a value goes into the last block
    // opened. The empty rest that split() leaves after the final newline is skipped, as it would
    // otherwise count as a phase of 0.
    std::vector<std::vector<double>> blocks;
    for (const QByteArray& line : lines) {
        if (line.startsWith("# stretch"))
            blocks.emplace_back();
        else if (!line.isEmpty())
            blocks.back().push_back(line.toDouble());
    }
    double squares = 0;
    std::int64_t terms = 0;
    // The second differences are taken inside one block at a time, so none spans the gap between
    // two stretches, where the phase starts afresh.
    for (const std::vector<double>& x : blocks) {
        // A block of P phase values has P - 2m terms: 1000 values at m = 256 give 488. Adding 2m
        // to `i`, and not subtracting it from the unsigned size, makes a block too short for m
        // give none instead of wrapping to a huge bound.
        for (std::size_t i = 0; i + 2 * static_cast<std::size_t>(m) < x.size(); ++i) {
            const auto k = static_cast<std::size_t>(m);
            const double d = x[i + 2 * k] - 2 * x[i + k] + x[i];
            squares += d * d;
            ++terms;
        }
    }
    // The divisor holds the terms of all blocks together, so a long stretch weighs more than a
    // short one. An m for which no block has a term would divide 0 by 0; the caller passes factors
    // the report has a row for.
    const double tau = static_cast<double>(m) * tau0;
    return std::sqrt(squares / (2 * tau * tau * static_cast<double>(terms)));
}

// A drift of 2 Hz a frame, 25 ms apart, from 12:00:00 plus `startMs`.
QByteArray DriftRun(int frames, int startMs)
{
    // The counts start again at 100,000 in each call: DriftRun(800, 0) ends with 101,598 at
    // 12:00:19.975, whatever a second call begins with.
    QByteArray text = CsvHeader(false);
    for (int i = 0; i < frames; ++i) {
        const QDateTime time(QDate(2026, 12, 24), QTime(12, 0).addMSecs(startMs + 25 * i),
                             QTimeZone::utc());
        text += CsvLine(FormatTimestamp(time).toLatin1(), Count(100'000 + 2 * i), false);
    }
    return text;
}

// `frames` readings of `hertz` each, 25 ms apart.
QByteArray ConstantRun(int frames, Count hertz)
{
    QByteArray text = CsvHeader(false);
    for (int i = 0; i < frames; ++i) {
        const QDateTime time(QDate(2026, 12, 24), QTime(12, 0).addMSecs(25 * i), QTimeZone::utc());
        text += CsvLine(FormatTimestamp(time).toLatin1(), hertz, false);
    }
    return text;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot named like a test with `_data` added fills
// that test's table first. Helpers therefore stand in the plain private section, where they are
// not taken for tests. Each test builds its logs in a folder of its own, has them analysed through
// the same functions and compares the text, CSV or JSON that comes out.
class TestAnalyzeCommand : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void ReportOfTwoFiles();
    void JsonAndExports();
    void RefusedFileNamed();
    void ExtendedReport();
    void FewOrSteadyReadings_data();
    void FewOrSteadyReadings();
    void PhaseBlocksGiveTheReportsOadev();
    void EverySeriesOnItsOwnTaus_data();
    void EverySeriesOnItsOwnTaus();
    void IsolatedOutOfRange_data();
    void IsolatedOutOfRange();
    void OneGapSaidInTheSingular();
    void RunsAtAnotherTau0LeftOut();
    void TausAllOnManyReadings();
    void Options();
    void Refusals_data();
    void Refusals();
    void PlainFiles();
    void PlainLineRefused();
    void FrequencyExportReadBack();
    void PhaseExportReadBack();

private:
    // The file need not exist yet: tests also use this for the names of reports and exports still
    // to be written.
    QString Path(const QString& name) const { return m_folder->filePath(name); }
    // Returns the full path of the file written, ready for `analyzeFiles`, or an empty string when
    // the file could not be opened or took fewer bytes than `text` has.
    QString Write(const QString& name, const QByteArray& text);
    // The report `options` give, written to the file `name`; false with the
    // reason in `error` when refused.
    bool Report(const StabilityOptions& options, const QString& name, QByteArray* bytes,
                QString* error);
    // Held by pointer so that init() can put a new folder in its place. Destroying the old one
    // deletes the directory with what the test left in it.
    std::unique_ptr<QTemporaryDir> m_folder;
};

// Qt Test calls this before each test function and again before each row of a table, so rows can
// reuse names such as "a.csv" and "report.txt" without meeting another row's files.
void TestAnalyzeCommand::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

QString TestAnalyzeCommand::Write(const QString& name, const QByteArray& text)
{
    // The file is closed by its destructor when the function returns, so its bytes are on disk
    // before the caller passes the path on.
    QFile file(Path(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return file.fileName();
}

bool TestAnalyzeCommand::Report(const StabilityOptions& options, const QString& name,
                                QByteArray* bytes, QString* error)
{
    // Here the analysis takes a sink, not a file name, so this opens the sink, runs the analysis,
    // closes the sink and reads the file back as bytes.
    LineSink report;
    if (!report.OpenFile(Path(name), QByteArray())) {
        *error = report.ErrorText();
        return false;
    }
    // The result is kept and not returned at once, so that the sink is closed after a refusal too.
    // Closing also has to come before FileBytes, which reads the file by its name. `bytes` is
    // filled in either case and holds what was written up to a refusal.
    const bool analyzed = AnalyzeLoggedFiles(options, {m_folder->path()}, report, error);
    if (!report.Close())
        return false;
    *bytes = FileBytes(Path(name));
    return analyzed;
}

// Two runs a minute apart in two files: the text report says what the files
// held, and the drift's ADEV(1) is 2 / sqrt(2) Hz, the minute no part of it.
void TestAnalyzeCommand::ReportOfTwoFiles()
{
    StabilityOptions options;
    // The second file starts 40.025 s after the last reading of the first and drops back to
    // 100,000 Hz. That makes both the pause and the jump in frequency visible if the two were
    // taken as one stretch.
    options.analyzeFiles = {Write(QStringLiteral("a.csv"), DriftRun(800, 0)),
                            Write(QStringLiteral("b.csv"), DriftRun(800, 60'000))};
    LineSink report;
    QVERIFY(report.OpenFile(Path(QStringLiteral("report.txt")), QByteArray()));
    QString error;
    QVERIFY2(AnalyzeLoggedFiles(options, {m_folder->path()}, report, &error), qPrintable(error));
    QVERIFY(report.Close());
    const QString text = QString::fromUtf8(FileBytes(Path(QStringLiteral("report.txt"))));
    QVERIFY2(text.startsWith(QStringLiteral("files: 2, headers: 2, frames: 1600 (0 out of range)")),
             qPrintable(text.left(200)));
    QVERIFY(text.contains(QStringLiteral("in 2 stretches")));
    QVERIFY(text.contains(QStringLiteral("tau0: 0.025 s")));
    // Neighbouring readings differ by 2 Hz, so ADEV(1) is sqrt(2^2 / 2) = 1.414214 Hz. If the step
    // of -1598 Hz between the files counted as one more difference, the result would be about 28.3
    // Hz.
    QVERIFY2(text.contains(QString::number(2 / std::sqrt(2.0), 'e', 6)), qPrintable(text));
}

void TestAnalyzeCommand::JsonAndExports()
{
    StabilityOptions options;
    options.format = stability::ReportFormat::Json;
    options.analyzeFiles = {Write(QStringLiteral("a.csv"), DriftRun(100, 0))};
    options.exportFrequency = Path(QStringLiteral("f.txt"));
    options.exportPhase = Path(QStringLiteral("x.txt"));
    // Two factors are listed, so each of the seven deviations must have exactly two rows.
    options.analysis.taus = {stability::TauSpacing::List, {1, 2}};
    QByteArray bytes;
    QString error;
    QVERIFY2(Report(options, QStringLiteral("report.json"), &bytes, &error), qPrintable(error));
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(object[QStringLiteral("readings")].toInt(), 100);
    const QJsonObject deviations = object[QStringLiteral("deviations")].toObject();
    QCOMPARE(deviations.size(), 7);
    for (const QJsonValue series : deviations)
        QCOMPARE(series.toArray().size(), 2);
    const QList<QByteArray> frequency = FileBytes(options.exportFrequency).split('\n');
    QCOMPARE(frequency.size(), 101); // 100 lines and the empty rest after the last newline
    QCOMPARE(frequency[0], QByteArray("100000"));
    // The last of 100 readings is 100,000 + 2 x 99 Hz.
    QCOMPARE(frequency[99], QByteArray("100198"));
    // One stretch: its heading, then the phase integrates the frequency's
    // offset from the mean, y tau0 a line from 0, so it comes back to 0 after
    // the last reading.
    QList<QByteArray> phase = FileBytes(options.exportPhase).split('\n');
    // A heading, 101 phase values and the empty rest after the last newline. N readings give N + 1
    // phase values, because the phase is known at both ends of each interval.
    QCOMPARE(phase.size(), 103);
    // Taking the heading off the front makes index i of the list the phase before reading i, which
    // the comparison below relies on.
    QCOMPARE(phase.takeFirst(), QByteArray("# stretch 1: 0, 101 values"));
    double mean = 0;
    for (int i = 0; i < 100; ++i)
        mean += frequency[i].toDouble() / 100;
    // Each point is compared before its reading's step is added. The mean is 100,099 Hz, so the
    // first step is -99 / 100,099 x 0.025 = -2.47e-5 s. The curve is lowest after 50 readings, at
    // -2500 / 100,099 x 0.025 = -6.24e-4 s, then climbs back to 0.
    double expected = 0;
    for (int i = 0; i <= 100; ++i) {
        QVERIFY2(
            std::abs(phase[i].toDouble() - expected) < 1e-12,
            qPrintable(QString::number(i) + QStringLiteral(": ") + QString::fromLatin1(phase[i])));
        // There are 101 phase values but 100 readings; the entry at index 100 is the empty rest of
        // the split, not a frequency.
        if (i < 100)
            expected += (frequency[i].toDouble() - mean) / mean * 0.025;
    }
    QVERIFY(std::abs(phase[100].toDouble()) < 1e-12);
}

// A drift of 2 Hz a frame taken off: nothing is left of it; the report holds
// the deviations asked for and no other, in each format.
void TestAnalyzeCommand::ExtendedReport()
{
    StabilityOptions options;
    options.analyzeFiles = {Write(QStringLiteral("a.csv"), DriftRun(2000, 0))};
    QString error;
    QVERIFY(stability::ParseDeviationChoice(QStringLiteral("oadev,mtot"),
                                            &options.extended.extended.deviations, &error));
    options.extended.extended.drift = stability::DriftModel::Linear;
    // Writes one report in the format asked for and returns its bytes, or none when any step
    // fails. Callers see a failure as an empty JSON object, with the reason in `error`. The
    // options are captured by reference, so changes made between calls, like the range set further
    // down, apply to the next report.
    const auto run = [&](stability::ReportFormat format) {
        options.format = format;
        LineSink report;
        const QString path = Path(QStringLiteral("report"));
        // The formats share one path, so the report of the call before is removed first and cannot
        // be read in place of the new one.
        QFile::remove(path);
        if (!report.OpenFile(path, QByteArray()) ||
            !AnalyzeLoggedFiles(options, {m_folder->path()}, report, &error) || !report.Close())
            return QByteArray();
        return FileBytes(path);
    };
    const QJsonObject json = QJsonDocument::fromJson(run(stability::ReportFormat::Json)).object();
    QVERIFY2(!json.isEmpty(), qPrintable(error));
    const QJsonObject deviations = json[QStringLiteral("deviations")].toObject();
    // QJsonObject keeps its keys sorted, which is why mtot stands before oadev here although the
    // choice named them the other way round.
    QCOMPARE(deviations.keys(), (QStringList{QStringLiteral("mtot"), QStringLiteral("oadev")}));
    QVERIFY(!deviations[QStringLiteral("mtot")].toArray().isEmpty());
    // With the straight line taken off, what is left is rounding error, so the bound is absolute.
    // A relative one would have nothing to relate to. The check of the keys above makes sure the
    // series is there at all.
    for (const QJsonValue point : deviations[QStringLiteral("oadev")].toArray())
        QVERIFY(std::abs(point.toObject()[QStringLiteral("value")].toDouble()) < 1e-12);
    // 2 Hz every 25 ms of the mean frequency, 101,999 Hz, per second.
    const QJsonObject drift = json[QStringLiteral("drift")].toObject();
    // The drift is fitted to the fractional frequency: 2 Hz per 0.025 s is 80 Hz/s, and divided by
    // the mean of 100,000 + 1999 Hz this is 7.843e-4 per second. A day of 86,400 s makes it about
    // 67.8.
    const double slope =
        drift[QStringLiteral("coefficients")].toObject()[QStringLiteral("b_per_s")].toDouble();
    QVERIFY2(std::abs(slope / (80 / 101'999.0) - 1) < 1e-6, qPrintable(QString::number(slope)));
    QVERIFY(std::abs(drift[QStringLiteral("per_day")].toDouble() / (slope * 86400) - 1) < 1e-9);

    const QString text = QString::fromUtf8(run(stability::ReportFormat::Text));
    QVERIFY2(text.contains(QStringLiteral("\nOADEV: ")), qPrintable(text));
    // The newline in front matters: "ADEV: " alone is also the end of "OADEV: " and would be found
    // in a report without a section of its own for it.
    QVERIFY(!text.contains(QStringLiteral("\nADEV: ")));
    QVERIFY(!text.contains(QStringLiteral("\nTOTDEV: ")));
    QVERIFY(text.contains(QStringLiteral("\nMTOT: modified total deviation (stretch by stretch, "
                                         "pooled; taus: m up to N/3, within the work limit)\n")));
    QVERIFY(text.contains(QStringLiteral("drift (linear, y = a + b t")));

    // The first line holds the column names and is skipped. The third column names the deviation,
    // and a set is enough, since each deviation has a row per tau. value() returns an empty field
    // for a short line, where operator[] would go out of range.
    const QList<QByteArray> csv = run(stability::ReportFormat::Csv).split('\n');
    QSet<QByteArray> names;
    for (qsizetype i = 1; i < csv.size(); ++i) {
        if (!csv[i].isEmpty())
            names.insert(csv[i].split(',').value(2));
    }
    QCOMPARE(names, (QSet<QByteArray>{"oadev", "mtot"}));

    // --from as one of the log's times, --to as seconds: the slots between.
    options.extended.from =
        RangeTime{ParseLogTimestamp("2026-12-24T13:00:10.000+01:00"), 0}; // 10 s in: slot 400
    // The first time is 12:00:10 UTC, 10 s after the log's start, and 10 / 0.025 = 400. The end is
    // 45 / 0.025 = 1800 and is not part of the range, hence 1800 - 400 = 1400 readings below.
    options.extended.to = RangeTime{std::nullopt, 45};                    // slot 1800
    const QJsonObject ranged = QJsonDocument::fromJson(run(stability::ReportFormat::Json)).object();
    QVERIFY2(!ranged.isEmpty(), qPrintable(error));
    QCOMPARE(ranged[QStringLiteral("first_slot")].toInt(), 400);
    QCOMPARE(ranged[QStringLiteral("readings")].toInt(), 1400);
}

void TestAnalyzeCommand::FewOrSteadyReadings_data()
{
    QTest::addColumn<QByteArray>("log");
    QTest::addColumn<int>("readings");
    // The number of rows expected in the oadev series.
    QTest::addColumn<int>("rows"); // -1: some
    QTest::addColumn<bool>("constant");
    // With no rows at all the check for zeros has nothing to look at, but it still compares the
    // length of each series with oadev's, so `constant` is true here and for a single reading.
    QTest::newRow("header alone") << QByteArray(CsvHeader(false)) << 0 << 0 << true;
    QTest::newRow("one reading") << ConstantRun(1, 5000) << 1 << 0 << true;
    // Fewer than the 2 x 8 averages the octave taus need at tau0 and 2 tau0.
    QTest::newRow("shorter than two taus") << DriftRun(15, 0) << 15 << 1 << false;
    QTest::newRow("constant") << ConstantRun(400, 5000) << 400 << -1 << true;
    // The line added has no newline and a count cut short. Its time, 1 s, is where the 41st
    // reading would stand (40 x 25 ms), so a half-read line would show as 41 readings, and as a
    // deviation that is not 0.
    QTest::newRow("cut last line")
        << ConstantRun(40, 5000) + "2026-12-24T12:00:01.000+00:00,50" << 40 << -1 << true;
    // 500 frames stamped with one time: no tau0, so no tau at 0 s.
    QByteArray oneTime = CsvHeader(false);
    for (int i = 0; i < 500; ++i)
        oneTime += CsvLine("2026-12-24T12:00:00.000+00:00", Count(5000 + i % 3), false);
    QTest::newRow("one time for all") << oneTime << 500 << 0 << false;
}

// Too few readings give fewer rows or none, a constant signal deviations of
// 0: in every format, never a NaN or an infinity.
void TestAnalyzeCommand::FewOrSteadyReadings()
{
    QFETCH(QByteArray, log);
    QFETCH(int, readings);
    QFETCH(int, rows);
    QFETCH(bool, constant);
    const QString csv = Write(QStringLiteral("run.csv"), log);
    for (const auto format : {stability::ReportFormat::Text, stability::ReportFormat::Csv,
                              stability::ReportFormat::Json}) {
        StabilityOptions options;
        options.format = format;
        options.analyzeFiles = {csv};
        // The format's number is part of the name, so the three reports of one row go to three
        // files.
        const QString path = Path(QStringLiteral("report-%1").arg(int(format)));
        LineSink report;
        QVERIFY(report.OpenFile(path, QByteArray()));
        QString error;
        QVERIFY2(AnalyzeLoggedFiles(options, {m_folder->path()}, report, &error),
                 qPrintable(error));
        QVERIFY(report.Close());
        // Lower case lets one search find "NaN", "nan", "Inf" and "-inf". The search is for
        // substrings, so a report text with a word like "info" in it would fail as well. The JSON
        // is parsed from this lowered text further down, so the keys looked up there have to be
        // lower case.
        const QString text = QString::fromUtf8(FileBytes(path)).toLower();
        QVERIFY2(!text.contains(QStringLiteral("nan")) && !text.contains(QStringLiteral("inf")),
                 qPrintable(text));
        // Of the rows in the table, just "one time for all" has two or more readings and no tau.
        // The two rows with fewer readings have no second time to compare and are left out.
        if (format == stability::ReportFormat::Text && readings >= 2 && rows == 0)
            QVERIFY2(text.contains(QStringLiteral("tau0: unknown (the readings' times do not "
                                                  "advance: %1 readings at one time)")
                                       .arg(readings)),
                     qPrintable(text));
        // The text and CSV reports are done at this point; the counts and values below are read
        // from the JSON.
        if (format != stability::ReportFormat::Json)
            continue;
        const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        QCOMPARE(object[QStringLiteral("readings")].toInt(), readings);
        const QJsonObject deviations = object[QStringLiteral("deviations")].toObject();
        QCOMPARE(deviations.size(), 7);
        const QJsonArray taus = deviations[QStringLiteral("oadev")].toArray();
        if (rows >= 0)
            QCOMPARE(taus.size(), rows);
        else
            QVERIFY(taus.size() >= 2);
        // QCOMPARE allows doubles a difference relative to the smaller of the two, and against 0.0
        // that leaves no room: a value like 1e-20 would fail.
        if (constant) {
            for (const QJsonValue series : deviations) {
                QCOMPARE(series.toArray().size(), taus.size());
                for (const QJsonValue point : series.toArray())
                    QCOMPARE(point[QStringLiteral("value")].toDouble(), 0.0);
            }
        }
    }
}

// The file with the right columns comes first, so the error has to single out the second one and
// say which columns it lacks.
void TestAnalyzeCommand::RefusedFileNamed()
{
    StabilityOptions options;
    options.analyzeFiles = {Write(QStringLiteral("a.csv"), DriftRun(10, 0)),
                            Write(QStringLiteral("other.csv"), "date,value\n1,2\n")};
    QByteArray bytes;
    QString error;
    QVERIFY(!Report(options, QStringLiteral("report.txt"), &bytes, &error));
    QVERIFY2(error.contains(QStringLiteral("other.csv")) &&
                 error.contains(QStringLiteral("lacks the column(s) time, count")),
             qPrintable(error));
}

namespace {

// The options `arguments` give, as the logger reads its command line.
StabilityOptions Read(const QStringList& arguments)
{
    // The same object declares the options to the parser and reads their values back from it, so
    // it has to outlive the parse.
    StabilityCommandLine line;
    QCommandLineParser parser;
    parser.addOptions(line.Options());
    // parse() skips the first argument as the program's name, so one is put in front. Unlike
    // process(), it returns false on an unknown option and does not end the program, which lets
    // the refusal be thrown as an OptionError like those of bad values.
    if (!parser.parse(QStringList{QStringLiteral("freqcounter-log")} + arguments))
        throw OptionError{parser.errorText()};
    return line.Read(parser, parser.positionalArguments());
}

} // namespace

// Seven stretches (six out-of-range rows): the export's blocks, each read as
// a series of its own and their terms pooled, give the report's OADEV.
void TestAnalyzeCommand::PhaseBlocksGiveTheReportsOadev()
{
    StabilityOptions options;
    options.format = stability::ReportFormat::Json;
    // Frames 999, 1999 and so on to 6999 are out of range. The last of them ends the log, so it
    // closes the seventh stretch and no eighth follows.
    options.analyzeFiles = {
        Write(QStringLiteral("a.csv"), NoisyRun(7000, [](int i) { return i % 1000 == 999; }))};
    options.exportPhase = Path(QStringLiteral("x.txt"));
    QByteArray bytes;
    QString error;
    QVERIFY2(Report(options, QStringLiteral("report.json"), &bytes, &error), qPrintable(error));
    const QJsonObject object = QJsonDocument::fromJson(bytes).object();
    QCOMPARE(object[QStringLiteral("stretches")].toInt(), 7);
    const double tau0 = object[QStringLiteral("tau0_s")].toDouble();
    const QList<QByteArray> phase = FileBytes(options.exportPhase).split('\n');
    // The first stretch has 999 readings and so 1000 phase values, numbered from slot 0. The count
    // is of list entries equal to the whole line, not of lines that merely contain it.
    QCOMPARE(phase.count("# stretch 1: 0, 1000 values"), 1);
    int compared = 0;
    // The factors come from the report itself, so each row it prints is computed again from the
    // exported text. That holds just if the export keeps enough digits for a relative error under
    // 1e-9.
    for (const QJsonValue point :
         object[QStringLiteral("deviations")][QStringLiteral("oadev")].toArray()) {
        const auto m = static_cast<std::int64_t>(point[QStringLiteral("m")].toDouble());
        const double reported = point[QStringLiteral("value")].toDouble();
        const double read = BlocksOadev(phase, m, tau0);
        QVERIFY2(std::abs(read / reported - 1) < 1e-9,
                 qPrintable(QStringLiteral("m %1: %2 against %3").arg(m).arg(read).arg(reported)));
        ++compared;
    }
    // A report without oadev rows would pass through the loop with nothing compared; this makes
    // that a failure.
    QVERIFY(compared >= 8);
}

void TestAnalyzeCommand::EverySeriesOnItsOwnTaus_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("series");
    QTest::newRow("plain report") << QStringList{} << 7;
    QTest::newRow("every deviation") << QStringList{QStringLiteral("--deviations=all")} << 15;
}

// Ten stretches of 599 readings: at m = 256 they hold 20 averages and OADEV's
// terms (512 slots) but no HDEV term (768), so HDEV's series ends a tau
// before OADEV's; Theo1 has taus of its own, 0.75 m tau0, and MTOT ends at a
// third of a stretch.
void TestAnalyzeCommand::EverySeriesOnItsOwnTaus()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, series);
    // The options go through the command-line reader here, so the row "every deviation" also
    // covers what `--deviations=all` turns on.
    StabilityOptions options =
        Read(arguments + QStringList{QStringLiteral("--report-format=json")});
    options.analyzeFiles = {
        Write(QStringLiteral("a.csv"), NoisyRun(6000, [](int i) { return i % 600 == 599; }))};
    QByteArray bytes;
    QString error;
    QVERIFY2(Report(options, QStringLiteral("report.json"), &bytes, &error), qPrintable(error));
    QJsonParseError parse;
    const QJsonObject object = QJsonDocument::fromJson(bytes, &parse).object();
    // A malformed document would give an empty object and a confusing failure further down. A
    // value written as nan or inf, which JSON has no form for, would be caught here.
    QCOMPARE(parse.error, QJsonParseError::NoError);
    QCOMPARE(object[QStringLiteral("stretches")].toInt(), 10);
    const QJsonObject deviations = object[QStringLiteral("deviations")].toObject();
    QCOMPARE(deviations.size(), series);
    QMap<QString, QList<double>> taus;
    for (auto it = deviations.begin(); it != deviations.end(); ++it) {
        for (const QJsonValue point : it.value().toArray()) {
            for (const char* key :
                 {"m", "tau_s", "value", "low", "high", "edf", "terms", "noise", "noise_method"})
                QVERIFY2(point.toObject().contains(QLatin1String(key)),
                         qPrintable(it.key() + u' ' + QLatin1String(key)));
            const double tau = point[QStringLiteral("tau_s")].toDouble();
            // operator[] on the map puts in an empty list at a name's first use, so the first tau
            // of a series has nothing to be compared with. After that each tau must be larger than
            // the one before, which also rules out a repeated one.
            QVERIFY2(taus[it.key()].isEmpty() || tau > taus[it.key()].last(), qPrintable(it.key()));
            taus[it.key()].append(tau);
        }
        QVERIFY2(!taus[it.key()].isEmpty(), qPrintable(it.key()));
    }
    const double tau0 = object[QStringLiteral("tau0_s")].toDouble();
    QVERIFY(std::abs(taus[QStringLiteral("oadev")].last() / (256 * tau0) - 1) < 1e-9);
    // At m = 128 a term of HDEV spans 3 x 128 = 384 slots and fits into 599; at 256 it would span
    // 768.
    QVERIFY(std::abs(taus[QStringLiteral("hdev")].last() / (128 * tau0) - 1) < 1e-9);
    QCOMPARE(taus[QStringLiteral("totdev")], taus[QStringLiteral("oadev")]);
    // The plain report has none of the series checked from here on; they come with the row of 15.
    if (series == 7)
        return;
    // Theo1 at the even octave factors from 10 (16: 12 tau0) and at 0.75 of a
    // stretch.
    const QList<double>& theo1 = taus[QStringLiteral("theo1")];
    QVERIFY(std::abs(theo1.first() / (12 * tau0) - 1) < 1e-9);
    // 598 is the largest even factor in a stretch of 599 slots, so the last tau is 448.5 tau0.
    QVERIFY(std::abs(theo1.last() / (0.75 * 598 * tau0) - 1) < 1e-9);
    // A third of 599 slots is just under 200, and 128 is the last octave factor below that.
    QVERIFY(std::abs(taus[QStringLiteral("mtot")].last() / (128 * tau0) - 1) < 1e-9);
    QVERIFY(std::abs(taus[QStringLiteral("mtie")].last() / (256 * tau0) - 1) < 1e-9);
}

// 200 isolated out-of-range readings in 20,000: each cuts a stretch, so the
// taus end early, and the report says why; filling gaps of one slot joins
// them and says how many slots it filled.
void TestAnalyzeCommand::IsolatedOutOfRange_data()
{
    QTest::addColumn<qint64>("fill");
    QTest::addColumn<int>("lastFactor");
    QTest::addColumn<QString>("says");
    // A row's value must have exactly the type of its column, so the 0 is written as a qint64; a
    // plain int would be refused when the table is filled. The figures: frames 50, 150 and so on
    // to 19,950 are out, which leaves stretches of 50, then 199 times 99, then 49 slots, 201 in
    // all. Two averages of 32 fit into 99 slots, two of 64 do not.
    QTest::newRow("not filled") << qint64(0) << 32
                                << QStringLiteral("taus end at m = 32: at m = 64 no stretch holds "
                                                  "the 128 slots of a term (200 gaps cut the "
                                                  "readings into 201 stretches, the longest 99 "
                                                  "slots)");
    // Once joined, 20,000 slots hold 9 averages of 2048 and 4 of 4096. Here the count of averages
    // ends the taus, not the length of a term, so the report gives another reason.
    QTest::newRow("filled") << qint64(1) << 2048
                            << QStringLiteral("taus end at m = 2048: at m = 4096 the stretches "
                                              "hold 4 non-overlapping averages (fewer than 8 end "
                                              "the spaced taus; one stretch of 20000 slots)");
}

void TestAnalyzeCommand::IsolatedOutOfRange()
{
    QFETCH(qint64, fill);
    QFETCH(int, lastFactor);
    QFETCH(QString, says);
    StabilityOptions options;
    options.analysis.fillGaps = fill;
    options.analyzeFiles = {
        Write(QStringLiteral("a.csv"), NoisyRun(20'000, [](int i) { return i % 100 == 50; }))};
    QByteArray bytes;
    QString error;
    QVERIFY2(Report(options, QStringLiteral("report.txt"), &bytes, &error), qPrintable(error));
    const QString text = QString::fromUtf8(bytes);
    QVERIFY2(text.contains(says), qPrintable(text.left(3000)));
    // The newline ties the sentence to the start of a line of its own, which the search for `says`
    // above leaves open.
    QVERIFY2(text.contains(QStringLiteral("\ntaus end at m = %1:").arg(lastFactor)),
             qPrintable(text.left(3000)));
    // Comparing two booleans checks both ways: the sentence must be there when gaps are filled and
    // must be missing when they are not.
    QCOMPARE(text.contains(QStringLiteral("200 slots of gaps filled by linear interpolation")),
             fill > 0);
    QVERIFY(text.contains(fill > 0 ? QStringLiteral("slots: 20000 (19800 valid readings, 200 "
                                                    "filled, 0 gaps) in 1 stretch")
                                   : QStringLiteral("slots: 20000 (19800 valid readings, 200 "
                                                    "gaps) in 201 stretches")));
}

// The end line counts the gaps that cut the readings, one in the singular.
void TestAnalyzeCommand::OneGapSaidInTheSingular()
{
    StabilityOptions options;
    // Frame 1000 is out, so 1000 readings stand before it and 999 after it.
    options.analyzeFiles = {
        Write(QStringLiteral("a.csv"), NoisyRun(2000, [](int i) { return i == 1000; }))};
    QByteArray bytes;
    QString error;
    QVERIFY2(Report(options, QStringLiteral("report.txt"), &bytes, &error), qPrintable(error));
    const QString text = QString::fromUtf8(bytes);
    QVERIFY2(text.contains(QStringLiteral("; 1 gap cuts the readings into 2 stretches, the "
                                          "longest 1000 slots)")),
             qPrintable(text.left(3000)));
}

// 10/s then 40/s appended: the report covers the 40/s run, lists both and
// names the one left out; --run 1 reports the other.
void TestAnalyzeCommand::RunsAtAnotherTau0LeftOut()
{
    QByteArray slow = CsvHeader(false);
    const QDateTime start(QDate(2026, 12, 24), QTime(12, 0), QTimeZone::utc());
    for (int i = 0; i < 1000; ++i)
        slow += CsvLine(FormatTimestamp(start.addMSecs(100 * i)).toLatin1(), Count(100'000 + i % 3),
                        false);
    // The second part brings its own header line, and its times begin again near 12:00:00 after
    // the first part has run to 12:01:39.9.
    const QString path = Write(QStringLiteral("a.csv"), slow + NoisyRun(4000));
    // -1 is the default, where the analysis chooses the run; 0 is the first run, because the field
    // counts from 0 while `--run` and the messages count from 1.
    for (const int run : {-1, 0}) {
        StabilityOptions options;
        options.format = stability::ReportFormat::Json;
        options.analysis.run = run;
        options.analyzeFiles = {path};
        QByteArray bytes;
        QString error;
        QVERIFY2(Report(options, QStringLiteral("report%1.json").arg(run), &bytes, &error),
                 qPrintable(error));
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        const QJsonArray runs = object[QStringLiteral("runs")].toArray();
        QCOMPARE(runs.size(), 2);
        QCOMPARE(runs[0][QStringLiteral("readings")].toInt(), 1000);
        QCOMPARE(runs[0][QStringLiteral("covered")].toBool(), run == 0);
        QCOMPARE(runs[1][QStringLiteral("covered")].toBool(), run != 0);
        QVERIFY(std::abs(runs[0][QStringLiteral("tau0_s")].toDouble() / 0.1 - 1) < 1e-3);
        const double tau0 = object[QStringLiteral("tau0_s")].toDouble();
        // The tolerance leaves room for the jitter: 5 ms at either end of about 100 s shifts a
        // mean spacing by no more than 1 part in 10,000.
        QVERIFY2(std::abs(tau0 / (run == 0 ? 0.1 : 0.025) - 1) < 1e-3,
                 qPrintable(QString::number(tau0)));
        QCOMPARE(object[QStringLiteral("readings")].toInt(), run == 0 ? 1000 : 4000);
    }
    StabilityOptions options;
    // Index 2 is the third run, and the message gives it as run 3.
    options.analysis.run = 2;
    options.analyzeFiles = {path};
    QByteArray bytes;
    QString error;
    QVERIFY(!Report(options, QStringLiteral("report.txt"), &bytes, &error));
    QCOMPARE(error, QStringLiteral("there is no run 3: the readings hold 2 runs"));
}

// Every factor of 10^5 readings: as many rows as factors up to an eighth of
// the run, each with its terms.
void TestAnalyzeCommand::TausAllOnManyReadings()
{
    StabilityOptions options;
    options.format = stability::ReportFormat::Csv;
    options.analysis.taus = {stability::TauSpacing::All, {}};
    options.analyzeFiles = {Write(QStringLiteral("a.csv"), NoisyRun(100'000))};
    QByteArray bytes;
    QString error;
    QVERIFY2(Report(options, QStringLiteral("report.csv"), &bytes, &error), qPrintable(error));
    const QList<QByteArray> lines = bytes.split('\n');
    qsizetype oadev = 0;
    QByteArray last;
    for (const QByteArray& line : lines) {
        // The second column is the factor m and the third the deviation's name. The loop counts
        // the oadev rows and keeps the last one, whose factor must be 100,000 / 8 = 12,500.
        // Together the two checks catch a factor left out as well as a list that ends too early or
        // too late.
        if (line.split(',').value(2) == "oadev") {
            ++oadev;
            last = line;
        }
    }
    QCOMPARE(oadev, 100'000 / 8);
    QCOMPARE(last.split(',').value(1), QByteArray("12500"));
}

void TestAnalyzeCommand::Options()
{
    const StabilityOptions defaults = Read({});
    QCOMPARE(defaults.format, stability::ReportFormat::Text);
    QCOMPARE(defaults.analysis.taus.spacing, stability::TauSpacing::Octave);
    QCOMPARE(defaults.analysis.confidence, 0.683); // as --help and the README say
    QCOMPARE(defaults.analysis.nominal, 0.0);
    QVERIFY(defaults.analyzeFiles.isEmpty());

    const StabilityOptions all =
        Read({QStringLiteral("--report-format=json"), QStringLiteral("--taus=1,10,100"),
              QStringLiteral("--confidence=0.95"), QStringLiteral("--nominal=1e6"),
              QStringLiteral("--export-frequency=f.txt"), QStringLiteral("--export-phase=x.txt"),
              QStringLiteral("--analyze"), QStringLiteral("run.csv")});
    QCOMPARE(all.format, stability::ReportFormat::Json);
    QCOMPARE(all.analysis.taus.spacing, stability::TauSpacing::List);
    QCOMPARE(all.analysis.taus.factors, (std::vector<std::int64_t>{1, 10, 100}));
    QCOMPARE(all.analysis.confidence, 0.95);
    QCOMPARE(all.analysis.nominal, 1e6);
    QCOMPARE(all.exportFrequency, QStringLiteral("f.txt"));
    QCOMPARE(all.exportPhase, QStringLiteral("x.txt"));
    QCOMPARE(all.analyzeFiles, QStringList{QStringLiteral("run.csv")});
    // These defaults mean that the analysis chooses the run and that no gap is filled.
    QCOMPARE(defaults.analysis.run, -1);
    QCOMPARE(defaults.analysis.fillGaps, 0);
    const StabilityOptions chosen =
        Read({QStringLiteral("--run=2"), QStringLiteral("--fill-gaps=3")});
    // The command line counts runs from 1 and the field from 0.
    QCOMPARE(chosen.analysis.run, 1);
    QCOMPARE(chosen.analysis.fillGaps, 3);
    // `input` stays empty unless `--input` is given, so a logged CSV is what is expected without
    // it.
    QVERIFY(!all.input);

    // `--analyze` takes no value of its own: the files are the arguments left over, so other
    // options may stand between it and them.
    const StabilityOptions plain =
        Read({QStringLiteral("--analyze"), QStringLiteral("--input=phase"),
              QStringLiteral("--tau0=0.025"), QStringLiteral("x.txt")});
    QCOMPARE(plain.input, stability::PlainInput::Phase);
    QCOMPARE(plain.tau0, 0.025);
    const StabilityOptions second =
        Read({QStringLiteral("--analyze"), QStringLiteral("--input=fractional"),
              QStringLiteral("y.txt")});
    QCOMPARE(second.input, stability::PlainInput::Fractional);
    QCOMPARE(second.tau0, 1.0); // as --help says
    QCOMPARE(Read({QStringLiteral("--analyze"), QStringLiteral("--input=frequency"),
                   QStringLiteral("f.txt")})
                 .input,
             stability::PlainInput::Frequency);
}

void TestAnalyzeCommand::Refusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("refusal");
    // `refusal` is a part of the message, not the whole of it, so many rows give just its
    // beginning. Where two refusals of one option have to be told apart, the row spells out more.
    const auto row = [](const char* name, QStringList arguments, const char* refusal) {
        QTest::newRow(name) << arguments << QString::fromLatin1(refusal);
    };
    row("format", {QStringLiteral("--report-format=xml")}, "--report-format needs");
    row("taus", {QStringLiteral("--taus=weekly")}, "--taus needs");
    row("confidence", {QStringLiteral("--confidence=1.5")}, "--confidence needs");
    row("nominal", {QStringLiteral("--nominal=-3")}, "--nominal needs");
    // The factor is 2^62. It fits into a signed 64-bit integer, so it is the range that has to
    // refuse it; twice the factor, the length of a term, would no longer fit.
    row("huge taus factor", {QStringLiteral("--taus=4611686018427387904")},
        "--taus needs octave, decade, all or ascending factors from 1 to 1000000000000");
    // Twenty digits are more than 64 bits hold, so this number has to be refused without ever
    // becoming a factor. The valid 1 before it must not let the list through.
    row("taus factor past 64 bits", {QStringLiteral("--taus=1,99999999999999999999")},
        "--taus needs");
    row("run 0", {QStringLiteral("--run=0")}, "--run needs");
    row("fill-gaps negative", {QStringLiteral("--fill-gaps=-1")}, "--fill-gaps needs");
    row("analyze without files", {QStringLiteral("--analyze")}, "--analyze needs");
    row("files without analyze", {QStringLiteral("run.csv")}, "Unexpected argument 'run.csv'.");
    const QString analyze = QStringLiteral("--analyze");
    const QString file = QStringLiteral("x.txt");
    row("input unknown", {analyze, QStringLiteral("--input=volts"), file},
        "--input needs frequency, fractional or phase, not 'volts'.");
    row("input without analyze", {QStringLiteral("--input=phase")}, "--input goes with --analyze.");
    row("tau0 without input", {analyze, QStringLiteral("--tau0=1"), QStringLiteral("run.csv")},
        "--tau0 goes with --input.");
    row("tau0 of 0", {analyze, QStringLiteral("--input=phase"), QStringLiteral("--tau0=0"), file},
        "--tau0 needs seconds above 0, not '0'.");
    row("tau0 not a number",
        {analyze, QStringLiteral("--input=phase"), QStringLiteral("--tau0=fast"), file},
        "--tau0 needs seconds above 0, not 'fast'.");
    // Infinity is above 0, so a test of the sign alone would let it pass.
    row("tau0 infinite",
        {analyze, QStringLiteral("--input=phase"), QStringLiteral("--tau0=inf"), file},
        "--tau0 needs seconds above 0, not 'inf'.");
    row("frequency export of plain values",
        {analyze, QStringLiteral("--input=frequency"), QStringLiteral("--export-frequency=f.txt"),
         file},
        "--export-frequency writes the slots of a logged CSV: it takes no --input.");
    row("phase export of plain values",
        {analyze, QStringLiteral("--input=phase"), QStringLiteral("--export-phase=x2.txt"), file},
        "--export-phase writes the slots of a logged CSV: it takes no --input.");
    row("runs of plain values",
        {analyze, QStringLiteral("--input=phase"), QStringLiteral("--run=2"), file},
        "--run chooses among the runs of a logged CSV: it takes no --input.");
    row("gaps of plain values filled",
        {analyze, QStringLiteral("--input=frequency"), QStringLiteral("--fill-gaps=1"), file},
        "--fill-gaps fills the gaps of a logged CSV, whose timestamps give each its length; it "
        "takes no --input: there a new file, or a \"# stretch\" line without the START of "
        "\"# stretch K: START, N values\" on phase, is a gap of unknown length, kept as one "
        "slot as a nan line is, and the two are not told apart.");
    // Phase blocks can say where they start and so how long a gap is, yet the option is refused
    // for them with the same words as for plain frequencies.
    row("gaps of phase blocks filled",
        {analyze, QStringLiteral("--input=phase"), QStringLiteral("--fill-gaps=1"), file},
        "--fill-gaps fills the gaps of a logged CSV, whose timestamps give each its length; it "
        "takes no --input: there a new file, or a \"# stretch\" line without the START of "
        "\"# stretch K: START, N values\" on phase, is a gap of unknown length, kept as one "
        "slot as a nan line is, and the two are not told apart.");
}

void TestAnalyzeCommand::Refusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, refusal);
    try {
        Read(arguments);
        // Reached just when Read() throws nothing, that is, when arguments that should be refused
        // were accepted.
        QFAIL("taken");
    } catch (const OptionError& error) {
        QVERIFY2(error.text.contains(refusal), qPrintable(error.text));
    }
}

// Plain values through the command: the text report says what the files
// held and that tau0 was given; two files are two stretches.
void TestAnalyzeCommand::PlainFiles()
{
    QByteArray first = "# counter B, gate 1 s\n";
    QByteArray second;
    for (int i = 0; i < 100; ++i) {
        // Three decimals are what it takes to keep the 1 mHz: the lines read 10000000.001 and
        // 9999999.999 in turn.
        const QByteArray hertz = QByteArray::number(10e6 + (i % 2 == 0 ? 0.001 : -0.001), 'f', 3);
        // In the first file the frequency is the last column after a time; in the second it stands
        // alone. The same values must be read from both.
        first += "2027-01-05 12:00:" + QByteArray::number(i) + ", " + hertz + '\n';
        second += hertz + '\n';
    }
    // The blank line is counted as such, and the 0 is a value that marks a gap. This makes 100 + 1
    // + 100 = 201 values with 1 gap. The gap falls where the files meet, so there are still two
    // stretches.
    first += "\n0\n";
    StabilityOptions options;
    options.input = stability::PlainInput::Frequency;
    options.tau0 = 0.5;
    options.analyzeFiles = {Write(QStringLiteral("a.txt"), first),
                            Write(QStringLiteral("b.txt"), second)};
    options.analysis.taus = {stability::TauSpacing::List, {1}};
    LineSink report;
    QVERIFY(report.OpenFile(Path(QStringLiteral("report.txt")), QByteArray()));
    QString error;
    QVERIFY2(AnalyzePlainFiles(options, report, &error), qPrintable(error));
    QVERIFY(report.Close());
    const QString text = QString::fromUtf8(FileBytes(Path(QStringLiteral("report.txt"))));
    QVERIFY2(text.startsWith(QStringLiteral("files: 2, values: 201 (1 gaps), stretch lines: 0, "
                                            "comment lines: 1, blank lines: 1\n")),
             qPrintable(text.left(200)));
    QVERIFY2(text.contains(QStringLiteral("in 2 stretches")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("tau0: 0.5 s (given)")));
    // +-1 mHz alternating: each difference 2 mHz, ADEV(1) = 2e-3 / sqrt(2) Hz.
    QVERIFY2(text.contains(QString::number(2e-3 / std::sqrt(2.0), 'e', 6)), qPrintable(text));
}

// A line that is not a number ends --analyze with the file and the line,
// and no report.
void TestAnalyzeCommand::PlainLineRefused()
{
    StabilityOptions options;
    options.input = stability::PlainInput::Phase;
    options.analyzeFiles = {Write(QStringLiteral("x.txt"), "0\n1e-9\n# ok\n2e-9 s\n")};
    LineSink report;
    QVERIFY(report.OpenFile(Path(QStringLiteral("report.txt")), QByteArray()));
    QString error;
    QVERIFY(!AnalyzePlainFiles(options, report, &error));
    QCOMPARE(error, Path(QStringLiteral("x.txt")) + QStringLiteral(":4: not a number: 's'"));
    // The sink is closed before the file is looked at, so that the emptiness found is that of the
    // finished file.
    QVERIFY(report.Close());
    QVERIFY(FileBytes(Path(QStringLiteral("report.txt"))).isEmpty());
}

// The logger's frequency export, read back as plain frequencies at the
// report's tau0, gives the report it came from: the same table.
void TestAnalyzeCommand::FrequencyExportReadBack()
{
    QByteArray log = DriftRun(300, 0);
    // An out-of-range frame keeps its slot as a gap, written 0.
    const QByteArray time = "2026-12-24T12:00:02.500+00:00";
    // 2.5 s is slot 100, and its reading is 100,000 + 2 x 100 Hz. The line is built with the same
    // functions as the log, so it matches byte for byte.
    const QByteArray valid = CsvLine(time, Count(100'200), false);
    // replace() does nothing when it finds no match. Without this check the log could keep its 300
    // valid readings unnoticed, and the gap would go untested.
    QVERIFY(log.contains(valid));
    log.replace(valid, CsvLine(time, Count(0), false));
    const QString csv = Write(QStringLiteral("run.csv"), log);
    StabilityOptions logged;
    logged.format = stability::ReportFormat::Csv;
    logged.analyzeFiles = {csv};
    logged.exportFrequency = Path(QStringLiteral("f.txt"));
    LineSink first;
    QVERIFY(first.OpenFile(Path(QStringLiteral("logged.csv")), QByteArray()));
    QString error;
    QVERIFY2(AnalyzeLoggedFiles(logged, {m_folder->path()}, first, &error), qPrintable(error));
    QVERIFY(first.Close());

    // The same log is analysed once more as JSON to get tau0 as a number. The options are then
    // turned to plain input at that tau0, since the table is compared byte by byte and another
    // tau0 would show in it.
    StabilityOptions plain;
    plain.format = stability::ReportFormat::Json;
    plain.analyzeFiles = {csv};
    LineSink json;
    QVERIFY(json.OpenFile(Path(QStringLiteral("logged.json")), QByteArray()));
    QVERIFY2(AnalyzeLoggedFiles(plain, {m_folder->path()}, json, &error), qPrintable(error));
    QVERIFY(json.Close());
    const QJsonObject object =
        QJsonDocument::fromJson(FileBytes(Path(QStringLiteral("logged.json")))).object();
    // The gap at slot 100 leaves 100 readings before it and 199 after it.
    QCOMPARE(object[QStringLiteral("stretches")].toInt(), 2);

    plain.format = stability::ReportFormat::Csv;
    plain.input = stability::PlainInput::Frequency;
    plain.tau0 = object[QStringLiteral("tau0_s")].toDouble();
    plain.analyzeFiles = {logged.exportFrequency};
    LineSink second;
    QVERIFY(second.OpenFile(Path(QStringLiteral("plain.csv")), QByteArray()));
    QVERIFY2(AnalyzePlainFiles(plain, second, &error), qPrintable(error));
    QVERIFY(second.Close());
    const QByteArray table = FileBytes(Path(QStringLiteral("logged.csv")));
    // Makes sure there is a real table to compare, as two empty reports would be equal too.
    QVERIFY(table.count('\n') > 20);
    QCOMPARE(FileBytes(Path(QStringLiteral("plain.csv"))), table);
}

// The lines of the text report's section `heading` ("OADEV:"), each
// without its last column (hertz: f0 is 1 for phase input).
QList<QByteArray> Section(const QByteArray& report, const QByteArray& heading)
{
    // The heading line itself is not among the rows, and the first blank line after it ends them.
    // A report without the heading gives an empty list. The last column is cut at the last space
    // of the trimmed line, and the indent is added back to get the place in the full line: with an
    // indent of 2 and that space at 9, the first 11 characters are kept.
    QList<QByteArray> rows;
    bool in = false;
    for (const QByteArray& line : report.split('\n')) {
        if (line.startsWith(heading))
            in = true;
        else if (in && line.trimmed().isEmpty())
            break;
        else if (in)
            rows << line.left(line.trimmed().lastIndexOf(' ') + line.indexOf(line.trimmed()));
    }
    return rows;
}

QByteArray SlotsLine(const QByteArray& report)
{
    // Returns the first line that starts with "slots:", or nothing when there is none. Two reports
    // without one would compare equal, so the caller first checks what the line says.
    for (const QByteArray& line : report.split('\n')) {
        if (line.startsWith("slots:"))
            return line;
    }
    return {};
}

// The phase export of a run with gaps of 1, 6 and 51 slots, read back as
// plain phase: the same slots, gaps as long as they were, and the same OADEV.
void TestAnalyzeCommand::PhaseExportReadBack()
{
    // Frames 2000 to 2004 follow the bad frame 1999 and make a gap of 6; frames 4000 to 4049
    // follow 3999 and make one of 51. With the single frames 999, 2999, 4999 and 5999 that is 61
    // slots in six gaps and so seven stretches. Frame 6999 is out too, but ends the log and is not
    // among the 61.
    const auto out = [](int i) {
        return i % 1000 == 999 || (i >= 2000 && i < 2005) || (i >= 4000 && i < 4050);
    };
    StabilityOptions logged;
    logged.analyzeFiles = {Write(QStringLiteral("run.csv"), NoisyRun(7000, out))};
    logged.exportPhase = Path(QStringLiteral("x.txt"));
    QByteArray report;
    QString error;
    QVERIFY2(Report(logged, QStringLiteral("logged.txt"), &report, &error), qPrintable(error));
    logged.format = stability::ReportFormat::Json;
    // The export of the first report is what gets read back, so the second one, made for its tau0,
    // must not write it again.
    logged.exportPhase.clear();
    QByteArray json;
    QVERIFY2(Report(logged, QStringLiteral("logged.json"), &json, &error), qPrintable(error));

    StabilityOptions plain;
    plain.input = stability::PlainInput::Phase;
    plain.tau0 = QJsonDocument::fromJson(json).object()[QStringLiteral("tau0_s")].toDouble();
    plain.analyzeFiles = {Path(QStringLiteral("x.txt"))};
    LineSink sink;
    QVERIFY(sink.OpenFile(Path(QStringLiteral("plain.txt")), QByteArray()));
    QVERIFY2(AnalyzePlainFiles(plain, sink, &error), qPrintable(error));
    QVERIFY(sink.Close());
    const QByteArray readBack = FileBytes(Path(QStringLiteral("plain.txt")));
    QVERIFY(SlotsLine(report).contains("61 gaps) in 7 stretches"));
    // The line gives slots, gaps and stretches, so it matches just if the reader takes each gap's
    // length from the START of the "# stretch" lines. With unknown lengths the gaps of 6 and 51
    // would shrink to one slot each.
    QCOMPARE(SlotsLine(readBack), SlotsLine(report));
    const QList<QByteArray> oadev = Section(report, "OADEV:");
    QVERIFY(oadev.size() > 8);
    QCOMPARE(Section(readBack, "OADEV:"), oadev);
}

// Makes a main() that runs the tests under a QCoreApplication, so no display is needed. The class
// is declared in a source file and has Q_OBJECT, which is why the moc output is included after it.
QTEST_GUILESS_MAIN(TestAnalyzeCommand)

#include "tst_analyze_command.moc"
