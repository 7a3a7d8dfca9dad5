"""What the tests of window_residuals.strips share: a local cluster of four workers, one console
run of the program, and one run on the cluster, each in a fresh folder."""
import io
import os
import subprocess
from pathlib import Path

import pytest

from window_residuals import strips

from needs import import_or_skip_or_fail

import_or_skip_or_fail("distributed", "Dask's distributed scheduler, which the strips run on (Debian: "
                       "python3-distributed)")

RESULT_NAMES = ("statistics.dat", "out.dat", "out.spr")
DY_PROMPT = "Enter the window size dy: "


@pytest.fixture(scope="session")
def cluster(tmp_path_factory):
    """A local cluster of four worker processes of one thread each, as a scheduler's workers."""
    from distributed import LocalCluster
    scratch = tmp_path_factory.mktemp("workers")
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                      host="127.0.0.1", local_directory=str(scratch)) as local:
        yield local


def files_of(folder):
    """Every file of the folder but in.dat, by name, with its bytes."""
    return {path.name: path.read_bytes() for path in sorted(Path(folder).iterdir())
            if path.name != "in.dat" and path.is_file()}


def console_run(program, folder, data, dx, dy, limit=None):
    """One run of the program at the console on `data` as in.dat: its status, what it wrote
    after its questions, and the files the folder then holds (made here, or holding earlier files)."""
    folder.mkdir(exist_ok=True)
    (folder / "in.dat").write_bytes(data)
    options = {}
    if limit is not None:
        import resource
        options["preexec_fn"] = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    done = subprocess.run([program], cwd=folder, input=f"{dx}\n{dy}\n".encode(), capture_output=True,
                          check=False, **options)
    console = done.stdout.decode()
    assert DY_PROMPT in console, console
    return done.returncode, console.split(DY_PROMPT, 1)[1], files_of(folder)


def strips_run(scheduler, folder, data, dx, dy, **options):
    """One run of run_strips on `data` as in.dat in `folder`: its status, its console text and
    the files the folder then holds (made here, or holding earlier files)."""
    folder.mkdir(exist_ok=True)
    (folder / "in.dat").write_bytes(data)
    console = io.StringIO()
    status = strips.run_strips(folder / "in.dat", dx, dy, scheduler=scheduler, console=console, **options)
    return status, console.getvalue(), files_of(folder)


def assert_same_as_console_run(program, scheduler, tmp_path, data, dx, dy, **options):
    """run_strips on the cluster of `scheduler` writes the files and the console text of one
    console run, with its status."""
    expected_status, expected_console, expected_files = console_run(program, tmp_path / "console", data, dx, dy)
    status, console, files = strips_run(scheduler, tmp_path / "strips", data, dx, dy, **options)
    if expected_status == 0:
        expected_console += f"\nResults in {tmp_path / 'strips'}"
    assert (status, console) == (expected_status, expected_console + "\n")
    assert files.keys() == expected_files.keys()
    for name in files:
        assert files[name] == expected_files[name], name
    return files


def worker_pids(client):
    return client.run(os.getpid)
