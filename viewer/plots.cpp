// SPDX-License-Identifier: MIT
#include "plots.h"

#include "decimation.h"
#include "log_ticker.h"

#include <QDateTime>

#include <cmath>

namespace freqcounter::viewer {
namespace {

// The legend only where there is more than one trace to tell apart.
void ShowLegend(QCustomPlot& plot, qsizetype traces)
{
    plot.legend->setVisible(traces > 1);
    plot.legend->setBrush(QBrush(plot.palette().color(QPalette::Base)));
}

void StyleAxes(QCustomPlot& plot)
{
    plot.setBackground(QBrush(plot.palette().color(QPalette::Base)));
    plot.setNoAntialiasingOnDrag(true);
}

// Wall-clock time, as both plots over time show it.
void LocalTimeAxis(QCPAxis& axis)
{
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat(QStringLiteral("HH:mm:ss\nyyyy-MM-dd"));
    ticker->setDateTimeSpec(Qt::LocalTime);
    axis.setTicker(ticker);
    axis.setLabel(QStringLiteral("local time"));
}

// A line graph for each look, in its colour and name, shown or not.
void SetLineGraphs(QCustomPlot& plot, QList<QCPGraph*>& graphs, const QList<TraceLook>& looks)
{
    while (graphs.size() > looks.size())
        plot.removeGraph(graphs.takeLast());
    while (graphs.size() < looks.size()) {
        QCPGraph* graph = plot.addGraph();
        // The points arrive as few as the pixels need: nothing to sample again.
        graph->setAdaptiveSampling(false);
        graphs.append(graph);
    }
    for (qsizetype i = 0; i < looks.size(); ++i) {
        graphs[i]->setPen(QPen(looks[i].colour, 1));
        graphs[i]->setName(looks[i].name);
        graphs[i]->setVisible(looks[i].shown);
    }
    ShowLegend(plot, looks.size());
}

// What the time plot shows, for a screen reader.
QString Describe(const DecimatedSeries& points, const QCPRange& range)
{
    const auto clock = [](double seconds) {
        return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const QString span =
        QStringLiteral("from ") + clock(range.lower) + QStringLiteral(" to ") + clock(range.upper);
    if (points.readings == 0)
        return QStringLiteral("no readings ") + span;
    return QStringLiteral("%1 readings %2, lowest %3 Hz, highest %4 Hz")
        .arg(QString::number(points.readings), span, QString::number(points.minimum, 'f', 0),
             QString::number(points.maximum, 'f', 0));
}

// The deviation's ends, for a screen reader; the whole table is the CSV export.
QString Describe(const DeviationTable& table, const QString& label)
{
    const DeviationRow* first = nullptr;
    const DeviationRow* last = nullptr;
    qsizetype shown = 0;
    for (const DeviationRow& row : table.rows) {
        if (!(row.deviation > 0) || !(row.tau > 0))
            continue;
        first = first ? first : &row;
        last = &row;
        ++shown;
    }
    if (!first)
        return label + QStringLiteral(": none yet, too few readings");
    const auto at = [](const DeviationRow& row) {
        return QString::number(row.deviation, 'g', 3) + QStringLiteral(" at tau ") +
               QString::number(row.tau, 'g', 4) + QStringLiteral(" s");
    };
    return label + QStringLiteral(": ") + at(*first) + QStringLiteral(" to ") + at(*last) +
           QStringLiteral(", %1 taus").arg(shown);
}

// A log axis drawn on a linear one whose coordinate is log10 of the value
// (the colour map's cells are even in it): LogTicker's ticks and labels.
class Log10CoordinateTicker : public QCPAxisTicker
{
public:
    void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                  QVector<double>& ticks, QVector<double>* subTicks,
                  QVector<QString>* tickLabels) override
    {
        m_ticker.generate(QCPRange(std::pow(10.0, range.lower), std::pow(10.0, range.upper)),
                          locale, formatChar, precision, ticks, subTicks, tickLabels);
        for (double& tick : ticks)
            tick = std::log10(tick);
        if (subTicks) {
            for (double& tick : *subTicks)
                tick = std::log10(tick);
        }
    }

private:
    LogTicker m_ticker{true};
};

QString Seconds(double seconds)
{
    return QString::number(seconds, 'g', 4) + QStringLiteral(" s");
}

// "2.5e-12" as the legends write a level.
QString Level(double value)
{
    return QString::number(value, 'g', 3);
}

const FrequencyScaleInfo& ScaleInfo(FrequencyScale scale)
{
    for (const FrequencyScaleInfo& info : FrequencyScales)
        if (info.scale == scale)
            return info;
    return FrequencyScales[0];
}

double ScaleFactor(FrequencyScale scale)
{
    return ScaleInfo(scale).factor;
}

const char* ScaleName(FrequencyScale scale)
{
    return ScaleInfo(scale).name;
}

} // namespace

QColor TraceColour(qsizetype index)
{
    static const QColor Colours[] = {
        QColor(0, 160, 0),    QColor(0, 90, 200),  QColor(200, 40, 40), QColor(220, 130, 0),
        QColor(140, 50, 170), QColor(0, 150, 160), QColor(120, 80, 40), QColor(90, 90, 90),
    };
    return Colours[static_cast<std::size_t>(index) % std::size(Colours)];
}

TimePlot::TimePlot(QWidget* parent) : QCustomPlot(parent)
{
    StyleAxes(*this);
    SetTraces({TraceLook{QString(), TraceColour(0), true}});
    LocalTimeAxis(*xAxis);
    // Short: the plot may be short; its accessible name says it in full.
    yAxis->setLabel(QStringLiteral("f / Hz"));
    yAxis->setNumberFormat(QStringLiteral("f"));
    setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    axisRect()->setRangeDrag(Qt::Horizontal);
    axisRect()->setRangeZoom(Qt::Horizontal);
    m_stretch = new QCPItemRect(this);
    m_stretch->topLeft->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m_stretch->bottomRight->setTypeY(QCPItemPosition::ptAxisRectRatio);
    m_stretch->setPen(Qt::NoPen);
    m_stretch->setBrush(QColor(255, 200, 0, 60));
    m_stretch->setVisible(false);
    selectionRect()->setBrush(QColor(255, 200, 0, 60));
    connect(selectionRect(), &QCPSelectionRect::accepted, this, [this](const QRect& rect) {
        const double from = xAxis->pixelToCoord(rect.left());
        const double to = xAxis->pixelToCoord(rect.right());
        if (std::abs(rect.width()) >= 3)
            emit StretchChosen(std::min(from, to), std::max(from, to));
    });
    // Before the first reading: the last minute, not 1970.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    xAxis->setRange(now - 60, now);
    connect(xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &TimePlot::OnUserRange);
}

void TimePlot::OnUserRange()
{
    if (m_settingRange)
        return;
    m_following = false;
    emit RangeChangedByUser();
}

void TimePlot::Follow()
{
    m_following = true;
    emit RangeChangedByUser();
}

void TimePlot::SetScale(FrequencyScale scale, const QList<double>& f0)
{
    m_scale = scale;
    m_f0 = f0;
    const bool offset = scale != FrequencyScale::Hertz &&
                        std::any_of(f0.cbegin(), f0.cend(), [](double f) { return f > 0; });
    // Short: the plot may be short; its accessible name says it in full.
    yAxis->setLabel(offset ? QStringLiteral("offset / ") + QString::fromLatin1(ScaleName(scale))
                           : QStringLiteral("f / Hz"));
}

void TimePlot::mousePressEvent(QMouseEvent* event)
{
    setSelectionRectMode(event->modifiers() & Qt::ShiftModifier ? QCP::srmCustom : QCP::srmNone);
    QCustomPlot::mousePressEvent(event);
}

void TimePlot::ShowStretch(double from, double to)
{
    m_stretch->setVisible(from < to);
    m_stretch->topLeft->setCoords(from, 0);
    m_stretch->bottomRight->setCoords(to, 1);
    replot(QCustomPlot::rpQueuedReplot);
}

void TimePlot::SetDrift(const QList<DriftLine>& lines)
{
    m_drift = lines;
    const qsizetype wanted = lines.isEmpty() ? 0 : m_graphs.size();
    while (m_driftGraphs.size() > wanted)
        removeGraph(m_driftGraphs.takeLast());
    while (m_driftGraphs.size() < wanted) {
        QCPGraph* graph = addGraph();
        const QColor colour = m_looks.value(m_driftGraphs.size()).colour.darker(160);
        graph->setPen(QPen(colour, 2, Qt::DashLine));
        m_driftGraphs.append(graph);
    }
}

void TimePlot::ShowRange(double from, double to)
{
    m_following = false;
    m_settingRange = true;
    xAxis->setRange(from, to);
    m_settingRange = false;
    emit RangeChangedByUser();
}

void TimePlot::Zoom(double factor)
{
    m_following = false;
    m_settingRange = true;
    xAxis->scaleRange(factor, xAxis->range().center());
    m_settingRange = false;
    emit RangeChangedByUser();
}

void TimePlot::Pan(double fraction)
{
    m_following = false;
    m_settingRange = true;
    xAxis->moveRange(fraction * xAxis->range().size());
    m_settingRange = false;
    emit RangeChangedByUser();
}

void TimePlot::SetTraces(const QList<TraceLook>& looks)
{
    // The drift's lines follow the traces' colours: made anew by the next SetDrift.
    SetDrift({});
    SetLineGraphs(*this, m_graphs, looks);
    m_looks = looks;
}

void TimePlot::Show(const QList<const ReadingSeries*>& series, int columns)
{
    m_settingRange = true;
    bool any = false;
    double first = 0;
    double last = 0;
    for (qsizetype i = 0; i < series.size() && i < m_looks.size(); ++i) {
        const ReadingSeries& one = *series[i];
        if (!m_looks[i].shown || one.Size() == 0)
            continue;
        first = any ? std::min(first, one.Time(0)) : one.Time(0);
        last = any ? std::max(last, one.Time(one.Size() - 1)) : one.Time(one.Size() - 1);
        any = true;
    }
    if (m_following && any) {
        const double margin = std::max((last - first) * 0.02, 0.5);
        xAxis->setRange(first - margin, last + margin);
    }
    const QCPRange range = xAxis->range();
    if (columns <= 0)
        columns = std::max(axisRect()->width(), 100);
    m_pointsDrawn = 0;
    bool drawn = false;
    double minimum = 0;
    double maximum = 0;
    QStringList described;
    for (qsizetype i = 0; i < m_graphs.size(); ++i) {
        DecimatedSeries points;
        if (i < series.size() && m_looks[i].shown)
            points = DecimateMinMax(*series[i], range.lower, range.upper, columns);
        m_pointsDrawn += points.times.size();
        if (i < series.size() && m_looks[i].shown)
            described << (m_looks.size() > 1 ? m_looks[i].name + QStringLiteral(": ") : QString()) +
                             Describe(points, range);
        // The offset from f0, in the parts the scale counts.
        const double f0 = i < m_f0.size() ? m_f0[i] : 0;
        const double factor = ScaleFactor(m_scale);
        const auto scaled = [&](double hertz) {
            return factor > 0 && f0 > 0 ? (hertz - f0) / f0 * factor : hertz;
        };
        if (factor > 0 && f0 > 0) {
            for (double& value : points.values)
                value = scaled(value);
        }
        if (!points.times.isEmpty()) {
            const double low = scaled(points.minimum);
            const double high = scaled(points.maximum);
            minimum = drawn ? std::min(minimum, low) : low;
            maximum = drawn ? std::max(maximum, high) : high;
            drawn = true;
        }
        m_graphs[i]->setData(points.times, points.values, true);
        if (i < m_driftGraphs.size()) {
            const DriftLine line = m_drift.value(i);
            QList<double> values;
            values.reserve(line.hertz.size());
            for (const double hertz : line.hertz)
                values.append(scaled(hertz));
            m_driftGraphs[i]->setData(line.times, values, true);
            m_driftGraphs[i]->setVisible(m_looks[i].shown && !line.times.isEmpty());
            m_driftGraphs[i]->setName(line.name);
            if (m_driftGraphs[i]->visible())
                m_driftGraphs[i]->addToLegend();
            else
                m_driftGraphs[i]->removeFromLegend();
        }
    }
    legend->setVisible(m_looks.size() > 1 ||
                       std::any_of(m_driftGraphs.cbegin(), m_driftGraphs.cend(),
                                   [](const QCPGraph* graph) { return graph->visible(); }));
    if (drawn) {
        const double spread = maximum - minimum;
        const double margin = spread > 0 ? spread * 0.08 : std::max(1.0, std::abs(maximum) * 1e-6);
        yAxis->setRange(minimum - margin, maximum + margin);
        // As many decimals as a tick step of about a fifth of the range needs.
        const double step = std::max(yAxis->range().size() / 5, 1e-6);
        yAxis->setNumberPrecision(
            std::clamp(static_cast<int>(1 - std::floor(std::log10(step))), 0, 6));
    }
    m_settingRange = false;
    setAccessibleDescription(described.join(QStringLiteral("; ")));
    replot(QCustomPlot::rpQueuedReplot);
}

HistogramPlot::HistogramPlot(QWidget* parent) : QCustomPlot(parent)
{
    StyleAxes(*this);
    xAxis->setLabel(QStringLiteral("f / Hz"));
    xAxis->setNumberFormat(QStringLiteral("f"));
    xAxis->setNumberPrecision(0);
    yAxis->setLabel(QStringLiteral("readings"));
    SetTraces({TraceLook{QString(), TraceColour(0), true}});
}

void HistogramPlot::SetTraces(const QList<TraceLook>& looks)
{
    while (m_bars.size() > looks.size())
        removePlottable(m_bars.takeLast());
    while (m_bars.size() < looks.size())
        m_bars.append(new QCPBars(xAxis, yAxis));
    for (qsizetype i = 0; i < looks.size(); ++i) {
        QColor fill = looks[i].colour;
        fill.setAlpha(110);
        m_bars[i]->setPen(QPen(looks[i].colour, 1));
        m_bars[i]->setBrush(fill);
        m_bars[i]->setName(looks[i].name);
        m_bars[i]->setVisible(looks[i].shown);
    }
    m_looks = looks;
    ShowLegend(*this, looks.size());
}

void HistogramPlot::Show(const QList<const ReadingSeries*>& series, double begin, double end)
{
    m_counted.clear();
    bool any = false;
    double low = 0;
    double high = 0;
    double most = 0;
    QStringList described;
    for (qsizetype i = 0; i < m_bars.size(); ++i) {
        ReadingHistogram counted;
        if (i < series.size() && m_looks[i].shown)
            counted = CountReadings(*series[i], begin, end);
        m_counted.append(counted);
        QList<double> centres;
        for (qsizetype bin = 0; bin < counted.counts.size(); ++bin)
            centres.append(counted.low + (double(bin) + 0.5) * counted.width);
        m_bars[i]->setWidth(counted.width);
        m_bars[i]->setData(centres, counted.counts, true);
        if (counted.readings == 0)
            continue;
        const double top = counted.low + double(counted.counts.size()) * counted.width;
        low = any ? std::min(low, counted.low) : counted.low;
        high = any ? std::max(high, top) : top;
        most = std::max(most, *std::max_element(counted.counts.cbegin(), counted.counts.cend()));
        any = true;
        described << (m_looks.size() > 1 ? m_looks[i].name + QStringLiteral(": ") : QString()) +
                         QStringLiteral("%1 readings in %2 bins of %3 Hz")
                             .arg(counted.readings)
                             .arg(counted.counts.size())
                             .arg(counted.width);
    }
    if (any) {
        xAxis->setRange(low, high);
        yAxis->setRange(0, most * 1.08);
    }
    setAccessibleDescription(described.isEmpty() ? QStringLiteral("no readings")
                                                 : described.join(QStringLiteral("; ")));
    replot(QCustomPlot::rpQueuedReplot);
}

PhasePlot::PhasePlot(QWidget* parent) : QCustomPlot(parent)
{
    StyleAxes(*this);
    LocalTimeAxis(*xAxis);
    yAxis->setLabel(QStringLiteral("x / s"));
    yAxis->setNumberFormat(QStringLiteral("gb"));
    SetTraces({TraceLook{QString(), TraceColour(0), true}});
}

void PhasePlot::SetTraces(const QList<TraceLook>& looks)
{
    SetLineGraphs(*this, m_graphs, looks);
    m_looks = looks;
}

void PhasePlot::Show(const QList<const ReadingSeries*>& series, const QList<double>& f0,
                     double begin, double end)
{
    const QList<PhaseSeries> before = std::exchange(m_drawn, {});
    const QList<PhaseKey> keys = std::exchange(m_keys, {});
    bool any = false;
    double minimum = 0;
    double maximum = 0;
    QStringList described;
    const int columns = std::max(axisRect()->width(), 100);
    for (qsizetype i = 0; i < m_graphs.size(); ++i) {
        const bool drawn = i < series.size() && m_looks[i].shown;
        const PhaseKey key = drawn ? PhaseKey{.series = series[i],
                                              .size = series[i]->Size(),
                                              .lastTime = series[i]->LastFrameTime(),
                                              .breaks = series[i]->Breaks().size(),
                                              .tau0 = series[i]->FrameInterval(),
                                              .f0 = f0.value(i),
                                              .begin = begin,
                                              .end = end,
                                              .columns = columns}
                                   : PhaseKey{};
        m_keys.append(key);
        // Summed again only when the readings, f0 or the view changed: a
        // redraw for anything else draws what it drew.
        const bool same = drawn && i < keys.size() && keys[i] == key && i < before.size();
        const PhaseSeries shown = same ? before[i] : drawn ? PhaseShown(key) : PhaseSeries{};
        for (double x : shown.phases) {
            if (std::isnan(x))
                continue;
            minimum = any ? std::min(minimum, x) : x;
            maximum = any ? std::max(maximum, x) : x;
            any = true;
        }
        if (drawn && !shown.times.isEmpty())
            described << (m_looks.size() > 1 ? m_looks[i].name + QStringLiteral(": ") : QString()) +
                             QStringLiteral("phase from %1 s to %2 s")
                                 .arg(QString::number(minimum, 'g', 3),
                                      QString::number(maximum, 'g', 3));
        m_graphs[i]->setData(shown.times, shown.phases, true);
        m_drawn.append(shown);
    }
    xAxis->setRange(begin, end);
    if (any) {
        const double spread = maximum - minimum;
        const double margin = spread > 0 ? spread * 0.08 : std::max(1e-12, std::abs(maximum) * 0.1);
        yAxis->setRange(minimum - margin, maximum + margin);
    }
    setAccessibleDescription(described.join(QStringLiteral("; ")));
    replot(QCustomPlot::rpQueuedReplot);
}

PhaseSeries PhasePlot::PhaseShown(const PhaseKey& key)
{
    // Only the stretch shown, thinned to the plot's columns, with a point
    // beyond each end so that the line runs to the plot's edges.
    ++m_summed;
    const PhaseSeries whole = PhaseOf(*key.series, key.f0, key.begin, key.end, key.columns);
    const auto from = std::lower_bound(whole.times.cbegin(), whole.times.cend(), key.begin);
    const auto to = std::upper_bound(from, whole.times.cend(), key.end);
    const qsizetype first = std::max<qsizetype>(from - whole.times.cbegin() - 1, 0);
    const qsizetype last = std::min<qsizetype>(to - whole.times.cbegin() + 1, whole.times.size());
    return {whole.times.mid(first, last - first), whole.phases.mid(first, last - first)};
}

DeviationPlot::DeviationPlot(QWidget* parent) : QCustomPlot(parent)
{
    StyleAxes(*this);
    SetTraces({TraceLook{QString(), TraceColour(0), true}});
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        // Taus read best as seconds ("0.1", "200"), deviations as powers.
        axis->setTicker(QSharedPointer<LogTicker>::create(axis == xAxis));
        axis->setNumberFormat(QStringLiteral("eb"));
    }
    xAxis->setLabel(QStringLiteral("tau / s"));
}

void DeviationPlot::SetTraces(const QList<TraceLook>& looks)
{
    while (m_graphs.size() > looks.size()) {
        removePlottable(m_bars.takeLast());
        removeGraph(m_graphs.takeLast());
    }
    while (m_graphs.size() < looks.size()) {
        QCPGraph* graph = addGraph();
        auto* bars = new QCPErrorBars(xAxis, yAxis);
        bars->setDataPlottable(graph);
        bars->removeFromLegend();
        m_graphs.append(graph);
        m_bars.append(bars);
    }
    for (qsizetype i = 0; i < looks.size(); ++i) {
        const QColor colour = looks[i].colour;
        m_graphs[i]->setPen(QPen(colour, 1.5));
        m_graphs[i]->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, colour, 5));
        m_graphs[i]->setName(looks[i].name);
        m_graphs[i]->setVisible(looks[i].shown);
        m_bars[i]->setPen(QPen(colour.darker(130), 1));
        m_bars[i]->setVisible(looks[i].shown);
    }
    m_looks = looks;
    ShowLegend(*this, looks.size());
}

void DeviationPlot::Show(const QList<DeviationTable>& tables)
{
    if (tables.isEmpty())
        return;
    const DeviationTable& table = tables.constFirst();
    bool any = false;
    double first = 0;
    double last = 0;
    double low = 0;
    double high = 0;
    QList<qsizetype> shownTables;
    for (qsizetype t = 0; t < m_graphs.size(); ++t) {
        QList<double> taus;
        QList<double> values;
        QList<double> below;
        QList<double> above;
        const bool shown = t < tables.size() && m_looks[t].shown;
        for (const DeviationRow& row : shown ? tables[t].rows : QList<DeviationRow>{}) {
            if (!(row.deviation > 0) || !(row.tau > 0))
                continue;
            taus.append(row.tau);
            values.append(row.deviation);
            const bool interval = std::isfinite(row.low) && std::isfinite(row.high);
            const double bottom =
                interval ? std::max(row.low, row.deviation * 1e-3) : row.deviation;
            const double top = interval ? row.high : row.deviation;
            below.append(interval ? row.deviation - bottom : 0);
            above.append(interval ? row.high - row.deviation : 0);
            low = any ? std::min(low, bottom) : bottom;
            high = any ? std::max(high, top) : top;
            first = any ? std::min(first, row.tau) : row.tau;
            last = any ? std::max(last, row.tau) : row.tau;
            any = true;
        }
        m_graphs[t]->setData(taus, values, true);
        m_bars[t]->setData(below, above);
        if (shown)
            shownTables.append(t);
    }
    const QString name = stability::DeviationShortName(table.kind);
    // TDEV, TTOT, MTIE, TIE rms are times: seconds, or cycles of f0 where
    // the others are in hertz.
    const bool time = IsTime(table.kind);
    const QString unit = table.fractional
                             ? (time ? QStringLiteral(" / s") : QString())
                             : (time ? QStringLiteral(" / cycles") : QStringLiteral(" / Hz"));
    // The tall axis's title short enough for a short plot: a fractional
    // deviation has no unit to name; the description says it.
    const QString label = name + unit;
    const QString said = table.fractional && !time ? name + QStringLiteral(" (fractional)") : label;
    // The interval goes under the wide axis, so that the tall one's title stays short.
    const QString bars =
        table.confidence > 0
            ? QStringLiteral("bars: %1 % interval").arg(table.confidence * 100, 0, 'g', 3)
            : QString();
    yAxis->setLabel(label);
    const QString of = m_stretchText.isEmpty()
                           ? QString()
                           : QStringLiteral(" · of ") + m_stretchText + QStringLiteral(" only");
    xAxis->setLabel((bars.isEmpty() ? QStringLiteral("tau / s")
                                    : QStringLiteral("tau / s    (") + bars + u')') +
                    of);
    QStringList described;
    for (const qsizetype t : shownTables)
        described << (m_looks.size() > 1 ? m_looks[t].name + QStringLiteral(": ") : QString()) +
                         Describe(tables[t],
                                  bars.isEmpty() ? said : said + QStringLiteral(", ") + bars);
    setAccessibleDescription(described.join(QStringLiteral("; ")) + of);
    if (any) {
        xAxis->setRange(first / 1.5, last * 1.5);
        yAxis->setRange(low / 1.5, high * 1.5);
    }
    replot(QCustomPlot::rpQueuedReplot);
}

DynamicPlot::DynamicPlot(QWidget* parent) : QCustomPlot(parent)
{
    StyleAxes(*this);
    LocalTimeAxis(*xAxis);
    yAxis->setLabel(QStringLiteral("tau / s"));
    yAxis->setTicker(QSharedPointer<Log10CoordinateTicker>::create());
    m_map = new QCPColorMap(xAxis, yAxis);
    m_scale = new QCPColorScale(this);
    plotLayout()->addElement(0, 1, m_scale);
    m_scale->setType(QCPAxis::atRight);
    m_scale->setDataScaleType(QCPAxis::stLogarithmic);
    m_scale->axis()->setTicker(QSharedPointer<LogTicker>::create());
    m_scale->axis()->setNumberFormat(QStringLiteral("eb"));
    m_map->setColorScale(m_scale);
    QCPColorGradient gradient(QCPColorGradient::gpJet);
    gradient.setNanHandling(QCPColorGradient::nhTransparent);
    m_map->setGradient(gradient);
    m_map->setInterpolate(false);
    // The colour scale as tall as the plot's own axes.
    auto* margins = new QCPMarginGroup(this);
    axisRect()->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    m_scale->setMarginGroup(QCP::msBottom | QCP::msTop, margins);
    Clear(QStringLiteral("none yet"));
}

double DynamicPlot::WindowTime(const DynamicImage& image, double start)
{
    return image.firstTime + start + 0.5 * static_cast<double>(image.window) * image.tau0;
}

void DynamicPlot::Clear(const QString& reason)
{
    m_map->data()->clear();
    xAxis->setLabel(QStringLiteral("local time"));
    m_scale->axis()->setLabel(QStringLiteral("dynamic deviation: ") + reason);
    setAccessibleDescription(QStringLiteral("dynamic deviation: ") + reason);
    replot(QCustomPlot::rpQueuedReplot);
}

void DynamicPlot::Show(const DynamicImage& image, const QString& trace)
{
    if (image.points.empty())
        return Clear(trace + QStringLiteral(": the run is too short for windows"));
    // Windows a step apart, taus an octave apart: one cell each.
    double lastStart = 0;
    std::int64_t lastM = 1;
    for (const stability::DynamicPoint& point : image.points) {
        lastStart = std::max(lastStart, point.start);
        lastM = std::max(lastM, point.m);
    }
    const double stepSeconds = static_cast<double>(image.step) * image.tau0;
    const int windows = static_cast<int>(std::llround(lastStart / stepSeconds)) + 1;
    const int taus = static_cast<int>(std::llround(std::log2(static_cast<double>(lastM)))) + 1;
    const double first = WindowTime(image, 0);
    const double last = WindowTime(image, lastStart);
    auto* data = new QCPColorMapData(
        windows, taus, QCPRange(first, windows > 1 ? last : first + 1),
        QCPRange(std::log10(image.tau0), std::log10(image.tau0 * static_cast<double>(lastM))));
    data->fill(NAN);
    for (const stability::DynamicPoint& point : image.points) {
        const auto window = static_cast<int>(std::llround(point.start / stepSeconds));
        const auto tau = static_cast<int>(std::llround(std::log2(static_cast<double>(point.m))));
        if (point.value > 0)
            data->setCell(window, tau, point.value);
    }
    m_map->setData(data);
    m_map->rescaleDataRange(true);
    const QString said =
        stability::DeviationShortName(image.kind) + QStringLiteral(" of ") + trace +
        QStringLiteral(", windows of %1 step %2")
            .arg(Seconds(static_cast<double>(image.window) * image.tau0), Seconds(stepSeconds));
    m_scale->axis()->setLabel(stability::DeviationShortName(image.kind) + QStringLiteral(" of ") +
                              trace);
    xAxis->setLabel(
        QStringLiteral("local time of each window's middle · windows of %1, a step of %2")
            .arg(Seconds(static_cast<double>(image.window) * image.tau0), Seconds(stepSeconds)));
    setAccessibleDescription(QStringLiteral("dynamic deviation: ") + said);
    yAxis->setRange(std::log10(image.tau0) - 0.15,
                    std::log10(image.tau0 * static_cast<double>(lastM)) + 0.15);
    replot(QCustomPlot::rpQueuedReplot);
}

double DynamicPlot::ValueAt(double time, double tau) const
{
    int key = 0;
    int value = 0;
    m_map->data()->coordToCell(time, std::log10(tau), &key, &value);
    return m_map->data()->cell(key, value);
}

SpectrumPlot::SpectrumPlot(QWidget* parent) : QCustomPlot(parent)
{
    StyleAxes(*this);
    for (QCPAxis* axis : {xAxis, yAxis}) {
        axis->setScaleType(QCPAxis::stLogarithmic);
        axis->setTicker(QSharedPointer<LogTicker>::create(axis == xAxis));
        axis->setNumberFormat(QStringLiteral("eb"));
    }
    xAxis->setLabel(QStringLiteral("f / Hz"));
    yAxis->setLabel(QStringLiteral("S_y / (1/Hz)"));
    SetTraces({TraceLook{QString(), TraceColour(0), true}});
}

void SpectrumPlot::SetTraces(const QList<TraceLook>& looks)
{
    while (m_graphs.size() > looks.size()) {
        for (QCPGraph* level : m_levels.takeLast())
            removeGraph(level);
        removeGraph(m_graphs.takeLast());
    }
    while (m_graphs.size() < looks.size()) {
        m_graphs.append(addGraph());
        QList<QCPGraph*> levels;
        for (int alpha = -2; alpha <= 2; ++alpha)
            levels.append(addGraph());
        m_levels.append(levels);
    }
    for (qsizetype i = 0; i < looks.size(); ++i) {
        m_graphs[i]->setPen(QPen(looks[i].colour, 1));
        m_graphs[i]->setName(looks[i].name.isEmpty() ? QStringLiteral("S_y") : looks[i].name);
        m_graphs[i]->setVisible(looks[i].shown);
        for (QCPGraph* level : m_levels[i])
            level->setPen(QPen(looks[i].colour.darker(150), 1, Qt::DashLine));
    }
    m_looks = looks;
    m_levelText = QList<QString>(looks.size());
    // The levels' values are the legend's: it is always shown.
    legend->setVisible(true);
    legend->setBrush(QBrush(palette().color(QPalette::Base)));
}

void SpectrumPlot::Show(const QList<const stability::Spectrum*>& spectra)
{
    bool any = false;
    QCPRange keys;
    QCPRange values;
    QStringList described;
    for (qsizetype i = 0; i < m_graphs.size(); ++i) {
        const stability::Spectrum* spectrum =
            i < spectra.size() && m_looks[i].shown ? spectra[i] : nullptr;
        QList<double> f;
        QList<double> density;
        if (spectrum) {
            f = QList<double>(spectrum->frequency.cbegin(), spectrum->frequency.cend());
            density = QList<double>(spectrum->density.cbegin(), spectrum->density.cend());
        }
        m_graphs[i]->setData(f, density, true);
        QStringList levels;
        for (int alpha = -2; alpha <= 2; ++alpha) {
            QCPGraph* line = m_levels[i][alpha + 2];
            const double h = spectrum ? spectrum->h[static_cast<std::size_t>(alpha + 2)] : 0;
            if (!(h > 0) || f.isEmpty()) {
                line->setData(QList<double>{}, QList<double>{});
                line->setVisible(false);
                line->removeFromLegend();
                continue;
            }
            const double low = f.constFirst();
            const double high = f.constLast();
            line->setData(QList<double>{low, high},
                          QList<double>{h * std::pow(low, alpha), h * std::pow(high, alpha)});
            line->setVisible(true);
            const QString name = QStringLiteral("h%1 = %2").arg(alpha).arg(Level(h));
            line->setName(name);
            line->addToLegend();
            levels << name;
        }
        m_levelText[i] = levels.join(QStringLiteral(", "));
        for (qsizetype k = 0; k < f.size(); ++k) {
            if (!(density[k] > 0))
                continue;
            keys = any ? QCPRange(std::min(keys.lower, f[k]), std::max(keys.upper, f[k]))
                       : QCPRange(f[k], f[k]);
            values = any ? QCPRange(std::min(values.lower, density[k]),
                                    std::max(values.upper, density[k]))
                         : QCPRange(density[k], density[k]);
            any = true;
        }
        if (spectrum)
            described << (m_looks.size() > 1 ? m_looks[i].name + QStringLiteral(": ") : QString()) +
                             QStringLiteral("%1 bins, %2 segments of %3")
                                 .arg(f.size())
                                 .arg(spectrum->segments)
                                 .arg(spectrum->segmentLength) +
                             (levels.isEmpty() ? QString() : QStringLiteral(", ") + m_levelText[i]);
    }
    if (any) {
        xAxis->setRange(keys.lower / 1.5, keys.upper * 1.5);
        yAxis->setRange(values.lower / 3, values.upper * 3);
    }
    setAccessibleDescription(
        described.isEmpty() ? QStringLiteral("spectrum: none yet, too few readings")
                            : QStringLiteral("spectrum: ") + described.join(QStringLiteral("; ")));
    replot(QCustomPlot::rpQueuedReplot);
}

} // namespace freqcounter::viewer
