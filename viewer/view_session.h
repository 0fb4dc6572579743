// SPDX-License-Identifier: MIT
#pragma once

#include "deviation_table.h"
#include "line_protocol.h"
#include "viewer_options.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace freqcounter::viewer {

// A view of the window kept as a small JSON file, to be opened again: what
// it shows (files, or ports with a logger each; the series of a server),
// which traces are shown, the time range (or following), the deviation and
// its unit. Never credentials: those come from where the logger takes them.
struct ViewSession
{
    QStringList files;
    QStringList ports;
    QString influx; // the server's /query URL of the series, no user or password
    QList<line_protocol::Tag> series;
    QList<bool> shown; // one for each trace, files, ports then series; missing: shown
    bool following = true;
    double from = 0; // the time range shown, seconds since 1970, when not following
    double to = 0;
    Deviation deviation = Deviation::Oadev;
    bool hertz = false;
};

// False, with `error` naming the file and the cause, when it cannot be
// written (written whole or not at all).
[[nodiscard]] bool WriteViewSession(const QString& path, const ViewSession& session,
                                    QString* error);
// False, with `error` naming the file and what is wrong, when it cannot be
// read or is no view of the viewer's.
[[nodiscard]] bool ReadViewSession(const QString& path, ViewSession* session, QString* error);

// `options` with the sources of `view`, its deviation and its unit: its
// files, or its ports (each logged with --port alone: a view says nothing
// else of how), with its series on its server. Nothing else is taken from
// a view: it holds no logger options, output paths or credentials.
ViewerOptions WithViewSources(ViewerOptions options, const ViewSession& view);

// The options to run with: `given`, or when it names a --session and no
// source, those of the view read from it (WithViewSources), the view in
// `view`. False with `error` when that cannot be read.
[[nodiscard]] bool ResolveSession(const ViewerOptions& given, ViewerOptions* resolved,
                                  std::optional<ViewSession>* view, QString* error);

} // namespace freqcounter::viewer
