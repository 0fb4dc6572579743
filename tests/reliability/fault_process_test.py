# SPDX-License-Identifier: MIT
"""Faults of the real freqcounter program, run as a process on the X server of
scripts/with-xvfb: a port that is missing, already in use (by another
freqcounter, or by another serial program's UUCP lock file or flock), or not
permitted, a device that vanishes while running, and a start with standard error
closed.

Each case: START on COM1, then exactly one clear message (the box and one line
on standard error), the device let go, no lock file left, next to no CPU while
the box is up, and a non-zero exit status once the box is dismissed.

stop-signals: SIGINT and, a millisecond later, SIGTERM, ten times over: each
time the program ends once, with status 0, its port closed.

Usage: fault_process_test.py FREQCOUNTER FREQCOUNTER_SIM CASE
CASE: missing, in-use, uucp-lock, flock, permission, vanish, closed-stderr,
stop-signals. The holder of uucp-lock and flock is $FREQCOUNTER_DEVICE_HOLDER."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from program_harness import (IDLE_CPU_LIMIT, WAIT_LIMIT, cpu_seconds, holds,  # noqa: E402
                             lock_file, locked_by, stop, wait_for)
from window_layout import START_BUTTON  # noqa: E402

MAIN_TITLE = "Frequency Counter"
FAILURE_TITLE = "Frequency Counter - Error"
NOBODY = 65534


def fail(message):
    print(f"FAIL: {message}", flush=True)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def windows(title):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                         capture_output=True, text=True)
    return out.stdout.split()


class Started:
    """Processes this test started, all ended at the end."""

    def __init__(self):
        self.procs = []

    def add(self, proc):
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            stop(proc)


def start_program(started, binary, device, as_nobody=False, stderr_path=None, closed=()):
    env = dict(os.environ, FREQCOUNTER_COM1=device, FREQCOUNTER_COM2=device + ".none",
               LC_ALL="C.UTF-8")

    def preexec():
        for fd in closed:
            os.close(fd)
        if as_nobody:
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
    if as_nobody:
        env["HOME"] = "/tmp"
        env.pop("XAUTHORITY", None)
    err = open(stderr_path, "w")
    before = set(windows(MAIN_TITLE))
    proc = started.add(subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=err,
                                        preexec_fn=preexec))
    err.close()
    window = wait_for(lambda: (set(windows(MAIN_TITLE)) - before) or
                      (proc.poll() is not None and fail(f"exited with {proc.returncode}")),
                      "the main window")
    return proc, window.pop()


def click_start(window):
    subprocess.run(["xdotool", "mousemove", "--window", window, *map(str, START_BUTTON),
                    "click", "1"], check=True)


def reachable_copy(binary, folder):
    """The program copied where user nobody can run it: the checkout may lie
    under a folder that only its owner may enter (/root, mktemp -d)."""
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, os.path.basename(binary))
    shutil.copy2(binary, copy)
    os.chmod(copy, 0o755)
    return copy


class Holder:
    """Another serial program holding the device (tests/support/device_holder)."""

    def __init__(self, started, mode, device):
        args = [os.environ["FREQCOUNTER_DEVICE_HOLDER"], mode, device]
        if mode == "uucp":
            args.append(lock_file(device))
        self.proc = started.add(subprocess.Popen(args, stdin=subprocess.PIPE,
                                                 stdout=subprocess.PIPE, text=True))
        check(self.proc.stdout.readline() == "ready\n", f"device_holder {mode} did not start")
        self.pid = self.proc.pid

    def stop(self):
        self.proc.stdin.close()
        check(self.proc.wait(WAIT_LIMIT) == 0, "device_holder did not end cleanly")


def stop_signals(started, binary, sim_binary):
    """SIGINT, then SIGTERM a millisecond later, while the first is handled."""
    sim = started.add(subprocess.Popen([sim_binary, "--rate", "10"],
                                       stdout=subprocess.PIPE, text=True))
    device = sim.stdout.readline().strip()
    temp = tempfile.mkdtemp(prefix="freqcounter-signals-")
    try:
        for run in range(10):
            proc, window = start_program(started, binary, device,
                                         stderr_path=os.path.join(temp, "stderr"))
            click_start(window)
            wait_for(lambda: holds(proc.pid, device), "the program to take the port")
            proc.send_signal(signal.SIGINT)
            time.sleep(0.001)
            proc.send_signal(signal.SIGTERM)
            wait_for(lambda: proc.poll() is not None, "the program to end")
            check(proc.returncode == 0,
                  f"run {run}: exit status {proc.returncode} after SIGINT and SIGTERM")
            check(not locked_by(device, proc.pid), f"run {run}: the port's lock was left")
        print("stop-signals: 10 runs, each ended once with status 0", flush=True)
    finally:
        shutil.rmtree(temp, ignore_errors=True)


def dismiss(box):
    # No window manager: give the box the keyboard focus directly.
    subprocess.run(["xdotool", "windowfocus", "--sync", box], check=False)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def main():
    if len(sys.argv) != 4:
        fail(__doc__)
    binary, sim_binary, case = sys.argv[1:]
    started = Started()
    if case == "stop-signals":
        try:
            stop_signals(started, binary, sim_binary)
        finally:
            started.close()
        print("PASS", flush=True)
        return
    temp = tempfile.mkdtemp(prefix="freqcounter-fault-")
    stderr_path = os.path.join(temp, "stderr")
    try:
        device = os.path.join(temp, "ttyNONE")
        expected_cause = "no such device. Is the counter connected?"
        sim = None
        holder = None
        closed = ()
        if case not in ("missing", "closed-stderr"):
            sim = started.add(subprocess.Popen([sim_binary, "--rate", "10"],
                                               stdout=subprocess.PIPE, text=True))
            device = sim.stdout.readline().strip()
            check(device.startswith("/dev/"), f"freqcounter-sim gave no device: {device!r}")
        as_nobody = False
        if case == "in-use":
            holder, holder_window = start_program(started, binary, device,
                                                  stderr_path=os.path.join(temp, "holder"))
            click_start(holder_window)
            wait_for(lambda: holds(holder.pid, device), "the first program to take the port")
            expected_cause = (f"the device is already in use by another program "
                              f"(PID {holder.pid}, freqcounter).")
        elif case in ("uucp-lock", "flock"):
            holder = Holder(started, case.split("-")[0], device)
            expected_cause = (f"the device is already in use by another program "
                              f"(PID {holder.pid}, device_holder).")
        elif case == "permission":
            os.chmod(device, 0)
            as_nobody = os.geteuid() == 0  # root opens anything
            expected_cause = "permission denied."
        elif case == "closed-stderr":
            # 2>&-, as some launchers and daemons start programs: the display's
            # connection must not take standard error's number, or Qt's own
            # warnings would go into it.
            closed = (2,)
        elif case not in ("vanish", "missing"):
            fail(f"unknown case {case}")

        program = reachable_copy(binary, temp) if as_nobody else binary
        proc, window = start_program(started, program, device, as_nobody, stderr_path, closed)
        click_start(window)
        if case == "vanish":
            wait_for(lambda: holds(proc.pid, device), "the program to take the port")
            time.sleep(0.5)  # a few readings
            lost_at = time.monotonic()
            sim.kill()  # the counter's end goes away at once, as an unplugged adapter
            sim.wait()
            expected_cause = None
        else:
            lost_at = time.monotonic()

        # Polled finely: the time to the box is measured with it.
        box = wait_for(lambda: windows(FAILURE_TITLE), "the failure box", interval=0.005)[0]
        report_ms = (time.monotonic() - lost_at) * 1000
        print(f"{case}: message box after {report_ms:.0f} ms", flush=True)
        if case == "vanish":
            check(report_ms <= 1000, f"the loss was reported after {report_ms:.0f} ms, not within 1 s")
        check(proc.poll() is None, "the program ended before the user saw the report")
        wait_for(lambda: not holds(proc.pid, device), "the program to let go of the device", 2)
        check(not locked_by(device, proc.pid), f"lock file {lock_file(device)} left behind")

        time.sleep(0.3)  # the box finishes drawing
        before = cpu_seconds(proc.pid)
        time.sleep(1.0)
        spent = cpu_seconds(proc.pid) - before
        print(f"{case}: {spent * 1000:.0f} ms CPU in the second under the box", flush=True)
        check(spent < IDLE_CPU_LIMIT, f"{spent:.2f} s of CPU in one idle second: something spins")
        check(len(windows(FAILURE_TITLE)) == 1, "more than one failure box")

        dismiss(box)
        wait_for(lambda: proc.poll() is not None, "the program to end after the box")
        check(proc.returncode not in (0, None), f"exit status {proc.returncode} after a failure")

        with open(stderr_path) as f:
            lines = [line for line in f.read().splitlines()
                     if line.startswith("freqcounter:")]
        if closed:
            check(not lines, f"a message reached the closed standard error: {lines}")
            print(f"{case}: window, box and exit status {proc.returncode}", flush=True)
            return
        check(len(lines) == 1, f"expected one message on standard error, got {lines}")
        message = lines[0]
        if expected_cause:
            expected = f"freqcounter: Cannot open COM1 ({device}): {expected_cause}"
            check(message.startswith(expected), f"message {message!r}, expected {expected!r}...")
        else:
            check(message.startswith(f"freqcounter: Lost the connection to COM1 ({device}): "),
                  f"message {message!r}")
        check(not locked_by(device, proc.pid), "lock file left after the exit")
        print(f"{case}: exit status {proc.returncode}; {message}", flush=True)
        if case == "in-use":
            check(holder.poll() is None and holds(holder.pid, device),
                  "the failed second start disturbed the program holding the port")
            check(locked_by(device, holder.pid), "the failed second start took the holder's lock")
            click_start(holder_window)  # STOP: the holder lets go and removes its lock
            wait_for(lambda: not locked_by(device, holder.pid), "the holder's lock to go")
        if case in ("uucp-lock", "flock"):
            check(holder.proc.poll() is None, "the failed start ended the other program")
            if case == "uucp-lock":
                with open(lock_file(device)) as f:
                    check(f.read() == f"{holder.pid:10d}\n",
                          "the other program's lock file was changed")
            holder.stop()
    finally:
        started.close()
        shutil.rmtree(temp, ignore_errors=True)
    print("PASS", flush=True)


if __name__ == "__main__":
    try:
        main()
    except TimeoutError as error:
        fail(str(error))
