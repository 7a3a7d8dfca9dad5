# statistics.dat of window-residuals as a numpy array (Debian: python3-numpy).
import sys

import numpy as np

with open("statistics.dat") as stats_file:
    stats_file.readline()  # the header line
    if not stats_file.readline():  # and no record after it
        sys.exit("No record in statistics.dat")
stats = np.loadtxt("statistics.dat", skiprows=1, ndmin=2)
x, y, residual, z, mean, std_dev, npts_win = stats.T

print("records:", len(stats))
print("alone in their window:", np.count_nonzero(npts_win == 1))
print("standard deviation not a number:", np.count_nonzero(np.isnan(std_dev)))
top = np.nanargmax(np.abs(residual))
print(f"largest residual: {residual[top]:.4f} at {x[top]:.4f} {y[top]:.4f}")
