// SPDX-License-Identifier: MIT
// The counter window under faults and load, in one process: the device going
// away while running (before and after a first reading), a flood of garbage
// into the port, a minute at the line's full rate from the virtual counter,
// and START at several phases of the virtual counter's stream at 10, 20 and
// 40 frames/s. Figures are printed with qInfo; the checks are generous bounds,
// not timings.
#include "count_frame.h"
#include "cpu_time.h"
#include "form1.h"
#include "lock_files.h"
#include "monotonic_clock.h"
#include "period_format.h"
#include "pty_pair.h"
#include "sim_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace freqcounter;
using namespace std::chrono_literals;
using freqcounter::test::CpuTime;
using freqcounter::test::IdleCpuLimit;
using freqcounter::test::LockedBy;
using freqcounter::test::PtyPair;
using freqcounter::test::SimRun;
using freqcounter::test::TraceLine;

namespace {

constexpr int WaitLimitMs = 10'000;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine, so RSS says nothing there.
constexpr bool MemoryFiguresMeaningful = false;
#else
constexpr bool MemoryFiguresMeaningful = true;
#endif

// Resident memory of this process, in KiB.
qint64 RssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

// What a tick may leave on the display: a reading with its own period and unit,
// or the out-of-range texts. Returns what is wrong, or an empty string.
QString CheckShown(const QString& frequency, const QString& period, const QString& unit)
{
    if (frequency.isEmpty())
        return period == QLatin1String("HELLO") ? QString() : QStringLiteral("empty, not HELLO");
    bool ok = false;
    const uint count = frequency.toUInt(&ok);
    if (!ok || frequency.front() == u'0' || !IsValidReading(count))
        return QStringLiteral("frequency \"%1\"").arg(frequency);
    // The unit on show is the one the reading was formatted in.
    const bool micro = unit == QLatin1String("uS");
    if (period != FormatPeriod(PeriodOf(count, micro)))
        return QStringLiteral("%1 Hz with period \"%2\" %3").arg(frequency, period, unit);
    return {};
}

// The window with its report redirected, START pressed, and every tick timed.
class RunningWindow
{
public:
    // COM1 is `device`, the port START opens.
    explicit RunningWindow(const QString& device) : m_form(PortDevices{.com1 = device})
    {
        m_form.SetFailureHandler([this](const QString& message) {
            m_failures << message;
            m_failedAt.start();
        });
        m_frequencyReadout = m_form.findChild<QLineEdit*>(QStringLiteral("Text1"));
        m_periodReadout = m_form.findChild<QLineEdit*>(QStringLiteral("Text2"));
        m_unitLabel = m_form.findChild<QLabel*>(QStringLiteral("Label2"));
        m_pollTimer = m_form.findChild<QTimer*>(QStringLiteral("Timer1"));
        m_startStopButton = m_form.findChild<QPushButton*>(QStringLiteral("Command3"));
        m_clock.start();
        if (m_pollTimer) {
            // Connected after the window's own handler: this runs once the tick is done.
            QObject::connect(m_pollTimer, &QTimer::timeout, &m_form, [this] { AfterTick(); });
        }
        QObject::connect(m_frequencyReadout, &QLineEdit::textChanged, &m_form,
                         [this] { ++m_changes; });
    }

    bool Start()
    {
        if (!m_frequencyReadout || !m_periodReadout || !m_unitLabel || !m_pollTimer ||
            !m_startStopButton)
            return false;
        m_form.show();
        m_startStopButton->click();
        return m_startStopButton->text() == QLatin1String("STOP");
    }

    // Gaps between ticks since the last call, in ms.
    std::vector<double> TakeGaps() { return std::exchange(m_gaps, {}); }
    QString FirstWrongDisplay() const { return m_wrong; }
    int Ticks() const { return m_ticks; }
    QString Caption() const { return m_startStopButton->text(); }
    int Changes() const { return m_changes; }
    const QStringList& Failures() const { return m_failures; }
    bool TimerActive() const { return m_pollTimer->isActive(); }
    QString Frequency() const { return m_frequencyReadout->text(); }
    qint64 NsSinceFailure() const { return m_failedAt.nsecsElapsed(); }
    Form1& Form() { return m_form; }
    QLineEdit* FrequencyReadout() const { return m_frequencyReadout; }

private:
    void AfterTick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        if (m_lastTickNs >= 0)
            m_gaps.push_back(static_cast<double>(now - m_lastTickNs) / 1e6);
        m_lastTickNs = now;
        ++m_ticks;
        if (m_wrong.isEmpty() && m_frequencyReadout->text() != QLatin1String("000000")) {
            const QString fault = CheckShown(m_frequencyReadout->text(), m_periodReadout->text(),
                                             m_unitLabel->text());
            if (!fault.isEmpty())
                m_wrong = fault;
        }
    }

    Form1 m_form;
    QLineEdit* m_frequencyReadout = nullptr;
    QLineEdit* m_periodReadout = nullptr;
    QLabel* m_unitLabel = nullptr;
    QTimer* m_pollTimer = nullptr;
    QPushButton* m_startStopButton = nullptr;
    QElapsedTimer m_clock;
    QElapsedTimer m_failedAt;
    qint64 m_lastTickNs = -1;
    std::vector<double> m_gaps;
    QStringList m_failures;
    QString m_wrong;
    int m_ticks = 0;
    int m_changes = 0;
};

struct GapFigures
{
    double median = 0;
    double p99 = 0;
    double max = 0;
};

GapFigures Figures(std::vector<double> gaps)
{
    GapFigures f;
    if (gaps.empty())
        return f;
    std::sort(gaps.begin(), gaps.end());
    f.median = gaps[gaps.size() / 2];
    f.p99 = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    f.max = gaps.back();
    return f;
}

// Waits, keeping the event loop running, for `duration`.
void Run(std::chrono::milliseconds duration)
{
    QTest::qWait(static_cast<int>(duration.count()));
}

} // namespace

class TestReliability : public QObject
{
    Q_OBJECT

private slots:
    void deviceVanishesWhileRunning_data();
    void deviceVanishesWhileRunning();
    void garbageFlood();
    void minuteAtLineRate();
    void startAtAnyPhase_data();
    void startAtAnyPhase();
    void byteSlipAtLineRate_data();
    void byteSlipAtLineRate();
};

void TestReliability::deviceVanishesWhileRunning_data()
{
    QTest::addColumn<bool>("readingFirst"); // a frame is shown before the loss
    QTest::newRow("after a reading") << true;
    QTest::newRow("before any reading") << false;
}

void TestReliability::deviceVanishesWhileRunning()
{
    QFETCH(bool, readingFirst);

    auto pty = std::make_unique<PtyPair>();
    QVERIFY(pty->IsValid());
    const QString device = pty->SlavePath();
    RunningWindow window(device);
    QVERIFY(window.Start());
    QVERIFY(pty->IsDeviceHeld());
    if (readingFirst) {
        QVERIFY(pty->WriteAfterPause(QByteArray::fromHex("e80300")));
        QTRY_COMPARE_WITH_TIMEOUT(window.Frequency(), QStringLiteral("1000"), WaitLimitMs);
    }

    pty->CloseSlave(); // only the window holds the device end now
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    pty->CloseMaster(); // the adapter is unplugged

    QTRY_COMPARE_WITH_TIMEOUT(window.Failures().size(), 1, WaitLimitMs);
    const double reportMs =
        static_cast<double>(sinceLoss.nsecsElapsed() - window.NsSinceFailure()) / 1e6;
    qInfo("device gone -> message: %.1f ms (goal: within 1000 ms)", reportMs);
    QVERIFY2(reportMs <= 1000, qPrintable(QStringLiteral("%1 ms").arg(reportMs)));
    QVERIFY2(window.Failures().first().startsWith(
                 QStringLiteral("Lost the connection to COM1 (%1): ").arg(device)),
             qPrintable(window.Failures().first()));
    QVERIFY(!window.TimerActive());
    // The report leaves the window stopped: the next press is a START.
    QCOMPARE(window.Caption(), QStringLiteral("START"));

    // The device is let go, and nothing spins while the report is up: an idle
    // second costs next to no CPU and brings no second report.
    QVERIFY(!pty->IsDeviceHeld());
    QVERIFY(!LockedBy(device)); // a file of that name may be another test's, on the freed number
    const auto before = CpuTime();
    Run(1s);
    const auto spent = CpuTime() - before;
    qInfo("CPU in the second after the report: %lld us", static_cast<long long>(spent.count()));
    QVERIFY2(spent < IdleCpuLimit, qPrintable(QStringLiteral("%1 us").arg(spent.count())));
    QCOMPARE(window.Failures().size(), 1);
}

void TestReliability::garbageFlood()
{
    // 1 MiB/s of random bytes for 30 s, written as 4 KiB every 3.9 ms from
    // another thread while the window polls.
    constexpr auto FloodDuration = 30s;
    constexpr qsizetype Chunk = 4096;
    constexpr auto ChunkEvery = std::chrono::nanoseconds(1'000'000'000LL * Chunk / (1 << 20));

    PtyPair pty;
    QVERIFY(pty.IsValid());
    RunningWindow window(pty.SlavePath());
    QVERIFY(window.Start());

    std::atomic<bool> stop{false};
    std::atomic<qint64> written{0};
    std::atomic<bool> writeFailed{false};
    std::thread writer([&] {
        QRandomGenerator random(20261222);
        QByteArray chunk(Chunk, Qt::Uninitialized);
        auto next = std::chrono::steady_clock::now();
        const auto end = next + FloodDuration;
        while (!stop && next < end) {
            random.fillRange(reinterpret_cast<quint32*>(chunk.data()), Chunk / 4);
            if (!pty.Write(chunk)) {
                writeFailed = true;
                return;
            }
            written += Chunk;
            next += ChunkEvery;
            std::this_thread::sleep_until(next);
        }
    });
    const auto stopWriter = [&] {
        stop = true;
        if (writer.joinable())
            writer.join();
    };
    const auto joinWriter = qScopeGuard(stopWriter);

    Run(3s); // warm-up: buffers and caches reach their working size
    window.TakeGaps();
    const qint64 rssBefore = RssKib();
    QElapsedTimer floodClock;
    floodClock.start();
    QTRY_VERIFY_WITH_TIMEOUT(floodClock.elapsed() >= 27'000 || writeFailed || stop, 40'000);
    const qint64 rssAfter = RssKib();
    const GapFigures gaps = Figures(window.TakeGaps());
    stopWriter();

    qInfo("flood: %.1f MiB written in 30 s; tick gaps median %.1f ms, p99 %.1f ms, max %.1f ms; "
          "RSS %lld -> %lld KiB (%+lld KiB)",
          static_cast<double>(written) / (1 << 20), gaps.median, gaps.p99, gaps.max, rssBefore,
          rssAfter, rssAfter - rssBefore);
    QVERIFY(!writeFailed);
    QVERIFY2(static_cast<double>(written) >= 25.0 * (1 << 20),
             qPrintable(QStringLiteral("only %1 bytes written").arg(written)));
    QVERIFY(window.Failures().isEmpty());
    QCOMPARE(window.FirstWrongDisplay(), QString());
    // About every 50 ms; a loaded machine may stretch a gap, not stop the ticks.
    QVERIFY2(gaps.median >= 40 && gaps.median <= 75, qPrintable(QString::number(gaps.median)));
    QVERIFY2(gaps.max <= 1000, qPrintable(QString::number(gaps.max)));
    if (MemoryFiguresMeaningful)
        QVERIFY2(rssAfter - rssBefore < 4096,
                 qPrintable(QStringLiteral("RSS grew %1 KiB").arg(rssAfter - rssBefore)));

    // Once the line is quiet again, frames read as they should. The flood's
    // tail may still be on its way through the pty and share a take with the
    // first frame, so one is sent every 100 ms, two ticks apart, until it shows.
    QElapsedTimer recovery;
    recovery.start();
    while (window.Frequency() != QStringLiteral("100000") && recovery.elapsed() < WaitLimitMs) {
        QVERIFY(pty.Write(QByteArray::fromHex("a08601")));
        Run(100ms);
    }
    QCOMPARE(window.Frequency(), QStringLiteral("100000"));
}

void TestReliability::minuteAtLineRate()
{
    QVERIFY2(QFile::exists(SimRun::Program()), "FREQCOUNTER_SIM names freqcounter-sim");
    // Every count in the list is valid, and each reading shown is one of them.
    const QStringList sent{QStringLiteral("1"), QStringLiteral("999"), QStringLiteral("5000"),
                           QStringLiteral("65535"), QStringLiteral("999998")};
    SimRun counter;
    QVERIFY(counter.Start({QStringLiteral("--counts"), sent.join(u','), QStringLiteral("--repeat"),
                           QStringLiteral("--rate"), QStringLiteral("40")}));
    const QString device = counter.Device();

    RunningWindow window(device);
    QSet<QString> shown;
    QObject::connect(window.FrequencyReadout(), &QLineEdit::textChanged, &window.Form(),
                     [&shown](const QString& text) { shown.insert(text); });
    QVERIFY(window.Start());
    Run(5s);
    window.TakeGaps();
    const int changesBefore = window.Changes();
    const qint64 rssBefore = RssKib();
    QElapsedTimer clock;
    clock.start();
    QTRY_VERIFY_WITH_TIMEOUT(clock.elapsed() >= 60'000 || !window.Failures().isEmpty(), 90'000);
    const qint64 rssAfter = RssKib();
    const GapFigures gaps = Figures(window.TakeGaps());
    const int changes = window.Changes() - changesBefore;

    qInfo("a minute at 40 frames/s: %d readout changes; tick gaps median %.1f ms, max %.1f ms; "
          "RSS %lld -> %lld KiB (%+lld KiB)",
          changes, gaps.median, gaps.max, rssBefore, rssAfter, rssAfter - rssBefore);
    QVERIFY2(window.Failures().isEmpty(), qPrintable(window.Failures().value(0)));
    QCOMPARE(window.FirstWrongDisplay(), QString());
    QVERIFY(counter.IsRunning());
    shown.remove(QStringLiteral("000000"));
    for (const QString& reading : std::as_const(shown))
        QVERIFY2(sent.contains(reading), qPrintable(reading + QStringLiteral(" was never sent")));
    // Most ticks find new bytes and change the readout.
    QVERIFY2(changes >= 300, qPrintable(QString::number(changes)));
    QVERIFY2(gaps.median >= 40 && gaps.median <= 75, qPrintable(QString::number(gaps.median)));
    QVERIFY2(gaps.max <= 1000, qPrintable(QString::number(gaps.max)));
    if (MemoryFiguresMeaningful)
        QVERIFY2(rssAfter - rssBefore < 1024,
                 qPrintable(QStringLiteral("RSS grew %1 KiB").arg(rssAfter - rssBefore)));
}

void TestReliability::startAtAnyPhase_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("delayMs"); // from the counter's start to START
    const struct
    {
        double rate;
        int frames;
    } runs[] = {{10, 50}, {20, 80}, {40, 160}};
    for (const auto& run : runs) {
        for (const int delayMs : {0, 37, 113})
            QTest::addRow("%g frames/s, START %d ms in", run.rate, delayMs)
                << run.rate << run.frames << delayMs;
    }
}

// Whatever the phase of the stream at START, every reading shown is a frame
// the counter sent, in order, shown after it was sent: never one made of two
// frames' bytes.
void TestReliability::startAtAnyPhase()
{
    QFETCH(double, rate);
    QFETCH(int, frames);
    QFETCH(int, delayMs);

    // Distinct valid counts, so that each reading names its frame.
    QStringList counts;
    for (int i = 0; i < frames; ++i)
        counts << QString::number(10'007 + i * 6'151);
    SimRun counter;
    QVERIFY(counter.Start({QStringLiteral("--counts"), counts.join(u','), QStringLiteral("--rate"),
                           QString::number(rate)}));
    const QString device = counter.Device();

    RunningWindow window(device);
    struct Shown
    {
        QString text;
        qint64 ns;
    };
    QList<Shown> shown;
    QObject::connect(window.FrequencyReadout(), &QLineEdit::textChanged, &window.Form(),
                     [&shown](const QString& text) {
                         shown.append({text, MonotonicNow().count()});
                     });
    Run(std::chrono::milliseconds(delayMs));
    QVERIFY(window.Start());
    QTRY_VERIFY_WITH_TIMEOUT(!counter.IsRunning(), 60'000);
    Run(200ms); // the last frame's tick
    QVERIFY2(window.Failures().isEmpty() ||
                 window.Failures().first().contains(QLatin1String("hung up")),
             qPrintable(window.Failures().value(0)));

    // The frames sent, from the trace: count -> (index, time of its last byte).
    QHash<uint, std::pair<int, qint64>> sent;
    for (const TraceLine& line : counter.Trace()) {
        if (line.count)
            sent.insert(*line.count, {int(sent.size()), line.ns});
    }
    QCOMPARE(sent.size(), frames);

    int last = -1;
    int readings = 0;
    for (const Shown& reading : shown) {
        if (reading.text == QLatin1String("000000"))
            continue; // STOP's reset, when the line hung up at the end
        const auto it = sent.constFind(reading.text.toUInt());
        QVERIFY2(it != sent.cend(),
                 qPrintable(QStringLiteral("showed \"%1\", which no frame was").arg(reading.text)));
        QVERIFY2(it->first > last,
                 qPrintable(QStringLiteral("showed %1 out of order").arg(reading.text)));
        // The trace's time is taken as the write of the frame's last byte
        // began (after the write a loaded simulator may read its clock late,
        // when the window has shown the frame already), and the time shown
        // after the text changed: a frame shown before is shown too soon.
        QVERIFY2(it->second <= reading.ns,
                 qPrintable(QStringLiteral("showed %1 before it was sent").arg(reading.text)));
        last = it->first;
        ++readings;
    }
    qInfo("%g frames/s, START %d ms in: %d of %d frames shown (%lld changes, finder: %lld "
          "discarded, %lld pauses, aligned %d)",
          rate, delayMs, readings, frames, qint64(shown.size()),
          window.Form().Finder().DiscardedBytes(), window.Form().Finder().Pauses(),
          int(window.Form().Finder().IsAligned()));
    // At 10 and 20 frames/s the line pauses between frames and every tick has
    // a new one at most; at 40 a tick comes every two frames.
    const int expected = rate < 30 ? frames - 3 : frames / 2 - 5;
    QVERIFY2(readings >= expected * 8 / 10,
             qPrintable(QStringLiteral("only %1 readings shown").arg(readings)));
}

void TestReliability::byteSlipAtLineRate_data()
{
    QTest::addColumn<uint>("hz");
    // The bytes of one frame with one lost or added.
    QTest::addColumn<QByteArray>("slip");
    const QByteArray thousand = EncodeCountFrame(1000);
    QTest::newRow("1000 Hz, a byte lost") << 1000u << thousand.first(2);
    QTest::newRow("1000 Hz, a byte added") << 1000u << thousand + QByteArray::fromHex("5a");
    QTest::newRow("5000 Hz, a byte lost") << 5000u << EncodeCountFrame(5000).sliced(1);
}

// At the line's full rate a byte lost or added moves the cut for good: 1000 Hz
// would read as 256,000 from then on. The window shows no reading of the
// moved cut, and finds the frames again.
void TestReliability::byteSlipAtLineRate()
{
    QFETCH(uint, hz);
    QFETCH(QByteArray, slip);

    SimRun counter;
    QVERIFY(counter.StartFromStdin());
    RunningWindow window(counter.Device());
    QStringList shown;
    QObject::connect(window.FrequencyReadout(), &QLineEdit::textChanged, &window.Form(),
                     [&shown](const QString& text) { shown.append(text); });
    QVERIFY(window.Start());
    Run(100ms); // the line quiet since the opening: the first byte begins a frame

    // Two seconds of frames back to back, the slip in the middle, then a
    // count of its own to know that everything is in.
    QList<Count> flickering;
    for (uint i = 0; i < 40; ++i)
        flickering.append(hz + i % 3 - 1);
    const Count last = hz + 20;
    counter.Send(flickering);
    counter.SendBytes(slip);
    counter.Send(flickering + QList<Count>{last});
    QTRY_COMPARE_WITH_TIMEOUT(window.Frequency(), QString::number(last), 60'000);

    QVERIFY2(window.Failures().isEmpty(), qPrintable(window.Failures().value(0)));
    QCOMPARE(window.FirstWrongDisplay(), QString());
    for (const QString& text : std::as_const(shown)) {
        const uint count = text.toUInt();
        QVERIFY2(text == QLatin1String("000000") || (count + 1 >= hz && count <= hz + 1) ||
                     count == last,
                 qPrintable(QStringLiteral("showed %1, never sent").arg(text)));
    }
    QCOMPARE(window.Form().Finder().Slips(), 1);
}

QTEST_MAIN(TestReliability)
#include "tst_reliability.moc"
