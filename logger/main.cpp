// freqcounter-log: logs a frequency counter's readings as CSV, with statistics.
#include "csv_log.h"
#include "line_sink.h"
#include "log_options.h"
#include "log_session.h"
#include "stop_signals.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <malloc.h>

using namespace freqcounter;

int main(int argc, char* argv[])
{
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
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("freqcounter-log"));
    QCoreApplication::setApplicationVersion(QStringLiteral(FREQCOUNTER_VERSION));

    const LogParseResult parsed = ParseLogOptions(QCoreApplication::arguments());
    switch (parsed.action) {
    case LogParseResult::Action::Help:
    case LogParseResult::Action::Version:
        std::fputs(parsed.text.toLocal8Bit().constData(), stdout);
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    case LogParseResult::Action::Fail:
        ReportOnStandardError(parsed.text);
        ReportOnStandardError(QStringLiteral("Try 'freqcounter-log --help'."));
        return 2;
    case LogParseResult::Action::Run:
        break;
    }
    const LogOptions& options = parsed.options;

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

    // The log first, so that an unwritable file costs no time at the port.
    LineSink log;
    LineSink report;
    const QByteArray header = CsvHeader(options.periodInMicroseconds);
    if (options.summaryOnly) {
        report.UseStandardOutput();
    } else if (options.outputPath.isEmpty()) {
        log.UseStandardOutput();
        report.UseStandardError();
        if (!log.WriteLine(header)) {
            ReportOnStandardError(log.ErrorText());
            return 1;
        }
    } else {
        report.UseStandardOutput();
        if (!log.OpenFile(options.outputPath, header)) {
            ReportOnStandardError(log.ErrorText());
            return 1;
        }
    }

    LogSession session(options, options.summaryOnly ? nullptr : &log, report);
    QObject::connect(&stopSignals, &StopSignals::StopRequested, &session,
                     [&session] { session.Stop(LogSession::Success); });
    QObject::connect(&session, &LogSession::Finished, &app,
                     [](int status) { QCoreApplication::exit(status); });
    if (!session.Start())
        return 1;
    return QCoreApplication::exec();
}
