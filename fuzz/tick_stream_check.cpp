#include "tick_stream_check.h"

#include "count_frame.h"
#include "period_format.h"

#include <QList>

#include <cmath>
#include <cstdint>
#include <utility>

namespace freqcounter::fuzz {
namespace {

// The counter's receive buffer, filled chunk by chunk.
class StreamPort : public ByteSource
{
public:
    qint64 WaitingByteCount() const override { return m_waiting.size(); }
    QByteArray ReadAllWaiting() override { return std::exchange(m_waiting, {}); }

    void Receive(QByteArrayView bytes) { m_waiting.append(bytes); }
    const QByteArray& Waiting() const { return m_waiting; }

private:
    QByteArray m_waiting;
};

enum class Field
{
    Frequency,
    Period,
    Unit
};

struct Shown
{
    Field field;
    QString text;
};

// Records what one tick writes, in order.
class RecordingDisplay : public ReadingDisplay
{
public:
    void SetFrequencyText(const QString& text) override
    {
        m_writes.append({Field::Frequency, text});
    }
    void SetPeriodText(const QString& text) override { m_writes.append({Field::Period, text}); }
    void SetUnitText(const QString& text) override { m_writes.append({Field::Unit, text}); }

    QList<Shown> TakeWrites() { return std::exchange(m_writes, {}); }

private:
    QList<Shown> m_writes;
};

// The frame's count worked out here again, so that a fault in DecodeCountFrame
// cannot hide behind itself.
Count ExpectedCount(const QByteArray& bytes)
{
    const auto byte = [&bytes](qsizetype i) { return static_cast<std::uint8_t>(bytes.at(i)); };
    return Count{byte(0)} + 256u * byte(1) + 65536u * byte(2);
}

// A count as it must be shown: decimal digits, no sign, no leading zero, no grouping.
bool IsPlainDecimal(const QString& text, Count count)
{
    if (text.isEmpty() || text.size() > 6 || text.front() == u'0')
        return false;
    Count value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return false;
        value = value * 10 + static_cast<Count>(c.unicode() - u'0');
    }
    return value == count;
}

// The pattern "0.00000": digits, a point, exactly five digits, within half a unit
// of the last place of the true period.
bool IsPeriodText(const QString& text, double period)
{
    const qsizetype point = text.indexOf(u'.');
    if (point < 1 || text.size() - point - 1 != 5)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (i != point && (text.at(i) < u'0' || text.at(i) > u'9'))
            return false;
    }
    if (point > 1 && text.front() == u'0')
        return false;
    bool ok = false;
    const double shown = text.toDouble(&ok);
    return ok && std::abs(shown - period) <= 0.5e-5 * (1 + 1e-9) + period * 1e-15;
}

QString Describe(const QList<Shown>& writes)
{
    QStringList parts;
    for (const Shown& w : writes) {
        const char* name = w.field == Field::Frequency ? "Text1"
                           : w.field == Field::Period  ? "Text2"
                                                       : "Label2";
        parts << QStringLiteral("%1=\"%2\"").arg(QLatin1String(name), w.text);
    }
    return parts.isEmpty() ? QStringLiteral("nothing") : parts.join(QLatin1String(", "));
}

// What is wrong with one tick, or an empty string.
QString CheckOneTick(const QByteArray& waiting, bool micro, const QList<Shown>& writes,
                     const StreamPort& port)
{
    if (waiting.size() < CountFrame::Size) {
        if (!writes.isEmpty())
            return QStringLiteral("showed %1 with only %2 byte(s) waiting")
                .arg(Describe(writes))
                .arg(waiting.size());
        if (port.Waiting() != waiting)
            return QStringLiteral("took bytes of an incomplete frame");
        return {};
    }
    if (!port.Waiting().isEmpty())
        return QStringLiteral("left %1 byte(s) waiting after a take").arg(port.Waiting().size());

    const Count count = ExpectedCount(waiting);
    if (count == 0 || count > MaxValidCount) {
        const bool outOfRange = writes.size() == 2 && writes[0].field == Field::Period &&
                                writes[0].text == QLatin1String("HELLO") &&
                                writes[1].field == Field::Frequency && writes[1].text.isEmpty();
        if (!outOfRange)
            return QStringLiteral("count %1 showed %2 instead of HELLO and an empty frequency")
                .arg(count)
                .arg(Describe(writes));
        return {};
    }

    const double period = (micro ? 1e6 : 1e3) / static_cast<double>(count);
    const QString unit = micro ? QStringLiteral("uS") : QStringLiteral("mS");
    const bool valid = writes.size() == 3 && writes[0].field == Field::Frequency &&
                       IsPlainDecimal(writes[0].text, count) && writes[1].field == Field::Period &&
                       writes[1].text == FormatPeriod(PeriodOf(count, micro)) &&
                       IsPeriodText(writes[1].text, period) && writes[2].field == Field::Unit &&
                       writes[2].text == unit;
    if (!valid)
        return QStringLiteral("count %1 in %2 showed %3").arg(count).arg(unit, Describe(writes));
    return {};
}

} // namespace

QString CheckTickStream(QByteArrayView input, TickFunction tick)
{
    StreamPort port;
    RecordingDisplay display;
    bool micro = false;
    int tickNumber = 0;

    const auto runTick = [&]() -> QString {
        const QByteArray waiting = port.Waiting();
        tick(port, display, micro);
        ++tickNumber;
        const QString fault = CheckOneTick(waiting, micro, display.TakeWrites(), port);
        if (fault.isEmpty())
            return {};
        return QStringLiteral("tick %1, waiting %2: %3")
            .arg(tickNumber)
            .arg(QString::fromLatin1(waiting.toHex(' ')), fault);
    };

    qsizetype at = 0;
    while (at < input.size()) {
        const auto control = static_cast<std::uint8_t>(input[at++]);
        const qsizetype length = qMin<qsizetype>(control & 0x1f, input.size() - at);
        micro = (control & 0x20) != 0;
        const int ticks = control >> 6;
        port.Receive(input.sliced(at, length));
        at += length;
        for (int i = 0; i < ticks; ++i) {
            if (QString fault = runTick(); !fault.isEmpty())
                return fault;
        }
    }
    return runTick();
}

} // namespace freqcounter::fuzz
