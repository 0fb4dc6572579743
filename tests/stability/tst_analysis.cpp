// SPDX-License-Identifier: MIT
// The deviations against the two published test sets (NIST SP 1065, section
// 12; W. J. Riley, "A test suite for the calculation of time domain frequency
// stability"), computed here from the frequency data, and the engine on bad
// input: nothing, one reading, too short a run, a constant signal, gaps.
#include "published_sets.h"
#include "stability.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

using namespace freqcounter;
using namespace freqcounter::stability;
using freqcounter::test::NinePoints;
using freqcounter::test::ThousandPoints;

namespace {

constexpr double Gap = std::numeric_limits<double>::quiet_NaN();

// The sets are fractional frequency already: with f0 = 1 the engine's y is
// the data less one, whose deviations are the data's.
Report AnalyzeSet(const std::vector<double>& data, std::vector<std::int64_t> factors)
{
    Options options;
    options.nominal = 1;
    options.taus = {TauSpacing::List, std::move(factors)};
    return Analyze(data, 1, options);
}

const TauRow* RowAt(const Report& report, std::int64_t factor)
{
    for (const TauRow& row : report.rows) {
        if (row.factor == factor)
            return &row;
    }
    return nullptr;
}

// The value rounded to as many significant digits as `published` shows,
// in the published notation, and the published value's last digit.
int SignificantDigits(const QString& published)
{
    const QString mantissa = published.section(u'e', 0, 0).remove(u'-').remove(u'.');
    qsizetype leadingZeros = 0;
    while (leadingZeros < mantissa.size() && mantissa[leadingZeros] == u'0')
        ++leadingZeros;
    return static_cast<int>(mantissa.size() - leadingZeros);
}

std::vector<double> Generate(int n, const std::function<double(int)>& at)
{
    std::vector<double> values;
    for (int i = 0; i < n; ++i)
        values.push_back(at(i));
    return values;
}

// White frequency noise from a seeded generator: its Allan deviation is sigma
// at tau = 1, falling as 1 / sqrt(tau).
std::vector<double> WhiteNoise(int n, double offset, double sigma, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(0.0, sigma);
    return Generate(n, [&](int) { return offset + normal(random); });
}

// OADEV in hertz expected at a few factors of tau0.
using Expected = std::vector<std::pair<std::int64_t, double>>;

Expected WhiteNoiseOadev(double sigma)
{
    Expected expected;
    for (const std::int64_t m : {1, 2, 5, 10, 20, 50, 100})
        expected.emplace_back(m, sigma / std::sqrt(double(m)));
    return expected;
}

// Drift of a frequency: the averages m apart differ by drift * m.
Expected DriftOadev(double drift)
{
    Expected expected;
    for (const std::int64_t m : {1, 2, 5, 10, 100, 400})
        expected.emplace_back(m, drift * double(m) / std::sqrt(2.0));
    return expected;
}

} // namespace

Q_DECLARE_METATYPE(Expected)

class TestAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void PublishedDeviations_data();
    void PublishedDeviations();
    void StandardDeviationOfTheThousand();
    void GeneratorChecks();
    void BadInput_data();
    void BadInput();
    void ConstantSignal();
    void GapsSplitTheTerms();
    void GapIsNotJoined();
    void CountsAndHertzAgree();
    void SpacedTausStopAtEightAverages_data();
    void SpacedTausStopAtEightAverages();
    void IntervalsBracketTheDeviation();
    void OadevOfKnownSeries_data();
    void OadevOfKnownSeries();
    void SameWhateverTheThreads_data();
    void SameWhateverTheThreads();
};

void TestAnalysis::PublishedDeviations_data()
{
    QTest::addColumn<bool>("thousand");
    QTest::addColumn<int>("deviation");
    QTest::addColumn<qint64>("factor");
    QTest::addColumn<QString>("published");
    // The publication's own last digit is one off in two places: the 9-point
    // HDEV at tau 1 is 70.806073 (as OHDEV's 70.80607 shows, the two are one
    // estimate at tau 1), and the 1000-point HDEV at tau 100 is 3.9108606e-02.
    QTest::addColumn<bool>("lastDigitOff");
    const auto row = [](const char* name, bool thousand, Deviation deviation, qint64 factor,
                        const char* published, bool off = false) {
        QTest::newRow(name) << thousand << static_cast<int>(deviation) << factor
                            << QString::fromLatin1(published) << off;
    };
    row("9 adev 1", false, Deviation::Adev, 1, "91.22945");
    row("9 adev 2", false, Deviation::Adev, 2, "115.8082");
    row("9 oadev 1", false, Deviation::Oadev, 1, "91.22945");
    row("9 oadev 2", false, Deviation::Oadev, 2, "85.95287");
    row("9 mdev 1", false, Deviation::Mdev, 1, "91.22945");
    row("9 mdev 2", false, Deviation::Mdev, 2, "74.78849");
    row("9 totdev 1", false, Deviation::Totdev, 1, "91.22945");
    row("9 totdev 2", false, Deviation::Totdev, 2, "93.90379");
    row("9 hdev 1", false, Deviation::Hdev, 1, "70.80608", true);
    row("9 hdev 2", false, Deviation::Hdev, 2, "116.7980");
    row("9 ohdev 1", false, Deviation::Ohdev, 1, "70.80607");
    row("9 ohdev 2", false, Deviation::Ohdev, 2, "85.61487");
    row("9 tdev 1", false, Deviation::Tdev, 1, "52.67135");
    row("9 tdev 2", false, Deviation::Tdev, 2, "86.35831");
    row("1000 adev 1", true, Deviation::Adev, 1, "2.922319e-01");
    row("1000 adev 10", true, Deviation::Adev, 10, "9.965736e-02");
    row("1000 adev 100", true, Deviation::Adev, 100, "3.897804e-02");
    row("1000 oadev 1", true, Deviation::Oadev, 1, "2.922319e-01");
    row("1000 oadev 10", true, Deviation::Oadev, 10, "9.159953e-02");
    row("1000 oadev 100", true, Deviation::Oadev, 100, "3.241343e-02");
    row("1000 mdev 1", true, Deviation::Mdev, 1, "2.922319e-01");
    row("1000 mdev 10", true, Deviation::Mdev, 10, "6.172376e-02");
    row("1000 mdev 100", true, Deviation::Mdev, 100, "2.170921e-02");
    row("1000 totdev 1", true, Deviation::Totdev, 1, "2.922319e-01");
    row("1000 totdev 10", true, Deviation::Totdev, 10, "9.134743e-02");
    row("1000 totdev 100", true, Deviation::Totdev, 100, "3.406530e-02");
    row("1000 hdev 1", true, Deviation::Hdev, 1, "2.943883e-01");
    row("1000 hdev 10", true, Deviation::Hdev, 10, "1.052754e-01");
    row("1000 hdev 100", true, Deviation::Hdev, 100, "3.910860e-02", true);
    row("1000 ohdev 1", true, Deviation::Ohdev, 1, "2.943883e-01");
    row("1000 ohdev 10", true, Deviation::Ohdev, 10, "9.581083e-02");
    row("1000 ohdev 100", true, Deviation::Ohdev, 100, "3.237638e-02");
    row("1000 tdev 1", true, Deviation::Tdev, 1, "1.687202e-01");
    row("1000 tdev 10", true, Deviation::Tdev, 10, "3.563623e-01");
    row("1000 tdev 100", true, Deviation::Tdev, 100, "1.253382e+00");
}

// Rounded to the digits published, the value is the published one (within
// one in the last digit where the publication rounded wrongly).
void TestAnalysis::PublishedDeviations()
{
    QFETCH(bool, thousand);
    QFETCH(int, deviation);
    QFETCH(qint64, factor);
    QFETCH(QString, published);
    QFETCH(bool, lastDigitOff);
    const Report report =
        thousand ? AnalyzeSet(ThousandPoints(), {1, 10, 100}) : AnalyzeSet(NinePoints(), {1, 2});
    const TauRow* row = RowAt(report, factor);
    QVERIFY(row != nullptr);
    const Estimate& estimate = (*row)[static_cast<Deviation>(deviation)];
    QVERIFY(estimate.terms > 0);
    const int digits = SignificantDigits(published);
    const double expected = published.toDouble();
    const double unit = std::pow(10.0, std::floor(std::log10(std::abs(expected))) - (digits - 1));
    const double off = std::abs(estimate.value - expected) / unit;
    QVERIFY2(off <= (lastDigitOff ? 1.0 : 0.5),
             qPrintable(QString::number(estimate.value, 'g', 10) + QStringLiteral(" against ") +
                        published));
}

void TestAnalysis::StandardDeviationOfTheThousand()
{
    const Report report = AnalyzeSet(ThousandPoints(), {1});
    QCOMPARE(QString::number(report.standardDeviation, 'e', 6), QStringLiteral("2.884664e-01"));
}

void TestAnalysis::GeneratorChecks()
{
    const std::vector<double> data = ThousandPoints();
    QCOMPARE(qRound64(data[1] * 2147483647.0), 395529916);
    QCOMPARE(qRound64(data[2] * 2147483647.0), 1209410747);
    QCOMPARE(qRound64(data[3] * 2147483647.0), 633705974);
}

void TestAnalysis::BadInput_data()
{
    QTest::addColumn<std::vector<double>>("data");
    QTest::addColumn<qint64>("rows");
    QTest::newRow("empty") << std::vector<double>{} << qint64{0};
    QTest::newRow("one reading") << std::vector<double>{1e6} << qint64{0};
    QTest::newRow("only gaps") << std::vector<double>{Gap, Gap, Gap} << qint64{0};
    // Fewer than two taus' worth: nothing at the octave taus, which need 8
    // averages, however long the gaps around the readings.
    QTest::newRow("seven readings")
        << std::vector<double>{1e6, 1e6 + 1, 1e6, 1e6 + 2, 1e6, 1e6 + 1, 1e6} << qint64{0};
    QTest::newRow("readings split by gaps")
        << std::vector<double>{1e6, Gap, 1e6 + 1, Gap, 1e6,     Gap, 1e6 + 2, Gap,
                               1e6, Gap, 1e6,     Gap, 1e6 + 1, Gap, 1e6}
        << qint64{0};
    QTest::newRow("eight readings: tau0 alone")
        << std::vector<double>{1e6, 1e6 + 1, 1e6, 1e6 + 2, 1e6, 1e6 + 1, 1e6, 1e6 + 3} << qint64{1};
}

void TestAnalysis::BadInput()
{
    QFETCH(std::vector<double>, data);
    QFETCH(qint64, rows);
    const Report report = Analyze(data, 0.025, Options{});
    QCOMPARE(static_cast<qint64>(report.rows.size()), rows);
    for (const double value : {report.mean, report.standardDeviation, report.f0})
        QVERIFY(!std::isnan(value));
    for (const TauRow& row : report.rows) {
        for (const Estimate& estimate : row.estimates) {
            QVERIFY(estimate.terms > 0);
            QVERIFY(std::isfinite(estimate.value) && std::isfinite(estimate.low) &&
                    std::isfinite(estimate.high) && std::isfinite(estimate.edf));
        }
    }
}

void TestAnalysis::ConstantSignal()
{
    const std::vector<double> data(1000, 10e6);
    const Report report = Analyze(data, 0.025, Options{});
    QVERIFY(report.rows.size() >= 6);
    QCOMPARE(report.standardDeviation, 0.0);
    for (const TauRow& row : report.rows) {
        for (const Estimate& estimate : row.estimates) {
            QVERIFY(estimate.terms > 0);
            QCOMPARE(estimate.value, 0.0);
            QCOMPARE(estimate.low, 0.0);
            QCOMPARE(estimate.high, 0.0);
            QVERIFY(!std::isnan(estimate.edf));
        }
        QVERIFY(!std::isnan(row.noiseStatistic));
    }
}

// Two stretches of 9 with a gap between: each is a series of its own, so
// the terms and the squares are those of the 9-point set twice over.
void TestAnalysis::GapsSplitTheTerms()
{
    std::vector<double> twice = NinePoints();
    twice.push_back(Gap);
    twice.push_back(Gap);
    for (const double value : NinePoints())
        twice.push_back(value);
    const Report once = AnalyzeSet(NinePoints(), {1, 2});
    const Report split = AnalyzeSet(twice, {1, 2});
    QCOMPARE(split.stretches, 2);
    QCOMPARE(split.readings, 18);
    for (const std::int64_t factor : {1, 2}) {
        for (const Deviation deviation : CombinedDeviations) {
            const Estimate& a = (*RowAt(once, factor))[deviation];
            const Estimate& b = (*RowAt(split, factor))[deviation];
            QCOMPARE(b.terms, 2 * a.terms);
            QVERIFY(std::abs(b.value - a.value) <= 1e-12 * a.value);
        }
    }
}

// A drift of 2 Hz a reading with a pause in it: joined across the pause the
// Allan deviation would see the jump; with the gap it sees only the drift,
// whose first differences are all 2 Hz: ADEV(1) = 2 / sqrt(2).
void TestAnalysis::GapIsNotJoined()
{
    std::vector<double> data;
    for (int i = 0; i < 400; ++i)
        data.push_back(1e6 + 2.0 * i);
    for (int i = 0; i < 400; ++i)
        data.push_back(Gap);
    for (int i = 800; i < 1200; ++i)
        data.push_back(1e6 + 2.0 * i);
    Options options;
    options.nominal = 1e6;
    const Report report = Analyze(data, 0.025, options);
    QVERIFY(!report.rows.empty());
    const TauRow& first = report.rows.front();
    QCOMPARE(first.factor, 1);
    QCOMPARE(first[Deviation::Oadev].terms, 2 * 399);
    QVERIFY(std::abs(Hertz(report, first[Deviation::Oadev].value) - std::sqrt(2.0)) < 1e-9);
    QVERIFY(std::abs(Hertz(report, first[Deviation::Adev].value) - std::sqrt(2.0)) < 1e-9);
}

// The same run as counts (0 and out-of-range counts are gaps) and as hertz
// (NaN gaps) gives the same report.
void TestAnalysis::CountsAndHertzAgree()
{
    std::vector<Count> counts;
    std::vector<double> hertz;
    std::uint32_t state = 12345;
    for (int i = 0; i < 5000; ++i) {
        state = state * 1103515245u + 12345u;
        Count count = 500'000 + (state >> 16) % 7;
        if (i % 97 == 3)
            count = 0;
        if (i % 211 == 5)
            count = 1'000'000;
        counts.push_back(count);
        hertz.push_back(IsValidReading(count) ? static_cast<double>(count) : Gap);
    }
    const Report a = Analyze(counts, 0.025, Options{});
    const Report b = Analyze(hertz, 0.025, Options{});
    QCOMPARE(a.rows.size(), b.rows.size());
    QCOMPARE(a.readings, b.readings);
    QCOMPARE(a.stretches, b.stretches);
    for (std::size_t r = 0; r < a.rows.size(); ++r) {
        QCOMPARE(a.rows[r].noise, b.rows[r].noise);
        for (const Deviation deviation : CombinedDeviations) {
            QCOMPARE(a.rows[r][deviation].terms, b.rows[r][deviation].terms);
            QCOMPARE(a.rows[r][deviation].value, b.rows[r][deviation].value);
        }
    }
}

void TestAnalysis::SpacedTausStopAtEightAverages_data()
{
    QTest::addColumn<int>("spacing");
    QTest::addColumn<std::vector<std::int64_t>>("factors");
    QTest::newRow("octave") << static_cast<int>(TauSpacing::Octave)
                            << std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 64};
    QTest::newRow("decade") << static_cast<int>(TauSpacing::Decade)
                            << std::vector<std::int64_t>{1, 2, 5, 10, 20, 50, 100};
}

// 1000 readings: 8 averages of 125 slots; 128 would leave 7, 200 five.
void TestAnalysis::SpacedTausStopAtEightAverages()
{
    QFETCH(int, spacing);
    QFETCH(std::vector<std::int64_t>, factors);
    Options options;
    options.taus.spacing = static_cast<TauSpacing>(spacing);
    const Report report = Analyze(ThousandPoints(), 1, options);
    std::vector<std::int64_t> got;
    for (const TauRow& row : report.rows) {
        got.push_back(row.factor);
        QVERIFY(row.averages >= MinimumAverages);
    }
    QCOMPARE(got, factors);

    options.taus.spacing = TauSpacing::All;
    const Report all = Analyze(ThousandPoints(), 1, options);
    QCOMPARE(static_cast<qint64>(all.rows.size()), 125);
    QCOMPARE(all.rows.back().factor, 125);
}

// White noise (the 1000 points): every interval holds its deviation, is
// wider with fewer terms, and wider at 95 % than at 68.3 %.
void TestAnalysis::IntervalsBracketTheDeviation()
{
    Options options;
    options.nominal = 1;
    const Report narrow = Analyze(ThousandPoints(), 1, options);
    options.confidence = 0.95;
    const Report wide = Analyze(ThousandPoints(), 1, options);
    QCOMPARE(narrow.rows.front().noise, Noise::WhiteFm);
    QCOMPARE(narrow.rows.front().noiseMethod, NoiseMethod::Lag1Autocorrelation);
    for (std::size_t r = 0; r < narrow.rows.size(); ++r) {
        for (const Deviation deviation : CombinedDeviations) {
            const Estimate& a = narrow.rows[r][deviation];
            const Estimate& b = wide.rows[r][deviation];
            QVERIFY(a.low < a.value && a.value < a.high);
            QVERIFY(b.low < a.low && a.high < b.high);
            if (r > 0) {
                const Estimate& before = narrow.rows[r - 1][deviation];
                QVERIFY(a.high / a.low > before.high / before.low);
            }
        }
    }
}

void TestAnalysis::OadevOfKnownSeries_data()
{
    QTest::addColumn<std::vector<double>>("data");
    QTest::addColumn<Expected>("oadev");
    QTest::addColumn<std::int64_t>("termsAtOne");
    QTest::addColumn<double>("tolerance"); // relative; absolute where 0 is expected

    // By hand: differences 1, 2, 4 give 21 / (2 * 3); at tau 2 the averages
    // 1.5 and 6 give 4.5^2 / 2.
    QTest::newRow("four readings by hand")
        << std::vector<double>{1, 2, 4, 8} << Expected{{1, std::sqrt(3.5)}, {2, std::sqrt(10.125)}}
        << std::int64_t{3} << 1e-13;
    QTest::newRow("alternating") << Generate(100, [](int i) { return i % 2 ? 4999.0 : 5001.0; })
                                 << Expected{{1, std::sqrt(2.0)}, {2, 0}, {10, 0}, {50, 0}}
                                 << std::int64_t{99} << 1e-12;
    QTest::newRow("linear drift") << Generate(1000, [](int i) { return 1000.0 + 0.5 * i; })
                                  << DriftOadev(0.5) << std::int64_t{999} << 1e-12;
    // Naive sums of squares of values near 1e6 would keep none of this.
    QTest::newRow("tiny drift on a large offset")
        << Generate(1000, [](int i) { return 1e6 + 1e-6 * i; }) << DriftOadev(1e-6)
        << std::int64_t{999} << 1e-6;
    // Estimates from 200,000 readings: about 1.3 % scatter at tau 100.
    QTest::newRow("white noise") << WhiteNoise(200'000, 5000.0, 2.0, 1) << WhiteNoiseOadev(2.0)
                                 << std::int64_t{199'999} << 0.05;
    QTest::newRow("white noise of 1e-4 on 1e6")
        << WhiteNoise(200'000, 1e6, 1e-4, 2) << WhiteNoiseOadev(1e-4) << std::int64_t{199'999}
        << 0.05;
    // Stretches of 5, 1 and 4 readings: at tau 1 differences within each,
    // 4 + 0 + 3 terms whose squares are 4 * 4 + 3 * 1; at tau 2 the averages
    // are equal within each stretch.
    QTest::newRow("stretches sum their terms")
        << std::vector<double>{10, 12, 10, 12, 10, Gap, 99, Gap, 20, 21, 20, 21}
        << Expected{{1, std::sqrt(19.0 / 14.0)}, {2, 0}} << std::int64_t{7} << 1e-12;
}

// OADEV in hertz, f0 the mean as the logger has it, on series whose values
// are known in closed form.
void TestAnalysis::OadevOfKnownSeries()
{
    QFETCH(std::vector<double>, data);
    QFETCH(Expected, oadev);
    QFETCH(std::int64_t, termsAtOne);
    QFETCH(double, tolerance);
    Options options;
    for (const auto& point : oadev)
        options.taus.factors.push_back(point.first);
    options.taus.spacing = TauSpacing::List;
    const Report report = Analyze(data, 0.025, options);
    QCOMPARE((*RowAt(report, 1))[Deviation::Oadev].terms, termsAtOne);
    for (const auto& [factor, expected] : oadev) {
        const TauRow* row = RowAt(report, factor);
        QVERIFY2(row != nullptr, qPrintable(QString::number(factor)));
        const double actual = Hertz(report, (*row)[Deviation::Oadev].value);
        const double limit = expected == 0 ? 1e-9 : tolerance * expected;
        QVERIFY2(std::abs(actual - expected) <= limit,
                 qPrintable(QStringLiteral("m %1: %2, expected %3")
                                .arg(QString::number(factor), QString::number(actual, 'g', 17),
                                     QString::number(expected, 'g', 17))));
    }
}

void TestAnalysis::SameWhateverTheThreads_data()
{
    QTest::addColumn<int>("spacing");
    QTest::addColumn<int>("threads");
    const std::vector<std::pair<const char*, TauSpacing>> spacings{
        {"octave", TauSpacing::Octave}, {"every factor", TauSpacing::All}};
    for (const auto& [name, spacing] : spacings) {
        for (const int threads : {2, 3, 16}) {
            QTest::addRow("%s, %d threads", name, threads) << int(spacing) << threads;
        }
    }
}

// The factors' passes are shared out over the threads, the small factors'
// averages in parts of their own: every sum is still added in one order, so
// that the report is the same to the last bit on any number of threads.
void TestAnalysis::SameWhateverTheThreads()
{
    QFETCH(int, spacing);
    QFETCH(int, threads);
    std::vector<double> data = WhiteNoise(3000, 1e5, 2.0, 11);
    for (int i = 0; i < 3000; i += 577)
        data[static_cast<std::size_t>(i)] = Gap;
    Options options;
    options.taus = {static_cast<TauSpacing>(spacing), {}};
    options.threads = 1;
    const Report one = Analyze(data, 0.025, options);
    options.threads = threads;
    const Report many = Analyze(data, 0.025, options);
    QVERIFY(one.rows.size() > 8);
    QCOMPARE(many.rows.size(), one.rows.size());
    for (std::size_t r = 0; r < one.rows.size(); ++r) {
        const TauRow& a = one.rows[r];
        const TauRow& b = many.rows[r];
        QCOMPARE(b.factor, a.factor);
        QCOMPARE(b.noise, a.noise);
        QVERIFY(b.noiseStatistic == a.noiseStatistic);
        for (const Deviation deviation : CombinedDeviations) {
            QCOMPARE(b[deviation].terms, a[deviation].terms);
            QVERIFY2(b[deviation].value == a[deviation].value &&
                         b[deviation].low == a[deviation].low &&
                         b[deviation].high == a[deviation].high,
                     qPrintable(QStringLiteral("%1 at m = %2")
                                    .arg(DeviationShortName(deviation))
                                    .arg(a.factor)));
        }
    }
}

QTEST_APPLESS_MAIN(TestAnalysis)
#include "tst_analysis.moc"
