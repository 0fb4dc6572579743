// SPDX-License-Identifier: MIT
// The report beyond the seven, end to end on a run with a known offset,
// drift, outliers and a gap: each step found back, the deviations of the
// residuals, and the JSON and CSV shapes.
#include "extended.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <random>

using namespace freqcounter::stability;

namespace {

constexpr double Nominal = 10e6;
constexpr double Offset0 = 3e-8; // y at t = 0
constexpr double Slope = 1e-12;  // per second
constexpr double Sigma = 1e-10;  // white FM
const std::vector<std::int64_t> OutlierSlots{1500, 2200, 4000};

// 6000 slots, tau0 1 s; a gap at 3000 ... 3099; three readings 2 kHz off.
std::vector<double> Run()
{
    std::mt19937_64 random(4);
    std::normal_distribution<double> noise(0, Sigma);
    std::vector<double> f;
    for (int i = 0; i < 6000; ++i)
        f.push_back(Nominal * (1 + Offset0 + Slope * i + noise(random)));
    for (int i = 3000; i < 3100; ++i)
        f[static_cast<std::size_t>(i)] = std::nan("");
    for (const std::int64_t slot : OutlierSlots)
        f[static_cast<std::size_t>(slot)] += 2000;
    return f;
}

const Estimate* At(const Report& report, std::int64_t m, Deviation deviation)
{
    for (const TauRow& row : report.rows) {
        if (row.factor == m)
            return &row[deviation];
    }
    return nullptr;
}

} // namespace

class TestExtended : public QObject
{
    Q_OBJECT

private slots:
    void ParseChoice_data();
    void ParseChoice();
    void NoiseNames();
    void EachStepFoundBack();
    void RangeOutsideTheRun();
    void NoiseGivenForEverySeries();
    void JsonShape();
    void CsvLines();
};

void TestExtended::ParseChoice_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("combined");
    QTest::addColumn<int>("stretch");
    QTest::addColumn<QString>("error");
    QTest::newRow("all") << "all" << 7 << 8 << QString();
    QTest::newRow("some of each") << "oadev, MTOT,theoh,oadev" << 1 << 2 << QString();
    QTest::newRow("the new ones only") << "mtie,tierms" << 0 << 2 << QString();
    QTest::newRow("a name that is none")
        << "oadev,mvar" << 0 << 0
        << QStringLiteral("'mvar' is no deviation: all, or some of adev,oadev,mdev,tdev,hdev,"
                          "ohdev,totdev,mtot,ttot,htot,theo1,theobr,theoh,mtie,tierms");
}

void TestExtended::ParseChoice()
{
    QFETCH(QString, text);
    QFETCH(int, combined);
    QFETCH(int, stretch);
    QFETCH(QString, error);
    std::vector<Deviation> choice;
    QString why;
    QCOMPARE(ParseDeviationChoice(text, &choice, &why), error.isEmpty());
    QCOMPARE(why, error);
    if (error.isEmpty()) {
        QCOMPARE(int(std::count_if(choice.begin(), choice.end(), IsCombined)), combined);
        QCOMPARE(int(std::count_if(choice.begin(), choice.end(),
                                   [](Deviation d) { return !IsCombined(d); })),
                 stretch);
    }
}

void TestExtended::NoiseNames()
{
    Noise noise = Noise::WhiteFm;
    QVERIFY(ParseNoise(QStringLiteral("RWFM"), &noise));
    QCOMPARE(noise, Noise::RandomWalkFm);
    QVERIFY(ParseNoise(QStringLiteral("flicker pm"), &noise));
    QCOMPARE(noise, Noise::FlickerPm);
    QVERIFY(!ParseNoise(QStringLiteral("pink"), &noise));
}

void TestExtended::EachStepFoundBack()
{
    Options options;
    options.nominal = Nominal;
    ExtendedOptions extended;
    extended.from = 1000;
    extended.to = 5800;
    extended.outlierK = 5;
    extended.drift = DriftModel::Linear;
    QString error;
    QVERIFY(ParseDeviationChoice(QStringLiteral("oadev,mtot,mtie"), &extended.deviations, &error));
    ExtendedReport result;
    QVERIFY2(AnalyzeExtended(Run(), 1, options, extended, &result, &error), qPrintable(error));

    QCOMPARE(result.firstSlot, std::int64_t{1000});
    QCOMPARE(result.rangeSlots, std::int64_t{4800});
    QCOMPARE(result.report.slotCount, std::int64_t{4800});
    QCOMPARE(result.report.readings, std::int64_t{4800 - 100 - 3});
    QCOMPARE(result.outliers.count, std::int64_t{3});
    QCOMPARE(result.outliers.first, (std::vector<std::int64_t>{500, 1200, 3000}));

    // The offset: the mean of y over the range's readings, before the drift
    // is taken off: Offset0 + Slope * (mean slot time).
    QVERIFY(result.offset.has_value());
    double meanT = 0;
    double n = 0;
    for (int i = 1000; i < 5800; ++i) {
        if ((i < 3000 || i >= 3100) && i != 1500 && i != 2200 && i != 4000)
            meanT += i, ++n;
    }
    meanT /= n;
    QVERIFY(std::abs(result.offset->value - (Offset0 + Slope * meanT)) <
            4 * result.offset->standardError + 1e-3 * Slope * 4800);

    // The drift, in the range's own time (t = 0 at its first slot).
    QVERIFY(result.drift.has_value());
    QVERIFY(std::abs(result.drift->coefficients[1] - Slope) < 4 * result.drift->standardErrors[1]);
    QVERIFY(std::abs(result.drift->coefficients[0] - (Offset0 + 1000 * Slope)) <
            4 * result.drift->standardErrors[0]);

    // The residuals: white FM, ADEV(tau) = sigma / sqrt(tau), inside the
    // intervals even where the drift alone would give Slope tau / sqrt 2.
    for (const std::int64_t m : {1, 64, 256}) {
        const Estimate* oadev = At(result.report, m, Deviation::Oadev);
        QVERIFY(oadev != nullptr);
        const double expected = Sigma / std::sqrt(double(m));
        QVERIFY2(oadev->low <= expected * 1.05 && expected <= oadev->high * 1.05,
                 qPrintable(QStringLiteral("m %1: %2 [%3, %4], expected %5")
                                .arg(m)
                                .arg(oadev->value)
                                .arg(oadev->low)
                                .arg(oadev->high)
                                .arg(expected)));
    }
    QCOMPARE(result.series.computed.size(), std::size_t{2});
    QCOMPARE(result.series.computed[0].first, Deviation::Mtot);
    QVERIFY(!result.series.computed[0].second.empty());
    QCOMPARE(result.series.computed[1].first, Deviation::Mtie);
}

void TestExtended::RangeOutsideTheRun()
{
    ExtendedOptions extended;
    extended.from = 7000;
    ExtendedReport result;
    QString error;
    QVERIFY(!AnalyzeExtended(Run(), 1, Options{}, extended, &result, &error));
    QCOMPARE(error, QStringLiteral("the time range holds no slot of the run (6000 s long)"));
}

void TestExtended::NoiseGivenForEverySeries()
{
    Options options;
    options.noise = Noise::FlickerFm;
    ExtendedOptions extended;
    extended.deviations.insert(extended.deviations.end(), {Deviation::Htot, Deviation::Theo1});
    ExtendedReport result;
    QString error;
    QVERIFY(AnalyzeExtended(Run(), 1, options, extended, &result, &error));
    for (const auto& [deviation, points] : result.series.computed) {
        QVERIFY(!points.empty());
        for (const SeriesPoint& point : points)
            QCOMPARE(point.noise, Noise::FlickerFm);
    }
    for (const TauRow& row : result.report.rows)
        QCOMPARE(row.noise, Noise::FlickerFm);
}

void TestExtended::JsonShape()
{
    Options options;
    options.nominal = Nominal;
    ExtendedOptions extended;
    extended.deviations.insert(extended.deviations.end(), {Deviation::TheoH});
    extended.drift = DriftModel::Quadratic;
    extended.dynamicWindow = 1000;
    extended.dynamicStep = 1000;
    extended.spectrum = true;
    ExtendedReport result;
    QString error;
    QVERIFY(AnalyzeExtended(Run(), 1, options, extended, &result, &error));
    QJsonParseError parse;
    const QJsonObject root =
        QJsonDocument::fromJson(FormatExtendedReport(result, ReportFormat::Json).toUtf8(), &parse)
            .object();
    QCOMPARE(parse.error, QJsonParseError::NoError);
    QVERIFY(std::abs(root[QStringLiteral("offset_ppb")].toDouble() - result.offset->value * 1e9) <
            1e-9);
    QVERIFY(root.contains(QStringLiteral("offset_ppb_standard_error")));
    const QJsonObject drift = root[QStringLiteral("drift")].toObject();
    QCOMPARE(drift[QStringLiteral("model")].toString(), QStringLiteral("quadratic"));
    QVERIFY(drift[QStringLiteral("coefficients")].toObject().contains(
        QStringLiteral("c_per_s2_standard_error")));
    const QJsonObject deviations = root[QStringLiteral("deviations")].toObject();
    QCOMPARE(deviations.size(), 8); // the seven and theoh
    const QJsonArray oadev = deviations[QStringLiteral("oadev")].toArray();
    QCOMPARE(oadev.size(), qsizetype(result.report.rows.size()));
    for (const QString& key :
         {QStringLiteral("m"), QStringLiteral("tau_s"), QStringLiteral("value"),
          QStringLiteral("low"), QStringLiteral("high"), QStringLiteral("edf"),
          QStringLiteral("terms"), QStringLiteral("noise")})
        QVERIFY2(oadev[0].toObject().contains(key), qPrintable(key));
    QCOMPARE(oadev[0].toObject()[QStringLiteral("value")].toDouble(),
             result.report.rows[0][Deviation::Oadev].value);
    QVERIFY(!deviations[QStringLiteral("theoh")].toArray().isEmpty());
    QCOMPARE(root[QStringLiteral("dynamic")].toArray().size(), qsizetype(result.dynamic.size()));
    QVERIFY(result.dynamic.size() >= 5 * 6); // 6 windows, m = 1 ... 64 at least
    const QJsonObject spectrum = root[QStringLiteral("spectrum")].toObject();
    QVERIFY(spectrum[QStringLiteral("segments")].toInt() >= 8);
    QVERIFY(spectrum[QStringLiteral("h")].toObject()[QStringLiteral("h0")].toDouble() > 0);
}

void TestExtended::CsvLines()
{
    ExtendedOptions extended;
    extended.deviations.insert(extended.deviations.end(), {Deviation::Ttot});
    extended.spectrum = true;
    ExtendedReport result;
    QString error;
    QVERIFY(AnalyzeExtended(Run(), 1, Options{}, extended, &result, &error));
    const QStringList lines =
        FormatExtendedReport(result, ReportFormat::Csv).split(u'\n', Qt::SkipEmptyParts);
    qsizetype ttot = 0;
    qsizetype psd = 0;
    for (const QString& line : lines) {
        const QStringList fields = line.split(u',');
        if (fields.value(2) == u"ttot") {
            QCOMPARE(fields.size(), 13); // the report's columns
            ++ttot;
        }
        if (fields.value(0) == u"psd")
            ++psd;
    }
    QCOMPARE(ttot, qsizetype(result.series.computed[0].second.size()));
    QCOMPARE(psd, qsizetype(result.spectrum->frequency.size()));
}

QTEST_APPLESS_MAIN(TestExtended)
#include "tst_extended.moc"
