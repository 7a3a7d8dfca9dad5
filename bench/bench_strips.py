#!/usr/bin/env python3
"""Benchmark of window_residuals.strips against one console run, on generated survey-like sets
(the compact layout of generate_survey.py: UTM-sized coordinates in random order, about ten
samples a window of dx = dy = 15).

For each size it times, in turn and each in a fresh folder, one run of the program with piped
answers and one run of the strips on a local cluster of --workers processes (in a process of its
own, the cluster made and closed as the command line does), and prints for each: the wall time;
for the strips also the wall time without Python's and the cluster's start and end, the client's
processor time and its share of the wall time, the wall and client time of each part (reading
in.dat and telling its lines, the strips' windows with their records' lengths, writing the
records at their offsets, replacing the results), the largest worker's peak memory and the
client's; for the console run its peak memory. The three files of both are held against each
other by their SHA-256 and removed after each run, so that the disk holds one set at a time.

    cmake --preset release && cmake --build --preset release
    /usr/bin/python3 bench/bench_strips.py --samples 10000000 100000000 --workers 12

The sets are written once into --scratch (about 29 bytes a sample) and kept there for later runs.
"""
import argparse
import hashlib
import json
import logging
import multiprocessing
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(ROOT / "build" / "release" / "python"))  # the package with its library, as built
from window_residuals import strips  # noqa: E402

NAMES = ("statistics.dat", "out.dat", "out.spr")
DENSITY = 10.0 / (30.0 * 30.0)  # as generate_survey.py: ten samples in a window of 2dx by 2dy
CHUNK = 1_000_000


def _chunk(arguments):
    """The lines of one chunk of the survey: its own generator, so chunks can be made side by side."""
    seed, count, side = arguments
    rng = np.random.default_rng(seed)
    x, y = rng.uniform(0.0, side, count), rng.uniform(0.0, side, count)
    z = 600.0 + 0.01 * x - 0.02 * y + 25.0 * np.sin(x / 700.0) * np.cos(y / 900.0) + rng.normal(0.0, 1.5, count)
    values = np.stack([x + 400000.0, y + 7500000.0, z], axis=1).ravel().tolist()
    return (("%.2f %.2f %.3f\n" * count) % tuple(values)).encode()


def survey(path, samples):
    """Writes a compact survey of `samples` samples to `path`, unless it is there already."""
    if path.exists():
        return
    side = (samples / DENSITY) ** 0.5
    parts = [(seed, min(CHUNK, samples - start), side) for seed, start in enumerate(range(0, samples, CHUNK))]
    partial = path.with_suffix(".partial")
    with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool, open(partial, "wb") as out:
        for text in pool.imap(_chunk, parts):
            out.write(text)
    partial.rename(path)


def digests(folder):
    """The SHA-256 of each result file, which is then removed."""
    result = {}
    for name in NAMES:
        digest = hashlib.sha256()
        with open(folder / name, "rb") as file:
            while block := file.read(1 << 24):
                digest.update(block)
        result[name] = digest.hexdigest()
        (folder / name).unlink()
    return result


def measured(program, peaks):
    """The program run by /usr/bin/time, which appends its peak (KiB) to `peaks`: a small process
    that starts it, so the peak is the program's own."""
    return ["/usr/bin/time", "-a", "-o", str(peaks), "-f", "%M", program]


def largest_peak(peaks):
    """The largest peak in MiB that the runs appended to `peaks`, which is then removed."""
    values = [int(line) for line in peaks.read_text().split() if line.isdigit()]
    peaks.unlink()
    return max(values) / 1024


def console_run(program, in_dat, folder):
    """Wall seconds and peak MiB of one console run."""
    folder.mkdir()
    (folder / "in.dat").symlink_to(in_dat)
    peaks = folder.parent / f"{folder.name}.peaks"
    os.sync()
    start = time.perf_counter()
    done = subprocess.run(measured(program, peaks), cwd=folder, input=b"15\n15\n", stdout=subprocess.DEVNULL)
    wall = time.perf_counter() - start
    if done.returncode != 0:
        raise SystemExit(f"the console run failed with status {done.returncode}")
    return {"wall": wall, "peak": largest_peak(peaks)}


class _Parts(logging.Handler):
    """Collects the wall and client seconds that run_strips logs for each of its parts."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.parts = {}

    def emit(self, record):
        name, wall, client = record.getMessage().split()
        self.parts[name] = (float(wall), float(client))


def _worker_peak():
    import resource
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def strips_run(in_dat, folder, workers):
    """One run of the strips in a process of its own, as the command line runs: its workers are
    started from a small process, so that their peaks are their own. Returns its figures."""
    folder.mkdir()
    (folder / "in.dat").symlink_to(in_dat)
    os.sync()
    start = time.perf_counter()
    done = subprocess.run([sys.executable, __file__, "--one-run", str(folder), str(workers)],
                          stdout=subprocess.PIPE, check=True)
    figures = json.loads(done.stdout.decode().splitlines()[-1])
    figures["wall"] = time.perf_counter() - start
    return figures


def one_run(folder, workers):
    """The strips on a local cluster of its own, made and closed as the command line does; prints
    the figures as a line of JSON."""
    from distributed import Client
    import resource
    folder = pathlib.Path(folder)
    handler = _Parts()
    log = logging.getLogger("window_residuals.strips")
    log.addHandler(handler)
    log.setLevel(logging.DEBUG)
    with open(os.devnull, "w") as console, strips.local_cluster(int(workers)) as cluster:
        begun, client_start = time.perf_counter(), time.process_time()
        status = strips.run_strips(folder / "in.dat", "15", "15", scheduler=cluster.scheduler_address,
                                   folder=folder, console=console)
        run_wall, client = time.perf_counter() - begun, time.process_time() - client_start
        with Client(cluster) as client_of_peaks:
            worker_peaks = list(client_of_peaks.run(_worker_peak).values())
    if status != 0:
        raise SystemExit(f"the strips' run failed with status {status}")
    print(json.dumps({"run": run_wall, "client": client, "parts": handler.parts, "worker_peak": max(worker_peaks),
                      "client_peak": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024}))


def spread(values, form="{:.2f}"):
    return (form + " ({} to {})").format(statistics.median(values), form.format(min(values)),
                                         form.format(max(values)))


def main():
    if sys.argv[1:2] == ["--one-run"]:
        return one_run(*sys.argv[2:4])
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--samples", type=int, nargs="+", default=[10_000_000])
    parser.add_argument("--workers", type=int, default=12)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--program", default=str(ROOT / "build" / "release" / "window-residuals"))
    parser.add_argument("--scratch", default="/tmp/window-residuals-bench-strips")
    options = parser.parse_args()
    scratch = pathlib.Path(options.scratch)
    scratch.mkdir(parents=True, exist_ok=True)
    for samples in options.samples:
        in_dat = scratch / f"survey-{samples}.dat"
        survey(in_dat, samples)
        print(f"== {samples:,} samples, {in_dat.stat().st_size / 1e9:.2f} GB of in.dat, {options.workers} workers")
        console, cluster = [], []
        for k in range(options.runs):
            for kind in ("console", "strips"):
                folder = scratch / f"{kind}-{samples}-{k}"
                shutil.rmtree(folder, ignore_errors=True)
                if kind == "console":
                    console.append(console_run(options.program, in_dat, folder))
                    expected = digests(folder)
                else:
                    cluster.append(strips_run(in_dat, folder, options.workers))
                    if digests(folder) != expected:
                        raise SystemExit("the strips' files differ from the console run's")
                shutil.rmtree(folder)
            c, s = console[-1], cluster[-1]
            print(f"run {k + 1}: console {c['wall']:.2f} s, strips {s['wall']:.2f} s (run {s['run']:.2f} s, client "
                  f"{s['client']:.2f} s), " + ", ".join(f"{name} {wall:.2f} s / client {cpu:.2f} s"
                                                         for name, (wall, cpu) in s["parts"].items()))
        print("console run:   wall s", spread([c["wall"] for c in console]),
              "| peak MiB", spread([c["peak"] for c in console], "{:.0f}"))
        print("strips:        wall s", spread([s["wall"] for s in cluster]),
              "| without Python's and the cluster's start and end", spread([s["run"] for s in cluster]))
        print("client:        cpu s", spread([s["client"] for s in cluster]),
              "| share of the run's wall time", spread([s["client"] / s["run"] for s in cluster]))
        for name in cluster[0]["parts"]:
            print(f"  {name:12s} wall s", spread([s["parts"][name][0] for s in cluster]),
                  "| client cpu s", spread([s["parts"][name][1] for s in cluster]))
        print("largest worker's peak MiB", spread([s["worker_peak"] for s in cluster], "{:.0f}"),
              "| client's peak MiB", spread([s["client_peak"] for s in cluster], "{:.0f}"))
        print("ratio strips / console, pair by pair", spread([s["wall"] / c["wall"] for s, c in zip(cluster, console)]))


if __name__ == "__main__":
    main()
