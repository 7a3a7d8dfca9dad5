"""One survey's residuals on a Dask cluster: in.dat cut into strips along x, the windows of every
strip found by the window-residuals library on the workers, and the three result files byte for
byte those of one run of the program on the whole in.dat.

    python3 -m window_residuals.strips IN_DAT --dx DX --dy DY [--scheduler ADDRESS | --workers N]
                                       [--strips K] [--folder DIR]

A window reaches dx to either side of its centre along x, so a strip needs, beside the samples
it owns, only those within dx of its edges. Each strip holds its samples in in.dat's order, so
every window's sums are added in the order of one run, and every figure is one run's. The
workers write the records' text, a block of sample numbers each, straight into the result
files' temporaries at offsets summed beforehand from the records' lengths; the client only
sums them and puts the three files in place.

in.dat and the results' folder are used by the workers at the paths the client names: they must
be the same for every worker (a local cluster, or a file system they share), and this package,
with its library, importable there.
"""
import argparse
import ast
import logging
import operator
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid
from contextlib import contextmanager

import numpy as np

from . import _library, _strip_tasks
from ._errors import ProgramError

MIN_RANGE_BYTES = 1 << 20  # a byte range of in.dat read by one task, at the least
MAX_RANGE_BYTES = 64 << 20
MIN_BLOCK_BYTES = 8 << 20  # of in.dat, about, whose records one task writes, at the least
MAX_BLOCK_BYTES = 64 << 20
MAX_GROUP_BYTES = 128 << 20  # of in.dat, about, whose strips' windows one task finds, at the most
_X_SAMPLE = 1 << 12  # x values of each range, at the least, for the strips' edges
_TASKS_A_THREAD = 2  # tasks of each kind for each thread of the cluster, at the most
_log = logging.getLogger(__name__)  # each part's wall and client time, at level DEBUG: for the benchmark


class _Failure(Exception):
    """A run that ends with a message and exit status 1, as one run of the program would."""


class _Stopped(BaseException):
    """A stop from outside, raised where the run is so that it leaves nothing behind."""


def _program_failure(error):
    return _Failure("\n" + error.message)


def _window_size(value, name):
    """The window size as the program holds it: text read as the console reads an answer (the
    number at its start), or a number held in single precision."""
    try:
        if isinstance(value, (str, bytes)):
            return _library.read_window_size(value, name)[0]
        with np.errstate(over="ignore"):
            size = np.float32(value)
        _library.check_window_size(size, name)
        return size
    except ProgramError as error:
        raise _program_failure(error) from None


def _reason(error):
    return os.strerror(error.errno) if error.errno else str(error)


def _check_folder(folder):
    """The results' folder is there and a file can be made and removed in it, tried."""
    if not os.path.exists(folder):
        raise _Failure(f"\nFolder {folder} not found")
    if not os.path.isdir(folder):
        raise _Failure(f"\n{folder} is not a folder")
    name = f"window-residuals-{uuid.uuid4().hex[:8]}.incomplete"  # what a kill leaves here, the recovery removes
    try:
        if os.open not in os.supports_dir_fd or os.unlink not in os.supports_dir_fd:
            os.close(os.open(os.path.join(folder, name), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))
            os.unlink(os.path.join(folder, name))
            return
        # Made and removed through the folder's descriptor, which names this folder whatever its path does.
        folder_descriptor = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0))
        try:
            os.close(os.open(name, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600, dir_fd=folder_descriptor))
            os.unlink(name, dir_fd=folder_descriptor)
        finally:
            os.close(folder_descriptor)
    except OSError as error:
        raise _Failure(f"\nNo file can be written in {folder}: {_reason(error)}") from None


def _check_call_is_guarded():
    """A local cluster's workers start by importing the main script again: a call of run_strips at
    a script's top level, outside `if __name__ == "__main__":`, would start a cluster in each."""
    main = sys.modules.get("__main__")
    path = getattr(main, "__file__", None)
    frame = sys._getframe(1)
    while frame is not None and not (frame.f_globals is getattr(main, "__dict__", None)
                                     and frame.f_code.co_name == "<module>"):
        frame = frame.f_back
    if frame is None or path is None:
        return
    try:
        with open(path, "rb") as file:
            tree = ast.parse(file.read())
    except (OSError, SyntaxError, ValueError):
        return
    line = frame.f_lineno
    for node in ast.walk(tree):
        if isinstance(node, ast.If) and node.lineno <= line <= node.end_lineno and _tests_main(node.test):
            return
    raise _Failure('\nrun_strips() without a scheduler makes a local cluster, whose workers start by importing '
                   f'{path} again: put its call under `if __name__ == "__main__":`')


def _tests_main(test):
    if not (isinstance(test, ast.Compare) and len(test.ops) == 1 and isinstance(test.ops[0], ast.Eq)):
        return False
    sides = [test.left, test.comparators[0]]
    return ({type(side) for side in sides} == {ast.Name, ast.Constant}
            and {getattr(side, "id", getattr(side, "value", None)) for side in sides} == {"__name__", "__main__"})


# Removes a local cluster's scratch folder once the client has ended, however it ended: it waits
# for the end of its input, then for the workers named there, and ends those that stay.
_REAPER = """
import os, shutil, signal, sys, time
pids = [int(word) for line in sys.stdin for word in line.split()]
deadline = time.monotonic() + 5
def alive(pid):
    try:
        os.kill(pid, 0)
    except OSError:
        return False
    return True
while time.monotonic() < deadline and any(alive(pid) for pid in pids):
    time.sleep(0.05)
for pid in pids:
    if alive(pid):
        os.kill(pid, signal.SIGKILL)
shutil.rmtree(sys.argv[1], ignore_errors=True)
"""


@contextmanager
def local_cluster(workers=None):
    """A local cluster of `workers` processes of one thread each (one a core by default), every
    socket of it on the loopback alone, its scratch in a folder of its own that is removed at its
    end, also when this process is killed; its address is scheduler_address."""
    import dask
    from distributed import LocalCluster
    try:
        scratch = tempfile.mkdtemp(prefix="window-residuals-cluster-")
    except OSError as error:
        raise _Failure(f"\nNo scratch folder could be made in {tempfile.gettempdir()}: {_reason(error)}") from None
    _quiet_resource_tracker()
    reaper = subprocess.Popen([sys.executable, "-c", _REAPER, scratch], stdin=subprocess.PIPE,
                              start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    cluster = None
    stopped = False
    try:
        # On one machine compressing what the workers send costs more than it saves.
        with dask.config.set({"distributed.comm.compression": None}):
            cluster = LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", local_directory=scratch,
                                   # Each node's web server listens too, also without a dashboard.
                                   dashboard_address="127.0.0.1:0", worker_dashboard_address="127.0.0.1:0")
        pids = [worker.process.pid for worker in cluster.workers.values() if getattr(worker, "process", None)]
        reaper.stdin.write(" ".join(str(pid) for pid in pids if pid).encode() + b"\n")
        reaper.stdin.flush()
        yield cluster
    except _Stopped:
        # The process ends by the signal at once, its workers first, so that none makes a file after
        # the run's are removed; the reaper removes the scratch.
        stopped = True
        _end_workers(cluster)
        raise
    finally:
        if not stopped:
            _close_quietly(cluster)
            shutil.rmtree(scratch, ignore_errors=True)
            reaper.stdin.close()
            reaper.wait()


def _end_workers(cluster):
    """Kills the local cluster's worker processes and waits, briefly, until each has ended."""
    pids = [worker.process.pid for worker in getattr(cluster, "workers", {}).values()
            if getattr(worker, "process", None) is not None and worker.process.pid]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(_running(pid) for pid in pids):
        time.sleep(0.01)


def _running(pid):
    """Whether the process runs still: neither gone nor ended and waiting to be reaped."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            return stat.read().rsplit(b")", 1)[1].split()[0] not in (b"Z", b"X")
    except OSError:
        return False


def _quiet_resource_tracker():
    """multiprocessing's resource tracker, which the workers' locks are registered with, started
    with its error stream to nowhere: after a stop from outside it would tell of the locks it
    removed for the process that the signal ended."""
    if os.name == "nt":
        return
    from multiprocessing import resource_tracker
    saved = os.dup(2)
    try:
        with open(os.devnull, "wb") as nowhere:
            os.dup2(nowhere.fileno(), 2)
            resource_tracker.ensure_running()
    finally:
        os.dup2(saved, 2)
        os.close(saved)


def _close_quietly(cluster):
    if cluster is not None:
        logging.getLogger("distributed").setLevel(logging.CRITICAL)
        try:
            cluster.close()
        finally:
            logging.getLogger("distributed").setLevel(logging.NOTSET)


@contextmanager
def _client(scheduler, workers):
    """A client of the scheduler at `scheduler`, or of a local cluster of `workers` processes."""
    from distributed import Client
    with (local_cluster(workers) if scheduler is None else _nothing()) as cluster:
        try:
            client = Client(cluster if scheduler is None else scheduler, timeout=5)
        except (OSError, TimeoutError) as error:
            raise _Failure(f"\nNo Dask scheduler could be reached at {scheduler}: {error}") from None
        stopped = False
        try:
            yield client
        except _Stopped:
            stopped = True  # not closed: the process ends at once
            raise
        finally:
            if not stopped:
                client.close()


@contextmanager
def _nothing():
    yield None


def _ranges(size, threads):
    """The byte ranges of in.dat that the tasks read: about two for each thread."""
    length = max(MIN_RANGE_BYTES, min(MAX_RANGE_BYTES, -(-size // (_TASKS_A_THREAD * threads))))
    bounds = list(range(0, size, length)) + [size]
    return list(zip(bounds[:-1], bounds[1:])) or [(0, size)]


def file_state(path):
    status = os.stat(path)
    return status.st_size, status.st_mtime_ns


def _remove_run_files(folder, run, kind=""):
    """Removes the run's own files in the results' folder (of one kind: "r" or "g"), through the
    folder's descriptor where the system has one."""
    prefix = f"window-residuals-{run}-{kind}"
    names = [os.path.basename(path) for path in _strip_tasks.run_files(folder, run)
             if os.path.basename(path).startswith(prefix)]
    by_descriptor = os.unlink in os.supports_dir_fd
    try:
        descriptor = os.open(folder, os.O_RDONLY | getattr(os, "O_DIRECTORY", 0)) if by_descriptor else None
    except OSError:
        return
    try:
        for name in names:
            try:
                os.unlink(name, dir_fd=descriptor) if by_descriptor else os.unlink(os.path.join(folder, name))
            except OSError:
                pass
    finally:
        if descriptor is not None:
            os.close(descriptor)


class _Run:
    """One run on the cluster, from the reading of in.dat to "End of program"."""

    def __init__(self, in_dat, dx, dy, folder, console, results):
        self.in_dat, self.dx, self.dy, self.folder = in_dat, dx, dy, folder
        self.console, self.results = console, results
        self.since = (time.perf_counter(), time.process_time())

    def done(self, part):
        """Logs the wall time and the client's processor time of the part just done."""
        now = (time.perf_counter(), time.process_time())
        _log.debug("%s %.3f %.3f", part, now[0] - self.since[0], now[1] - self.since[1])
        self.since = now

    def say(self, text):
        self.console.write(text)
        self.console.flush()

    def check_workers(self, client, paths):
        """Every worker loads the library, opens in.dat and the result files' temporaries."""
        answers = client.run(_strip_tasks.check_worker, paths, self.in_dat)
        if not answers:
            raise _Failure(f"\nThe Dask scheduler at {client.scheduler.address} has no worker")
        for address, answer in sorted(answers.items()):
            if answer is None:
                continue
            what, reason = answer
            if what == "library":
                raise _Failure(f"\nWorker {address} cannot load the window-residuals library: {reason}")
            if what == "in_dat":
                raise _Failure(f"\nFile {self.in_dat} could not be read on worker {address}: {reason}")
            raise _Failure(f"\nWorker {address} cannot write into {self.folder}: {reason}")

    def submit(self, client, threads, strips, run):
        """The graph of the reading, the cut into groups of strips and the strips' windows, sent at
        once: futures of the ranges' summaries and of the groups' results, and the blocks' count."""
        before = file_state(self.in_dat)
        ranges = _ranges(before[0], threads)
        # Tasks enough to keep every thread busy, and a task's memory bounded however large in.dat is.
        groups = min(strips, max(_TASKS_A_THREAD * threads, -(-before[0] // MAX_GROUP_BYTES)))
        blocks = max(1, min(-(-before[0] // MIN_BLOCK_BYTES),
                            max(2 * _TASKS_A_THREAD * threads, -(-before[0] // MAX_BLOCK_BYTES))))
        x_sample = max(_X_SAMPLE, -(-8 * strips // len(ranges)))

        def key(kind, *index):
            return (f"strips-{kind}-{run}", *index)

        graph = {key("layout"): (_strip_tasks.layout, [key("summary", r) for r in range(len(ranges))], strips,
                                 groups, blocks, float(self.dx))}
        for r, (begin, end) in enumerate(ranges):
            graph[key("read", r)] = (_strip_tasks.read_range, self.in_dat, begin, end, x_sample)
            graph[key("summary", r)] = (operator.getitem, key("read", r), 0)
            graph[key("cut", r)] = (_strip_tasks.cut_range, key("read", r), key("layout"), r, self.folder, run)
        for g in range(groups):
            graph[key("group", g)] = (_strip_tasks.run_group, [key("cut", r) for r in range(len(ranges))],
                                      key("layout"), g, float(self.dx), float(self.dy), self.folder, run)
        wanted = [key("summary", r) for r in range(len(ranges))] + [key("group", g) for g in range(groups)]
        futures = client.get(graph, wanted, sync=False)
        self.futures += futures
        return before, futures[:len(ranges)], futures[len(ranges):], blocks

    def tell_lines(self, summaries):
        """The skipped lines and the notes, as the program tells them, and the failures of an in.dat
        without a sample. Returns the samples read and whether anything was told."""
        firsts, samples = _strip_tasks.sample_firsts(summaries)
        kept = [s for s, first in zip(summaries, firsts) if first >= 0]
        offset, shown = 0, []
        for s in kept:
            shown += (np.asarray(s["skipped_lines"], dtype=np.int64) + offset).tolist()
            offset += s["lines"]
        skipped = sum(s["skipped"] for s in kept)
        self.say("".join("\n" + _library.message("line_skipped", line)
                         for line in shown[:_library.skipped_lines_shown()]))
        if skipped > _library.skipped_lines_shown():
            self.say("\n" + _library.message("lines_skipped_in_all", skipped))
        _library.check_samples_read(samples, skipped)
        notes = _library.precision_notes(max(s["largest_x"] for s in kept), max(s["largest_y"] for s in kept),
                                         self.dx, self.dy)
        self.say("".join("\n" + note for note in notes))
        return samples, bool(skipped or notes)

    def run(self, client, threads, strips, run):
        """The run, with the run's own files named by `run`. On a failure, what the cluster still
        runs of it is cancelled, and waited for, so that no task makes a file after it."""
        self.futures = []
        try:
            self.run_with_files(client, threads, strips, run)
        except _strip_tasks.ScratchFailure as failure:
            self.abandon(client, run)
            raise _Failure(f"\nThe run's own files in {failure.folder} could not be written: {failure.reason}") from None
        except _Stopped:
            raise  # the process ends at once; a local cluster's workers end before it
        except BaseException:
            self.abandon(client, run)
            raise

    def abandon(self, client, run, seconds=60):
        try:
            client.cancel(self.futures)
            deadline = time.monotonic() + seconds
            while time.monotonic() < deadline and any(run in str(key) for keys in client.processing().values()
                                                      for key in keys):
                time.sleep(0.05)
        except (OSError, TimeoutError):
            pass  # the scheduler is gone, and its workers' tasks with it

    def run_with_files(self, client, threads, strips, run):
        """The run's steps, from the checks of the workers to "End of program"."""
        paths = [self.results.temporary(k) for k in range(_library.RESULT_FILES)]
        self.check_workers(client, paths)
        before, summaries, groups, blocks = self.submit(client, threads, strips, run)
        summaries = client.gather(summaries)
        states = {state for s in summaries for state in s["states"]} | {before, file_state(self.in_dat)}
        if len(states) > 1:
            raise _Failure(f"\nFile {self.in_dat} changed while it was read")
        samples, told = self.tell_lines(summaries)
        self.done("reading")
        found = client.gather(groups)
        del groups  # what the workers need of them goes to each block as plain values
        _remove_run_files(self.folder, run, "r")  # the ranges' pieces are taken: their room is freed
        _library.check_records(samples, sum(group["count"] for group in found))
        # Each block's records follow those of the blocks before it, in each file.
        block_lengths = sum(group["lengths"] for group in found)
        group_paths = [group["path"] for group in found]
        places = np.stack([group["places"] for group in found], axis=1)  # block, group, (offset, count)
        del found
        self.done("strips")
        offsets = []
        for file, part in ((_library.STATISTICS, 0), (_library.RESIDUALS, 1), (_library.SPRING, 1)):
            self.results.extend(file, int(block_lengths[part].sum()))
            starts = np.cumsum(block_lengths[part]) - block_lengths[part]
            offsets.append(len(_library.result_header(file)) + starts)
        offsets = [[int(offsets[k][b]) for k in range(_library.RESULT_FILES)] for b in range(blocks)]
        writes = client.map(_strip_tasks.write_block, [group_paths] * blocks, list(places), [paths] * blocks, offsets,
                            pure=False)
        self.futures += writes
        failures = client.gather(writes)
        del writes
        failure = next((message for message in failures if message is not None), None)
        if failure is not None:
            raise _Failure("\n" + failure)
        _remove_run_files(self.folder, run)  # before the replacement, which then leaves what the program's leaves
        self.results.finish()
        self.done("writing")
        # Names that an undo could not put back, and second names that stay, are told by name;
        # a stop from outside waits until they are, as it waits for the replacement itself.
        with _stops_wait():
            try:
                told_now = self.results.replace()
            except ProgramError as error:
                self.say("\n" + error.message)
                raise _Failure("") from None
            self.say(told_now)
        self.done("replacing")
        closing = _library.message("end_of_program")
        self.say(("\n" if told or told_now else "") + closing + f"\nResults in {self.folder}\n")

@contextmanager
def _stops_wait():
    """A stop from outside (SIGINT, SIGTERM, SIGHUP) waits while the three are put in place and
    what stays otherwise is told."""
    stops = {signal.SIGINT, signal.SIGTERM, getattr(signal, "SIGHUP", signal.SIGTERM)}
    if not hasattr(signal, "pthread_sigmask"):
        yield
        return
    old = signal.pthread_sigmask(signal.SIG_BLOCK, stops)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, old)


def run_strips(in_dat, dx, dy, *, scheduler=None, workers=None, strips=None, folder=None, console=None,
               **removed):
    """Residuals of the samples of `in_dat` on a Dask cluster, into out.dat, statistics.dat and
    out.spr in `folder`: byte for byte the files of one run of the program on that in.dat.

    Parameters
    ----------
    in_dat : str or path
        The samples, read as the program reads in.dat; it must be at this path for every worker.
    dx, dy : float or str
        Half the width and half the height of the window; a text is read as the program reads
        an answer at the console: the number at its start, what follows it left.
    scheduler : str, optional
        The address of a Dask scheduler (tcp://host:8786); without it, a local cluster is made,
        and a script must then call run_strips under `if __name__ == "__main__":`.
    workers : int, optional
        The processes of the local cluster; by default one for each core.
    strips : int, optional
        The strips along x; by default two for each worker thread of the cluster, and more for an
        in.dat of more than 128 MiB for each of them.
    folder : str or path, optional
        Where the three files go; by default in_dat's folder. The workers write into it: it must
        be at this path for every worker.
    console : text stream, optional
        Where the run's messages go (sys.stdout by default): what one run of the program writes
        after its questions, then "Results in FOLDER".

    Returns
    -------
    int
        The exit status one run would have: 0 after "End of program", 1 after a failure.
    """
    if removed:
        name = next(iter(removed))
        if name == "program":
            raise TypeError("run_strips() runs no program: the workers find the windows with the library inside "
                            "this package; program= is gone")
        raise TypeError(f"run_strips() got an unexpected keyword argument '{name}'")
    console = console or sys.stdout
    in_dat = os.path.abspath(os.fspath(in_dat))
    folder = os.path.abspath(os.fspath(folder)) if folder is not None else os.path.dirname(in_dat)
    try:
        try:
            with open(in_dat, "rb"):
                pass
        except FileNotFoundError:
            raise _Failure(f"\nFile {in_dat} not found") from None
        except IsADirectoryError:
            pass  # told after the window sizes, as the program tells it
        except OSError as error:
            raise _Failure(f"\nFile {in_dat} could not be opened: {_reason(error)}") from None
        dx = _window_size(dx, "dx")
        dy = _window_size(dy, "dy")
        if os.path.isdir(in_dat):
            raise _Failure(f"\nFile {in_dat} could not be read")
        _check_folder(folder)
        if scheduler is None:
            _check_call_is_guarded()
        try:
            results = _library.Results(folder)
        except ProgramError as error:
            raise _program_failure(error) from None
        run = uuid.uuid4().hex[:8]
        try:
            started = time.perf_counter(), time.process_time()
            with _client(scheduler, workers) as client:
                threads = sum(client.nthreads().values()) or 1
                _log.debug("cluster %.3f %.3f", time.perf_counter() - started[0], time.process_time() - started[1])
                strips = strips or max(_TASKS_A_THREAD * threads, -(-os.path.getsize(in_dat) // MAX_GROUP_BYTES))
                _Run(in_dat, dx, dy, folder, console, results).run(client, threads, strips, run)
        except ProgramError as error:
            raise _program_failure(error) from None
        finally:
            # Once no worker runs a task of the run: a local cluster is closed, or its workers ended.
            results.close()
            _remove_run_files(folder, run)
        return 0
    except _Failure as failure:
        if str(failure):
            console.write(str(failure) + "\n")
        else:
            console.write("\n")
        console.flush()
        return 1


def main(arguments=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m window_residuals.strips",
        description="The residuals of IN_DAT's samples on a Dask cluster, in strips along x: out.dat, "
                    "statistics.dat and out.spr byte for byte those of one run of window-residuals.")
    parser.add_argument("in_dat", metavar="IN_DAT", help="the samples, as in.dat")
    parser.add_argument("--dx", required=True, help="half the width of the window")
    parser.add_argument("--dy", required=True, help="half the height of the window")
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler, as tcp://host:8786")
    where.add_argument("--workers", type=int, metavar="N", help="processes of a local cluster (default: the cores)")
    parser.add_argument("--strips", type=int, metavar="K",
                        help="strips along x (default: 2 for each worker thread, or one for each 128 MiB of IN_DAT)")
    parser.add_argument("--folder", metavar="DIR", help="where the result files go (default: IN_DAT's folder)")
    options = parser.parse_args(arguments)
    for name in ("workers", "strips"):
        if getattr(options, name) is not None and getattr(options, name) < 1:
            parser.error(f"--{name} must be at least 1")
    with _stops_end_as_signals():
        return run_strips(options.in_dat, options.dx, options.dy, scheduler=options.scheduler,
                          workers=options.workers, strips=options.strips, folder=options.folder)


@contextmanager
def _stops_end_as_signals():
    """SIGINT, SIGTERM and SIGHUP end the run as they end the program: its temporary files are
    removed, and the process then ends by the signal's default action, without a traceback and
    without Dask's lines. A signal ignored at the start stays ignored."""
    stops = [getattr(signal, name) for name in ("SIGINT", "SIGTERM", "SIGHUP") if hasattr(signal, name)]

    def stop(number, frame):
        raise _Stopped(number)

    earlier = {number: signal.getsignal(number) for number in stops}
    for number in stops:
        if earlier[number] is not signal.SIG_IGN:
            signal.signal(number, stop)
    try:
        yield
    except _Stopped as stopped:
        number = stopped.args[0]
        logging.disable(logging.CRITICAL)
        signal.signal(number, signal.SIG_DFL)
        sys.stdout.flush()
        os.kill(os.getpid(), number)
        raise SystemExit(128 + number) from None
    finally:
        for number in stops:
            signal.signal(number, earlier[number])


if __name__ == "__main__":
    sys.exit(main())
