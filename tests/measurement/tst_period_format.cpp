// SPDX-License-Identifier: MIT
#include "period_format.h"

#include <QLocale>
#include <QTest>

using namespace freqcounter;

// Pins the period text digit by digit: a count goes through PeriodOf and then FormatPeriod, while
// a second table hands raw doubles straight to FormatPeriod to reach values, such as negatives,
// that no count gives. Qt Test fills each table from the slot with the same name plus _data before
// running the test, so column names and types must match the QFETCH lines. The tests share no
// members, but the default locale, which one of them changes, is process-wide.
class TestPeriodFormat : public QObject
{
    Q_OBJECT

private slots:
    void periodOfCount_data();
    void periodOfCount();
    void formatsPattern_data();
    void formatsPattern();
    void ignoresLocale();
    void unitText();
};

void TestPeriodFormat::periodOfCount_data()
{
    // Each cell must have its column's exact type, hence the u suffix on the counts.
    QTest::addColumn<uint>("count");
    QTest::addColumn<bool>("micro");
    QTest::addColumn<QString>("text");

    QTest::newRow("1 Hz in uS") << 1u << true << "1000000.00000";
    QTest::newRow("1 Hz in mS") << 1u << false << "1000.00000";
    QTest::newRow("3 Hz in uS, repeating") << 3u << true << "333333.33333";
    QTest::newRow("3 Hz in mS, repeating") << 3u << false << "333.33333";
    QTest::newRow("7 Hz in uS, rounds up") << 7u << true << "142857.14286";
    QTest::newRow("7 Hz in mS, rounds up") << 7u << false << "142.85714";
    QTest::newRow("1000 Hz in uS") << 1000u << true << "1000.00000";
    QTest::newRow("1000 Hz in mS") << 1000u << false << "1.00000";
    QTest::newRow("100000 Hz in uS") << 100000u << true << "10.00000";
    QTest::newRow("100000 Hz in mS") << 100000u << false << "0.01000";
    QTest::newRow("999998 Hz in uS, rounds to 1") << 999998u << true << "1.00000";
    QTest::newRow("999998 Hz in mS") << 999998u << false << "0.00100";
    // Quotients that land on a tie between two five-decimal results.
    QTest::newRow("512000 Hz in uS, exact tie 1.953125") << 512000u << true << "1.95313";
    // 1000000 / 4096 is exactly 244.140625 in binary too, so rounding half to even would give
    // 244.14062; the expected text takes the tie away from zero.
    QTest::newRow("4096 Hz in uS, exact tie 244.140625") << 4096u << true << "244.14063";
    QTest::newRow("64000 Hz in mS, exact tie 0.015625") << 64000u << false << "0.01563";
    QTest::newRow("320000 Hz in mS, nearest tie 0.003125") << 320000u << false << "0.00313";
    QTest::newRow("800000 Hz in mS, exact in five decimals") << 800000u << false << "0.00125";
}

void TestPeriodFormat::periodOfCount()
{
    QFETCH(uint, count);
    QFETCH(bool, micro);
    QFETCH(QString, text);

    QCOMPARE(FormatPeriod(PeriodOf(count, micro)), text);
}

void TestPeriodFormat::formatsPattern_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("zero keeps one leading digit") << 0.0 << "0.00000";
    QTest::newRow("below the last decimal rounds to zero") << 0.000004 << "0.00000";
    QTest::newRow("rounds up into the last decimal") << 0.000006 << "0.00001";
    QTest::newRow("carry through every digit") << 9.999996 << "10.00000";
    QTest::newRow("large, no grouping or exponent") << 1234567.0 << "1234567.00000";
    // 1e20 is past the 64-bit integer range, so a formatter that scales into such an integer would
    // overflow here.
    QTest::newRow("huge, still no exponent") << 1e20 << "100000000000000000000.00000";
    QTest::newRow("tie below one rounds away") << 0.5e-5 << "0.00001";
    // Away from zero, not upward: rounding half up would give -1.95312.
    QTest::newRow("negative tie rounds away") << -1.953125 << "-1.95313";
}

void TestPeriodFormat::formatsPattern()
{
    QFETCH(double, value);
    QFETCH(QString, text);

    QCOMPARE(FormatPeriod(value), text);
}

void TestPeriodFormat::ignoresLocale()
{
    // A German or French desktop writes a decimal comma and groups thousands;
    // the readout keeps the pattern's own point and no grouping.
    const QLocale previous;
    // Seven digits are enough to show grouping, and hi_IN would group them differently, as
    // 10,00,000.
    for (const char* name : {"de_DE", "fr_FR", "hi_IN"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        QCOMPARE(FormatPeriod(PeriodOf(1, true)), QStringLiteral("1000000.00000"));
    }
    QLocale::setDefault(previous);
}

void TestPeriodFormat::unitText()
{
    // true means uS here as in PeriodOf, so one flag can drive both number and label.
    QCOMPARE(UnitText(true), QStringLiteral("uS"));
    QCOMPARE(UnitText(false), QStringLiteral("mS"));
}

QTEST_GUILESS_MAIN(TestPeriodFormat)
#include "tst_period_format.moc"
