"""Moving-window residuals of scattered samples, from numpy arrays, by the window-residuals program.

For every sample (x, y, z) the program takes the samples strictly inside the rectangle
x - dx < x' < x + dx, y - dy < y' < y + dy around it and gives their count, the mean and sample
standard deviation of their z, and the sample's residual: its z minus that mean.

>>> import window_residuals
>>> result = window_residuals.run(x, y, z, dx=15.0, dy=15.0)      # doctest: +SKIP
>>> result.residual, result.npts_win                                # doctest: +SKIP

`run` writes the samples to in.dat in a temporary folder, runs the program there and reads its
statistics.dat back, record by record, beside the samples they belong to. `add_columns` does the
same for the columns of a pandas DataFrame.
"""
from ._errors import Cancelled, PrecisionNote, ProgramError, RecordsDisagree
from ._frame import add_columns
from ._run import Result, run

__all__ = ["run", "Result", "add_columns", "ProgramError", "Cancelled", "RecordsDisagree",
           "PrecisionNote"]
__version__ = "1.0.0"
