// SPDX-License-Identifier: MIT
// The report's options beyond the seven deviations, as freqcounter-log's
// command line takes and refuses them.
#include "log_options.h"

#include <QTest>

using namespace freqcounter;

class TestExtendedOptions : public QObject
{
    Q_OBJECT

private slots:
    void Taken();
    void Plain();
    void Refused_data();
    void Refused();
};

namespace {

LogParseResult Parse(QStringList arguments)
{
    arguments.prepend(QStringLiteral("freqcounter-log"));
    arguments << QStringLiteral("--analyze") << QStringLiteral("a.csv");
    return ParseLogOptions(arguments, PortDevices{});
}

} // namespace

void TestExtendedOptions::Taken()
{
    const LogParseResult result = Parse(
        {QStringLiteral("--deviations=mdev,theoh,mtie"), QStringLiteral("--remove-drift=log"),
         QStringLiteral("--outliers=5"), QStringLiteral("--from=2026-12-22T11:34:56.789+01:00"),
         QStringLiteral("--to=3600"), QStringLiteral("--dynamic=600,60"), QStringLiteral("--psd"),
         QStringLiteral("--noise-type=flicker FM")});
    QVERIFY2(result.action == LogParseResult::Action::Run, qPrintable(result.text));
    const StabilityOptions& options = result.options.stability;
    const stability::ExtendedOptions& extended = options.extended.extended;
    QCOMPARE(extended.deviations, (std::vector<stability::Deviation>{stability::Deviation::Mdev,
                                                                     stability::Deviation::TheoH,
                                                                     stability::Deviation::Mtie}));
    QCOMPARE(extended.drift, std::optional(stability::DriftModel::Log));
    QCOMPARE(extended.outlierK, 5.0);
    QVERIFY(options.extended.from->wall.has_value());
    // 10:34:56.789 UTC
    QCOMPARE(options.extended.from->wall->count(), qint64{1'797'935'696'789'000'000});
    QVERIFY(!options.extended.to->wall.has_value());
    QCOMPARE(options.extended.to->seconds, 3600.0);
    QCOMPARE(options.extended.dynamicWindow, 600.0);
    QCOMPARE(options.extended.dynamicStep, 60.0);
    QCOMPARE(extended.dynamicDeviation, stability::Deviation::Mdev);
    QVERIFY(extended.spectrum);
    QCOMPARE(options.analysis.noise, std::optional(stability::Noise::FlickerFm));
    QVERIFY(options.extended.Asked());
}

void TestExtendedOptions::Plain()
{
    const LogParseResult result = Parse({});
    QCOMPARE(result.action, LogParseResult::Action::Run);
    QVERIFY(!result.options.stability.extended.Asked());
    QVERIFY(!result.options.stability.analysis.noise.has_value());
    QCOMPARE(result.options.stability.extended.extended.deviations.size(), std::size_t{7});
    // --noise-type alone changes the intervals of the plain report only.
    QVERIFY(!Parse({QStringLiteral("--noise-type=WPM")}).options.stability.extended.Asked());
    QVERIFY(Parse({QStringLiteral("--deviations=all")}).options.stability.extended.Asked());
}

void TestExtendedOptions::Refused_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("reason");
    QTest::newRow("an unknown deviation")
        << "--deviations=oadev,allan"
        << "--deviations: 'allan' is no deviation: all, or some of adev,oadev,mdev,tdev,hdev,"
           "ohdev,totdev,mtot,ttot,htot,theo1,theobr,theoh,mtie,tierms.";
    QTest::newRow("a drift model") << "--remove-drift=cubic"
                                   << "--remove-drift needs linear, quadratic or log, not "
                                      "'cubic'.";
    QTest::newRow("outliers at 0") << "--outliers=0"
                                   << "--outliers needs a factor above 0, not '0'.";
    QTest::newRow("a time") << "--from=yesterday"
                            << "--from needs a time as the log writes it "
                               "(2026-12-22T11:34:56.789+01:00) or seconds from the start, not "
                               "'yesterday'.";
    QTest::newRow("a window") << "--dynamic=0"
                              << "--dynamic needs a window in seconds above 0 and, after a "
                                 "comma, a step, not '0'.";
    QTest::newRow("three parts") << "--dynamic=10,5,1"
                                 << "--dynamic needs a window in seconds above 0 and, after a "
                                    "comma, a step, not '10,5,1'.";
    QTest::newRow("plain values") << "--input=frequency --psd"
                                  << "--deviations, --remove-drift, --outliers, --from, --to, "
                                     "--dynamic and --psd take logged CSV files: not --input.";
    QTest::newRow("a noise") << "--noise-type=pink"
                             << "--noise-type needs WPM, FPM, WFM, FFM or RWFM, not 'pink'.";
}

void TestExtendedOptions::Refused()
{
    QFETCH(QString, argument);
    QFETCH(QString, reason);
    const LogParseResult result = Parse(argument.split(u' '));
    QCOMPARE(result.action, LogParseResult::Action::Fail);
    QCOMPARE(result.text, reason);
}

QTEST_APPLESS_MAIN(TestExtendedOptions)
#include "tst_extended_options.moc"
