# SPDX-License-Identifier: MIT
"""A private desktop session for driving a real window from outside.

Starts its own Xvfb on a free display, its own D-Bus session bus and its own
accessibility bus, so tests can run side by side, as root, on a machine with
no user session and no systemd. Everything started here is stopped on exit,
and every child gets a parent-death signal, so even a killed test leaves
nothing behind.
"""

import ctypes
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_harness import Xvfb, start_reporting, wait_for  # noqa: E402

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    # Runs in the child between fork and exec.
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


class A11ySession:
    """Xvfb + D-Bus session bus + AT-SPI bus, as a context manager.

    env holds the variables a program needs to show its window on this
    display and to publish its accessibility tree on this session's bus.
    """

    def __init__(self, screen="1024x768x24", start_timeout=60):
        self.screen = screen
        self.start_timeout = start_timeout
        self.env = dict(os.environ)
        self.a11y_bus_address = None
        self._processes = []
        self._runtime_dir = None
        self._xvfb = Xvfb(screen, start_timeout, env=self.env, stdin=subprocess.DEVNULL,
                          preexec_fn=_die_with_parent, start_new_session=True)

    def __enter__(self):
        # Daemons that the buses start (the registry) are reparented to us,
        # not to init, so that close() can reap them.
        _libc.prctl(PR_SET_CHILD_SUBREAPER, 1)
        try:
            # The buses put their sockets here; a private directory keeps
            # parallel sessions apart and leaves $HOME alone.
            self._runtime_dir = tempfile.mkdtemp(prefix="freqcounter-session-")
            self.env["XDG_RUNTIME_DIR"] = self._runtime_dir
            self._start_xvfb()
            self._start_session_bus()
            self._start_a11y_bus()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def spawn(self, args, env=None, **kwargs):
        """Starts a process that is stopped with the session."""
        process = subprocess.Popen(
            args,
            env=env if env is not None else self.env,
            stdin=subprocess.DEVNULL,
            preexec_fn=_die_with_parent,
            start_new_session=True,
            **kwargs,
        )
        self._processes.append(process)
        return process

    def stop(self, process, timeout=10):
        """Ends one process started by spawn(), and everything in its group."""
        if process.poll() is None:
            for sig in (signal.SIGTERM, signal.SIGKILL):
                try:
                    os.killpg(process.pid, sig)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(timeout)
                    break
                except subprocess.TimeoutExpired:
                    continue
        else:
            # The leader is gone; its group may still hold children.
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if process in self._processes:
            self._processes.remove(process)

    def close(self):
        # Last started, first stopped: the program, then the buses, then X.
        for process in reversed(list(self._processes)):
            self.stop(process)
        self._xvfb.stop()
        self._reap_orphans()
        if self._runtime_dir:
            shutil.rmtree(self._runtime_dir, ignore_errors=True)
            self._runtime_dir = None

    def _reap_orphans(self, timeout=10):
        deadline = time.monotonic() + timeout
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return  # no children left
            if pid == 0:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.05)

    def _spawn_reporting(self, args, what, pass_fd_flag, env=None):
        """Starts a child that writes one line (an address) to a pipe; it is
        stopped with the session."""
        process, line = start_reporting(
            args, what, pass_fd_flag, self.start_timeout,
            env=env if env is not None else self.env, stdin=subprocess.DEVNULL,
            preexec_fn=_die_with_parent, start_new_session=True)
        self._processes.append(process)
        return process, line

    def _start_xvfb(self):
        self.env["DISPLAY"] = self._xvfb.start()
        self.env.pop("WAYLAND_DISPLAY", None)

    def _start_session_bus(self):
        # Services the bus starts on demand see no DISPLAY either (see
        # _start_a11y_bus).
        _, address = self._spawn_reporting(
            ["dbus-daemon", "--session", "--nofork", "--nosyslog"],
            "dbus-daemon",
            lambda fd: f"--print-address={fd}",
            env={k: v for k, v in self.env.items() if k != "DISPLAY"},
        )
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # Nothing of an outer session may leak in.
        for name in ("AT_SPI_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS"):
            self.env.pop(name, None)

    def _start_a11y_bus(self):
        # Without DISPLAY the launcher leaves the X root window alone, so Qt
        # finds the bus through org.a11y.Bus on the session bus, the one path
        # on which Qt 6.4 reliably registers its application with the registry.
        launcher_env = {k: v for k, v in self.env.items() if k != "DISPLAY"}
        self.spawn(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
            env=launcher_env,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        address = wait_for(self._a11y_bus_address, "the accessibility bus", self.start_timeout,
                           tolerate=(Exception,))
        self.a11y_bus_address = address

    def _session_call(self, destination, path, method, *args):
        result = subprocess.run(
            ["dbus-send", "--session", "--print-reply=literal", f"--dest={destination}"]
            + [path, method, *args],
            env=self.env,
            capture_output=True,
            text=True,
            timeout=30,
        )
        return result.stdout.strip() if result.returncode == 0 else None

    def _a11y_bus_address(self):
        # Asked only once our launcher owns the name: a call to an unowned
        # name would have the bus start a launcher of its own.
        owned = self._session_call(
            "org.freedesktop.DBus",
            "/org/freedesktop/DBus",
            "org.freedesktop.DBus.NameHasOwner",
            "string:org.a11y.Bus",
        )
        if owned is None or not owned.endswith("true"):
            return None
        return self._session_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress")

    def use_for_this_process(self):
        """Points this process's own AT-SPI client at the session's buses.

        Must run before pyatspi is first imported.
        """
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            os.environ[name] = self.env[name]
        os.environ["AT_SPI_BUS_ADDRESS"] = self.a11y_bus_address
        os.environ.pop("WAYLAND_DISPLAY", None)
