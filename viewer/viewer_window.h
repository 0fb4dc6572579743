// SPDX-License-Identifier: MIT
#pragma once

#include "csv_follower.h"
#include "deviation_table.h"
#include "influx_follower.h"
#include "reading_series.h"
#include "shortcuts.h"
#include "view_session.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QMainWindow>
#include <QMap>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;
class QDockWidget;
class QMenu;
class QComboBox;
class QCustomPlot;
class QLabel;
class QPushButton;
class QSplitter;
class QToolBar;

namespace freqcounter {
class Readout;
}

namespace freqcounter::viewer {

class DeviationPlot;
class DynamicPlot;
class HistogramPlot;
class PhasePlot;
class SpectrumPlot;
class TimePlot;

// One run the window shows: a file followed, its readings, what the engine
// gave for them, and whether it has ended.
struct Trace
{
    QString name;
    bool shown = true;
    ReadingSeries series;
    CsvFollower follower{series};
    // A series read from a server instead of a file: the file's follower stays idle.
    std::unique_ptr<InfluxFollower> influx;
    SeriesSource& Source() { return influx ? static_cast<SeriesSource&>(*influx) : follower; }
    DeviationSet deviations;
    DeviationTable table;
    // Kept until the readings change, as the deviations are; only while shown.
    std::optional<DynamicImage> dynamic;
    std::optional<stability::Spectrum> spectrum;
    // The readings when the file was first read to its end, and when it had
    // last been written then.
    std::optional<qsizetype> caughtUpSize;
    QDateTime lastWritten;
    bool finishedWhenOpened = false;
    // Written by a logger of --port now; one that has ended.
    bool live = false;
    bool loggerEnded = false;
    QString port; // the logger's port, when it is the run of one
    // The server's /query URL and the tag, when it is a server's series.
    QUrl seriesUrl;
    line_protocol::Tag seriesTag;
};

// The viewer's window: the newest reading in big digits, the frequency over
// time, the deviation over tau and a status line, over a CsvFollower. Redraws
// at most every RedrawInterval however fast the lines come, and the
// deviation no oftener than its computation allows.
class ViewerWindow : public QMainWindow
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds RedrawInterval{250};
    // While following, the deviation is computed again no sooner than this
    // after the last time, or ten times its last cost if that is longer.
    static constexpr std::chrono::milliseconds DeviationInterval{2000};
    // No new line for this long: "no data for N s".
    static constexpr std::chrono::seconds StallNotice{5};

    ViewerWindow(Deviation deviation, bool hertz, QWidget* parent = nullptr);

    // The first call follows `path` as the window's first trace; each
    // further one adds a trace, named `name` (by default its file's name).
    // `port`: the trace is the run of a logger on it (a view names the port).
    void Follow(const QString& path, const QString& name = QString(),
                const QString& port = QString());
    // Adds a trace (the first, if none is followed yet) for the series with
    // `tag` read from the server at `queryUrl`, named "TAG=VALUE".
    void FollowSeries(const QUrl& queryUrl, const line_protocol::Tag& tag,
                      const InfluxCredentials& credentials);
    qsizetype Traces() const { return static_cast<qsizetype>(m_traces.size()); }
    // Shows or hides trace `index` in both plots.
    void ShowTrace(qsizetype index, bool shown);
    // Takes trace `index` away; the first stays (its digits are the window's).
    void RemoveTrace(qsizetype index);
    // Shows the deviation of plain values read from `path` (--input), which
    // no log follows: the time plot stays empty.
    void ShowValues(const QString& path, stability::PlainData values);
    // Reads the whole file as it is now and draws it at once (the exports).
    void LoadNow();
    void RedrawNow();

    // A line of the logger's (--port) for the status, shown until the next.
    void SetLoggerNote(const QString& note);
    // Whether a program is writing the file now (the logger of --port): a
    // file not growing then is stalled, never ended.
    void SetLive(bool live) { SetLive(0, live); }
    void SetLive(qsizetype trace, bool live);
    // The source of trace `trace` cannot be read (its logger failed): said
    // in a message box and the status; without a reading in any trace the
    // window closes with the box.
    void SourceFailed(const QString& message) { SourceFailed(0, message); }
    void SourceFailed(qsizetype trace, const QString& message);
    // The deviation of readings from `from` to `to` (seconds since 1970)
    // alone, until cleared (from >= to: the whole run again).
    void SetStretch(double from, double to);
    bool HasStretch() const { return m_stretchFrom < m_stretchTo; }
    // The view as File, Save view keeps it, and set from one (the sources aside).
    ViewSession CurrentView() const;
    void ApplyView(const ViewSession& view);
    // Where Save view writes without asking.
    void SetSessionPath(const QString& path) { m_sessionPath = path; }
    // Writes the view to `path`; false, with ErrorText(), when it cannot.
    [[nodiscard]] bool SaveView(const QString& path);
    // The logger's end-of-run report, kept in `path`, in a panel of its own.
    void ShowReport(const QString& text, const QString& path);
    // Whether the source failed: the program ends with status 1.
    bool Failed() const { return m_failed; }

    // The plots as a picture; the tables of the traces shown as one CSV, a
    // column naming each row's trace. False when the file cannot be written;
    // ErrorText() says why.
    [[nodiscard]] bool ExportPng(const QString& path, QSize size);
    [[nodiscard]] bool ExportSvg(const QString& path, QSize size);
    [[nodiscard]] bool ExportTable(const QString& path);
    QString ErrorText() const { return m_error; }

    // For the tests: what the window shows.
    QString FrequencyText() const;
    QString PeriodText() const;
    QString StatusText() const;
    // Of the first trace, whose digits the window shows.
    const ReadingSeries& Series() const { return m_traces.front()->series; }
    const DeviationTable& Table() const { return m_traces.front()->table; }
    CsvFollower& Follower() { return m_traces.front()->follower; }
    const Trace& TraceAt(qsizetype index) const
    {
        return *m_traces.at(static_cast<std::size_t>(index));
    }
    TimePlot& Time() { return *m_timePlot; }
    DynamicPlot& Dynamic() { return *m_dynamic; }
    SpectrumPlot& SpectrumView() { return *m_spectrum; }
    // The drift taken off before the deviations, and drawn over the readings.
    void SetDrift(bool on, stability::DriftModel model);
    bool DriftRemoved() const { return m_driftOn; }
    qint64 Redraws() const { return m_redraws; }
    // How often the engine ran, for the tests: a change of kind or unit costs none.
    qint64 DeviationsComputed() const { return m_deviationsComputed; }
    bool DeviationPending() const
    {
        return m_deviationJob.isRunning() || m_deviationStale || m_missingWanted;
    }
    // How often a stretch deviation (MTOT ... TIE rms) was computed, a trace each.
    qint64 StretchDeviationsComputed() const { return m_stretchComputed; }
    // The share of the window's area the two plots take, 0..1.
    double PlotShare() const;

signals:
    // A follower's line for standard error (named by its trace when there are several).
    void Problem(const QString& message);
    // The user asked to end the run of --port (the window stays).
    void EndRunRequested();

protected:
    // Keeps the line between the plots where the user left it.
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* MakeReadouts();
    QToolBar* MakeControls();
    void RestoreLayout();
    void SaveLayout() const;
    void MakeMenus();
    void Run(Command command);
    void OnSeriesChanged(bool reset);
    void ScheduleRedraw();
    void UpdateReadouts();
    void UpdateStatus();
    bool Ended(Trace& trace);
    QString TraceStatus(Trace& trace, bool named);
    void ConnectTrace(Trace& trace);
    Trace& NextTrace();
    void UpdateTraces();
    void UpdateTraceMenu();
    void ScheduleDeviation();
    void UpdateDeviation();
    // The engine on each trace's grid as `asks` say, on a thread of the pool.
    void StartJob(const QList<AnalysisAsk>& asks, bool whole);
    void OnDeviationReady();
    // Computes what is shown and not kept (a stretch deviation, the dynamic
    // deviation, the spectrum) without the seven, off the window's thread.
    void ComputeMissing();
    // What trace `index` needs computed: all that is shown (`whole`: its
    // readings changed), else what is shown and not kept.
    AnalysisAsk AskFor(const Trace& trace, qsizetype index, bool whole) const;
    void Keep(Trace& trace, GridAnalysis analysis, bool whole);
    Deviation DynamicKind() const;
    void ShowDeviation();
    void ShowAnalyses();
    void UpdateDriftLines();
    // Each trace's f0 for the offset and the phase (0: not known yet).
    QList<double> TraceF0() const;
    // The plots an export draws: the shown ones.
    QList<QCustomPlot*> ExportedPlots() const;
    void UpdateScale();
    // The trace's readings (of the stretch, when one is chosen) on the engine's grid.
    SeriesGrid TraceGrid(const Trace& trace) const;
    // The grid of the readings from `from` to `to` (seconds; from >= to: all).
    static SeriesGrid GridOf(const ReadingSeries& series, double from, double to);
    void ShowShortcuts();
    void ExportFromMenu(const QString& filter, const QString& suffix);
    QString Title() const;
    void DrawForExport(QSize size);
    void DrawAfterExport();

    std::vector<std::unique_ptr<Trace>> m_traces;
    bool m_firstFollowed = false;
    QMenu* m_traceMenu = nullptr;
    std::optional<stability::PlainData> m_values; // instead of the first trace's series
    QString m_valuesPath;
    Deviation m_deviation = Deviation::Oadev;
    bool m_hertz = false;
    QSplitter* m_splitter = nullptr;
    TimePlot* m_timePlot = nullptr;
    DeviationPlot* m_deviationPlot = nullptr;
    HistogramPlot* m_histogram = nullptr;
    PhasePlot* m_phase = nullptr;
    DynamicPlot* m_dynamic = nullptr;
    SpectrumPlot* m_spectrum = nullptr;
    QCheckBox* m_driftSwitch = nullptr;
    QComboBox* m_driftModel = nullptr;
    bool m_driftOn = false;
    Readout* m_frequency = nullptr;
    Readout* m_period = nullptr;
    QLabel* m_periodUnit = nullptr;
    QComboBox* m_kind = nullptr;
    QCheckBox* m_inHertz = nullptr;
    QComboBox* m_scale = nullptr;
    QPushButton* m_follow = nullptr;
    QLabel* m_status = nullptr;
    QAction* m_endRun = nullptr;
    QDockWidget* m_report = nullptr;
    QString m_loggerNote;
    // The reports shown, by the path each is kept in.
    QMap<QString, QString> m_reports;
    QString m_sessionPath;
    double m_stretchFrom = 0;
    double m_stretchTo = 0;
    bool m_failed = false;
    // Why the last export failed.
    QString m_error;
    QTimer m_redraw;
    QTimer m_deviationTimer;
    QTimer m_statusTick;
    QElapsedTimer m_sinceDeviation;
    QElapsedTimer m_deviationClock;
    // The engine's work off the window's thread, and what it last gave.
    QFutureWatcher<QList<GridAnalysis>> m_deviationJob;
    bool m_jobWhole = true;       // the job computes everything, the seven too
    bool m_missingWanted = false; // something shown was asked for while it ran
    qint64 m_deviationsComputed = 0;
    qint64 m_stretchComputed = 0;
    qint64 m_deviationGeneration = 0; // of the newest deviation asked for
    qint64 m_jobGeneration = 0;       // of the one the pool computes
    qint64 m_deviationCost = 0;       // ms the last computation took
    bool m_deviationStale = true;
    qint64 m_redraws = 0;
};

} // namespace freqcounter::viewer
