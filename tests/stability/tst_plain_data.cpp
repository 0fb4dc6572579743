// SPDX-License-Identifier: MIT
// Plain data files: the published test sets read as fractional frequency
// give the engine's deviations, with every digit of a small y; the lines a
// file may hold (columns, comments, blanks, gaps, stretch blocks) and those
// it may not, refused with the file and line.
#include "plain_data.h"
#include "published_sets.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace freqcounter::stability;
using freqcounter::test::NinePoints;
using freqcounter::test::ThousandPoints;

namespace {

constexpr double Gap = std::numeric_limits<double>::quiet_NaN();

QByteArray OneALine(const std::vector<double>& values, double scale = 1)
{
    QByteArray text;
    for (const double value : values)
        text += QByteArray::number(value * scale, 'g', 17) + '\n';
    return text;
}

// NaN and NaN are the same slot; values to their last few bits.
bool SameSlots(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::isnan(a[i]) != std::isnan(b[i]) ||
            (!std::isnan(a[i]) && std::abs(a[i] - b[i]) > 1e-12 * std::abs(b[i])))
            return false;
    }
    return true;
}

QByteArray Show(const std::vector<double>& grid)
{
    QByteArray text;
    for (const double slot : grid)
        text += QByteArray::number(slot, 'g', 17) + ' ';
    return text;
}

} // namespace

class TestPlainData : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void PublishedSetsAsTheEngineGivesThem_data();
    void PublishedSetsAsTheEngineGivesThem();
    void SmallFractionalKeepsItsDigits();
    void Lines_data();
    void Lines();
    void StretchBlocksAreReadApart();
    void StretchStartSetsTheGap_data();
    void StretchStartSetsTheGap();
    void FilesAreStretchesOfTheirOwn();
    void Refused_data();
    void Refused();

private:
    QString Write(const QString& name, const QByteArray& text);
    std::unique_ptr<QTemporaryDir> m_folder;
};

void TestPlainData::init()
{
    m_folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_folder->isValid());
}

QString TestPlainData::Write(const QString& name, const QByteArray& text)
{
    QFile file(m_folder->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return {};
    return file.fileName();
}

void TestPlainData::PublishedSetsAsTheEngineGivesThem_data()
{
    QTest::addColumn<bool>("thousand");
    QTest::addColumn<int>("deviation");
    QTest::addColumn<qint64>("factor");
    QTest::addColumn<double>("published");
    QTest::addColumn<double>("unit"); // of the last digit published
    QTest::newRow("9 oadev 2") << false << int(Deviation::Oadev) << qint64{2} << 85.95287 << 1e-5;
    QTest::newRow("9 totdev 2") << false << int(Deviation::Totdev) << qint64{2} << 93.90379 << 1e-5;
    QTest::newRow("9 tdev 2") << false << int(Deviation::Tdev) << qint64{2} << 86.35831 << 1e-5;
    QTest::newRow("1000 adev 100")
        << true << int(Deviation::Adev) << qint64{100} << 3.897804e-02 << 1e-8;
    QTest::newRow("1000 mdev 10") << true << int(Deviation::Mdev) << qint64{10} << 6.172376e-02
                                  << 1e-8;
    QTest::newRow("1000 ohdev 100")
        << true << int(Deviation::Ohdev) << qint64{100} << 3.237638e-02 << 1e-8;
}

// The sets as a counter's program writes them, one y a line, read with
// --input fractional: every deviation at every factor is the engine's on the
// data themselves (the published tests' own route), and the published value.
void TestPlainData::PublishedSetsAsTheEngineGivesThem()
{
    QFETCH(bool, thousand);
    QFETCH(int, deviation);
    QFETCH(qint64, factor);
    QFETCH(double, published);
    QFETCH(double, unit);
    const std::vector<double> set = thousand ? ThousandPoints() : NinePoints();
    Options options;
    options.taus = {TauSpacing::List, thousand ? std::vector<std::int64_t>{1, 10, 100}
                                               : std::vector<std::int64_t>{1, 2}};
    PlainData data;
    data.input = PlainInput::Fractional;
    QString error;
    QVERIFY2(ReadPlainData(Write(QStringLiteral("set.txt"), OneALine(set)), &data, &error),
             qPrintable(error));
    const Report read = AnalyzePlainData(data, options);
    Options engineOptions = options;
    engineOptions.nominal = 1;
    const Report engine = Analyze(set, 1, engineOptions);
    QVERIFY(read.tau0Given && read.fractional);
    QCOMPARE(read.tau0, 1.0);
    QCOMPARE(read.rows.size(), engine.rows.size());
    for (std::size_t i = 0; i < read.rows.size(); ++i) {
        for (const Deviation kind : CombinedDeviations) {
            const Estimate& a = read.rows[i][kind];
            const Estimate& b = engine.rows[i][kind];
            QCOMPARE(a.terms, b.terms);
            QVERIFY2(std::abs(a.value - b.value) <= 1e-13 * b.value,
                     qPrintable(QStringLiteral("%1 at m %2: %3 against %4")
                                    .arg(DeviationName(kind))
                                    .arg(read.rows[i].factor)
                                    .arg(a.value, 0, 'g', 17)
                                    .arg(b.value, 0, 'g', 17)));
            QCOMPARE(a.edf, b.edf);
        }
    }
    const auto row = std::find_if(read.rows.begin(), read.rows.end(),
                                  [&](const TauRow& r) { return r.factor == factor; });
    QVERIFY(row != read.rows.end());
    const double value = (*row)[static_cast<Deviation>(deviation)].value;
    QVERIFY2(std::abs(value - published) <= unit / 2, qPrintable(QString::number(value, 'g', 10)));
}

// A y of 1e-13 keeps its digits: through 1 + y in hertz only three would be
// left of the deviation's seven.
void TestPlainData::SmallFractionalKeepsItsDigits()
{
    PlainData data;
    data.input = PlainInput::Fractional;
    QString error;
    QVERIFY2(ReadPlainData(Write(QStringLiteral("small.txt"), OneALine(ThousandPoints(), 1e-12)),
                           &data, &error),
             qPrintable(error));
    Options options;
    options.taus = {TauSpacing::List, {1, 10, 100}};
    const Report report = AnalyzePlainData(data, options);
    QCOMPARE(report.rows.size(), std::size_t{3});
    QCOMPARE(QString::number(report.rows[0][Deviation::Oadev].value, 'e', 6),
             QStringLiteral("2.922319e-13"));
    QCOMPARE(QString::number(report.rows[1][Deviation::Oadev].value, 'e', 6),
             QStringLiteral("9.159953e-14"));
    QCOMPARE(QString::number(report.rows[2][Deviation::Totdev].value, 'e', 6),
             QStringLiteral("3.406530e-14"));
    QCOMPARE(QString::number(report.standardDeviation, 'e', 6), QStringLiteral("2.884664e-13"));
    // --nominal scales the hertz columns only: y is y whatever the oscillator.
    options.nominal = 10e6;
    const Report scaled = AnalyzePlainData(data, options);
    QCOMPARE(scaled.f0, 10e6);
    QCOMPARE(scaled.rows[1][Deviation::Oadev].value, report.rows[1][Deviation::Oadev].value);
    QCOMPARE(Hertz(scaled, scaled.rows[1][Deviation::Oadev].value),
             report.rows[1][Deviation::Oadev].value * 10e6);
}

void TestPlainData::Lines_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<double>("tau0");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::vector<double>>("grid");
    QTest::addColumn<qint64>("gaps");
    const int frequency = int(PlainInput::Frequency);
    const int fractional = int(PlainInput::Fractional);
    const int phase = int(PlainInput::Phase);
    QTest::newRow("one a line") << frequency << 1.0 << QByteArray("10\n10.5\n9.75\n")
                                << std::vector<double>{10, 10.5, 9.75} << qint64{0};
    QTest::newRow("last of columns")
        << frequency << 1.0
        << QByteArray("2027-01-05 12:00:00 10\n2027-01-05,12:00:01,10.5\n3\t4\t9.75\r\n")
        << std::vector<double>{10, 10.5, 9.75} << qint64{0};
    QTest::newRow("comments and blank lines")
        << frequency << 1.0 << QByteArray("# from a counter\n\n10\n   \n# 5\n10.5\n")
        << std::vector<double>{10, 10.5} << qint64{0};
    QTest::newRow("byte order mark") << frequency << 1.0
                                     << QByteArray("\xEF\xBB\xBF"
                                                   "10\n11\n")
                                     << std::vector<double>{10, 11} << qint64{0};
    QTest::newRow("no newline at the end")
        << frequency << 1.0 << QByteArray("10\n10.5") << std::vector<double>{10, 10.5} << qint64{0};
    QTest::newRow("frequency 0 and nan are gaps")
        << frequency << 1.0 << QByteArray("10\n0\n10.5\nnan\n9\n")
        << std::vector<double>{10, Gap, 10.5, Gap, 9} << qint64{2};
    QTest::newRow("fractional 0 is a value, nan a gap")
        << fractional << 1.0 << QByteArray("1e-12\n0\n-2.5e-12\nNaN\n+3e-12\n")
        << std::vector<double>{1e-12, 0, -2.5e-12, Gap, 3e-12} << qint64{1};
    QTest::newRow("nan as printf writes it")
        << fractional << 1.0 << QByteArray("1\n-nan\nNAN\n+nan\n2\n")
        << std::vector<double>{1, Gap, Gap, Gap, 2} << qint64{3};
    QTest::newRow("phase differenced over tau0")
        << phase << 0.5 << QByteArray("0\n1e-9\n3e-9\n2e-9\n")
        << std::vector<double>{2e-9, 4e-9, -2e-9} << qint64{0};
    // A phase unknown leaves both frequencies it ends unknown.
    QTest::newRow("phase nan") << phase << 1.0 << QByteArray("0\n1\nnan\n4\n6\n")
                               << std::vector<double>{1, Gap, Gap, 2} << qint64{1};
}

void TestPlainData::Lines()
{
    QFETCH(int, input);
    QFETCH(double, tau0);
    QFETCH(QByteArray, text);
    QFETCH(std::vector<double>, grid);
    QFETCH(qint64, gaps);
    PlainData data;
    data.input = static_cast<PlainInput>(input);
    data.tau0 = tau0;
    QString error;
    QVERIFY2(ReadPlainData(Write(QStringLiteral("data.txt"), text), &data, &error),
             qPrintable(error));
    QVERIFY2(SameSlots(data.grid, grid), Show(data.grid).constData());
    QCOMPARE(data.gaps, gaps);
}

// The logger's phase export writes each gap-free stretch as a block whose
// phase starts again at 0, headed by its first slot and its number of phase
// values: read back, the blocks are stretches, and the report is the one of
// the frequencies they came from, gap and all.
void TestPlainData::StretchBlocksAreReadApart()
{
    const std::vector<double> y{3e-9, -1e-9, 2e-9, 5e-9, -4e-9, 1e-9, 2e-9, 0, -3e-9, 1e-9, 4e-9};
    const std::size_t cut = 6; // a gap slot after the sixth
    QByteArray text = "# phase, seconds\n# stretched over two blocks\n#stretch: none\n";
    double x = 0;
    text += "# stretch 1: 0, 7 values\n0\n";
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (i == cut) {
            text += "# stretch 2: 7, 6 values\n0\n";
            x = 0;
        }
        x += y[i] * 0.25;
        text += QByteArray::number(x, 'g', 17) + '\n';
    }
    PlainData data;
    data.input = PlainInput::Phase;
    data.tau0 = 0.25;
    QString error;
    QVERIFY2(ReadPlainData(Write(QStringLiteral("phase.txt"), text), &data, &error),
             qPrintable(error));
    QCOMPARE(data.stretchLines, qint64{2});
    QCOMPARE(data.commentLines, qint64{5});
    std::vector<double> expected(y.begin(), y.begin() + cut);
    expected.push_back(Gap);
    expected.insert(expected.end(), y.begin() + cut, y.end());
    QCOMPARE(data.grid.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        QCOMPARE(std::isnan(data.grid[i]), std::isnan(expected[i]));
        if (!std::isnan(expected[i]))
            QVERIFY(std::abs(data.grid[i] - expected[i]) < 1e-20);
    }
    Options options;
    options.taus = {TauSpacing::List, {1, 2}};
    const Report report = AnalyzePlainData(data, options);
    const Report engine = AnalyzeFractional(expected, 0.25, options);
    QCOMPARE(report.stretches, 2);
    QCOMPARE(report.rows.size(), engine.rows.size());
    for (std::size_t i = 0; i < report.rows.size(); ++i) {
        const Estimate& a = report.rows[i][Deviation::Oadev];
        const Estimate& b = engine.rows[i][Deviation::Oadev];
        QCOMPARE(a.terms, b.terms);
        QVERIFY(std::abs(a.value - b.value) <= 1e-9 * b.value);
    }
}

// A phase block's START places it on the grid: the gap before it is as long
// as the export's, kept as its length however long.
void TestPlainData::StretchStartSetsTheGap_data()
{
    QTest::addColumn<QByteArray>("secondStart");
    QTest::addColumn<qint64>("slotCount");
    QTest::addColumn<qint64>("silences");
    QTest::newRow("right after one gap slot") << QByteArray("4") << qint64{6} << qint64{0};
    QTest::newRow("five gap slots") << QByteArray("8") << qint64{10} << qint64{1};
    QTest::newRow("a silence of 10^12 slots")
        << QByteArray("1000000000000") << qint64{1'000'000'000'002} << qint64{1};
    QTest::newRow("no START to tell") << QByteArray("soon") << qint64{6} << qint64{0};
    QTest::newRow("a START before the end") << QByteArray("1") << qint64{6} << qint64{0};
}

void TestPlainData::StretchStartSetsTheGap()
{
    QFETCH(QByteArray, secondStart);
    QFETCH(qint64, slotCount);
    QFETCH(qint64, silences);
    const QByteArray text =
        "# stretch 1: 0, 4 values\n0\n1e-9\n3e-9\n2e-9\n# stretch 2: " + secondStart +
        ", 3 values\n0\n2e-9\n1e-9\n";
    PlainData data;
    data.input = PlainInput::Phase;
    QString error;
    QVERIFY2(ReadPlainData(Write(QStringLiteral("phase.txt"), text), &data, &error),
             qPrintable(error));
    QCOMPARE(qint64(data.silences.size()), silences);
    QVERIFY(data.grid.size() <= 6);
    const Report report = AnalyzePlainData(data, Options{});
    QCOMPARE(report.slotCount, slotCount);
    QCOMPARE(report.readings, 5);
    QCOMPARE(report.stretches, 2);
}

// Each further file starts a stretch: no difference spans two files.
void TestPlainData::FilesAreStretchesOfTheirOwn()
{
    PlainData data;
    data.input = PlainInput::Phase;
    QString error;
    QVERIFY(ReadPlainData(Write(QStringLiteral("a.txt"), "0\n1\n3\n"), &data, &error));
    QVERIFY(ReadPlainData(Write(QStringLiteral("b.txt"), "100\n104\n"), &data, &error));
    QVERIFY2(SameSlots(data.grid, {1, 2, Gap, 4}), Show(data.grid).constData());
}

void TestPlainData::Refused_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("refusal");
    const int frequency = int(PlainInput::Frequency);
    const int phase = int(PlainInput::Phase);
    QTest::newRow("a word") << frequency << QByteArray("10\n# fine\n\nten\n")
                            << QStringLiteral("data.txt:4: not a number: 'ten'");
    QTest::newRow("a unit after the number")
        << frequency << QByteArray("10\n10.5Hz\n") << QStringLiteral("data.txt:2: not a number");
    QTest::newRow("an empty last column")
        << frequency << QByteArray("1,10,\n") << QStringLiteral("data.txt:1: not a number: ''");
    QTest::newRow("a header") << phase << QByteArray("time,phase\n1,0\n")
                              << QStringLiteral("data.txt:1: not a number: 'phase'");
    QTest::newRow("infinite") << phase << QByteArray("0\ninf\n")
                              << QStringLiteral("data.txt:2: an infinite value");
    QTest::newRow("negative frequency") << frequency << QByteArray("10\n-10\n")
                                        << QStringLiteral("data.txt:2: a frequency below 0 Hz");
    QTest::newRow("the logger's CSV")
        << frequency
        << QByteArray("time,count,frequency_hz,period_ms,valid\n"
                      "2027-01-05T12:00:00.000+00:00,5000,5000,0.2,true\n")
        << QStringLiteral("data.txt:1: a CSV of freqcounter-log, which is read without --input");
    QTest::newRow("binary") << frequency << QByteArray("\x1b[2J\x01\x00\x7f", 8)
                            << QStringLiteral("data.txt:1: not a number: '?[2J????""'");
    QTest::newRow("a sign and a word")
        << frequency << QByteArray("-abc\n") << QStringLiteral("data.txt:1: not a number: '-abc'");
}

// One line, naming the file and the line; nothing half read is analysed.
void TestPlainData::Refused()
{
    QFETCH(int, input);
    QFETCH(QByteArray, text);
    QFETCH(QString, refusal);
    PlainData data;
    data.input = static_cast<PlainInput>(input);
    QString error;
    const QString path = Write(QStringLiteral("data.txt"), text);
    QVERIFY(!ReadPlainData(path, &data, &error));
    QVERIFY2(error.startsWith(m_folder->path()) && error.contains(refusal), qPrintable(error));
    QVERIFY(!error.contains(u'\n'));

    QVERIFY(!ReadPlainData(m_folder->filePath(QStringLiteral("none.txt")), &data, &error));
    QVERIFY2(error.startsWith(QStringLiteral("cannot read ")) &&
                 error.contains(QStringLiteral("none.txt")),
             qPrintable(error));
}

QTEST_APPLESS_MAIN(TestPlainData)
#include "tst_plain_data.moc"
