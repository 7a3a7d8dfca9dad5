#!/usr/bin/env python3
"""Times the QGIS plugin's windowresiduals:residuals on a generated GeoPackage of points against
QGIS's own copy of the same layer to the same format by its field calculator
(native:fieldcalculator, one field added), each a whole qgis_process run, in turn, and prints
medians, ranges and the ratio of each pair; then holds the plugin's last output against run() of
the plugin's own package on the same points, figure for figure.

Usage: bench_qgis.py [--samples N] [--pairs P] [--zip build/package-qgis/windowresiduals-1.0.0.zip]
Needs QGIS (qgis_process), GDAL's ogr2ogr and Python bindings, and numpy (Debian: qgis,
python3-qgis, gdal-bin, python3-gdal, python3-numpy); run with Debian's python3 from the source
tree after building the package-qgis preset. dx = dy = 15, about ten samples a window.
"""
import argparse
import glob
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

import numpy as np
from osgeo import ogr

SOURCE = Path(__file__).resolve().parents[1]
# Debian's /usr/bin/qgis_process passes an option that QGIS 3.22 refuses: its program itself.
QGIS_PROCESS = "/usr/bin/qgis_process.bin"


def whole_run(command, environment):
    """Wall seconds of one process, from its start to its end."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, error = process.communicate()
    seconds = time.perf_counter() - start
    if process.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{error.decode(errors='replace')}")
    return seconds


def make_survey(samples, folder):
    """A GeoPackage of N points in EPSG:31983 with a field z, from generate_survey.py's compact layout."""
    in_dat = folder / "in.dat"
    subprocess.run([sys.executable, str(SOURCE / "bench" / "generate_survey.py"), str(samples), str(in_dat)],
                   check=True)
    csv = folder / "survey.csv"
    with open(in_dat) as lines, open(csv, "w") as table:
        table.write("x,y,z\n")
        for line in lines:
            table.write(",".join(line.split()) + "\n")
    survey = folder / "survey.gpkg"
    subprocess.run(["ogr2ogr", "-f", "GPKG", "-a_srs", "EPSG:31983", "-oo", "X_POSSIBLE_NAMES=x",
                    "-oo", "Y_POSSIBLE_NAMES=y", "-oo", "KEEP_GEOM_COLUMNS=NO", "-oo", "AUTODETECT_TYPE=YES",
                    "-nln", "survey", str(survey), str(csv)], check=True)
    return survey


def columns(path, names):
    """The x, y and the named fields of every feature of a GeoPackage, in fid order; NaN for NULL."""
    source = ogr.Open(str(path))
    layer = source.GetLayer(0)
    x, y, values = [], [], {name: [] for name in names}
    for feature in layer:
        geometry = feature.GetGeometryRef()
        x.append(geometry.GetX())
        y.append(geometry.GetY())
        for name in names:
            values[name].append(feature.GetField(name) if feature.IsFieldSetAndNotNull(name) else math.nan)
    return np.array(x), np.array(y), {name: np.array(column, dtype=float) for name, column in values.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--samples", type=int, default=1_000_000)
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--zip", default=None, help="the plugin's ZIP (default: the package-qgis build's)")
    args = parser.parse_args()
    plugin_zip = args.zip or glob.glob(str(SOURCE / "build" / "package-qgis" / "windowresiduals-*.zip"))[0]
    with tempfile.TemporaryDirectory() as scratch:
        scratch = Path(scratch)
        environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", QGIS_CUSTOM_CONFIG_PATH=str(scratch / "profile"),
                           XDG_RUNTIME_DIR=str(scratch / "runtime"))
        (scratch / "runtime").mkdir(mode=0o700)
        plugins = scratch / "profile" / "profiles" / "default" / "python" / "plugins"
        plugins.mkdir(parents=True)
        with zipfile.ZipFile(plugin_zip) as archive:
            archive.extractall(plugins)
        subprocess.run([QGIS_PROCESS, "plugins", "enable", "windowresiduals"], env=environment, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        survey = make_survey(args.samples, scratch)
        plugin = [QGIS_PROCESS, "run", "windowresiduals:residuals", "--", f"INPUT={survey}", "DX=15", "DY=15",
                  f"OUTPUT={scratch / 'residuals.gpkg'}"]
        copy = [QGIS_PROCESS, "run", "native:fieldcalculator", "--", f"INPUT={survey}", "FIELD_NAME=residual",
                "FIELD_TYPE=0", "FORMULA=z - 1", f"OUTPUT={scratch / 'copy.gpkg'}"]
        plugin_seconds, copy_seconds, ratios = [], [], []
        for pair in range(args.pairs + 1):  # the first pair warms the caches and is not counted
            plugin_run = whole_run(plugin, environment)
            copy_run = whole_run(copy, environment)
            if pair > 0:
                plugin_seconds.append(plugin_run)
                copy_seconds.append(copy_run)
                ratios.append(plugin_run / copy_run)

        sys.path.insert(0, str(plugins / "windowresiduals"))
        import window_residuals  # the plugin's own copy, with the library it holds
        x, y, source_z = columns(survey, ["z"])
        result = window_residuals.run(x, y, source_z["z"], 15.0, 15.0)
        _, _, output = columns(scratch / "residuals.gpkg", ["z", "npts_win", "mean", "std_dev", "residual"])
        np.testing.assert_array_equal(output["z"], source_z["z"])
        np.testing.assert_array_equal(output["npts_win"], result.npts_win.astype(float))
        for name in ("mean", "std_dev", "residual"):
            np.testing.assert_array_equal(output[name], getattr(result, name), err_msg=name)

    def figure(values):
        return f"{statistics.median(values):.3f} ({min(values):.3f} to {max(values):.3f})"
    print(f"{args.samples} points in a GeoPackage, dx = dy = 15, {args.pairs} pairs in turn, whole qgis_process runs")
    print(f"windowresiduals:residuals:  {figure(plugin_seconds)} s")
    print(f"native:fieldcalculator:     {figure(copy_seconds)} s")
    print(f"residuals / field calculator: {figure(ratios)}")
    print("the plugin's output holds run()'s figures for every point")


if __name__ == "__main__":
    main()
