#!/usr/bin/env python3
"""Writes a survey-like in.dat of N samples in random order, with UTM-sized coordinates (x from
400000, y from 7500000) and z an elevation with a slope, some relief and noise. The density is
chosen so that a window of dx = dy = 15 holds about ten samples, whatever the layout:

  compact     one square block (the default)
  blocks      16 blocks 200 km apart, in a 4 by 4 pattern
  line        one survey line 60 m wide running diagonally
  far-1       1 % of the samples at 0 0 (stray zero records), the rest compact
  far-10      10 % at 0 0
  far-50      50 % at 0 0
  two-far     two samples 10^7 apart, the rest compact
  clusters    three blocks of half, once and twice the density, side by side"""
import argparse
import math
import random

DENSITY = 10.0 / (30.0 * 30.0)  # samples per square metre: ten in a window of 2dx by 2dy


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
            lines.append("%.2f %.2f %.3f\n" % (x, y, elevation(rng, x - 400000.0, y - 7500000.0)))
            if len(lines) == 100000:
                out.writelines(lines)
                lines.clear()
        out.writelines(lines)


if __name__ == "__main__":
    main()
