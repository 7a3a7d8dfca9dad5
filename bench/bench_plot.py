#!/usr/bin/env python3
"""Benchmark of the residual map at survey scale: tools/plot_residuals.py --top on a generated
compact survey (dx = dy = 15, about ten samples a window) with spikes planted in it
(generate_survey.py --spikes). Builds nothing: run it after `cmake --preset release && cmake
--build --preset release`, with a Python that has numpy and matplotlib (Debian's /usr/bin/python3).

The set and its run are made once in the data folder. Each timed run draws the map and lists the
records of largest |residual|; every run must list exactly the spikes, largest first and equal
ones in file order, as statistics.dat holds them. Prints the wall time (median, least and most)
and the peak memory of whole runs, and whether the median is under the goal."""
import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
GOAL_SECONDS = 10.0


def spikes_as_listed(folder):
    """The spikes' records as --top prints them: x y residual, largest |residual| first, equal
    ones in file order. Every sample of a generated set has a record, so line k is record k."""
    lines = {int(line) for line in (folder / "spikes.txt").read_text().split()}
    records = []
    with open(folder / "statistics.dat") as stats:
        next(stats)  # the header line
        for number, line in enumerate(stats, start=1):
            if number in lines:
                x, y, residual = line.split()[:3]
                records.append((-abs(float(residual)), number, f"{x} {y} {residual}"))
    if len(records) != len(lines):
        sys.exit(f"{folder}: not every spike has a record")
    return [text for _, _, text in sorted(records)]


def survey(args):
    folder = pathlib.Path(args.data) / f"plot-compact-{args.samples}-spikes-{args.spikes}"
    folder.mkdir(parents=True, exist_ok=True)
    if not (folder / "statistics.dat").exists():
        with open(folder / "spikes.txt", "w") as spikes:
            subprocess.run([args.python, str(HERE / "generate_survey.py"), str(args.samples),
                            str(folder / "in.dat"), "--spikes", str(args.spikes)], stdout=spikes, check=True)
        program = os.path.join(args.build, "window-residuals")
        subprocess.run([program], input="15\n15\n", cwd=folder, text=True, check=True, stdout=subprocess.DEVNULL)
    return folder


def timed_run(command, folder):
    """Wall seconds, peak MiB and standard output of one run; os.wait4 gives the child's own peak."""
    with open(folder / "top.txt", "w") as out:
        start = time.perf_counter()
        child = subprocess.Popen(command, cwd=folder, stdout=out)
        _, status, usage = os.wait4(child.pid, 0)
        child.returncode = os.waitstatus_to_exitcode(status)
        seconds = time.perf_counter() - start
    if child.returncode != 0:
        sys.exit(f"{' '.join(command)} failed in {folder}")
    return seconds, usage.ru_maxrss / 1024.0, (folder / "top.txt").read_text().splitlines()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), help="folder of the release build")
    parser.add_argument("--data", default=str(ROOT / "build" / "bench"), help="folder for the generated set")
    parser.add_argument("--samples", type=int, default=1_000_000)
    parser.add_argument("--spikes", type=int, default=40)
    parser.add_argument("--repeat", type=int, default=5, help="timed runs")
    parser.add_argument("--python", default="/usr/bin/python3", help="a Python with numpy and matplotlib")
    args = parser.parse_args()

    folder = survey(args)
    expected = spikes_as_listed(folder)
    command = [args.python, str(ROOT / "tools" / "plot_residuals.py"), "--dx", "15", "--top", str(args.spikes),
               "--units", "m", "statistics.dat", "map.png"]
    runs = []
    for _ in range(args.repeat):
        seconds, peak, lines = timed_run(command, folder)
        if lines[1:] != expected:
            sys.exit(f"--top {args.spikes} did not list the {args.spikes} spikes of {folder}")
        runs.append((seconds, peak))
    wall = [seconds for seconds, _ in runs]
    median = statistics.median(wall)
    print(f"plot_residuals.py --top {args.spikes} on {args.samples:,} samples with {args.spikes} spikes, "
          f"{args.repeat} runs: every run listed the spikes")
    print(f"wall {median:.2f} s (least {min(wall):.2f}, most {max(wall):.2f}), "
          f"peak {max(peak for _, peak in runs):.0f} MiB; "
          f"{'under' if median < GOAL_SECONDS else 'NOT under'} {GOAL_SECONDS:g} s")


if __name__ == "__main__":
    main()
