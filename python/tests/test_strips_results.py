"""The result files of run_strips, whole or not at all: written beside the results, the three
replaced together, each failure told as the program tells it, and every step that fails undone."""
import errno
import io
import os
import re
import resource
import subprocess
import sys
import textwrap

import pytest

from window_residuals import _staging, strips

from strips_support import RESULT_NAMES, cluster, console_run, files_of, strips_run  # noqa: F401
from test_strips import grid

EARLIER = {name: f"earlier {name}".encode() for name in RESULT_NAMES}
NEW = {name: f"new {name}".encode() for name in RESULT_NAMES}


class FaultyOs:
    """The os module for the replacement, with the N-th of its link, rename, replace and unlink
    calls refused; with no_links, every link refused as a file system without hard links does
    (those calls not counted)."""

    def __init__(self, refused, no_links=False):
        self.refused, self.no_links, self.calls = set(refused), no_links, 0

    def __getattr__(self, name):
        return getattr(os, name)

    def _step(self, name, *arguments):
        if name == "link" and self.no_links:
            raise OSError(errno.EPERM, os.strerror(errno.EPERM))
        self.calls += 1
        if self.calls in self.refused:
            raise OSError(errno.EACCES, os.strerror(errno.EACCES))
        return getattr(os, name)(*arguments)

    def link(self, *arguments):
        return self._step("link", *arguments)

    def rename(self, *arguments):
        return self._step("rename", *arguments)

    def replace(self, *arguments):
        return self._step("replace", *arguments)

    def unlink(self, *arguments):
        return self._step("unlink", *arguments)


def staged(folder, earlier=True):
    """Results of a run staged in `folder`, written and closed, beside earlier ones."""
    if earlier:
        for name in RESULT_NAMES:
            (folder / name).write_bytes(EARLIER[name])
    results = _staging.StagedResults(str(folder))
    assert results.begin({name: b"" for name in RESULT_NAMES})
    for name in RESULT_NAMES:
        results[name].write(NEW[name])
    assert results.finish({})
    return results


def state(folder):
    """What each result name holds ("earlier", "new" or None), and what each second name holds."""
    def of(path):
        data = path.read_bytes()
        return "earlier" if data in EARLIER.values() else "new" if data in NEW.values() else data
    names = {name: of(folder / name) if (folder / name).exists() else None for name in RESULT_NAMES}
    seconds = {path.name.split(".")[0] + "." + path.name.split(".")[1]: of(path)
               for path in folder.iterdir() if path.name.endswith(".previous")}
    others = [path.name for path in folder.iterdir()
              if path.name not in RESULT_NAMES and not path.name.endswith(".previous")]
    return names, seconds, others


ALL_EARLIER = dict.fromkeys(RESULT_NAMES, "earlier")
ALL_NEW = dict.fromkeys(RESULT_NAMES, "new")
SECOND = r"\.[0-9a-f]{8}\.previous"
# The calls counted, as the program makes them: with hard links, link x3 (second names), replace
# x3 (new files in place), then for each file in reverse order its undo (a second name that is a
# link removed, or the earlier file moved back) or, after success, the removal of its second name.
REPLACEMENTS = [
    # id, refused calls, no hard links, failed file, names, second names left, lines told
    ("in_place", [], False, None, ALL_NEW, {}, []),
    ("first_link_refused", [1], False, "statistics.dat", ALL_EARLIER, {}, []),
    ("last_new_file_refused", [6], False, "out.spr", ALL_EARLIER, {}, []),
    ("undo_of_out_dat_refused", [6, 8], False, "out.spr",
     {"statistics.dat": "earlier", "out.dat": "new", "out.spr": "earlier"}, {"out.dat": "earlier"},
     [rf"\nout\.dat is from this run; the earlier out\.dat is kept as out\.dat{SECOND}"]),
    ("second_name_stays_after_undo", [6, 7], False, "out.spr", ALL_EARLIER, {"out.spr": "earlier"},
     [rf"\nThe earlier out\.spr could not be removed: it stays as out\.spr{SECOND}"]),
    ("second_name_stays_after_success", [7], False, None, ALL_NEW, {"out.spr": "earlier"},
     [rf"\nThe earlier out\.spr could not be removed: it stays as out\.spr{SECOND}"]),
    ("renamed_without_links_refused", [2], True, "out.dat", ALL_EARLIER, {}, []),
    ("renamed_back_refused", [5, 7], True, "out.dat",
     {"statistics.dat": "earlier", "out.dat": None, "out.spr": "earlier"}, {"out.dat": "earlier"},
     [rf"\nout\.dat is missing; the earlier out\.dat is kept as out\.dat{SECOND}"]),
]


@pytest.mark.parametrize("refused, no_links, failed, names, seconds, told",
                         [case[1:] for case in REPLACEMENTS], ids=[case[0] for case in REPLACEMENTS])
def test_replacement_is_undone_and_what_stays_is_told(tmp_path, monkeypatch, refused, no_links, failed,
                                                      names, seconds, told):
    results = staged(tmp_path)
    monkeypatch.setattr(_staging, "os", FaultyOs(refused, no_links))
    lines = results.replace()
    monkeypatch.undo()
    assert (results.failed.name if results.failed else None) == failed
    if failed:
        assert results.failure_message() == f"\nFile {failed} could not be written: Permission denied"
    assert len(lines) == len(told) and all(re.fullmatch(pattern, line) for pattern, line in zip(told, lines))
    assert state(tmp_path) == (names, seconds, [])


def test_no_earlier_result_to_undo_is_told(tmp_path, monkeypatch):
    results = staged(tmp_path, earlier=False)
    # link x3 find no file; replace x3 of which the last is refused; the new out.dat's removal too.
    monkeypatch.setattr(_staging, "os", FaultyOs([6, 7]))
    lines = results.replace()
    monkeypatch.undo()
    assert lines == ["\nout.dat is from this run; there was no earlier out.dat"]
    assert state(tmp_path) == ({"statistics.dat": None, "out.dat": "new", "out.spr": None}, {}, [])


def test_second_name_that_stays_is_told_before_end_of_program(program, cluster, tmp_path, monkeypatch):
    folder = tmp_path / "run"
    folder.mkdir()
    for name in RESULT_NAMES:
        (folder / name).write_bytes(EARLIER[name])
    monkeypatch.setattr(_staging, "os", FaultyOs([7]))  # the removal of out.spr's second name
    console = io.StringIO()
    (folder / "in.dat").write_bytes(grid(10, 2))
    assert strips.run_strips(folder / "in.dat", 1, 1, scheduler=cluster.scheduler_address, program=program,
                             console=console) == 0
    monkeypatch.undo()
    assert re.fullmatch(rf"\nThe earlier out\.spr could not be removed: it stays as out\.spr{SECOND}"
                        rf"\nEnd of program\nResults in {re.escape(str(folder))}\n", console.getvalue())
    expected = console_run(program, tmp_path / "console", grid(10, 2), 1, 1)[2]
    assert {name: (folder / name).read_bytes() for name in RESULT_NAMES} == expected


@pytest.mark.parametrize("case", ["over_earlier_results", "result_name_taken_by_a_folder", "file_size_limit"])
def test_failures_of_the_result_files_are_the_console_runs(program, cluster, tmp_path, case):
    data = grid(60, 20)
    limit = None
    if case == "file_size_limit":
        # statistics.dat is larger than the limit, each strip's records smaller.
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
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))  # the client's alone: the workers run on
    try:
        status, console, files = strips_run(program, cluster.scheduler_address, folders["strips"], data, 1, 1)
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
    if expected_status == 0:
        expected_console += f"\nResults in {folders['strips']}"
    assert (status, console) == (expected_status, expected_console + "\n")
    assert files == expected_files
    assert (status, files["statistics.dat"] == b"earlier") == ((0, False) if case == "over_earlier_results"
                                                               else (1, True))
