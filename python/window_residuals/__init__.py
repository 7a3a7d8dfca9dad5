"""Moving-window residuals of scattered samples, from numpy arrays, by the window-residuals library.

For every sample (x, y, z) the windows take the samples strictly inside the rectangle
x - dx < x' < x + dx, y - dy < y' < y + dy around it and give their count, the mean and sample
standard deviation of their z, and the sample's residual: its z minus that mean, each figure
the console program's own.

>>> import window_residuals
>>> result = window_residuals.run(x, y, z, dx=15.0, dy=15.0)      # doctest: +SKIP
>>> result.residual, result.npts_win                                # doctest: +SKIP

`run` finds the windows in this process, through the window-residuals shared library that comes
inside this package (ctypes: one file for every Python 3). `add_columns` does the same for the
columns of a pandas DataFrame.
"""
from ._errors import Cancelled, PrecisionNote, ProgramError
from ._frame import add_columns
from ._run import Result, run

__all__ = ["run", "Result", "add_columns", "ProgramError", "Cancelled", "PrecisionNote"]
__version__ = "1.0.0"
