#!/usr/bin/env python3
"""Times window_residuals.run() on a generated compact survey against one console run of the
program on the same in.dat, in turn, each in a fresh folder, and prints medians, ranges and the
ratio of each pair. run() is timed whole: writing in.dat, the program's run, reading its records.

Usage: bench_package.py [--samples N] [--pairs P] [--program PATH]
Needs Debian's python3-numpy; run from the source tree after building the release preset.
"""
import argparse
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np

SOURCE = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(SOURCE / "python"))
import window_residuals  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=1_000_000)
    parser.add_argument("--pairs", type=int, default=7)
    parser.add_argument("--program", default=str(SOURCE / "build" / "release" / "window-residuals"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as scratch:
        in_dat = Path(scratch) / "in.dat"
        subprocess.run([sys.executable, str(SOURCE / "bench" / "generate_survey.py"), str(args.samples),
                        str(in_dat)], check=True)
        x, y, z = np.loadtxt(in_dat, dtype=np.float64).T
        console, package, ratios = [], [], []
        for pair in range(args.pairs + 1):  # the first pair warms the caches and is not counted
            folder = Path(scratch) / f"console-{pair}"
            folder.mkdir()
            (folder / "in.dat").write_bytes(in_dat.read_bytes())
            start = time.perf_counter()
            subprocess.run([args.program], cwd=folder, input=b"15\n15\n", check=True, stdout=subprocess.DEVNULL)
            console_seconds = time.perf_counter() - start
            start = time.perf_counter()
            window_residuals.run(x, y, z, 15.0, 15.0, program=args.program)
            package_seconds = time.perf_counter() - start
            if pair > 0:
                console.append(console_seconds)
                package.append(package_seconds)
                ratios.append(package_seconds / console_seconds)

    def figure(values):
        return f"{statistics.median(values):.3f} ({min(values):.3f} to {max(values):.3f})"
    print(f"{args.samples} samples, dx = dy = 15, {args.pairs} pairs in turn")
    print(f"console program: {figure(console)} s")
    print(f"run():           {figure(package)} s")
    print(f"run() / console: {figure(ratios)}")


if __name__ == "__main__":
    main()
