#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Plots a freqcounter-log run: the readings over time, and the deviations of
its stability report with their confidence intervals as error bars.

Usage: plot-allan-deviation.py LOG.csv REPORT OUTPUT.png [DEVIATION...]

REPORT is the report as freqcounter-log prints it with --report-format csv or
--report-format json (told apart by its first character). DEVIATION: which to
draw, oadev (the default), adev, mdev, tdev, hdev, ohdev, totdev.
"""
import csv
import datetime
import json
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def read_log(path):
    """The valid readings and their times; a gap row (the device away, or
    the start of a run appended to the file) as a NaN, where the line breaks."""
    times, hz = [], []
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            if row.get("valid") == "true":
                times.append(datetime.datetime.fromisoformat(row["time"]))
                hz.append(int(row["frequency_hz"]))
            elif row.get("valid") == "gap" and hz:
                times.append(datetime.datetime.fromisoformat(row["time"]))
                hz.append(math.nan)
    return times, hz


def read_report(path):
    """{deviation: [(tau_s, value_hz, low_hz, high_hz, terms, noise)]}, f0."""
    with open(path) as f:
        text = f.read()
    points = {}
    if text.lstrip().startswith("{"):
        report = json.loads(text)
        f0 = report["f0_hz"]
        for name, series in report["deviations"].items():
            points[name] = [(p["tau_s"], p["value"] * f0, p["low"] * f0, p["high"] * f0,
                             p["terms"], p["noise"]) for p in series]
        return points, f0
    f0 = None
    for row in csv.DictReader(text.splitlines()):
        value, value_hz = float(row["value"]), float(row["value_hz"])
        if f0 is None and value > 0 and row["deviation"] != "tdev":
            f0 = value_hz / value
        points.setdefault(row["deviation"], []).append(
            (float(row["tau_s"]), value_hz, float(row["low_hz"]), float(row["high_hz"]),
             int(row["terms"]), row["noise"]))
    return points, f0


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    log, report, output = sys.argv[1:4]
    wanted = sys.argv[4:] or ["oadev"]
    times, hz = read_log(log)
    points, f0 = read_report(report)
    if not times or not any(points.get(name) for name in wanted):
        sys.exit("plot-allan-deviation: no readings, or none of " + ", ".join(wanted) +
                 " in the report")

    figure, (top, bottom) = plt.subplots(2, 1, figsize=(7, 7.5), layout="constrained")
    start = times[0]
    top.plot([(t - start).total_seconds() for t in times], hz, lw=0.6, color="tab:green")
    top.set_xlabel("time since start (s)")
    top.set_ylabel("frequency (Hz)")
    readings = sum(1 for value in hz if not math.isnan(value))
    top.set_title(f"{readings} readings, f0 {f0:.3f} Hz")
    top.ticklabel_format(axis="y", useOffset=False, style="plain")
    top.grid(True, alpha=0.3)

    for name in wanted:
        rows = points.get(name, [])
        if not rows:
            continue
        tau = [r[0] for r in rows]
        value = [r[1] for r in rows]
        below = [r[1] - r[2] for r in rows]
        above = [r[3] - r[1] for r in rows]
        bottom.errorbar(tau, value, yerr=[below, above], fmt="o-", ms=3, capsize=2,
                        label=name.upper())
    bottom.set_xscale("log")
    bottom.set_yscale("log")
    bottom.set_xlabel("averaging time tau (s)")
    bottom.set_ylabel("deviation (Hz)")
    if f0:
        right = bottom.secondary_yaxis("right", functions=(lambda y: y / f0, lambda f: f * f0))
        right.set_ylabel("fractional")
    bottom.grid(True, which="both", alpha=0.3)
    bottom.legend()
    bottom.set_title("stability, with the confidence interval of each point")
    figure.savefig(output, dpi=100)


if __name__ == "__main__":
    main()
