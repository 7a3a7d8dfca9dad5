#!/usr/bin/env python3
"""Benchmark of whole runs on generated survey sets (dx = dy = 15 and about ten samples per window,
unless the layout says otherwise: see generate_survey.py). Builds nothing: run it after `cmake --preset release && cmake --build --preset release`.

For each set it times whole runs with piped answers, each in a fresh folder and again over the
results of an earlier run (which then also waits for the old files to be let go), and prints the
median wall time, the time per sample, the peak memory, the phases measured in-process by
window-residuals-phases (taking each sample's result from the index among them) with the
machine's floor for reading and writing the same bytes, and for
each other layout the cost against the compact set of the same size, timed in turn with it. With --peer it also times the same
computation done the numpy and scipy way (bench/peer_scipy.py).

With --against BUILD it times each set in turn with another build instead (whole runs in fresh
folders, --pairs of them), prints the median and range of the pairs' ratios, and checks that
both builds write the same three files, byte for byte. With --floor it times, for the compact
sets of 10^6 samples and more, the index's search against a dense grid's (search_floor.cpp)."""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
sys.path.insert(0, str(HERE))
from generate_survey import window_of  # noqa: E402

# A layout with a size of its own: LAYOUT@SAMPLES.
LAYOUTS = ["compact", "blocks", "line", "far-1", "far-10", "far-50", "two-far", "clusters", "dense-100",
           "dense-1000", "patch", "thin", "quarter@100000"]


def answers(layout):
    return "".join(f"{d:g}\n" for d in window_of(layout))


def run_once(program, folder, layout):
    """Wall seconds and peak MiB of one run in `folder`; os.wait4 gives the child's own peak.
    Earlier runs' files are written to disk first, so that their writing back does not fall
    into this run's time."""
    os.sync()
    read_end, write_end = os.pipe()
    os.write(write_end, answers(layout).encode())
    os.close(write_end)
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os.chdir(folder)
        os.dup2(read_end, 0)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.execv(program, [program])
    _, status, usage = os.wait4(pid, 0)
    seconds = time.perf_counter() - start
    os.close(read_end)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{program} failed in {folder}")
    return seconds, usage.ru_maxrss / 1024.0


def fresh_run(program, in_dat, layout):
    folder = tempfile.mkdtemp(prefix="run-", dir=in_dat.parent)
    os.link(in_dat, os.path.join(folder, "in.dat"))
    run = run_once(program, folder, layout)
    shutil.rmtree(folder)
    return run


def fresh_runs(program, in_dat, layout, repeat):
    return [fresh_run(program, in_dat, layout) for _ in range(repeat)]


def runs_over_earlier(program, in_dat, layout, repeat):
    folder = tempfile.mkdtemp(prefix="over-", dir=in_dat.parent)
    os.link(in_dat, os.path.join(folder, "in.dat"))
    run_once(program, folder, layout)  # the earlier results
    runs = [run_once(program, folder, layout) for _ in range(repeat)]
    shutil.rmtree(folder)
    return runs


def phases(program, in_dat, layout, repeat):
    best = {}
    for _ in range(repeat):
        folder = tempfile.mkdtemp(prefix="phases-", dir=in_dat.parent)
        os.link(in_dat, os.path.join(folder, "in.dat"))
        words = subprocess.run([program, *answers(layout).split()], cwd=folder, check=True, capture_output=True,
                               text=True).stdout.split()
        shutil.rmtree(folder)
        for key, value in zip(words[0::2], words[1::2]):
            best[key] = min(best.get(key, float("inf")), float(value))
    return best


def result_files(program, in_dat, layout):
    """The bytes of the three result files of one run."""
    folder = tempfile.mkdtemp(prefix="files-", dir=in_dat.parent)
    os.link(in_dat, os.path.join(folder, "in.dat"))
    run_once(program, folder, layout)
    files = [pathlib.Path(folder, name).read_bytes() for name in ("statistics.dat", "out.dat", "out.spr")]
    shutil.rmtree(folder)
    return files


def against(program, other, sets, data, pairs):
    """Each set's whole runs in fresh folders, this build and the other in turn."""
    print("| layout | samples | this build s, min / median / max | the other s | ratio, median (range) | pairs | "
          "peak MiB, this / other | same files |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    for layout, size in sets:
        in_dat = data_for(data, layout, size)
        runs = [(fresh_run(program, in_dat, layout), fresh_run(other, in_dat, layout)) for _ in range(pairs)]
        ours = sorted(run[0][0] for run in runs)
        theirs = sorted(run[1][0] for run in runs)
        ratios = sorted(run[0][0] / run[1][0] for run in runs)
        same = result_files(program, in_dat, layout) == result_files(other, in_dat, layout)
        print(f"| {layout} | {size:,} | {ours[0]:.3f} / {statistics.median(ours):.3f} / {ours[-1]:.3f} | "
              f"{theirs[0]:.3f} / {statistics.median(theirs):.3f} / {theirs[-1]:.3f} | "
              f"{statistics.median(ratios):.2f} ({ratios[0]:.2f} to {ratios[-1]:.2f}) | {pairs} | "
              f"{max(run[0][1] for run in runs):.1f} / {max(run[1][1] for run in runs):.1f} | "
              f"{'yes' if same else 'NO'} |", flush=True)


def floor(build, sets, data):
    """The index's search against a dense grid's on the compact sets of 10^6 samples and more."""
    timer = os.path.join(build, "window-residuals-search-floor")
    print("| samples | index: search | index: results | grid: search in sample order | grid: search by rows | "
          "grid: results in sample order | search vs grid by rows + order | search vs grid in sample order + order |")
    print("|---:|---:|---:|---:|---:|---:|---:|---:|")
    for layout, size in sets:
        if layout != "compact" or size < 1_000_000:
            continue
        in_dat = data_for(data, layout, size)
        folder = tempfile.mkdtemp(prefix="floor-", dir=in_dat.parent)
        os.link(in_dat, os.path.join(folder, "in.dat"))
        words = subprocess.run([timer, *answers(layout).split(), "5"], cwd=folder, check=True, capture_output=True,
                               text=True).stdout.split()
        shutil.rmtree(folder)
        t = {key: float(value) for key, value in zip(words[0::2], words[1::2])}
        ms = lambda key: f"{t[key] * 1000:.0f} ms"
        print(f"| {size:,} | {ms('index_search')} | {ms('index_results')} | {ms('grid_merged')} | {ms('grid_rows')} | "
              f"{ms('grid_order')} | {t['index_search'] / (t['grid_rows'] + t['grid_order']):.2f} | "
              f"{t['index_search'] / (t['grid_merged'] + t['grid_order']):.2f} |", flush=True)


def data_for(data, layout, size):
    folder = pathlib.Path(data) / f"{layout}-{size}"
    folder.mkdir(parents=True, exist_ok=True)
    in_dat = folder / "in.dat"
    if not in_dat.exists():
        subprocess.run([sys.executable, str(HERE / "generate_survey.py"), str(size), str(in_dat), "--layout", layout],
                       check=True)
    return in_dat


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), help="folder of the release build")
    parser.add_argument("--data", default=str(ROOT / "build" / "bench"), help="folder for the generated sets")
    parser.add_argument("--sizes", default="10000,100000,1000000,10000000", help="sizes of the compact set")
    parser.add_argument("--layouts", default=",".join(LAYOUTS[1:]),
                        help="other layouts, at --layout-size or at the size after an @")
    parser.add_argument("--layout-size", type=int, default=1000000)
    parser.add_argument("--repeat", type=int, default=5, help="runs of each kind per set")
    parser.add_argument("--peer", action="store_true", help="also time the numpy and scipy way at --layout-size")
    parser.add_argument("--peer-python", default="/usr/bin/python3", help="a Python with numpy and scipy")
    parser.add_argument("--against", metavar="BUILD", help="time each set in turn with the release build in BUILD")
    parser.add_argument("--pairs", type=int, default=7, help="runs of each build per set, with --against")
    parser.add_argument("--floor", action="store_true", help="time the search against a dense grid's")
    args = parser.parse_args()

    program = os.path.join(args.build, "window-residuals")
    phase_timer = os.path.join(args.build, "window-residuals-phases")
    for needed in (program, phase_timer):
        if not os.access(needed, os.X_OK):
            sys.exit(f"{needed} not found: build first with cmake --preset release && cmake --build --preset release")

    sets = [("compact", int(s)) for s in args.sizes.split(",") if s]
    for named in filter(None, args.layouts.split(",")):
        layout, _, size = named.partition("@")
        sets.append((layout, int(size) if size else args.layout_size))
    for size in sorted({size for layout, size in sets if layout != "compact"}, reverse=True):
        if ("compact", size) not in sets:
            sets.insert(0, ("compact", size))
    if args.against:
        against(program, os.path.join(args.against, "window-residuals"), sets, args.data, args.pairs)
        return
    if args.floor:
        floor(args.build, sets, args.data)
        return
    print("| layout | samples | fresh s | over earlier s | ns per sample | vs compact, median (range) | peak MiB | bytes per sample "
          "| reading | index | search | results | text | text + output | floor: read | floor: write |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for layout, size in sets:
        in_dat = data_for(args.data, layout, size)
        repeat = args.repeat if size < 10_000_000 else max(3, args.repeat // 2)
        if layout == "compact":
            fresh = fresh_runs(program, in_dat, layout, repeat)
            ratio = "1.00"
        else:
            # In turn with the compact set of the same size, the ratio taken pair by pair, so
            # that the machine's drift in speed falls out.
            compact = data_for(args.data, "compact", size)
            pairs = [(fresh_run(program, compact, "compact"), fresh_run(program, in_dat, layout)) for _ in range(repeat)]
            fresh = [pair[1] for pair in pairs]
            ratios = sorted(pair[1][0] / pair[0][0] for pair in pairs)
            ratio = f"{statistics.median(ratios):.2f} ({ratios[0]:.2f} to {ratios[-1]:.2f})"
        over = runs_over_earlier(program, in_dat, layout, repeat)
        seconds = statistics.median(run[0] for run in fresh)
        peak = max(run[1] for run in fresh + over)
        cost = seconds / size
        p = phases(phase_timer, in_dat, layout, repeat)
        ms = lambda key: f"{p[key] * 1000:.0f} ms"
        print(f"| {layout} | {size:,} | {seconds:.3f} | {statistics.median(run[0] for run in over):.3f} | "
              f"{cost * 1e9:.0f} | {ratio} | {peak:.1f} | {peak * 1048576 / size:.0f} | {ms('reading')} | "
              f"{ms('indexing')} | {ms('searching')} | {ms('results')} | {ms('records')} | {ms('writing')} | "
              f"{ms('read_floor')} | "
              f"{ms('write_floor')} |", flush=True)

    if args.peer:
        in_dat = data_for(args.data, "compact", args.layout_size)
        start = time.perf_counter()
        subprocess.run([args.peer_python, str(HERE / "peer_scipy.py"), str(in_dat), "15", "15"], check=True)
        peer = time.perf_counter() - start
        ours = statistics.median(run[0] for run in fresh_runs(program, in_dat, "compact", args.repeat))
        print(f"\nnumpy and scipy at {args.layout_size:,}: {peer:.1f} s, {peer / ours:.0f} times this tool's {ours:.3f} s")


if __name__ == "__main__":
    main()
