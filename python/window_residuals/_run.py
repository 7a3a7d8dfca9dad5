"""The windows' figures of arrays of samples, found in this process by the window-residuals library."""
import warnings
from dataclasses import dataclass

import numpy as np

from . import _library
from ._errors import Cancelled, PrecisionNote


@dataclass
class Result:
    """The figures of every sample, aligned to the arrays given to `run`.

    Attributes
    ----------
    npts_win : numpy.ndarray of int64
        The samples in each sample's window; 0 for a sample whose window holds nothing and for
        one left out.
    mean, std_dev, residual : numpy.ndarray of float64
        The window mean and sample standard deviation of z, and the sample's z minus that mean:
        the program's own double-precision values, so that ``"%f" % mean``, ``"%f" % std_dev``
        and ``"%10.4f" % residual`` are its statistics.dat text for the sample. NaN where the
        program writes not-a-number (the std_dev of a sample alone in its window), for a sample
        whose window holds nothing and for one left out.
    left_out : numpy.ndarray of bool
        Samples not given to the windows: x, y or z not finite in single precision, or z equal to
        `nodata` in single precision.
    x0, y0 : float
        The origin subtracted from x and y (0 without `shift_origin`).
    """

    npts_win: np.ndarray
    mean: np.ndarray
    std_dev: np.ndarray
    residual: np.ndarray
    left_out: np.ndarray
    x0: float
    y0: float


def _column(values, name):
    """The values as a one-dimensional float array: float32 and float64 as they are, any other
    numbers as float64."""
    array = np.asarray(values)
    if array.dtype not in (np.float32, np.float64):
        array = np.asarray(array, dtype=np.float64)
    if array.ndim != 1:
        raise ValueError(f"{name} must be a one-dimensional array of numbers")
    return array


def _single(values):
    with np.errstate(over="ignore", invalid="ignore"):
        return np.asarray(values, dtype=np.float32)


def _whole_centre(low, high):
    """The centre of an extent, rounded to a whole number, halves away from zero."""
    centre = (low + high) / 2.0
    return float(np.copysign(np.floor(abs(centre) + 0.5), centre))


def _finite_in_single_precision(column):
    """Whether each value is finite once held in single precision: for float64, finite and not
    beyond single precision's range, which only the largest values need a conversion to tell."""
    finite = np.isfinite(column)
    if column.dtype == np.float64 and finite.any():
        largest = max(float(column.max(where=finite, initial=-np.inf)), -float(column.min(where=finite, initial=np.inf)))
        if not np.isfinite(_single(largest)):
            finite &= np.isfinite(_single(column))
    return finite


def _ask(is_cancelled):
    if is_cancelled is not None and is_cancelled():
        raise Cancelled("the run was cancelled")


def run(x, y, z, dx, dy, *, shift_origin=True, nodata=None, library=None, progress=None, is_cancelled=None,
        **removed):
    """Counts, means, standard deviations and residuals of every sample's window.

    The windows are found in this process by the window-residuals library, with the program's
    own rules and arithmetic: nothing is written, no program is run.

    Parameters
    ----------
    x, y, z : array_like
        The samples' coordinates and values, one-dimensional and of the same length: float32,
        float64 or any numbers (taken as float64). z is held in single precision as the program
        holds it; so are x and y, after the origin is subtracted in double precision.
    dx, dy : float
        Half the width and half the height of the window, in the units of x and y: a window
        holds the samples strictly inside x - dx < x' < x + dx, y - dy < y' < y + dy. Held in
        single precision; each must be greater than zero.
    shift_origin : bool, optional
        Subtract a whole-numbered origin x0, y0, the centre of the kept samples' extent, from x
        and y before they are held in single precision: coordinates near the origin are held
        finely (single precision holds UTM-sized ones only to about half a metre). No origin
        changes what rounding does to a sample exactly on a window's edge in decimal: it falls on
        either side. With False, the figures are the program's on x and y as given.
    nodata : float, optional
        A z value that marks a missing value (compared in single precision); such samples are
        left out.
    library : str or path, optional
        The window-residuals shared library to load; by default the one inside this package.
    progress : callable, optional
        Called with the fraction done, from 0 to 1, as the windows are found.
    is_cancelled : callable, optional
        Asked at least every few hundredths of a second; when it returns True the work stops and
        Cancelled is raised. A KeyboardInterrupt during the call stops it too, and is raised
        once it has stopped.

    Returns
    -------
    Result

    Raises
    ------
    ProgramError
        The program's failure for these samples, with its message: a window size that is not
        greater than zero, samples of which not one lies inside any window.
    Cancelled
        is_cancelled() returned True.

    Warns
    -----
    PrecisionNote
        The program's note that single precision holds a coordinate in steps coarser than a
        hundredth of the window.
    """
    if removed:
        name = next(iter(removed))
        if name == "program":
            raise TypeError("run() finds the windows in this process and runs no program: program= is gone; "
                            "give library=, the path of the window-residuals shared library, to load another")
        raise TypeError(f"run() got an unexpected keyword argument '{name}'")
    columns = [_column(values, name) for values, name in ((x, "x"), (y, "y"), (z, "z"))]
    count = columns[0].size
    if any(column.size != count for column in columns):
        raise ValueError("x, y and z must be of the same length")
    dx32, dy32 = _single(dx), _single(dy)
    _library.check_window_size(dx32, "dx", library=library)
    _library.check_window_size(dy32, "dy", library=library)
    if progress is not None:
        progress(0.0)

    # Kept: x, y and z finite in single precision, and z not the nodata value there. Each step is
    # one pass of numpy over a whole column, with no temporary column of float64.
    with np.errstate(over="ignore", invalid="ignore"):
        zs = _single(columns[2])
        _ask(is_cancelled)
        kept = np.isfinite(zs)
        if nodata is not None:
            kept &= zs != _single(nodata)
        for column in columns[:2]:
            _ask(is_cancelled)
            kept &= _finite_in_single_precision(column)
    _ask(is_cancelled)
    all_kept = bool(kept.all())
    any_kept = all_kept or bool(kept.any())
    origin = [0.0, 0.0]
    if shift_origin and any_kept:
        where = {} if all_kept else {"where": kept}
        origin = [_whole_centre(float(column.min(initial=np.inf, **where)), float(column.max(initial=-np.inf, **where)))
                  for column in columns[:2]]
    x0, y0 = origin

    # The samples as the windows take them: x - x0 in double precision, then held in single; a
    # sample left out lies at not-a-number, in no window.
    xs, ys = np.empty(count, dtype=np.float32), np.empty(count, dtype=np.float32)
    with np.errstate(over="ignore", invalid="ignore"):
        for single, column, at in ((xs, columns[0], x0), (ys, columns[1], y0)):
            _ask(is_cancelled)
            np.subtract(column, at, out=single, dtype=np.float64, casting="unsafe")
            if not all_kept:
                np.copyto(single, np.float32(np.nan), where=~kept)
    _ask(is_cancelled)

    left_out = np.logical_not(kept, out=kept)
    del columns
    if not any_kept:
        nothing = np.full(count, np.nan)
        return Result(npts_win=np.zeros(count, dtype=np.int64), mean=nothing, std_dev=nothing.copy(),
                      residual=nothing.copy(), left_out=left_out, x0=x0, y0=y0)
    notes = _library.precision_notes(_library.largest_magnitude(xs, library=library),
                                     _library.largest_magnitude(ys, library=library), dx32, dy32, library=library)
    npts_win, mean, std_dev, residual, records = _library.window_figures(
        xs, ys, zs, dx32, dy32, progress=progress, is_cancelled=is_cancelled, library=library)
    del xs, ys, zs
    for note in notes:
        warnings.warn(note, PrecisionNote, stacklevel=2)
    _library.check_records(count - int(np.count_nonzero(left_out)), records, library=library)
    return Result(npts_win=npts_win.astype(np.int64), mean=mean, std_dev=std_dev, residual=residual,
                  left_out=left_out, x0=x0, y0=y0)
