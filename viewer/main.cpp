// SPDX-License-Identifier: MIT
// freqcounter-view: watches a run of freqcounter-log, or runs the logger itself.
#include "display_check.h"
#include "file_names.h"
#include "logger_process.h"
#include "run_folder.h"
#include "standard_error.h"
#include "view_session.h"
#include "viewer_options.h"
#include "viewer_window.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>

#include <memory>
#include <optional>
#include <vector>

#ifdef Q_OS_UNIX
#include "standard_descriptors.h"
#include "stop_signals.h"
#endif

namespace {

using namespace freqcounter;
using namespace freqcounter::viewer;

bool Exports(const ViewerOptions& options)
{
    return !options.exportPng.isEmpty() || !options.exportSvg.isEmpty() ||
           !options.exportCsv.isEmpty();
}

// Plain values (--input) into the window, or the CSVs followed. False (said)
// when the values cannot be read.
bool Show(const ViewerOptions& options, ViewerWindow& window)
{
    if (!options.input) {
        window.Follow(options.file);
        for (const QString& file : options.moreFiles)
            window.Follow(file);
        return true;
    }
    stability::PlainData data;
    data.input = *options.input;
    data.tau0 = options.tau0;
    QString error;
    if (!stability::ReadPlainData(options.file, &data, &error)) {
        ReportOnStandardError(error);
        return false;
    }
    window.ShowValues(options.file, std::move(data));
    return true;
}

// The exports of --export-png, --export-svg and --export-table, without a window.
int Export(const ViewerOptions& options)
{
    ViewerWindow window(options.deviation, options.hertz);
    window.resize(options.exportSize);
    // Lines left out are said as the window says them: an export drawn
    // without them is no surprise to the script that asked for it.
    QObject::connect(&window, &ViewerWindow::Problem, &window,
                     [](const QString& message) { ReportOnStandardError(message); });
    if (!Show(options, window))
        return 1;
    if (!options.input)
        window.LoadNow();
    // Each source must be there: a picture without one is no picture of them
    // all. What keeps one from being read has been said, as a Problem.
    for (qsizetype i = 0; !options.input && i < window.Traces(); ++i) {
        if (window.TraceAt(i).follower.CurrentState() != CsvFollower::State::Following)
            return 1;
    }
    if ((!options.exportPng.isEmpty() &&
         !window.ExportPng(options.exportPng, options.exportSize)) ||
        (!options.exportSvg.isEmpty() &&
         !window.ExportSvg(options.exportSvg, options.exportSize)) ||
        (!options.exportCsv.isEmpty() && !window.ExportTable(options.exportCsv))) {
        ReportOnStandardError(window.ErrorText());
        return 1;
    }
    return 0;
}

// The logger's report of its run, if it wrote one, in the window's panel.
void ShowReport(ViewerWindow& window, const QString& log)
{
    QFile file(RunReportPath(log));
    if (file.open(QIODevice::ReadOnly) && file.size() > 0)
        window.ShowReport(QString::fromUtf8(file.readAll()), file.fileName());
}

// At the end of a run of --port: where its log and its report are, and the
// report itself on standard output.
void SayWhereTheRunIs(const QString& log)
{
    const QString report = RunReportPath(log);
    QFile file(report);
    if (!QFileInfo(log).isFile())
        return;
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0) {
        ReportOnStandardError(QStringLiteral("the run is kept in ") + log);
        return;
    }
    const QByteArray text = file.readAll();
    QFile out;
    if (out.open(stdout, QIODevice::WriteOnly))
        out.write(text);
    ReportOnStandardError(QStringLiteral("the run is kept in ") + log +
                          QStringLiteral("; its report in ") + report);
}

// The window on the file, or on the run of a logger it starts with the
// options given for it; the logger stops when the window closes.
int ShowWindow(const ViewerOptions& options, const std::optional<ViewSession>& view)
{
    ViewerWindow window(options.deviation, options.hertz);
    QObject::connect(&window, &ViewerWindow::Problem, &window,
                     [](const QString& message) { ReportOnStandardError(message); });
    // A logger for each --port, each a trace; without --output each run is
    // kept in the user's data folder, not lost with the window.
    std::vector<std::unique_ptr<LoggerProcess>> loggers;
    QStringList logs;
    const QStringList ports =
        options.port.isEmpty() ? QStringList{} : QStringList{options.port} + options.morePorts;
    const QDateTime start = QDateTime::currentDateTime();
    for (const QString& port : ports) {
        QString log = options.file;
        QString error;
        if (log.isEmpty() && !NewRunLogPath(port, start, &log, &error)) {
            ReportOnStandardError(error);
            return 1;
        }
        auto logger = std::make_unique<LoggerProcess>();
        if (!logger->Start(LoggerArgumentsFor(options, port), log)) {
            ReportOnStandardError(logger->ErrorText());
            return 1;
        }
        ReportOnStandardError(QStringLiteral("logging ") + port + QStringLiteral(" to ") + log);
        const qsizetype trace = static_cast<qsizetype>(loggers.size());
        QObject::connect(logger.get(), &LoggerProcess::Said, &window, &ViewerWindow::SetLoggerNote);
        QObject::connect(logger.get(), &LoggerProcess::Ended, &window,
                         [&window, log, trace](const QString& how) {
                             ReportOnStandardError(how);
                             window.SourceFailed(trace, how);
                             ShowReport(window, log);
                         });
        // Ended from the window: the readings stay, the report shows beside them.
        QObject::connect(&window, &ViewerWindow::EndRunRequested, logger.get(),
                         &LoggerProcess::RequestStop);
        QObject::connect(logger.get(), &LoggerProcess::Stopped, &window, [&window, log, trace] {
            window.SetLive(trace, false);
            window.SetLoggerNote(QStringLiteral("the run has ended; kept in ") + log);
            ShowReport(window, log);
        });
        window.Follow(log, port, port);
        window.SetLive(trace, true);
        loggers.push_back(std::move(logger));
        logs.append(log);
    }
    if (ports.isEmpty() && !options.file.isEmpty() && !Show(options, window))
        return 1;
    if (!options.series.isEmpty()) {
        // The logger's own rules: the environment or a file its owner alone reads.
        InfluxCredentials credentials;
        QString error;
        if (!LoadInfluxCredentials(options.influxAuthFile, QProcessEnvironment::systemEnvironment(),
                                   credentials, &error)) {
            ReportOnStandardError(error);
            return 1;
        }
        for (const line_protocol::Tag& tag : options.series)
            window.FollowSeries(options.influxRead, tag, credentials);
    }
    window.SetSessionPath(options.session);
    if (view)
        window.ApplyView(*view);
#ifdef Q_OS_UNIX
    // Ctrl+C, kill or a closed terminal close the window as its close box does.
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::StopRequested, &window,
                     [&window] { window.close(); });
    if (!stopSignals.Install())
        ReportOnStandardError(QStringLiteral("cannot catch SIGINT, SIGTERM and SIGHUP"));
#endif
    window.show();
    const int status = QApplication::exec();
    for (const auto& logger : loggers) {
        if (logger->IsRunning())
            logger->Stop();
    }
    for (const QString& log : logs)
        SayWhereTheRunIs(log);
    return window.Failed() ? 1 : status;
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef Q_OS_UNIX
    OpenClosedStandardDescriptors();
#endif
    QApplication::setApplicationName(QStringLiteral("freqcounter-view"));
    QApplication::setApplicationVersion(QStringLiteral(FREQCOUNTER_VERSION));
    const ViewerParseResult parsed = ParseViewerOptions(ArgumentsFromBytes(argc, argv));
    switch (parsed.action) {
    case ViewerParseResult::Action::Help:
    case ViewerParseResult::Action::Version:
        return PrintCommandLineText(parsed.text);
    case ViewerParseResult::Action::Fail:
        return RefuseCommandLine(parsed.text);
    case ViewerParseResult::Action::Run:
        break;
    }
    const ViewerOptions& options = parsed.options;
    const bool exporting = Exports(options);
#ifndef Q_OS_WIN
    // The exports need no display: drawn offscreen, for scripts. (Windows
    // always has its desktop, and Qt's offscreen platform there no fonts.)
    if (exporting && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif

    DisplayConnectionWatch displayWatch;
    QApplication app(argc, argv);
    displayWatch.Connected();
    QGuiApplication::setDesktopFileName(QStringLiteral(FREQCOUNTER_VIEW_APP_ID));
    // A saved view: its sources when none are given, and how it looked.
    ViewerOptions resolved;
    std::optional<ViewSession> view;
    if (QString error; !ResolveSession(options, &resolved, &view, &error)) {
        ReportOnStandardError(error);
        return 1;
    }
    if (exporting)
        return Export(resolved);

    return ShowWindow(resolved, view);
}
