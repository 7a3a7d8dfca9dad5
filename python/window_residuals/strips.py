"""One survey's residuals on a Dask cluster: in.dat cut into strips along x, the program run on
every strip, and the three result files byte for byte those of one run on the whole in.dat.

    python3 -m window_residuals.strips IN_DAT --dx DX --dy DY [--scheduler ADDRESS | --workers N]
                                       [--strips K] [--folder DIR]

A window reaches dx to either side of its centre along x, so a strip needs, beside the samples
it owns, only those within dx of its edges: the program runs on each strip and its samples'
records are merged back into in.dat's order. Each strip holds its samples in in.dat's order, so
every window's sums are added in the order of one run, and every figure is one run's.

in.dat is read on the workers, in byte ranges: it must be at the same path for every worker (a
local cluster, or a file system they share). The program must be on every worker's PATH, and this
package importable there.
"""
import argparse
import logging
import operator
import os
import shutil
import signal
import sys
import tempfile
import time
import uuid
from contextlib import contextmanager

import numpy as np

from . import _lines, _merge, _staging, _strip_tasks
from ._files import HEADER

MIN_RANGE_BYTES = 1 << 20  # a byte range of in.dat read by one task, at the least
MAX_RANGE_BYTES = 64 << 20
_SKIPPED_SHOWN = 10
_EDGE_PARTS, _EDGE_PART_BYTES = 256, 16 << 10  # stretches of in.dat read to choose the strips' edges
_LINE_MASK = (1 << _strip_tasks.LINE_BITS) - 1
_log = logging.getLogger(__name__)  # each part's wall and client time, at level DEBUG: for the benchmark


class _Failure(Exception):
    """A run that ends with a message and exit status 1, as one run of the program would."""


def _window_size(value, name):
    """The window size as the program holds it: text read as the console reads an answer
    (the whole of it one number), or a number held in single precision."""
    if isinstance(value, (str, bytes)):
        text = value.encode() if isinstance(value, str) else value
        number, stop = _lines._c_numbers().read(text, 0)
        if stop < len(text) and text[stop:stop + 1] == b"," and text[stop + 1:stop + 2].isdigit():
            raise _Failure(f"\nThe window size {name} must be written with a decimal point, as in 1.5")
        if stop == 0 or text[stop:].strip():
            raise _Failure(f"\nThe window size {name} must be a number")
        size = np.float32(number)
    else:
        with np.errstate(over="ignore"):
            size = np.float32(value)
    if not size > 0:  # not-a-number too: no window of that size holds a sample
        raise _Failure(f"\nThe window size {name} must be greater than zero")
    return size


def _note(axis, size_name, largest, size):
    """The note that single precision holds the coordinates of an axis coarser than the window."""
    if not largest >= 2.0 ** -126:
        return ""
    step = 2.0 ** (int(np.frexp(np.float32(largest))[1]) - 24)
    if step > float(size) / 100.0:
        return (f"\nNote: {axis} is held in steps of {step:g} (single precision), more than a hundredth"
                f" of {size_name}; subtract a common origin from x and y for a window this small")
    return ""


def _strip_edges(x, strips):
    """The edges of `strips` strips of about as many samples each, from a sample of the x values:
    -inf, the inner edges, +inf (fewer strips where many samples share an x)."""
    if x.size == 0:
        return np.array([-np.inf, np.inf], dtype=np.float32)
    x = np.sort(x)
    inner = np.unique(x[(np.arange(1, strips) * x.size) // strips])
    inner = inner[inner > x[0]]  # the first strip owns something
    return np.concatenate(([-np.inf], inner, [np.inf])).astype(np.float32)


@contextmanager
def local_cluster(workers=None):
    """A local cluster of `workers` processes of one thread each (one a core by default), as
    run_strips makes one without a scheduler; its address is scheduler_address."""
    import dask
    from distributed import LocalCluster
    # On one machine compressing what the workers send costs more than it saves.
    with dask.config.set({"distributed.comm.compression": None}), \
            LocalCluster(n_workers=workers or os.cpu_count() or 1, threads_per_worker=1, processes=True,
                         dashboard_address=None) as cluster:
        yield cluster


@contextmanager
def _client(scheduler, workers):
    """A client of the scheduler at `scheduler`, or of a local cluster of `workers` processes."""
    from distributed import Client
    if scheduler is None:
        with local_cluster(workers) as cluster, Client(cluster) as client:
            yield client
        return
    try:
        client = Client(scheduler)
    except OSError as error:
        raise _Failure(f"\nNo Dask scheduler could be reached at {scheduler}: {error}") from None
    with client:
        yield client


def _ranges(start, size, workers):
    """The byte ranges of in.dat that the tasks read: about four for each worker."""
    length = max(MIN_RANGE_BYTES, min(MAX_RANGE_BYTES, -(-(size - start) // (4 * workers))))
    bounds = list(range(start, size, length)) + [size]
    return list(zip(bounds[:-1], bounds[1:])) or [(start, size)]


class _Run:
    """One run on the cluster, from the reading of in.dat to "End of program"."""

    def __init__(self, in_dat, dx, dy, folder, program, console):
        self.in_dat, self.dx, self.dy, self.folder = in_dat, dx, dy, folder
        self.program, self.console = program, console
        self.skipped = 0
        self.noted = False
        self.since = (time.perf_counter(), time.process_time())

    def done(self, part):
        """Logs the wall time and the client's processor time of the part just done."""
        now = (time.perf_counter(), time.process_time())
        _log.debug("%s %.3f %.3f", part, now[0] - self.since[0], now[1] - self.since[1])
        self.since = now

    def say(self, text):
        self.console.write(text)
        self.console.flush()

    def read(self, client, workers, strips):
        """Reads in.dat on the workers, a byte range a task, and cuts it into strips along x,
        whose runs it submits at once: returns the ranges' summaries and the strips' futures.
        The strips' edges are chosen from stretches of in.dat read here, for strips of about as
        many samples each."""
        size, _ = before = _strip_tasks.file_state(self.in_dat)
        with open(self.in_dat, "rb") as file:
            start = _lines.data_start(file.read(len(_lines.BYTE_ORDER_MARK)))
        edges = _strip_edges(_strip_tasks.x_sample(self.in_dat, start, size, _EDGE_PARTS, _EDGE_PART_BYTES),
                             strips)
        with np.errstate(over="ignore", invalid="ignore"):
            lows = np.concatenate(([-np.inf], edges[1:-1] - self.dx)).astype(np.float32)
            highs = np.concatenate((edges[1:-1] + self.dx, [np.inf])).astype(np.float32)
        # Two graphs of tasks, each sent at once (the client's cost of a submission is large):
        # the ranges' reading with their summaries, taken by the workers before any strip's run,
        # then the strips' runs on their pieces of every range.
        run = uuid.uuid4().hex
        ranges = _ranges(start, size, workers)
        strip_count = edges.size - 1

        def key(kind, *index):
            return (f"{kind}-{run}", *index)

        reading = {key("read", r): (_strip_tasks.read_range, self.in_dat, begin, end, start, size, self.dx,
                                    self.dy, edges, lows, highs, r) for r, (begin, end) in enumerate(ranges)}
        reading.update({key("summary", r): (operator.getitem, key("read", r), 0) for r in range(len(ranges))})
        futures = client.get(reading, [key("read", r) for r in range(len(ranges))]
                             + [key("summary", r) for r in range(len(ranges))], sync=False, priority=1)
        read, summaries = futures[:len(ranges)], futures[len(ranges):]
        answers = f"{float(self.dx):.9g}\n{float(self.dy):.9g}\n"
        cutting = {key("piece", r, s): (operator.getitem, read[r], s + 1)
                   for r in range(len(ranges)) for s in range(strip_count)}
        cutting.update({key("strip", s): (_strip_tasks.run_strip, [key("piece", r, s) for r in range(len(ranges))],
                                          self.program, answers, os.linesep.encode())
                        for s in range(strip_count)})
        runs = client.get(cutting, [key("strip", s) for s in range(strip_count)], sync=False)
        del read, futures  # the ranges' results are let go once their pieces are taken
        try:
            summaries = client.gather(summaries)
        except OSError as error:  # on a worker: in.dat is not at its path there, or not readable
            raise _Failure(f"\nFile {self.in_dat} could not be read: {_staging._reason(error)}") from None
        states = {s["state"] for s in summaries} | {before, _strip_tasks.file_state(self.in_dat)}
        if len(states) > 1:
            raise _Failure(f"\nFile {self.in_dat} changed while it was read")
        return summaries, runs

    def tell_lines(self, summaries):
        """The skipped lines, as the program tells them, and the failure of an in.dat without a sample."""
        offset, shown = 0, []
        for s in summaries:
            shown += (s["skipped_first"] + offset + 1).tolist()
            offset += s["line_count"]
        self.skipped = sum(s["skipped"] for s in summaries)
        self.say("".join(f"\nLine {line} of in.dat skipped: it does not hold three numbers"
                         for line in shown[:_SKIPPED_SHOWN]))
        if self.skipped > _SKIPPED_SHOWN:
            self.say(f"\nLines of in.dat skipped in all: {self.skipped}")
        if self.skipped and not sum(s["samples"] for s in summaries):
            raise _Failure("\nNo sample could be read from in.dat")
        notes = (_note("x", "dx", max(s["largest_x"] for s in summaries), self.dx)
                 + _note("y", "dy", max(s["largest_y"] for s in summaries), self.dy))
        self.noted = bool(notes)
        self.say(notes)

    @staticmethod
    def keep_records(runs, spill, first_lines):
        """Keeps each strip's records as it comes, so that no worker holds many. When strips fail,
        the first failing one in the strips' order is told, as soon as every strip before it is in."""
        from distributed import as_completed
        strip_of = {future.key: strip for strip, future in enumerate(runs)}
        failures, arrived = {}, set()
        for future in as_completed(runs):
            strip = strip_of[future.key]
            records = future.result()
            future.release()
            arrived.add(strip)
            if "failure" in records:
                failures[strip] = records["failure"]
            elif not failures:
                line = records["lines"]
                records["lines"] = first_lines[line >> _strip_tasks.LINE_BITS] + (line & _LINE_MASK) + 1
                spill.add(records)
            if failures and arrived.issuperset(range(min(failures))):
                raise _Failure("\n" + failures[min(failures)])

    def run(self, client, workers, strips):
        summaries, runs = self.read(client, workers, strips)
        self.done("reading")
        self.tell_lines(summaries)
        results = _staging.StagedResults(self.folder)
        linesep = os.linesep.encode()
        spr_header = b"SAMPLE" + linesep + b"POINT3D"
        if not results.begin({"statistics.dat": HEADER, "out.dat": b"", "out.spr": spr_header}):
            raise _Failure(results.failure_message() + results.temporaries_left())
        spill_folder = None
        try:
            if sum(s["samples"] for s in summaries) and not sum(s["records"] for s in summaries):
                raise _Failure("\nNo sample lies inside any window")
            first_lines = np.cumsum([0] + [s["line_count"] for s in summaries])
            # The strips' records are kept beside the results; failing to keep them is failing to
            # write the first result.
            try:
                spill_folder = tempfile.mkdtemp(prefix="window-residuals-strips-", dir=self.folder)
                spill = _merge.Spill(spill_folder, int(first_lines[-1]), sum(s["records"] for s in summaries))
                self.keep_records(runs, spill, first_lines)
            except OSError as error:
                results["statistics.dat"].fail(error)
            self.done("strips")
            if results.first_failed() is None:
                spill.merge(lambda statistics, residuals: (results["statistics.dat"].write(statistics)
                                                           and results["out.dat"].write(residuals)
                                                           and results["out.spr"].write(residuals)))
            # Its space is freed before the replacement, which then leaves what the program's leaves.
            shutil.rmtree(spill_folder, ignore_errors=True)
            end = linesep + b"END"
            if not results.finish({"out.spr": end + end}):
                raise _Failure(results.failure_message() + results.temporaries_left())
            self.done("merging")
            # Names that an undo could not put back, and second names that stay, are told by name;
            # a stop from outside waits until they are, as it waits for the replacement itself.
            with _stops_wait():
                told = "".join(results.replace())
                self.say((results.failure_message() + told + results.temporaries_left() if results.failed else told))
            self.done("replacing")
            if results.failed is not None:
                raise _Failure("")
        except BaseException:
            results.discard()
            raise
        finally:
            if spill_folder is not None:
                shutil.rmtree(spill_folder, ignore_errors=True)
        closing = "\nEnd of program" if self.skipped or self.noted or told else "End of program"
        self.say(closing + f"\nResults in {self.folder}\n")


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


def run_strips(in_dat, dx, dy, *, scheduler=None, workers=None, strips=None, folder=None, program=None,
               console=None):
    """Residuals of the samples of `in_dat` on a Dask cluster, into out.dat, statistics.dat and
    out.spr in `folder`: byte for byte the files of one run of the program on that in.dat.

    Parameters
    ----------
    in_dat : str or path
        The samples, read as the program reads in.dat; it must be at this path for every worker.
    dx, dy : float or str
        Half the width and half the height of the window; a text is read as the program reads
        an answer at the console.
    scheduler : str, optional
        The address of a Dask scheduler (tcp://host:8786); without it, a local cluster is made.
    workers : int, optional
        The processes of the local cluster; by default one for each core.
    strips : int, optional
        The strips along x; by default four for each worker of the cluster.
    folder : str or path, optional
        Where the three files go; by default in_dat's folder.
    program : str, path or list of str, optional
        The program, or the arguments that start it, on the workers; by default the program
        installed beside this package there, else window-residuals on their PATH.
    console : text stream, optional
        Where the run's messages go (sys.stdout by default): what one run of the program writes
        after its questions, then "Results in FOLDER".

    Returns
    -------
    int
        The exit status one run would have: 0 after "End of program", 1 after a failure.
    """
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
            raise _Failure(f"\nFile {in_dat} could not be opened: {_staging._reason(error)}") from None
        dx = _window_size(dx, "dx")
        dy = _window_size(dy, "dy")
        if os.path.isdir(in_dat):
            raise _Failure(f"\nFile {in_dat} could not be read")
        started = time.perf_counter(), time.process_time()
        with _client(scheduler, workers) as client:
            threads = sum(client.nthreads().values()) or 1
            _log.debug("cluster %.3f %.3f", time.perf_counter() - started[0], time.process_time() - started[1])
            run = _Run(in_dat, dx, dy, folder, program, console)
            run.run(client, threads, strips or 4 * threads)
        return 0
    except _Failure as failure:
        console.write(str(failure) + "\n")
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
    parser.add_argument("--strips", type=int, metavar="K", help="strips along x (default: 4 for each worker)")
    parser.add_argument("--folder", metavar="DIR", help="where the result files go (default: IN_DAT's folder)")
    options = parser.parse_args(arguments)
    for name in ("workers", "strips"):
        if getattr(options, name) is not None and getattr(options, name) < 1:
            parser.error(f"--{name} must be at least 1")
    with _stops_end_as_signals():
        return run_strips(options.in_dat, options.dx, options.dy, scheduler=options.scheduler,
                          workers=options.workers, strips=options.strips, folder=options.folder)


class _Stopped(BaseException):
    """A stop from outside, raised where the run is so that it leaves nothing behind."""


@contextmanager
def _stops_end_as_signals():
    """SIGTERM and SIGHUP end the run as SIGINT does: its temporary files are removed, and the
    process then ends as the signal ends a program. A signal ignored at the start stays ignored."""
    stops = [getattr(signal, name) for name in ("SIGTERM", "SIGHUP") if hasattr(signal, name)]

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
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)
        raise SystemExit(128 + number) from None
    finally:
        for number in stops:
            signal.signal(number, earlier[number])


if __name__ == "__main__":
    sys.exit(main())
