#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""freqcounter-view as a user runs it, on a private Xvfb, D-Bus session and
accessibility bus; its readouts and status are read through AT-SPI, its plots
from the X server's pixels.

Usage: viewer_x11_test.py FREQCOUNTER_VIEW FREQCOUNTER_SIM CASE
  follow  a CSV that grows: the plots appear and change as lines are appended
          (screenshots compared), the big digits show the file's last line; a
          file deleted while followed is said and the window stays; the
          exports write a valid PNG and SVG; closing the window ends it with 0
  bad     an empty file, a header only, another program's CSV, a cut last line,
          a binary file, a folder, a FIFO with no writer: each said in the
          status and once on stderr, the window stays up until closed, and
          closing it ends it with 0; an export of those refused says it once
          and ends with 1
  port    --port on freqcounter-sim's device: the logger the viewer starts
          logs every frame the simulator traced while the window shows them;
          the status speaks of the window, not of Ctrl+C; closing the window
          ends the logger cleanly (SIGTERM) and leaves no process and a whole CSV
  layout  at 1280 x 800 the plots take at least 70 % of the window; the
          arrow keys pan the time plot right after opening
  keep    --port without --output: the run is kept in the data folder, named
          from the device, the status says where, and after closing the log
          and the logger's end-of-run report are there, the report also on
          standard output
  twoports  --port twice, each on a freqcounter-sim: a logger for each, both
          shown as traces, both runs kept in the data folder with their reports
  session two files zoomed in, MDEV: Ctrl+S saves the view to --session's file;
          --session alone opens the same view again (the plots say the same)
  overlay two files: two traces, named in the window's plots (what they tell a
          screen reader) and both in --export-png
  wrongport  --port on a device that is not there: a message box and standard
          error say the cause whole; dismissed, the viewer ends with status 1
"""

import difflib
import os
import signal
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from a11y_session import A11ySession  # noqa: E402
from program_harness import wait_for  # noqa: E402

try:
    from Xlib import X, display as xdisplay, protocol
except ImportError:
    sys.exit("viewer_x11_test: needs python3-xlib (scripts/install-deps test)")

START_TIMEOUT = 90
STEP_TIMEOUT = 30
TITLE = "Frequency Counter Viewer"
NOT_READY = (Exception,)
HEADER = "time,count,frequency_hz,period_ms,valid\n"


def log(message):
    print(message, flush=True)


def line(i, count):
    tenths = 1000 + i
    return (f"2026-12-22T12:{tenths // 600 % 60:02}:{tenths // 10 % 60:02}."
            f"{tenths % 10 * 100:03}+00:00,{count},{count},{1000 / count:.10g},true\n")


class Viewer:
    """The program's window through AT-SPI and the X server."""

    def __init__(self, session, process):
        session.use_for_this_process()
        import pyatspi
        self.pyatspi = pyatspi
        self.process = process
        self.x = xdisplay.Display(session.env["DISPLAY"])
        self.application = wait_for(self._application, "the viewer on the accessibility bus",
                                    START_TIMEOUT, tolerate=NOT_READY)
        self.application.set_cache_mask(pyatspi.Atspi.Cache.NONE)
        self.frame = wait_for(self._frame, f"a shown window titled {TITLE!r}", START_TIMEOUT,
                              tolerate=NOT_READY)
        find = self.pyatspi.findDescendant
        self.frequency = find(self.frame, lambda c: c is not None and c.name == "Frequency in hertz")
        self.period = find(self.frame, lambda c: c is not None and c.name == "Period")
        self.status = wait_for(lambda: find(self.frame, lambda c: c is not None and
                                            c.getRole() == pyatspi.ROLE_LABEL and
                                            " out of range · " in c.name),
                               "the status line", START_TIMEOUT, tolerate=NOT_READY)
        self.plot = find(self.frame, lambda c: c is not None and c.name == "Frequency over time")
        for name, control in (("frequency", self.frequency), ("period", self.period),
                              ("status", self.status), ("time plot", self.plot)):
            if control is None:
                raise AssertionError(f"the window has no {name} by its accessible name")

    def _application(self):
        desktop = self.pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None and application.get_process_id() == self.process.pid:
                return application
        return None

    def _frame(self):
        for child in self.application:
            if child is not None and child.name == TITLE and \
                    child.getState().contains(self.pyatspi.STATE_SHOWING):
                return child
        return None

    def readouts(self):
        return tuple(c.queryText().getText(0, -1) for c in (self.frequency, self.period))

    def extents(self, control=None):
        e = (control or self.frame).queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        return e.x, e.y, e.width, e.height

    def named(self, name):
        control = self.pyatspi.findDescendant(self.frame, lambda c: c is not None and
                                              c.name == name)
        if control is None:
            raise AssertionError(f"the window has no {name!r}")
        return control

    def status_text(self):
        # A label speaks its text as its name.
        return self.status.name

    def shot(self, control=None):
        """The pixels of `control` (the whole window by default) on the screen."""
        e = (control or self.frame).queryComponent().getExtents(self.pyatspi.DESKTOP_COORDS)
        root = self.x.screen().root
        return root.get_image(e.x, e.y, e.width, e.height, X.ZPixmap, 0xffffffff).data

    def close(self):
        """WM_DELETE_WINDOW, as a window manager's close box sends it."""
        ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                             env=dict(os.environ), capture_output=True, text=True,
                             timeout=STEP_TIMEOUT).stdout.split()
        if not ids:
            raise AssertionError("no X window of that title to close")
        window = self.x.create_resource_object("window", int(ids[0]))
        event = protocol.event.ClientMessage(
            window=window, client_type=self.x.intern_atom("WM_PROTOCOLS"),
            data=(32, [self.x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime, 0, 0, 0]))
        window.send_event(event)
        self.x.flush()


def environment(session, work=None):
    env = dict(session.env, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", LC_ALL="C.UTF-8")
    if work:
        # The user's settings and data folders of this run alone.
        env.update(XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_DATA_HOME=os.path.join(work, "data"))
    return env


def check_exports(program, csv, work):
    png = os.path.join(work, "plots.png")
    svg = os.path.join(work, "plots.svg")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    subprocess.run([program, csv, "--export-png", png, "--export-svg", svg, "--size", "900x600"],
                   env=env, check=True, timeout=STEP_TIMEOUT, capture_output=True)
    with open(png, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or int.from_bytes(head[16:20], "big") != 900 or \
            int.from_bytes(head[20:24], "big") != 600:
        raise AssertionError(f"{png} is no 900 x 600 PNG")
    identify = subprocess.run(["identify", png], capture_output=True, text=True)
    if identify.returncode != 0:
        raise AssertionError(f"identify rejects the PNG: {identify.stderr}")
    root = ElementTree.parse(svg).getroot()
    if not root.tag.endswith("svg") or len(list(root.iter())) < 50:
        raise AssertionError(f"{svg} is no SVG drawing")
    log("ok: --export-png and --export-svg write a valid 900 x 600 PNG and an SVG, no display")

    # A line the logger never writes is left out of the export, and said.
    bad = os.path.join(work, "bad.csv")
    with open(csv) as f, open(bad, "w") as out:
        lines = f.readlines()
        out.writelines(lines[:100] + ["not,a,line,of,the,log\n"] + lines[100:])
    table = os.path.join(work, "table.csv")
    done = subprocess.run([program, bad, "--export-table", table], env=env,
                          timeout=STEP_TIMEOUT, capture_output=True, text=True)
    said = "line 101 of " + bad + " is not a line of the log, left out"
    if done.returncode != 0 or said not in done.stderr:
        raise AssertionError(f"status {done.returncode}, standard error {done.stderr!r}")
    with open(table) as f:
        if len(f.readlines()) < 3:
            raise AssertionError(f"{table} holds no deviation")
    log("ok: an export of a log with a line not the logger's says so and leaves it out")


def case_follow(program, session, work):
    csv = os.path.join(work, "run.csv")
    with open(csv, "w") as f:
        f.write(HEADER + "".join(line(i, 5000 + i % 5) for i in range(300)))
    process = session.spawn([program, csv], env=environment(session),
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "err"), "w"))
    viewer = Viewer(session, process)
    wait_for(lambda: viewer.readouts() == ("5004", "0.19984"), "the last line in the big digits",
             STEP_TIMEOUT, tolerate=NOT_READY)
    wait_for(lambda: "300 readings" in viewer.status_text(), "300 readings in the status",
             STEP_TIMEOUT, tolerate=NOT_READY)
    log(f"ok: the big digits show the last line; status: {viewer.status_text()!r}")
    first = wait_for(lambda: viewer.shot(viewer.plot), "a picture of the plot", STEP_TIMEOUT)
    with open(csv, "a") as f:
        f.write("".join(line(i, 5200 + i % 3) for i in range(300, 600)))
    wait_for(lambda: viewer.readouts()[0] == "5202", "the appended last line", STEP_TIMEOUT,
             tolerate=NOT_READY)
    wait_for(lambda: viewer.shot(viewer.plot) != first, "the time plot to change", STEP_TIMEOUT)
    log("ok: appending lines changes the time plot on the screen and the big digits")

    check_exports(program, csv, work)

    os.remove(csv)
    wait_for(lambda: "was deleted" in viewer.status_text(), "the deletion in the status",
             STEP_TIMEOUT, tolerate=NOT_READY)
    with open(os.path.join(work, "err")) as f:
        wait_for(lambda: "was deleted" in (f.seek(0) or f.read()), "the deletion on stderr",
                 STEP_TIMEOUT)
    if process.poll() is not None:
        raise AssertionError("the viewer ended when its file was deleted")
    log("ok: the deleted file is said in the status and on stderr; the window stays")
    viewer.close()
    status = process.wait(STEP_TIMEOUT)
    if status != 0:
        raise AssertionError(f"closing the window: exit status {status}")
    log("ok: closing the window ends the viewer with 0")


# What stands at the path the viewer is given (bytes, FOLDER or FIFO), what
# it says of it, the counts its status starts with, and whether it is refused.
NONE_READ = "0 readings · 0 out of range · 0 gaps · "
FOLDER = "folder"
FIFO = "fifo"
BAD_INPUTS = (
    ("empty file", b"", "is empty", NONE_READ, False),
    ("header only", HEADER.encode(), "holds only the header", NONE_READ, False),
    ("another program's CSV", b"name,value\nalpha,1\nbeta,2\n", "is not a CSV of freqcounter-log",
     NONE_READ, True),
    # The whole line before it is read.
    ("cut last line", (HEADER + line(0, 5000) + line(1, 5001)[:20]).encode(), "is cut off",
     "1 reading · 0 out of range · 0 gaps · ", False),
    ("binary file", bytes(range(256)) * 8, "is not a text file", NONE_READ, True),
    ("folder", FOLDER, "is a folder", NONE_READ, True),
    # Never opened: open() would wait for a writer, and the window with it.
    ("FIFO with no writer", FIFO, "is a FIFO", NONE_READ, True),
)


def check_refused_export(program, path, name, said, work):
    """An export of what the viewer refuses: said once, exit status 1."""
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    done = subprocess.run([program, path, "--export-table", os.path.join(work, "table.csv")],
                          env=env, timeout=STEP_TIMEOUT, capture_output=True, text=True)
    if done.returncode != 1 or done.stderr.count(said) != 1:
        raise AssertionError(f"{name}: the export: status {done.returncode}, "
                             f"standard error {done.stderr!r}")


def case_bad(program, session, work):
    for name, content, said, counts, refused in BAD_INPUTS:
        path = os.path.join(work, name.replace(" ", "-").replace("'", "") + ".csv")
        if content is FOLDER:
            os.mkdir(path)
        elif content is FIFO:
            os.mkfifo(path)
        else:
            with open(path, "wb") as f:
                f.write(content)
        err = os.path.join(work, "err")
        process = session.spawn([program, path], env=environment(session),
                                stdout=subprocess.DEVNULL, stderr=open(err, "w"))
        viewer = Viewer(session, process)
        wait_for(lambda: said in viewer.status_text(), f"{name}: {said!r} in the status",
                 STEP_TIMEOUT, tolerate=NOT_READY)
        if not viewer.status_text().startswith(counts):
            raise AssertionError(f"{name}: the status {viewer.status_text()!r} does not start "
                                 f"with {counts!r}")
        with open(err) as f:
            wait_for(lambda: said in (f.seek(0) or f.read()), f"{name}: {said!r} on stderr",
                     STEP_TIMEOUT)
        if process.poll() is not None:
            raise AssertionError(f"{name}: the viewer ended")
        if not viewer.frame.getState().contains(viewer.pyatspi.STATE_SHOWING):
            raise AssertionError(f"{name}: the window is no longer shown")
        log(f"ok: {name}: status {viewer.status_text()!r}; said on stderr; the window stays")
        viewer.close()
        status = process.wait(STEP_TIMEOUT)
        if status != 0:
            raise AssertionError(f"{name}: closing the window: exit status {status}")
        with open(err) as f:
            told = f.read().count(said)
        if told != 1:
            raise AssertionError(f"{name}: {said!r} {told} times on stderr")
        if refused:
            check_refused_export(program, path, name, said, work)
            log(f"ok: {name}: its export says so once and ends with 1")


def children(pid):
    found = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found += [int(p) for p in f.read().split()]
    return found


def traced_counts(path):
    counts = []
    with open(path) as f:
        for text in f:
            if text.startswith("#"):
                continue
            field = text.split(" ", 1)[0]
            if field != "-":
                counts.append(int(field))
    return counts


def differences(sent, logged):
    """Where the frames logged leave those sent: frames left out, added or changed."""
    matcher = difflib.SequenceMatcher(a=sent, b=logged, autojunk=False)
    return "; ".join(f"{tag} sent[{a0}:{a1}] {sent[a0:a1][:6]} as logged[{b0}:{b1}] "
                     f"{logged[b0:b1][:6]}" for tag, a0, a1, b0, b1 in matcher.get_opcodes()
                     if tag != "equal") + f" ({len(sent)} sent)"


def statistics(csv):
    """What the logger's report says of frames it could not find."""
    try:
        with open(csv[:-len(".csv")] + ".report.txt") as f:
            return " ".join(text.strip() for text in f if "discarded" in text or
                            "dropped" in text or "found again" in text) or "no losses reported"
    except OSError as error:
        return f"no report: {error}"


def case_port(program, sim, session, work):
    trace = os.path.join(work, "trace")
    csv = os.path.join(work, "port.csv")
    simulator = session.spawn([sim, "--rate", "20", "--trace", trace], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    device = simulator.stdout.readline().decode().strip()
    if not device.startswith("/dev/"):
        raise AssertionError(f"freqcounter-sim named no device: {device!r}")
    process = session.spawn([program, "--port", device, "--output", csv],
                            env=environment(session), stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "err"), "w"))
    viewer = Viewer(session, process)
    loggers = wait_for(lambda: children(process.pid), "the logger the viewer starts", STEP_TIMEOUT)
    wait_for(lambda: viewer.readouts()[0] not in ("", "000000"), "readings in the big digits",
             STEP_TIMEOUT, tolerate=NOT_READY)
    wait_for(lambda: int(viewer.status_text().split(" ", 1)[0]) >= 100, "100 readings shown",
             STEP_TIMEOUT, tolerate=NOT_READY)
    shown = viewer.readouts()[0]
    if "Ctrl+C" in viewer.status_text():
        raise AssertionError(f"the status speaks of Ctrl+C: {viewer.status_text()!r}")
    log(f"ok: the viewer shows the logger's readings ({shown} Hz); status {viewer.status_text()!r}")
    viewer.close()
    status = process.wait(STEP_TIMEOUT)
    if status != 0:
        raise AssertionError(f"closing the window: exit status {status}")
    for pid in loggers:
        if os.path.exists(f"/proc/{pid}"):
            raise AssertionError(f"the logger (pid {pid}) outlived the viewer")
    os.kill(simulator.pid, signal.SIGTERM)
    simulator.wait(STEP_TIMEOUT)
    log("ok: closing the window ended the viewer with 0 and its logger with it")

    with open(csv, "rb") as f:
        data = f.read()
    if not data.endswith(b"\n"):
        raise AssertionError("the CSV's last line is cut")
    rows = data.decode().splitlines()
    if rows[0] + "\n" != HEADER:
        raise AssertionError(f"the CSV's header: {rows[0]!r}")
    logged = [int(row.split(",")[1]) for row in rows[1:]]
    sent = traced_counts(trace)
    if len(logged) < 100:
        raise AssertionError(f"only {len(logged)} frames logged")
    start = next((k for k in range(len(sent)) if sent[k:k + len(logged)] == logged), None)
    if start is None:
        raise AssertionError(f"the {len(logged)} frames logged are not the simulator's, in order: "
                             f"{differences(sent, logged)}; {statistics(csv)}")
    if int(shown) not in logged:
        raise AssertionError(f"the window showed {shown}, which the logger did not log")
    log(f"ok: the {len(logged)} frames logged are frames {start} to {start + len(logged) - 1} "
        f"of the {len(sent)} the simulator traced, in order, none lost between; the CSV is whole")


def case_layout(program, session, work):
    csv = os.path.join(work, "run.csv")
    with open(csv, "w") as f:
        f.write(HEADER + "".join(line(i, 5000 + i * 7 % 11) for i in range(3000)))
    process = session.spawn([program, csv, "-geometry", "1280x800+0+0"],
                            env=environment(session, work), stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "err"), "w"))
    viewer = Viewer(session, process)
    wait_for(lambda: "3000 readings" in viewer.status_text(), "3000 readings in the status",
             STEP_TIMEOUT, tolerate=NOT_READY)
    wait_for(lambda: viewer.extents()[2:] == (1280, 800), "the window at 1280 x 800",
             STEP_TIMEOUT, tolerate=NOT_READY)
    plots = [viewer.named(name) for name in ("Frequency over time", "Deviation over tau")]
    area = sum(w * h for _, _, w, h in (viewer.extents(p) for p in plots))
    share = area / (1280 * 800)
    if share < 0.7:
        raise AssertionError(f"the plots take {share:.0%} of the window")
    log(f"ok: at 1280 x 800 the plots take {share:.0%} of the window")

    # The keys from the start: Right pans the time plot on in time.
    def shown_span():
        return viewer.plot.description.split(", lowest")[0]
    before = wait_for(lambda: "3000 readings from" in shown_span() and shown_span(),
                      "the time plot's description", STEP_TIMEOUT, tolerate=NOT_READY)
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                         env=dict(os.environ), capture_output=True, text=True,
                         timeout=STEP_TIMEOUT).stdout.split()
    subprocess.run(["xdotool", "windowfocus", "--sync", ids[0], "key", "Right"],
                   env=dict(os.environ), check=True, timeout=STEP_TIMEOUT)
    after = wait_for(lambda: shown_span() != before and shown_span(), "Right to pan the plot",
                     STEP_TIMEOUT, tolerate=NOT_READY)
    log(f"ok: Right right after opening pans the time plot: {before!r} -> {after!r}")
    viewer.close()
    process.wait(STEP_TIMEOUT)


def case_keep(program, sim, session, work):
    simulator = session.spawn([sim, "--rate", "40"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    device = simulator.stdout.readline().decode().strip()
    out = os.path.join(work, "out")
    process = session.spawn([program, "--port", device], env=environment(session, work),
                            stdout=open(out, "w"), stderr=open(os.path.join(work, "err"), "w"))
    viewer = Viewer(session, process)
    runs = os.path.join(work, "data", "freqcounter", "runs")
    wait_for(lambda: int(viewer.status_text().split(" ", 1)[0]) >= 50, "50 readings shown",
             STEP_TIMEOUT, tolerate=NOT_READY)
    if runs not in viewer.status_text():
        raise AssertionError(f"the status does not say where the run goes: "
                             f"{viewer.status_text()!r}")
    # Ended from the window: the report shows in it, the readings stay.
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                         env=dict(os.environ), capture_output=True, text=True,
                         timeout=STEP_TIMEOUT).stdout.split()
    subprocess.run(["xdotool", "windowfocus", "--sync", ids[0], "key", "ctrl+shift+r"],
                   env=dict(os.environ), check=True, timeout=STEP_TIMEOUT)
    panel = wait_for(lambda: viewer.named("Run report"), "the report panel", STEP_TIMEOUT,
                     tolerate=NOT_READY)
    shown = wait_for(lambda: "frames: " in panel.queryText().getText(0, -1) and
                     panel.queryText().getText(0, -1), "the report in the panel", STEP_TIMEOUT,
                     tolerate=NOT_READY)
    wait_for(lambda: "the run has ended" in viewer.status_text(), "the end in the status",
             STEP_TIMEOUT, tolerate=NOT_READY)
    log(f"ok: Ctrl+Shift+R ends the run; the panel shows {shown.splitlines()[0]!r}")
    viewer.close()
    status = process.wait(STEP_TIMEOUT)
    os.kill(simulator.pid, signal.SIGTERM)
    simulator.wait(STEP_TIMEOUT)
    if status != 0:
        raise AssertionError(f"closing the window: exit status {status}")
    logs = [name for name in os.listdir(runs) if name.endswith(".csv")]
    name = os.path.basename(device)
    if len(logs) != 1 or not logs[0].startswith(name + "-"):
        raise AssertionError(f"the runs folder holds {os.listdir(runs)}")
    log_path = os.path.join(runs, logs[0])
    with open(log_path) as f:
        rows = f.read().splitlines()
    if rows[0] + "\n" != HEADER or len(rows) < 51:
        raise AssertionError(f"{log_path}: {len(rows)} lines")
    report_path = log_path[:-len(".csv")] + ".report.txt"
    with open(report_path) as f:
        report = f.read()
    frames = f"frames: {len(rows) - 1} "
    if frames not in report or "OADEV" not in report:
        raise AssertionError(f"{report_path} is no report of the {len(rows) - 1} frames: "
                             f"{report[:200]!r}")
    with open(out) as f:
        if f.read() != report or shown.strip() != report.strip():
            raise AssertionError("the report on standard output or in the panel is not the one kept")
    with open(os.path.join(work, "err")) as f:
        err = f.read()
    if f"the run is kept in {log_path}; its report in {report_path}" not in err:
        raise AssertionError(f"the end does not say where the run is: {err!r}")
    log(f"ok: the run is kept as {logs[0]} ({len(rows) - 1} readings) with its report beside it")


def case_twoports(program, sim, session, work):
    simulators, devices = [], []
    for rate in ("40", "20"):
        simulator = session.spawn([sim, "--rate", rate], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL)
        simulators.append(simulator)
        devices.append(simulator.stdout.readline().decode().strip())
    process = session.spawn([program, "--port", devices[0], "--port", devices[1]],
                            env=environment(session, work), stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "err"), "w"))
    viewer = Viewer(session, process)
    loggers = wait_for(lambda: len(children(process.pid)) == 2 and children(process.pid),
                       "two loggers", STEP_TIMEOUT)

    def counts():
        # "NAME: N readings · ... | NAME: M readings · ..."
        parts = [part.split(": ", 1)[1] for part in viewer.status_text().split(" | ")[:2]]
        return [int(part.split(" ", 1)[0]) for part in parts]
    wait_for(lambda: min(counts()) >= 50, "50 readings in each trace", STEP_TIMEOUT,
             tolerate=NOT_READY)
    if "; " not in viewer.plot.description:
        raise AssertionError(f"the time plot shows one trace: {viewer.plot.description!r}")
    log(f"ok: two ports, two loggers, two traces: {viewer.status_text()!r}")
    viewer.close()
    status = process.wait(STEP_TIMEOUT)
    for simulator in simulators:
        os.kill(simulator.pid, signal.SIGTERM)
        simulator.wait(STEP_TIMEOUT)
    if status != 0:
        raise AssertionError(f"closing the window: exit status {status}")
    for pid in loggers:
        if os.path.exists(f"/proc/{pid}"):
            raise AssertionError(f"a logger (pid {pid}) outlived the viewer")
    runs = os.path.join(work, "data", "freqcounter", "runs")
    for device in devices:
        name = os.path.basename(device) + "-"
        logs = [n for n in os.listdir(runs) if n.startswith(name) and n.endswith(".csv")]
        if len(logs) != 1:
            raise AssertionError(f"no single run of {device} in {os.listdir(runs)}")
        with open(os.path.join(runs, logs[0])) as f:
            lines = len(f.readlines())
        with open(os.path.join(runs, logs[0][:-4] + ".report.txt")) as f:
            if f"frames: {lines - 1} " not in f.read():
                raise AssertionError(f"the report of {logs[0]} is not of its {lines - 1} frames")
        if lines < 51:
            raise AssertionError(f"{logs[0]}: {lines} lines")
    log("ok: both runs kept, each with its report; no logger left")


def case_overlay(program, session, work):
    first, second = os.path.join(work, "a.csv"), os.path.join(work, "b.csv")
    with open(first, "w") as f:
        f.write(HEADER + "".join(line(i, 5000 + i % 7) for i in range(600)))
    with open(second, "w") as f:
        f.write(HEADER + "".join(line(i, 5300 + i % 5) for i in range(400)))
    process = session.spawn([program, first, second], env=environment(session, work),
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "err"), "w"))
    viewer = Viewer(session, process)
    wait_for(lambda: viewer.plot.description.startswith("a.csv: 600 readings") and
             "; b.csv: 400 readings" in viewer.plot.description, "both traces in the time plot",
             STEP_TIMEOUT, tolerate=NOT_READY)
    deviation = viewer.named("Deviation over tau")
    wait_for(lambda: deviation.description.startswith("a.csv: OADEV") and
             "; b.csv: OADEV" in deviation.description, "both traces in the deviation plot",
             STEP_TIMEOUT, tolerate=NOT_READY)
    log(f"ok: two files, two traces: {viewer.plot.description!r}")
    viewer.close()
    process.wait(STEP_TIMEOUT)
    png = os.path.join(work, "both.png")
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    subprocess.run([program, first, second, "--export-png", png, "--size", "900x700"], env=env,
                   check=True, timeout=STEP_TIMEOUT, capture_output=True)
    # The second trace's blue is in the picture, as is the first's green.
    histogram = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"],
                               capture_output=True, text=True, timeout=STEP_TIMEOUT).stdout
    for colour in ("#00A000", "#005AC8"):
        if colour not in histogram.upper():
            raise AssertionError(f"{png} has no pixel of {colour}")
    log("ok: --export-png of both draws both traces")


def press(keys):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"],
                         env=dict(os.environ), capture_output=True, text=True,
                         timeout=STEP_TIMEOUT).stdout.split()
    subprocess.run(["xdotool", "windowfocus", "--sync", ids[0], "key"] + keys,
                   env=dict(os.environ), check=True, timeout=STEP_TIMEOUT)


def case_session(program, session, work):
    first, second = os.path.join(work, "a.csv"), os.path.join(work, "b.csv")
    with open(first, "w") as f:
        f.write(HEADER + "".join(line(i, 5000 + i * 7 % 11) for i in range(1200)))
    with open(second, "w") as f:
        f.write(HEADER + "".join(line(i, 5300 + i * 3 % 5) for i in range(900)))
    saved = os.path.join(work, "view.json")

    def shown(viewer):
        deviation = viewer.named("Deviation over tau")
        return viewer.plot.description, deviation.description

    process = session.spawn([program, first, second, "--session", saved],
                            env=environment(session, work), stdout=subprocess.DEVNULL,
                            stderr=open(os.path.join(work, "err"), "w"))
    viewer = Viewer(session, process)
    wait_for(lambda: "; b.csv: 900 readings" in viewer.plot.description, "both traces",
             STEP_TIMEOUT, tolerate=NOT_READY)
    # Zoomed in twice, the deviation one kind on (the engine's order): MDEV.
    press(["plus", "plus", "d"])
    wait_for(lambda: "MDEV" in shown(viewer)[1] and "1200 readings" not in shown(viewer)[0],
             "the zoom and MDEV shown", STEP_TIMEOUT, tolerate=NOT_READY)
    before = shown(viewer)
    press(["ctrl+s"])
    wait_for(lambda: os.path.exists(saved), "the view saved", STEP_TIMEOUT)
    viewer.close()
    process.wait(STEP_TIMEOUT)
    log(f"ok: Ctrl+S saved the view: {open(saved).read()!r}")

    process = session.spawn([program, "--session", saved], env=environment(session, work),
                            stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "err"), "w"))
    viewer = Viewer(session, process)
    wait_for(lambda: shown(viewer) == before, "the same view again", STEP_TIMEOUT,
             tolerate=NOT_READY)
    log(f"ok: --session opens the same view: {before[0][:120]!r}...")
    viewer.close()
    process.wait(STEP_TIMEOUT)


def case_wrongport(program, session, work):
    device = "/dev/ttyNOSUCHDEVICE"
    err = os.path.join(work, "err")
    process = session.spawn([program, "--port", device], env=environment(session, work),
                            stdout=subprocess.DEVNULL, stderr=open(err, "w"))
    session.use_for_this_process()
    import pyatspi
    viewer = Viewer(session, process)

    def box():
        for window in viewer.application:
            if window is None or window.getRole() not in (pyatspi.ROLE_ALERT,
                                                           pyatspi.ROLE_DIALOG):
                continue
            text = pyatspi.findDescendant(window, lambda c: c is not None and
                                          c.getRole() == pyatspi.ROLE_LABEL and device in c.name)
            if text is not None:
                return window, text.name
        return None
    window, said = wait_for(box, "a message box naming the device", STEP_TIMEOUT,
                            tolerate=NOT_READY)
    if "no such device" not in said:
        raise AssertionError(f"the box does not give the cause: {said!r}")
    with open(err) as f:
        wait_for(lambda: said in (f.seek(0) or f.read()), "the same words on stderr", STEP_TIMEOUT)
    log(f"ok: the box and standard error say {said!r}")
    close = pyatspi.findDescendant(window, lambda c: c is not None and
                                   c.getRole() == pyatspi.ROLE_PUSH_BUTTON)
    close.queryAction().doAction(0)
    status = process.wait(STEP_TIMEOUT)
    if status != 1:
        raise AssertionError(f"exit status {status}, not 1")
    log("ok: dismissed, the viewer ends with status 1")


def main():
    signal.signal(signal.SIGTERM, lambda n, f: sys.exit(128 + n))
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    program, sim, case = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), sys.argv[3]
    with tempfile.TemporaryDirectory(prefix="freqcounter-view-x11-") as work:
        try:
            with A11ySession("1280x1024x24") as session:
                os.environ["DISPLAY"] = session.env["DISPLAY"]
                if case in ("port", "keep", "twoports"):
                    CASES[case](program, sim, session, work)
                else:
                    CASES[case](program, session, work)
        except (AssertionError, TimeoutError) as error:
            print(f"FAIL: {error}", file=sys.stderr)
            err = os.path.join(work, "err")
            if os.path.exists(err):
                with open(err, errors="replace") as f:
                    print(f"--- the viewer's standard error ---\n{f.read()}", file=sys.stderr)
            return 1
    print("PASS")
    return 0


CASES = {"follow": case_follow, "bad": case_bad, "port": case_port, "layout": case_layout,
         "keep": case_keep, "overlay": case_overlay,
         "twoports": case_twoports, "session": case_session,
         "wrongport": case_wrongport}


if __name__ == "__main__":
    sys.exit(main())
