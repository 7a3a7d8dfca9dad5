"""in.dat written from arrays, and the records of statistics.dat read back into arrays."""
import io
import os
import re
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from ._errors import Cancelled, RecordsDisagree

HEADER = b"Data in columns: xi yi zi-means zi mean std.dev npts_win"
_SAMPLES_A_CHUNK = 1 << 16
_BYTES_A_CHUNK = 4 << 20
# Columns of a record: xi yi zi-means zi mean std.dev npts_win; zi is the sample's own z.
_COLUMNS = (0, 1, 2, 4, 5, 6)


def _check(is_cancelled):
    if is_cancelled is not None and is_cancelled():
        raise Cancelled("the run was cancelled")


def write_in_dat(path, x, y, z, report=None, is_cancelled=None):
    """Writes the float32 arrays as in.dat, a line "x y z" a sample, each number as "%.9g".

    Nine significant digits give back the single-precision value itself when the program reads
    them, so the program holds exactly these values.
    """
    count = x.size
    with open(path, "wb") as in_dat:
        for start in range(0, count, _SAMPLES_A_CHUNK):
            end = min(start + _SAMPLES_A_CHUNK, count)
            values = np.stack([x[start:end], y[start:end], z[start:end]], axis=1).ravel().tolist()
            in_dat.write((("%.9g %.9g %.9g\n" * (end - start)) % tuple(values)).encode("ascii"))
            if report is not None:
                report(end / count)
            _check(is_cancelled)


def _parse(chunk):
    if not chunk.strip():
        return np.empty((0, len(_COLUMNS)))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return np.loadtxt(io.BytesIO(chunk), usecols=_COLUMNS, ndmin=2, dtype=np.float64)


def _chunks(body):
    """The body cut into pieces at line ends, each about _BYTES_A_CHUNK long."""
    start = 0
    while start < len(body):
        end = body.find(b"\n", start + _BYTES_A_CHUNK)
        end = len(body) if end < 0 else end + 1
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
    if b"(" in body:
        body = re.sub(rb"nan\([^)\s]*\)", b"nan", body)  # -nan(ind), as some C libraries write it
    pieces = list(_chunks(body))
    parsed = [None] * len(pieces)
    workers = max(1, min(8, os.cpu_count() or 1, len(pieces)))
    try:
        with ThreadPoolExecutor(max_workers=workers) as pool:  # numpy's reader lets go of the GIL
            futures = [pool.submit(_parse, piece) for piece in pieces]
            for done, future in enumerate(futures, start=1):
                parsed[done - 1] = future.result()
                if report is not None:
                    report(done / len(futures))
                if is_cancelled is not None and is_cancelled():
                    for waiting in futures:
                        waiting.cancel()
                    raise Cancelled("the run was cancelled")
    except ValueError as error:
        raise RecordsDisagree(f"{os.fspath(path)} holds a line that is not a record: {error}") from None
    records = np.concatenate(parsed) if parsed else np.empty((0, len(_COLUMNS)))
    if records.shape[0] != x.size:
        raise RecordsDisagree(f"statistics.dat holds {records.shape[0]} records where the samples call"
                              f" for {x.size}")
    for column, values, name in ((0, x, "xi"), (1, y, "yi")):
        # "%10.4f" is within half a unit of its fourth decimal of the value it writes.
        wide = values.astype(np.float64)
        apart = np.abs(records[:, column] - wide) > 5.000001e-5 + 4e-16 * np.abs(wide)
        if apart.any():
            k = int(np.flatnonzero(apart)[0])
            raise RecordsDisagree(f"record {k + 1} of statistics.dat has {name} {records[k, column]:.4f}"
                                  f" where its sample has {wide[k]:.4f}")
    counts = records[:, 5]
    if not np.array_equal(counts, np.floor(counts)) or (counts < 1).any():
        raise RecordsDisagree("statistics.dat holds a count that is not a whole number of samples")
    return records[:, 2], records[:, 3], records[:, 4], counts.astype(np.int64)
