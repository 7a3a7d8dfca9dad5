#!/usr/bin/env python3
"""Peak address space of whole runs on the same samples written with lines of different lengths.
Builds nothing: run it after `cmake --preset release && cmake --build --preset release`.

For each line length it generates the compact set (generate_survey.py, dx = dy = 15) with each
line padded to that many bytes by a comment after the three numbers, runs the program on it in a
fresh folder, and reads the run's peak address space (VmPeak) and peak resident memory (VmHWM)
from /proc as the program ends (Linux: the program is stopped at its exit by ptrace, before its
memory is let go). With --least-limit it also finds, by bisection, the least `ulimit -v` (in KiB)
under which the run completes, and runs every line length under the first one's.
With --against BUILD the same for another build, side by side."""
import argparse
import ctypes
import os
import pathlib
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent

PTRACE_TRACEME, PTRACE_CONT, PTRACE_SETOPTIONS = 0, 7, 0x4200
PTRACE_O_TRACEEXIT, PTRACE_EVENT_EXIT = 0x40, 6
libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]


def status_fields(pid):
    fields = {}
    for line in pathlib.Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        if key in ("VmPeak", "VmHWM"):
            fields[key] = int(value.split()[0])  # KiB
    return fields


def run(program, folder, limit_kib=None):
    """Exit status, VmPeak and VmHWM in KiB of one run in `folder` with dx = dy = 15."""
    read_end, write_end = os.pipe()
    os.write(write_end, b"15\n15\n")
    os.close(write_end)
    pid = os.fork()
    if pid == 0:
        os.chdir(folder)
        os.dup2(read_end, 0)
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        if limit_kib is not None:
            resource.setrlimit(resource.RLIMIT_AS, (limit_kib * 1024, limit_kib * 1024))
        libc.ptrace(PTRACE_TRACEME, 0, None, None)
        try:
            os.execv(program, [program])
        finally:
            os._exit(127)
    os.close(read_end)
    _, status = os.waitpid(pid, 0)  # stopped at its exec
    libc.ptrace(PTRACE_SETOPTIONS, pid, None, ctypes.c_void_p(PTRACE_O_TRACEEXIT))
    libc.ptrace(PTRACE_CONT, pid, None, None)
    peaks = {}
    while True:
        _, status = os.waitpid(pid, 0)
        if os.WIFEXITED(status) or os.WIFSIGNALED(status):
            return os.waitstatus_to_exitcode(status), peaks
        if os.WIFSTOPPED(status) and status >> 8 == (signal.SIGTRAP | PTRACE_EVENT_EXIT << 8):
            peaks = status_fields(pid)
            libc.ptrace(PTRACE_CONT, pid, None, None)
        else:
            passed = os.WSTOPSIG(status) if os.WIFSTOPPED(status) else 0
            libc.ptrace(PTRACE_CONT, pid, None, ctypes.c_void_p(passed))


def in_fresh_folder(program, in_dat, limit_kib=None):
    folder = tempfile.mkdtemp(prefix="peak-", dir=in_dat.parent)
    os.link(in_dat, os.path.join(folder, "in.dat"))
    try:
        return run(program, folder, limit_kib)
    finally:
        shutil.rmtree(folder)


def least_limit(program, in_dat, peak_kib):
    """The least RLIMIT_AS in KiB, to 1 MiB, under which the run ends with status 0."""
    low, high = 0, peak_kib + 65536  # fails at low, completes at high
    if in_fresh_folder(program, in_dat, high)[0] != 0:
        sys.exit(f"{program} fails on {in_dat} even under {high} KiB")
    while high - low > 1024:
        middle = (low + high) // 2
        if in_fresh_folder(program, in_dat, middle)[0] == 0:
            high = middle
        else:
            low = middle
    return high


def data_for(data, samples, line_bytes):
    folder = pathlib.Path(data) / f"compact-{samples}-{line_bytes}-bytes"
    folder.mkdir(parents=True, exist_ok=True)
    in_dat = folder / "in.dat"
    if not in_dat.exists():
        subprocess.run([sys.executable, str(HERE / "generate_survey.py"), str(samples), str(in_dat),
                        "--line-bytes", str(line_bytes)], check=True)
    return in_dat


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "release"), help="folder of the release build")
    parser.add_argument("--data", default=str(ROOT / "build" / "bench"), help="folder for the generated sets")
    parser.add_argument("--samples", type=int, default=10_000_000)
    parser.add_argument("--line-bytes", default="29,73", help="line lengths, each line break included")
    parser.add_argument("--least-limit", action="store_true", help="also find the least ulimit -v of each")
    parser.add_argument("--against", metavar="BUILD", help="the same for the release build in BUILD")
    args = parser.parse_args()

    builds = [("this build", os.path.abspath(os.path.join(args.build, "window-residuals")))]
    if args.against:
        builds.append(("other build", os.path.abspath(os.path.join(args.against, "window-residuals"))))
    for _, program in builds:
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} not found: build first with cmake --preset release && cmake --build --preset release")
    lengths = [int(n) for n in args.line_bytes.split(",")]
    sets = [(n, data_for(args.data, args.samples, n)) for n in lengths]
    print("| build | samples | bytes a line | in.dat MB | VmPeak MiB | VmHWM MiB | least ulimit -v KiB | "
          "runs under the first length's least limit |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    for name, program in builds:
        rows = []
        for n, in_dat in sets:
            status, peaks = in_fresh_folder(program, in_dat)
            if status != 0:
                sys.exit(f"{program} failed on {in_dat}")
            limit = least_limit(program, in_dat, peaks["VmPeak"]) if args.least_limit else None
            rows.append((n, in_dat, peaks, limit))
        first_limit = rows[0][3]
        for n, in_dat, peaks, limit in rows:
            under = "-"
            if first_limit is not None:
                under = "yes" if in_fresh_folder(program, in_dat, first_limit)[0] == 0 else "no"
            print(f"| {name} | {args.samples:,} | {n} | {in_dat.stat().st_size / 1e6:.0f} | "
                  f"{peaks['VmPeak'] / 1024:.1f} | {peaks['VmHWM'] / 1024:.1f} | "
                  f"{limit if limit is not None else '-'} | {under} |", flush=True)


if __name__ == "__main__":
    main()
