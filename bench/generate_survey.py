#!/usr/bin/env python3
"""Writes a survey-like in.dat of N samples in random order, with UTM-sized coordinates (x from
400000, y from 7500000) and z an elevation with a slope, some relief and noise. The density is
chosen so that a window of dx = dy = 15 holds about ten samples in the first layouts, whatever
the layout; the later ones are denser, or made for other windows (WINDOWS gives each its dx, dy):

  compact     one square block (the default)
  blocks      16 blocks 200 km apart, in a 4 by 4 pattern
  line        one survey line 60 m wide running diagonally
  far-1       1 % of the samples at 0 0 (stray zero records), the rest compact
  far-10      10 % at 0 0
  far-50      50 % at 0 0
  two-far     two samples 10^7 apart, the rest compact
  clusters    three blocks of half, once and twice the density, side by side
  dense-100   one square block, about 100 samples a window
  dense-1000  one square block, about 1000 samples a window
  patch       half the samples in a patch 100 times denser than the field around it
  thin        windows 6000 by 1.5 (dx 3000, dy 0.75), about 50 samples a window
  quarter     a block in which a window holds a quarter of the samples on average, z of
              seven digits so that its sums round"""
import argparse
import math
import random

DENSITY = 10.0 / (30.0 * 30.0)  # samples per square metre: ten in a window of 2dx by 2dy

# dx and dy of each layout's windows, where they are not 15 and 15.
WINDOWS = {"thin": (3000.0, 0.75)}

# A window of half-width h in a square of side s holds on average (2h/s - (h/s)^2)^2 of it: a
# quarter when h/s = 1 - sqrt(1/2).
QUARTER_SIDE = 15.0 / (1.0 - math.sqrt(0.5))


def window_of(layout):
    return WINDOWS.get(layout, (15.0, 15.0))


def elevation(rng, x, y):
    return 600.0 + 0.01 * x - 0.02 * y + 25.0 * math.sin(x / 700.0) * math.cos(y / 900.0) + rng.gauss(0.0, 1.5)


def square(rng, count, x0, y0, density=DENSITY):
    side = math.sqrt(count / density)
    return [(x0 + rng.uniform(0.0, side), y0 + rng.uniform(0.0, side)) for _ in range(count)]


def layout_points(rng, layout, count):
    x0, y0 = 400000.0, 7500000.0
    if layout == "compact":
        return square(rng, count, x0, y0)
    if layout == "blocks":
        points = []
        for b in range(16):
            share = count // 16 + (1 if b < count % 16 else 0)
            points += square(rng, share, x0 + 200000.0 * (b % 4), y0 + 200000.0 * (b // 4))
        return points
    if layout == "line":
        width = 60.0
        length = count / (DENSITY * width)
        angle = math.radians(30.0)
        points = []
        for _ in range(count):
            along, across = rng.uniform(0.0, length), rng.uniform(-width / 2, width / 2)
            points.append((x0 + along * math.cos(angle) - across * math.sin(angle),
                           y0 + along * math.sin(angle) + across * math.cos(angle)))
        return points
    if layout.startswith("far-"):
        strays = count * int(layout[4:]) // 100
        return square(rng, count - strays, x0, y0) + [(0.0, 0.0)] * strays
    if layout == "two-far":
        return square(rng, count - 2, x0, y0) + [(x0 - 5e6, y0 - 5e6), (x0 + 5e6, y0 + 5e6)]
    if layout == "clusters":
        third = count // 3
        return (square(rng, third, x0, y0, DENSITY / 2) + square(rng, third, x0 + 50000.0, y0) +
                square(rng, count - 2 * third, x0 + 100000.0, y0, DENSITY * 2))
    if layout == "dense-100":
        return square(rng, count, x0, y0, DENSITY * 10)
    if layout == "dense-1000":
        return square(rng, count, x0, y0, DENSITY * 100)
    if layout == "patch":
        field = square(rng, count - count // 2, x0, y0)
        side = math.sqrt(len(field) / DENSITY)
        patch_side = math.sqrt((count // 2) / (DENSITY * 100))
        corner = (side - patch_side) / 2
        return field + square(rng, count // 2, x0 + corner, y0 + corner, DENSITY * 100)
    if layout == "thin":
        # Near y = 7500000 single precision holds y in steps of 0.5, so a window 1.5 high
        # takes in two steps on average: as much as 1 m. Along x a window often reaches past
        # the block's edge (see QUARTER_SIDE), which the density makes up for.
        dx, _ = window_of(layout)
        density = 50.0 / (2 * dx)
        for _ in range(50):
            side = math.sqrt(count / density)
            density = 50.0 / (2 * dx - dx * dx / side if dx < side else side)
        return square(rng, count, x0, y0, density)
    if layout == "quarter":
        return square(rng, count, x0, y0, count / QUARTER_SIDE**2)
    raise SystemExit(f"unknown layout {layout}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("samples", type=int)
    parser.add_argument("output")
    parser.add_argument("--layout", default="compact")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    points = layout_points(rng, args.layout, args.samples)
    rng.shuffle(points)
    with open(args.output, "w") as out:
        lines = []
        for x, y in points:
            z = elevation(rng, x - 400000.0, y - 7500000.0)
            if args.layout == "quarter":
                z += 1000.0  # 1234.567: seven digits
            lines.append("%.2f %.2f %.3f\n" % (x, y, z))
            if len(lines) == 100000:
                out.writelines(lines)
                lines.clear()
        out.writelines(lines)


if __name__ == "__main__":
    main()
