"""Holds a windowresiduals:residuals output against the console program run on the in.dat that
the package writes for the same points: each feature's npts_win is the program's count, and mean,
std_dev and residual the float() of its text, with -nan a NULL.

Usage: check_qgis_output.py PROGRAM INPUT.gpkg OUTPUT.gpkg DX SHIFT_ORIGIN(true|false) FOLDER
"""
import math
import subprocess
import sys
from pathlib import Path

import numpy as np
from osgeo import ogr

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
from window_residuals import _files, _run  # noqa: E402

program, source, output, dx, shift, folder = sys.argv[1:]
folder = Path(folder)
folder.mkdir()


def features(path):
    source = ogr.Open(path)  # kept while its features are read: GDAL frees them with it
    return [feature.Clone() for feature in source.GetLayer(0)]


points = features(source)
x = np.array([f.GetGeometryRef().GetX() for f in points])
y = np.array([f.GetGeometryRef().GetY() for f in points])
z = np.array([f.GetField("z") for f in points])
x0 = _run._whole_centre(x) if shift == "true" else 0.0
y0 = _run._whole_centre(y) if shift == "true" else 0.0
_files.write_in_dat(folder / "in.dat", (x - x0).astype(np.float32), (y - y0).astype(np.float32),
                    z.astype(np.float32))
subprocess.run([program], cwd=folder, input=f"{dx}\n{dx}\n".encode(), check=True, stdout=subprocess.DEVNULL)
records = [line.split() for line in (folder / "statistics.dat").read_text().splitlines()[1:]]

rows = features(output)
assert len(rows) == len(points) == len(records), (len(rows), len(points), len(records))
for row, record, point in zip(rows, records, points):
    assert row.GetField("z") == point.GetField("z")
    assert row.GetField("npts_win") == int(record[6])
    for name, column in (("mean", 4), ("std_dev", 5), ("residual", 2)):
        expected = float(record[column])
        if math.isnan(expected):
            assert not row.IsFieldSetAndNotNull(name), (name, record)
        else:
            assert row.GetField(name) == expected, (name, row.GetField(name), record)
print(f"{len(rows)} features hold the console program's figures (origin subtracted: {shift})")
