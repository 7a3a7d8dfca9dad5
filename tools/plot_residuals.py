#!/usr/bin/env python3
"""Draws the residual map of a window-residuals run from its statistics.dat.

Every record is a dot at its x, y, coloured by its residual on a scale that diverges around zero
and reaches as far below it as above; samples alone in their window (residual 0, standard
deviation not a number) are drawn as open circles. statistics.dat does not hold dx and dy: give
them with --dx and --dy to have the window in the title.

Usage: plot_residuals.py [--dx DX] [--dy DY] [statistics.dat] [residuals.png]
Needs Python 3 with matplotlib (Debian: python3-matplotlib).
"""
import argparse
import math

import matplotlib

matplotlib.use("Agg")  # draws to a file; no display needed
import matplotlib.pyplot as plt  # noqa: E402


def number(text):
    """A figure of statistics.dat; not-a-number as any platform writes it (-nan, -nan(ind))."""
    try:
        return float(text)
    except ValueError:
        if "nan" in text.lower() or "ind" in text.lower():
            return math.nan
        raise


def read_statistics(name):
    """The records of statistics.dat as (x, y, residual, npts_win), past its header line."""
    with open(name) as stats:
        lines = stats.read().splitlines()
    if not lines or not lines[0].startswith("Data in columns:"):
        raise SystemExit(f"{name} is not a statistics.dat of window-residuals")
    records = []
    for line_number, line in enumerate(lines[1:], start=2):
        fields = line.split()
        if len(fields) != 7:
            raise SystemExit(f"{name}, line {line_number}: not a record of seven columns")
        records.append((number(fields[0]), number(fields[1]), number(fields[2]), int(fields[6])))
    return records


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
    args = parser.parse_args()

    records = read_statistics(args.statistics)
    shown = [r for r in records if math.isfinite(r[0]) and math.isfinite(r[1])]
    coloured = [r for r in shown if r[3] > 1 and math.isfinite(r[2])]
    alone = [r for r in shown if r[3] == 1]
    undefined = [r for r in shown if r[3] > 1 and not math.isfinite(r[2])]

    # A scale symmetric about zero, so that equal colours mean equal distances above and below.
    reach = max((abs(r[2]) for r in coloured), default=0.0) or 1.0
    size = max(4.0, min(36.0, 12000.0 / max(len(shown), 1)))

    figure, axes = plt.subplots(figsize=(8, 7), layout="constrained")
    dots = axes.scatter([r[0] for r in coloured], [r[1] for r in coloured],
                        c=[r[2] for r in coloured], cmap="RdBu_r", vmin=-reach, vmax=reach,
                        s=size, edgecolors="0.55", linewidths=0.3)
    if alone:
        axes.scatter([r[0] for r in alone], [r[1] for r in alone], s=size * 1.5,
                     facecolors="none", edgecolors="black", linewidths=0.8,
                     label=f"alone in its window ({len(alone)})")
    if undefined:
        axes.scatter([r[0] for r in undefined], [r[1] for r in undefined], s=size * 1.5,
                     marker="x", color="grey", linewidths=0.8,
                     label=f"residual not a number ({len(undefined)})")
    if alone or undefined:
        axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.08), ncol=2, frameon=False)
    figure.colorbar(dots, ax=axes, label="residual: z minus the mean of its window")
    axes.set_aspect("equal")
    axes.ticklabel_format(useOffset=False, style="plain")
    axes.set_xlabel("x")
    axes.set_ylabel("y")
    axes.set_title(f"Residuals of {len(records)} samples, {window_text(args.dx, args.dy)}")
    figure.savefig(args.png, dpi=100, metadata={"Software": None})
    print(f"{args.png}: {len(coloured)} coloured, {len(alone)} alone in their window,"
          f" {len(undefined)} with a residual that is not a number")


if __name__ == "__main__":
    main()
