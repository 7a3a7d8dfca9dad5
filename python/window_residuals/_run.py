"""One run of the program on arrays of samples, and its figures put back beside them."""
import shutil
import tempfile
import warnings
from dataclasses import dataclass

import numpy as np

from . import _files, _program
from ._errors import PrecisionNote

# Where each part of a run takes the progress fraction: writing in.dat, the run, reading.
_WRITTEN, _RUN = 0.25, 0.75


@dataclass
class Result:
    """The figures of every sample, aligned to the arrays given to `run`.

    Attributes
    ----------
    npts_win : numpy.ndarray of int64
        The samples in each sample's window; 0 for a sample without a record (its window
        holds nothing) and for one left out.
    mean, std_dev, residual : numpy.ndarray of float64
        The window mean and sample standard deviation of z, and the sample's z minus that mean,
        as statistics.dat writes them (mean and std_dev with six decimals, residual with four);
        NaN where the program writes not-a-number (std_dev of a sample alone in its window), for
        a sample without a record and for one left out.
    left_out : numpy.ndarray of bool
        Samples not given to the program: a z that is not finite or equals `nodata`, an x or y
        that is not finite, or a value beyond single precision.
    x0, y0 : float
        The origin subtracted from x and y before the run (0 without `shift_origin`).
    """

    npts_win: np.ndarray
    mean: np.ndarray
    std_dev: np.ndarray
    residual: np.ndarray
    left_out: np.ndarray
    x0: float
    y0: float


def _column(values, name):
    array = np.asarray(values, dtype=np.float64)
    if array.ndim != 1:
        raise ValueError(f"{name} must be a one-dimensional array of numbers")
    return array


def _whole_centre(values):
    """The centre of the values' extent, rounded to a whole number, halves away from zero."""
    centre = (float(values.min()) + float(values.max())) / 2.0
    return float(np.copysign(np.floor(abs(centre) + 0.5), centre))


def _single(values):
    with np.errstate(over="ignore", invalid="ignore"):
        return values.astype(np.float32)


def _text(value):
    return "%.9g" % float(value)


def run(x, y, z, dx, dy, *, shift_origin=True, nodata=None, program=None, progress=None,
        is_cancelled=None):
    """Counts, means, standard deviations and residuals of every sample's window.

    The samples are written to in.dat in a temporary folder, the window-residuals program is
    run there with the answers dx and dy, and the records of its statistics.dat are put back
    beside the samples they belong to. The folder is removed on every way out.

    Parameters
    ----------
    x, y, z : array_like
        The samples' coordinates and values, one-dimensional and of the same length. Each is
        taken as float64, then held in single precision as the program holds it.
    dx, dy : float
        Half the width and half the height of the window, in the units of x and y: a window
        holds the samples strictly inside x - dx < x' < x + dx, y - dy < y' < y + dy.
    shift_origin : bool, optional
        Subtract a whole-numbered origin x0, y0 (the centre of the kept samples' extent) from x
        and y before they are held in single precision, which holds UTM-sized coordinates only
        to about half a metre. With False, the figures are the program's on x and y as given.
    nodata : float, optional
        A z value that marks a missing value; such samples are left out.
    program : str, path or list of str, optional
        The program, or the arguments that start it (["wine", "window-residuals.exe"]). By
        default the program installed beside this package, else window-residuals on PATH.
    progress : callable, optional
        Called with the fraction done, from 0 to 1, as the run goes.
    is_cancelled : callable, optional
        Asked at least every 0.1 s; when it returns True the program is ended and Cancelled
        raised.

    Returns
    -------
    Result

    Raises
    ------
    ProgramError
        The program ended with a failure; its message and exit status are kept.
    Cancelled
        is_cancelled() returned True.
    RecordsDisagree
        statistics.dat does not hold the records that the samples call for.

    Warns
    -----
    PrecisionNote
        The program's note that single precision holds a coordinate in steps coarser than a
        hundredth of the window.
    """
    x64, y64, z64 = _column(x, "x"), _column(y, "y"), _column(z, "z")
    if not x64.size == y64.size == z64.size:
        raise ValueError("x, y and z must be of the same length")
    count = x64.size
    kept = np.isfinite(x64) & np.isfinite(y64) & np.isfinite(z64)
    if nodata is not None:
        kept &= z64 != float(nodata)
    x0 = y0 = 0.0
    if shift_origin and kept.any():
        x0, y0 = _whole_centre(x64[kept]), _whole_centre(y64[kept])
    # Differences to the origin are taken in double, then held in single precision.
    xs, ys, zs = _single(x64 - x0), _single(y64 - y0), _single(z64)
    kept &= np.isfinite(xs) & np.isfinite(ys) & np.isfinite(zs)

    result = Result(npts_win=np.zeros(count, dtype=np.int64), mean=np.full(count, np.nan),
                    std_dev=np.full(count, np.nan), residual=np.full(count, np.nan),
                    left_out=~kept, x0=x0, y0=y0)
    if not kept.any():
        return result
    xk, yk, zk = xs[kept], ys[kept], zs[kept]
    dx32, dy32 = np.float32(dx), np.float32(dy)
    # A sample has a record exactly when its own window, with bounds rounded to single
    # precision as the program rounds them, holds it.
    with np.errstate(invalid="ignore", over="ignore"):
        has_record = (xk < xk + dx32) & (xk > xk - dx32) & (yk < yk + dy32) & (yk > yk - dy32)

    def report(start, end):
        if progress is None:
            return None
        return lambda fraction: progress(start + (end - start) * fraction)

    arguments = _program.program_arguments(program)
    folder = tempfile.mkdtemp(prefix="window-residuals-")
    try:
        if progress is not None:
            progress(0.0)
        _files.write_in_dat(f"{folder}/in.dat", xk, yk, zk, report(0.0, _WRITTEN), is_cancelled)
        status, console, errors = _program.run_in(folder, arguments,
                                                  f"{_text(dx32)}\n{_text(dy32)}\n", is_cancelled)
        for note in _program.outcome(status, console, errors):
            warnings.warn(note, PrecisionNote, stacklevel=2)
        if progress is not None:
            progress(_RUN)
        residual, mean, std_dev, npts_win = _files.read_records(
            f"{folder}/statistics.dat", xk[has_record], yk[has_record], report(_RUN, 1.0), is_cancelled)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    places = np.flatnonzero(kept)[has_record]
    result.npts_win[places] = npts_win
    result.mean[places] = mean
    result.std_dev[places] = std_dev
    result.residual[places] = residual
    return result
