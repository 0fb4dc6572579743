// SPDX-License-Identifier: MIT
// The report as text, CSV and JSON, and the tau choices as the command line
// gives them.
#include "report_format.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <vector>

using namespace freqcounter::stability;

namespace {

// The 9-point test set as hertz around 1 MHz.
Report NinePointReport()
{
    std::vector<double> data;
    for (const double value : {892, 809, 823, 798, 671, 644, 883, 903, 677})
        data.push_back(1e6 + value);
    Options options;
    options.taus = {TauSpacing::List, {1, 2}};
    options.nominal = 1e6;
    return Analyze(data, 0.025, options);
}

} // namespace

class TestReportFormat : public QObject
{
    Q_OBJECT

private slots:
    void Csv();
    void Json();
    void Text();
    void EmptyReport();
    void FractionalReadingsGivenTau0();
    void FewReadingsPrintNoMadeUpNumber_data();
    void FewReadingsPrintNoMadeUpNumber();
    void Formats_data();
    void Formats();
    void Taus_data();
    void Taus();
};

// One line per tau and deviation; hertz are the fractional values times f0.
void TestReportFormat::Csv()
{
    const QStringList lines =
        FormatReport(NinePointReport(), ReportFormat::Csv).split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1 + 2 * 7);
    QCOMPARE(lines[0], CsvReportHeader());
    const QStringList header = lines[0].split(u',');
    QStringList oadev2;
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("0.05,2,oadev,")))
            oadev2 = line.split(u',');
    }
    QCOMPARE(oadev2.size(), header.size());
    QCOMPARE(oadev2[header.indexOf(QStringLiteral("terms"))], QStringLiteral("6"));
    QCOMPARE(oadev2[header.indexOf(QStringLiteral("value_hz"))], QStringLiteral("8.595287e+01"));
    QCOMPARE(oadev2[header.indexOf(QStringLiteral("value"))], QStringLiteral("8.595287e-05"));
    const double low = oadev2[header.indexOf(QStringLiteral("low_hz"))].toDouble();
    const double high = oadev2[header.indexOf(QStringLiteral("high_hz"))].toDouble();
    QVERIFY(low < 85.95287 && 85.95287 < high);
}

void TestReportFormat::Json()
{
    const QByteArray text = FormatReport(NinePointReport(), ReportFormat::Json).toUtf8();
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(text, &error).object();
    QCOMPARE(error.error, QJsonParseError::NoError);
    QCOMPARE(object[QStringLiteral("readings")].toInt(), 9);
    QCOMPARE(object[QStringLiteral("tau0_s")].toDouble(), 0.025);
    const QJsonObject deviations = object[QStringLiteral("deviations")].toObject();
    QCOMPARE(deviations.size(), qsizetype(CombinedCount));
    const QJsonArray mdevs = deviations[QStringLiteral("mdev")].toArray();
    QCOMPARE(mdevs.size(), 2);
    const QJsonObject mdev = mdevs[1].toObject();
    QCOMPARE(mdev[QStringLiteral("m")].toInt(), 2);
    QVERIFY(std::abs(mdev[QStringLiteral("value")].toDouble() *
                         object[QStringLiteral("f0_hz")].toDouble() -
                     74.78849) < 1e-5);
    QCOMPARE(mdev[QStringLiteral("terms")].toInt(), 9 - 3 * 2 + 2);
    QVERIFY(!object[QStringLiteral("method")].toArray().isEmpty());
}

void TestReportFormat::Text()
{
    const QString text = FormatReport(NinePointReport(), ReportFormat::Text);
    for (const Deviation deviation : CombinedDeviations)
        QVERIFY(text.contains(u'\n' + DeviationName(deviation).toUpper() + u':'));
    QVERIFY(text.contains(QStringLiteral("9.122945e-05")));
    QVERIFY(text.contains(QStringLiteral("no term spans a gap")));
    QVERIFY(text.contains(QStringLiteral("tau0: 0.025 s")));
}

void TestReportFormat::EmptyReport()
{
    // tau0 as a run record of fewer than two readings gives it: unknown.
    const Report empty = Analyze(std::vector<double>{}, 0, Options{});
    const QString text = FormatReport(empty, ReportFormat::Text);
    QVERIFY2(text.contains(QStringLiteral("\ntau0: unknown (fewer than two readings)\n")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("no tau")));
    QVERIFY(!text.contains(QStringLiteral("nan"), Qt::CaseInsensitive));
    QCOMPARE(FormatReport(empty, ReportFormat::Csv), CsvReportHeader() + u'\n');
    const QJsonObject object =
        QJsonDocument::fromJson(FormatReport(empty, ReportFormat::Json).toUtf8()).object();
    const QJsonObject deviations = object[QStringLiteral("deviations")].toObject();
    QCOMPARE(deviations.size(), qsizetype(CombinedCount));
    for (const QJsonValue series : deviations)
        QVERIFY(series.toArray().isEmpty());
    QVERIFY(object[QStringLiteral("tau0_s")].isNull());
    QCOMPARE(object[QStringLiteral("taus_end")].toString(),
             QStringLiteral("no tau has enough readings for a deviation"));
    QVERIFY(!text.contains(QStringLiteral("every factor")));
    // Readings whose times do not advance have no tau0 either.
    const Report still = Analyze(std::vector<double>(500, 1e5), 0, Options{});
    QCOMPARE(QJsonDocument::fromJson(FormatReport(still, ReportFormat::Json).toUtf8())
                 .object()[QStringLiteral("taus_end")]
                 .toString(),
             QStringLiteral("no tau has enough readings for a deviation"));
}

// Fractional readings at a tau0 given: the head says so and prints y's
// statistics without a unit, never "0.000000 Hz"; JSON marks both.
void TestReportFormat::FractionalReadingsGivenTau0()
{
    std::vector<double> y;
    for (const double value : {892, 809, 823, 798, 671, 644, 883, 903, 677})
        y.push_back(value * 1e-15);
    Options options;
    options.taus = {TauSpacing::List, {1, 2}};
    Report report = AnalyzeFractional(y, 10, options);
    report.tau0Given = true;
    const QString text = FormatReport(report, ReportFormat::Text);
    QVERIFY2(text.contains(QStringLiteral("\ntau0: 10 s (given)\nreadings: fractional frequency "
                                          "y; the hertz column is y times f0 = 1 Hz\nmean: "
                                          "7.888889e-13, standard deviation 1.009770e-13, "
                                          "minimum 6.440000e-13, maximum 9.030000e-13\n")),
             qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("tau0 is the sampling interval given")));
    QVERIFY(text.contains(QStringLiteral("9.122945e-14")));
    QVERIFY(!text.contains(QStringLiteral("f0: ")));
    const QJsonObject object =
        QJsonDocument::fromJson(FormatReport(report, ReportFormat::Json).toUtf8()).object();
    QCOMPARE(object[QStringLiteral("tau0_given")].toBool(), true);
    QCOMPARE(object[QStringLiteral("fractional")].toBool(), true);
    QCOMPARE(object[QStringLiteral("f0_hz")].toDouble(), 1.0);
    const QJsonObject measured =
        QJsonDocument::fromJson(FormatReport(NinePointReport(), ReportFormat::Json).toUtf8())
            .object();
    QCOMPARE(measured[QStringLiteral("tau0_given")].toBool(true), false);
    QCOMPARE(measured[QStringLiteral("fractional")].toBool(true), false);
}

void TestReportFormat::FewReadingsPrintNoMadeUpNumber_data()
{
    QTest::addColumn<std::vector<double>>("frequencies"); // NaN: a gap
    QTest::addColumn<double>("nominal");
    QTest::addColumn<QStringList>("lines"); // in the text
    QTest::addColumn<QStringList>("nulls"); // in the JSON
    const double gap = std::nan("");
    QTest::newRow("no slot") << std::vector<double>{} << 0.0
                             << QStringList{QStringLiteral("f0: n/a (no readings)"),
                                            QStringLiteral("mean: n/a (no readings)")}
                             << QStringList{QStringLiteral("f0_hz"), QStringLiteral("mean_hz"),
                                            QStringLiteral("standard_deviation_hz"),
                                            QStringLiteral("minimum_hz"),
                                            QStringLiteral("maximum_hz")};
    QTest::newRow("gaps only") << std::vector<double>{gap, gap, gap} << 0.0
                               << QStringList{QStringLiteral("f0: n/a (no readings)"),
                                              QStringLiteral("mean: n/a (no readings)")}
                               << QStringList{QStringLiteral("f0_hz"), QStringLiteral("mean_hz"),
                                              QStringLiteral("minimum_hz")};
    QTest::newRow("gaps only, a nominal f0")
        << std::vector<double>{gap, gap} << 1e6
        << QStringList{QStringLiteral("f0: 1000000.000000 Hz"),
                       QStringLiteral("mean: n/a (no readings)")}
        << QStringList{QStringLiteral("mean_hz"), QStringLiteral("maximum_hz")};
    QTest::newRow("one reading")
        << std::vector<double>{gap, 1000.0} << 0.0
        << QStringList{QStringLiteral("f0: 1000.000000 Hz"),
                       QStringLiteral("mean: 1000.000000 Hz, standard deviation n/a (one reading), "
                                      "minimum 1000, maximum 1000")}
        << QStringList{QStringLiteral("standard_deviation_hz")};
}

// Where there is no reading to have it, a number is n/a in the text and
// null in the JSON, never a 0 that would pass for one measured.
void TestReportFormat::FewReadingsPrintNoMadeUpNumber()
{
    QFETCH(std::vector<double>, frequencies);
    QFETCH(double, nominal);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, nulls);
    Options options;
    options.nominal = nominal;
    const Report report = Analyze(frequencies, 0.025, options);
    const QStringList text = FormatReport(report, ReportFormat::Text).split(u'\n');
    for (const QString& line : lines)
        QVERIFY2(text.contains(line), qPrintable(text.join(u'\n')));
    QVERIFY2(text.filter(QStringLiteral(" 0.000000 Hz")).isEmpty(), qPrintable(text.join(u'\n')));
    QVERIFY2(text.filter(QStringLiteral("minimum 0,")).isEmpty(), qPrintable(text.join(u'\n')));
    const QJsonObject object =
        QJsonDocument::fromJson(FormatReport(report, ReportFormat::Json).toUtf8()).object();
    for (const QString& key : nulls)
        QVERIFY2(object.contains(key) && object[key].isNull(), qPrintable(key));
}

void TestReportFormat::Formats_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("from"); // the value before the parse
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("format"); // the value after it
    const auto row = [](const char* name, const QString& text, ReportFormat from, bool valid,
                        ReportFormat format) {
        QTest::newRow(name) << text << int(from) << valid << int(format);
    };
    row("text", QStringLiteral("text"), ReportFormat::Json, true, ReportFormat::Text);
    row("csv", QStringLiteral("csv"), ReportFormat::Text, true, ReportFormat::Csv);
    row("json", QStringLiteral("json"), ReportFormat::Text, true, ReportFormat::Json);
    row("unknown: left as it was", QStringLiteral("xml"), ReportFormat::Csv, false,
        ReportFormat::Csv);
    row("case matters", QStringLiteral("JSON"), ReportFormat::Text, false, ReportFormat::Text);
    row("empty", QString(), ReportFormat::Csv, false, ReportFormat::Csv);
}

void TestReportFormat::Formats()
{
    QFETCH(QString, text);
    QFETCH(int, from);
    QFETCH(bool, valid);
    QFETCH(int, format);
    auto parsed = static_cast<ReportFormat>(from);
    QCOMPARE(ParseReportFormat(text, &parsed), valid);
    QCOMPARE(static_cast<int>(parsed), format);
}

void TestReportFormat::Taus_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("spacing");
    QTest::addColumn<std::vector<std::int64_t>>("factors");
    QTest::newRow("octave") << QStringLiteral("octave") << true << int(TauSpacing::Octave)
                            << std::vector<std::int64_t>{};
    QTest::newRow("decade") << QStringLiteral("decade") << true << int(TauSpacing::Decade)
                            << std::vector<std::int64_t>{};
    QTest::newRow("all") << QStringLiteral("all") << true << int(TauSpacing::All)
                         << std::vector<std::int64_t>{};
    QTest::newRow("list") << QStringLiteral("1,10, 100") << true << int(TauSpacing::List)
                          << std::vector<std::int64_t>{1, 10, 100};
    QTest::newRow("not ascending")
        << QStringLiteral("10,1") << false << 0 << std::vector<std::int64_t>{};
    QTest::newRow("zero") << QStringLiteral("0") << false << 0 << std::vector<std::int64_t>{};
    QTest::newRow("word") << QStringLiteral("weekly") << false << 0 << std::vector<std::int64_t>{};
    QTest::newRow("empty") << QString() << false << 0 << std::vector<std::int64_t>{};
}

void TestReportFormat::Taus()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, spacing);
    QFETCH(std::vector<std::int64_t>, factors);
    TauChoice choice;
    QString error;
    QCOMPARE(ParseTauChoice(text, &choice, &error), valid);
    if (!valid) {
        QVERIFY2(!error.isEmpty() && error.contains(text), qPrintable(error));
        return;
    }
    QCOMPARE(static_cast<int>(choice.spacing), spacing);
    QCOMPARE(choice.factors, factors);
}

QTEST_APPLESS_MAIN(TestReportFormat)
#include "tst_report_format.moc"
