// SPDX-License-Identifier: MIT
#include "view_session.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace freqcounter::viewer;

class TestViewSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void aViewReadsBackAsWritten_data();
    void aViewReadsBackAsWritten();
    void whatIsNoViewIsSaid_data();
    void whatIsNoViewIsSaid();
    void aViewThatCannotBeWrittenIsSaid();
    void aViewKeepsNoCredentials();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

void TestViewSession::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath(QStringLiteral("view.json"));
}

void TestViewSession::aViewReadsBackAsWritten_data()
{
    QTest::addColumn<ViewSession>("view");
    ViewSession files;
    files.files = {QStringLiteral("/runs/a.csv"), QStringLiteral("/runs/b c.csv")};
    files.shown = {true, false};
    files.following = false;
    files.from = 1797000000.25;
    files.to = 1797003600.5;
    files.deviation = Deviation::Mdev;
    files.hertz = true;
    QTest::newRow("two files, one hidden, a range, MDEV in hertz") << files;
    ViewSession ports;
    ports.ports = {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("COM3")};
    ports.shown = {true, true};
    QTest::newRow("two ports, following, OADEV fractional") << ports;
    ViewSession series;
    series.influx = QStringLiteral("http://127.0.0.1:8086/query?db=lab&rp=week");
    series.series = {{QStringLiteral("counter"), QStringLiteral("bench 1")},
                     {QStringLiteral("site"), QStringLiteral("b=2")}};
    series.shown = {false, true};
    QTest::newRow("two series of a server, one hidden") << series;
    ViewSession both = series;
    both.files = {QStringLiteral("/runs/a.csv")};
    both.shown = {true, true, false};
    QTest::newRow("a file and two series") << both;
    ViewSession analyses = files;
    analyses.deviation = Deviation::Theo1;
    analyses.plots = {QStringLiteral("dynamic"), QStringLiteral("spectrum")};
    analyses.drift = true;
    analyses.driftModel = freqcounter::stability::DriftModel::Log;
    QTest::newRow("THEO1, the dynamic deviation and the spectrum, log drift") << analyses;
    ViewSession noDrift = analyses;
    noDrift.drift = false;
    noDrift.plots = {QStringLiteral("histogram")};
    noDrift.deviation = Deviation::TieRms;
    QTest::newRow("TIE rms, the histogram, no drift") << noDrift;
}

void TestViewSession::aViewReadsBackAsWritten()
{
    QFETCH(ViewSession, view);
    QString error;
    QVERIFY2(WriteViewSession(m_path, view, &error), qPrintable(error));
    ViewSession read;
    QVERIFY2(ReadViewSession(m_path, &read, &error), qPrintable(error));
    QCOMPARE(read.files, view.files);
    QCOMPARE(read.ports, view.ports);
    QCOMPARE(read.influx, view.influx);
    QCOMPARE(read.series, view.series);
    QCOMPARE(read.shown, view.shown);
    QCOMPARE(read.following, view.following);
    if (!view.following) {
        QCOMPARE(read.from, view.from);
        QCOMPARE(read.to, view.to);
    }
    QVERIFY(read.deviation == view.deviation);
    QCOMPARE(read.hertz, view.hertz);
    QCOMPARE(read.plots, view.plots);
    QCOMPARE(read.drift, view.drift);
    if (view.drift)
        QVERIFY(read.driftModel == view.driftModel);
}

void TestViewSession::whatIsNoViewIsSaid_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("said");
    const QByteArray head = R"("format": "freqcounter-view session", "version": 1)";
    QTest::newRow("not JSON") << QByteArray("time,count\n") << "is no view of freqcounter-view";
    QTest::newRow("a list") << QByteArray("[1, 2]") << "not a JSON object";
    QTest::newRow("another program's JSON")
        << QByteArray(R"({"files": ["a.csv"]})") << "it is no view of freqcounter-view";
    QTest::newRow("another version")
        << QByteArray(R"({"format": "freqcounter-view session", "version": 9, "files": ["a"]})")
        << "another version";
    QTest::newRow("no sources") << "{" + head + "}"
                                << "names no files, ports or series";
    QTest::newRow("files and ports") << "{" + head + R"(, "files": ["a.csv"], "ports": ["COM1"]})"
                                     << "ports with files or series";
    QTest::newRow("series and ports")
        << "{" + head +
               R"(, "ports": ["COM1"], "influx": "http://127.0.0.1:8086/query?db=lab", "series": ["a=b"]})"
        << "ports with files or series";
    QTest::newRow("series without a server") << "{" + head + R"(, "series": ["a=b"]})"
                                             << "its influx URL needs an http";
    QTest::newRow("a password in the server's URL")
        << "{" + head +
               R"(, "influx": "http://me:secret@127.0.0.1:8086/query?db=lab", "series": ["a=b"]})"
        << "no user name or password";
    QTest::newRow("a password in the server's query")
        << "{" + head +
               R"(, "influx": "http://127.0.0.1:8086/query?db=lab&u=me&p=secret", "series": ["a=b"]})"
        << "no user name or password";
    QTest::newRow("a series that is no tag")
        << "{" + head + R"(, "influx": "http://127.0.0.1:8086/query?db=lab", "series": ["plain"]})"
        << "'plain' is no TAG=VALUE";
    QTest::newRow("a series twice")
        << "{" + head +
               R"(, "influx": "http://127.0.0.1:8086/query?db=lab", "series": ["a=b", "a=b"]})"
        << "given twice";
    QTest::newRow("a file that is no name") << "{" + head + R"(, "files": [3]})"
                                            << "not lists of names";
    QTest::newRow("a range backwards")
        << "{" + head + R"(, "files": ["a.csv"], "time_range": [5, 1]})"
        << "time_range";
    QTest::newRow("an unknown deviation")
        << "{" + head + R"(, "files": ["a.csv"], "deviation": "XDEV"})"
        << "'XDEV'";
    QTest::newRow("an unknown plot")
        << "{" + head + R"(, "files": ["a.csv"], "plots": ["waterfall"]})"
        << "its plots are not some of histogram, phase, dynamic, spectrum";
    QTest::newRow("an unknown drift") << "{" + head + R"(, "files": ["a.csv"], "drift": "cubic"})"
                                      << "its drift is none of";
    QTest::newRow("an unknown unit") << "{" + head + R"(, "files": ["a.csv"], "unit": "ppm"})"
                                     << "'ppm'";
    QTest::newRow("no such file") << QByteArray() << "cannot read";
}

void TestViewSession::whatIsNoViewIsSaid()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, said);
    if (!content.isEmpty()) {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    ViewSession read;
    QString error;
    QVERIFY(!ReadViewSession(m_path, &read, &error));
    QVERIFY2(error.contains(m_path) && error.contains(said), qPrintable(error));
}

void TestViewSession::aViewThatCannotBeWrittenIsSaid()
{
    ViewSession view;
    view.files = {QStringLiteral("a.csv")};
    const QString path = m_dir->filePath(QStringLiteral("missing/view.json"));
    QString error;
    QVERIFY(!WriteViewSession(path, view, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
}

// A URL with credentials in it (never one ReadQueryUrl makes) is written without them.
void TestViewSession::aViewKeepsNoCredentials()
{
    ViewSession view;
    view.influx = QStringLiteral("http://me:secret@127.0.0.1:8086/query?db=lab");
    view.series = {{QStringLiteral("counter"), QStringLiteral("a")}};
    QString error;
    QVERIFY2(WriteViewSession(m_path, view, &error), qPrintable(error));
    QFile file(m_path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(!text.contains("secret") && !text.contains("me@") && text.contains("127.0.0.1:8086"),
             text.constData());
}

QTEST_APPLESS_MAIN(TestViewSession)
#include "tst_view_session.moc"
