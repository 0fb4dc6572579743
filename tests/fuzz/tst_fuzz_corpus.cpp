// SPDX-License-Identifier: MIT
// Replays the fuzzing corpus through the window's way from the port to the
// display and the checker, so that every input the fuzzer ever found
// interesting is checked in each test run; and shows that the checker catches
// faulty ways of showing frames.
#include "count_frame.h"
#include "counter_stream_check.h"
#include "frame_finder.h"
#include "period_format.h"
#include "poll_tick.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

using namespace freqcounter;
using freqcounter::fuzz::CheckCounterStream;
using freqcounter::fuzz::DisplayPath;
using freqcounter::fuzz::ProgramPath;

namespace {

QDir CorpusDir()
{
    return QDir(QStringLiteral(FREQCOUNTER_FUZZ_CORPUS));
}

// The tick as it was before frames were found as they arrive: everything
// received since the previous tick, decoded from its first three bytes.
class TakesAllAtTick : public DisplayPath
{
public:
    void StreamStarted(std::chrono::nanoseconds) override { m_waiting.clear(); }
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds) override { m_waiting += bytes; }
    void Tick(ReadingDisplay& display, bool micro) override
    {
        if (m_waiting.size() < CountFrame::Size)
            return;
        ShowCount(DecodeCountFrame(m_waiting), display, micro);
        m_waiting.clear();
    }

private:
    QByteArray m_waiting;
};

// Cuts the stream into threes from its first byte, pauses or not.
class CountsFromFirstByte : public DisplayPath
{
public:
    void StreamStarted(std::chrono::nanoseconds) override { m_pending.clear(); }
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds) override
    {
        m_pending += bytes;
        while (m_pending.size() >= CountFrame::Size) {
            m_newest = DecodeCountFrame(m_pending);
            m_pending.remove(0, CountFrame::Size);
        }
    }
    void Tick(ReadingDisplay& display, bool micro) override
    {
        if (m_newest)
            ShowCount(*std::exchange(m_newest, std::nullopt), display, micro);
    }

private:
    QByteArray m_pending;
    std::optional<Count> m_newest;
};

// Shows the first frame found since the previous tick, not the newest.
class ShowsOldest : public DisplayPath
{
public:
    void StreamStarted(std::chrono::nanoseconds at) override { m_finder.Restart(at); }
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt) override
    {
        for (const FoundFrame& frame : m_finder.Feed(bytes, readAt)) {
            if (!m_oldest)
                m_oldest = frame.count;
        }
    }
    void Tick(ReadingDisplay& display, bool micro) override
    {
        if (m_oldest)
            ShowCount(*std::exchange(m_oldest, std::nullopt), display, micro);
    }

private:
    FrameFinder m_finder;
    std::optional<Count> m_oldest;
};

// Shows the last frame again at a tick with nothing new.
class RepeatsLast : public DisplayPath
{
public:
    void StreamStarted(std::chrono::nanoseconds at) override { m_frames.StreamStarted(at); }
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt) override
    {
        m_frames.Receive(bytes, readAt);
    }
    void Tick(ReadingDisplay& display, bool micro) override
    {
        if (const auto frame = m_frames.TakeNewest())
            m_last = frame->count;
        if (m_last)
            ShowCount(*m_last, display, micro);
    }

private:
    FoundFrames m_frames;
    std::optional<Count> m_last;
};

// The program's way, with a fault in what the tick writes.
class FaultyDisplayStep : public DisplayPath
{
public:
    using Show = std::function<void(Count, ReadingDisplay&, bool)>;
    explicit FaultyDisplayStep(Show show) : m_show(std::move(show)) {}

    void StreamStarted(std::chrono::nanoseconds at) override { m_frames.StreamStarted(at); }
    void Receive(QByteArrayView bytes, std::chrono::nanoseconds readAt) override
    {
        m_frames.Receive(bytes, readAt);
    }
    void Tick(ReadingDisplay& display, bool micro) override
    {
        if (const auto frame = m_frames.TakeNewest())
            m_show(frame->count, display, micro);
    }

private:
    FoundFrames m_frames;
    Show m_show;
};

void ShowWithLeadingZeros(Count count, ReadingDisplay& display, bool micro)
{
    ShowCount(count, display, micro);
    if (IsValidReading(count))
        display.SetFrequencyText(QString::number(count).rightJustified(6, u'0'));
}

using MakePath = std::function<std::unique_ptr<DisplayPath>()>;

template <typename Path> MakePath Make()
{
    return [] { return std::make_unique<Path>(); };
}

MakePath WithDisplayStep(FaultyDisplayStep::Show show)
{
    return [show] { return std::make_unique<FaultyDisplayStep>(show); };
}

} // namespace

Q_DECLARE_METATYPE(MakePath)

class TestFuzzCorpus : public QObject
{
    Q_OBJECT

private slots:
    void corpusIsThere();
    void corpusInputPasses_data();
    void corpusInputPasses();
    void checkerCatchesFaultyPath_data();
    void checkerCatchesFaultyPath();
};

void TestFuzzCorpus::corpusIsThere()
{
    const QDir dir = CorpusDir();
    QVERIFY2(dir.exists(), qPrintable(dir.path()));
    QVERIFY(dir.entryList(QDir::Files).size() >= 10);
}

void TestFuzzCorpus::corpusInputPasses_data()
{
    QTest::addColumn<QString>("path");
    const QDir dir = CorpusDir();
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name))
        QTest::newRow(qPrintable(name)) << dir.filePath(name);
}

void TestFuzzCorpus::corpusInputPasses()
{
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
    ProgramPath program;
    const QString fault = CheckCounterStream(file.readAll(), program);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestFuzzCorpus::checkerCatchesFaultyPath_data()
{
    QTest::addColumn<MakePath>("make");
    QTest::addColumn<QByteArray>("input");

    // 00: a quiet line; 00 e80300: the frame 1000 (each byte read as it
    // arrives, at 28 to 45 ms); 7b: a tick 60 ms in, in milliseconds; 7f: the
    // same in microseconds; ab: a tick 84 ms in; fb: 124 ms after the previous.
    QTest::newRow("the old tick: the first frame of a take")
        << Make<TakesAllAtTick>() << QByteArray::fromHex("00 00e80300 00d00700 ab");
    QTest::newRow("the oldest frame since the previous tick")
        << Make<ShowsOldest>() << QByteArray::fromHex("00 00e80300 00d00700 ab");
    // 01: opened one byte into the first frame; c9: 50 ms of idle line.
    QTest::newRow("threes counted from the first byte")
        << Make<CountsFromFirstByte>() << QByteArray::fromHex("01 00e80300 c9 00d00700 fb");
    QTest::newRow("the last frame again")
        << Make<RepeatsLast>() << QByteArray::fromHex("00 00e80300 7b 7b");
    QTest::newRow("leading zeros")
        << WithDisplayStep(ShowWithLeadingZeros) << QByteArray::fromHex("00 00e80300 7b");
    QTest::newRow("unit flag ignored")
        << WithDisplayStep(
               [](Count count, ReadingDisplay& display, bool) { ShowCount(count, display, false); })
        << QByteArray::fromHex("00 00e80300 7f");
    QTest::newRow("999999 as a reading")
        << WithDisplayStep([](Count count, ReadingDisplay& display, bool micro) {
               if (count != 999'999)
                   return ShowCount(count, display, micro);
               display.SetFrequencyText(QString::number(count));
               display.SetPeriodText(FormatPeriod(PeriodOf(count, micro)));
               display.SetUnitText(UnitText(micro));
           })
        << QByteArray::fromHex("00 003f420f 7b");
}

void TestFuzzCorpus::checkerCatchesFaultyPath()
{
    QFETCH(MakePath, make);
    QFETCH(QByteArray, input);
    // The program's own way passes the same input; the faulty one is caught.
    ProgramPath program;
    QCOMPARE(CheckCounterStream(input, program), QString());
    const auto faulty = make();
    const QString fault = CheckCounterStream(input, *faulty);
    QVERIFY2(!fault.isEmpty(), "the checker let a faulty way of showing frames pass");
    QVERIFY2(fault.startsWith(QLatin1String("tick ")), qPrintable(fault));
}

QTEST_GUILESS_MAIN(TestFuzzCorpus)
#include "tst_fuzz_corpus.moc"
