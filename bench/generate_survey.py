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

With --spikes N it also raises or lowers N samples by 1000 to 1250, far beyond the relief, and
prints their line numbers, one a line: spikes whose residuals are the N largest of the run (see
spike_samples). With --line-bytes N each line is padded to N bytes, its line break included, by a
comment after the three numbers, which the tool ignores: the same samples in a longer file."""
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
    with open(args.output, "w") as out:
        lines = []
        for i, (x, y) in enumerate(points):
            z = elevation(rng, x - 400000.0, y - 7500000.0)
            if args.layout == "quarter":
                z += 1000.0  # 1234.567: seven digits
            z += offsets.get(i, 0.0)
            line = "%.2f %.2f %.3f" % (x, y, z)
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
