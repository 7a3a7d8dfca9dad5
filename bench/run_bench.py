#!/usr/bin/env python3
"""Benchmark of whole runs on survey-like sets of 10^4 to 10^7 samples (dx = dy = 15, about ten
samples per window). Builds nothing: run it after `cmake --build --preset release`.

For each size it prints the whole run's wall time (answers piped, best of several runs), the
time per sample, the peak memory, the shares of reading, scanning and writing measured in-process
by window-residuals-phases, and the ratio of the whole run to reading and writing alone."""
import argparse
import os
import pathlib
import subprocess
import sys
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


def run_whole(program, folder):
    # os.wait4 gives the child's own peak memory; Popen would reap the child first.
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.chdir(folder)
        read_end, write_end = os.pipe()
        os.write(write_end, b"15\n15\n")
        os.close(write_end)
        os.dup2(read_end, 0)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.execv(program, [program])
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} failed in {folder}")
    return seconds, usage.ru_maxrss / 1024.0


def run_phases(program, folder):
    output = subprocess.run([program, "15", "15"], cwd=folder, check=True, capture_output=True, text=True).stdout
    words = output.split()
    return {words[k]: float(words[k + 1]) for k in range(2, len(words) - 1, 2) if words[k] != "(indexing"}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), help="folder of the release build")
    parser.add_argument("--data", default=str(ROOT / "build" / "bench"), help="folder for the generated sets")
    parser.add_argument("--sizes", default="10000,100000,1000000,10000000")
    parser.add_argument("--repeat", type=int, default=5, help="runs per size; the best is kept")
    parser.add_argument("--outlier", action="store_true", help="sets that begin with a stray sample at 0 0")
    args = parser.parse_args()

    program = os.path.join(args.build, "window-residuals")
    phases = os.path.join(args.build, "window-residuals-phases")
    for needed in (program, phases):
        if not os.access(needed, os.X_OK):
            sys.exit(f"{needed} not found: build first with cmake --preset release && cmake --build --preset release")

    print("| samples | seconds | ns per sample | peak MiB | reading | scanning | writing | whole / (reading + writing) |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for size in (int(s) for s in args.sizes.split(",")):
        folder = pathlib.Path(args.data) / (f"{size}-outlier" if args.outlier else str(size))
        folder.mkdir(parents=True, exist_ok=True)
        in_dat = folder / "in.dat"
        if not in_dat.exists():
            generate = [sys.executable, str(HERE / "generate_survey.py"), str(size), str(in_dat)]
            subprocess.run(generate + (["--outlier"] if args.outlier else []), check=True)
        repeat = args.repeat if size < 10_000_000 else max(1, args.repeat // 2)
        whole = [run_whole(program, folder) for _ in range(repeat)]
        seconds = min(w[0] for w in whole)
        peak = max(w[1] for w in whole)
        parts = [run_phases(phases, folder) for _ in range(repeat)]
        reading = min(p["reading"] for p in parts)
        scanning = min(p["scanning"] for p in parts)
        writing = min(p["writing"] for p in parts)
        total = reading + scanning + writing
        print(f"| {size:,} | {seconds:.3f} | {seconds / size * 1e9:.0f} | {peak:.1f} | "
              f"{reading / total:.0%} | {scanning / total:.0%} | {writing / total:.0%} | "
              f"{seconds / (reading + writing):.2f} |", flush=True)


if __name__ == "__main__":
    main()
