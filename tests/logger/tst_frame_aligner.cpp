#include "count_frame.h"
#include "frame_aligner.h"

#include <QList>
#include <QTest>

#include <random>

using namespace freqcounter;
using namespace std::chrono_literals;

namespace {

// What one read returned, and when it was read.
struct Read
{
    QByteArray bytes;
    std::chrono::nanoseconds at{0};
};
using Reads = QList<Read>;

QByteArray Frames(std::initializer_list<Count> counts)
{
    QByteArray bytes;
    for (const Count count : counts)
        bytes += EncodeCountFrame(count);
    return bytes;
}

// `bytes` sent back to back from `start`, byte i arriving at start + i byte
// times, and read at once in the pieces that `cuts` marks.
Reads Line(const QByteArray& bytes, std::chrono::nanoseconds start, const QList<qsizetype>& cuts)
{
    Reads reads;
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    ends.append(bytes.size());
    for (const qsizetype end : ends) {
        reads.append({bytes.sliced(from, end - from), start + (end - 1) * LineByteTime});
        from = end;
    }
    return reads;
}

QList<uint> CountsOf(const std::vector<AlignedFrame>& frames)
{
    QList<uint> counts;
    for (const AlignedFrame& frame : frames)
        counts.append(frame.count);
    return counts;
}

} // namespace

Q_DECLARE_METATYPE(Read)

class TestFrameAligner : public QObject
{
    Q_OBJECT

private slots:
    void aligns_data();
    void aligns();
    void arrivalTimes();
    void finishDiscardsUnfinishedFrame();
};

void TestFrameAligner::aligns_data()
{
    QTest::addColumn<Reads>("reads");
    QTest::addColumn<QList<uint>>("expected");
    QTest::addColumn<qint64>("discarded");
    QTest::addColumn<qint64>("pauses");

    const QByteArray three = Frames({1000, 1, 999'998});
    const QList<uint> threeCounts{1000, 1, 999'998};

    QTest::newRow("aligned stream in one read")
        << Line(three, 0ns, {}) << threeCounts << qint64{0} << qint64{0};
    QTest::newRow("every byte its own read")
        << Line(three, 0ns, {1, 2, 3, 4, 5, 6, 7, 8}) << threeCounts << qint64{0} << qint64{0};
    for (qsizetype cut = 1; cut < three.size(); ++cut) {
        QTest::addRow("split after byte %d", int(cut))
            << Line(three, 0ns, {cut}) << threeCounts << qint64{0} << qint64{0};
    }
    QTest::newRow("out-of-range frames are frames too")
        << Line(Frames({0, 999'999, CountFrame::MaxCount, 5000}), 0ns, {4, 5})
        << QList<uint>{0, 999'999, CountFrame::MaxCount, 5000} << qint64{0} << qint64{0};

    // Joined in the middle of a frame: its last two bytes, a pause, then whole frames.
    Reads midFrame = Line(QByteArray::fromHex("420f"), 0ns, {1});
    midFrame += Line(Frames({1000, 2000}), 100ms, {});
    QTest::newRow("start in mid-frame, then a pause")
        << midFrame << QList<uint>{1000, 2000} << qint64{2} << qint64{1};

    Reads midFrameOneByte = Line(QByteArray::fromHex("0f"), 0ns, {});
    midFrameOneByte += Line(Frames({1000}), 30ms, {1, 2});
    QTest::newRow("start on a frame's last byte, then a pause")
        << midFrameOneByte << QList<uint>{1000} << qint64{1} << qint64{1};

    // Noise of five bytes looks like one frame and two bytes; the pause ends it.
    Reads garbage = Line(QByteArray::fromHex("0102030405"), 0ns, {2});
    garbage += Line(Frames({1000}), 200ms, {});
    QTest::newRow("garbage, then a pause")
        << garbage << QList<uint>{0x030201, 1000} << qint64{2} << qint64{1};

    Reads paced; // 10 frames a second, each with a long pause before it
    for (int i = 0; i < 5; ++i)
        paced += Line(Frames({Count(4000 + i)}), i * 100ms, {1});
    QTest::newRow("pauses between whole frames lose nothing")
        << paced << QList<uint>{4000, 4001, 4002, 4003, 4004} << qint64{0} << qint64{4};

    // The line's full rate: 40 frames a second, no pause anywhere.
    QByteArray full;
    QList<uint> fullCounts;
    for (Count i = 0; i < 40; ++i) {
        full += Frames({10'000 + i * 1000});
        fullCounts.append(10'000 + i * 1000);
    }
    QList<qsizetype> everyByte;
    for (qsizetype i = 1; i < full.size(); ++i)
        everyByte.append(i);
    QTest::newRow("full rate, one byte a read")
        << Line(full, 0ns, everyByte) << fullCounts << qint64{0} << qint64{0};

    // Reads that come late take several bytes at once; their first byte came
    // long before the read, so the lateness is no pause.
    QList<qsizetype> bunches;
    std::mt19937 random(7);
    for (qsizetype at = 1 + qsizetype(random() % 5); at < full.size();
         at += 1 + qsizetype(random() % 5))
        bunches.append(at);
    Reads late = Line(full, 0ns, bunches);
    for (Read& read : late)
        read.at += LineByteTime * 9 / 10;
    QTest::newRow("full rate, late reads in bunches")
        << late << fullCounts << qint64{0} << qint64{0};

    Reads lateAfterPartial = Line(Frames({1000, 2000}), 0ns, {1, 4});
    lateAfterPartial[1].at += LineByteTime / 2;
    QTest::newRow("late read of a frame's rest")
        << lateAfterPartial << QList<uint>{1000, 2000} << qint64{0} << qint64{0};

    // After a pause only the unfinished frame goes: the next one is whole.
    Reads resync = Line(Frames({1000}), 0ns, {});
    resync += Line(QByteArray::fromHex("aa"), 200ms, {});
    resync += Line(Frames({2000, 3000}), 400ms, {2});
    QTest::newRow("a stray byte between paced frames")
        << resync << QList<uint>{1000, 2000, 3000} << qint64{1} << qint64{2};
}

void TestFrameAligner::aligns()
{
    QFETCH(Reads, reads);
    QFETCH(QList<uint>, expected);
    QFETCH(qint64, discarded);

    FrameAligner aligner;
    QList<uint> counts;
    for (const Read& read : reads)
        counts += CountsOf(aligner.Feed(read.bytes, read.at));
    QCOMPARE(counts, expected);
    QCOMPARE(aligner.DiscardedBytes(), discarded);
    QCOMPARE(aligner.PendingBytes(), 0);
    QTEST(aligner.Pauses(), "pauses");
}

void TestFrameAligner::arrivalTimes()
{
    FrameAligner aligner;
    // Two bytes, then the frame's last byte and a whole frame read a little late.
    QVERIFY(aligner.Feed(QByteArray::fromHex("e803"), 1s).empty());
    const auto frames = aligner.Feed(QByteArray::fromHex("00d00700"), 1s + 5 * LineByteTime);
    QCOMPARE(frames.size(), std::size_t{2});
    // The second frame ended at the read; the first three byte times before,
    // but not before the previous read, which had not seen it yet.
    QCOMPARE(frames[1], (AlignedFrame{2000, 1s + 5 * LineByteTime}));
    QCOMPARE(frames[0], (AlignedFrame{1000, 1s + 2 * LineByteTime}));

    const auto early = aligner.Feed(Frames({1, 2}), 1s + 6 * LineByteTime);
    QCOMPARE(early.size(), std::size_t{2});
    QCOMPARE(early[0].arrivedAt, 1s + 5 * LineByteTime); // clamped to the previous read
    QCOMPARE(early[1].arrivedAt, 1s + 6 * LineByteTime);
}

void TestFrameAligner::finishDiscardsUnfinishedFrame()
{
    FrameAligner aligner;
    QCOMPARE(CountsOf(aligner.Feed(QByteArray::fromHex("e8030001"), 0ns)), QList<uint>{1000});
    QCOMPARE(aligner.PendingBytes(), 1);
    QCOMPARE(aligner.Finish(), 1);
    QCOMPARE(aligner.DiscardedBytes(), 1);
    QCOMPARE(aligner.PendingBytes(), 0);

    // Without resynchronisation a pause changes nothing: counting alone.
    FrameAligner counting(std::chrono::nanoseconds::max());
    QVERIFY(counting.Feed(QByteArray::fromHex("e803"), 0ns).empty());
    QCOMPARE(CountsOf(counting.Feed(QByteArray::fromHex("00"), 10s)), QList<uint>{1000});
    QCOMPARE(counting.DiscardedBytes(), 0);
}

QTEST_GUILESS_MAIN(TestFrameAligner)
#include "tst_frame_aligner.moc"
