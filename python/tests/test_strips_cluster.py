"""run_strips as a cluster meets it: a worker lost in the middle of the run, a strip whose run
fails, the command line and a stop from outside, and a scheduler with workers of its own."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
from pathlib import Path

import pytest

from conftest import SOURCE
from needs import skip_or_fail_for_want_of
from strips_support import RESULT_NAMES, cluster, console_run, files_of  # noqa: F401 (a fixture)
from strips_support import strips_run
from test_strips import survey

PYTHON = sys.executable


def wrapper(folder, program, before_running):
    """A program that runs `before_running` (shell) and then the program itself."""
    script = folder / "wrapper.sh"
    script.write_text(f"#!/bin/sh\n{before_running}\nexec {program}\n")
    script.chmod(0o755)
    return str(script)


@pytest.fixture
def own_cluster(tmp_path):
    """A local cluster of four workers of this test's own, whose workers it may kill."""
    from distributed import LocalCluster
    (tmp_path / "workers").mkdir()
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None,
                      local_directory=str(tmp_path / "workers")) as local:
        yield local


def test_worker_lost_during_the_run_is_made_good(program, own_cluster, tmp_path):
    from distributed import Client
    markers = tmp_path / "markers"
    markers.mkdir()
    # Each strip's run says which worker runs it, and waits a moment for the kill.
    slow = wrapper(tmp_path, program, f'echo $PPID > "{markers}/$$"; sleep 1')
    data = survey(20000, 1000.0, 2000.0, seed=5)
    done = {}
    thread = threading.Thread(target=lambda: done.update(
        result=strips_run(slow, own_cluster.scheduler_address, tmp_path / "strips", data, "5", "5")))
    thread.start()
    deadline = time.monotonic() + 60
    while not any(markers.iterdir()) and time.monotonic() < deadline:
        time.sleep(0.02)
    victim = int(next(markers.iterdir()).read_text())
    with Client(own_cluster) as client:
        assert victim in client.run(os.getpid).values()
    os.kill(victim, signal.SIGKILL)
    thread.join(120)
    status, console, files = done["result"]
    expected_status, expected_console, expected_files = console_run(program, tmp_path / "console", data, "5", "5")
    assert (status, console) == (expected_status, expected_console + f"\nResults in {tmp_path / 'strips'}\n")
    assert files == expected_files


def test_failing_strip_stops_the_run_with_its_message(program, cluster, tmp_path):
    # The strip that holds x = 900 fails as the program fails when memory runs out.
    failing = wrapper(tmp_path, program, textwrap.dedent("""\
        if grep -q '^900 ' in.dat; then
          printf '\\nEnter the window size dx: \\nEnter the window size dy: '
          printf '\\nNot enough memory for the samples of in.dat'
          exit 1
        fi"""))
    folder = tmp_path / "strips"
    folder.mkdir()
    (folder / "statistics.dat").write_bytes(b"earlier")
    data = b"".join(b"%d %d 1\n" % (x, y) for x in range(0, 1000, 100) for y in range(3))
    status, console, files = strips_run(failing, cluster.scheduler_address, folder, data, "50", "50", strips=5)
    assert (status, console) == (1, "\nNot enough memory for the samples of in.dat\n")
    assert files == {"statistics.dat": b"earlier"}


def command_line(tmp_path, bin_folder, *arguments):
    """The command line as a user starts it, with window-residuals from bin_folder on PATH."""
    environment = dict(os.environ, PYTHONPATH=str(SOURCE / "python"),
                       PATH=f"{bin_folder}{os.pathsep}{os.environ['PATH']}")
    return subprocess.Popen([PYTHON, "-m", "window_residuals.strips", *arguments], cwd=tmp_path, env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)


def test_command_line_writes_the_console_runs_files(program, tmp_path):
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    (bin_folder / "window-residuals").symlink_to(program)
    data = survey(5000, 0.0, 0.0, seed=9) + b"header line\n"
    expected_status, expected_console, expected_files = console_run(program, tmp_path / "console", data, "4", "6")
    (tmp_path / "input").mkdir()
    (tmp_path / "input" / "in.dat").write_bytes(data)
    (tmp_path / "results").mkdir()
    run = command_line(tmp_path, bin_folder, "input/in.dat", "--dx", "4", "--dy", "6", "--workers", "2",
                       "--strips", "3", "--folder", "results")
    output = run.communicate(timeout=120)[0].decode()
    assert (run.returncode, output) == (0, expected_console + f"\nResults in {tmp_path / 'results'}\n")
    assert files_of(tmp_path / "results") == expected_files
    for wrong in (["--dx", "1,5", "--dy", "1"], ["--dx", "0", "--dy", "1"], ["--dx", "x", "--dy", "1"]):
        run = command_line(tmp_path, bin_folder, "input/in.dat", *wrong)
        message = run.communicate(timeout=60)[0].decode()
        assert run.returncode == 1 and message.startswith("\nThe window size dx must be ")
    run = command_line(tmp_path, bin_folder, "nowhere/in.dat", "--dx", "1", "--dy", "1")
    assert run.communicate(timeout=60)[0].decode() == f"\nFile {tmp_path / 'nowhere' / 'in.dat'} not found\n"
    assert run.returncode == 1


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGINT])
def test_stop_from_outside_leaves_the_earlier_results(program, tmp_path, stop):
    markers = tmp_path / "markers"
    markers.mkdir()
    bin_folder = tmp_path / "bin"
    bin_folder.mkdir()
    # The strips' runs wait until the test lets them go, so that the stop comes while they run.
    wrapper(bin_folder, program, f'touch "{markers}/$$"; while [ ! -e "{tmp_path}/go" ]; do sleep 0.05; done')
    (bin_folder / "wrapper.sh").rename(bin_folder / "window-residuals")
    (tmp_path / "in.dat").write_bytes(survey(3000, 0.0, 0.0, seed=2))
    (tmp_path / "out.dat").write_bytes(b"earlier")
    run = command_line(tmp_path, bin_folder, "in.dat", "--dx", "5", "--dy", "5", "--workers", "2")
    try:
        # The strips run, and the results are begun beside the earlier ones.
        deadline = time.monotonic() + 60
        while not (any(markers.iterdir()) and any(p.name.endswith(".incomplete") for p in tmp_path.iterdir())):
            assert time.monotonic() < deadline
            time.sleep(0.02)
        run.send_signal(stop)
        run.communicate(timeout=60)
    finally:
        (tmp_path / "go").touch()
    assert run.returncode == -stop
    assert sorted(p.name for p in tmp_path.iterdir()) == ["bin", "go", "in.dat", "markers", "out.dat"]
    assert (tmp_path / "out.dat").read_bytes() == b"earlier"


def test_scheduler_and_workers_started_as_the_readme_says(program, tmp_path):
    scheduler_file = tmp_path / "scheduler.json"
    environment = dict(os.environ, PYTHONPATH=str(SOURCE / "python"),
                       PATH=f"{Path(program).parent}{os.pathsep}{os.environ['PATH']}")
    scheduler = subprocess.Popen(["dask-scheduler", "--port", "0", "--no-dashboard", "--scheduler-file",
                                  str(scheduler_file)], env=environment, stderr=subprocess.DEVNULL)
    workers = []
    try:
        deadline = time.monotonic() + 60
        while not scheduler_file.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)  # written whole
        address = json.loads(scheduler_file.read_text())["address"]
        for name in ("a", "b"):
            (tmp_path / name).mkdir()
            workers.append(subprocess.Popen(["dask-worker", address, "--nthreads", "1", "--no-dashboard",
                                             "--local-directory", str(tmp_path / name)],
                                            cwd=tmp_path / name, env=environment, stderr=subprocess.DEVNULL))
        from distributed import Client
        with Client(address) as client:
            client.wait_for_workers(2, timeout=60)
        data = survey(8000, 0.0, 0.0, seed=4)
        expected_status, expected_console, expected_files = console_run(program, tmp_path / "console", data, "5", "5")
        # No program given: each worker finds window-residuals on its PATH.
        status, console, files = strips_run(None, address, tmp_path / "strips", data, "5", "5")
        assert (status, console) == (0, expected_console + f"\nResults in {tmp_path / 'strips'}\n")
        assert files == expected_files
    finally:
        for process in workers + [scheduler]:
            process.terminate()
        for process in workers + [scheduler]:
            process.wait(30)


def test_earlier_result_of_another_user_in_a_sticky_folder_is_not_begun(tmp_path):
    if os.name == "nt" or os.geteuid() != 0:
        skip_or_fail_for_want_of("a user of its own to run as: run the tests as root on POSIX")
    shared = Path(tempfile.mkdtemp(prefix="sticky-", dir="/tmp"))
    # A copy of the package that the other user can read, wherever this checkout lies.
    readable = Path(tempfile.mkdtemp(prefix="package-", dir="/tmp"))
    try:
        readable.chmod(0o755)
        shutil.copytree(SOURCE / "python" / "window_residuals", readable / "window_residuals",
                        ignore=shutil.ignore_patterns("__pycache__"))
        shared.chmod(0o1777)
        for name in RESULT_NAMES:
            (shared / name).write_bytes(b"root's")  # the folder and the results are root's
        script = textwrap.dedent(f"""
            import sys
            sys.path.insert(0, {str(readable)!r})
            from window_residuals import _staging
            results = _staging.StagedResults({str(shared)!r})
            print(results.begin(dict.fromkeys(_staging.NAMES, b"")), results.failure_message())
        """)
        nobody = 65534
        done = subprocess.run([PYTHON, "-c", script], capture_output=True, text=True, check=True,
                              preexec_fn=lambda: (os.setgid(nobody), os.setuid(nobody)))
        assert done.stdout == "False \nFile statistics.dat could not be written: Operation not permitted\n"
        assert sorted(p.name for p in shared.iterdir()) == sorted(RESULT_NAMES)
        assert all((shared / name).read_bytes() == b"root's" for name in RESULT_NAMES)
    finally:
        shutil.rmtree(readable)
        for path in shared.iterdir():
            path.unlink()
        shared.rmdir()
