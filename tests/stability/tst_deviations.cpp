// SPDX-License-Identifier: MIT
// The table of deviations: one row each, names that tell them apart, and the
// names every report and option takes from it.
#include "deviations.h"
#include "extended.h"

#include <QSet>
#include <QTest>

using namespace freqcounter::stability;

class TestDeviations : public QObject
{
    Q_OBJECT

private slots:
    void NamesAreUnique();
    void NamesComeFromTheTable();
    void AllMeansEveryRow();
};

void TestDeviations::NamesAreUnique()
{
    QSet<QString> names;
    QSet<QString> shortNames;
    for (const DeviationRow& row : DeviationRows) {
        const QString name = QString::fromLatin1(row.name.data(), qsizetype(row.name.size()));
        QCOMPARE(name, name.toLower());
        names.insert(name);
        shortNames.insert(
            QString::fromLatin1(row.shortName.data(), qsizetype(row.shortName.size())));
        QVERIFY(!row.longName.empty() && !row.about.terms.empty() && !row.about.value.empty() &&
                !row.about.edf.empty() && !row.about.taus.empty());
        QVERIFY(row.unit.empty() || row.unit == "s");
        QVERIFY(row.edf != nullptr);
    }
    QCOMPARE(names.size(), qsizetype(DeviationRows.size()));
    QCOMPARE(shortNames.size(), qsizetype(DeviationRows.size()));
}

void TestDeviations::NamesComeFromTheTable()
{
    QCOMPARE(DeviationName(Deviation::Totdev), QStringLiteral("totdev"));
    QCOMPARE(DeviationShortName(Deviation::Oadev), QStringLiteral("OADEV"));
    QCOMPARE(DeviationName(Deviation::TheoBr), QStringLiteral("theobr"));
    QCOMPARE(RowOf(Deviation::Ttot).unit, std::string_view("s"));
    QCOMPARE(RowOf(Deviation::Tdev).unit, std::string_view("s"));
    QCOMPARE(RowOf(Deviation::Mdev).family, Family::CombinedPass);
    QCOMPARE(RowOf(Deviation::Mtie).family, Family::Stretch);
}

void TestDeviations::AllMeansEveryRow()
{
    std::vector<Deviation> choice;
    QString error;
    QVERIFY(ParseDeviationChoice(QStringLiteral("all"), &choice, &error));
    QCOMPARE(choice.size(), DeviationRows.size());
    for (const DeviationRow& row : DeviationRows) {
        std::vector<Deviation> one;
        QVERIFY(ParseDeviationChoice(
            QString::fromLatin1(row.name.data(), qsizetype(row.name.size())), &one, &error));
        QCOMPARE(one, std::vector<Deviation>{row.deviation});
    }
}

QTEST_APPLESS_MAIN(TestDeviations)
#include "tst_deviations.moc"
