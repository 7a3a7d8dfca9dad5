#!/usr/bin/env python3
"""Writes a survey-like in.dat: N samples scattered over a square of UTM-sized coordinates,
x from 400000, y from 7500000, with the side chosen so that a window of dx = dy = 15 holds
about ten samples, and z an elevation with a slope, some relief and noise."""
import argparse
import math
import random


def side_for(samples, per_window=10.0, dx=15.0):
    # A window is 2dx by 2dy; ten samples in it fix the density and so the side of the square.
    return math.sqrt(samples * (2 * dx) ** 2 / per_window)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("samples", type=int)
    parser.add_argument("output")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--outlier", action="store_true", help="begin with a stray sample at 0 0, as a bad fix gives")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    side = side_for(args.samples)
    with open(args.output, "w") as out:
        lines = ["0.00 0.00 600.000\n"] if args.outlier else []
        for _ in range(args.samples):
            x = rng.uniform(0.0, side)
            y = rng.uniform(0.0, side)
            z = 600.0 + 0.01 * x - 0.02 * y + 25.0 * math.sin(x / 700.0) * math.cos(y / 900.0) + rng.gauss(0.0, 1.5)
            lines.append("%.2f %.2f %.3f\n" % (400000.0 + x, 7500000.0 + y, z))
            if len(lines) == 100000:
                out.writelines(lines)
                lines.clear()
        out.writelines(lines)


if __name__ == "__main__":
    main()
