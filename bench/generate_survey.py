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
              seven digits so that its sums round

and a bulk with far samples, for windows of dx = dy = 1 (bench_outliers.py):

  bulk        uniform in 1000 by 1000 from 0 0, about four samples a window
  pair-1e30   the bulk and two samples more, one at x = 1e30, one at y = 1e30
  pair-max    the same at 3.4028235e38, the largest single-precision value
  lines-1e30  1 % of the bulk's lines, at random, with x or y (at random) at 1e30 or -1e30
  scattered   1 % of the bulk moved by distances from 1e3 to 1e30 (log-uniform) in random
              directions
  half-1e30   half of the bulk moved by 1e30 in x and y: single precision holds it at one point

Each of these is the bulk's lines, z and order as they are, but for the samples moved or added.

With --spikes N it also raises or lowers N samples by 1000 to 1250, far beyond the relief, and
prints their line numbers, one a line: spikes whose residuals are the N largest of the run (see
spike_samples). With --line-bytes N each line is padded to N bytes, its line break included, by a
comment after the three numbers, which the tool ignores: the same samples in a longer file."""
import argparse
import math
import random

DENSITY = 10.0 / (30.0 * 30.0)  # samples per square metre: ten in a window of 2dx by 2dy

# Far samples about a bulk of the same lines, the bulk alone first.
OUTLIER_LAYOUTS = ["bulk", "pair-1e30", "pair-max", "lines-1e30", "scattered", "half-1e30"]

# dx and dy of each layout's windows, where they are not 15 and 15.
WINDOWS = {"thin": (3000.0, 0.75), **{layout: (1.0, 1.0) for layout in OUTLIER_LAYOUTS}}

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


# A spike's window holds at least this many samples, so that its residual is at least 4/5 of its
# offset, while a neighbour's, at most half of the largest offset, stays below every spike's.
SPIKE_WINDOW = 5
SPIKE_OFFSETS = (1000.0, 1250.0)


def spike_samples(rng, points, count, window):
    """The indices of `count` samples to make spikes of, in ascending order. Each has at least
    SPIKE_WINDOW samples in its window and no two share a neighbour, so that every other residual
    (at most half an offset for a sample beside a spike) stays below every spike's. Counted in
    double precision with the window 1 smaller and the distances 1 larger, a margin for the
    coordinates' rounding to single precision in the tool."""
    dx, dy = window
    cells = {}
    for i, (x, y) in enumerate(points):
        cells.setdefault((math.floor(x / dx), math.floor(y / dy)), []).append(i)
    chosen = []
    for _ in range(100 * count + 1000):
        c = rng.randrange(len(points))
        xc, yc = points[c]
        if any(abs(xc - points[s][0]) < 2 * dx + 1 and abs(yc - points[s][1]) < 2 * dy + 1 for s in chosen):
            continue
        cx, cy = math.floor(xc / dx), math.floor(yc / dy)
        inside = sum(1 for gx in (cx - 1, cx, cx + 1) for gy in (cy - 1, cy, cy + 1)
                     for i in cells.get((gx, gy), ())
                     if abs(points[i][0] - xc) < dx - 1 and abs(points[i][1] - yc) < dy - 1)
        if inside >= SPIKE_WINDOW:
            chosen.append(c)
            if len(chosen) == count:
                return sorted(chosen)
    raise SystemExit(f"no room for {count} spikes among {len(points)} samples")


def with_outliers(layout, seed, points, zs):
    """The bulk's points and z with the layout's far samples moved or added, drawn from a generator
    of their own, so that every other line is the bulk's as it stands."""
    rng = random.Random(f"outliers {seed}")
    points, zs = list(points), list(zs)
    if layout in ("pair-1e30", "pair-max"):
        far = 1e30 if layout == "pair-1e30" else 3.4028235e38
        for point in ((far, rng.uniform(0.0, 1000.0)), (rng.uniform(0.0, 1000.0), far)):
            at = rng.randrange(len(points) + 1)
            points.insert(at, point)
            zs.insert(at, elevation(rng, 500.0, 500.0))
    elif layout == "lines-1e30":
        for i in rng.sample(range(len(points)), len(points) // 100):
            x, y = points[i]
            far = rng.choice((-1e30, 1e30))
            points[i] = (far, y) if rng.random() < 0.5 else (x, far)
    elif layout == "scattered":
        for i in rng.sample(range(len(points)), len(points) // 100):
            x, y = points[i]
            distance = 10.0 ** rng.uniform(3.0, 30.0)
            angle = rng.uniform(0.0, 2.0 * math.pi)
            points[i] = (x + distance * math.cos(angle), y + distance * math.sin(angle))
    elif layout == "half-1e30":
        for i in rng.sample(range(len(points)), len(points) // 2):
            x, y = points[i]
            points[i] = (x + 1e30, y + 1e30)
    return points, zs


def layout_points(rng, layout, count):
    x0, y0 = 400000.0, 7500000.0
    if layout in OUTLIER_LAYOUTS:
        return [(rng.uniform(0.0, 1000.0), rng.uniform(0.0, 1000.0)) for _ in range(count)]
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


def coordinate(value):
    """Two decimals, or for a far sample's coordinate nine digits with an exponent, as a stray
    blank value is exported: single precision holds no more of it."""
    return "%.2f" % value if abs(value) < 1e9 else "%.9g" % value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("samples", type=int)
    parser.add_argument("output")
    parser.add_argument("--layout", default="compact")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--spikes", type=int, default=0, help="samples to make spikes of")
    parser.add_argument("--line-bytes", type=int, default=0, help="pad each line to this length with a comment")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    points = layout_points(rng, args.layout, args.samples)
    rng.shuffle(points)
    # Drawn from a generator of their own, so that a set with spikes is the set without, but for them.
    spike_rng = random.Random(f"spikes {args.seed}")
    spikes = spike_samples(spike_rng, points, args.spikes, window_of(args.layout)) if args.spikes else []
    offsets = {i: spike_rng.choice((-1.0, 1.0)) * spike_rng.uniform(*SPIKE_OFFSETS) for i in spikes}
    zs = []
    for i, (x, y) in enumerate(points):
        z = elevation(rng, x, y) if args.layout in OUTLIER_LAYOUTS else elevation(rng, x - 400000.0, y - 7500000.0)
        if args.layout == "quarter":
            z += 1000.0  # 1234.567: seven digits
        zs.append(z + offsets.get(i, 0.0))
    if args.layout in OUTLIER_LAYOUTS:
        points, zs = with_outliers(args.layout, args.seed, points, zs)
    with open(args.output, "w") as out:
        lines = []
        for (x, y), z in zip(points, zs):
            line = f"{coordinate(x)} {coordinate(y)} {z:.3f}"
            if len(line) + 3 < args.line_bytes:
                line += " #" + "." * (args.line_bytes - len(line) - 3)
            lines.append(line + "\n")
            if len(lines) == 100000:
                out.writelines(lines)
                lines.clear()
        out.writelines(lines)
    for i in spikes:
        print(i + 1)


if __name__ == "__main__":
    main()
