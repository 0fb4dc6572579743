# SPDX-License-Identifier: MIT
"""Shared parts of the benchmark scripts: the virtual counter, the program under
test as a process under X, and figures read from /proc.

Every script here runs under an X server of its own (scripts/with-xvfb) and
finds the binaries in a build directory (--build, default build-bench)."""

import json
import os
import socket
import statistics
import subprocess
import sys
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import program_harness  # noqa: E402
from program_harness import cpu_seconds, holds as holds_device  # noqa: E402,F401
from window_layout import START_BUTTON  # noqa: E402



def under_xvfb():
    """Runs this script again under a private X server (scripts/with-xvfb),
    once: the programs measured need a display of their own."""
    if "FREQCOUNTER_BENCH_X" not in os.environ:
        os.environ["FREQCOUNTER_BENCH_X"] = "1"
        os.execv(os.path.join(ROOT, "scripts", "with-xvfb"),
                 ["with-xvfb", sys.executable, *sys.argv])


def binary(build, path):
    full = os.path.join(build, path)
    if not os.access(full, os.X_OK):
        raise SystemExit(f"{full} is missing: build it first (make bench builds everything)")
    return full


def monotonic_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC)


class Sim:
    """freqcounter-sim on a pseudo-terminal of its own."""

    def __init__(self, build, *args, trace=None):
        cmd = [binary(build, "tools/freqcounter-sim"), *args]
        if trace:
            cmd += ["--trace", trace]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.device = self.proc.stdout.readline().strip()
        if not self.device.startswith("/dev/"):
            err = self.proc.stderr.read()
            raise SystemExit(f"freqcounter-sim did not start: {self.device!r} {err}")

    def stop(self):
        program_harness.stop(self.proc, 10)

    def wait(self, timeout=None):
        return self.proc.wait(timeout)


def read_trace(path):
    """[(count or None, hex bytes, ns)] of the frames the sim wrote."""
    frames = []
    with open(path) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            count, hexbytes, ns = line.split(" ", 2) if line.count(" ") >= 2 else (None, "", "0")
            frames.append((None if count == "-" else int(count), hexbytes, int(ns)))
    return frames


def window_ids(name):
    out = subprocess.run(["xdotool", "search", "--name", name], capture_output=True, text=True)
    return [int(w) for w in out.stdout.split()]


def is_viewable(window):
    out = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True)
    return "Map State: IsViewable" in out.stdout


class Program:
    """A window program started with COM1 pointing at `device`."""

    def __init__(self, cmd, device, title, env=None):
        self.title = title
        e = dict(os.environ)
        e["FREQCOUNTER_COM1"] = device
        e.update(env or {})
        self.started_ns = monotonic_ns()
        self.proc = subprocess.Popen(cmd, env=e, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self.pid = self.proc.pid
        self.window = None

    def wait_mapped(self, timeout=30.0):
        """Polls until the window is mapped; returns seconds since the start."""
        limit = time.monotonic() + timeout
        while time.monotonic() < limit:
            if self.proc.poll() is not None:
                raise SystemExit(f"{self.title}: exited with {self.proc.returncode}: "
                                 f"{self.proc.stderr.read()}")
            for w in window_ids(f"^{self.title}$"):
                if is_viewable(w):
                    self.window = w
                    return (monotonic_ns() - self.started_ns) / 1e9
            time.sleep(0.002)
        raise SystemExit(f"{self.title}: no window after {timeout} s")

    def click_start(self):
        x, y = START_BUTTON
        subprocess.run(["xdotool", "mousemove", "--window", str(self.window), str(x), str(y),
                        "click", "1"], check=True)
        self.running = not getattr(self, "running", False)

    def stop(self):
        # STOP first: a program ended by a signal leaves its lock file behind.
        if self.proc.poll() is None and getattr(self, "running", False):
            self.click_start()
            time.sleep(0.2)
        program_harness.stop(self.proc, 10)
        return self.proc.returncode


def wait_for(condition, timeout, what):
    """The harness's wait, ending the run with its message on a timeout."""
    try:
        program_harness.wait_for(condition, what, timeout, interval=0.01)
    except TimeoutError as error:
        raise SystemExit(str(error)) from None


def memory_kib(pid):
    """(RSS, peak RSS, USS) in KiB. USS: pages no other process shares."""
    status = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            status[key] = value
    rollup = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 2 and parts[0].endswith(":") and parts[1].isdigit():
                rollup[parts[0][:-1]] = int(parts[1])
    uss = rollup.get("Private_Clean", 0) + rollup.get("Private_Dirty", 0)
    return int(status["VmRSS"].split()[0]), int(status["VmHWM"].split()[0]), uss


def median_spread(values):
    """(median, min, max, sample stdev)."""
    return (statistics.median(values), min(values), max(values),
            statistics.stdev(values) if len(values) > 1 else 0.0)


def percentile(sorted_values, p):
    if not sorted_values:
        return float("nan")
    k = (len(sorted_values) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(sorted_values) - 1)
    return sorted_values[lo] + (sorted_values[hi] - sorted_values[lo]) * (k - lo)


def cpu_ns(pid):
    """CPU time of all live threads of a process, in ns (the scheduler's own
    count, finer than the clock ticks of /proc/PID/stat)."""
    total = 0
    task_dir = f"/proc/{pid}/task"
    for tid in os.listdir(task_dir):
        try:
            with open(f"{task_dir}/{tid}/schedstat") as f:
                total += int(f.read().split()[0])
        except OSError:
            pass
    return total


def machine():
    """One line naming this machine, for the figures' captions."""
    model = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    release = os.uname().release
    return f"{model}, {os.cpu_count()} CPUs, Linux {release}"


def distinct_counts(n, seed=1):
    """n different valid counts in a repeatable order, so that every reading
    shown names the one frame it came from."""
    import random
    return random.Random(seed).sample(range(1, 999_999), n)


class Probe:
    """freqcounter-readout-probe: the real window on `device`, with timestamps."""

    def __init__(self, build, device, env=None, start_after_ms=0):
        e = dict(os.environ)
        e.update(env or {})
        self.proc = subprocess.Popen([binary(build, "bench/freqcounter-readout-probe"), device,
                                      str(int(start_after_ms))],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=e)
        line = self.proc.stderr.readline()
        while line and "probe: running" not in line:
            line = self.proc.stderr.readline()
        if not line:
            raise SystemExit(f"the readout probe did not start: {self.proc.wait()}")

    def finish(self):
        """Ends the probe; returns its records as (kind, ns, field, text)."""
        out, _ = self.proc.communicate(timeout=60)
        records = []
        for line in out.splitlines():
            parts = line.split(" ", 3)
            kind, ns = parts[0], int(parts[1])
            field = parts[2] if len(parts) > 2 and kind != "failure" else ""
            text = parts[3] if len(parts) > 3 else ""
            if kind == "failure":
                text = " ".join(parts[2:])
            elif kind == "text" and len(parts) == 3:
                text = ""
            records.append((kind, ns, field, text))
        return records


def match_readings(frames, records):
    """Matches each frequency shown with the frame it came from.

    Returns a dict: latencies_ms (frame's last byte written -> Text1 set),
    paint_ms (-> Text1 next painted), wrong (readings that no frame sent, in
    order: misaligned bytes, HELLO for a valid count), missed (frames never
    shown), failures, ticks (timestamps of Timer1)."""
    sent = [(c, ns) for c, _, ns in frames if c is not None]
    index = {c: i for i, (c, _) in enumerate(sent)}
    latencies, paints, wrong, wrong_at = [], [], [], []
    failures = [(r[1], r[3]) for r in records if r[0] == "failure"]
    ticks = [r[1] for r in records if r[0] == "tick"]
    last = -1
    pending = None  # (sent ns) of the reading whose paint is awaited
    shown = 0
    for kind, ns, field, text in records:
        if kind == "paint" and field == "Text1" and pending is not None:
            paints.append((ns - pending) / 1e6)
            pending = None
        if kind != "text" or field != "Text1":
            continue
        pending = None
        i = index.get(int(text)) if text.isdigit() else None
        if i is None or i <= last or sent[i][1] > ns:
            wrong.append(text if text else "HELLO")
            wrong_at.append((ns - sent[0][1]) / 1e9 if sent else 0.0)
            continue
        last = i
        shown += 1
        latencies.append((ns - sent[i][1]) / 1e6)
        pending = sent[i][1]
    return {"latencies_ms": latencies, "paint_ms": paints, "wrong": wrong, "wrong_at": wrong_at,
            "missed": len(sent) - shown, "sent": len(sent), "failures": failures,
            "ticks": ticks}


def tick_coverage(frames, records, margin_ns=2_000_000):
    """Of the ticks after START that had a new whole frame to show (one whose
    last byte was sent since the previous tick, more than `margin_ns` before
    this one), how many showed a reading. Returns (ticks with a new frame,
    ticks of those that showed one)."""
    import bisect
    sent = sorted(ns for c, _, ns in frames if c is not None)
    start = next((ns for kind, ns, _, _ in records if kind == "start"), None)
    # A tick is recorded right after the window's own handler has run.
    ticks = [ns for kind, ns, _, _ in records if kind == "tick" and (start is None or ns > start)]
    changes = sorted(ns for kind, ns, field, _ in records if kind == "text" and field == "Text1")
    with_frame = showed = 0
    for prev, tick in zip(ticks, ticks[1:]):
        lo = bisect.bisect_right(sent, prev)
        hi = bisect.bisect_right(sent, tick - margin_ns)
        if hi <= lo:
            continue
        with_frame += 1
        i = bisect.bisect_right(changes, prev)
        if i < len(changes) and changes[i] <= tick:
            showed += 1
    return with_frame, showed


def private_dirty_kib(pid):
    """Pages the process wrote itself (heap, stacks, data): no library file
    backs them."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Private_Dirty:"):
                return int(line.split()[1])
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Influx:
    """influxd on a free loopback port with a private folder."""

    def __init__(self, folder):
        self.folder = folder
        self.port = free_port()
        rpc = free_port()
        self.config = os.path.join(folder, "influxdb.conf")
        with open(self.config, "w") as f:
            f.write(f"""reporting-disabled = true
bind-address = "127.0.0.1:{rpc}"
[meta]
  dir = "{folder}/meta"
[data]
  dir = "{folder}/data"
  wal-dir = "{folder}/wal"
  query-log-enabled = false
[monitor]
  store-enabled = false
[continuous_queries]
  enabled = false
[logging]
  level = "warn"
[http]
  bind-address = "127.0.0.1:{self.port}"
  log-enabled = false
""")
        self.proc = None

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def start(self):
        log = open(os.path.join(self.folder, "influxd.log"), "ab")
        self.proc = subprocess.Popen(["influxd", "-config", self.config], stdout=log, stderr=log)
        limit = time.monotonic() + 60
        while time.monotonic() < limit:
            try:
                with urllib.request.urlopen(self.url("/ping"), timeout=2) as r:
                    if r.status == 204:
                        return
            except OSError:
                time.sleep(0.05)
        raise SystemExit("influxd did not start")

    def query(self, q, db=None):
        form = {"q": q}
        if db:
            form["db"] = db
        data = urllib.parse.urlencode(form).encode()
        with urllib.request.urlopen(self.url("/query"), data=data, timeout=60) as r:
            return r.read().decode()

    def count(self, db):
        out = json.loads(self.query('SELECT count("count") FROM "freqcounter"', db))
        try:
            return out["results"][0]["series"][0]["values"][0][1]
        except (KeyError, IndexError):
            return 0

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(30)
