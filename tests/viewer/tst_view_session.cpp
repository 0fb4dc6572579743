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
    void aViewGivesItsSources_data();
    void aViewGivesItsSources();
    void aViewGivesNothingElse();
    void aCommandLineSourceOutweighsTheView();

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
    QCOMPARE(read.deviation, view.deviation);
    QCOMPARE(read.hertz, view.hertz);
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

namespace {

// The view file of `json` at `path`, for the command line `--session path`.
ViewerOptions SessionOnly(const QString& path, const QByteArray& json)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(json);
    ViewerOptions options;
    options.session = path;
    return options;
}

} // namespace

void TestViewSession::aViewGivesItsSources_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<QStringList>("series");
    QTest::addColumn<QString>("influx");
    const QByteArray head = R"({"format":"freqcounter-view session","version":1,)";
    QTest::newRow("two files and a series")
        << head + R"("files":["/runs/a.csv","/runs/b.csv"],"series":["source=north"],)"
                  R"("influx":"http://127.0.0.1:8086/query?db=lab","deviation":"MDEV"})"
        << QStringList{QStringLiteral("/runs/a.csv"), QStringLiteral("/runs/b.csv")}
        << QStringList{} << QStringList{QStringLiteral("source=north")}
        << QStringLiteral("http://127.0.0.1:8086/query?db=lab");
    QTest::newRow("two ports")
        << head + R"("ports":["/dev/ttyUSB0","/dev/ttyUSB1"],"deviation":"MDEV"})" << QStringList{}
        << QStringList{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("/dev/ttyUSB1")}
        << QStringList{} << QString();
    QTest::newRow("a port") << head + R"("ports":["COM3"],"deviation":"MDEV"})" << QStringList{}
                            << QStringList{QStringLiteral("COM3")} << QStringList{} << QString();
    QTest::newRow("two series")
        << head + R"("series":["source=north","bench=b 2"],"deviation":"MDEV",)"
                  R"("influx":"http://127.0.0.1:8086/write?db=lab&precision=ns"})"
        << QStringList{} << QStringList{}
        << QStringList{QStringLiteral("source=north"), QStringLiteral("bench=b 2")}
        << QStringLiteral("http://127.0.0.1:8086/query?db=lab");
}

// The view's files, ports and series become the sources the window opens:
// each port a logger of its own, on that port alone.
void TestViewSession::aViewGivesItsSources()
{
    QFETCH(QByteArray, json);
    QFETCH(QStringList, files);
    QFETCH(QStringList, ports);
    QFETCH(QStringList, series);
    QFETCH(QString, influx);
    ViewerOptions resolved;
    std::optional<ViewSession> view;
    QString error;
    QVERIFY2(ResolveSession(SessionOnly(m_path, json), &resolved, &view, &error),
             qPrintable(error));
    QVERIFY(view.has_value());
    const QStringList opened =
        resolved.file.isEmpty() ? QStringList{} : QStringList{resolved.file} + resolved.moreFiles;
    const QStringList logged =
        resolved.port.isEmpty() ? QStringList{} : QStringList{resolved.port} + resolved.morePorts;
    // With ports, no file: the logs go where a run without --output goes.
    QCOMPARE(opened, files);
    QCOMPARE(logged, ports);
    QStringList followed;
    for (const auto& tag : resolved.series)
        followed << tag.first + u'=' + tag.second;
    QCOMPARE(followed, series);
    QCOMPARE(resolved.influxRead.toString(), influx);
    for (const QString& port : logged)
        QCOMPARE(LoggerArgumentsFor(resolved, port), (QStringList{QStringLiteral("--port"), port}));
    QCOMPARE(resolved.deviation, Deviation::Mdev);
    QCOMPARE(resolved.session, m_path);
}

// Whatever else a view file says (logger options, outputs, credentials,
// exports), none of it reaches the options: a view names sources only.
void TestViewSession::aViewGivesNothingElse()
{
    const QByteArray json =
        R"({"format":"freqcounter-view session","version":1,"ports":["/dev/ttyUSB0"],)"
        R"("output":"/tmp/elsewhere.csv","logger_arguments":["--output","/tmp/x.csv",)"
        R"("--influx","http://10.0.0.1:8086/write?db=x"],"loggerArguments":["--tag","a=b"],)"
        R"("influx_auth_file":"/home/me/.influx","password":"hunter2","token":"t0k3n",)"
        R"("export_png":"/tmp/x.png","exportCsv":"/tmp/x.csv","tau0":7,"input":"phase"})";
    ViewerOptions resolved;
    std::optional<ViewSession> view;
    QString error;
    QVERIFY2(ResolveSession(SessionOnly(m_path, json), &resolved, &view, &error),
             qPrintable(error));
    QCOMPARE(resolved.port, QStringLiteral("/dev/ttyUSB0"));
    QCOMPARE(resolved.loggerArguments,
             (QStringList{QStringLiteral("--port"), QStringLiteral("/dev/ttyUSB0")}));
    QVERIFY(resolved.file.isEmpty() && resolved.moreFiles.isEmpty() &&
            resolved.morePorts.isEmpty());
    QVERIFY(resolved.series.isEmpty() && resolved.influxRead.isEmpty());
    QVERIFY(resolved.influxAuthFile.isEmpty());
    QVERIFY(resolved.exportPng.isEmpty() && resolved.exportSvg.isEmpty() &&
            resolved.exportCsv.isEmpty());
    QVERIFY(!resolved.input.has_value());
    QCOMPARE(resolved.tau0, 1.0);

    // A server's URL with a user and password in it is no view's: refused whole.
    const QByteArray withSecret =
        R"({"format":"freqcounter-view session","version":1,"series":["source=north"],)"
        R"("influx":"http://me:hunter2@127.0.0.1:8086/query?db=lab"})";
    QVERIFY(!ResolveSession(SessionOnly(m_path, withSecret), &resolved, &view, &error));
    QVERIFY2(error.contains(m_path) && !error.contains(QLatin1String("hunter2")),
             qPrintable(error));
    QVERIFY(!view.has_value());
}

// Sources on the command line: the view file is not even read for them.
void TestViewSession::aCommandLineSourceOutweighsTheView()
{
    ViewerOptions given;
    given.session = m_dir->filePath(QStringLiteral("no such view.json"));
    given.file = QStringLiteral("/runs/a.csv");
    given.deviation = Deviation::Hdev;
    ViewerOptions resolved;
    std::optional<ViewSession> view;
    QString error;
    QVERIFY2(ResolveSession(given, &resolved, &view, &error), qPrintable(error));
    QVERIFY(!view.has_value());
    QCOMPARE(resolved.file, given.file);
    QCOMPARE(resolved.deviation, Deviation::Hdev);
    given.file.clear();
    QVERIFY(!ResolveSession(given, &resolved, &view, &error));
    QVERIFY2(error.contains(given.session), qPrintable(error));
}

QTEST_APPLESS_MAIN(TestViewSession)
#include "tst_view_session.moc"
