// SPDX-License-Identifier: MIT
#include "viewer_window.h"

#include "period_format.h"
#include "plot_export.h"
#include "plots.h"
#include "poll_tick.h"
#include "readout.h"
#include "shortcuts.h"
#include "viewer_options.h"
#include "whole_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDockWidget>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace freqcounter::viewer {
namespace {

// The big digits: the counter window's readout, larger.
constexpr int DigitsPointSize = 26;

Readout* MakeDigits(const QString& name, QWidget* parent)
{
    auto* digits = new Readout(ReadoutFont(DigitsPointSize), parent);
    digits->setReadOnly(true);
    digits->setAccessibleName(name);
    // Room for most periods at full size; narrower, the digits shrink.
    digits->setMinimumWidth(
        QFontMetrics(digits->FullSizeFont()).horizontalAdvance(QStringLiteral("0000.00000")));
    digits->setText(QStringLiteral("000000"));
    return digits;
}

// The big digits as ShowCount writes them, which is how the counter window shows a count.
class DigitsDisplay final : public ReadingDisplay
{
public:
    DigitsDisplay(QLineEdit& frequency, QLineEdit& period, QLabel& unit)
        : m_frequency(frequency), m_period(period), m_unit(unit)
    {
    }
    void SetFrequencyText(const QString& text) override { m_frequency.setText(text); }
    void SetPeriodText(const QString& text) override { m_period.setText(text); }
    void SetUnitText(const QString& text) override { m_unit.setText(text); }

private:
    QLineEdit& m_frequency;
    QLineEdit& m_period;
    QLabel& m_unit;
};

// A plot's least height: its axes, their labels and a few lines of data.
constexpr int PlotMinimumHeight = 120;

// Where the window keeps the user's layout between runs.
QSettings ViewerSettings()
{
    return QSettings(QStringLiteral("freqcounter"), QStringLiteral("freqcounter-view"));
}

// The logger's words for a terminal, said as they hold in the window.
QString InWindowWords(QString note)
{
    note.replace(QStringLiteral("or at Ctrl+C."), QStringLiteral("or when the window closes."));
    note.replace(QStringLiteral("Ctrl+C ends."), QStringLiteral("closing the window ends it."));
    return note;
}

// "1 reading", "2 readings".
QString Counted(qint64 n, const QString& one, const QString& many)
{
    return QString::number(n) + u' ' + (n == 1 ? one : many);
}

QString Seconds(double seconds)
{
    return QString::number(seconds, 'g', 4) + QStringLiteral(" s");
}

} // namespace

ViewerWindow::ViewerWindow(Deviation deviation, bool hertz, QWidget* parent)
    : QMainWindow(parent), m_deviation(deviation), m_hertz(hertz)
{
    setWindowTitle(QStringLiteral("Frequency Counter Viewer"));
    m_traces.push_back(std::make_unique<Trace>());
    ConnectTrace(*m_traces.front());
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 2, 4, 0);
    layout->setSpacing(2);
    layout->addWidget(MakeReadouts());
    // The plots share all the height there is; the user moves the line between them.
    m_splitter = new QSplitter(Qt::Vertical, central);
    m_splitter->setObjectName(QStringLiteral("plots"));
    m_splitter->setChildrenCollapsible(false);
    m_timePlot = new TimePlot(m_splitter);
    m_timePlot->setAccessibleName(QStringLiteral("Frequency over time"));
    m_deviationPlot = new DeviationPlot(m_splitter);
    m_deviationPlot->setAccessibleName(QStringLiteral("Deviation over tau"));
    // Hidden until asked for (G): the two plots take the window by default.
    m_histogram = new HistogramPlot(m_splitter);
    m_histogram->setAccessibleName(QStringLiteral("Histogram of the readings"));
    m_histogram->hide();
    m_phase = new PhasePlot(m_splitter);
    m_phase->setAccessibleName(QStringLiteral("Phase over time"));
    m_phase->hide();
    m_dynamic = new DynamicPlot(m_splitter);
    m_dynamic->setAccessibleName(QStringLiteral("Dynamic deviation over time and tau"));
    m_dynamic->hide();
    m_spectrum = new SpectrumPlot(m_splitter);
    m_spectrum->setAccessibleName(QStringLiteral("Spectrum of the fractional frequency"));
    m_spectrum->hide();
    // The image's time axis is the time plot's.
    connect(m_timePlot->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), m_dynamic,
            [this](const QCPRange& range) {
                m_dynamic->xAxis->setRange(range);
                m_dynamic->replot(QCustomPlot::rpQueuedReplot);
            });
    for (QCustomPlot* plot :
         {static_cast<QCustomPlot*>(m_timePlot), static_cast<QCustomPlot*>(m_histogram),
          static_cast<QCustomPlot*>(m_phase), static_cast<QCustomPlot*>(m_dynamic),
          static_cast<QCustomPlot*>(m_spectrum), static_cast<QCustomPlot*>(m_deviationPlot)}) {
        plot->setMinimumHeight(PlotMinimumHeight);
        plot->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // The keys are the window's: the plots take the focus, not the digits.
        plot->setFocusPolicy(Qt::StrongFocus);
    }
    for (int i = 0; i < m_splitter->count(); ++i)
        m_splitter->setStretchFactor(i, 1);
    layout->addWidget(m_splitter, 1);
    setCentralWidget(central);
    addToolBar(Qt::TopToolBarArea, MakeControls());
    m_status = new QLabel(this);
    // No accessible name of its own: a screen reader reads the line itself.
    m_status->setAccessibleDescription(QStringLiteral("Status"));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long line is cut at the window's edge, not the window widened; its
    // tooltip holds it whole.
    m_status->setMinimumWidth(1);
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusBar()->addWidget(m_status, 1);
    MakeMenus();

    m_redraw.setSingleShot(true);
    m_redraw.setInterval(RedrawInterval);
    connect(&m_redraw, &QTimer::timeout, this, &ViewerWindow::RedrawNow);
    m_deviationTimer.setSingleShot(true);
    connect(&m_deviationTimer, &QTimer::timeout, this, &ViewerWindow::ScheduleDeviation);
    m_statusTick.setInterval(std::chrono::seconds(1));
    connect(&m_statusTick, &QTimer::timeout, this, &ViewerWindow::UpdateStatus);
    connect(m_timePlot, &TimePlot::RangeChangedByUser, this, &ViewerWindow::ScheduleRedraw);
    connect(m_timePlot, &TimePlot::StretchChosen, this, &ViewerWindow::SetStretch);
    connect(&m_deviationJob, &QFutureWatcher<QList<GridAnalysis>>::finished, this,
            &ViewerWindow::OnDeviationReady);
    resize(1000, 760);
    RestoreLayout();
    m_timePlot->setFocus();
}

void ViewerWindow::RestoreLayout()
{
    QSettings settings = ViewerSettings();
    m_splitter->restoreState(settings.value(QStringLiteral("window/plots")).toByteArray());
}

void ViewerWindow::SaveLayout() const
{
    QSettings settings = ViewerSettings();
    settings.setValue(QStringLiteral("window/plots"), m_splitter->saveState());
}

void ViewerWindow::closeEvent(QCloseEvent* event)
{
    SaveLayout();
    QMainWindow::closeEvent(event);
}

double ViewerWindow::PlotShare() const
{
    const QRect window = rect();
    if (window.isEmpty())
        return 0;
    double area = 0;
    for (const QWidget* plot :
         {static_cast<const QWidget*>(m_timePlot), static_cast<const QWidget*>(m_deviationPlot)})
        area += double(plot->width()) * plot->height();
    return area / (double(window.width()) * window.height());
}

QWidget* ViewerWindow::MakeReadouts()
{
    auto* box = new QWidget(this);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    m_frequency = MakeDigits(QStringLiteral("Frequency in hertz"), box);
    m_period = MakeDigits(QStringLiteral("Period"), box);
    auto* hertzUnit = new QLabel(QStringLiteral("Hz"), box);
    m_periodUnit = new QLabel(UnitText(false), box);
    for (QLabel* label : {hertzUnit, m_periodUnit}) {
        QFont font = label->font();
        font.setPointSize(18);
        label->setFont(font);
    }
    row->addWidget(m_frequency, 1);
    row->addWidget(hertzUnit);
    row->addSpacing(12);
    row->addWidget(m_period, 1);
    row->addWidget(m_periodUnit);
    return box;
}

QToolBar* ViewerWindow::MakeControls()
{
    auto* box = new QToolBar(QStringLiteral("Controls"), this);
    box->setObjectName(QStringLiteral("controls"));
    box->setMovable(false);
    box->setFloatable(false);
    box->toggleViewAction()->setEnabled(false);
    m_kind = new QComboBox(box);
    m_kind->setAccessibleName(QStringLiteral("Deviation"));
    for (const Deviation kind : AvailableDeviations()) {
        m_kind->addItem(stability::DeviationShortName(kind), static_cast<int>(kind));
        m_kind->setItemData(
            m_kind->count() - 1,
            QString::fromLatin1(stability::RowOf(kind).longName.data(),
                                static_cast<qsizetype>(stability::RowOf(kind).longName.size())),
            Qt::ToolTipRole);
    }
    m_kind->setCurrentIndex(std::max(0, m_kind->findData(static_cast<int>(m_deviation))));
    m_inHertz = new QCheckBox(QStringLiteral("in he&rtz"), box);
    m_inHertz->setAccessibleName(QStringLiteral("Deviation in hertz"));
    m_inHertz->setChecked(m_hertz);
    m_follow = new QPushButton(QStringLiteral("Follow"), box);
    m_follow->setAccessibleName(QStringLiteral("Follow the run"));
    m_follow->setToolTip(QStringLiteral("Show the whole run and keep up with it (F)"));
    auto* label = new QLabel(QStringLiteral("  &Deviation: "), box);
    label->setBuddy(m_kind);
    box->addWidget(m_follow);
    box->addSeparator();
    box->addWidget(label);
    box->addWidget(m_kind);
    box->addWidget(m_inHertz);
    box->addSeparator();
    // The time plot in hertz or as the offset from f0, the deviation's own.
    m_scale = new QComboBox(box);
    m_scale->setAccessibleName(QStringLiteral("Frequency as"));
    for (const FrequencyScaleInfo& info : FrequencyScales)
        m_scale->addItem(info.scale == FrequencyScale::Hertz
                             ? QStringLiteral("f / Hz")
                             : QStringLiteral("offset / ") + QString::fromLatin1(info.name),
                         static_cast<int>(info.scale));
    m_scale->setToolTip(QStringLiteral("The frequency in hertz, or its offset from f0 (O)"));
    box->addWidget(m_scale);
    box->addSeparator();
    // The drift fitted and taken off before the deviations, or not.
    m_driftSwitch = new QCheckBox(QStringLiteral("drift"), box);
    m_driftSwitch->setAccessibleName(QStringLiteral("Remove the drift"));
    m_driftSwitch->setToolTip(
        QStringLiteral("Fit the drift, draw it and take it off before the deviations (R)"));
    m_driftModel = new QComboBox(box);
    m_driftModel->setAccessibleName(QStringLiteral("Drift model"));
    for (const stability::DriftModel model :
         {stability::DriftModel::Linear, stability::DriftModel::Quadratic,
          stability::DriftModel::Log})
        m_driftModel->addItem(stability::DriftModelName(model), static_cast<int>(model));
    m_driftModel->setToolTip(QStringLiteral("The drift fitted: linear, quadratic or log (M)"));
    box->addWidget(m_driftSwitch);
    box->addWidget(m_driftModel);
    const auto driftChanged = [this] {
        SetDrift(m_driftSwitch->isChecked(),
                 static_cast<stability::DriftModel>(m_driftModel->currentData().toInt()));
    };
    connect(m_driftSwitch, &QCheckBox::toggled, this, driftChanged);
    connect(m_driftModel, &QComboBox::currentIndexChanged, this, driftChanged);
    connect(m_scale, &QComboBox::currentIndexChanged, this, [this] {
        UpdateScale();
        RedrawNow();
    });
    // The seven are in the set already, a stretch deviation once it was
    // shown: another kind or unit is only drawn anew, or computed if new.
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_deviation = static_cast<Deviation>(m_kind->itemData(index).toInt());
        ShowDeviation();
        ComputeMissing();
        UpdateStatus();
    });
    connect(m_inHertz, &QCheckBox::toggled, this, [this](bool on) {
        m_hertz = on;
        ShowDeviation();
    });
    connect(m_follow, &QPushButton::clicked, this, [this] { m_timePlot->Follow(); });
    return box;
}

void ViewerWindow::MakeMenus()
{
    QMenu* const menus[] = {menuBar()->addMenu(QStringLiteral("&File")),
                            menuBar()->addMenu(QStringLiteral("&View")),
                            menuBar()->addMenu(QStringLiteral("&Help"))};
    // Each trace shown or hidden, and any but the first taken away.
    m_traceMenu = menus[static_cast<int>(Menu::View)]->addMenu(QStringLiteral("&Traces"));
    menus[static_cast<int>(Menu::View)]->addSeparator();
    for (const Shortcut& shortcut : Shortcuts) {
        QMenu* menu = menus[static_cast<int>(shortcut.menu)];
        if (shortcut.command == Command::Quit)
            menu->addSeparator();
        QAction* action =
            menu->addAction(QString::fromUtf8(shortcut.menuText),
                            QKeySequence::fromString(QString::fromLatin1(shortcut.keys)), this,
                            [this, command = shortcut.command] { Run(command); });
        if (shortcut.command == Command::EndRun) {
            m_endRun = action;
            action->setEnabled(false);
        }
    }
}

void ViewerWindow::Run(Command command)
{
    switch (command) {
    case Command::SaveView: {
        QString path = m_sessionPath;
        if (path.isEmpty()) {
            QFileDialog dialog(this, QStringLiteral("Save view"), QString(),
                               QStringLiteral("View (*.json)"));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setDefaultSuffix(QStringLiteral("json"));
            if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
                return;
            path = dialog.selectedFiles().constFirst();
        }
        if (!SaveView(path))
            QMessageBox::warning(this, QStringLiteral("Save view"), m_error);
        return;
    }
    case Command::ExportPng:
        return ExportFromMenu(QStringLiteral("PNG (*.png)"), QStringLiteral("png"));
    case Command::ExportSvg:
        return ExportFromMenu(QStringLiteral("SVG (*.svg)"), QStringLiteral("svg"));
    case Command::ExportTable:
        return ExportFromMenu(QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"));
    case Command::EndRun:
        if (std::any_of(m_traces.cbegin(), m_traces.cend(),
                        [](const auto& trace) { return trace->live; }))
            emit EndRunRequested();
        return;
    case Command::Quit:
        close();
        return;
    case Command::Follow:
        return m_timePlot->Follow();
    case Command::ZoomIn:
        return m_timePlot->Zoom(0.5);
    case Command::ZoomOut:
        return m_timePlot->Zoom(2.0);
    case Command::PanLeft:
        return m_timePlot->Pan(-0.25);
    case Command::PanRight:
        return m_timePlot->Pan(0.25);
    case Command::NextDeviation:
        return m_kind->setCurrentIndex((m_kind->currentIndex() + 1) % m_kind->count());
    case Command::DeviationInHertz:
        return m_inHertz->toggle();
    case Command::NextFrequencyScale:
        return m_scale->setCurrentIndex((m_scale->currentIndex() + 1) % m_scale->count());
    case Command::ShowHistogram:
        m_histogram->setVisible(!m_histogram->isVisible());
        return RedrawNow();
    case Command::ShowPhase:
        m_phase->setVisible(!m_phase->isVisible());
        return RedrawNow();
    case Command::ShowDynamic:
        m_dynamic->setHidden(!m_dynamic->isHidden());
        ShowAnalyses();
        return ComputeMissing();
    case Command::ShowSpectrum:
        m_spectrum->setHidden(!m_spectrum->isHidden());
        ShowAnalyses();
        return ComputeMissing();
    case Command::RemoveDrift:
        return m_driftSwitch->toggle();
    case Command::NextDriftModel:
        return m_driftModel->setCurrentIndex((m_driftModel->currentIndex() + 1) %
                                             m_driftModel->count());
    case Command::ClearStretch:
        return SetStretch(0, 0);
    case Command::ShowShortcuts:
        return ShowShortcuts();
    }
}

void ViewerWindow::ShowShortcuts()
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Keyboard shortcuts"), ShortcutsText(),
                    QMessageBox::Close, this);
    box.setAccessibleName(QStringLiteral("Keyboard shortcuts"));
    box.exec();
}

void ViewerWindow::ConnectTrace(Trace& trace)
{
    SeriesSource& source = trace.Source();
    connect(&source, &SeriesSource::SeriesChanged, this, [this, &trace](bool reset) {
        // Read afresh: whether it is finished is seen again.
        if (reset)
            trace.caughtUpSize.reset();
        OnSeriesChanged(reset);
    });
    connect(&source, &SeriesSource::StatusChanged, this, &ViewerWindow::UpdateStatus);
    connect(&source, &SeriesSource::Problem, this, [this, &trace](const QString& message) {
        emit Problem(m_traces.size() > 1 ? trace.name + QStringLiteral(": ") + message : message);
    });
}

// The first trace while none is followed, else a new one.
Trace& ViewerWindow::NextTrace()
{
    if (m_firstFollowed) {
        m_traces.push_back(std::make_unique<Trace>());
        ConnectTrace(*m_traces.back());
    }
    m_firstFollowed = true;
    return *m_traces.back();
}

void ViewerWindow::FollowSeries(const QUrl& queryUrl, const line_protocol::Tag& tag,
                                const InfluxCredentials& credentials)
{
    Trace& trace = NextTrace();
    // Its source is the server's: connected anew.
    disconnect(&trace.follower, nullptr, this, nullptr);
    trace.influx = std::make_unique<InfluxFollower>(trace.series, credentials);
    ConnectTrace(trace);
    // A server that refuses (the URL, the credentials) is a source that cannot be opened.
    const InfluxFollower* follower = trace.influx.get();
    connect(follower, &SeriesSource::StatusChanged, this, [this, follower] {
        if (follower->CurrentState() != InfluxFollower::State::Refused)
            return;
        for (qsizetype i = 0; i < Traces(); ++i) {
            if (m_traces[static_cast<std::size_t>(i)]->influx.get() == follower)
                SourceFailed(i, follower->Status());
        }
    });
    trace.name = tag.first + u'=' + tag.second;
    trace.seriesUrl = queryUrl;
    trace.seriesTag = tag;
    UpdateTraces();
    trace.influx->Follow(queryUrl, tag);
    m_statusTick.start();
    UpdateStatus();
}

void ViewerWindow::Follow(const QString& path, const QString& name, const QString& port)
{
    Trace& trace = NextTrace();
    trace.name = name.isEmpty() ? QFileInfo(path).fileName() : name;
    trace.port = port;
    trace.caughtUpSize.reset();
    UpdateTraces();
    trace.follower.Follow(path);
    m_statusTick.start();
    UpdateStatus();
}

void ViewerWindow::UpdateTraces()
{
    QList<TraceLook> looks;
    for (qsizetype i = 0; i < Traces(); ++i)
        looks.append({m_traces[static_cast<std::size_t>(i)]->name, TraceColour(i),
                      m_traces[static_cast<std::size_t>(i)]->shown});
    m_timePlot->SetTraces(looks);
    m_histogram->SetTraces(looks);
    m_phase->SetTraces(looks);
    m_spectrum->SetTraces(looks);
    m_deviationPlot->SetTraces(looks);
    UpdateDriftLines();
    UpdateTraceMenu();
}

void ViewerWindow::UpdateTraceMenu()
{
    if (!m_traceMenu)
        return;
    m_traceMenu->clear();
    m_traceMenu->setEnabled(Traces() > 1);
    for (qsizetype i = 0; i < Traces(); ++i) {
        QAction* shown = m_traceMenu->addAction(QStringLiteral("Show ") +
                                                m_traces[static_cast<std::size_t>(i)]->name);
        shown->setCheckable(true);
        shown->setChecked(m_traces[static_cast<std::size_t>(i)]->shown);
        connect(shown, &QAction::toggled, this, [this, i](bool on) { ShowTrace(i, on); });
    }
    m_traceMenu->addSeparator();
    for (qsizetype i = 1; i < Traces(); ++i)
        m_traceMenu->addAction(QStringLiteral("Remove ") +
                                   m_traces[static_cast<std::size_t>(i)]->name,
                               this, [this, i] { RemoveTrace(i); });
}

void ViewerWindow::ShowTrace(qsizetype index, bool shown)
{
    if (index < 0 || index >= Traces() || m_traces[static_cast<std::size_t>(index)]->shown == shown)
        return;
    m_traces[static_cast<std::size_t>(index)]->shown = shown;
    UpdateTraces();
    ShowDeviation();
    ShowAnalyses();
    ComputeMissing();
    RedrawNow();
}

void ViewerWindow::RemoveTrace(qsizetype index)
{
    if (index < 1 || index >= Traces())
        return;
    // A computation that counts it is older than what is left.
    ++m_deviationGeneration;
    m_deviationStale = true;
    m_traces.erase(m_traces.begin() + static_cast<std::ptrdiff_t>(index));
    UpdateTraces();
    ShowDeviation();
    RedrawNow();
}

void ViewerWindow::ShowValues(const QString& path, stability::PlainData values)
{
    // The first trace's deviation is of the values; no log is followed.
    m_values = std::move(values);
    m_valuesPath = path;
    Trace& trace = *m_traces.front();
    trace.name = QFileInfo(path).fileName();
    trace.deviations = AnalyzePlainValues(*m_values);
    m_deviationStale = false;
    UpdateTraces();
    ShowDeviation();
    RedrawNow();
}

void ViewerWindow::LoadNow()
{
    for (const auto& trace : m_traces)
        trace->follower.ReadAllNow();
    m_deviationTimer.stop();
    if (m_values)
        return RedrawNow();
    // Whatever the pool is computing now is older than this.
    ++m_deviationGeneration;
    for (qsizetype i = 0; i < Traces(); ++i) {
        Trace& trace = *m_traces[static_cast<std::size_t>(i)];
        Keep(trace, AnalyzeGrid(TraceGrid(trace), AskFor(trace, i, true)), true);
    }
    m_deviationStale = false;
    m_missingWanted = false;
    ShowDeviation();
    ShowAnalyses();
    UpdateDriftLines();
    RedrawNow();
}

void ViewerWindow::OnSeriesChanged(bool reset)
{
    m_deviationStale = true;
    if (reset)
        m_timePlot->Follow();
    ScheduleRedraw();
}

void ViewerWindow::ScheduleRedraw()
{
    if (!m_redraw.isActive())
        m_redraw.start();
}

void ViewerWindow::RedrawNow()
{
    ++m_redraws;
    UpdateReadouts();
    QList<const ReadingSeries*> series;
    for (const auto& trace : m_traces)
        series.append(&trace->series);
    m_timePlot->Show(series);
    if (m_histogram->isVisible())
        m_histogram->Show(series, m_timePlot->xAxis->range().lower,
                          m_timePlot->xAxis->range().upper);
    if (m_phase->isVisible())
        m_phase->Show(series, TraceF0(), m_timePlot->xAxis->range().lower,
                      m_timePlot->xAxis->range().upper);
    ScheduleDeviation();
    UpdateStatus();
}

void ViewerWindow::ScheduleDeviation()
{
    // A file still being read in pieces: its deviation is computed once, at
    // the end; one computation at a time.
    // Plain values have their deviation from the start, and nothing follows them.
    if (m_values)
        return;
    const bool reading = std::any_of(m_traces.cbegin(), m_traces.cend(),
                                     [](const auto& trace) { return !trace->Source().CaughtUp(); });
    if (!m_deviationStale || m_deviationTimer.isActive() || reading || m_deviationJob.isRunning())
        return;
    // The deviation costs more the longer the run: no oftener than ten times its cost.
    const qint64 wait = std::max<qint64>(DeviationInterval.count(), 10 * m_deviationCost);
    const qint64 since = m_sinceDeviation.isValid() ? m_sinceDeviation.elapsed() : wait;
    if (since >= wait)
        UpdateDeviation();
    else
        m_deviationTimer.start(static_cast<int>(wait - since));
}

void ViewerWindow::UpdateDeviation()
{
    // The grid and the engine on a thread of the pool, each over a copy of
    // the series as it is now (which shares its readings), and the window goes on.
    m_deviationClock.start();
    QList<AnalysisAsk> asks;
    for (qsizetype i = 0; i < Traces(); ++i)
        asks.append(AskFor(*m_traces[static_cast<std::size_t>(i)], i, true));
    m_deviationStale = false;
    m_missingWanted = false;
    m_jobGeneration = ++m_deviationGeneration;
    StartJob(asks, true);
}

void ViewerWindow::StartJob(const QList<AnalysisAsk>& asks, bool whole)
{
    std::vector<ReadingSeries> series;
    for (const auto& trace : m_traces)
        series.push_back(trace->series);
    m_jobWhole = whole;
    m_deviationJob.setFuture(QtConcurrent::run(
        [series = std::move(series), from = m_stretchFrom, to = m_stretchTo, asks] {
            QList<GridAnalysis> analyses;
            for (std::size_t i = 0; i < series.size(); ++i)
                analyses.append(
                    AnalyzeGrid(GridOf(series[i], from, to), asks[static_cast<qsizetype>(i)]));
            return analyses;
        }));
}

Deviation ViewerWindow::DynamicKind() const
{
    // The dynamic deviation is of the one pass's kinds: OADEV for the others.
    return stability::IsCombined(m_deviation) ? m_deviation : Deviation::Oadev;
}

AnalysisAsk ViewerWindow::AskFor(const Trace& trace, qsizetype index, bool whole) const
{
    AnalysisAsk ask;
    ask.combined = whole;
    if (m_driftOn)
        ask.drift = static_cast<stability::DriftModel>(m_driftModel->currentData().toInt());
    ask.noiseFrom = trace.deviations.report;
    if (!trace.shown)
        return ask;
    if (!stability::IsCombined(m_deviation) &&
        (whole || !trace.deviations.tables.contains(static_cast<int>(m_deviation))))
        ask.stretch = m_deviation;
    // The image of the first trace shown only.
    qsizetype firstShown = 0;
    while (firstShown < Traces() && !m_traces[static_cast<std::size_t>(firstShown)]->shown)
        ++firstShown;
    if (!m_dynamic->isHidden() && index == firstShown &&
        (whole || !trace.dynamic || !(trace.dynamic->kind == DynamicKind())))
        ask.dynamic = DynamicKind();
    ask.spectrum = !m_spectrum->isHidden() && (whole || !trace.spectrum);
    return ask;
}

void ViewerWindow::Keep(Trace& trace, GridAnalysis analysis, bool whole)
{
    if (whole) {
        // New readings: what was kept of the old ones goes.
        trace.deviations = analysis.combined.value_or(DeviationSet{});
        trace.dynamic.reset();
        trace.spectrum.reset();
    }
    if (analysis.stretch) {
        trace.deviations.tables.insert(static_cast<int>(analysis.stretch->kind), *analysis.stretch);
        ++m_stretchComputed;
    }
    if (analysis.dynamic)
        trace.dynamic = std::move(analysis.dynamic);
    if (analysis.spectrum)
        trace.spectrum = std::move(analysis.spectrum);
}

void ViewerWindow::ComputeMissing()
{
    if (m_values)
        return;
    if (m_deviationJob.isRunning()) {
        m_missingWanted = true;
        return;
    }
    m_missingWanted = false;
    QList<AnalysisAsk> asks;
    bool any = false;
    for (qsizetype i = 0; i < Traces(); ++i) {
        asks.append(AskFor(*m_traces[static_cast<std::size_t>(i)], i, false));
        any = any || asks.constLast().stretch || asks.constLast().dynamic ||
              asks.constLast().spectrum;
    }
    if (!any)
        return;
    // Of the readings as they are now: a new grid meanwhile makes it stale.
    m_jobGeneration = m_deviationGeneration;
    StartJob(asks, false);
}

void ViewerWindow::OnDeviationReady()
{
    // Asked for anew meanwhile (a stretch chosen, a trace taken away): at once.
    if (m_jobGeneration != m_deviationGeneration)
        return m_deviationStale ? UpdateDeviation() : ScheduleDeviation();
    QList<GridAnalysis> analyses = m_deviationJob.result();
    for (qsizetype i = 0; i < analyses.size() && i < Traces(); ++i)
        Keep(*m_traces[static_cast<std::size_t>(i)], std::move(analyses[i]), m_jobWhole);
    if (m_jobWhole) {
        m_deviationCost = m_deviationClock.elapsed();
        m_sinceDeviation.start();
        ++m_deviationsComputed;
    }
    ShowDeviation();
    ShowAnalyses();
    UpdateDriftLines();
    // Something else was asked for while this ran.
    if (m_missingWanted)
        ComputeMissing();
    // Its tau0 is the status line's.
    UpdateStatus();
    // Lines came in while it was computed: again, when its turn comes.
    ScheduleDeviation();
}

SeriesGrid ViewerWindow::TraceGrid(const Trace& trace) const
{
    return GridOf(trace.series, m_stretchFrom, m_stretchTo);
}

SeriesGrid ViewerWindow::GridOf(const ReadingSeries& series, double from, double to)
{
    if (!(from < to))
        return viewer::GridOf(series);
    return viewer::GridOf(series, series.LowerBound(from), series.LowerBound(to));
}

void ViewerWindow::SetStretch(double from, double to)
{
    if (!(from < to))
        from = to = 0;
    m_stretchFrom = from;
    m_stretchTo = to;
    const auto clock = [](double seconds) {
        return QDateTime::fromMSecsSinceEpoch(std::llround(seconds * 1000))
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    m_timePlot->ShowStretch(from, to);
    m_deviationPlot->SetStretch(HasStretch() ? clock(from) + QStringLiteral(" to ") + clock(to)
                                             : QString());
    // Computed anew at once, off the window's thread; what is computing now is older.
    m_deviationTimer.stop();
    m_deviationStale = true;
    ++m_deviationGeneration;
    if (!m_deviationJob.isRunning())
        UpdateDeviation();
}

QList<double> ViewerWindow::TraceF0() const
{
    // f0 as the deviation takes it: the mean of each run's readings.
    QList<double> f0;
    for (const auto& trace : m_traces)
        f0.append(trace->deviations.mean);
    return f0;
}

void ViewerWindow::UpdateScale()
{
    m_timePlot->SetScale(static_cast<FrequencyScale>(m_scale->currentData().toInt()), TraceF0());
}

void ViewerWindow::SetDrift(bool on, stability::DriftModel model)
{
    {
        const QSignalBlocker blockSwitch(m_driftSwitch);
        const QSignalBlocker blockModel(m_driftModel);
        m_driftSwitch->setChecked(on);
        m_driftModel->setCurrentIndex(std::max(0, m_driftModel->findData(static_cast<int>(model))));
    }
    m_driftOn = on;
    // The deviations are of other values now: all computed anew, at once.
    m_deviationTimer.stop();
    m_deviationStale = true;
    ++m_deviationGeneration;
    for (const auto& trace : m_traces)
        trace->deviations.drift.reset();
    UpdateDriftLines();
    if (!m_deviationJob.isRunning())
        UpdateDeviation();
}

void ViewerWindow::UpdateDriftLines()
{
    QList<DriftLine> lines;
    if (m_driftOn) {
        for (const auto& trace : m_traces) {
            DriftLine line;
            const std::optional<stability::DriftFit>& fit = trace->deviations.drift;
            const qsizetype size = trace->series.Size();
            if (fit && size > 1) {
                // The fit's time is from the grid's first slot; drawn to the last reading.
                const double first = trace->deviations.firstTime;
                const double span = trace->series.Time(size - 1) - first;
                constexpr int Points = 200;
                for (int k = 0; k <= Points; ++k) {
                    const double t = span * k / Points;
                    line.times.append(first + t);
                    line.hertz.append(fit->f0 + stability::DriftAt(*fit, t));
                }
                line.name = QStringLiteral("drift%1: %2/day ± %3")
                                .arg(m_traces.size() > 1 ? u' ' + trace->name : QString(),
                                     QString::number(fit->perDay, 'g', 3),
                                     QString::number(fit->perDayStandardError, 'g', 2));
            }
            lines.append(line);
        }
    }
    m_timePlot->SetDrift(lines);
    ScheduleRedraw();
}

void ViewerWindow::ShowAnalyses()
{
    if (!m_dynamic->isHidden()) {
        const auto first = std::find_if(m_traces.cbegin(), m_traces.cend(),
                                        [](const auto& trace) { return trace->shown; });
        if (first == m_traces.cend())
            m_dynamic->Clear(QStringLiteral("no trace shown"));
        else if (!(*first)->dynamic)
            m_dynamic->Clear((*first)->name + QStringLiteral(": computing"));
        else
            m_dynamic->Show(*(*first)->dynamic, (*first)->name);
        m_dynamic->xAxis->setRange(m_timePlot->xAxis->range());
    }
    if (!m_spectrum->isHidden()) {
        QList<const stability::Spectrum*> spectra;
        for (const auto& trace : m_traces)
            spectra.append(trace->spectrum ? &*trace->spectrum : nullptr);
        m_spectrum->Show(spectra);
    }
}

void ViewerWindow::ShowDeviation()
{
    UpdateScale();
    // The offset's and the phase's f0 may be new: drawn again with it.
    if (m_timePlot->Scale() != FrequencyScale::Hertz || m_phase->isVisible())
        ScheduleRedraw();
    QList<DeviationTable> tables;
    for (const auto& trace : m_traces) {
        trace->table = PickDeviation(trace->deviations, m_deviation, !m_hertz);
        tables.append(trace->table);
    }
    m_deviationPlot->Show(tables);
}

void ViewerWindow::UpdateReadouts()
{
    const ReadingSeries& series = Series();
    if (!series.HasLastFrame())
        return;
    const bool micro = series.PeriodInMicroseconds();
    // The log's header says the unit even when its last frame is no reading.
    m_periodUnit->setText(UnitText(micro));
    // The log's valid column decides what is a reading; 0 is never one.
    DigitsDisplay digits(*m_frequency, *m_period, *m_periodUnit);
    ShowCount(series.LastWasReading() ? Count{series.LastCount()} : Count{0}, digits, micro);
}

bool ViewerWindow::Ended(Trace& trace)
{
    SeriesSource& source = trace.Source();
    if (!source.Reading() || !source.CaughtUp())
        return false;
    if (trace.live)
        return false;
    if (trace.loggerEnded)
        return true;
    // A file nobody had written for a while when it was opened, and that has
    // not grown since: a finished run, not a stalled one.
    if (!trace.caughtUpSize) {
        trace.caughtUpSize = trace.series.Size();
        trace.lastWritten = source.LastWritten();
        trace.finishedWhenOpened =
            trace.lastWritten.isValid() &&
            trace.lastWritten.msecsTo(QDateTime::currentDateTime()) > StallNotice.count() * 1000;
    }
    return trace.finishedWhenOpened && trace.series.Size() == *trace.caughtUpSize;
}

QString ViewerWindow::TraceStatus(Trace& trace, bool named)
{
    const ReadingSeries& series = trace.series;
    QStringList parts;
    parts << Counted(series.Size(), QStringLiteral("reading"), QStringLiteral("readings"))
          << QStringLiteral("%1 out of range").arg(series.OutOfRange())
          << Counted(series.Gaps(), QStringLiteral("gap"), QStringLiteral("gaps"));
    // The deviations' tau0, the engine's, once they have been computed.
    if (trace.table.tau0 > 0)
        parts << QStringLiteral("tau0 ") + Seconds(trace.table.tau0);
    // A stretch deviation chosen and not yet come from the pool.
    if (!stability::IsCombined(m_deviation) && trace.shown && trace.series.Size() > 1 &&
        !trace.deviations.tables.contains(static_cast<int>(m_deviation)))
        parts << stability::DeviationShortName(m_deviation) + QStringLiteral(" computing");
    // The drift taken off, a day's worth of it with its standard error.
    if (m_driftOn && trace.deviations.drift)
        parts << QStringLiteral("%1 drift %2/day ± %3 taken off")
                     .arg(stability::DriftModelName(trace.deviations.drift->model),
                          QString::number(trace.deviations.drift->perDay, 'g', 3),
                          QString::number(trace.deviations.drift->perDayStandardError, 'g', 2));
    const bool ended = Ended(trace);
    SeriesSource& source = trace.Source();
    const qint64 stalled = source.MillisecondsSinceGrowth() / 1000;
    QString stall;
    if (ended)
        stall = trace.lastWritten.isValid() && !trace.loggerEnded
                    ? QStringLiteral("ended, last written ") +
                          trace.lastWritten.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                    : QStringLiteral("ended");
    else if (source.Reading() && stalled >= StallNotice.count())
        stall = QStringLiteral("no data for %1 s").arg(stalled);
    if (!stall.isEmpty())
        parts << stall;
    // Told beside the digits too, as the counter window does: they are stale.
    if (&trace == m_traces.front().get()) {
        m_frequency->SetNotice(stall);
        m_period->SetNotice(stall);
    }
    QString said = source.Status();
    const QString following = QStringLiteral("following ");
    if (ended && said.startsWith(following))
        said = said.mid(following.size());
    // Several: each named, its file said only when something is wrong with it.
    if (!named)
        parts << said;
    else if (!said.startsWith(following) && !ended)
        parts << said;
    return (named ? trace.name + QStringLiteral(": ") : QString()) +
           parts.join(QStringLiteral(" · "));
}

void ViewerWindow::UpdateStatus()
{
    if (m_values) {
        m_status->setText(
            Counted(m_values->values, QStringLiteral("value"), QStringLiteral("values")) +
            QStringLiteral(" (%1 gaps) of %2 · tau0 %3")
                .arg(m_values->gaps)
                .arg(m_valuesPath, Seconds(m_values->tau0)) +
            (stability::IsCombined(m_deviation)
                 ? QString()
                 : QStringLiteral(" · ") + stability::DeviationShortName(m_deviation) +
                       QStringLiteral(" of logged runs only")));
        return;
    }
    QStringList parts;
    const bool named = m_traces.size() > 1;
    for (const auto& trace : m_traces)
        parts << TraceStatus(*trace, named);
    if (!m_loggerNote.isEmpty())
        parts << m_loggerNote;
    const QString text = parts.join(named ? QStringLiteral(" | ") : QStringLiteral(" · "));
    m_status->setText(text);
    // Cut at the window's edge, whole in the tooltip.
    m_status->setToolTip(text);
}

void ViewerWindow::SetLoggerNote(const QString& note)
{
    m_loggerNote = InWindowWords(note);
    UpdateStatus();
}

void ViewerWindow::SetLive(qsizetype index, bool live)
{
    if (index < 0 || index >= Traces())
        return;
    Trace& trace = *m_traces[static_cast<std::size_t>(index)];
    // A live run that ends is a finished one.
    trace.loggerEnded = trace.loggerEnded || (trace.live && !live);
    trace.live = live;
    m_endRun->setEnabled(
        std::any_of(m_traces.cbegin(), m_traces.cend(), [](const auto& one) { return one->live; }));
    UpdateStatus();
}

ViewSession ViewerWindow::CurrentView() const
{
    ViewSession view;
    for (const auto& trace : m_traces) {
        if (trace->influx) {
            // Its URL as --influx took it, without credentials.
            view.influx = trace->seriesUrl.toString();
            view.series << trace->seriesTag;
        } else if (trace->port.isEmpty())
            view.files << QFileInfo(trace->follower.Path()).absoluteFilePath();
        else
            view.ports << trace->port;
        view.shown << trace->shown;
    }
    view.following = m_timePlot->Following();
    view.from = m_timePlot->xAxis->range().lower;
    view.to = m_timePlot->xAxis->range().upper;
    view.deviation = m_deviation;
    view.hertz = m_hertz;
    const QWidget* plots[] = {m_histogram, m_phase, m_dynamic, m_spectrum};
    const QStringList names = ViewPlotNames();
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (!plots[i]->isHidden())
            view.plots << names[i];
    }
    view.drift = m_driftOn;
    view.driftModel = static_cast<stability::DriftModel>(m_driftModel->currentData().toInt());
    return view;
}

void ViewerWindow::ApplyView(const ViewSession& view)
{
    m_kind->setCurrentIndex(std::max(0, m_kind->findData(static_cast<int>(view.deviation))));
    m_inHertz->setChecked(view.hertz);
    QWidget* plots[] = {m_histogram, m_phase, m_dynamic, m_spectrum};
    const QStringList names = ViewPlotNames();
    for (qsizetype i = 0; i < names.size(); ++i)
        plots[i]->setHidden(!view.plots.contains(names[i]));
    if (view.drift != m_driftOn ||
        (view.drift && view.driftModel !=
                           static_cast<stability::DriftModel>(m_driftModel->currentData().toInt())))
        SetDrift(view.drift, view.driftModel);
    ShowAnalyses();
    ComputeMissing();
    for (qsizetype i = 0; i < view.shown.size() && i < Traces(); ++i)
        ShowTrace(i, view.shown[i]);
    if (view.following)
        m_timePlot->Follow();
    else
        m_timePlot->ShowRange(view.from, view.to);
}

bool ViewerWindow::SaveView(const QString& path)
{
    if (!WriteViewSession(path, CurrentView(), &m_error))
        return false;
    m_sessionPath = path;
    SetLoggerNote(QStringLiteral("view saved in ") + path);
    return true;
}

void ViewerWindow::ShowReport(const QString& text, const QString& path)
{
    if (!m_report) {
        m_report = new QDockWidget(this);
        m_report->setObjectName(QStringLiteral("report"));
        auto* view = new QPlainTextEdit(m_report);
        view->setReadOnly(true);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        view->setAccessibleName(QStringLiteral("Run report"));
        m_report->setWidget(view);
        addDockWidget(Qt::BottomDockWidgetArea, m_report);
    }
    // Each run's report under the path it is kept in.
    m_reports.insert(path, text);
    QString shown;
    for (auto report = m_reports.cbegin(); report != m_reports.cend(); ++report)
        shown += (m_reports.size() > 1 ? QStringLiteral("== ") + report.key() + u'\n' : QString()) +
                 report.value() + (m_reports.size() > 1 ? QStringLiteral("\n") : QString());
    m_report->setWindowTitle(m_reports.size() > 1
                                 ? QStringLiteral("Reports of the runs")
                                 : QStringLiteral("Report of the run, kept in ") + path);
    static_cast<QPlainTextEdit*>(m_report->widget())->setPlainText(shown);
    m_report->show();
    // A strip under the plots, which keep most of the height; the user drags it taller.
    resizeDocks({m_report}, {height() / 4}, Qt::Vertical);
}

void ViewerWindow::SourceFailed(qsizetype index, const QString& message)
{
    m_failed = true;
    if (index >= 0 && index < Traces()) {
        m_traces[static_cast<std::size_t>(index)]->live = false;
        m_traces[static_cast<std::size_t>(index)]->loggerEnded = true;
    }
    SetLoggerNote(message);
    auto* box =
        new QMessageBox(QMessageBox::Critical, windowTitle(), message, QMessageBox::Close, this);
    box->setAccessibleName(QStringLiteral("Error"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Nothing to look at without a reading: the window goes with the box.
    connect(box, &QMessageBox::finished, this, [this] {
        if (std::all_of(m_traces.cbegin(), m_traces.cend(),
                        [](const auto& trace) { return trace->series.Size() == 0; }))
            close();
    });
    box->open();
}

QString ViewerWindow::Title() const
{
    if (m_values)
        return QFileInfo(m_valuesPath).fileName() + QStringLiteral(", ") +
               Counted(m_values->values, QStringLiteral("value"), QStringLiteral("values")) +
               QStringLiteral(", tau0 ") + Seconds(m_values->tau0);
    // Several traces: the legend names them; the title counts them.
    if (m_traces.size() > 1) {
        qint64 readings = 0;
        for (const auto& trace : m_traces)
            readings += trace->series.Size();
        return QStringLiteral("%1 runs, ").arg(m_traces.size()) +
               Counted(readings, QStringLiteral("reading"), QStringLiteral("readings"));
    }
    const ReadingSeries& series = Series();
    const Trace& first = *m_traces.front();
    QString title = first.influx ? first.name : QFileInfo(first.follower.Path()).fileName();
    if (series.HasLastFrame() && series.LastWasReading())
        title += QStringLiteral(": last reading %1 Hz").arg(series.LastCount());
    title += QStringLiteral(", ") +
             Counted(series.Size(), QStringLiteral("reading"), QStringLiteral("readings"));
    if (Table().tau0 > 0)
        title += QStringLiteral(", tau0 ") + Seconds(Table().tau0);
    return title;
}

void ViewerWindow::DrawForExport(QSize size)
{
    // The time plot's points are chosen for its width in pixels: drawn anew at
    // the picture's own.
    QList<const ReadingSeries*> series;
    for (const auto& trace : m_traces)
        series.append(&trace->series);
    m_timePlot->Show(series, size.width());
    if (!m_phase->isHidden())
        m_phase->Show(series, TraceF0(), m_timePlot->xAxis->range().lower,
                      m_timePlot->xAxis->range().upper);
    if (!m_histogram->isHidden())
        m_histogram->Show(series, m_timePlot->xAxis->range().lower,
                          m_timePlot->xAxis->range().upper);
}

QList<QCustomPlot*> ViewerWindow::ExportedPlots() const
{
    // What the window shows (or would, headless), the time plots first.
    QList<QCustomPlot*> plots{m_timePlot};
    if (!m_phase->isHidden())
        plots.append(m_phase);
    if (!m_histogram->isHidden())
        plots.append(m_histogram);
    if (!m_dynamic->isHidden())
        plots.append(m_dynamic);
    plots.append(m_deviationPlot);
    if (!m_spectrum->isHidden())
        plots.append(m_spectrum);
    return plots;
}

void ViewerWindow::DrawAfterExport()
{
    ScheduleRedraw();
}

QString ViewerWindow::FrequencyText() const
{
    return m_frequency->text();
}

QString ViewerWindow::PeriodText() const
{
    return m_period->text();
}

QString ViewerWindow::StatusText() const
{
    return m_status->text();
}

bool ViewerWindow::ExportPng(const QString& path, QSize size)
{
    DrawForExport(size);
    const bool written = viewer::ExportPng(path, size, Title(), ExportedPlots(), &m_error);
    DrawAfterExport();
    return written;
}

bool ViewerWindow::ExportSvg(const QString& path, QSize size)
{
    DrawForExport(size);
    const bool written = viewer::ExportSvg(path, size, Title(), ExportedPlots(), &m_error);
    DrawAfterExport();
    return written;
}

bool ViewerWindow::ExportTable(const QString& path)
{
    // Each trace shown, its rows named by it, as the legend names it.
    QList<NamedTable> tables;
    for (const auto& trace : m_traces) {
        if (trace->shown)
            tables.append({trace->name, trace->table});
    }
    return WriteWholeFile(path, DeviationCsv(tables), &m_error);
}

void ViewerWindow::ExportFromMenu(const QString& filter, const QString& suffix)
{
    QFileDialog dialog(this, QStringLiteral("Export"), QString(), filter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(suffix);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    const bool written = suffix == QLatin1String("png")   ? ExportPng(path, size())
                         : suffix == QLatin1String("svg") ? ExportSvg(path, size())
                                                          : ExportTable(path);
    if (!written)
        QMessageBox::warning(this, QStringLiteral("Export"), m_error);
}

} // namespace freqcounter::viewer
