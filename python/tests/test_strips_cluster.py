"""run_strips as a cluster meets it: a worker lost in the middle of the run, a worker that cannot
write its records, the checks made before any work, the command line, stops from outside and a
kill of the client, the sockets of a local cluster, a script without its guard, and a scheduler
with workers of its own."""
import json
import os
import shutil
import signal
import subprocess
import sys
import textwrap
import threading
import time
from pathlib import Path

import pytest

from conftest import PACKAGE
from needs import skip_or_fail_for_want_of
from strips_support import cluster, console_run, files_of  # noqa: F401 (a fixture)
from strips_support import strips_run
from test_strips import survey

PYTHON = sys.executable
RECOVERY = "rm -f *.previous *.incomplete"  # the README's, word for word


class _HoldTasks:
    """A worker plugin: a task whose key names `kind` says which worker runs it, in a marker file,
    and the worker then waits a moment, so that a test can act while it runs."""

    def __init__(self, kind, markers, seconds):
        self.kind, self.markers, self.seconds = kind, str(markers), seconds

    def transition(self, key, start, finish, *args, **kwargs):
        if finish == "executing" and self.kind in str(key):
            Path(self.markers, str(os.getpid())).touch()
            time.sleep(self.seconds)


class _FileSizeLimit:
    """A worker plugin: the worker's processes may write no file beyond `limit` bytes."""

    def __init__(self, limit):
        self.limit = limit

    def setup(self, worker):
        import resource
        resource.setrlimit(resource.RLIMIT_FSIZE, (self.limit, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))


@pytest.fixture
def own_cluster(tmp_path):
    """A local cluster of four workers of this test's own, whose workers it may kill."""
    from distributed import LocalCluster
    (tmp_path / "workers").mkdir()
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, dashboard_address=None, host="127.0.0.1",
                      local_directory=str(tmp_path / "workers")) as local:
        yield local


def until(condition, seconds=60, what="the condition"):
    """Waits, polling, until condition() is true; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        assert time.monotonic() < deadline, f"no {what} within {seconds} s"
        time.sleep(0.02)


def test_worker_lost_during_the_run_is_made_good(program, own_cluster, tmp_path):
    from distributed import Client
    markers = tmp_path / "markers"
    markers.mkdir()
    data = survey(20000, 1000.0, 2000.0, seed=5)
    with Client(own_cluster) as client:
        client.register_worker_plugin(_HoldTasks("strips-group", markers, 1.0), name="hold")
        done = {}
        thread = threading.Thread(target=lambda: done.update(
            result=strips_run(own_cluster.scheduler_address, tmp_path / "strips", data, "5", "5")))
        thread.start()
        until(lambda: any(markers.iterdir()), what="strip running")
        victim = int(next(markers.iterdir()).name)
        assert victim in client.run(os.getpid).values()
        os.kill(victim, signal.SIGKILL)
        thread.join(120)
    status, console, files = done["result"]
    expected_status, expected_console, expected_files = console_run(program, tmp_path / "console", data, "5", "5")
    assert (status, console) == (expected_status, expected_console + f"\nResults in {tmp_path / 'strips'}\n")
    assert files == expected_files


@pytest.mark.parametrize("limit, message", [
    (1000, "The run's own files in FOLDER could not be written: File too large"),  # the samples carried to the strips
    (100000, "File statistics.dat could not be written: File too large"),  # those pass, the records do not
])
def test_worker_that_cannot_write_stops_the_run_with_what_it_could_not_write(own_cluster, tmp_path, limit, message):
    from distributed import Client
    folder = tmp_path / "strips"
    folder.mkdir()
    (folder / "statistics.dat").write_bytes(b"earlier")
    with Client(own_cluster) as client:
        client.register_worker_plugin(_FileSizeLimit(limit), name="limit")
        status, console, files = strips_run(own_cluster.scheduler_address, folder, survey(3000, 0.0, 0.0, seed=3),
                                            "5", "5")
    assert (status, console) == (1, "\n" + message.replace("FOLDER", str(folder)) + "\n")
    assert files == {"statistics.dat": b"earlier"}


def command_line(folder, *arguments, **options):
    """The command line as a user starts it, this package on PYTHONPATH."""
    environment = dict(os.environ, PYTHONPATH=str(PACKAGE.parent), **options.pop("env", {}))
    return subprocess.Popen([PYTHON, "-m", "window_residuals.strips", *arguments], cwd=folder, env=environment,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, **options)


def test_command_line_writes_the_console_runs_files(program, tmp_path):
    data = survey(5000, 0.0, 0.0, seed=9) + b"header line\n"
    expected_status, expected_console, expected_files = console_run(program, tmp_path / "console", data, "4", "6")
    (tmp_path / "input").mkdir()
    (tmp_path / "input" / "in.dat").write_bytes(data)
    (tmp_path / "results").mkdir()
    run = command_line(tmp_path, "input/in.dat", "--dx", "4", "--dy", "6", "--workers", "2", "--strips", "3",
                       "--folder", "results")
    output, errors = run.communicate(timeout=120)
    assert (run.returncode, output.decode(), errors) == (
        0, expected_console + f"\nResults in {tmp_path / 'results'}\n", b"")
    assert files_of(tmp_path / "results") == expected_files


CHECKS = [
    # id, what the folder is made into (None: left missing), arguments, message (FOLDER: the folder)
    ("folder_missing", None, [], "\nFolder FOLDER not found\n"),
    ("folder_is_a_file", "file", [], "\nFOLDER is not a folder\n"),
    ("result_name_is_a_folder", "out.dat folder", [], "\nFile out.dat could not be written: Is a directory\n"),
    ("no_scheduler_answers", "folder", ["--scheduler", "tcp://127.0.0.1:9"],
     "\nNo Dask scheduler could be reached at tcp://127.0.0.1:9: "),
    ("size_with_a_decimal_comma", "folder", ["--dx", "1,5"],
     "\nThe window size dx must be written with a decimal point, as in 1.5\n"),
    ("size_not_a_number", "folder", ["--dx", "x"], "\nThe window size dx must be a number\n"),
    ("size_not_above_zero", "folder", ["--dy", "0"], "\nThe window size dy must be greater than zero\n"),
]


@pytest.mark.parametrize("made, arguments, message", [case[1:] for case in CHECKS], ids=[case[0] for case in CHECKS])
def test_checks_before_any_work_say_what_is_wrong_at_once(tmp_path, made, arguments, message):
    folder = tmp_path / "results"
    if made == "file":
        folder.write_bytes(b"")
    elif made is not None:
        folder.mkdir()
        if made == "out.dat folder":
            (folder / "out.dat").mkdir()
    (tmp_path / "in.dat").write_bytes(b"1 2 3\n")
    options = dict(zip(arguments[::2], arguments[1::2]))
    sizes = [options.pop("--dx", "1"), options.pop("--dy", "1")]
    rest = [word for pair in options.items() for word in pair]
    run = command_line(tmp_path, "in.dat", "--dx", sizes[0], "--dy", sizes[1], "--folder", str(folder), *rest)
    output, errors = run.communicate(timeout=60)
    assert run.returncode == 1 and errors == b""
    assert output.decode().startswith(message.replace("FOLDER", str(folder)))
    assert not folder.is_dir() or sorted(p.name for p in folder.iterdir()) == (["out.dat"] if made == "out.dat folder"
                                                                               else [])


def test_folder_where_no_file_can_be_made_is_told_at_once(tmp_path):
    if os.geteuid() != 0 or shutil.which("chattr") is None:
        skip_or_fail_for_want_of("root and chattr (Debian: e2fsprogs), to make a folder immutable")
    folder = tmp_path / "results"
    folder.mkdir()
    (tmp_path / "in.dat").write_bytes(b"1 2 3\n")
    if subprocess.run(["chattr", "+i", str(folder)], capture_output=True).returncode != 0:
        skip_or_fail_for_want_of("a file system with immutable folders (chattr +i) for the temporary folders")
    try:
        run = command_line(tmp_path, "in.dat", "--dx", "1", "--dy", "1", "--folder", str(folder))
        output, _ = run.communicate(timeout=60)
    finally:
        subprocess.run(["chattr", "-i", str(folder)], check=True)
    assert (run.returncode, output.decode()) == (1, f"\nNo file can be written in {folder}: Operation not permitted\n")


def process_tree(pid):
    import psutil
    root = psutil.Process(pid)
    return [root] + root.children(recursive=True)


def listening(processes):
    """The addresses on which the processes listen, with the processes."""
    import psutil
    found = set()
    for process in processes:
        try:
            found |= {(process.pid, c.laddr.ip, c.laddr.port) for c in process.connections("inet")
                      if c.status == "LISTEN"}
        except psutil.Error:
            pass  # ended meanwhile
    return found


def started_run(tmp_path, samples, *extra):
    """The command line on a survey in tmp_path/run, over earlier results, with its own scratch
    folder; returns the process once its two workers listen and its results are begun."""
    folder = tmp_path / "run"
    folder.mkdir()
    (folder / "in.dat").write_bytes(survey(samples, 0.0, 0.0, seed=2))
    (folder / "out.dat").write_bytes(b"earlier")
    (tmp_path / "scratch").mkdir()
    run = command_line(folder, "in.dat", "--dx", "5", "--dy", "5", "--workers", "2", *extra,
                       env={"TMPDIR": str(tmp_path / "scratch")})
    until(lambda: any(p.name.endswith(".incomplete") for p in folder.iterdir()), what="temporary")
    until(lambda: len({pid for pid, _, _ in listening(process_tree(run.pid)) if pid != run.pid}) >= 2,
          what="workers")
    return folder, run


def assert_nothing_stays(tmp_path, processes):
    """Within 10 s the cluster's processes have ended and its scratch is gone."""
    until(lambda: not any(p.is_running() and p.status() != "zombie" for p in processes), 10, "end of the workers")
    until(lambda: not any((tmp_path / "scratch").iterdir()), 10, "removal of the scratch folder")


@pytest.mark.parametrize("stop", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_stop_from_outside_ends_as_the_signal_and_leaves_the_earlier_results(tmp_path, stop):
    folder, run = started_run(tmp_path, 60000)
    processes = process_tree(run.pid)
    run.send_signal(stop)
    output, errors = run.communicate(timeout=60)
    assert run.returncode == -stop
    assert errors == b"" and b"Traceback" not in output
    assert sorted(p.name for p in folder.iterdir()) == ["in.dat", "out.dat"]
    assert (folder / "out.dat").read_bytes() == b"earlier"
    assert_nothing_stays(tmp_path, processes)


@pytest.mark.parametrize("moment", ["results_begun", "records_being_written"])
def test_kill_of_the_client_leaves_what_the_readme_recovery_removes(tmp_path, moment):
    folder, run = started_run(tmp_path, 200000)
    processes = process_tree(run.pid)
    if moment == "records_being_written":
        # The temporaries are made as long as their records once the offsets are summed.
        until(lambda: any(p.name.endswith(".incomplete") and p.stat().st_size > 100 for p in folder.iterdir()),
              what="room for the records")
    run.kill()
    run.communicate(timeout=60)
    assert_nothing_stays(tmp_path, processes)
    subprocess.run(["sh", "-c", RECOVERY], cwd=folder, check=True)
    assert sorted(p.name for p in folder.iterdir()) == ["in.dat", "out.dat"]
    assert (folder / "out.dat").read_bytes() == b"earlier"


def test_local_cluster_listens_on_the_loopback_alone(tmp_path):
    folder, run = started_run(tmp_path, 200000)
    seen = set()
    while run.poll() is None:
        seen |= listening(process_tree(run.pid))
    run.communicate(timeout=120)
    assert run.returncode == 0
    # The scheduler and the nannies in the client, and each worker in its process.
    assert len({pid for pid, _, _ in seen}) >= 3 and len(seen) >= 5
    assert {ip for _, ip, _ in seen} <= {"127.0.0.1", "::1"}


def test_script_without_its_guard_ends_at_once_with_a_message(tmp_path):
    (tmp_path / "in.dat").write_bytes(b"1 2 3\n")
    script = tmp_path / "script.py"
    script.write_text(textwrap.dedent(f"""\
        import sys
        from window_residuals.strips import run_strips
        sys.exit(run_strips({str(tmp_path / "in.dat")!r}, 1, 1, workers=1))
    """))
    done = subprocess.run([PYTHON, str(script)], capture_output=True, timeout=60,
                          env=dict(os.environ, PYTHONPATH=str(PACKAGE.parent)))
    assert (done.returncode, done.stderr) == (1, b"")
    assert done.stdout.decode() == ("\nrun_strips() without a scheduler makes a local cluster, whose workers start by "
                                    f'importing {script} again: put its call under `if __name__ == "__main__":`\n')
    assert sorted(p.name for p in tmp_path.iterdir()) == ["in.dat", "script.py"]


def test_scheduler_and_workers_started_as_the_readme_says(program, tmp_path):
    scheduler_file = tmp_path / "scheduler.json"
    environment = dict(os.environ, PYTHONPATH=str(PACKAGE.parent))
    broken = tmp_path / "broken"  # a worker whose package has no library inside
    shutil.copytree(PACKAGE, broken / "window_residuals", ignore=shutil.ignore_patterns("*.so", "*.dll"))
    scheduler = subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
                                  "--scheduler-file", str(scheduler_file)], env=environment, stderr=subprocess.DEVNULL)
    workers = []
    try:
        until(lambda: scheduler_file.exists() and scheduler_file.read_text().endswith("}"), what="scheduler file")
        address = json.loads(scheduler_file.read_text())["address"]

        def worker(name, path):
            (tmp_path / name).mkdir()
            return subprocess.Popen(["dask-worker", address, "--nthreads", "1", "--no-dashboard", "--local-directory",
                                     str(tmp_path / name)], cwd=tmp_path / name,
                                    env=dict(environment, PYTHONPATH=str(path)), stderr=subprocess.DEVNULL)

        from distributed import Client
        workers = [worker("a", PACKAGE.parent), worker("b", PACKAGE.parent)]
        with Client(address) as client:
            client.wait_for_workers(2, timeout=60)
        data = survey(8000, 0.0, 0.0, seed=4)
        expected_status, expected_console, expected_files = console_run(program, tmp_path / "console", data, "5", "5")
        status, console, files = strips_run(address, tmp_path / "strips", data, "5", "5")
        assert (status, console) == (0, expected_console + f"\nResults in {tmp_path / 'strips'}\n")
        assert files == expected_files
        workers.append(worker("c", broken))
        with Client(address) as client:
            client.wait_for_workers(3, timeout=60)
            broken_address = next(a for a, info in client.scheduler_info()["workers"].items()
                                  if info["local_directory"].startswith(str(tmp_path / "c")))
        status, console, files = strips_run(address, tmp_path / "again", data, "5", "5")
        assert status == 1
        assert console.startswith(f"\nWorker {broken_address} cannot load the window-residuals library: No "
                                  "window-residuals library at ")
        assert files == {}
    finally:
        for process in workers + [scheduler]:
            process.terminate()
        for process in workers + [scheduler]:
            process.wait(30)
