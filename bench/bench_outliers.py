#!/usr/bin/env python3
"""Benchmark of far samples among a bulk: whole runs with dx = dy = 1 on generated sets of a bulk
of samples uniform in 1000 by 1000 with far samples moved in or added (generate_survey.py's
`bulk` and the layouts after it: a pair at 1e30 and at the largest single-precision value, 1 % of
the lines at +-1e30, 1 % moved by log-uniform distances from 1e3 to 1e30, half the bulk at 1e30),
each timed in turn with the bulk alone, each in a fresh folder. Prints each layout's median time,
the median and range of the pairs' ratios against the bulk alone and the peak memory. With
--against BUILD it also checks that the release build in BUILD writes the same three files,
byte for byte, for the bulk and every layout (a build whose grid puts the bulk into a few cells
takes minutes for them). Builds nothing: run it after
`cmake --preset release && cmake --build --preset release`."""
import argparse
import os
import pathlib
import statistics
import sys

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
from generate_survey import OUTLIER_LAYOUTS  # noqa: E402
from run_bench import data_for, fresh_run, result_files  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), help="folder of the release build")
    parser.add_argument("--data", default=str(ROOT / "build" / "bench"), help="folder for the generated sets")
    parser.add_argument("--samples", type=int, default=1000000, help="samples of the bulk")
    parser.add_argument("--layouts", default=",".join(OUTLIER_LAYOUTS[1:]), help="layouts timed against the bulk")
    parser.add_argument("--pairs", type=int, default=7, help="runs of each layout, each in turn with the bulk alone")
    parser.add_argument("--against", metavar="BUILD", help="check the files against the release build in BUILD")
    args = parser.parse_args()

    program = os.path.join(args.build, "window-residuals")
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} not found: build first with cmake --preset release && cmake --build --preset release")
    other = os.path.join(args.against, "window-residuals") if args.against else None
    bulk = data_for(args.data, "bulk", args.samples)

    print("| layout | samples | this layout s, min / median / max | bulk alone s, median | ratio, median (range) | "
          f"pairs | peak MiB, this / bulk |{' same files |' if other else ''}")
    print(f"|---|---:|---:|---:|---:|---:|---:|{'---|' if other else ''}")
    if other:
        same = result_files(program, bulk, "bulk") == result_files(other, bulk, "bulk")
        print(f"| bulk | {args.samples:,} | | | | | | {'yes' if same else 'NO'} |", flush=True)
    for layout in filter(None, args.layouts.split(",")):
        in_dat = data_for(args.data, layout, args.samples)
        runs = [(fresh_run(program, in_dat, layout), fresh_run(program, bulk, "bulk")) for _ in range(args.pairs)]
        ours = sorted(run[0][0] for run in runs)
        alone = sorted(run[1][0] for run in runs)
        ratios = sorted(run[0][0] / run[1][0] for run in runs)
        line = (f"| {layout} | {args.samples:,} | {ours[0]:.3f} / {statistics.median(ours):.3f} / {ours[-1]:.3f} | "
                f"{statistics.median(alone):.3f} | {statistics.median(ratios):.2f} ({ratios[0]:.2f} to {ratios[-1]:.2f}) | "
                f"{args.pairs} | {max(run[0][1] for run in runs):.1f} / {max(run[1][1] for run in runs):.1f} |")
        if other:
            same = result_files(program, in_dat, layout) == result_files(other, in_dat, layout)
            line += f" {'yes' if same else 'NO'} |"
        print(line, flush=True)


if __name__ == "__main__":
    main()
