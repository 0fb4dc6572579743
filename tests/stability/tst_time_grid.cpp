// SPDX-License-Identifier: MIT
// Readings on the time grid as real logs stamp them: bursts, late-then-prompt
// pairs, jitter, stamps to the millisecond, rates changed between appended
// runs, time that jumps back, one stamp for all, a silence of years.
#include "stability.h"
#include "time_grid.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace freqcounter;
using namespace freqcounter::stability;

namespace {

constexpr std::int64_t Ms = 1'000'000;
constexpr std::int64_t Start = 1'798'000'000'000'000'000; // 2026-12-22, in ns

struct Stamp
{
    std::int64_t ns = 0;
    bool afterBreak = false;
};
using Stamps = std::vector<Stamp>;

class StampTimes : public ReadingTimes
{
public:
    explicit StampTimes(const Stamps& stamps) : m_stamps(stamps) {}
    void ForEach(const Visit& visit) const override
    {
        for (const Stamp& stamp : m_stamps)
            visit(stamp.ns, stamp.afterBreak);
    }

private:
    const Stamps& m_stamps;
};

// The same stamps telling the grid their segments and intervals, as a
// record that noted them while taking the readings does; with `declining`,
// an interval now and then is not known and the grid must pass over them.
class KnownTimes : public StampTimes
{
public:
    KnownTimes(const Stamps& stamps, bool declining)
        : StampTimes(stamps), m_stamps(stamps), m_declining(declining)
    {
    }
    bool SegmentStarts(std::vector<SegmentStart>* starts, std::int64_t* readings) const override
    {
        starts->clear();
        for (std::size_t i = 0; i < m_stamps.size(); ++i) {
            const std::int64_t back = i > 0 ? m_stamps[i - 1].ns - m_stamps[i].ns : 0;
            if (i == 0 || m_stamps[i].afterBreak || back > 0)
                starts->push_back({static_cast<std::int64_t>(i), std::max<std::int64_t>(0, back)});
        }
        *readings = static_cast<std::int64_t>(m_stamps.size());
        return true;
    }
    std::optional<std::int64_t> IntervalBefore(std::int64_t index) const override
    {
        if (m_declining && index % 1000 == 999)
            return std::nullopt;
        const auto i = static_cast<std::size_t>(index);
        return m_stamps[i].ns - m_stamps[i - 1].ns;
    }

private:
    const Stamps& m_stamps;
    bool m_declining = false;
};

bool SameGrid(const Grid& a, const Grid& b)
{
    if (a.runs.size() != b.runs.size())
        return false;
    for (std::size_t r = 0; r < a.runs.size(); ++r) {
        const GridRun& x = a.runs[r];
        const GridRun& y = b.runs[r];
        if (x.first != y.first || x.readings != y.readings ||
            x.startNanoseconds != y.startNanoseconds || x.endNanoseconds != y.endNanoseconds ||
            x.tau0 != y.tau0 || x.products != y.products || x.squares != y.squares ||
            x.stretches.size() != y.stretches.size())
            return false;
        for (std::size_t s = 0; s < x.stretches.size(); ++s) {
            if (x.stretches[s].first != y.stretches[s].first ||
                x.stretches[s].count != y.stretches[s].count ||
                x.stretches[s].gapBefore != y.stretches[s].gapBefore)
                return false;
        }
    }
    return true;
}

// `count` readings at `perSecond`, from `from`, each stamp rounded down to
// `resolution` ns (a log's milliseconds).
void Even(Stamps& stamps, std::int64_t from, int count, double perSecond,
          std::int64_t resolution = 1)
{
    for (int i = 0; i < count; ++i) {
        const auto ns = from + static_cast<std::int64_t>(std::floor(i * 1e9 / perSecond));
        stamps.push_back({ns / resolution * resolution, false});
    }
}

std::uint32_t Next(std::uint32_t& state)
{
    state = state * 1103515245u + 12345u;
    return state >> 8;
}

Stamps BurstAtStart()
{
    // 17 frames held by the adapter come 1 ms apart, the rest on the counter's clock.
    Stamps stamps;
    for (int i = 0; i < 17; ++i)
        stamps.push_back({Start + i * Ms, false});
    Even(stamps, Start + 25 * Ms, 1983, 40);
    return stamps;
}

Stamps BurstInTheMiddle()
{
    // A stall of 17 frames, then those frames at once, then the clock again.
    Stamps stamps;
    for (int j = 0; j < 2000; ++j) {
        std::int64_t ns = Start + j * 25 * Ms;
        if (j >= 1000 && j <= 1016)
            ns = Start + 1016 * 25 * Ms + (j - 1000) * Ms;
        stamps.push_back({ns, false});
    }
    return stamps;
}

Stamps LateThenPrompt()
{
    // Every 50th frame 24 ms late (49 ms after the one before), the next on time.
    Stamps stamps;
    for (int j = 0; j < 20'000; ++j)
        stamps.push_back({Start + j * 25 * Ms + (j % 50 == 20 ? 24 * Ms : 0), false});
    return stamps;
}

Stamps JitterAndLateThenPrompt()
{
    // With jitter the prompt frame may come before the late one: a step back
    // of a few ms is no jump of the clock.
    Stamps stamps;
    std::uint32_t state = 5;
    for (int j = 0; j < 20'000; ++j) {
        const auto jitter = static_cast<std::int64_t>(Next(state) % 11) - 5;
        stamps.push_back({Start + j * 25 * Ms + (j % 50 == 20 ? 24 : jitter) * Ms, false});
    }
    return stamps;
}

Stamps Jitter()
{
    Stamps stamps;
    std::uint32_t state = 7;
    for (int j = 0; j < 20'000; ++j) {
        const auto jitter = static_cast<std::int64_t>(Next(state) % 10'001) - 5'000; // us
        stamps.push_back({Start + j * 25 * Ms + jitter * 1000, false});
    }
    return stamps;
}

Stamps RateChange(double first, double second)
{
    Stamps stamps;
    Even(stamps, Start, first < second ? 1000 : 4000, first, Ms);
    const std::int64_t later = stamps.back().ns + 3600'000 * Ms;
    const std::size_t join = stamps.size();
    Even(stamps, later, first < second ? 4000 : 1000, second, Ms);
    stamps[join].afterBreak = true; // the header of the appended run
    return stamps;
}

Stamps BackwardJump()
{
    Stamps stamps;
    Even(stamps, Start, 1000, 40);
    Even(stamps, stamps.back().ns - 1000'000 * Ms, 1000, 40);
    return stamps;
}

Stamps OneStamp()
{
    return Stamps(500, Stamp{Start, false});
}

Stamps SilenceOfYears()
{
    Stamps stamps;
    Even(stamps, Start, 100, 40);
    Even(stamps, stamps.back().ns + std::int64_t{10} * 365 * 86400 * 1000 * Ms, 100, 40);
    return stamps;
}

Stamps Missing()
{
    // Four frames that never came (or were out of range) among 1000.
    Stamps stamps;
    for (int j = 0; j < 1000; ++j) {
        if (j % 250 != 100)
            stamps.push_back({Start + j * 25 * Ms, false});
    }
    return stamps;
}

} // namespace

class TestTimeGrid : public QObject
{
    Q_OBJECT

private slots:
    void Places_data();
    void Places();
    void LiveAndLoggedAgree();
    void KnownSegmentsPlaceTheSame_data();
    void KnownSegmentsPlaceTheSame();
};

void TestTimeGrid::Places_data()
{
    QTest::addColumn<Stamps>("stamps");
    QTest::addColumn<int>("runs");
    QTest::addColumn<double>("tau0");      // of the runs covered
    QTest::addColumn<qint64>("slotCount"); // of the runs covered
    QTest::addColumn<int>("stretches");    // of the runs covered
    QTest::addColumn<qint64>("readings");  // of the runs covered
    Stamps even;
    Even(even, Start, 2000, 40);
    QTest::newRow("even 40/s") << even << 1 << 0.025 << qint64(2000) << 1 << qint64(2000);
    QTest::newRow("burst at the start")
        << BurstAtStart() << 1 << 0.025 << qint64(2000) << 1 << qint64(2000);
    QTest::newRow("burst in the middle")
        << BurstInTheMiddle() << 1 << 0.025 << qint64(2000) << 1 << qint64(2000);
    QTest::newRow("late then prompt")
        << LateThenPrompt() << 1 << 0.025 << qint64(20'000) << 1 << qint64(20'000);
    QTest::newRow("jitter, late then prompt")
        << JitterAndLateThenPrompt() << 1 << 0.025 << qint64(20'000) << 1 << qint64(20'000);
    QTest::newRow("jitter of 5 ms")
        << Jitter() << 1 << 0.025 << qint64(20'000) << 1 << qint64(20'000);
    Stamps thirty;
    Even(thirty, Start, 3000, 30, Ms);
    QTest::newRow("30/s to the ms") << thirty << 1 << 1 / 30.0 << qint64(3000) << 1 << qint64(3000);
    Stamps twelve;
    Even(twelve, Start, 1200, 12, Ms);
    QTest::newRow("12/s to the ms") << twelve << 1 << 1 / 12.0 << qint64(1200) << 1 << qint64(1200);
    QTest::newRow("10/s then 40/s")
        << RateChange(10, 40) << 2 << 0.025 << qint64(4000) << 1 << qint64(4000);
    QTest::newRow("40/s then 10/s")
        << RateChange(40, 10) << 2 << 0.025 << qint64(4000) << 1 << qint64(4000);
    QTest::newRow("time jumps back")
        << BackwardJump() << 2 << 0.025 << qint64(2001) << 2 << qint64(2000);
    QTest::newRow("one stamp for all") << OneStamp() << 1 << 0.0 << qint64(500) << 1 << qint64(500);
    QTest::newRow("a silence of years")
        << SilenceOfYears() << 1 << 0.025 << qint64(200 + 12'614'400'000 - 1) << 2 << qint64(200);
    QTest::newRow("missing frames") << Missing() << 1 << 0.025 << qint64(1000) << 5 << qint64(996);
}

void TestTimeGrid::Places()
{
    QFETCH(Stamps, stamps);
    QFETCH(int, runs);
    QFETCH(double, tau0);
    QFETCH(qint64, slotCount);
    QFETCH(int, stretches);
    QFETCH(qint64, readings);
    const Grid grid = BuildGrid(StampTimes(stamps));
    QCOMPARE(static_cast<int>(grid.runs.size()), runs);
    const PooledRuns pooled = PoolRuns(grid, RunsAtOneTau0(grid, -1));
    QVERIFY2(tau0 == 0 ? pooled.tau0 == 0 : std::abs(pooled.tau0 / tau0 - 1) < 1e-4,
             qPrintable(QString::number(pooled.tau0, 'g', 10)));
    qint64 placed = 0;
    qint64 taken = 0;
    for (const GridStretch& stretch : pooled.stretches) {
        placed += stretch.gapBefore + stretch.count;
        taken += stretch.count;
    }
    QCOMPARE(placed, slotCount);
    QCOMPARE(static_cast<int>(pooled.stretches.size()), stretches);
    QCOMPARE(taken, readings);
}

// The simulator's 40.007/s with 2 ms of jitter, as the live run times it (to
// the nanosecond) and as its CSV has it (to the millisecond): one tau0, to
// far better than 0.1 %, and the same slots.
void TestTimeGrid::LiveAndLoggedAgree()
{
    Stamps live;
    Stamps logged;
    std::uint32_t state = 9;
    for (int j = 0; j < 50'000; ++j) {
        const auto ns = Start + static_cast<std::int64_t>(j * 1e9 / 40.007) +
                        static_cast<std::int64_t>(Next(state) % 2'000'001);
        live.push_back({ns, false});
        logged.push_back({ns / Ms * Ms, false});
    }
    const Grid a = BuildGrid(StampTimes(live));
    const Grid b = BuildGrid(StampTimes(logged));
    QCOMPARE(a.runs.size(), std::size_t{1});
    QCOMPARE(b.runs.size(), std::size_t{1});
    QVERIFY(std::abs(a.runs[0].tau0 * 40.007 - 1) < 1e-5);
    QVERIFY(std::abs(b.runs[0].tau0 / a.runs[0].tau0 - 1) < 1e-5);
    QCOMPARE(a.runs[0].stretches.size(), std::size_t{1});
    QCOMPARE(b.runs[0].stretches.size(), std::size_t{1});
}

void TestTimeGrid::KnownSegmentsPlaceTheSame_data()
{
    Places_data();
}

// Times that know their segments and intervals skip the grid's first two
// passes: the grid is the same to the last bit, and so it is when some
// interval is not known and the grid passes over the readings after all.
void TestTimeGrid::KnownSegmentsPlaceTheSame()
{
    QFETCH(Stamps, stamps);
    const Grid passed = BuildGrid(StampTimes(stamps));
    QVERIFY(SameGrid(BuildGrid(KnownTimes(stamps, false)), passed));
    QVERIFY(SameGrid(BuildGrid(KnownTimes(stamps, true)), passed));
}

QTEST_GUILESS_MAIN(TestTimeGrid)
#include "tst_time_grid.moc"
