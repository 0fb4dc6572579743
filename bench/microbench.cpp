// Micro-benchmarks of the measurement path: frame decoding, period formatting
// and one poll tick with and without a frame waiting.
#include "count_frame.h"
#include "period_format.h"
#include "poll_tick.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

using namespace freqcounter;

namespace {

// A port that has either nothing or one frame waiting at every tick. The frame
// is handed over as an implicitly shared copy, so that the refill costs no
// allocation and the figure is the tick's own.
class FakePort : public ByteSource
{
public:
    explicit FakePort(QByteArray frame) : m_frame(std::move(frame)) {}
    qint64 WaitingByteCount() const override { return m_waiting ? m_frame.size() : 0; }
    QByteArray ReadAllWaiting() override
    {
        m_waiting = false;
        return m_frame;
    }
    void Refill() { m_waiting = !m_frame.isEmpty(); }

private:
    QByteArray m_frame;
    bool m_waiting = false;
};

// Keeps the texts as a window's readouts would, minus the painting.
class FakeDisplay : public ReadingDisplay
{
public:
    void SetFrequencyText(const QString& text) override { m_frequency = text; }
    void SetPeriodText(const QString& text) override { m_period = text; }
    void SetUnitText(const QString& text) override { m_unit = text; }
    const QString& Period() const { return m_period; }

private:
    QString m_frequency;
    QString m_period;
    QString m_unit;
};

void BM_DecodeCountFrame(benchmark::State& state)
{
    const QByteArray frame = QByteArray::fromHex("3e420f");
    for (auto _ : state) {
        QByteArrayView view(frame);
        benchmark::DoNotOptimize(view);
        benchmark::DoNotOptimize(DecodeCountFrame(view));
    }
}
BENCHMARK(BM_DecodeCountFrame);

void BM_FormatPeriod(benchmark::State& state)
{
    const auto count = static_cast<Count>(state.range(0));
    const bool micro = state.range(1) != 0;
    for (auto _ : state) {
        Count c = count;
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(FormatPeriod(PeriodOf(c, micro)));
    }
}
// Short and long texts, and a quotient that lies on a rounding tie (1000 / 64000).
BENCHMARK(BM_FormatPeriod)
    ->ArgNames({"count", "micro"})
    ->Args({1000, 0})
    ->Args({1, 1})
    ->Args({999'998, 0})
    ->Args({64'000, 0});

void BM_PollTick(benchmark::State& state, const char* frameHex)
{
    FakePort port(QByteArray::fromHex(frameHex));
    FakeDisplay display;
    for (auto _ : state) {
        port.Refill();
        PollTick(port, display, false);
    }
    benchmark::DoNotOptimize(display.Period());
}
BENCHMARK_CAPTURE(BM_PollTick, no_frame, "");
BENCHMARK_CAPTURE(BM_PollTick, two_bytes, "e803");
BENCHMARK_CAPTURE(BM_PollTick, frame_1000Hz, "e80300");
BENCHMARK_CAPTURE(BM_PollTick, frame_999998Hz, "3e420f");
BENCHMARK_CAPTURE(BM_PollTick, out_of_range, "3f420f");

} // namespace

BENCHMARK_MAIN();
