#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real freqcounter program, used as a user would use it.

Under a private Xvfb, D-Bus session and accessibility bus (a11y_session), the
program runs with COM1 on a pseudo-terminal that this test drives as the
counter. Buttons are clicked with xdotool on the real window, at the places
the accessibility tree gives; the readouts are read back from outside the
process through AT-SPI, by their accessible names.

Usage: e2e_window.py PATH_TO_FREQCOUNTER
Run with Debian's /usr/bin/python3, which sees python3-pyatspi.
"""

import os
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from a11y_session import A11ySession  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_harness import Pty, holds, wait_for  # noqa: E402

# Generous: CI machines may have two busy cores.
START_TIMEOUT = 90
STEP_TIMEOUT = 30

WINDOW_TITLE = "Frequency Counter"

# What a read of the accessibility tree may raise while the desktop or the
# window is still coming up: such a poll counts as not yet.
DESKTOP_NOT_READY = (Exception,)


def frame(count):
    """A count frame as the counter sends it: three bytes, least significant first."""
    return count.to_bytes(3, "little")


class Window:
    """The program's window as AT-SPI shows it to an assistive tool."""

    def __init__(self, pyatspi, session, pid):
        self._pyatspi = pyatspi
        self._session = session
        self.application = wait_for(
            lambda: self._find_application(pid),
            "the program on the accessibility bus",
            START_TIMEOUT,
            tolerate=DESKTOP_NOT_READY,
        )
        # Every read goes to the program itself, never to a stale cache.
        self.application.set_cache_mask(pyatspi.Atspi.Cache.NONE)
        self.frame = wait_for(
            self._find_frame,
            f"a shown window titled {WINDOW_TITLE!r}",
            START_TIMEOUT,
            tolerate=DESKTOP_NOT_READY,
        )
        self.frequency = self._text_box("Frequency")
        self.period = self._text_box("Period")
        self.unit = self._control(lambda c: c.description == "Period unit", "Period unit label")
        self.start_stop = self._button("START", "STOP")
        self.micro = self._button("uS")

    def _find_application(self, pid):
        desktop = self._pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is not None and application.get_process_id() == pid:
                return application
        return None

    def _find_frame(self):
        for child in self.application:
            if child is None or child.name != WINDOW_TITLE:
                continue
            states = child.getState()
            extents = child.queryComponent().getExtents(self._pyatspi.DESKTOP_COORDS)
            if states.contains(self._pyatspi.STATE_SHOWING) and extents.width > 0:
                return child
        return None

    def _text_box(self, name):
        """A text box by its accessible name."""
        return self._control(
            lambda c: c.name == name and "Text" in self._pyatspi.listInterfaces(c),
            f"text box {name!r}",
        )

    def _button(self, *captions):
        """A push button showing one of captions."""
        return self._control(
            lambda c: c.getRole() == self._pyatspi.ROLE_PUSH_BUTTON and c.name in captions,
            f"button {'/'.join(captions)}",
        )

    def _control(self, matches, what):
        found = self._pyatspi.findDescendant(self.frame, lambda c: c is not None and matches(c))
        if found is None:
            raise AssertionError(f"the window has no {what}")
        return found

    @staticmethod
    def text_of(readout):
        return readout.queryText().getText(0, -1)

    def readouts(self):
        """(frequency text, period text, unit text) as shown."""
        return (self.text_of(self.frequency), self.text_of(self.period), self.unit.name)

    def has_focus(self, control):
        return control.getState().contains(self._pyatspi.STATE_FOCUSED)

    def click(self, control):
        """A left click at the middle of control, through the X server."""
        extents = control.queryComponent().getExtents(self._pyatspi.DESKTOP_COORDS)
        x = extents.x + extents.width // 2
        y = extents.y + extents.height // 2
        subprocess.run(
            ["xdotool", "mousemove", str(x), str(y), "click", "1"],
            env=self._session.env,
            check=True,
            timeout=STEP_TIMEOUT,
        )


def expect_readouts(window, expected, what):
    """Waits until the readouts show expected (frequency, period, unit)."""
    try:
        wait_for(lambda: window.readouts() == expected, what, STEP_TIMEOUT,
                 tolerate=DESKTOP_NOT_READY)
    except TimeoutError as error:
        raise AssertionError(f"{error}: expected {expected}, shown {window.readouts()}") from None
    print(f"ok: {what}: {expected}")


def run(program, session, line, stderr_path):
    session.use_for_this_process()
    import pyatspi  # reads the buses from the environment on first import

    env = dict(
        session.env,
        QT_QPA_PLATFORM="xcb",
        QT_ACCESSIBILITY="1",
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
        LC_ALL="C.UTF-8",
        FREQCOUNTER_COM1=line.path,
        # Nothing of this machine's own serial ports is touched.
        FREQCOUNTER_COM2=os.path.join(os.path.dirname(stderr_path), "no-such-com2"),
    )
    with open(stderr_path, "wb") as stderr:
        process = session.spawn([program], env=env, stdout=stderr, stderr=stderr)
    window = Window(pyatspi, session, process.pid)
    print(f"ok: window {WINDOW_TITLE!r} of pid {process.pid} on the accessibility bus")

    if window.readouts() != ("000000", "000000", ""):
        raise AssertionError(f"readouts at start: {window.readouts()}")
    if window.start_stop.name != "START":
        raise AssertionError(f"the START/STOP button reads {window.start_stop.name!r} at start")
    if holds(process.pid, line.path):
        raise AssertionError("the port is open before START")

    window.click(window.start_stop)
    wait_for(lambda: window.start_stop.name == "STOP", "STOP on the button", STEP_TIMEOUT,
             tolerate=DESKTOP_NOT_READY)
    if not holds(process.pid, line.path):
        raise AssertionError("the button reads STOP but the port is not open")
    print("ok: START opened COM1 and the button reads STOP")

    line.write_after_pause(frame(1000))
    expect_readouts(window, ("1000", "1.00000", "mS"), "a 1000 Hz reading in milliseconds")

    line.write_after_pause(frame(999_999))
    expect_readouts(window, ("", "HELLO", "mS"), "an out-of-range count (999,999)")

    window.click(window.micro)
    # Clicking into the period box orders after the uS click: once the box
    # has focus, the program has handled the click before it.
    window.click(window.period)
    wait_for(lambda: window.has_focus(window.period), "focus in the period box", STEP_TIMEOUT,
             tolerate=DESKTOP_NOT_READY)
    if window.readouts() != ("", "HELLO", "mS"):
        raise AssertionError(f"uS changed the readouts at once: {window.readouts()}")
    line.write_after_pause(frame(1000))
    expect_readouts(window, ("1000", "1000.00000", "uS"), "the next reading after uS")

    window.click(window.start_stop)
    expect_readouts(window, ("000000", "000000", "uS"), "STOP resetting both readouts")
    if window.start_stop.name != "START":
        raise AssertionError(f"after STOP the button reads {window.start_stop.name!r}")
    wait_for(lambda: not holds(process.pid, line.path), "STOP to close the port", STEP_TIMEOUT,
             tolerate=DESKTOP_NOT_READY)
    print("ok: STOP closed the port and the button reads START")

    if process.poll() is not None:
        raise AssertionError(f"the program ended by itself with status {process.returncode}")


def _end_on_signal(signum, _frame):
    # Unwinds through the finally blocks, which stop what the test started.
    raise SystemExit(128 + signum)


def main():
    signal.signal(signal.SIGTERM, _end_on_signal)
    signal.signal(signal.SIGINT, _end_on_signal)
    if len(sys.argv) != 2:
        print("usage: e2e_window.py PATH_TO_FREQCOUNTER", file=sys.stderr)
        return 2
    program = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="freqcounter-e2e-") as work:
        stderr_path = os.path.join(work, "freqcounter.log")
        # The test holds the device end as well: the line stays up whenever the
        # program closes it.
        line = Pty(hold_device=True)
        try:
            with A11ySession() as session:
                run(program, session, line, stderr_path)
        except (AssertionError, TimeoutError) as error:
            print(f"FAIL: {error}", file=sys.stderr)
            output = ""
            if os.path.exists(stderr_path):
                with open(stderr_path, errors="replace") as log:
                    output = log.read().strip()
            if output:
                print(f"--- the program's output ---\n{output}", file=sys.stderr)
            return 1
        finally:
            line.close()
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
