// Replays the fuzzing corpus through PollTick and the display checker, so that
// every input the fuzzer ever found interesting is checked in each test run.
#include "count_frame.h"
#include "period_format.h"
#include "poll_tick.h"
#include "tick_stream_check.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <utility>

using namespace freqcounter;
using freqcounter::fuzz::CheckTickStream;
using freqcounter::fuzz::TickFunction;

namespace {

QDir CorpusDir()
{
    return QDir(QStringLiteral(FREQCOUNTER_FUZZ_CORPUS));
}

// Bytes already taken from the checker's port, handed to the real tick.
class OneTake : public ByteSource
{
public:
    explicit OneTake(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    qint64 WaitingByteCount() const override { return m_bytes.size(); }
    QByteArray ReadAllWaiting() override { return std::exchange(m_bytes, {}); }

private:
    QByteArray m_bytes;
};

// Faulty ticks, each breaking one rule, to show that the checker catches it.
void ShowsLeadingZeros(ByteSource& port, ReadingDisplay& display, bool micro)
{
    class Padding : public ReadingDisplay
    {
    public:
        explicit Padding(ReadingDisplay& inner) : m_inner(inner) {}
        void SetFrequencyText(const QString& text) override
        {
            m_inner.SetFrequencyText(text.isEmpty() ? text : text.rightJustified(6, u'0'));
        }
        void SetPeriodText(const QString& text) override { m_inner.SetPeriodText(text); }
        void SetUnitText(const QString& text) override { m_inner.SetUnitText(text); }

    private:
        ReadingDisplay& m_inner;
    } padding(display);
    PollTick(port, padding, micro);
}

void IgnoresUnitFlag(ByteSource& port, ReadingDisplay& display, bool)
{
    PollTick(port, display, false);
}

void TakesIncompleteFrame(ByteSource& port, ReadingDisplay& display, bool micro)
{
    if (port.WaitingByteCount() > 0 && port.WaitingByteCount() < CountFrame::Size)
        port.ReadAllWaiting();
    PollTick(port, display, micro);
}

void DecodesMostSignificantFirst(ByteSource& port, ReadingDisplay& display, bool micro)
{
    if (port.WaitingByteCount() < CountFrame::Size)
        return;
    QByteArray bytes = port.ReadAllWaiting();
    std::swap(bytes[0], bytes[2]);
    OneTake take(bytes);
    PollTick(take, display, micro);
}

void AcceptsCount999999(ByteSource& port, ReadingDisplay& display, bool micro)
{
    if (port.WaitingByteCount() < CountFrame::Size)
        return;
    const QByteArray bytes = port.ReadAllWaiting();
    if (const Count count = DecodeCountFrame(bytes); count == 999'999) {
        display.SetFrequencyText(QString::number(count));
        display.SetPeriodText(FormatPeriod(PeriodOf(count, micro)));
        display.SetUnitText(UnitText(micro));
        return;
    }
    OneTake take(bytes);
    PollTick(take, display, micro);
}

} // namespace

class TestFuzzCorpus : public QObject
{
    Q_OBJECT

private slots:
    void corpusIsThere();
    void corpusInputPasses_data();
    void corpusInputPasses();
    void checkerCatchesFaultyTick_data();
    void checkerCatchesFaultyTick();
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
    const QString fault = CheckTickStream(file.readAll(), PollTick);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void TestFuzzCorpus::checkerCatchesFaultyTick_data()
{
    QTest::addColumn<TickFunction>("tick");
    QTest::addColumn<QByteArray>("input");

    // Control byte 0x43: three bytes follow, then one tick, periods in milliseconds;
    // 0x63 the same in microseconds.
    QTest::newRow("leading zeros") << &ShowsLeadingZeros << QByteArray::fromHex("43e80300");
    QTest::newRow("unit flag ignored") << &IgnoresUnitFlag << QByteArray::fromHex("63e80300");
    // 0x42: two bytes arrive, then one tick; the 01 after them announces no more.
    QTest::newRow("incomplete frame taken")
        << &TakesIncompleteFrame << QByteArray::fromHex("42e80301");
    QTest::newRow("most significant byte first")
        << &DecodesMostSignificantFirst << QByteArray::fromHex("43e80300");
    QTest::newRow("999999 as a reading") << &AcceptsCount999999 << QByteArray::fromHex("433f420f");
}

void TestFuzzCorpus::checkerCatchesFaultyTick()
{
    QFETCH(TickFunction, tick);
    QFETCH(QByteArray, input);
    // The real tick passes the same input; the faulty one is caught.
    QCOMPARE(CheckTickStream(input, PollTick), QString());
    const QString fault = CheckTickStream(input, tick);
    QVERIFY2(!fault.isEmpty(), "the checker let a faulty tick pass");
    QVERIFY2(fault.startsWith(QLatin1String("tick 1, waiting ")), qPrintable(fault));
}

QTEST_GUILESS_MAIN(TestFuzzCorpus)
#include "tst_fuzz_corpus.moc"
