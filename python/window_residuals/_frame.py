"""The figures of a run as columns of a pandas DataFrame."""
from ._run import run

FIGURES = ("npts_win", "mean", "std_dev", "residual")


def add_columns(frame, dx, dy, *, x="x", y="y", z="z", **options):
    """A copy of `frame` with the columns npts_win, mean, std_dev and residual added.

    Parameters
    ----------
    frame : pandas.DataFrame
        One sample a row.
    dx, dy : float
        Half the width and half the height of the window, as for `run`.
    x, y, z : str, optional
        The names of the columns that hold the coordinates and the value.
    **options
        Passed on to `run`: shift_origin, nodata, library, progress, is_cancelled.

    Returns
    -------
    pandas.DataFrame
        The rows of `frame` in their order, with the four columns after its own; npts_win is 0
        and the other three NaN for a row without a record or left out of the run.
    """
    result = run(frame[x].to_numpy(dtype=float, na_value=float("nan")),
                 frame[y].to_numpy(dtype=float, na_value=float("nan")),
                 frame[z].to_numpy(dtype=float, na_value=float("nan")), dx, dy, **options)
    joined = frame.copy()
    for name in FIGURES:
        joined[name] = getattr(result, name)
    return joined
