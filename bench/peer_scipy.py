#!/usr/bin/env python3
"""The same computation the numpy and scipy way, as a geoscientist would write it, for the
benchmark's comparison: for every sample, the samples within dx along x and dy along y (a
k-d tree over coordinates scaled by the window, queried in the maximum norm), their count, mean
and sample standard deviation of z, and the residual; the three result files written with
numpy.savetxt. It is a timing peer, not a reference: its bounds are closed and its arithmetic
double precision. Usage: peer_scipy.py IN_DAT DX DY (the files are written beside IN_DAT's
folder in a temporary folder and removed)."""
import os
import sys
import tempfile

import numpy as np
from scipy.spatial import cKDTree


def main():
    in_dat, dx, dy = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    samples = np.loadtxt(in_dat, dtype=np.float32, usecols=(0, 1, 2), ndmin=2)
    x, y, z = (samples[:, k].astype(np.float64) for k in range(3))
    tree = cKDTree(np.column_stack((x / dx, y / dy)))
    neighbours = tree.query_ball_point(np.column_stack((x / dx, y / dy)), r=1.0, p=np.inf)
    count = np.fromiter((len(n) for n in neighbours), dtype=np.int64, count=len(neighbours))
    sums = np.fromiter((z[n].sum() for n in neighbours), dtype=np.float64, count=len(neighbours))
    squares = np.fromiter((np.square(z[n]).sum() for n in neighbours), dtype=np.float64, count=len(neighbours))
    mean = sums / count
    with np.errstate(invalid="ignore", divide="ignore"):
        std_dev = np.sqrt(np.maximum(count * squares - sums * sums, 0.0) / ((count - 1) * count))
    residual = z - mean
    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(in_dat))) as folder:
        np.savetxt(os.path.join(folder, "statistics.dat"), np.column_stack((x, y, residual, z, mean, std_dev, count)),
                   fmt="%10.4f %10.4f %10.4f %10.4f %f %f %d",
                   header="Data in columns: xi yi zi-means zi mean std.dev npts_win", comments="")
        np.savetxt(os.path.join(folder, "out.dat"), np.column_stack((x, y, residual)), fmt="%10.4f %10.4f %10.4f")
        np.savetxt(os.path.join(folder, "out.spr"), np.column_stack((x, y, residual)), fmt="%10.4f %10.4f %10.4f",
                   header="SAMPLE\nPOINT3D", footer="END\nEND", comments="")


if __name__ == "__main__":
    main()
