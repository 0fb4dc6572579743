// SPDX-License-Identifier: MIT
// freqcounter-log: logs a frequency counter's readings as CSV, with statistics.
#include "analyze_command.h"
#include "file_names.h"
#include "line_sink.h"
#include "log_options.h"
#include "log_session.h"
#include "run_outputs.h"
#include "standard_descriptors.h"
#include "standard_error.h"
#include "stop_signals.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <malloc.h>

using namespace freqcounter;

namespace {

// What the process needs before the application object exists.
void PrepareProcess()
{
    // Before anything opens a file: a closed standard output or error would
    // lend its number to the port or the log, and the statistics or the
    // messages would land there.
    OpenClosedStandardDescriptors();
    // The logger wakes for every byte on the line; Qt's own event dispatcher
    // does that with less work than the GLib one, which a program without
    // windows has no use for (measured in bench/README.md).
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    // Catching up, batches of half a megabyte come and go several times a
    // second. A fixed threshold keeps them in mappings of their own, which
    // go back to the system when freed, instead of glibc raising it and
    // keeping them in the heap: memory stays flat over a long run.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
}

// Where the readings wait for the stability report: the state folder, on
// disk; where temporary files go when that cannot be made.
QStringList RecordFolders()
{
    QStringList folders{DefaultStateFolder(QProcessEnvironment::systemEnvironment())};
    // Empty where TMPDIR names no folder: the error then names the state folder.
    if (const QString temporary = QDir::tempPath(); !temporary.isEmpty())
        folders << temporary;
    return folders;
}

// The run from the opening of its outputs and port to its end: the exit status.
int Run(const LogOptions& options, StopSignals& stopSignals)
{
    LogSession session(options);
    RunOutputs outputs(
        options,
        [&session] {
            const FrameFinder& finder = session.Finder();
            return FrameFinding{finder.DiscardedBytes(), finder.Slips(), finder.DroppedFrames()};
        },
        RecordFolders());
    for (const auto& output : outputs.List())
        session.AddOutput(*output);
    if (!session.Open())
        return 1;
    QObject::connect(&stopSignals, &StopSignals::StopRequested, &session,
                     [&session] { session.Stop(LogSession::Success); });
    QObject::connect(&session, &LogSession::Finished, qApp,
                     [](int status) { QCoreApplication::exit(status); });
    session.Start();
    return QCoreApplication::exec();
}

// --analyze: the report of logged files on standard output.
int Analyze(const StabilityOptions& options)
{
    LineSink report;
    report.UseStandardOutput();
    QString error;
    if (options.input ? !AnalyzePlainFiles(options, report, &error)
                      : !AnalyzeLoggedFiles(options, RecordFolders(), report, &error)) {
        ReportOnStandardError(error);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    PrepareProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("freqcounter-log"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FREQCOUNTER_VERSION));

    // COM1 and COM2 as the environment names them, read once here.
    const LogParseResult parsed =
        ParseLogOptions(ArgumentsFromBytes(argc, argv), PortDevices::FromEnvironment());
    switch (parsed.action) {
    case LogParseResult::Action::Help:
    case LogParseResult::Action::Version:
        return PrintCommandLineText(parsed.text);
    case LogParseResult::Action::Fail:
        return RefuseCommandLine(PrintableFileName(parsed.text));
    case LogParseResult::Action::Run:
        break;
    }
    if (!parsed.options.stability.analyzeFiles.isEmpty())
        return Analyze(parsed.options.stability);

    // A reader that went away (freqcounter-log | head) is a write error to
    // report, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file that reached the size limit (ulimit -f): EFBIG, reported.
    std::signal(SIGXFSZ, SIG_IGN);
    StopSignals stopSignals;
    if (!stopSignals.Install()) {
        ReportOnStandardError(QStringLiteral("cannot install the signal handlers."));
        return 1;
    }
    return Run(parsed.options, stopSignals);
}
