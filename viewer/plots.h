// SPDX-License-Identifier: MIT
#pragma once

#include "decimation.h"
#include "deviation_table.h"
#include "reading_series.h"

#include <qcustomplot.h>

namespace freqcounter::viewer {

// How a trace is drawn: its name in the legend, its colour, and whether it is shown.
struct TraceLook
{
    QString name;
    QColor colour;
    bool shown = true;
};

// How the time plot tells the frequency: in hertz, or as the offset from
// f0 in parts per million, billion or trillion.
enum class FrequencyScale
{
    Hertz,
    Ppm,
    Ppb,
    Ppt,
};

struct FrequencyScaleInfo
{
    FrequencyScale scale;
    const char* name; // as the axis and the list write it
    double factor;    // of the fractional offset (0: hertz)
};

inline constexpr FrequencyScaleInfo FrequencyScales[] = {
    {FrequencyScale::Hertz, "Hz", 0},
    {FrequencyScale::Ppm, "ppm", 1e6},
    {FrequencyScale::Ppb, "ppb", 1e9},
    {FrequencyScale::Ppt, "ppt", 1e12},
};

// The colour of the `index`th trace: the counter window's green first, then
// colours apart from it and from each other.
QColor TraceColour(qsizetype index);

// A fitted drift as the time plot draws it over a trace's readings: hertz
// against seconds since 1970, and what the legend says of it.
struct DriftLine
{
    QList<double> times;
    QList<double> hertz;
    QString name;
};

// The frequency over time on a wall-clock axis: what the pixels can show of
// the series (DecimateMinMax), breaks as breaks in the line. Zoom and pan on
// the time axis by mouse (drag, wheel) and keys; "follow" shows the whole
// run and keeps it in view as it grows.
class TimePlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit TimePlot(QWidget* parent = nullptr);

    // One graph for each look; a legend when there are several.
    void SetTraces(const QList<TraceLook>& looks);
    // The frequency as an offset from `f0` (hertz, one for each trace; 0:
    // not known yet, drawn in hertz), or in hertz.
    void SetScale(FrequencyScale scale, const QList<double>& f0);
    FrequencyScale Scale() const { return m_scale; }
    // Draws each series anew (one for each look) for the range shown (all
    // of them while following), over `columns` pixel columns (0: as many as
    // its axis is wide now).
    void Show(const QList<const ReadingSeries*>& series, int columns = 0);
    void Show(const ReadingSeries& series, int columns = 0) { Show({&series}, columns); }
    bool Following() const { return m_following; }
    void Follow();
    // Shows [from, to] and stops following.
    void ShowRange(double from, double to);
    // By `factor` about the middle (< 1 zooms in).
    void Zoom(double factor);
    // By `fraction` of the range shown (negative: back in time).
    void Pan(double fraction);
    // The stretch shaded as the one the deviation is of; none when from >= to.
    void ShowStretch(double from, double to);
    // One fitted drift for each look (no times: none), dashed over its
    // readings at the next Show; an empty list: none at all.
    void SetDrift(const QList<DriftLine>& lines);
    // The drift drawn of trace `index`, for the tests.
    const QCPGraph* DriftGraph(qsizetype index) const { return m_driftGraphs.value(index); }
    // The points drawn at the last Show, for the tests.
    qsizetype PointsDrawn() const { return m_pointsDrawn; }

signals:
    // The user zoomed or panned: the range shown must be drawn again.
    void RangeChangedByUser();
    // Shift and a drag across the plot chose the stretch from `from` to `to`.
    void StretchChosen(double from, double to);

protected:
    // Shift+drag chooses a stretch; a plain drag pans.
    void mousePressEvent(QMouseEvent* event) override;

private:
    void OnUserRange();

    QCPItemRect* m_stretch = nullptr;
    QList<QCPGraph*> m_graphs;
    QList<QCPGraph*> m_driftGraphs;
    QList<DriftLine> m_drift;
    QList<TraceLook> m_looks;
    FrequencyScale m_scale = FrequencyScale::Hertz;
    QList<double> m_f0;
    bool m_following = true;
    bool m_settingRange = false;
    qsizetype m_pointsDrawn = 0;
};

// The readings of the time range shown counted by frequency, a set of bars
// for each trace.
class HistogramPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit HistogramPlot(QWidget* parent = nullptr);
    void SetTraces(const QList<TraceLook>& looks);
    // One series for each look, its readings from `begin` to `end`.
    void Show(const QList<const ReadingSeries*>& series, double begin, double end);
    // The counts drawn of trace `index` at the last Show, for the tests.
    ReadingHistogram Counted(qsizetype index) const { return m_counted.value(index); }

private:
    QList<QCPBars*> m_bars;
    QList<TraceLook> m_looks;
    QList<ReadingHistogram> m_counted;
};

// The phase (time error) over the time plot's range, a line for each trace,
// each stretch between breaks integrated from 0 (PhaseOf).
class PhasePlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit PhasePlot(QWidget* parent = nullptr);
    void SetTraces(const QList<TraceLook>& looks);
    // One series and its f0 (hertz; 0: not known yet, nothing drawn) for
    // each look, the points from `begin` to `end`.
    void Show(const QList<const ReadingSeries*>& series, const QList<double>& f0, double begin,
              double end);
    // The phase points drawn of trace `index` at the last Show, for the tests.
    PhaseSeries Drawn(qsizetype index) const { return m_drawn.value(index); }
    // How often a trace's phase was summed, for the tests.
    qint64 Summed() const { return m_summed; }

private:
    // What a trace's points were drawn from.
    struct PhaseKey
    {
        const ReadingSeries* series = nullptr;
        qsizetype size = 0;
        double lastTime = 0; // a series read afresh to the same size is another
        std::size_t breaks = 0;
        double tau0 = 0;
        double f0 = 0;
        double begin = 0;
        double end = 0;
        int columns = 0;
        bool operator==(const PhaseKey&) const = default;
    };
    PhaseSeries PhaseShown(const PhaseKey& key);

    QList<QCPGraph*> m_graphs;
    QList<TraceLook> m_looks;
    QList<PhaseSeries> m_drawn;
    QList<PhaseKey> m_keys;
    qint64 m_summed = 0;
};

// The deviation over tau on log-log axes, the confidence interval as error bars.
class DeviationPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit DeviationPlot(QWidget* parent = nullptr);
    // One graph with its error bars for each look; a legend when there are several.
    void SetTraces(const QList<TraceLook>& looks);
    // One table for each look, all of one kind and unit.
    void Show(const QList<DeviationTable>& tables);
    void Show(const DeviationTable& table) { Show(QList<DeviationTable>{table}); }
    // What the deviation is of when not of the whole run ("12:00:00 to
    // 12:05:00"), said under the plot and to a screen reader; empty: the whole.
    void SetStretch(const QString& stretch) { m_stretchText = stretch; }

private:
    QString m_stretchText;
    QList<QCPGraph*> m_graphs;
    QList<QCPErrorBars*> m_bars;
    QList<TraceLook> m_looks;
};

// The dynamic deviation of one trace as an image: time on x (the time
// plot's axis), tau on a log y, the deviation's colour on a log scale.
class DynamicPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit DynamicPlot(QWidget* parent = nullptr);
    // `image` of the trace named `trace`; no points: the reason is said.
    void Show(const DynamicImage& image, const QString& trace);
    void Clear(const QString& reason);
    // The cell drawn at `time` (seconds since 1970) and `tau`, for the tests.
    double ValueAt(double time, double tau) const;
    // The centre of window `index`'s cells on the time axis.
    static double WindowTime(const DynamicImage& image, double start);

private:
    QCPColorMap* m_map = nullptr;
    QCPColorScale* m_scale = nullptr;
};

// S_y(f) on log-log axes, a line for each trace, with its fitted power-law
// levels dashed and their values in the legend.
class SpectrumPlot : public QCustomPlot
{
    Q_OBJECT

public:
    explicit SpectrumPlot(QWidget* parent = nullptr);
    void SetTraces(const QList<TraceLook>& looks);
    // One spectrum for each look (none computed: nothing drawn).
    void Show(const QList<const stability::Spectrum*>& spectra);
    // The density drawn of trace `index`, for the tests.
    const QCPGraph* Density(qsizetype index) const { return m_graphs.value(index); }
    // The legend's text of trace `index`'s fitted levels.
    QString LevelsText(qsizetype index) const { return m_levelText.value(index); }

private:
    QList<QCPGraph*> m_graphs;
    QList<QList<QCPGraph*>> m_levels; // h_-2 ... h_2 of each look
    QList<QString> m_levelText;
    QList<TraceLook> m_looks;
};

} // namespace freqcounter::viewer
