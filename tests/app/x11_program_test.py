#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real freqcounter program on a private X server with a window manager.

Usage: x11_program_test.py FREQCOUNTER CASE
  lifecycle         the window maps at 236x158 and cannot be resized or
                    maximized, START takes the device, closing the window
                    (WM_DELETE_WINDOW, as a close box sends it) releases it
                    and the program exits 0
  lifecycle-scaled  the same at QT_SCALE_FACTOR=2: twice as large, same layout
  terminated        START, then SIGTERM or SIGINT (kill, Ctrl+C): the program
                    closes the port on the way out, leaves no lock and exits 0
  open-failure      START on a missing device: a critical box names the
                    device, nothing spins while it is up, dismissing it ends
                    the program with a non-zero status
  device-lost       the line hangs up while running: the same kind of report
  com-options       --com1 and --com2 name the devices, over FREQCOUNTER_COM1
                    and FREQCOUNTER_COM2: START on either port opens the device
                    its option names

The test starts its own Xvfb (on a free display, -displayfd) and openbox, and
stops them and the program whatever happens.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_harness import (IDLE_CPU_LIMIT, WAIT_LIMIT, Pty, Xvfb, cpu_seconds,  # noqa: E402
                             holds, locked_by, stop, wait_for)
from window_layout import COM2_OPTION, START_BUTTON, WINDOW_SIZE, scaled  # noqa: E402

try:
    from Xlib import X, display as xdisplay, protocol
except ImportError:
    sys.exit("x11_program_test: needs python3-xlib (scripts/install-deps test)")

# After asking the window manager for a change it must refuse, how long it gets
# to (wrongly) carry it out before the size is read again.
GRACE = 1.0
MAIN_TITLE = "^Frequency Counter$"
FAILURE_TITLE = "^Frequency Counter - Error$"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def log(message):
    print(message, flush=True)


def run(*args, env=None, check_status=True):
    result = subprocess.run(args, env=env, capture_output=True, text=True, timeout=WAIT_LIMIT)
    if check_status and result.returncode != 0:
        raise Failure(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.strip()}")
    return result.stdout


class Session:
    """Xvfb + openbox + the program, all stopped in close()."""

    def __init__(self):
        self.temp = tempfile.mkdtemp(prefix="freqcounter-x11-")
        self.processes = []
        self.program = None
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QT_SCALE_FACTOR",
                     "FREQCOUNTER_COM1", "FREQCOUNTER_COM2"):
            self.env.pop(name, None)
        runtime = os.path.join(self.temp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env.update(HOME=self.temp, XDG_RUNTIME_DIR=runtime,
                        XDG_CONFIG_HOME=os.path.join(self.temp, "config"),
                        XDG_CACHE_HOME=os.path.join(self.temp, "cache"),
                        LC_ALL="C.UTF-8")
        self.xvfb = Xvfb("1280x1024x24")
        self.x = None

    def start_x(self):
        for tool in ("Xvfb", "openbox", "xdotool", "xwininfo", "xprop"):
            check(shutil.which(tool), f"{tool} is not installed (scripts/install-deps test)")
        self.env["DISPLAY"] = self.xvfb.start()
        log(f"Xvfb on {self.env['DISPLAY']}")
        self.x = xdisplay.Display(self.env["DISPLAY"])

        openbox = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(openbox)
        check_atom = self.x.intern_atom("_NET_SUPPORTING_WM_CHECK")
        root = self.x.screen().root
        wait_for(lambda: root.get_full_property(check_atom, X.AnyPropertyType),
                 "the window manager")

    def start_program(self, binary, com1, com2, scale=None, args=()):
        env = dict(self.env, QT_QPA_PLATFORM="xcb", FREQCOUNTER_COM1=com1,
                   FREQCOUNTER_COM2=com2)
        if scale:
            env["QT_SCALE_FACTOR"] = str(scale)
        self.stderr_path = os.path.join(self.temp, "stderr")
        with open(self.stderr_path, "w") as stderr:
            self.program = subprocess.Popen([binary, *args], env=env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=stderr)
        self.processes.append(self.program)
        return self.program

    def stderr_text(self):
        with open(self.stderr_path) as f:
            return f.read()

    def find_window(self, title):
        def search():
            out = run("xdotool", "search", "--onlyvisible", "--name", title,
                      env=self.env, check_status=False)
            ids = out.split()
            return ids[0] if ids else None
        return wait_for(search, f"a window titled {title}")

    def geometry(self, window):
        info = run("xwininfo", "-id", window, env=self.env)
        size = (int(re.search(r"Width: (\d+)", info).group(1)),
                int(re.search(r"Height: (\d+)", info).group(1)))
        return size, "IsViewable" in info

    def prop(self, window, name):
        return run("xprop", "-id", window, name, env=self.env)

    def send_client_message(self, window, type_name, data):
        win = self.x.create_resource_object("window", int(window, 0))
        event = protocol.event.ClientMessage(
            window=win, client_type=self.x.intern_atom(type_name),
            data=(32, (data + [0] * 5)[:5]))
        return win, event

    def close_window(self, window):
        """What a window manager's close box does: WM_DELETE_WINDOW."""
        win, event = self.send_client_message(
            window, "WM_PROTOCOLS",
            [self.x.intern_atom("WM_DELETE_WINDOW"), X.CurrentTime])
        win.send_event(event)
        self.x.flush()

    def ask_maximize(self, window):
        """A maximize request as a pager or a title-bar double click makes it."""
        root = self.x.screen().root
        _, event = self.send_client_message(
            window, "_NET_WM_STATE",
            [1, self.x.intern_atom("_NET_WM_STATE_MAXIMIZED_VERT"),
             self.x.intern_atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1])
        root.send_event(event, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.flush()

    def close(self):
        for process in reversed(self.processes):
            stop(process)
        if self.x is not None:
            try:
                self.x.close()
            except Exception:
                pass
        self.xvfb.stop()
        shutil.rmtree(self.temp, ignore_errors=True)


def click(session, window, x, y):
    run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1",
        env=session.env)


def check_window(session, window, scale):
    expected = scaled(WINDOW_SIZE, scale)
    size, viewable = session.geometry(window)
    check(viewable, "the window is not mapped")
    check(size == expected, f"window is {size}, expected {expected}")

    hints = session.prop(window, "WM_NORMAL_HINTS")
    for kind in ("minimum", "maximum"):
        check(f"program specified {kind} size: {expected[0]} by {expected[1]}" in hints,
              f"no fixed {kind} size in WM_NORMAL_HINTS:\n{hints}")
    # Motif hints: no minimize or maximize, neither as function nor as button.
    motif = session.prop(window, "_MOTIF_WM_HINTS")
    values = [int(v, 0) for v in re.findall(r"0x[0-9a-f]+|\d+", motif.split("=", 1)[1])]
    flags, functions, decorations = values[0], values[1], values[2]
    check(flags & 1 and not functions & (1 | 0x08 | 0x10) and functions & 0x20,
          f"window functions allow minimize or maximize, or no close: {motif}")
    check(flags & 2 and not decorations & (1 | 0x20 | 0x40),
          f"decorations include minimize or maximize buttons: {motif}")
    # Set by the window manager once it manages the window.
    allowed = wait_for(
        lambda: (lambda text: text if "_NET_WM_ACTION_" in text else None)(
            session.prop(window, "_NET_WM_ALLOWED_ACTIONS")),
        "the window manager to manage the window")
    for action in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ",
                   "_NET_WM_ACTION_MAXIMIZE_VERT"):
        check(action not in allowed, f"the window manager allows {action}: {allowed}")
    check("_NET_WM_ACTION_CLOSE" in allowed, f"no close action: {allowed}")
    icon = session.prop(window, "_NET_WM_ICON")
    check("Icon (32 x 32)" in icon, "no 32x32 window icon")

    run("xdotool", "windowsize", window, "400", "300", env=session.env)
    session.ask_maximize(window)
    time.sleep(GRACE)
    size, _ = session.geometry(window)
    check(size == expected, f"resized to {size} by xdotool windowsize or a maximize request")
    log(f"window {window}: {size[0]}x{size[1]}, fixed, close box only")


def case_lifecycle(session, binary, scale, stop_signal=None):
    com1, com2 = Pty(), Pty()
    try:
        program = session.start_program(binary, com1.path, com2.path, scale)
        window = session.find_window(MAIN_TITLE)
        if stop_signal is None:
            check_window(session, window, scale)
        check(not holds(program.pid, com1.path), "the device is held before START")

        click(session, window, *scaled(START_BUTTON, scale))
        wait_for(lambda: holds(program.pid, com1.path), "the program to open COM1")
        check(not holds(program.pid, com2.path), "START on COM1 opened COM2's device")
        check(locked_by(com1.path, program.pid), "no lock on the device while running")
        log(f"START took {com1.path}")

        if stop_signal is None:
            session.close_window(window)
            how = "closing the window"
        else:
            program.send_signal(stop_signal)
            how = signal.Signals(stop_signal).name
        wait_for(lambda: program.poll() is not None, "the program to exit")
        check(program.returncode == 0,
              f"exit status {program.returncode} after {how}; stderr:\n{session.stderr_text()}")
        check(not locked_by(com1.path, program.pid),
              "the device's lock is left behind: the port was not closed")
        log(f"{how} released the device; exit status 0")
    finally:
        com1.close()
        com2.close()


def case_failure(session, binary, lose_device):
    pty = Pty()
    missing = os.path.join(session.temp, "ttyNONE")
    device = pty.path if lose_device else missing
    try:
        program = session.start_program(binary, device, missing)
        window = session.find_window(MAIN_TITLE)
        click(session, window, *START_BUTTON)
        if lose_device:
            wait_for(lambda: holds(program.pid, pty.path), "the program to open COM1")
            pty.close()  # the line hangs up, as an unplugged adapter's would
        box = session.find_window(FAILURE_TITLE)
        check(program.poll() is None, "the program ended before the user saw the report")
        text = session.stderr_text()
        check(f"COM1 ({device})" in text, f"the report does not name the device:\n{text}")
        log(f"failure box {box}: {text.strip()}")

        time.sleep(0.5)  # let the box finish drawing itself
        before = cpu_seconds(program.pid)
        time.sleep(1.0)  # an idle second under the box, measured
        spent = cpu_seconds(program.pid) - before
        log(f"{spent * 1000:.0f} ms of CPU in the idle second under the box")
        check(spent < IDLE_CPU_LIMIT,
              f"{spent:.2f} s of CPU in one second under the box: it spins")

        run("xdotool", "windowactivate", "--sync", box, env=session.env, check_status=False)
        run("xdotool", "key", "Return", env=session.env)
        wait_for(lambda: program.poll() is not None, "the program to exit after the box")
        check(program.returncode != 0, "a failure ended with exit status 0")
        log(f"dismissed; exit status {program.returncode}")
    finally:
        pty.close()


def case_com_options(session, binary):
    """The options win over the variables, which name devices that do not exist."""
    com1, com2 = Pty(), Pty()
    missing = os.path.join(session.temp, "ttyNONE")
    try:
        program = session.start_program(binary, missing, missing,
                                        args=("--com1", com1.path, "--com2", com2.path))
        window = session.find_window(MAIN_TITLE)
        for number, pty, other in ((1, com1, com2), (2, com2, com1)):
            if number == 2:
                click(session, window, *COM2_OPTION)
            click(session, window, *START_BUTTON)
            # A failure report on stderr: START opened the variable's device.
            wait_for(lambda: holds(program.pid, pty.path) or "Cannot open" in session.stderr_text(),
                     f"the program to open COM{number}")
            check(holds(program.pid, pty.path),
                  f"START on COM{number} did not open --com{number}:\n{session.stderr_text()}")
            check(not holds(program.pid, other.path), f"START on COM{number} opened both")
            log(f"START on COM{number} took {pty.path}, named by --com{number}")
            click(session, window, *START_BUTTON)  # STOP
            wait_for(lambda: not holds(program.pid, pty.path), f"STOP to release COM{number}")
        session.close_window(window)
        wait_for(lambda: program.poll() is not None, "the program to exit")
        check(program.returncode == 0, f"exit status {program.returncode}")
    finally:
        com1.close()
        com2.close()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    binary, case = sys.argv[1], sys.argv[2]
    # ctest's timeout or ^C: still stop everything this test started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    session = Session()
    try:
        session.start_x()
        if case == "lifecycle":
            case_lifecycle(session, binary, 1)
        elif case == "lifecycle-scaled":
            case_lifecycle(session, binary, 2)
        elif case == "terminated":
            for stop_signal in (signal.SIGTERM, signal.SIGINT):
                case_lifecycle(session, binary, 1, stop_signal)
        elif case == "open-failure":
            case_failure(session, binary, lose_device=False)
        elif case == "device-lost":
            case_failure(session, binary, lose_device=True)
        elif case == "com-options":
            case_com_options(session, binary)
        else:
            sys.exit(f"unknown case {case}\n{__doc__}")
    except (Failure, TimeoutError, RuntimeError) as failure:
        print(f"FAIL: {failure}", flush=True)
        return 1
    finally:
        session.close()
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
