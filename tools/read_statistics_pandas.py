# statistics.dat of window-residuals as a pandas table (Debian: python3-pandas).
import sys

import pandas as pd

columns = ["x", "y", "residual", "z", "mean", "std_dev", "npts_win"]
stats = pd.read_csv("statistics.dat", sep=r"\s+", skiprows=1, header=None, names=columns,
                    na_values=["-nan", "nan"])
if stats.empty:  # the header line alone: no sample had a record
    sys.exit("No record in statistics.dat")

print("records:", len(stats))
print("alone in their window:", (stats.npts_win == 1).sum())
print("standard deviation not a number:", stats.std_dev.isna().sum())
top = stats.loc[stats.residual.abs().idxmax()]
print(f"largest residual: {top.residual:.4f} at {top.x:.4f} {top.y:.4f}")
