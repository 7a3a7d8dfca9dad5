"""The result files of run_strips, whole or not at all: written beside the results, the three
replaced together, each failure told as the program tells it, and every step that fails undone,
all as the console run does under the same faults; and the library's calls by which the workers
write the records at their offsets."""
import ctypes.util
import os
import re
import resource
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

from conftest import PACKAGE
from window_residuals import _library
from window_residuals._errors import ProgramError
from strips_support import DY_PROMPT, RESULT_NAMES, cluster, console_run, files_of, strips_run  # noqa: F401
from test_strips import grid

SHIM = "libreplacement_faults_shim.so"  # built beside the program's tests
TAG = re.compile(rb"\.[0-9a-f]{8}\.(previous|incomplete)")

# What befalls the N-th of the link, rename and unlink calls that put the results in place, as the
# program's fault tests plan it: with hard links, link x3 (second names), rename x3 (new files in
# place), then for each file in reverse order its undo (a second name that is a link removed, or
# the earlier file moved back) or, after success, the removal of its second name.
FAULTS = [
    # id, WINDOW_RESIDUALS_FAULT, no hard links, earlier results
    ("first_link_refused", "refuse 1 13", False, True),
    ("first_new_file_refused", "refuse 4 13", False, True),
    ("last_new_file_refused", "refuse 6 13", False, True),
    ("undo_of_out_dat_refused", "refuse 6 13;refuse 8 13", False, True),
    ("second_name_stays_after_undo", "refuse 6 13;refuse 7 13", False, True),
    ("second_name_stays_after_success", "refuse 7 13", False, True),
    ("renamed_without_links_refused", "refuse 2 13", True, True),
    ("renamed_back_refused", "refuse 5 13;refuse 7 13", True, True),
    ("no_earlier_result_to_undo", "refuse 6 13;refuse 7 13", False, False),
    ("temporaries_stay_after_a_failure", "refuse 1 13;refuse 3+ 30", False, True),
    ("killed_while_replacing", "kill 5", False, True),
    ("killed_while_replacing_without_links", "kill 5", True, True),
]


def preloaded_shim(program):
    """LD_PRELOAD for the program's fault shim: built with the address sanitizer (the sanitize
    preset), the shim needs the sanitizer's runtime before it in the list."""
    shim = Path(program).parent / "tests" / SHIM
    assert shim.is_file(), f"build the program's tests: {shim}"
    if b"libasan.so" in shim.read_bytes():
        return f"{ctypes.util.find_library('asan')} {shim}"
    return str(shim)


def normalized(status, console, files):
    """The random part of the names of second names and temporary files made the same."""
    return (status, TAG.sub(rb".XXXXXXXX.\1", console.encode()),
            {TAG.sub(rb".XXXXXXXX.\1", name.encode()): data for name, data in files.items()})


@pytest.mark.parametrize("fault, no_links, earlier", [case[1:] for case in FAULTS], ids=[case[0] for case in FAULTS])
def test_faults_of_the_replacement_leave_and_tell_what_the_console_runs_do(program, cluster, tmp_path, fault,
                                                                           no_links, earlier):
    environment = {"LD_PRELOAD": preloaded_shim(program), "WINDOW_RESIDUALS_FAULT": fault,
                   "PYTHONDONTWRITEBYTECODE": "1"}
    if no_links:
        environment["WINDOW_RESIDUALS_NO_HARD_LINKS"] = "1"
    data = grid(10, 3)
    runs = []
    for kind in ("console", "strips"):
        folder = tmp_path / kind
        folder.mkdir()
        (folder / "in.dat").write_bytes(data)
        for name in RESULT_NAMES if earlier else ():
            (folder / name).write_bytes(b"earlier " + name.encode())
        if kind == "console":
            done = subprocess.run([program], cwd=folder, input=b"1\n1\n", capture_output=True,
                                  env=dict(os.environ, **environment))
            console = done.stdout.decode().split(DY_PROMPT, 1)[1]
        else:
            done = subprocess.run([sys.executable, "-m", "window_residuals.strips", "in.dat", "--dx", "1", "--dy", "1",
                                   "--scheduler", cluster.scheduler_address], cwd=folder, capture_output=True,
                                  env=dict(os.environ, PYTHONPATH=str(PACKAGE.parent), **environment,
                                           ASAN_OPTIONS="detect_leaks=0"))
            console = done.stdout.decode()
            if done.returncode >= 0:
                console = console[:-1]  # the line end after the last message
            if done.returncode == 0:
                console = console.rsplit(f"\nResults in {folder}", 1)[0]
        runs.append(normalized(done.returncode, console, files_of(folder)))
    assert runs[1] == runs[0]


@pytest.mark.parametrize("case", ["over_earlier_results", "result_name_taken_by_a_folder", "file_size_limit"])
def test_failures_of_the_result_files_are_the_console_runs(program, cluster, tmp_path, case):
    data = grid(60, 20)
    limit = None
    if case == "file_size_limit":
        # statistics.dat is larger than the limit, which the client meets as it makes room for the records.
        limit = len(console_run(program, tmp_path / "measure", data, 1, 1)[2]["statistics.dat"]) // 2
    folders = {kind: tmp_path / kind for kind in ("console", "strips")}
    for folder in folders.values():
        folder.mkdir()
        (folder / "statistics.dat").write_bytes(b"earlier")
        if case == "result_name_taken_by_a_folder":
            (folder / "out.dat").mkdir()
    expected_status, expected_console, expected_files = console_run(program, folders["console"], data, 1, 1,
                                                                    limit=limit)
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    if limit is not None:
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))  # the client's alone
    try:
        status, console, files = strips_run(cluster.scheduler_address, folders["strips"], data, 1, 1)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    if expected_status == 0:
        expected_console += f"\nResults in {folders['strips']}"
    assert (status, console) == (expected_status, expected_console + "\n")
    assert files == expected_files
    assert (status, files["statistics.dat"] == b"earlier") == ((0, False) if case == "over_earlier_results"
                                                               else (1, True))


def records_figures(count, seed):
    """Figures of records as the library takes them: windows without a sample, not-a-number and
    numbers too long for a field among them."""
    rng = np.random.default_rng(seed)
    x, y, z = (rng.uniform(-1e6, 1e6, count).astype(np.float32) for _ in range(3))
    x[::97] = 3e38
    npts_win = rng.integers(0, 4, count).astype(np.int32)
    mean, std_dev = rng.normal(0, 1e3, count), np.abs(rng.normal(0, 10, count))
    std_dev[npts_win == 1] = np.nan
    mean[::89] = 1e300
    return x, y, z, npts_win, mean, std_dev, z - mean


def test_records_lengths_and_writes_at_offsets_are_the_records_text(tmp_path):
    figures = records_figures(30000, seed=8)
    ends = [0, 7, 7, 16000, 30000]
    statistics, residuals = _library.records_lengths(*figures, ends)
    parts = []
    for start, end in zip([0] + ends[:-1], ends):
        texts = _library.records_text(*(column[start:end] for column in figures))
        parts.append(tuple(bytes(text.view()) for text in texts))
        for text in texts:
            text.close()
    assert statistics.tolist() == [len(part[0]) for part in parts]
    assert residuals.tolist() == [len(part[1]) for part in parts]
    # The parts written at their offsets in any order, after a header of three bytes, are the text.
    paths = [tmp_path / name for name in RESULT_NAMES]
    for path in paths:
        path.write_bytes(b"abc")
    starts = [np.cumsum(lengths) - lengths + 3 for lengths in (statistics, residuals, residuals)]
    for k in reversed(range(len(ends))):
        start = 0 if k == 0 else ends[k - 1]
        _library.write_records(paths, [int(offsets[k]) for offsets in starts],
                               *(column[start:ends[k]] for column in figures))
    assert paths[0].read_bytes() == b"abc" + b"".join(part[0] for part in parts)
    assert paths[1].read_bytes() == paths[2].read_bytes() == b"abc" + b"".join(part[1] for part in parts)


def test_records_written_into_a_file_that_is_not_there_are_told_by_the_results_name(tmp_path):
    (tmp_path / "statistics").write_bytes(b"")
    with pytest.raises(ProgramError) as failure:
        _library.write_records([tmp_path / "statistics", tmp_path / "missing", None], [0, 0, None],
                               *records_figures(10, seed=1))
    assert failure.value.message == "File out.dat could not be written: No such file or directory"
