# SPDX-License-Identifier: MIT
"""What the tests of the real programs, and the benchmarks, use around them: a
raw pseudo-terminal for the counter's line, waits that poll with a limit, a
private X server on a free display, and what /proc tells of a process: the
devices it holds, QSerialPort's lock files, the CPU it used."""

import os
import select
import subprocess
import time
import tty

# Seconds; generous, for a loaded machine.
WAIT_LIMIT = 30.0

# Less CPU than this in an idle second means nothing spins: a loop that polls
# or retries takes most of the second. The same figure as IdleCpuLimit in
# cpu_time.h, which the tests in one process use.
IDLE_CPU_LIMIT = 0.1


def wait_for(condition, what, limit=WAIT_LIMIT, interval=0.05, tolerate=()):
    """Polls condition() until it returns a true value, and returns that value;
    TimeoutError after `limit` seconds. Exceptions of the types in `tolerate`
    count as not yet (a desktop still starting), and the last is reported."""
    deadline = time.monotonic() + limit
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except tolerate as error:
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise TimeoutError(f"timed out after {limit:g} s waiting for {what}{detail}")
        time.sleep(interval)


def stop(process, limit=5):
    """SIGTERM, as a user stops a program, then SIGKILL if it does not end."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(limit)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


class Pty:
    """A pseudo-terminal in raw mode standing in for the counter's line: the
    program opens `path`, the test writes the counter's bytes into `master`.
    Raw matters: a cooked terminal would rewrite CR, buffer lines and echo.

    Only the program holds the device end, so that closing the master hangs
    the line up, unless `hold_device`: then the line stays up across the
    program's closing and opening it."""

    def __init__(self, hold_device=False):
        self.master, slave = os.openpty()
        tty.setraw(slave)
        self.path = os.ttyname(slave)
        self._slave = slave
        if not hold_device:
            os.close(slave)
            self._slave = -1

    def write_after_pause(self, data):
        """Writes `data` after the line has been quiet for longer than two byte
        times, and than the bytes would take, since they are written at once:
        the program then knows the first begins a frame."""
        time.sleep(0.05 + len(data) / 120)
        os.write(self.master, data)

    def close(self):
        for fd in (self.master, self._slave):
            if fd >= 0:
                os.close(fd)
        self.master = self._slave = -1


def _read_line_from(fd, limit, what):
    """One line that a child writes to the pipe `fd`."""
    data = b""
    deadline = time.monotonic() + limit
    while not data.endswith(b"\n"):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError(f"{what} did not report within {limit:g} s")
        ready, _, _ = select.select([fd], [], [], remaining)
        if not ready:
            continue
        chunk = os.read(fd, 4096)
        if not chunk:
            raise RuntimeError(f"{what} exited before reporting")
        data += chunk
    return data.decode().strip()


def start_reporting(args, what, pass_fd_flag, limit=WAIT_LIMIT, **popen):
    """Starts a child that writes one line (a display, a bus address) to a
    pipe it is given by `pass_fd_flag(fd)`; returns the process and the line."""
    read_fd, write_fd = os.pipe()
    try:
        process = subprocess.Popen(args + [pass_fd_flag(write_fd)], pass_fds=(write_fd,),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   **popen)
        os.close(write_fd)
        write_fd = -1
        try:
            return process, _read_line_from(read_fd, limit, what)
        except BaseException:
            stop(process)
            raise
    finally:
        if write_fd >= 0:
            os.close(write_fd)
        os.close(read_fd)


class Xvfb:
    """A private X server. It picks a free display itself and reports it
    (-displayfd), so that tests may run side by side. `popen` goes to
    subprocess.Popen (a session's parent-death signal, say)."""

    def __init__(self, screen, limit=WAIT_LIMIT, **popen):
        self.screen = screen
        self.limit = limit
        self.popen = popen
        self.process = None
        self.display = None

    def start(self):
        """Starts it; returns its DISPLAY, ":N"."""
        self.process, number = start_reporting(
            ["Xvfb", "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset", "-displayfd"],
            "Xvfb", str, self.limit, **self.popen)
        self.display = f":{number}"
        return self.display

    def stop(self):
        if self.process is not None:
            stop(self.process)
            self.process = None


def holds(pid, path):
    """Whether process `pid` has `path` open (its serial port is open)."""
    fd_dir = f"/proc/{pid}/fd"
    try:
        fds = os.listdir(fd_dir)
    except OSError:
        return False  # gone
    for fd in fds:
        try:
            if os.readlink(os.path.join(fd_dir, fd)) == path:
                return True
        except OSError:
            pass  # closed while we looked
    return False


def lock_file(device):
    """Where QSerialPort keeps its lock for a device under /dev."""
    return "/var/lock/LCK.." + device[len("/dev/"):].replace("/", "_")


def locked_by(device, pid):
    """Whether the device's lock file names `pid`. Only the owner counts: a lock
    of the same name may belong to another test, which got the same pty number
    as soon as this one's was freed."""
    try:
        with open(lock_file(device)) as f:
            return f.readline().strip() == str(pid)
    except OSError:
        return False


def cpu_seconds(pid):
    """User and system CPU of process `pid` so far."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
