#include "poll_tick.h"

#include <QStringList>
#include <QTest>

using namespace freqcounter;

namespace {

// A receive buffer the test fills by hand.
class FakePort : public ByteSource
{
public:
    qint64 WaitingByteCount() const override { return m_waiting.size(); }
    QByteArray ReadAllWaiting() override
    {
        ++m_reads;
        return std::exchange(m_waiting, {});
    }

    void Receive(const QByteArray& bytes) { m_waiting += bytes; }
    QByteArray Waiting() const { return m_waiting; }
    int Reads() const { return m_reads; }

private:
    QByteArray m_waiting;
    int m_reads = 0;
};

// Records every write, in order, as "field=text".
class FakeDisplay : public ReadingDisplay
{
public:
    void SetFrequencyText(const QString& text) override { Write(u"Text1", text, m_frequency); }
    void SetPeriodText(const QString& text) override { Write(u"Text2", text, m_period); }
    void SetUnitText(const QString& text) override { Write(u"Label2", text, m_unit); }

    QString Frequency() const { return m_frequency; }
    QString Period() const { return m_period; }
    QString Unit() const { return m_unit; }
    QStringList Writes() const { return m_writes; }
    void ClearWrites() { m_writes.clear(); }

private:
    void Write(QStringView field, const QString& text, QString& into)
    {
        m_writes << field.toString() + u'=' + text;
        into = text;
    }

    QString m_frequency = QStringLiteral("000000");
    QString m_period = QStringLiteral("000000");
    QString m_unit;
    QStringList m_writes;
};

} // namespace

class TestPollTick : public QObject
{
    Q_OBJECT

private slots:
    void showsReading_data();
    void showsReading();
    void waitsForWholeFrame_data();
    void waitsForWholeFrame();
    void dropsBytesAfterFirstFrame();
    void unitLabelKeptAcrossOutOfRange();
    void unitFlagShowsWithNextValidReading();
    void sourceShorterThanPromised();
};

void TestPollTick::showsReading_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("micro");
    QTest::addColumn<QStringList>("writes");

    const auto valid = [](const char* hz, const char* period, const char* unit) {
        return QStringList{QStringLiteral("Text1=") + QLatin1String(hz),
                           QStringLiteral("Text2=") + QLatin1String(period),
                           QStringLiteral("Label2=") + QLatin1String(unit)};
    };
    const QStringList outOfRange{QStringLiteral("Text2=HELLO"), QStringLiteral("Text1=")};

    QTest::newRow("1000 Hz in mS")
        << QByteArray::fromHex("e80300") << false << valid("1000", "1.00000", "mS");
    QTest::newRow("1000 Hz in uS")
        << QByteArray::fromHex("e80300") << true << valid("1000", "1000.00000", "uS");
    QTest::newRow("1 Hz in uS") << QByteArray::fromHex("010000") << true
                                << valid("1", "1000000.00000", "uS");
    QTest::newRow("1 Hz in mS") << QByteArray::fromHex("010000") << false
                                << valid("1", "1000.00000", "mS");
    QTest::newRow("999998 Hz in mS")
        << QByteArray::fromHex("3e420f") << false << valid("999998", "0.00100", "mS");
    QTest::newRow("999998 Hz in uS")
        << QByteArray::fromHex("3e420f") << true << valid("999998", "1.00000", "uS");
    QTest::newRow("100000 Hz in mS")
        << QByteArray::fromHex("a08601") << false << valid("100000", "0.01000", "mS");
    QTest::newRow("100000 Hz in uS")
        << QByteArray::fromHex("a08601") << true << valid("100000", "10.00000", "uS");
    QTest::newRow("999999 out of range") << QByteArray::fromHex("3f420f") << false << outOfRange;
    QTest::newRow("zero out of range") << QByteArray::fromHex("000000") << true << outOfRange;
    QTest::newRow("2^24-1 out of range") << QByteArray::fromHex("ffffff") << false << outOfRange;
}

void TestPollTick::showsReading()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, micro);
    QFETCH(QStringList, writes);

    FakePort port;
    FakeDisplay display;
    port.Receive(frame);
    PollTick(port, display, micro);

    QCOMPARE(display.Writes(), writes);
    QCOMPARE(port.WaitingByteCount(), 0);
}

void TestPollTick::waitsForWholeFrame_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::newRow("nothing") << QByteArray();
    QTest::newRow("one byte") << QByteArray::fromHex("e8");
    QTest::newRow("two bytes") << QByteArray::fromHex("e803");
}

void TestPollTick::waitsForWholeFrame()
{
    QFETCH(QByteArray, first);

    FakePort port;
    FakeDisplay display;
    port.Receive(first);
    PollTick(port, display, false);

    QVERIFY(display.Writes().isEmpty());
    QCOMPARE(port.Reads(), 0);
    QCOMPARE(port.Waiting(), first);

    // The rest of the frame arrives: the next tick decodes all of it together.
    port.Receive(QByteArray::fromHex("e80300").mid(first.size()));
    PollTick(port, display, false);
    QCOMPARE(display.Frequency(), QStringLiteral("1000"));
    QCOMPARE(display.Period(), QStringLiteral("1.00000"));
}

void TestPollTick::dropsBytesAfterFirstFrame()
{
    FakePort port;
    FakeDisplay display;
    port.Receive(QByteArray::fromHex("e803000102"));
    PollTick(port, display, false);

    QCOMPARE(display.Frequency(), QStringLiteral("1000"));
    QCOMPARE(port.WaitingByteCount(), 0);

    // The next tick starts from what arrives after the dropped 01 02.
    port.Receive(QByteArray::fromHex("a08601"));
    PollTick(port, display, false);
    QCOMPARE(display.Frequency(), QStringLiteral("100000"));
}

void TestPollTick::unitLabelKeptAcrossOutOfRange()
{
    FakePort port;
    FakeDisplay display;

    port.Receive(QByteArray::fromHex("000000"));
    PollTick(port, display, true);
    QCOMPARE(display.Unit(), QString()); // no valid reading yet: still empty

    port.Receive(QByteArray::fromHex("e80300"));
    PollTick(port, display, true);
    QCOMPARE(display.Unit(), QStringLiteral("uS"));

    port.Receive(QByteArray::fromHex("3f420f"));
    PollTick(port, display, false);
    QCOMPARE(display.Period(), QStringLiteral("HELLO"));
    QCOMPARE(display.Frequency(), QString());
    QCOMPARE(display.Unit(), QStringLiteral("uS"));
}

void TestPollTick::unitFlagShowsWithNextValidReading()
{
    FakePort port;
    FakeDisplay display;
    port.Receive(QByteArray::fromHex("e80300"));
    PollTick(port, display, false);
    QCOMPARE(display.Period(), QStringLiteral("1.00000"));
    QCOMPARE(display.Unit(), QStringLiteral("mS"));

    // "uS" clicked: a tick with no frame changes nothing.
    display.ClearWrites();
    PollTick(port, display, true);
    QVERIFY(display.Writes().isEmpty());

    port.Receive(QByteArray::fromHex("e80300"));
    PollTick(port, display, true);
    QCOMPARE(display.Period(), QStringLiteral("1000.00000"));
    QCOMPARE(display.Unit(), QStringLiteral("uS"));
}

void TestPollTick::sourceShorterThanPromised()
{
    // A source whose count and take disagree must not make the tick read past
    // the bytes it was given.
    class LyingPort : public ByteSource
    {
    public:
        qint64 WaitingByteCount() const override { return 3; }
        QByteArray ReadAllWaiting() override { return QByteArray::fromHex("e8"); }
    } port;
    FakeDisplay display;
    PollTick(port, display, false);
    QVERIFY(display.Writes().isEmpty());
}

QTEST_GUILESS_MAIN(TestPollTick)
#include "tst_poll_tick.moc"
