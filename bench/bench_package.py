#!/usr/bin/env python3
"""Times window_residuals.run() on a generated compact survey against one console run of the
program on the same in.dat, in turn, and prints medians, ranges and the ratio of each pair; with
the memory run() adds to its process beyond the input arrays, and how often it asks
is_cancelled and how soon a cancel ends it.

The console program is timed whole, in a fresh folder (reading in.dat, writing the three files);
run() is timed as a call, in a fresh Python process of its own that holds the survey's float64
arrays, whose peak resident memory is set back just before the call (Linux's clear_refs), so that
the peak it reaches is the call's alone.

Usage: bench_package.py [--samples N] [--pairs P] [--program PATH] [--package DIR]
Needs Debian's python3-numpy; run from the source tree after building the release preset.
"""
import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

SOURCE = Path(__file__).resolve().parents[1]

# Run in a process of its own: times run() and measures the peak it adds, and a cancel.
CHILD = r"""
import json, sys, threading, time
sys.path.insert(0, sys.argv[1])
import numpy as np
import window_residuals

def status(field):
    for line in open("/proc/self/status"):
        if line.startswith(field):
            return int(line.split()[1]) * 1024

x, y, z = (np.load(sys.argv[2] + name + ".npy") for name in "xyz")
asks = []
def is_cancelled():
    asks.append(time.perf_counter())
    return False
open("/proc/self/clear_refs", "w").write("5")  # the peak from here on
before = status("VmRSS:")
start = time.perf_counter()
result = window_residuals.run(x, y, z, 15.0, 15.0, is_cancelled=is_cancelled)
seconds = time.perf_counter() - start
added = status("VmHWM:") - before
gaps = np.diff([start] + asks + [start + seconds])

stop = threading.Event()
def cancel_later():
    time.sleep(seconds / 2)
    stop.set()
    stop.at = time.perf_counter()
threading.Thread(target=cancel_later).start()
try:
    window_residuals.run(x, y, z, 15.0, 15.0, is_cancelled=stop.is_set)
    late = float("nan")
except window_residuals.Cancelled:
    late = time.perf_counter() - stop.at
print(json.dumps({"seconds": seconds, "added": added, "longest_gap": float(gaps.max()), "asks": len(asks),
                  "cancel": late}))
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=1_000_000)
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--program", default=str(SOURCE / "build" / "release" / "window-residuals"))
    parser.add_argument("--package", default=str(SOURCE / "build" / "release" / "python"),
                        help="the folder that holds the built package window_residuals")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        in_dat = Path(scratch) / "in.dat"
        subprocess.run([sys.executable, str(SOURCE / "bench" / "generate_survey.py"), str(args.samples),
                        str(in_dat)], check=True)
        for name, column in zip("xyz", np.loadtxt(in_dat, dtype=np.float64).T):
            np.save(Path(scratch) / f"{name}.npy", column)
        console, package, ratios, measured = [], [], [], []
        for pair in range(args.pairs + 1):  # the first pair warms the caches and is not counted
            folder = Path(scratch) / f"console-{pair}"
            folder.mkdir()
            (folder / "in.dat").write_bytes(in_dat.read_bytes())
            start = time.perf_counter()
            subprocess.run([args.program], cwd=folder, input=b"15\n15\n", check=True, stdout=subprocess.DEVNULL)
            console_seconds = time.perf_counter() - start
            child = subprocess.run([sys.executable, "-c", CHILD, args.package, f"{scratch}/"], check=True,
                                   capture_output=True, text=True)
            figures = json.loads(child.stdout)
            if pair > 0:
                console.append(console_seconds)
                package.append(figures["seconds"])
                ratios.append(figures["seconds"] / console_seconds)
                measured.append(figures)

    def figure(values, form="%.3f"):
        return f"{form % statistics.median(values)} ({form % min(values)} to {form % max(values)})"
    print(f"{args.samples} samples, dx = dy = 15, {args.pairs} pairs in turn")
    print(f"console program, whole run: {figure(console)} s")
    print(f"run(), the call:            {figure(package)} s")
    print(f"run() / console:            {figure(ratios)}")
    print(f"added to the peak:          {figure([m['added'] / args.samples for m in measured], '%.1f')} bytes a sample")
    print(f"is_cancelled asked:         {figure([m['asks'] for m in measured], '%d')} times, the longest gap"
          f" {figure([m['longest_gap'] for m in measured])} s")
    print(f"a cancel ended the call in: {figure([m['cancel'] for m in measured])} s")


if __name__ == "__main__":
    main()
