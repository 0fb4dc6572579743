// SPDX-License-Identifier: MIT
#include "viewer_window.h"

#include "plots.h"
#include "shortcuts.h"
#include "small_file_system.h"
#include "view_session.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QXmlStreamReader>

#include <cmath>

using namespace freqcounter::viewer;
using freqcounter::test::SmallFileSystem;

namespace {

// What stands at the followed path.
enum class Setup
{
    // Holds the row's content, which may be empty: the path then exists with no bytes in it.
    File,
    // A folder made at the path itself, so the window is given a path that exists but is no file.
    // The row's content is not used.
    Folder,
    DeletedWhileFollowed, // a log, removed once its readings are shown
};

// What a key changes in the window.
enum class Effect
{
    // The entry after the current one; from the last entry it goes round to the first.
    NextDeviation,
    DeviationUnit,
    ZoomIn,
    ZoomOut,
    // Towards earlier readings: the range moves to lower times and keeps its width.
    PanBack,
    PanOn,
    // Has a visible effect only on a plot that has stopped following, so the test zooms in first
    // for this one.
    FollowAgain,
    Closed,
};

// In milliseconds. It bounds a wait and does not set its length: QTest::qWaitFor returns as soon
// as its condition holds, so a large limit costs time only where a test is about to fail.
constexpr int WaitLimit = 20'000;
const QByteArray Header = "time,count,frequency_hz,period_ms,valid\n";

// Reading `i`, a tenth of a second after the one before.
QByteArray Line(int i, int count)
{
    // Tenths of a second past 12:00, starting at 100 s. For i = 0 that is 1000, written
    // 12:01:40.000; for i = 50 it is 1050, written 12:01:45.000. The hour is fixed, so the stamps
    // run on without a break only up to i = 34999; from 35000 the minutes start again at 00 and
    // time would jump back.
    const int tenths = 1000 + i;
    // The count also stands as the frequency, but the period is 0.2 whatever the count. A test
    // that expects another period therefore shows that the window does not simply repeat this
    // column.
    return "2026-12-22T12:" + QByteArray::number(tenths / 600 % 60).rightJustified(2, '0') + ':' +
           QByteArray::number(tenths / 10 % 60).rightJustified(2, '0') + '.' +
           QByteArray::number(tenths % 10 * 100).rightJustified(3, '0') + "+00:00," +
           QByteArray::number(count) + ',' + QByteArray::number(count) + ",0.2,true\n";
}

QByteArray Lines(int from, int n, int base = 5000)
{
    // Since 7919 leaves 2 when divided by 13, the offsets run 0, 2, 4 up to 12, then 1, 3 up to
    // 11, and repeat. Any 13 lines in a row hold each of base to base + 12 once. The spread looks
    // like noise but is the same on each run, and the tests rely on these numbers. With n = 0 the
    // result is empty.
    QByteArray lines;
    for (int i = from; i < from + n; ++i)
        lines += Line(i, base + (i * 7919) % 13);
    return lines;
}

// Spans of the time axis, which are differences of seconds since 1970:
// equal to far better than a millisecond, not to the last bit.
bool SameSpan(double a, double b)
{
    // A time of about 1.8e9 seconds in a double has steps of about 2.4e-7 s, so halving or moving
    // a range can lose that much. A limit of 1 ms lies far above this and far below the 0.1 s
    // between two readings.
    return std::abs(a - b) < 1e-3;
}

// The window shown and active (the keys go to it), `path` read whole.
bool OpenActive(ViewerWindow& window, const QString& path)
{
    // The order matters: a key press sent to a window that is not active may reach no widget, so
    // activation is awaited before anything is loaded. If it never comes the caller gets false and
    // must stop.
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return false;
    window.Follow(path);
    // Reads the log within the call instead of over later turns of the event loop, so a caller can
    // use the series and the table directly after OpenActive.
    window.LoadNow();
    return true;
}

// Readings rising by 1 Hz every 20 (0.5 Hz a second at 50 kHz) over the same spread.
QByteArray DriftingLines(int n)
{
    // The whole division i / 20 adds 1 Hz after 20 readings, that is after 2 s. For 3000 readings
    // the rise goes from 0 to 149 Hz, well above the spread of 12 Hz, so a drift fit has something
    // clear to find.
    QByteArray lines;
    for (int i = 0; i < n; ++i)
        lines += Line(i, 50'000 + i / 20 + (i * 7919) % 13);
    return lines;
}

// The series' readings as the engine's slots, in hertz.
std::vector<double> Slots(const ReadingSeries& series)
{
    // Copied in the order of the series, so slot k is reading k. The dynamic test depends on this
    // when it cuts a window out by index.
    std::vector<double> grid;
    for (qsizetype i = 0; i < series.Size(); ++i)
        grid.push_back(series.Frequency(i));
    return grid;
}

// The window shown, following `path`, its deviations come from the pool.
bool FollowUntilComputed(ViewerWindow& window, const QString& path)
{
    window.show();
    window.Follow(path);
    // Both conditions are needed. Before the first computation has begun nothing need be pending
    // yet, so the pending flag alone could end the wait too early; the count alone could end it
    // while a second computation is still running.
    return QTest::qWaitFor(
        [&] { return window.DeviationsComputed() > 0 && !window.DeviationPending(); }, WaitLimit);
}

// The file as one last written a day ago: a finished run.
bool WrittenADayAgo(const QString& path)
{
    // Has to come after the last write to the file, since writing sets the modification time to
    // now. Opening for reading and writing changes no content but gives the handle with which the
    // time can be set.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) &&
           file.setFileTime(QDateTime::currentDateTime().addDays(-1),
                            QFileDevice::FileModificationTime);
}

bool Append(const QString& path, const QByteArray& bytes)
{
    // Creates the file if it is not there, so the first call of a test makes the log and later
    // ones let it grow. Empty bytes leave an empty file and still give true, because 0 bytes
    // written equal a size of 0. The file is closed on return, so the bytes have left the QFile's
    // buffer before the window looks for them.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

} // namespace

// Drives ViewerWindow from outside, through its methods, its child widgets and key or mouse
// events. Qt Test runs the private slots in the order declared; a slot ending in _data fills the
// rows for the slot of the same name, and init() and cleanup() run around each row. A test that
// calls LoadNow() may check results at once, while one that only calls Follow() has to wait for
// them, as reading and computing then happen while the event loop runs.
class TestViewerWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void bigDigitsShowTheLastLine();
    void plotsChangeAsLinesAreAppended();
    void badInputIsSaidAndTheWindowStays_data();
    void badInputIsSaidAndTheWindowStays();
    void exportsPngSvgAndTable();
    void anExportThatCannotBeWrittenIsSaid_data();
    void anExportThatCannotBeWrittenIsSaid();
    void anExportOntoAFullDiskLeavesNothing_data();
    void anExportOntoAFullDiskLeavesNothing();
    void aStalledRunIsSaid();
    void deviationInHertzOrFractional();
    void plainValuesGiveTheLoggersTable();
    void everyControlHasAnAccessibleName();
    void keysDoWhatTheHelpSays_data();
    void keysDoWhatTheHelpSays();
    void readoutsShowEveryDigit();
    void plotsTakeTheWindow_data();
    void plotsTakeTheWindow();
    void theLineBetweenThePlotsIsKept();
    void tickLabelsAreDistinct_data();
    void tickLabelsAreDistinct();
    void aFinishedFileIsEnded();
    void aLongFileLoadsWhileTheWindowAnswers();
    void aNewKindOrUnitIsNoNewComputation();
    void aLiveRunEndsFromTheWindowWithItsReport();
    void severalRunsSideBySide();
    void theTableHoldsEveryTraceShown();
    void aSavedViewOpensTheSame();
    void theOffsetInPartsPerMillion_data();
    void theOffsetInPartsPerMillion();
    void aStretchHasADeviationOfItsOwn();
    void aHistogramOfTheReadingsShown();
    void aPhasePlotOfTheReadingsShown();
    void theLoggersWordsSpeakOfTheWindow_data();
    void theLoggersWordsSpeakOfTheWindow();
    void aFailedSourceIsToldInABox_data();
    void aFailedSourceIsToldInABox();
    void aStretchDeviationIsComputedOnlyWhenChosen();
    void aDriftIsDrawnAndTakenOff();
    void theDynamicImageIsTheEnginesWindows();
    void theSpectrumIsTheEnginesPsd();
    void anExportStacksTheAnalysesShownAndAViewKeepsThem();

private:
    // The user's settings of these tests, apart from the user's own.
    QTemporaryDir m_config;
    // Held by pointer so that init() can replace it: a QTemporaryDir removes its folder when it is
    // destroyed, which gives each test and each row a folder of its own.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Runs once, before the first window is built, so no window reads or writes settings elsewhere.
// The folder serves the whole run: what one window stores is found by later ones, in other tests
// as well. theLineBetweenThePlotsIsKept needs exactly that.
void TestViewerWindow::initTestCase()
{
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config.path()));
}

// Only the name of the log is set here. Nothing exists at m_path until a test writes it, which
// lets the bad input test make a folder there instead.
void TestViewerWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath(QStringLiteral("run.csv"));
}

// By now the test's windows, local to its function, are gone, so the folder is removed when
// nothing follows a file in it any more.
void TestViewerWindow::cleanup()
{
    m_dir.reset();
}

void TestViewerWindow::bigDigitsShowTheLastLine()
{
    // The last line, i = 50, has a count far from the 5000 to 5012 before it, so the digits can
    // match only if they come from the last line and not from an earlier one or a mean.
    QVERIFY(Append(m_path, Header + Lines(0, 50) + Line(50, 123456)));
    ViewerWindow window(Deviation::Oadev, false);
    window.show();
    window.Follow(m_path);
    QVERIFY(QTest::qWaitFor([&] { return window.FrequencyText() == u"123456"; }, WaitLimit));
    // One period of 123456 Hz is 1000 / 123456 = 0.0081000 ms, shown to five places. The line
    // itself says 0.2, so this number has to be derived from the frequency.
    QCOMPARE(window.PeriodText(), QStringLiteral("0.00810"));
    QVERIFY2(window.StatusText().contains(u"51 readings"), qPrintable(window.StatusText()));
    // The engine's tau0, once the deviation has come from the pool.
    QVERIFY2(
        QTest::qWaitFor([&] { return window.StatusText().contains(u"tau0 0.1 s"); }, WaitLimit),
        qPrintable(window.StatusText()));
    // A frame out of range last: as the counter window shows one.
    QVERIFY(Append(m_path, "2026-12-22T12:01:45.200+00:00,0,,,false\n"));
    QVERIFY(QTest::qWaitFor([&] { return window.PeriodText() == u"HELLO"; }, WaitLimit));
    // The frame has no frequency, so the old number must go: 123456 left standing would read as a
    // current value.
    QCOMPARE(window.FrequencyText(), QString());
    QVERIFY(window.StatusText().contains(u"1 out of range"));
}

void TestViewerWindow::plotsChangeAsLinesAreAppended()
{
    QVERIFY(Append(m_path, Header + Lines(0, 200)));
    ViewerWindow window(Deviation::Oadev, false);
    window.resize(800, 600);
    window.show();
    window.Follow(m_path);
    QVERIFY(QTest::qWaitFor([&] { return window.Series().Size() == 200; }, WaitLimit));
    QVERIFY(QTest::qWaitFor([&] { return window.Time().PointsDrawn() > 0; }, WaitLimit));
    // Lets redraws that are still due happen first. Otherwise the picture taken next could change
    // merely because the first 200 readings finished drawing, and the later comparison would pass
    // without the new lines.
    QTest::qWait(2 * ViewerWindow::RedrawInterval.count());
    const QImage before = window.Time().grab().toImage();
    // Four times as many readings allow longer averaging times, so the table has to gain rows. The
    // count is kept as a number because the table is replaced when the deviation is computed
    // again.
    const qint64 rowsBefore = window.Table().rows.size();
    // A step of 500 Hz in another 600 readings: the line and the deviation both move.
    QVERIFY(Append(m_path, Lines(200, 600, 5500)));
    QVERIFY(QTest::qWaitFor([&] { return window.Series().Size() == 800; }, WaitLimit));
    QVERIFY(QTest::qWaitFor([&] { return window.Time().grab().toImage() != before; }, WaitLimit));
    QVERIFY(QTest::qWaitFor([&] { return window.Table().rows.size() > rowsBefore; }, WaitLimit));
    QVERIFY(window.Time().Following());
    // A screen reader hears what they show now: the step's top, the deviation's ends.
    const QString time = window.Time().accessibleDescription();
    // The appended readings start at 5500 and reach 5500 + 12 = 5512 Hz, so this ending proves
    // that the description was renewed after the step.
    QVERIFY2(time.startsWith(u"800 readings from 2026-12-2") && time.endsWith(u"highest 5512 Hz"),
             qPrintable(time));
    const QString deviation = window.findChild<DeviationPlot*>()->accessibleDescription();
    QVERIFY2(deviation.startsWith(u"OADEV (fractional), bars: ") &&
                 deviation.contains(u" at tau 0.1 s to ") && deviation.endsWith(u" taus"),
             qPrintable(deviation));
}

void TestViewerWindow::badInputIsSaidAndTheWindowStays_data()
{
    // The values of a row are streamed in the order of these columns, and QFETCH finds them by
    // these names. A row's `said` is a part of the message and not the whole of it, so the rest of
    // the wording may change.
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("digits");
    // What the digits show as long as no reading has come in.
    const QString reset = QStringLiteral("000000");
    QTest::newRow("empty file") << QByteArray() << Setup::File << "is empty" << reset;
    QTest::newRow("header only") << Header << Setup::File << "only the header" << reset;
    QTest::newRow("another program's CSV")
        << QByteArray("a,b,c\n1,2,3\n") << Setup::File << "not a CSV of freqcounter-log" << reset;
    // The whole lines are shown; the cut one is said once it stays cut.
    QTest::newRow("cut last line")
        << Header + Lines(0, 3, 7000) + "2026-12-22T12:01:41.000+00:00,70" << Setup::File
        << "is cut off" << QStringLiteral("7004");
    // What it held stays on the screen.
    QTest::newRow("deleted while followed")
        << Header + Lines(0, 3, 7000) << Setup::DeletedWhileFollowed << "was deleted"
        << QStringLiteral("7004");
    // The length is given because the text begins with a zero byte: without it QByteArray would
    // stop there, and this row would test an empty file.
    QTest::newRow("binary file") << QByteArray("\0\1\2\3\4\5\6\7", 8) << Setup::File
                                 << "not a text file" << reset;
    QTest::newRow("a folder") << QByteArray() << Setup::Folder << "is a folder" << reset;
}

void TestViewerWindow::badInputIsSaidAndTheWindowStays()
{
    QFETCH(QByteArray, content);
    QFETCH(Setup, setup);
    QFETCH(QString, said);
    QFETCH(QString, digits);
    // The kind of thing at the path is settled before the window is built, so the first look the
    // window takes already meets the bad input.
    if (setup == Setup::Folder)
        QVERIFY(QDir().mkdir(m_path));
    else
        QVERIFY(Append(m_path, content));
    ViewerWindow window(Deviation::Oadev, false);
    // main() writes each problem to standard error.
    QSignalSpy problems(&window.Follower(), &CsvFollower::Problem);
    window.show();
    window.Follow(m_path);
    if (setup == Setup::DeletedWhileFollowed) {
        // The readings must be on the screen before the file goes. Removed earlier, the log might
        // never be read, and the row would test a missing file instead of one deleted while
        // followed. For Lines(0, 3, 7000) the counts are 7000, 7002 and 7004, hence the expected
        // 7004.
        QVERIFY(QTest::qWaitFor([&] { return window.FrequencyText() == digits; }, WaitLimit));
        QVERIFY(QFile::remove(m_path));
    }
    QVERIFY(QTest::qWaitFor([&] { return window.StatusText().contains(said); }, WaitLimit));
    // Searches all signals received so far, because the wanted problem need not be the first or
    // the only one.
    const auto told = [&] {
        return std::any_of(problems.cbegin(), problems.cend(), [&](const QList<QVariant>& args) {
            return args.constFirst().toString().contains(said);
        });
    };
    QVERIFY2(told(), qPrintable(window.StatusText()));
    // Time for at least one more redraw, so that a late one which clears the digits or closes the
    // window is caught by the checks that follow.
    QTest::qWait(2 * ViewerWindow::RedrawInterval.count());
    QVERIFY(window.isVisible());
    QCOMPARE(window.FrequencyText(), digits);
}

void TestViewerWindow::exportsPngSvgAndTable()
{
    QVERIFY(Append(m_path, Header + Lines(0, 2000)));
    ViewerWindow window(Deviation::Oadev, false);
    window.Follow(m_path);
    // The window is never shown here, so no redraw can be counted on. LoadNow() has to leave both
    // the series and the table ready for the exports, which follow directly.
    window.LoadNow();
    const QString png = m_dir->filePath(QStringLiteral("plots.png"));
    const QString svg = m_dir->filePath(QStringLiteral("plots.svg"));
    const QString table = m_dir->filePath(QStringLiteral("table.csv"));
    QVERIFY2(window.ExportPng(png, QSize(1000, 700)), qPrintable(window.ErrorText()));
    QVERIFY2(window.ExportSvg(svg, QSize(1000, 700)), qPrintable(window.ErrorText()));
    QVERIFY2(window.ExportTable(table), qPrintable(window.ErrorText()));

    QImage image;
    QVERIFY(image.load(png, "PNG"));
    // The exact size asked for, although the window was never given one: a picture must not depend
    // on how large the window happens to be.
    QCOMPARE(image.size(), QSize(1000, 700));
    // Not a blank picture: the trace's green is in it.
    bool green = false;
    // Each second row is enough to meet a drawn line and halves the work; both loops stop at the
    // first hit. Asking for little red as well keeps out white and light grey, which are high in
    // green too.
    for (int y = 0; y < image.height() && !green; y += 2)
        for (int x = 0; x < image.width() && !green; ++x)
            green = qGreen(image.pixel(x, y)) > 120 && qRed(image.pixel(x, y)) < 60;
    QVERIFY(green);

    QFile svgFile(svg);
    QVERIFY(svgFile.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&svgFile);
    int elements = 0;
    bool svgRoot = false;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement) {
            // The first start element is the root, and only that one is compared: an svg element
            // further in would not make the document an SVG.
            svgRoot = svgRoot || (elements == 0 && xml.name() == u"svg");
            ++elements;
        }
    }
    // Checked after the loop because atEnd() is also true once the reader has met an error. A file
    // cut short would otherwise pass with the elements read up to the cut.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QVERIFY(svgRoot);
    // Guards against a well-formed file with nothing in it but a frame.
    QVERIFY(elements > 50);

    QFile csv(table);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csv.readAll().split('\n');
    QCOMPARE(rows.constFirst(), QByteArray("trace,tau_s,terms,oadev,low,high,noise"));
    // One line for each of the window's rows, in the order shown, and the
    // empty rest after the last newline.
    const QList<DeviationRow>& shown = window.Table().rows;
    QVERIFY(shown.size() > 5);
    // One for the header and one for the empty piece that split() gives after the last newline.
    // With 12 rows in the table, for example, there are 14 pieces.
    QCOMPARE(rows.size(), shown.size() + 2);
    QVERIFY(rows.constLast().isEmpty());
    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QList<QByteArray> fields = rows.at(i + 1).split(',');
        QCOMPARE(fields.size(), 7);
        QCOMPARE(fields[0], QByteArray("run.csv"));
        QCOMPARE(fields[1].toDouble(), shown[i].tau);
        QCOMPARE(fields[2].toLongLong(), shown[i].terms);
        // The file holds the deviation rounded to a few digits, so it is compared with a relative
        // limit. For a deviation of 2e-4 the two may differ by 2e-9.
        QVERIFY2(std::abs(fields[3].toDouble() - shown[i].deviation) <= 1e-5 * shown[i].deviation,
                 rows.at(i + 1).constData());
        // The error bounds must enclose the deviation strictly. That also fails if two columns are
        // exchanged or if a bound was left equal to the value.
        QVERIFY(fields[4].toDouble() < fields[3].toDouble());
        QVERIFY(fields[3].toDouble() < fields[5].toDouble());
    }
    QCOMPARE(shown.constFirst().tau, 0.1); // the lines' frame interval
}

void TestViewerWindow::anExportThatCannotBeWrittenIsSaid_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("png") << QStringLiteral("png");
    QTest::newRow("svg") << QStringLiteral("svg");
    QTest::newRow("table") << QStringLiteral("csv");
}

// Into a folder that is not there: false, the reason names the file, and
// nothing is left behind.
void TestViewerWindow::anExportThatCannotBeWrittenIsSaid()
{
    QFETCH(QString, kind);
    QVERIFY(Append(m_path, Header + Lines(0, 200)));
    ViewerWindow window(Deviation::Oadev, false);
    window.Follow(m_path);
    window.LoadNow();
    // The log is in a folder that exists and only the target's folder is missing, so loading works
    // and the export alone can fail.
    const QString path = m_dir->filePath(QStringLiteral("missing/export.") + kind);
    // The kind is also the file's ending, and anything other than png or svg takes the table
    // branch.
    const bool written = kind == u"png"   ? window.ExportPng(path, QSize(800, 600))
                         : kind == u"svg" ? window.ExportSvg(path, QSize(800, 600))
                                          : window.ExportTable(path);
    QVERIFY(!written);
    QVERIFY2(window.ErrorText().contains(path), qPrintable(window.ErrorText()));
    QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("missing"))));
}

void TestViewerWindow::anExportOntoAFullDiskLeavesNothing_data()
{
    // The rooms are chosen to be smaller than the export, which makes each row a failure. With a
    // few kilobytes free some of the file can be written before the disk is full, and that part
    // must not stay behind. Make the exported picture much smaller and these rows would no longer
    // fail as they must.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint64>("room"); // bytes free on the disk
    QTest::addColumn<bool>("old");    // an earlier export there
    QTest::newRow("png, no room") << QStringLiteral("png") << qint64(0) << false;
    QTest::newRow("png, some room, over an old one")
        << QStringLiteral("png") << qint64(8192) << true;
    QTest::newRow("svg, some room") << QStringLiteral("svg") << qint64(16384) << false;
    QTest::newRow("svg, over an old one") << QStringLiteral("svg") << qint64(16384) << true;
    QTest::newRow("table, no room") << QStringLiteral("csv") << qint64(0) << true;
}

// On a full tmpfs of the test's own: false, the system's cause named, no
// warning of a library on the way, and the file as it was (or none).
void TestViewerWindow::anExportOntoAFullDiskLeavesNothing()
{
    QFETCH(QString, kind);
    QFETCH(qint64, room);
    QFETCH(bool, old);
    SmallFileSystem disk;
    // Ends the test as skipped where the small disk cannot be mounted, before anything is written
    // to it.
    SKIP_UNLESS_MOUNTED(disk);
    QVERIFY(Append(m_path, Header + Lines(0, 2000)));
    ViewerWindow window(Deviation::Oadev, false);
    window.Follow(m_path);
    window.LoadNow();
    const QString path = disk.FilePath(QStringLiteral("export.") + kind);
    // Written before the room is limited. The other way round, this file would itself need space
    // on a disk that has none left.
    if (old)
        QVERIFY(Append(path, "an earlier export\n"));
    QVERIFY(disk.LeaveRoom(room));
    // The writers' own words (libpng's "Write Error", a device's) never show:
    // the message is ours alone. Font warnings of a bare machine may pass.
    QTest::failOnWarning(QRegularExpression(
        QStringLiteral("libpng|QIODevice|QFile|QSaveFile|QImage|QSvg|write|Write|space")));
    const bool written = kind == u"png"   ? window.ExportPng(path, QSize(1000, 700))
                         : kind == u"svg" ? window.ExportSvg(path, QSize(1000, 700))
                                          : window.ExportTable(path);
    QVERIFY(!written);
    QCOMPARE(window.ErrorText(),
             QStringLiteral("cannot write ") + path + QStringLiteral(": No space left on device"));
    QCOMPARE(QFileInfo::exists(path), old);
    if (old) {
        // Existence alone would not show that the old export survived, as a file emptied or partly
        // overwritten exists too. Its content has to be the same to the last byte.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("an earlier export\n"));
    }
    // Hidden files are listed as well, so that a temporary file left by a failed write is found.
    // The filler is the test's own means of using up the space and is taken out of the count.
    QStringList left = QDir(disk.Path()).entryList(QDir::Files | QDir::Hidden);
    left.removeAll(QStringLiteral("filler"));
    QCOMPARE(left.size(), old ? 1 : 0);
}

void TestViewerWindow::aStalledRunIsSaid()
{
    QVERIFY(Append(m_path, Header + Lines(0, 20)));
    ViewerWindow window(Deviation::Oadev, false);
    window.show();
    window.Follow(m_path);
    QVERIFY(QTest::qWaitFor([&] { return window.Series().Size() == 20; }, WaitLimit));
    // Directly after the readings arrive the run counts as live. Without this check the test would
    // pass for a window that always said it had no data.
    QVERIFY(!window.StatusText().contains(u"no data for"));
    QVERIFY(
        QTest::qWaitFor([&] { return window.StatusText().contains(u"no data for"); }, WaitLimit));
    // The digits say it too: what they show is that old.
    const auto digits = window.findChildren<QLineEdit*>();
    // The window has more than one line edit, so the right one is found by its accessible name;
    // the first one found could be another readout.
    const auto frequency = std::find_if(digits.begin(), digits.end(), [](QLineEdit* edit) {
        return edit->accessibleName() == u"Frequency in hertz";
    });
    QVERIFY(frequency != digits.end());
    QVERIFY2((*frequency)->accessibleDescription().startsWith(u"no data for"),
             qPrintable((*frequency)->accessibleDescription()));
    // A single new reading has to end the stall and clear the description of the digits as well as
    // the status line.
    QVERIFY(Append(m_path, Lines(20, 1)));
    QVERIFY(
        QTest::qWaitFor([&] { return !window.StatusText().contains(u"no data for"); }, WaitLimit));
    QCOMPARE((*frequency)->accessibleDescription(), QString());
}

void TestViewerWindow::deviationInHertzOrFractional()
{
    QVERIFY(Append(m_path, Header + Lines(0, 1000)));
    ViewerWindow window(Deviation::Oadev, false);
    window.show();
    window.Follow(m_path);
    window.LoadNow();
    QVERIFY(!window.Table().rows.isEmpty());
    // Both numbers are copied before the switch, because the table holds the values in hertz
    // afterwards.
    const double fractional = window.Table().rows.constFirst().deviation;
    const double mean = window.Table().mean;
    auto* hertz = window.findChild<QCheckBox*>();
    QVERIFY(hertz);
    hertz->setChecked(true);
    QVERIFY(!window.Table().fractional);
    // A deviation in hertz is the fractional one times the mean frequency: 2e-4 at a mean of 5006
    // Hz would be 1.0012 Hz. It is checked without waiting, so the switch has to work within the
    // call.
    QCOMPARE(window.Table().rows.constFirst().deviation, fractional * mean);
}

// Plain values shown give the table of the logger's report on the same
// file, in each deviation, fractional and in hertz.
void TestViewerWindow::plainValuesGiveTheLoggersTable()
{
    // The phase at time 0 stands first, so 3000 steps make 3001 values.
    QByteArray text = "# phase, seconds\n0\n";
    double x = 0;
    // Each step adds between -6 and 6 ns of spread and a small part that grows with i, so the
    // phase has both noise and drift. Seventeen digits let each double be read back exactly. After
    // step 1500 a nan is added, which makes 3002 values with 1 gap and cuts the data into 2
    // stretches.
    for (int i = 0; i < 3000; ++i) {
        x += 1e-9 * ((i * 7919) % 13 - 6) + 2e-12 * i;
        text += QByteArray::number(x, 'g', 17) + (i == 1500 ? "\nnan\n" : "\n");
    }
    QVERIFY(Append(m_path, text));
    freqcounter::stability::PlainData data;
    data.input = freqcounter::stability::PlainInput::Phase;
    data.tau0 = 0.25;
    QString error;
    QVERIFY2(freqcounter::stability::ReadPlainData(m_path, &data, &error), qPrintable(error));
    const freqcounter::stability::Report report =
        freqcounter::stability::AnalyzePlainData(data, {});
    QVERIFY(report.rows.size() >= 8);
    QCOMPARE(report.stretches, 2);
    ViewerWindow window(Deviation::Mdev, false);
    // The window and the report are given the same parsed data, so a difference between their
    // tables cannot come from reading the file twice.
    window.ShowValues(m_path, data);
    QVERIFY2(window.StatusText().startsWith(QStringLiteral("3002 values (1 gaps) of ")),
             qPrintable(window.StatusText()));
    for (const bool hertz : {false, true}) {
        window.findChild<QCheckBox*>()->setChecked(hertz);
        for (const auto& [kind, engine] :
             {std::pair{Deviation::Mdev, freqcounter::stability::Deviation::Mdev},
              std::pair{Deviation::Totdev, freqcounter::stability::Deviation::Totdev}}) {
            auto* kinds = window.findChild<QComboBox*>();
            // The entries carry the deviation's number as their data, and findData() turns that
            // into a position. Using the number as the position would depend on the order of the
            // list.
            kinds->setCurrentIndex(kinds->findData(static_cast<int>(kind)));
            const DeviationTable& table = window.Table();
            QCOMPARE(table.kind, kind);
            QCOMPARE(table.rows.size(), qsizetype(report.rows.size()));
            for (qsizetype i = 0; i < table.rows.size(); ++i) {
                const auto& row = report.rows[static_cast<std::size_t>(i)];
                QCOMPARE(table.rows[i].tau, row.tau);
                QCOMPARE(table.rows[i].terms, row[engine].terms);
                // The report is fractional and is computed once; for the window's table in hertz
                // its values are multiplied by f0. The values of tau and the terms do not change
                // with the unit.
                QCOMPARE(table.rows[i].deviation, row[engine].value * (hertz ? report.f0 : 1));
            }
        }
    }
}

// Looks at the widgets by type instead of by a fixed list, so a control added later is covered
// without a change here. A name that is missing is reported with the widget's class.
void TestViewerWindow::everyControlHasAnAccessibleName()
{
    ViewerWindow window(Deviation::Oadev, false);
    window.show();
    const QList<QWidget*> widgets = window.findChildren<QWidget*>();
    int controls = 0;
    for (QWidget* widget : widgets) {
        if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
            qobject_cast<QAbstractButton*>(widget) || qobject_cast<QCustomPlot*>(widget)) {
            // The combo box's own line edit and view speak for the combo box;
            // hidden ones (the menu bar's overflow button) are no control.
            if (qobject_cast<QComboBox*>(widget->parentWidget()) || !widget->isVisible())
                continue;
            ++controls;
            QVERIFY2(!widget->accessibleName().isEmpty(), widget->metaObject()->className());
        }
    }
    // Without a lower limit the test would pass if the search found no control whatever.
    QVERIFY(controls >= 7);
}

void TestViewerWindow::keysDoWhatTheHelpSays_data()
{
    // The same text is looked up in the help and turned into the key to press, so a row fails if
    // the help and the window disagree.
    QTest::addColumn<QString>("keys");
    QTest::addColumn<Effect>("effect");
    QTest::newRow("D: the next deviation") << "D" << Effect::NextDeviation;
    QTest::newRow("H: fractional or hertz") << "H" << Effect::DeviationUnit;
    QTest::newRow("+: zoom in") << "+" << Effect::ZoomIn;
    QTest::newRow("-: zoom out") << "-" << Effect::ZoomOut;
    QTest::newRow("Left: back in time") << "Left" << Effect::PanBack;
    QTest::newRow("Right: on in time") << "Right" << Effect::PanOn;
    QTest::newRow("F: follow again") << "F" << Effect::FollowAgain;
    QTest::newRow("Ctrl+Q: quit") << "Ctrl+Q" << Effect::Closed;
}

void TestViewerWindow::keysDoWhatTheHelpSays()
{
    QFETCH(QString, keys);
    // Two spaces before the key and one after it tie the match to the key's own entry. A lone D or
    // H could otherwise be found inside some word of the help.
    QFETCH(Effect, effect);
    // The help lists the key as the window takes it.
    QVERIFY(ShortcutsText().contains(QStringLiteral("  ") + keys + u' '));
    QVERIFY(Append(m_path, Header + Lines(0, 600)));
    ViewerWindow window(Deviation::Oadev, false);
    QVERIFY(OpenActive(window, m_path));
    // Makes the plot stop following, so that F has something to undo. The range kept below as
    // `before` is then half of the run.
    if (effect == Effect::FollowAgain)
        window.Time().Zoom(0.5);
    QVERIFY(window.Time().Following() == (effect != Effect::FollowAgain));
    const QCPRange before = window.Time().xAxis->range();
    auto* kind = window.findChild<QComboBox*>();
    auto* hertz = window.findChild<QCheckBox*>();
    const int kindBefore = kind->currentIndex();
    const bool hertzBefore = hertz->isChecked();

    // As a user types them: to the widget that has the focus from the start.
    QWidget* focus = QApplication::focusWidget();
    // Checked before the key is sent: if a control had the focus it could take the key itself, as
    // a combo box does with letters.
    QVERIFY(focus == &window.Time() || focus == window.findChild<DeviationPlot*>());
    QTest::keySequence(focus, QKeySequence::fromString(keys));

    const QCPRange after = window.Time().xAxis->range();
    switch (effect) {
    case Effect::NextDeviation:
        // With 15 entries, position 14 goes on to (14 + 1) % 15 = 0. The position and the table's
        // kind are both checked, since the list could move without the table following it.
        QCOMPARE(kind->currentIndex(), (kindBefore + 1) % kind->count());
        QCOMPARE(window.Table().kind, static_cast<Deviation>(kind->currentData().toInt()));
        break;
    case Effect::DeviationUnit:
        QCOMPARE(hertz->isChecked(), !hertzBefore);
        // `hertzBefore` is the expected value of `fractional`: if the box was clear, the table was
        // fractional and now is not, so both are false.
        QCOMPARE(window.Table().fractional, hertzBefore);
        break;
    case Effect::ZoomIn:
        // Only the width is compared, which leaves open around which point the range shrinks.
        QVERIFY(SameSpan(after.size(), before.size() / 2));
        QVERIFY(!window.Time().Following());
        break;
    case Effect::ZoomOut:
        QVERIFY(SameSpan(after.size(), before.size() * 2));
        break;
    case Effect::PanBack:
        QVERIFY2(after.lower < before.lower,
                 qPrintable(QString::number(after.lower - before.lower)));
        QVERIFY(SameSpan(after.size(), before.size()));
        break;
    case Effect::PanOn:
        QVERIFY(after.lower > before.lower);
        QVERIFY(SameSpan(after.size(), before.size()));
        break;
    case Effect::FollowAgain:
        QVERIFY(window.Time().Following());
        // The whole run again at the next redraw.
        QVERIFY(QTest::qWaitFor(
            [&] { return window.Time().xAxis->range().size() > 1.5 * before.size(); }, WaitLimit));
        break;
    case Effect::Closed:
        // The window is closed but still exists as a local object, so it can be asked.
        QVERIFY(!window.isVisible());
        break;
    }
}

void TestViewerWindow::readoutsShowEveryDigit()
{
    // The large count comes first and the reading of 1 Hz last, which has a period of 1000 ms and
    // so the longest text in the period's field.
    QVERIFY(
        Append(m_path, Header + Line(0, 999998) + "2026-12-22T12:01:40.200+00:00,1,1,1000,true\n"));
    ViewerWindow window(Deviation::Oadev, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.Follow(m_path);
    QVERIFY(QTest::qWaitFor([&] { return window.FrequencyText() == u"1"; }, WaitLimit));
    // The longest period the counter can show: 1000.00000 ms.
    for (QLineEdit* edit : window.findChildren<QLineEdit*>()) {
        if (edit->text().isEmpty() || qobject_cast<QComboBox*>(edit->parentWidget()))
            continue;
        // Measures the text in the field's own font against the space inside its frame. If the
        // text were wider, the first or last digits would be out of sight while text() still
        // returned them all.
        QVERIFY2(edit->fontMetrics().horizontalAdvance(edit->text()) < edit->contentsRect().width(),
                 qPrintable(edit->text()));
    }
    const QImage shot = window.grab().toImage();
    QCOMPARE(shot.devicePixelRatio(), qApp->devicePixelRatio());
    // The picture is in pixels of the screen: at a ratio of 2, a window 900 wide gives a picture
    // 1800 wide.
    QCOMPARE(shot.width(), qRound(window.width() * qApp->devicePixelRatio()));
}

// How the window fills a screen of 1280 x 800 pixels, and a whole one.
void TestViewerWindow::plotsTakeTheWindow_data()
{
    QTest::addColumn<bool>("maximised");
    QTest::newRow("1280 x 800") << false;
    QTest::newRow("maximised") << true;
}

// The plots take the height there is, no control is cut or hidden, and the
// axes' titles are whole.
void TestViewerWindow::plotsTakeTheWindow()
{
    QFETCH(bool, maximised);
    QVERIFY(Append(m_path, Header + Lines(0, 2000)));
    ViewerWindow window(Deviation::Oadev, false);
    // Pixels of the screen: on a scaled one, fewer of the window's own.
    const qreal scale = qApp->devicePixelRatio();
    if (maximised) {
        window.showMaximized();
    } else {
        // resize() takes the window's own units. At a scale of 1.25, 1280 x 800 pixels are 1024 x
        // 640 units.
        window.resize(qRound(1280 / scale), qRound(800 / scale));
        window.show();
    }
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.Follow(m_path);
    window.LoadNow();
    // The size of the axis rectangles follows from the labels and margins laid out at a replot.
    // Without a fresh one, the measurements below could still be those of another window size.
    for (QCustomPlot* plot : window.findChildren<QCustomPlot*>())
        plot->replot();
    const QString size = QStringLiteral("%1 x %2").arg(window.width()).arg(window.height());
    // Only where the screen gives the window its own pixels is the share a figure to hold.
    if (scale == 1)
        QVERIFY2(window.PlotShare() >= 0.7,
                 qPrintable(QString::number(window.PlotShare()) + QStringLiteral(" at ") + size));
    auto* controls = window.findChild<QToolBar*>();
    QVERIFY(controls);
    for (QWidget* control : {static_cast<QWidget*>(window.findChild<QComboBox*>()),
                             static_cast<QWidget*>(window.findChild<QCheckBox*>()),
                             static_cast<QWidget*>(window.findChild<QPushButton*>())}) {
        // The control's place is worked out in the coordinates of the window, since its own
        // position counts from its parent, the toolbar for instance, and would say nothing about
        // the window's edge.
        const QRect place(control->mapTo(&window, QPoint(0, 0)), control->size());
        QVERIFY2(control->isVisible() && window.rect().contains(place),
                 qPrintable(control->accessibleName() + QStringLiteral(" at ") + size));
    }
    for (QCustomPlot* plot : window.findChildren<QCustomPlot*>()) {
        // The histogram and the phase wait hidden until asked for.
        if (!plot->isVisible())
            continue;
        QCPAxisRect* rect = plot->axisRect();
        const QFontMetrics x(plot->xAxis->labelFont());
        const QFontMetrics y(plot->yAxis->labelFont());
        QVERIFY2(x.horizontalAdvance(plot->xAxis->label()) <= rect->width(),
                 qPrintable(plot->xAxis->label() + QStringLiteral(" at ") + size));
        // The vertical axis has its title turned by a quarter, so the length of the text is held
        // against the height of the rectangle.
        QVERIFY2(y.horizontalAdvance(plot->yAxis->label()) <= rect->height(),
                 qPrintable(plot->yAxis->label() + QStringLiteral(" at ") + size));
    }
}

void TestViewerWindow::theLineBetweenThePlotsIsKept()
{
    QList<int> moved;
    {
        // In a scope of its own so that this window is closed and destroyed before the next one is
        // built. What passes between them can then only be what was stored in the settings folder
        // of initTestCase().
        ViewerWindow window(Deviation::Oadev, false);
        window.resize(900, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* splitter = window.findChild<QSplitter*>();
        QVERIFY(splitter);
        const QList<int> sizes = splitter->sizes();
        // The time plot, the deviation plot; the histogram, the phase, the
        // dynamic deviation and the spectrum, hidden.
        QCOMPARE(sizes.size(), 6);
        // The division becomes one to three: of 600 units in all, 150 go to the first plot and 450
        // to the second. The four hidden plots keep 0.
        splitter->setSizes({(sizes[0] + sizes[1]) / 4, (sizes[0] + sizes[1]) * 3 / 4, 0, 0, 0, 0});
        // Read back instead of taken from the list above, because a splitter may adjust the sizes
        // it is given, for instance to a widget's minimum. The next line makes sure that the line
        // did move, or the comparison at the end would prove nothing.
        moved = splitter->sizes();
        QVERIFY(moved != sizes);
        window.close();
    }
    ViewerWindow again(Deviation::Oadev, false);
    // The same size as the first window: the splitter's sizes are absolute and would differ in
    // another height even if the division were kept.
    again.resize(900, 800);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    QCOMPARE(again.findChild<QSplitter*>()->sizes(), moved);
}

void TestViewerWindow::tickLabelsAreDistinct_data()
{
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    // An upper limit of 0 means that the range is left as the plot chose it, which is no range a
    // logarithmic axis could have.
    QTest::newRow("the run's own") << 0.0 << 0.0;
    // No power of ten lies between these limits, so an axis that labels only the decades would
    // show nothing here.
    QTest::newRow("half a decade") << 1.2e-5 << 1.8e-5;
    QTest::newRow("a decade and a half") << 3e-6 << 1e-4;
}

// What the axis writes at its ticks, none twice; a deviation between two
// labels lies between their values.
void TestViewerWindow::tickLabelsAreDistinct()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QVERIFY(Append(m_path, Header + Lines(0, 3000)));
    ViewerWindow window(Deviation::Oadev, false);
    window.resize(1280, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.Follow(m_path);
    window.LoadNow();
    auto* plot = window.findChild<DeviationPlot*>();
    // Set after the loading, which may choose a range itself, and before the replot, from which
    // the ticks and labels are made.
    if (upper > 0)
        plot->yAxis->setRange(lower, upper);
    plot->replot();
    for (QCPAxis* axis : {plot->xAxis, plot->yAxis}) {
        const QVector<QString> labels = axis->tickVectorLabels();
        const QVector<double> ticks = axis->tickVector();
        const QString all = QStringList(labels.cbegin(), labels.cend()).join(u", ");
        QVERIFY2(labels.size() >= 3, qPrintable(all));
        // A set drops what occurs twice, so it is smaller than the list if two ticks have the same
        // text, as happens when 1.2e-5 and 1.4e-5 are both rounded to 1e-5.
        QCOMPARE(QSet<QString>(labels.cbegin(), labels.cend()).size(), labels.size());
        // The text is read back as a number and must give the tick's value to one part in 1e9. A
        // label that is distinct from the others but rounded fails here.
        for (qsizetype i = 0; i < labels.size(); ++i)
            QVERIFY2(std::abs(labels[i].toDouble() - ticks[i]) <= 1e-9 * ticks[i], qPrintable(all));
    }
}

// The engine runs off the window's thread once for all kinds; the kind and
// the unit are picked from what it gave.
void TestViewerWindow::aNewKindOrUnitIsNoNewComputation()
{
    QVERIFY(Append(m_path, Header + Lines(0, 3000)));
    ViewerWindow window(Deviation::Oadev, false);
    QVERIFY(FollowUntilComputed(window, m_path));
    const qint64 computed = window.DeviationsComputed();
    // A copy, so that it stays as it was when the window's table changes to the other kind below.
    const DeviationTable oadev = window.Table();
    QVERIFY(oadev.rows.size() > 5);
    // What the engine gives for this kind, computed here on the test's own.
    const DeviationTable direct = ComputeDeviation(window.Series(), Deviation::Mdev, false);
    auto* kind = window.findChild<QComboBox*>();
    kind->setCurrentIndex(kind->findData(static_cast<int>(Deviation::Mdev)));
    window.findChild<QCheckBox*>()->setChecked(true);
    QCOMPARE(window.Table().kind, Deviation::Mdev);
    QVERIFY(!window.Table().fractional);
    QCOMPARE(window.Table().rows.size(), direct.rows.size());
    for (qsizetype i = 0; i < direct.rows.size(); ++i)
        QCOMPARE(window.Table().rows[i].deviation, direct.rows[i].deviation);
    // A computation started late, at the next redraw, would raise the count only after some time.
    // Waiting for two redraws lets it show itself.
    QTest::qWait(2 * ViewerWindow::RedrawInterval.count());
    QCOMPARE(window.DeviationsComputed(), computed);
}

// The key ends a live run only; its report then shows beside the plots.
void TestViewerWindow::aLiveRunEndsFromTheWindowWithItsReport()
{
    QVERIFY(Append(m_path, Header + Lines(0, 100)));
    ViewerWindow window(Deviation::Oadev, false);
    QSignalSpy asked(&window, &ViewerWindow::EndRunRequested);
    // The keys are sent to the widget with the focus, so the window must be active. The log has
    // been read by then, and still no run counts as live until SetLive() says so.
    QVERIFY(OpenActive(window, m_path));
    const QKeySequence endRun = QKeySequence::fromString(QStringLiteral("Ctrl+Shift+R"));
    QVERIFY(ShortcutsText().contains(u"  Ctrl+Shift+R "));
    // A file the viewer only reads has no run to end.
    QTest::keySequence(QApplication::focusWidget(), endRun);
    // The same key is sent before and after SetLive(true). The first press shows that the shortcut
    // is without effect for a file that is only read, the second that the key itself works.
    QCOMPARE(asked.size(), 0);
    window.SetLive(true);
    QVERIFY(!window.StatusText().contains(u"ended"));
    QTest::keySequence(QApplication::focusWidget(), endRun);
    QCOMPARE(asked.size(), 1);
    // What main does once the logger has ended.
    window.SetLive(false);
    const QString report = QStringLiteral("frames: 100 (100 valid readings, 0 out of range)\n");
    // The report's text is passed in; the path is there for the title, and no file of that name is
    // written in this test.
    window.ShowReport(report, m_dir->filePath(QStringLiteral("run.report.txt")));
    QVERIFY2(window.StatusText().contains(u"ended"), qPrintable(window.StatusText()));
    const auto views = window.findChildren<QPlainTextEdit*>();
    const auto view = std::find_if(views.begin(), views.end(), [](QPlainTextEdit* edit) {
        return edit->accessibleName() == u"Run report";
    });
    QVERIFY(view != views.end());
    QVERIFY(QTest::qWaitFor([&] { return (*view)->isVisible(); }, WaitLimit));
    QCOMPARE((*view)->toPlainText(), report);
    QVERIFY((*view)->parentWidget()->windowTitle().endsWith(u"run.report.txt"));
    // The plots keep most of the window.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return window.Time().height() + window.findChild<DeviationPlot*>()->height() >
                   2 * (*view)->height();
        },
        WaitLimit));
}

// Whether `image` holds a pixel near `colour`.
bool HasColour(const QImage& image, QColor colour)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.red() - colour.red()) + std::abs(pixel.green() - colour.green()) +
                    std::abs(pixel.blue() - colour.blue()) <
                30)
                return true;
        }
    return false;
}

// Two logs, two traces: each in its colour, named in a legend on both plots
// and in the export; one hidden is gone from both plots, one removed is gone.
void TestViewerWindow::severalRunsSideBySide()
{
    const QString other = m_dir->filePath(QStringLiteral("other.csv"));
    QVERIFY(Append(m_path, Header + Lines(0, 2000, 5000)));
    QVERIFY(Append(other, Header + Lines(0, 1500, 5100)));
    ViewerWindow window(Deviation::Oadev, false);
    window.resize(1000, 800);
    window.show();
    window.Follow(m_path);
    window.Follow(other);
    // One call reads both logs. Traces keep the order in which they were followed, so 0 is run.csv
    // and 1 is other.csv in the checks below.
    window.LoadNow();
    QCOMPARE(window.Traces(), 2);
    QCOMPARE(window.TraceAt(1).series.Size(), 1500);
    QVERIFY(window.TraceAt(1).table.rows.size() > 5);
    auto* deviation = window.findChild<DeviationPlot*>();
    for (QCustomPlot* plot :
         {static_cast<QCustomPlot*>(&window.Time()), static_cast<QCustomPlot*>(deviation)}) {
        QVERIFY(plot->legend->visible());
        QCOMPARE(plot->legend->itemCount(), 2);
        QCOMPARE(plot->graph(0)->name(), QStringLiteral("run.csv"));
        QCOMPARE(plot->graph(1)->name(), QStringLiteral("other.csv"));
        QVERIFY(plot->graph(1)->pen().color() != plot->graph(0)->pen().color());
        QVERIFY(!plot->graph(1)->data()->isEmpty());
    }
    const QString time = window.Time().accessibleDescription();
    // With more than one trace the texts begin with the file's name. The end of this test checks
    // that the name goes away again once a single trace is left.
    QVERIFY2(time.startsWith(u"run.csv: 2000 readings") && time.contains(u"; other.csv: 1500 "),
             qPrintable(time));
    QVERIFY2(window.StatusText().startsWith(u"run.csv: 2000 readings") &&
                 window.StatusText().contains(u" | other.csv: 1500 readings"),
             qPrintable(window.StatusText()));
    // The picture holds both traces' colours.
    const QString png = m_dir->filePath(QStringLiteral("both.png"));
    QVERIFY2(window.ExportPng(png, QSize(900, 700)), qPrintable(window.ErrorText()));
    QImage image;
    QVERIFY(image.load(png, "PNG"));
    QVERIFY(HasColour(image, TraceColour(0)));
    QVERIFY(HasColour(image, TraceColour(1)));

    window.ShowTrace(1, false);
    // A hidden trace keeps its place and its graphs, which only stop being visible, so trace 1 can
    // be shown again by the same number. RemoveTrace() takes the graph itself away.
    QVERIFY(!window.Time().graph(1)->visible() && !deviation->graph(1)->visible());
    QVERIFY(!window.Time().accessibleDescription().contains(u"other.csv"));
    window.ShowTrace(1, true);
    QVERIFY(window.Time().accessibleDescription().contains(u"other.csv"));
    window.RemoveTrace(1);
    QCOMPARE(window.Traces(), 1);
    QCOMPARE(window.Time().graphCount(), 1);
    // A single trace needs no name to tell it apart, so the legend goes together with the names in
    // the status line.
    QVERIFY(!window.Time().legend->visible());
    QVERIFY(window.StatusText().startsWith(u"2000 readings"));
}

namespace {

// The fields of a CSV line: a quoted one may hold commas and doubled quotes.
QStringList CsvFields(const QByteArray& line)
{
    // Starts with one empty field, so a comma only ever has to open the next one, and an empty
    // line gives one empty field. The text \"a \"\"b\"\", c\",5 gives the two fields a "b", c and
    // 5. A line break inside quotes is not handled, as the caller has already split the text at
    // the newlines.
    QStringList fields{QString()};
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        // Has to be tested before the plain quote: of two quotes inside a quoted field the first
        // would otherwise end the field. The index moves on by one more, so the pair adds a single
        // quote.
        if (quoted && c == '"' && i + 1 < line.size() && line[i + 1] == '"')
            fields.last() += QLatin1Char(line[++i]);
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            fields.append(QString());
        else
            fields.last() += QLatin1Char(c);
    }
    return fields;
}

} // namespace

// The exported table holds the rows of every trace shown, each named by its
// trace as the legend names it, one trace after the other; a hidden one not.
void TestViewerWindow::theTableHoldsEveryTraceShown()
{
    // The name has both quotes and a comma, so the table can be read back only if the export
    // quotes the name and doubles the quotes in it.
    const QString other = m_dir->filePath(QStringLiteral("bench \"b\", 2.csv"));
    const QString hidden = m_dir->filePath(QStringLiteral("hidden.csv"));
    QVERIFY(Append(m_path, Header + Lines(0, 2000, 5000)));
    QVERIFY(Append(other, Header + Lines(0, 1500, 5100)));
    QVERIFY(Append(hidden, Header + Lines(0, 1000, 5200)));
    // The second argument starts the window in hertz, which is why the columns are called mdev_hz,
    // low_hz and high_hz below.
    ViewerWindow window(Deviation::Mdev, true);
    window.Follow(m_path);
    window.Follow(other);
    window.Follow(hidden);
    window.LoadNow();
    // The last trace is hidden after loading, so its rows exist and would be in the file if the
    // export ignored the switch.
    window.ShowTrace(2, false);
    const QString table = m_dir->filePath(QStringLiteral("table.csv"));
    QVERIFY2(window.ExportTable(table), qPrintable(window.ErrorText()));

    QFile csv(table);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    QList<QByteArray> lines = csv.readAll().split('\n');
    // The size is checked first, then the empty piece after the last newline is taken off, so that
    // the remaining lines are the header and the rows.
    QVERIFY(lines.size() > 2 && lines.takeLast().isEmpty());
    QCOMPARE(lines.takeFirst(), QByteArray("trace,tau_s,terms,mdev_hz,low_hz,high_hz,noise"));
    QList<QStringList> rows;
    for (const QByteArray& line : lines)
        rows.append(CsvFields(line));
    // Runs on through both traces without being reset. That the rows are found in this order shows
    // that one trace follows the other, and the final comparison with the number of rows shows
    // that nothing is left over.
    qsizetype at = 0;
    for (qsizetype t = 0; t < 2; ++t) {
        const Trace& trace = window.TraceAt(t);
        QVERIFY(trace.table.rows.size() > 5);
        QVERIFY(!trace.table.fractional);
        for (const DeviationRow& row : trace.table.rows) {
            QVERIFY2(at < rows.size(), qPrintable(trace.name));
            const QStringList& fields = rows.at(at++);
            QCOMPARE(fields.size(), 7);
            QCOMPARE(fields[0], trace.name);
            QCOMPARE(fields[1].toDouble(), row.tau);
            QCOMPARE(fields[2].toLongLong(), row.terms);
            QVERIFY2(std::abs(fields[3].toDouble() - row.deviation) <= 1e-5 * row.deviation,
                     qPrintable(fields.join(u',')));
        }
    }
    QCOMPARE(window.TraceAt(1).name, QStringLiteral("bench \"b\", 2.csv"));
    // The hidden trace's rows are not in it: nothing after the two shown.
    QCOMPARE(at, rows.size());
}

// A view saved and opened again: the same sources, traces shown, range,
// deviation and unit.
void TestViewerWindow::aSavedViewOpensTheSame()
{
    const QString other = m_dir->filePath(QStringLiteral("other.csv"));
    QVERIFY(Append(m_path, Header + Lines(0, 2000, 5000)));
    QVERIFY(Append(other, Header + Lines(0, 1500, 5100)));
    const QString saved = m_dir->filePath(QStringLiteral("view.json"));
    // Outside the block, because the first window is gone when the range is compared.
    QCPRange range;
    {
        ViewerWindow window(Deviation::Oadev, false);
        window.show();
        window.Follow(m_path);
        window.Follow(other);
        window.LoadNow();
        auto* kind = window.findChild<QComboBox*>();
        // Each setting is moved away from what a new window starts with: kind, unit, second trace
        // and range. A view that failed to restore one of them would leave the default, which
        // differs.
        kind->setCurrentIndex(kind->findData(static_cast<int>(Deviation::Tdev)));
        window.findChild<QCheckBox*>()->setChecked(true);
        window.ShowTrace(1, false);
        window.Time().Zoom(0.25);
        range = window.Time().xAxis->range();
        QVERIFY2(window.SaveView(saved), qPrintable(window.ErrorText()));
        QVERIFY(window.StatusText().contains(QStringLiteral("view saved in ") + saved));
    }
    ViewSession view;
    QString error;
    QVERIFY2(ReadViewSession(saved, &view, &error), qPrintable(error));
    QCOMPARE(view.files, (QStringList{m_path, other}));
    ViewerWindow again(Deviation::Oadev, false);
    again.show();
    // Followed in the order saved and loaded before the view is applied, so the view meets both
    // traces, in the places they had when it was saved.
    for (const QString& file : view.files)
        again.Follow(file);
    again.LoadNow();
    again.ApplyView(view);
    again.RedrawNow();
    QCOMPARE(again.Table().kind, Deviation::Tdev);
    QVERIFY(!again.Table().fractional);
    QVERIFY(again.TraceAt(0).shown && !again.TraceAt(1).shown);
    // The saved range was zoomed. If the window still followed the run, the redraw would put the
    // whole run back in its place.
    QVERIFY(!again.Time().Following());
    QVERIFY(SameSpan(again.Time().xAxis->range().lower, range.lower));
    QVERIFY(SameSpan(again.Time().xAxis->range().upper, range.upper));
}

void TestViewerWindow::theOffsetInPartsPerMillion_data()
{
    // One press goes one step round from hertz to ppm, ppb, ppt and back to hertz. A factor of 0
    // marks the last row, where the plot shows plain frequencies and no offset.
    QTest::addColumn<int>("presses");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<double>("factor");
    QTest::newRow("O once: ppm") << 1 << "ppm" << 1e6;
    QTest::newRow("O twice: ppb") << 2 << "ppb" << 1e9;
    QTest::newRow("O three times: ppt") << 3 << "ppt" << 1e12;
    QTest::newRow("O four times: hertz again") << 4 << "Hz" << 0.0;
}

// The time plot as the offset from f0, the mean the deviation takes.
void TestViewerWindow::theOffsetInPartsPerMillion()
{
    QFETCH(int, presses);
    QFETCH(QString, unit);
    QFETCH(double, factor);
    QVERIFY(Append(m_path, Header + Lines(0, 600)));
    ViewerWindow window(Deviation::Oadev, false);
    QVERIFY(OpenActive(window, m_path));
    for (int i = 0; i < presses; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_O);
    window.RedrawNow();
    QVERIFY2(window.Time().yAxis->label().endsWith(u' ' + unit),
             qPrintable(window.Time().yAxis->label()));
    const double f0 = window.Table().mean;
    QVERIFY(f0 > 5000);
    // Starts far below any value that can occur, as offsets from the mean may be negative.
    double highest = -1e300;
    const auto data = window.Time().graph(0)->data();
    // A point that is not a number stands for no value and is passed over. Comparisons with it are
    // false, so it must not get into the maximum.
    for (auto point = data->constBegin(); point != data->constEnd(); ++point)
        highest = std::isnan(point->value) ? highest : std::max(highest, point->value);
    double top = 0;
    for (qsizetype i = 0; i < window.Series().Size(); ++i)
        top = std::max<double>(top, window.Series().Frequency(i));
    // For these 600 readings the highest is 5012 Hz and the mean about 5005.98 Hz. The offset is
    // 6.02 / 5005.98, or about 1202 ppm.
    const double expected = factor > 0 ? (top - f0) / f0 * factor : top;
    // The limit is relative for large numbers, such as offsets in ppt, and does not go below 1e-9
    // for expected values smaller than 1.
    QVERIFY2(std::abs(highest - expected) <= 1e-9 * std::max(1.0, std::abs(expected)),
             qPrintable(QStringLiteral("%1 %2").arg(highest).arg(expected)));
}

// Shift+drag across the time plot: the deviation of that stretch alone,
// said as such, until Esc gives the whole run's again.
void TestViewerWindow::aStretchHasADeviationOfItsOwn()
{
    // A step of 500 Hz after the first 1000 readings.
    QVERIFY(Append(m_path, Header + Lines(0, 1000, 5000) + Lines(1000, 1000, 5500)));
    ViewerWindow window(Deviation::Oadev, false);
    window.resize(1000, 800);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.Follow(m_path);
    window.LoadNow();
    // Copied before the drag, for the comparison after Esc.
    const QList<DeviationRow> whole = window.Table().rows;
    TimePlot& time = window.Time();
    // Brings the axis up to date with the loaded readings, since the pixels below are worked out
    // from its range.
    time.replot();
    // From before the first reading to a little before the step, dragged with Shift.
    const int from = qRound(time.xAxis->coordToPixel(window.Series().Time(0) - 1));
    // Five pixels short of the step, so that rounding to a pixel cannot bring readings of 5500 Hz
    // into the stretch. A single one of them would change the deviation a great deal.
    const int to = qRound(time.xAxis->coordToPixel(window.Series().Time(1000))) - 5;
    QVERIFY(to - from > 50);
    const int y = time.axisRect()->center().y();
    QSignalSpy chosen(&time, &TimePlot::StretchChosen);
    // A drag is given as a press, moves and a release, as the plot would receive it from a mouse.
    // The signal must come once, at the release, and not with each move.
    QTest::mousePress(&time, Qt::LeftButton, Qt::ShiftModifier, QPoint(from, y));
    QTest::mouseMove(&time, QPoint((from + to) / 2, y));
    QTest::mouseMove(&time, QPoint(to, y));
    QTest::mouseRelease(&time, Qt::LeftButton, Qt::ShiftModifier, QPoint(to, y));
    QCOMPARE(chosen.size(), 1);
    QVERIFY(window.HasStretch());
    // What the readings of the stretch alone give, as a log of their own.
    const qsizetype first = window.Series().LowerBound(chosen[0][0].toDouble());
    const qsizetype end = window.Series().LowerBound(chosen[0][1].toDouble());
    QCOMPARE(first, 0);
    QVERIFY(end > 900 && end < 1000);
    const QString stretch = m_dir->filePath(QStringLiteral("stretch.csv"));
    // The same numbers as the first `end` lines of the log, in a file of their own. A second
    // window computes its deviations, which the stretch has to match.
    QVERIFY(Append(stretch, Header + Lines(0, static_cast<int>(end), 5000)));
    ViewerWindow alone(Deviation::Oadev, false);
    alone.Follow(stretch);
    alone.LoadNow();
    const QList<DeviationRow> expected = alone.Table().rows;
    QVERIFY(expected.size() > 5);
    // Computed off the window's thread.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The number of rows alone could already be right while the old table still stands.
            // The terms at the shortest tau depend on how many readings went in and tell the two
            // apart.
            return !window.DeviationPending() && window.Table().rows.size() == expected.size() &&
                   window.Table().rows.constFirst().terms == expected.constFirst().terms;
        },
        WaitLimit));
    for (qsizetype i = 0; i < expected.size(); ++i)
        QCOMPARE(window.Table().rows[i].deviation, expected[i].deviation);
    auto* deviation = window.findChild<DeviationPlot*>();
    QVERIFY2(deviation->xAxis->label().endsWith(u" only"), qPrintable(deviation->xAxis->label()));
    QVERIFY(deviation->accessibleDescription().endsWith(u" only"));
    // The plain drag still pans, and chooses nothing.
    const QCPRange before = time.xAxis->range();
    QTest::mousePress(&time, Qt::LeftButton, Qt::NoModifier, QPoint(from + 100, y));
    QTest::mouseMove(&time, QPoint(from + 200, y));
    QTest::mouseRelease(&time, Qt::LeftButton, Qt::NoModifier, QPoint(from + 200, y));
    QCOMPARE(chosen.size(), 1);
    // Dragging to the right by 100 pixels pulls earlier times into view, so the lower end of the
    // range falls.
    QVERIFY(time.xAxis->range().lower < before.lower);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QVERIFY(!window.HasStretch());
    // The whole run is recognised by its deviation at the longest tau as well as by the number of
    // rows, and again only once nothing is pending.
    QVERIFY(QTest::qWaitFor(
        [&] {
            return !window.DeviationPending() && window.Table().rows.size() == whole.size() &&
                   window.Table().rows.constLast().deviation == whole.constLast().deviation;
        },
        WaitLimit));
    QVERIFY(!deviation->xAxis->label().contains(u"only"));
}

// G: the readings of the time range shown, counted by frequency, under the
// plots; zoomed in, fewer; G again: gone.
void TestViewerWindow::aHistogramOfTheReadingsShown()
{
    QVERIFY(Append(m_path, Header + Lines(0, 1000)));
    ViewerWindow window(Deviation::Oadev, false);
    window.resize(1000, 800);
    QVERIFY(OpenActive(window, m_path));
    auto* histogram = window.findChild<HistogramPlot*>();
    QVERIFY(histogram && !histogram->isVisible());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_G);
    QVERIFY(histogram->isVisible());
    QCOMPARE(histogram->Counted(0).readings, 1000);
    // The 13 frequencies of the lines, a bin each.
    QCOMPARE(histogram->Counted(0).counts.size(), 13);
    QVERIFY(histogram->accessibleDescription().startsWith(u"1000 readings in 13 bins of 1 Hz"));
    window.Time().Zoom(0.5);
    window.RedrawNow();
    // Half of the time range holds about half of the 1000 readings. The limits of 400 and 600
    // allow for a margin at the ends of the range.
    QVERIFY(histogram->Counted(0).readings < 600 && histogram->Counted(0).readings > 400);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_G);
    QVERIFY(!histogram->isVisible());
}

// P: the phase of the readings, integrated from 0 with f0 their mean; P
// again: gone.
void TestViewerWindow::aPhasePlotOfTheReadingsShown()
{
    QVERIFY(Append(m_path, Header + Lines(0, 1000)));
    ViewerWindow window(Deviation::Oadev, false);
    window.resize(1000, 800);
    QVERIFY(OpenActive(window, m_path));
    auto* phase = window.findChild<PhasePlot*>();
    QVERIFY(phase && !phase->isVisible());
    QCOMPARE(phase->accessibleName(), QStringLiteral("Phase over time"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P);
    QVERIFY(phase->isVisible());
    // Drawn once the mean is known.
    QTRY_COMPARE_WITH_TIMEOUT(phase->Drawn(0).phases.size(), 1001, WaitLimit);
    // Worked out from the same formula as the lines and not from the window's table, so that a
    // wrong mean in the window cannot hide itself.
    double mean = 0;
    for (int i = 0; i < 1000; ++i)
        mean += 5000 + (i * 7919) % 13;
    mean /= 1000;
    double x = 0;
    const PhaseSeries drawn = phase->Drawn(0);
    QCOMPARE(drawn.phases[0], 0.0);
    for (int i = 0; i < 1000; ++i) {
        // A reading adds its fractional offset times the 0.1 s it lasts. Since f0 is the mean of
        // the same readings, the sum comes back to about 0 at the end.
        x += (5000 + (i * 7919) % 13 - mean) / mean * 0.1;
        QVERIFY2(std::abs(drawn.phases[i + 1] - x) < 1e-9, qPrintable(QString::number(i)));
    }
    QVERIFY(phase->accessibleDescription().startsWith(u"phase from "));
    // Summed once for what it shows: redraws with nothing new sum nothing;
    // a new reading is summed.
    const qint64 summed = phase->Summed();
    window.RedrawNow();
    window.RedrawNow();
    QCOMPARE(phase->Summed(), summed);
    QVERIFY(Append(m_path, Lines(1000, 1)));
    QVERIFY(QTest::qWaitFor([&] { return phase->Summed() > summed; }, WaitLimit));
    // Exported with the others while shown, not once hidden.
    const auto exportedPhase = [&] {
        const QString svg = m_dir->filePath(QStringLiteral("plots.svg"));
        QFile file(svg);
        return window.ExportSvg(svg, QSize(1000, 900)) && file.open(QIODevice::ReadOnly) &&
               file.readAll().contains("x / s");
    };
    QVERIFY(exportedPhase());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P);
    QVERIFY(!phase->isVisible());
    QVERIFY(!exportedPhase());
}

// A day-old log is a finished run: "ended", not "no data for" a day; once
// it grows it is a live one again.
void TestViewerWindow::aFinishedFileIsEnded()
{
    QVERIFY(Append(m_path, Header + Lines(0, 100)));
    // After the log is written, as each write would set its time to now. The line added further
    // down does just that, and so makes the run a live one again.
    QVERIFY(WrittenADayAgo(m_path));
    ViewerWindow window(Deviation::Oadev, false);
    window.show();
    window.Follow(m_path);
    QVERIFY(QTest::qWaitFor([&] { return window.StatusText().contains(u"ended, last written "); },
                            WaitLimit));
    QVERIFY2(!window.StatusText().contains(u"following") &&
                 !window.StatusText().contains(u"no data for"),
             qPrintable(window.StatusText()));
    QVERIFY(Append(m_path, Lines(100, 1)));
    QVERIFY(QTest::qWaitFor([&] { return window.Series().Size() == 101; }, WaitLimit));
    QVERIFY(QTest::qWaitFor([&] { return !window.StatusText().contains(u"ended"); }, WaitLimit));
}

// A log long enough to be read in the background: the window answers a
// posted call and its timers while the file loads, then shows all of it,
// its deviation, and that it has ended.
void TestViewerWindow::aLongFileLoadsWhileTheWindowAnswers()
{
    // At ten readings a second these cover 70,000 s, or 19 h 26 min 40 s, so the stamps stay
    // within one day. Line() cannot be used for this many, as its hour never changes.
    constexpr int Readings = 700'000;
    QByteArray text = Header;
    // A line is 49 bytes long, so 62 for each is more than enough and the text does not have to be
    // moved while it grows to about 34 MB.
    text.reserve(Readings * 62);
    for (int i = 0; i < Readings; ++i) {
        const int tenths = i;
        const int count = 5000 + i % 13;
        text += "2026-12-22T" + QByteArray::number(tenths / 36000).rightJustified(2, '0') + ':' +
                QByteArray::number(tenths / 600 % 60).rightJustified(2, '0') + ':' +
                QByteArray::number(tenths / 10 % 60).rightJustified(2, '0') + '.' +
                QByteArray::number(tenths % 10 * 100).rightJustified(3, '0') + "+00:00," +
                QByteArray::number(count) + ',' + QByteArray::number(count) + ",0.2,true\n";
    }
    // Makes sure that the file is well past the size from which it is read in the background. If
    // that limit is raised, this fails with a clear cause, before the checks on loading do.
    QVERIFY(text.size() > 2 * CsvFollower::LoadInBackgroundFrom);
    QVERIFY(Append(m_path, text));
    QVERIFY(WrittenADayAgo(m_path));
    ViewerWindow window(Deviation::Oadev, false);
    window.show();
    bool answered = false;
    qint64 ticksWhileLoading = 0;
    // The event loop itself until the file is in, not qWaitFor, whose sleeps
    // between its rounds a quick load may fall within whole.
    QEventLoop loop;
    QTimer ticks;
    ticks.setInterval(1);
    connect(&ticks, &QTimer::timeout, this, [&] {
        // Loading() is true or false and adds 1 or 0. The sum is the number of timer ticks that
        // the window's thread handled while the file was still being read.
        ticksWhileLoading += window.Follower().Loading();
        if (window.Follower().CaughtUp())
            loop.quit();
    });
    ticks.start();
    window.Follow(m_path);
    // Follow() has to return with the reading under way. If it read the whole file within the
    // call, the window would stand still for as long, and nothing would be loading here.
    QVERIFY(window.Follower().Loading());
    // Queued now and run as soon as the loop turns. It notes whether the file was still loading at
    // that moment, so it stays false if the call was held up until the end.
    QTimer::singleShot(0, this, [&] { answered = window.Follower().Loading(); });
    // Ends the loop after a minute if the file never gets in; the check that follows then fails,
    // and the test does not hang.
    QTimer::singleShot(3 * WaitLimit, &loop, &QEventLoop::quit);
    loop.exec();
    QVERIFY(window.Follower().CaughtUp());
    QVERIFY(answered);
    QVERIFY(ticksWhileLoading > 0);
    QCOMPARE(window.Series().Size(), Readings);
    // 699,999 leaves 1 when divided by 13, so the last count is 5001. This shows that the last
    // line was read and not only that the number of readings is right.
    QCOMPARE(window.Series().LastCount(), 5000u + (Readings - 1) % 13);
    QVERIFY(QTest::qWaitFor([&] { return window.DeviationsComputed() > 0; }, 3 * WaitLimit));
    QVERIFY2(window.Table().rows.size() > 10, qPrintable(window.StatusText()));
    QVERIFY(QTest::qWaitFor([&] { return window.StatusText().contains(u"ended, last written "); },
                            WaitLimit));
    QVERIFY2(window.StatusText().contains(u"700000 readings"), qPrintable(window.StatusText()));
}

void TestViewerWindow::theLoggersWordsSpeakOfTheWindow_data()
{
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("shown");
    // The two notes that mention Ctrl+C need different words, since one is a sentence about ending
    // and the other an addition after a time. The third has nothing to replace and must come
    // through unchanged.
    QTest::newRow("no end") << "reading /dev/pts/4 at 1200 bit/s; Ctrl+C ends."
                            << "reading /dev/pts/4 at 1200 bit/s; closing the window ends it.";
    QTest::newRow("an end in time")
        << "reading /dev/pts/4; ends after 60 s, or at Ctrl+C."
        << "reading /dev/pts/4; ends after 60 s, or when the window closes.";
    QTest::newRow("no Ctrl+C in it") << "no data from /dev/pts/4 for 10 s"
                                     << "no data from /dev/pts/4 for 10 s";
}

// The logger speaks to a terminal; in the window there is no Ctrl+C to press.
void TestViewerWindow::theLoggersWordsSpeakOfTheWindow()
{
    QFETCH(QString, note);
    QFETCH(QString, shown);
    ViewerWindow window(Deviation::Oadev, false);
    window.SetLoggerNote(note);
    // The note stands last in the status line, after a separator, so the end of the text shows
    // that it is whole and that nothing of the old wording follows it.
    QVERIFY2(window.StatusText().endsWith(QStringLiteral(" · ") + shown),
             qPrintable(window.StatusText()));
}

void TestViewerWindow::aFailedSourceIsToldInABox_data()
{
    QTest::addColumn<int>("readings");
    QTest::addColumn<bool>("stays");
    // With 0 readings the log has only its header, so there is nothing on the screen worth keeping
    // open.
    QTest::newRow("before any reading: the window goes with the box") << 0 << false;
    QTest::newRow("after readings: they stay on the screen") << 50 << true;
}

void TestViewerWindow::aFailedSourceIsToldInABox()
{
    QFETCH(int, readings);
    QFETCH(bool, stays);
    QVERIFY(Append(m_path, Header + Lines(0, readings)));
    ViewerWindow window(Deviation::Oadev, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.Follow(m_path);
    window.LoadNow();
    const QString cause = QStringLiteral(
        "freqcounter-log ended with status 1: freqcounter-log: Cannot open /dev/ttyNOPE: no "
        "such device. Is the counter connected?");
    // Checked before and after the call, so that the flag is known to come from SourceFailed() and
    // not from the loading.
    QVERIFY(!window.Failed());
    window.SourceFailed(cause);
    QVERIFY(window.Failed());
    QMessageBox* box = nullptr;
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The search is repeated in each round of the wait, because the box may be made only
            // after SourceFailed() has returned. `box` keeps the one found for the checks below.
            box = window.findChild<QMessageBox*>();
            return box && box->isVisible();
        },
        WaitLimit));
    // The cause whole, in the box and in the status.
    QCOMPARE(box->text(), cause);
    QVERIFY(window.StatusText().endsWith(cause));
    QVERIFY(!window.StatusText().contains(u"no data for"));
    box->button(QMessageBox::Close)->click();
    QVERIFY(QTest::qWaitFor([&] { return !box || !box->isVisible(); }, WaitLimit));
    // Gives a window that is about to close the time to do so. Without it the row in which the
    // window stays could pass just before it went away.
    QTest::qWait(100);
    QCOMPARE(window.isVisible(), stays);
}

// Every deviation of the engine's table; one of the stretch ones costs a
// computation when it is first chosen, and none again until the readings change.
void TestViewerWindow::aStretchDeviationIsComputedOnlyWhenChosen()
{
    QVERIFY(Append(m_path, Header + Lines(0, 3000)));
    ViewerWindow window(Deviation::Oadev, false);
    QVERIFY(FollowUntilComputed(window, m_path));
    QComboBox* kind = nullptr;
    // There can be more than one combo box in the window, so the one for the deviation is picked
    // by its accessible name; `kind` stays null if there is none.
    for (QComboBox* box : window.findChildren<QComboBox*>())
        kind = box->accessibleName() == u"Deviation" ? box : kind;
    QVERIFY(kind);
    QCOMPARE(kind->count(), static_cast<int>(freqcounter::stability::DeviationRows.size()));
    QCOMPARE(kind->count(), 15);
    for (int i = 0; i < kind->count(); ++i) {
        const std::string_view name = freqcounter::stability::DeviationRows[i].shortName;
        // The length is passed along because a string view does not promise a zero byte at its
        // end.
        QCOMPARE(kind->itemText(i), QString::fromLatin1(name.data(), qsizetype(name.size())));
    }
    const qint64 computed = window.DeviationsComputed();
    // Nothing of this kind may have been computed yet: the window started with OADEV, and these
    // deviations cost time that is to be spent only on request.
    QCOMPARE(window.StretchDeviationsComputed(), 0);

    kind->setCurrentIndex(kind->findData(static_cast<int>(Deviation::Mtot)));
    QVERIFY(QTest::qWaitFor(
        [&] { return window.StretchDeviationsComputed() == 1 && !window.DeviationPending(); },
        WaitLimit));
    // The seven were not computed again for it.
    QCOMPARE(window.DeviationsComputed(), computed);
    const DeviationTable direct = ComputeDeviation(window.Series(), Deviation::Mtot, true);
    QVERIFY(window.Table().kind == Deviation::Mtot);
    QVERIFY(direct.rows.size() > 3);
    QCOMPARE(window.Table().rows.size(), direct.rows.size());
    for (qsizetype i = 0; i < direct.rows.size(); ++i)
        QCOMPARE(window.Table().rows[i].deviation, direct.rows[i].deviation);

    // The unit, another kind and back: drawn anew from what is kept.
    window.findChild<QCheckBox*>()->setChecked(true);
    QVERIFY(!window.Table().fractional);
    // Multiplied from the kept fractional value with the mean, which is how a change of unit can
    // do without a new computation.
    QCOMPARE(window.Table().rows[0].deviation, direct.rows[0].deviation * direct.mean);
    // Away and back again, to show that the result for MTOT outlives a visit to another kind. Both
    // counters are then compared after two redraws, which leaves time for a computation started
    // late.
    kind->setCurrentIndex(kind->findData(static_cast<int>(Deviation::Oadev)));
    kind->setCurrentIndex(kind->findData(static_cast<int>(Deviation::Mtot)));
    QTest::qWait(2 * ViewerWindow::RedrawInterval.count());
    QCOMPARE(window.StretchDeviationsComputed(), 1);
    QCOMPARE(window.DeviationsComputed(), computed);

    // New readings: computed again, with the seven.
    QVERIFY(Append(m_path, Lines(3000, 500)));
    QVERIFY(QTest::qWaitFor(
        [&] { return window.DeviationsComputed() > computed && !window.DeviationPending(); },
        WaitLimit));
    // MTOT is still the chosen kind, so the new readings cost exactly one more computation of it:
    // 2 in all.
    QCOMPARE(window.StretchDeviationsComputed(), 2);
    // The terms at the longest tau depend on the number of readings, so they match only if the
    // table was made from all 3500.
    QCOMPARE(window.Table().rows.constLast().terms,
             ComputeDeviation(window.Series(), Deviation::Mtot, false).rows.constLast().terms);
}

void TestViewerWindow::aDriftIsDrawnAndTakenOff()
{
    QVERIFY(Append(m_path, Header + DriftingLines(3000)));
    ViewerWindow window(Deviation::Oadev, false);
    QVERIFY(OpenActive(window, m_path));
    QVERIFY(ShortcutsText().contains(u"  R "));
    QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::Key_R));
    QVERIFY(window.DriftRemoved());
    QVERIFY(
        QTest::qWaitFor([&] { return window.TraceAt(0).deviations.drift.has_value(); }, WaitLimit));
    // 0.5 Hz a second at about 50 kHz, over the noise of the counts' spread.
    const freqcounter::stability::DriftFit fit = *window.TraceAt(0).deviations.drift;
    const double f0 = fit.f0;
    // 0.5 Hz a second is 43,200 Hz a day; divided by a frequency of about 50,080 Hz that is a
    // fractional drift of about 0.86 a day.
    const double perDay = 0.5 * 86400 / f0;
    QVERIFY(fit.perDayStandardError > 0);
    // Three standard errors allow for the spread in the counts, and a further hundredth for the
    // rise going in steps of 1 Hz and not evenly.
    QVERIFY2(std::abs(fit.perDay - perDay) < 3 * fit.perDayStandardError + 0.01 * perDay,
             qPrintable(QString::number(fit.perDay)));
    QVERIFY2(window.StatusText().contains(QStringLiteral("linear drift ") +
                                          QString::number(fit.perDay, 'g', 3) +
                                          QStringLiteral("/day ± ")),
             qPrintable(window.StatusText()));
    // The fitted line over the readings, its ends at the fit's own values.
    QVERIFY(QTest::qWaitFor(
        [&] {
            // The graph may exist before it has points, so both are awaited; the ends are read
            // directly afterwards and need data.
            return window.Time().DriftGraph(0) && !window.Time().DriftGraph(0)->data()->isEmpty();
        },
        WaitLimit));
    const QCPGraph* line = window.Time().DriftGraph(0);
    QVERIFY(line->visible());
    QVERIFY(line->name().contains(QString::number(fit.perDay, 'g', 3) + QStringLiteral("/day")));
    const double start = window.TraceAt(0).deviations.firstTime;
    QVERIFY(std::abs(line->data()->constBegin()->key - start) < 1e-6);
    // DriftAt() gives the part that the fit adds at a time counted from the first reading, and f0
    // turns it into a frequency the plot can show.
    QVERIFY(std::abs(line->data()->constBegin()->value -
                     (f0 + freqcounter::stability::DriftAt(fit, 0))) < 1e-6);
    const double end = window.Series().Time(window.Series().Size() - 1);
    QVERIFY(std::abs((line->data()->constEnd() - 1)->key - end) < 1e-6);
    // The deviations are of the residuals: far below the drifting run's at the longest tau.
    const DeviationTable drifting = ComputeDeviation(window.Series(), Deviation::Oadev, true);
    QCOMPARE(window.Table().rows.size(), drifting.rows.size());
    QVERIFY(window.Table().rows.constLast().deviation < drifting.rows.constLast().deviation / 3);
    // Off again: the readings' own deviations, no line.
    QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::Key_R));
    // The key only asks for the change. The table may be read once nothing is pending any more.
    QVERIFY(QTest::qWaitFor([&] { return !window.DeviationPending(); }, WaitLimit));
    QCOMPARE(window.Table().rows.constLast().deviation, drifting.rows.constLast().deviation);
    QVERIFY(!window.Time().DriftGraph(0));
}

void TestViewerWindow::theDynamicImageIsTheEnginesWindows()
{
    QVERIFY(Append(m_path, Header + DriftingLines(3000)));
    ViewerWindow window(Deviation::Mdev, false);
    window.resize(1000, 900);
    QVERIFY(OpenActive(window, m_path));
    QVERIFY(window.Dynamic().isHidden());
    // No image is computed before the plot is asked for, so a window that never shows it does not
    // pay for it.
    QVERIFY(!window.TraceAt(0).dynamic);
    QVERIFY(ShortcutsText().contains(u"  Y "));
    QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::Key_Y));
    QVERIFY(window.Dynamic().isVisible());
    QVERIFY(QTest::qWaitFor([&] { return window.TraceAt(0).dynamic.has_value(); }, WaitLimit));
    const DynamicImage& image = *window.TraceAt(0).dynamic;
    QVERIFY(image.kind == Deviation::Mdev);
    // A tenth of the run a window, a quarter window a step.
    QCOMPARE(image.window, 300);
    QCOMPARE(image.step, 75);
    QVERIFY(image.points.size() > 30 * 4);
    const std::vector<double> readings = Slots(window.Series());
    // The mean of the whole run is given to the engine as the nominal frequency for each window.
    // With the mean of its own slice a window would be scaled by another number and would not
    // match the image to 1e-12.
    double mean = 0;
    for (const double f : readings)
        mean += f / static_cast<double>(readings.size());
    freqcounter::stability::Options options;
    options.nominal = mean;
    qsizetype checked = 0;
    for (const freqcounter::stability::DynamicPoint& point : image.points) {
        // The window's own deviation, computed here of its slice alone.
        const auto first = static_cast<std::size_t>(std::llround(point.start / image.tau0));
        const freqcounter::stability::Report report = freqcounter::stability::Analyze(
            std::span<const double>(readings).subspan(first, 300), image.tau0, options);
        // Rows are matched by their averaging factor, a whole number, and not by tau, which as a
        // product of doubles might differ in its last bit.
        const auto row = std::find_if(report.rows.cbegin(), report.rows.cend(),
                                      [&](const auto& one) { return one.factor == point.m; });
        QVERIFY(row != report.rows.cend());
        const double expected = (*row)[freqcounter::stability::Deviation::Mdev].value;
        const double cell =
            window.Dynamic().ValueAt(DynamicPlot::WindowTime(image, point.start), point.tau);
        QVERIFY2(std::abs(cell / expected - 1) < 1e-12,
                 qPrintable(QStringLiteral("%1 s, tau %2").arg(point.start).arg(point.tau)));
        ++checked;
    }
    QCOMPARE(checked, static_cast<qsizetype>(image.points.size()));
    // Its time axis is the time plot's.
    window.Time().Zoom(0.5);
    // Zooming the time plot has to move this axis within the call. Otherwise the two plots would
    // show different times one under the other.
    QCOMPARE(window.Dynamic().xAxis->range().lower, window.Time().xAxis->range().lower);
    QVERIFY(window.Dynamic().accessibleDescription().contains(u"MDEV of run.csv"));
}

void TestViewerWindow::theSpectrumIsTheEnginesPsd()
{
    QVERIFY(Append(m_path, Header + Lines(0, 3000)));
    ViewerWindow window(Deviation::Oadev, false);
    window.resize(1000, 900);
    QVERIFY(OpenActive(window, m_path));
    QVERIFY(ShortcutsText().contains(u"  S "));
    QTest::keySequence(QApplication::focusWidget(), QKeySequence(Qt::Key_S));
    QVERIFY(window.SpectrumView().isVisible());
    QVERIFY(QTest::qWaitFor([&] { return window.TraceAt(0).spectrum.has_value(); }, WaitLimit));
    const std::vector<double> readings = Slots(window.Series());
    // Built from the readings, tau0 and mean that the window itself reports. A difference can then
    // come only from how the spectrum is made or drawn.
    const freqcounter::stability::Spectrum expected =
        freqcounter::stability::WelchSpectrum(freqcounter::stability::SplitStretches(
            readings, window.Table().tau0, window.TraceAt(0).deviations.mean));
    QVERIFY(expected.frequency.size() > 16);
    const QCPGraph* density = window.SpectrumView().Density(0);
    QCOMPARE(density->data()->size(), static_cast<int>(expected.frequency.size()));
    auto drawn = density->data()->constBegin();
    // The graph's points are walked side by side with the engine's, both in rising frequency. The
    // sizes were compared just before, so neither runs out early.
    for (std::size_t k = 0; k < expected.frequency.size(); ++k, ++drawn) {
        QCOMPARE(drawn->key, expected.frequency[k]);
        // Densities can be very small numbers, so the ratio is compared and not the difference,
        // which would be tiny even for a wrong value.
        QVERIFY(std::abs(drawn->value / expected.density[k] - 1) < 1e-12);
    }
    // Each fitted level in the legend, with its value.
    QStringList levels;
    for (int alpha = -2; alpha <= 2; ++alpha) {
        // The array holds the levels from alpha = -2 to 2, so alpha + 2 is the index: -2 is at 0
        // and 2 is at 4. A level that is not above 0 was not found in the fit and has no place in
        // the legend.
        const double h = expected.h[static_cast<std::size_t>(alpha + 2)];
        if (h > 0)
            levels << QStringLiteral("h%1 = %2").arg(alpha).arg(QString::number(h, 'g', 3));
    }
    QVERIFY(!levels.isEmpty());
    QCOMPARE(window.SpectrumView().LevelsText(0), levels.join(QStringLiteral(", ")));
}

void TestViewerWindow::anExportStacksTheAnalysesShownAndAViewKeepsThem()
{
    QVERIFY(Append(m_path, Header + Lines(0, 3000)));
    ViewerWindow window(Deviation::Oadev, false);
    window.Follow(m_path);
    window.LoadNow();
    // Gives the SVG's bytes, or nothing if the export or the reading fails. The callers check for
    // that before they search the text. The picture is tall enough for four plots, one above the
    // other.
    const auto exported = [&](const QString& name) {
        const QString path = m_dir->filePath(name);
        if (!window.ExportSvg(path, QSize(1000, 1400)))
            return QByteArray();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Exported before the view is changed. The texts looked for later must be missing here, or
    // finding them would not prove that the added plots brought them.
    const QByteArray without = exported(QStringLiteral("without.svg"));
    QVERIFY(!without.isEmpty());
    // Starts from the window's present view and changes only the list of plots, so that applying
    // it leaves the rest as it is.
    ViewSession view = window.CurrentView();
    view.plots = {QStringLiteral("dynamic"), QStringLiteral("spectrum")};
    window.ApplyView(view);
    // What an export without a window computes: at once.
    window.LoadNow();
    QVERIFY(window.TraceAt(0).dynamic && window.TraceAt(0).spectrum);
    const QByteArray with = exported(QStringLiteral("with.svg"));
    QVERIFY(!with.isEmpty());
    // The image's scale, the spectrum's axis and its first fitted level's legend.
    const QString level = window.SpectrumView().LevelsText(0).section(u',', 0, 0);
    QVERIFY(level.startsWith(u'h'));
    for (const QByteArray& text :
         {QByteArray("OADEV of run.csv"), QByteArray("S_y / (1/Hz)"), level.toUtf8()}) {
        QVERIFY2(with.contains(text), text.constData());
        QVERIFY2(!without.contains(text), text.constData());
    }
    QCOMPARE(window.CurrentView().plots, view.plots);
    // The drift switch and its model, kept by the view and set from one.
    QVERIFY(!window.CurrentView().drift);
    view.drift = true;
    view.driftModel = freqcounter::stability::DriftModel::Quadratic;
    window.ApplyView(view);
    // The drift has to be fitted and the deviations computed again after the view is applied.
    // Without an event loop running, this call does it before the checks.
    window.LoadNow();
    QVERIFY(window.DriftRemoved());
    QVERIFY(window.TraceAt(0).deviations.drift &&
            window.TraceAt(0).deviations.drift->model ==
                freqcounter::stability::DriftModel::Quadratic);
    QVERIFY(window.CurrentView().drift);
    QVERIFY(window.CurrentView().driftModel == freqcounter::stability::DriftModel::Quadratic);
}

// Supplies main() with a QApplication, which the widgets need. The class is declared in this
// source and not in a header, so its meta-object code is included after it; without that the slots
// would not be found.
QTEST_MAIN(TestViewerWindow)
#include "tst_viewer_window.moc"
