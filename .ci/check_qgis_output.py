"""Holds a windowresiduals:residuals output against run() of the plugin's own package on the same
points, figure for figure, and against the console program on an in.dat of the values the windows
took (x and y less run()'s origin, and z, in single precision, written with "%.9g", which gives
them back exactly): each feature's npts_win is the program's count, and its mean, std_dev and
residual written as statistics.dat writes them are the program's text, with -nan a NULL.

Usage: check_qgis_output.py PLUGIN PROGRAM INPUT.gpkg OUTPUT.gpkg DX SHIFT_ORIGIN(true|false) FOLDER
"""
import math
import subprocess
import sys
from pathlib import Path

import numpy as np
from osgeo import ogr

plugin, program, source, output, dx, shift, folder = sys.argv[1:]
sys.path.insert(0, plugin)
import window_residuals  # noqa: E402  (the plugin's copy, with the library it holds)

assert Path(window_residuals.__file__).parent == Path(plugin) / "window_residuals", window_residuals.__file__
folder = Path(folder)
folder.mkdir()
dx = float(dx)


def features(path):
    source = ogr.Open(path)  # kept while its features are read: GDAL frees them with it
    return [feature.Clone() for feature in source.GetLayer(0)]


points = features(source)
rows = features(output)
assert len(rows) == len(points), (len(rows), len(points))
x = np.array([f.GetGeometryRef().GetX() for f in points])
y = np.array([f.GetGeometryRef().GetY() for f in points])
z = np.array([f.GetField("z") for f in points])
result = window_residuals.run(x, y, z, dx, dx, shift_origin=shift == "true")
assert not result.left_out.any()


def field(row, name):
    return row.GetField(name) if row.IsFieldSetAndNotNull(name) else None


for k, (row, point) in enumerate(zip(rows, points)):
    assert row.GetField("z") == point.GetField("z")
    expected = [int(result.npts_win[k])] + [None if math.isnan(v) else float(v)
                                             for v in (result.mean[k], result.std_dev[k], result.residual[k])]
    assert [field(row, name) for name in ("npts_win", "mean", "std_dev", "residual")] == expected, (k, expected)

with open(folder / "in.dat", "w") as in_dat:
    for values in zip((x - result.x0).astype(np.float32), (y - result.y0).astype(np.float32), z.astype(np.float32)):
        in_dat.write("%.9g %.9g %.9g\n" % tuple(float(v) for v in values))
subprocess.run([program], cwd=folder, input=f"{dx}\n{dx}\n".encode(), check=True, stdout=subprocess.DEVNULL)
records = [line.split() for line in (folder / "statistics.dat").read_text().splitlines()[1:]]
assert len(records) == len(rows), (len(records), len(rows))
for row, record in zip(rows, records):
    assert row.GetField("npts_win") == int(record[6])
    for name, column, form in (("mean", 4, "%f"), ("std_dev", 5, "%f"), ("residual", 2, "%.4f")):
        if record[column] == "-nan":
            assert not row.IsFieldSetAndNotNull(name), (name, record)
        else:
            assert form % row.GetField(name) == record[column], (name, row.GetField(name), record)
print(f"{len(rows)} features hold run()'s figures and the console program's (origin subtracted: {shift})")
