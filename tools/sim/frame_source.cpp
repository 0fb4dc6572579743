// SPDX-License-Identifier: MIT
#include "frame_source.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace freqcounter::sim {
namespace {

constexpr std::array<Count, 3> OutOfRangeCounts = {0, MaxValidCount + 1, CountFrame::MaxCount};
constexpr int MaxGarbageBurst = 8;

Burst FrameBurst(Count count, std::chrono::nanoseconds pause = {})
{
    return {EncodeCountFrame(count), pause};
}

class SteadySource : public FrameSource
{
public:
    SteadySource(const SimOptions& options, std::chrono::nanoseconds pause = {})
        : m_random(options.seed), m_oscillator(options.hz, options.rate, m_random), m_pause(pause)
    {
    }
    std::optional<Burst> Next() override { return FrameBurst(m_oscillator.At(m_index++), m_pause); }

private:
    Random m_random;
    Oscillator m_oscillator;
    std::chrono::nanoseconds m_pause{0};
    std::int64_t m_index = 0;
};

// Every third frame is out of range, taking 0, 999,999 and 2^24 - 1 in turn.
class OutOfRangeSource : public FrameSource
{
public:
    explicit OutOfRangeSource(const SimOptions& options)
        : m_random(options.seed), m_oscillator(options.hz, options.rate, m_random)
    {
    }
    std::optional<Burst> Next() override
    {
        const std::int64_t i = m_index++;
        if (i % 3 == 2)
            return FrameBurst(OutOfRangeCounts[static_cast<std::size_t>((i / 3) % 3)]);
        return FrameBurst(m_oscillator.At(i));
    }

private:
    Random m_random;
    Oscillator m_oscillator;
    std::int64_t m_index = 0;
};

// Up from 1 to 999,998 and back down, evenly on a logarithmic scale so that
// every decade gets its share; both ends are sent exactly.
class SweepSource : public FrameSource
{
public:
    explicit SweepSource(int steps)
    {
        const auto n = static_cast<std::size_t>(steps);
        std::vector<Count> up(n);
        const double top = std::log(double(MaxValidCount));
        for (std::size_t k = 0; k < n; ++k) {
            const auto value =
                static_cast<Count>(std::llround(std::exp(top * double(k) / double(n - 1))));
            up[k] = std::clamp(k == 0 ? value : std::max(value, up[k - 1] + 1), Count{1},
                               MaxValidCount);
        }
        up.back() = MaxValidCount;
        m_cycle = up;
        // Down again without repeating either end.
        for (std::size_t k = n - 1; k-- > 1;)
            m_cycle.push_back(up[k]);
    }
    std::optional<Burst> Next() override
    {
        const Count count = m_cycle[m_index];
        m_index = (m_index + 1) % m_cycle.size();
        return FrameBurst(count);
    }

private:
    std::vector<Count> m_cycle;
    std::size_t m_index = 0;
};

class GarbageSource : public FrameSource
{
public:
    explicit GarbageSource(std::uint64_t seed) : m_random(seed) {}
    std::optional<Burst> Next() override
    {
        const auto size = 1 + static_cast<int>(m_random.Next() % MaxGarbageBurst);
        QByteArray bytes;
        for (int i = 0; i < size; ++i)
            bytes.append(static_cast<char>(m_random.Next() & 0xff));
        return Burst{bytes, {}};
    }

private:
    Random m_random;
};

class CountsSource : public FrameSource
{
public:
    CountsSource(std::vector<Count> counts, bool repeat)
        : m_counts(std::move(counts)), m_repeat(repeat)
    {
    }
    std::optional<Burst> Next() override
    {
        if (m_index == m_counts.size()) {
            if (!m_repeat)
                return std::nullopt;
            m_index = 0;
        }
        return FrameBurst(m_counts[m_index++]);
    }

private:
    std::vector<Count> m_counts;
    bool m_repeat = false;
    std::size_t m_index = 0;
};

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::uint64_t Random::Next()
{
    // SplitMix64.
    std::uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

double Random::Uniform()
{
    return double(Next() >> 11) * 0x1.0p-53;
}

double Random::Normal()
{
    // Box-Muller; 1 - Uniform() is in (0, 1], so the logarithm is finite.
    const double radius = std::sqrt(-2.0 * std::log(1.0 - Uniform()));
    return radius * std::cos(2.0 * std::numbers::pi * Uniform());
}

Oscillator::Oscillator(Count hz, double rate, Random& random)
    : m_hz(double(hz)), m_rate(rate), m_random(random)
{
    m_phase = 2.0 * std::numbers::pi * m_random.Uniform();
}

Count Oscillator::At(std::int64_t index)
{
    constexpr double DriftAmplitude = 1e-3;
    constexpr double DriftPeriodSeconds = 60.0;
    // The stream's own clock, not the wall clock: the same seed gives the same
    // counts however the machine schedules the sending.
    const double t = double(index) / m_rate;
    const double drift =
        DriftAmplitude * std::sin(2.0 * std::numbers::pi * t / DriftPeriodSeconds + m_phase);
    const double jitter = (0.5 + m_hz * 1e-5) * m_random.Normal();
    const double value = std::round(m_hz * (1.0 + drift) + jitter);
    return static_cast<Count>(std::clamp(value, 1.0, double(MaxValidCount)));
}

std::unique_ptr<FrameSource> MakeFrameSource(const SimOptions& options)
{
    switch (options.profile) {
    case Profile::Steady:
        return std::make_unique<SteadySource>(options);
    case Profile::Split:
        return std::make_unique<SteadySource>(options, options.pause);
    case Profile::OutOfRange:
        return std::make_unique<OutOfRangeSource>(options);
    case Profile::Sweep:
        return std::make_unique<SweepSource>(options.steps);
    case Profile::Garbage:
        return std::make_unique<GarbageSource>(options.seed);
    case Profile::Counts:
        return std::make_unique<CountsSource>(options.counts, options.repeat);
    case Profile::Stdin:
        break;
    }
    return nullptr;
}

StdinLine ParseStdinLine(QByteArrayView line)
{
    // The number's conversion would stop at a NUL and take what came before.
    if (line.contains('\0'))
        return QStringLiteral("a NUL byte in the line");
    if (line.size() > MaxStdinLine)
        return QStringLiteral("longer than %1 bytes").arg(MaxStdinLine);
    const QByteArrayView text = line.trimmed();
    if (text.isEmpty() || text.startsWith('#'))
        return StdinSkip{};
    if (text.startsWith("bytes")) {
        QByteArray bytes;
        int high = -1;
        for (const char c : text.sliced(5)) {
            if (c == ' ' || c == '\t') {
                if (high >= 0)
                    return QStringLiteral("a hex byte needs two digits");
                continue;
            }
            const int digit = HexDigit(c);
            if (digit < 0)
                return QStringLiteral("'%1' is not a hex digit").arg(QLatin1Char(c));
            if (high < 0) {
                high = digit;
            } else {
                bytes.append(static_cast<char>(high << 4 | digit));
                high = -1;
            }
        }
        if (high >= 0)
            return QStringLiteral("a hex byte needs two digits");
        if (bytes.isEmpty())
            return QStringLiteral("'bytes' needs at least one hex byte");
        return bytes;
    }
    bool ok = false;
    const qulonglong count = text.toByteArray().toULongLong(&ok, 10);
    if (!ok || count > CountFrame::MaxCount)
        return QStringLiteral("expected a count from 0 to %1 or 'bytes' and hex bytes")
            .arg(CountFrame::MaxCount);
    return EncodeCountFrame(static_cast<Count>(count));
}

} // namespace freqcounter::sim
