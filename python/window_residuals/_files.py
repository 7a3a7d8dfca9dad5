"""in.dat written from arrays, and the records of statistics.dat read back into arrays."""
import os
from collections import deque
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from ._errors import Cancelled, RecordsDisagree
from ._number_text import sample_lines
from ._record_reading import NotRecords, read_block

HEADER = b"Data in columns: xi yi zi-means zi mean std.dev npts_win"
_SAMPLES_A_CHUNK = 1 << 17
_BYTES_A_CHUNK = 4 << 20


def _check(is_cancelled):
    if is_cancelled is not None and is_cancelled():
        raise Cancelled("the run was cancelled")


def write_in_dat(path, x, y, z, report=None, is_cancelled=None):
    """Writes the float32 arrays as in.dat, a line "x y z" a sample, each number as "%.9g".

    Nine significant digits give back the single-precision value itself when the program reads
    them, so the program holds exactly these values.
    """
    count = x.size
    workers = _workers()
    pending = deque()
    with open(path, "wb") as in_dat, ThreadPoolExecutor(max_workers=workers) as pool:
        try:
            # numpy lets go of the GIL inside each step over a block, so blocks are made side by
            # side, a few ahead of the one being written.
            for start in range(0, count, _SAMPLES_A_CHUNK):
                end = min(start + _SAMPLES_A_CHUNK, count)
                pending.append((end, pool.submit(sample_lines, x[start:end], y[start:end], z[start:end])))
                while pending and (len(pending) > 2 * workers or end == count):
                    done, future = pending.popleft()
                    in_dat.write(future.result())
                    if report is not None:
                        report(done / count)
                    _check(is_cancelled)
        finally:
            for _, waiting in pending:
                waiting.cancel()


def _workers():
    return max(1, min(4, os.cpu_count() or 1))


def _chunks(body):
    """The body cut into blocks of whole records, each about _BYTES_A_CHUNK long and each
    beginning with the line break of its first record."""
    start = 0
    while start < len(body):
        end = body.find(b"\n", start + _BYTES_A_CHUNK)
        end = len(body) if end < 0 else end
        yield body[start:end]
        start = end


def read_records(path, x, y, report=None, is_cancelled=None):
    """The records of statistics.dat, as columns of the figures written.

    x, y: the float32 coordinates of the samples that must have a record, in file order; each
    record's xi and yi must be theirs as "%10.4f" writes them. Returns residual, mean, std_dev
    (float64, the float() of their text; -nan and nan are NaN) and npts_win (int64).
    """
    with open(path, "rb") as statistics:
        data = statistics.read()
    if not data.startswith(HEADER):
        raise RecordsDisagree(f"{os.fspath(path)} does not begin with the header of statistics.dat")
    body = data[len(HEADER):]
    del data
    blocks = list(_chunks(body))
    parsed = []
    try:
        # numpy lets go of the GIL inside each step over a block, so blocks are read side by side.
        with ThreadPoolExecutor(max_workers=_workers()) as pool:
            futures = [pool.submit(read_block, block) for block in blocks]
            for done, future in enumerate(futures, start=1):
                parsed.append(future.result())
                if report is not None:
                    report(done / len(futures))
                if is_cancelled is not None and is_cancelled():
                    for waiting in futures:
                        waiting.cancel()
                    raise Cancelled("the run was cancelled")
    except NotRecords as error:
        raise RecordsDisagree(f"{os.fspath(path)} holds a line that is not a record: {error}") from None
    columns = {name: np.concatenate([block[name] for block in parsed]) if parsed else np.empty(0)
               for name in ("xi", "yi", "residual", "mean", "std_dev", "npts_win")}
    if columns["npts_win"].size != x.size:
        raise RecordsDisagree(f"statistics.dat holds {columns['npts_win'].size} records where the samples"
                              f" call for {x.size}")
    for name, values in (("xi", x), ("yi", y)):
        # "%10.4f" is within half a unit of its fourth decimal of the value it writes.
        wide = values.astype(np.float64)
        apart = np.abs(columns[name] - wide) > 5.000001e-5 + 4e-16 * np.abs(wide)
        if apart.any():
            k = int(np.flatnonzero(apart)[0])
            raise RecordsDisagree(f"record {k + 1} of statistics.dat has {name} {columns[name][k]:.4f}"
                                  f" where its sample has {wide[k]:.4f}")
    if (columns["npts_win"] < 1).any():
        raise RecordsDisagree("statistics.dat holds a record of a window without samples")
    return columns["residual"], columns["mean"], columns["std_dev"], columns["npts_win"].astype(np.int64)
