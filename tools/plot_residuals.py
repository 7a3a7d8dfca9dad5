#!/usr/bin/env python3
"""Draws the residual map of a window-residuals run from its statistics.dat.

Every record is a dot at its x, y, coloured by its residual on a scale that diverges around zero
and reaches as far below it as above, to the 99th percentile of |residual|: the few beyond take
the scale's end colours, and the colour bar's arrows say that there are such. The largest
|residual| is drawn last, on top. Samples alone in their window (residual 0, standard deviation
not a number) are drawn as open circles. Above 100,000 records the dots have no outline and are
drawn as one raster image. statistics.dat does not hold dx and dy: give them with --dx and --dy
to have the window in the title. --top N marks and numbers the N records of largest |residual|
and prints them, largest first, as x y residual.

Usage: plot_residuals.py [--dx DX] [--dy DY] [--top N] [--units UNIT] [statistics.dat] [residuals.png]
Needs Python 3 with numpy and matplotlib (Debian: python3-matplotlib).
"""
import argparse
import io
import math
import re

import matplotlib

matplotlib.use("Agg")  # draws to a file; no display needed
import matplotlib.patheffects as patheffects  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

# Up to this many records every dot has an outline; above, the outlines would cover the map.
OUTLINED_RECORDS = 100_000
# Not-a-number as Visual C++ writes it (-nan(ind)), and as its older libraries did (-1.#IND00).
VISUAL_C_NAN = re.compile(rb"nan\([0-9A-Za-z_]*\)|1\.#IND0*", re.IGNORECASE)


def number(text):
    """A figure of statistics.dat; not-a-number as any platform writes it (-nan, -nan(ind))."""
    try:
        return float(text)
    except ValueError:
        if "nan" in text.lower() or "ind" in text.lower():
            return math.nan
        raise


def first_fault(name):
    """The message for the first line of `name` that is not a record of seven numbers."""
    with open(name) as stats:
        lines = stats.read().splitlines()
    for line_number, line in enumerate(lines[1:], start=2):
        fields = line.split()
        if len(fields) != 7:
            return f"{name}, line {line_number}: not a record of seven columns"
        try:
            [number(field) for field in fields]
        except ValueError:
            return f"{name}, line {line_number}: not a record of seven numbers"
    return f"{name} could not be read as records of seven numbers"


def read_statistics(name):
    """The columns x, y, residual and npts_win of statistics.dat's records, past its header line."""
    records, visual_c = 0, False
    with open(name, "rb") as stats:
        header = stats.readline()
        if not header.startswith(b"Data in columns:"):
            raise SystemExit(f"{name} is not a statistics.dat of window-residuals")
        # Every record begins with its line break, and none follows the last: the header line
        # alone, without one, when no sample had a record. A line break at the end is let pass.
        last = b"\n" if header.endswith(b"\n") else b""
        if last:
            records = 1
        for chunk in iter(lambda: stats.read(1 << 24), b""):
            records += chunk.count(b"\n")
            visual_c = visual_c or b"(" in chunk or b"#" in chunk
            last = chunk[-1:]
    if last == b"\n":
        records -= 1
    if records <= 0:
        raise SystemExit(f"No record in {name}")
    source = name
    if visual_c:
        with open(name, "rb") as stats:
            source = io.BytesIO(VISUAL_C_NAN.sub(b"nan", stats.read()))
    try:
        table = np.loadtxt(source, skiprows=1, ndmin=2, comments=None)
    except ValueError:
        table = None
    # numpy passes blank lines over; here they are faults, found again line by line.
    if table is None or table.shape != (records, 7):
        raise SystemExit(first_fault(name))
    # Copies of the four columns drawn, so that the table itself can go.
    return tuple(np.ascontiguousarray(table[:, column]) for column in (0, 1, 2, 6))


def colour_scale(residuals):
    """The scale's reach, symmetric about zero, and the colour bar's arrows for residuals beyond it."""
    sizes = np.abs(residuals)
    reach = float(np.percentile(sizes, 99)) if len(sizes) else 0.0
    reach = reach or float(sizes.max(initial=0.0)) or 1.0
    below, above = bool((residuals < -reach).any()), bool((residuals > reach).any())
    return reach, {(True, True): "both", (True, False): "min", (False, True): "max"}.get((below, above), "neither")


def window_text(dx, dy):
    if dx is None and dy is None:
        return "window size not given"
    dx = dy if dx is None else dx
    dy = dx if dy is None else dy
    return f"window {2 * dx:g} by {2 * dy:g} (dx = {dx:g}, dy = {dy:g})"


def main():
    parser = argparse.ArgumentParser(description="Draws the residual map of statistics.dat.")
    parser.add_argument("statistics", nargs="?", default="statistics.dat")
    parser.add_argument("png", nargs="?", default="residuals.png")
    parser.add_argument("--dx", type=float, help="the dx of the run, for the title")
    parser.add_argument("--dy", type=float, help="the dy of the run (dx when not given)")
    parser.add_argument("--top", type=int, default=0, metavar="N",
                        help="mark, number and print the N records of largest |residual|")
    parser.add_argument("--units", help="the coordinates' units, for the axes (m)")
    args = parser.parse_args()
    if args.top < 0:
        parser.error("--top must be 0 or more")

    x, y, residual, npts_win = read_statistics(args.statistics)
    shown = np.isfinite(x) & np.isfinite(y)
    finite = shown & np.isfinite(residual)
    alone = shown & (npts_win == 1)
    undefined = shown & (npts_win > 1) & ~finite
    # Largest |residual| first, equal ones in file order: the top records, and the drawing order
    # read backwards, so that the largest are drawn last, over their neighbours.
    by_size = np.flatnonzero(finite)
    by_size = by_size[np.argsort(-np.abs(residual[by_size]), kind="stable")]
    top = by_size[:args.top]
    drawn = by_size[npts_win[by_size] > 1][::-1]

    # A scale symmetric about zero, so that equal colours mean equal distances above and below.
    reach, extend = colour_scale(residual[drawn])
    count = int(np.count_nonzero(shown))
    size = max(4.0, min(36.0, 12000.0 / max(count, 1)))
    outlined = len(x) <= OUTLINED_RECORDS

    figure, axes = plt.subplots(figsize=(8, 7), layout="constrained")
    # Without outlines the dots are about three pixels wide, where a square looks as round as a
    # circle and takes half the time to draw.
    dots = axes.scatter(x[drawn], y[drawn], c=residual[drawn], cmap="RdBu_r", vmin=-reach, vmax=reach,
                        s=size, marker="o" if outlined else "s", edgecolors="0.55" if outlined else "none",
                        linewidths=0.3 if outlined else 0, rasterized=not outlined)
    if alone.any():
        axes.scatter(x[alone], y[alone], s=size * 1.5, facecolors="none", edgecolors="black",
                     linewidths=0.8, label=f"alone in its window ({np.count_nonzero(alone)})",
                     rasterized=not outlined)
    if undefined.any():
        axes.scatter(x[undefined], y[undefined], s=size * 1.5, marker="x", color="grey", linewidths=0.8,
                     label=f"residual not a number ({np.count_nonzero(undefined)})", rasterized=not outlined)
    if len(top):
        axes.scatter(x[top], y[top], s=80, marker="s", facecolors="none", edgecolors="black", linewidths=1.0,
                     label=f"largest |residual|, numbered ({len(top)})", zorder=3)
        for rank, i in enumerate(top, start=1):
            axes.annotate(str(rank), (x[i], y[i]), xytext=(5, 5), textcoords="offset points", fontsize=8,
                          zorder=4, path_effects=[patheffects.withStroke(linewidth=2, foreground="white")])
    entries = len(axes.get_legend_handles_labels()[1])
    if entries:
        axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.08), ncol=entries, frameon=False)
    figure.colorbar(dots, ax=axes, extend=extend, label="residual: z minus the mean of its window")
    axes.set_aspect("equal")
    axes.ticklabel_format(useOffset=False, style="plain")
    units = f" ({args.units})" if args.units else ""
    axes.set_xlabel("x" + units)
    axes.set_ylabel("y" + units)
    axes.set_title(f"Residuals of {len(x)} samples, {window_text(args.dx, args.dy)}")
    # A PNG without the name and version of matplotlib, so that the same records give the same bytes.
    as_png = args.png.lower().endswith(".png")
    figure.savefig(args.png, dpi=100, metadata={"Software": None} if as_png else None)
    print(f"{args.png}: {len(drawn)} coloured, {np.count_nonzero(alone)} alone in their window,"
          f" {np.count_nonzero(undefined)} with a residual that is not a number")
    for i in top:
        print("%.4f %.4f %.4f" % (x[i], y[i], residual[i]))


if __name__ == "__main__":
    main()
