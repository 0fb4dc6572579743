// SPDX-License-Identifier: MIT
#include "logged_pieces.h"

#include <QTest>

#include <algorithm>
#include <vector>

using namespace freqcounter;

namespace {

const QByteArray Header = "time,count,frequency_hz,period_ms,valid\n";

// `n` lines a tenth of a second apart from midnight; every line `bad` (when
// > 0) is none of the logger's, every 100th out of range, every 1000th a gap.
QByteArray Log(int n, int bad = 0)
{
    QByteArray text = Header;
    for (int i = 0; i < n; ++i) {
        const QByteArray at = "2026-12-22T" + QByteArray::number(i / 36000).rightJustified(2, '0') +
                              ':' + QByteArray::number(i / 600 % 60).rightJustified(2, '0') + ':' +
                              QByteArray::number(i / 10 % 60).rightJustified(2, '0') + '.' +
                              QByteArray::number(i % 10 * 100).rightJustified(3, '0') + "+00:00,";
        const QByteArray count = QByteArray::number(5000 + i % 7);
        if (bad > 0 && i % bad == bad - 1)
            text += at + count + ',' + count + ",0.2,maybe\n";
        else if (i % 1000 == 999)
            text += at + ",,,gap\n";
        else if (i % 100 == 99)
            text += at + "0,,,false\n";
        else
            text += at + count + ',' + count + ",0.2,true\n";
    }
    return text;
}

struct Taken
{
    std::vector<LoggedEntry> entries;
    std::vector<qint64> unreadable; // their lines in the whole text
    qint64 lines = 0;
    qint64 frames = 0;
    qint64 pieces = 0;
    QString why;
};

bool Parse(const QByteArray& text, LineFaults faults, int threads, Taken* taken,
           qint64 stopAfter = -1)
{
    return ParseLoggedText(
        text, true, QStringLiteral("run.csv"), faults, threads, [&](const LoggedPiece& piece) {
            taken->entries.insert(taken->entries.end(), piece.entries.begin(), piece.entries.end());
            for (const LoggedEntry& entry : piece.entries) {
                if (entry.kind == LoggedEntry::Unreadable)
                    taken->unreadable.push_back(taken->lines + entry.count);
            }
            taken->lines += piece.lines;
            taken->frames += piece.frames;
            if (piece.refused)
                taken->why = QString::number(taken->lines - piece.lines + piece.refusedAt) + u' ' +
                             piece.why;
            return ++taken->pieces != stopAfter;
        });
}

} // namespace

class TestLoggedPieces : public QObject
{
    Q_OBJECT

private slots:
    void everyLineInFileOrder_data();
    void everyLineInFileOrder();
    void refusedAtTheFirstFault();
    void unreadableLinesMarkedWhereTheyAre();
    void stopsWhenTheJoinRefuses();
    void blocksOneAfterAnother();
};

void TestLoggedPieces::everyLineInFileOrder_data()
{
    QTest::addColumn<int>("threads");
    QTest::newRow("one thread") << 1;
    QTest::newRow("two threads") << 2;
    QTest::newRow("seven threads") << 7;
    QTest::newRow("one per core") << 0;
}

// Many more pieces than the threads parse ahead: each line's entry in its
// place, whatever the threads and whichever was free for a piece.
void TestLoggedPieces::everyLineInFileOrder()
{
    QFETCH(int, threads);
    constexpr int Lines = 400'000;
    const QByteArray text = Log(Lines);
    QVERIFY(text.size() > (16 << 20));
    Taken taken;
    QVERIFY(Parse(text, LineFaults::Refuse, threads, &taken));
    QVERIFY(taken.pieces > 7 * 4);
    QCOMPARE(taken.lines, Lines + 1);
    QCOMPARE(taken.entries.size(), std::size_t{Lines + 1});
    QCOMPARE(taken.entries[0].kind, LoggedEntry::Run);
    qint64 frames = 0;
    for (int i = 0; i < Lines; ++i) {
        const LoggedEntry& entry = taken.entries[static_cast<std::size_t>(i) + 1];
        const auto expected = i % 1000 == 999 ? LoggedEntry::Gap
                              : i % 100 == 99 ? LoggedEntry::OutOfRange
                                              : LoggedEntry::Reading;
        if (entry.kind != expected ||
            entry.nanoseconds != 1797897600'000'000'000 + qint64{i} * 100'000'000 ||
            (expected == LoggedEntry::Reading && entry.count != Count(5000 + i % 7)))
            QFAIL(qPrintable(QStringLiteral("line %1").arg(i + 2)));
        frames += expected != LoggedEntry::Gap;
    }
    QCOMPARE(taken.frames, frames);
}

// --analyze's way: the first line that is none of the logger's ends it,
// named by its number in the whole text, the pieces before it handed on.
void TestLoggedPieces::refusedAtTheFirstFault()
{
    const QByteArray text = Log(100'000, 60'000);
    Taken taken;
    QVERIFY(!Parse(text, LineFaults::Refuse, 4, &taken));
    QCOMPARE(taken.why, QStringLiteral("60001 the valid column is neither true, false nor gap"));
    QCOMPARE(taken.entries.size(), std::size_t{60'000});
}

// The viewer's way: each such line an entry of its own, pointing at it.
void TestLoggedPieces::unreadableLinesMarkedWhereTheyAre()
{
    const QByteArray text = Log(100'000, 30'000) + "2026-12-22T03:00:00.000+00:00,5,6,0.2,true\n";
    Taken taken;
    QVERIFY(Parse(text, LineFaults::MarkUnreadable, 4, &taken));
    QCOMPARE(taken.lines, 100'002);
    QList<QByteArray> lines;
    for (const LoggedEntry& entry : taken.entries) {
        if (entry.kind != LoggedEntry::Unreadable)
            continue;
        QVERIFY(text.at(static_cast<qsizetype>(entry.nanoseconds) - 1) == '\n');
        const QByteArrayView line = QByteArrayView(text).sliced(entry.nanoseconds);
        lines << line.first(line.indexOf('\n')).sliced(30).toByteArray();
    }
    // Three lines that are none of the logger's, and one whose frequency is not its count.
    QCOMPARE(lines, QList<QByteArray>({"5004,5004,0.2,maybe", "5002,5002,0.2,maybe",
                                       "5000,5000,0.2,maybe", "5,6,0.2,true"}));
    QCOMPARE(taken.unreadable, (std::vector<qint64>{30'001, 60'001, 90'001, 100'002}));
    QCOMPARE(taken.entries.size(), std::size_t{100'002});
}

void TestLoggedPieces::stopsWhenTheJoinRefuses()
{
    const QByteArray text = Log(100'000);
    Taken taken;
    QVERIFY(!Parse(text, LineFaults::Refuse, 4, &taken, 2));
    QCOMPARE(taken.pieces, 2);
    QVERIFY(taken.lines < 100'000);
}

// A file read in blocks: one parser's threads go on from block to block,
// and a block stopped short leaves the next one whole.
void TestLoggedPieces::blocksOneAfterAnother()
{
    const QByteArray text = Log(200'000);
    const qsizetype cut = text.indexOf('\n', text.size() / 2) + 1;
    Taken whole;
    QVERIFY(Parse(text, LineFaults::Refuse, 3, &whole));
    LoggedPieceParser parser(QStringLiteral("run.csv"), LineFaults::Refuse, 3);
    std::vector<LoggedEntry> entries;
    const auto take = [&](const LoggedPiece& piece) {
        entries.insert(entries.end(), piece.entries.begin(), piece.entries.end());
        return true;
    };
    QVERIFY(parser.Parse(QByteArrayView(text).first(cut), true, take));
    QVERIFY(parser.Parse(QByteArrayView(text).sliced(cut), false, take));
    QCOMPARE(entries.size(), whole.entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].nanoseconds != whole.entries[i].nanoseconds ||
            entries[i].kind != whole.entries[i].kind || entries[i].count != whole.entries[i].count)
            QFAIL(qPrintable(QStringLiteral("entry %1").arg(i)));
    }
    int handed = 0;
    QVERIFY(!parser.Parse(QByteArrayView(text).first(cut), true,
                          [&](const LoggedPiece&) { return ++handed < 3; }));
    QCOMPARE(handed, 3);
    entries.clear();
    QVERIFY(parser.Parse(QByteArrayView(text).sliced(cut), false, take));
    QCOMPARE(entries.size(), whole.entries.size() - static_cast<std::size_t>(std::count(
                                                        text.begin(), text.begin() + cut, '\n')));
}

QTEST_GUILESS_MAIN(TestLoggedPieces)
#include "tst_logged_pieces.moc"
