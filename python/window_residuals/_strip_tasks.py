"""What the workers of a run in strips do, each step a plain function of plain values (numpy arrays,
dicts), so that Dask can send it to any worker and run it again when a worker is lost: read a byte
range of in.dat with the library, cut its samples into groups of strips, find the windows of the
samples a strip owns with the library, and write the text of a block of records into the result
files at its offsets, with the library.

Samples are numbered from 0 in in.dat's order over the whole file, in 64 bits; strips and blocks
too: no number here wraps, however many there are.
"""
import numpy as np

from . import _library

_COLUMNS = ("x", "y", "z", "npts_win", "mean", "std_dev", "residual")


def read_range(path, begin, end, x_sample_size):
    """The lines of in.dat that begin in the byte range [begin, end), read by the library: the
    range's summary for the client, with up to `x_sample_size` x values spread over its samples
    (to choose the strips' edges), and its samples."""
    read = _library.read_samples(path, begin, end)
    finite = np.isfinite(read.x) & np.isfinite(read.y)
    x = read.x[finite]
    step = max(1, -(-x.size // max(1, x_sample_size)))
    summary = {"lines": read.lines, "skipped": read.skipped, "skipped_lines": read.skipped_lines,
               "samples": read.x.size, "largest_x": _library.largest_magnitude(read.x),
               "largest_y": _library.largest_magnitude(read.y), "states": (read.state_before, read.state_after),
               "ends_file": read.ends_file, "x_sample": x[::step].copy()}
    return summary, {"x": read.x, "y": read.y, "z": read.z}


def sample_firsts(summaries):
    """The number of each range's first sample, and -1 for a range after one that ended in.dat
    (a Ctrl-Z, on Windows): the lines of those are no lines of in.dat."""
    firsts = np.full(len(summaries), -1, dtype=np.int64)
    total = 0
    for r, summary in enumerate(summaries):
        firsts[r] = total
        total += int(summary["samples"])
        if summary["ends_file"]:
            break
    return firsts, total


def strip_edges(x, strips):
    """The edges of `strips` strips of about as many samples each, from a sample of the x values:
    -inf, the inner edges, +inf (fewer strips where many samples share an x)."""
    if x.size == 0:
        return np.array([-np.inf, np.inf], dtype=np.float32)
    x = np.sort(x)
    inner = np.unique(x[(np.arange(1, strips, dtype=np.int64) * x.size) // strips])
    inner = inner[inner > x[0]]  # the first strip owns something
    return np.concatenate(([-np.inf], inner, [np.inf])).astype(np.float32)


def even_bounds(total, parts):
    """parts + 1 bounds that cut 0..total into parts of about as many each, in 64 bits."""
    parts = max(1, int(parts))
    whole, rest = divmod(int(total), parts)
    k = np.arange(parts + 1, dtype=np.int64)
    return k * np.int64(whole) + (k * np.int64(rest)) // parts  # k * whole <= total, k * rest < parts^2: no overflow


def layout(summaries, strips, groups, blocks, dx):
    """Everything that the strips need of the whole in.dat, once every range is read: the first
    sample of each range, the strips' edges and the reach of their windows, the groups of strips
    that a task each runs, and the blocks of sample numbers whose records a task each writes."""
    firsts, total = sample_firsts(summaries)
    kept = [s["x_sample"] for s, first in zip(summaries, firsts) if first >= 0]
    edges = strip_edges(np.concatenate(kept) if kept else np.empty(0, dtype=np.float32), strips)
    dx = np.float32(dx)
    with np.errstate(over="ignore", invalid="ignore"):
        # Rounded to single precision as the program rounds a window's bounds.
        lows = np.concatenate(([-np.inf], edges[1:-1] - dx)).astype(np.float32)
        highs = np.concatenate((edges[1:-1] + dx, [np.inf])).astype(np.float32)
    return {"firsts": firsts, "samples": total, "edges": edges, "lows": lows, "highs": highs,
            "group_bounds": even_bounds(edges.size - 1, groups), "block_bounds": even_bounds(total, blocks)}


def strips_of(x, edges, lows, highs):
    """The first and last strip that each sample goes to, and the strip that owns it.

    Strip s owns edges[s] <= x < edges[s + 1]; its windows reach from lows[s] to highs[s], the
    bounds x - dx of its first edge and x + dx of its last, rounded to single precision as the
    program rounds a window's bounds. Rounding keeps the order of values, so no window of a centre
    in the strip reaches below lows[s] or above highs[s]: a sample outside them is in none of the
    strip's windows. Every sample goes to the strip that owns it and to every strip whose windows
    reach it strictly, as a window's bounds hold.
    """
    owner = _places(edges[1:-1], x, "right")
    first = np.minimum(owner, _places(highs, x, "right"))
    last = np.maximum(owner, _places(lows, x, "left") - 1)
    return owner, first, last


def _places(bounds, x, side):
    """np.searchsorted(bounds, x, side) for ascending bounds, in 64 bits; a few bounds are
    counted by comparisons, which is faster: for ascending bounds, searchsorted's place of x is
    the count of bounds <= x (side "right") or < x (side "left")."""
    if bounds.size > 64:
        return np.searchsorted(bounds, x, side=side).astype(np.int64, copy=False)
    places = np.zeros(x.size, dtype=np.int64)
    for bound in bounds.tolist():
        places += (bound <= x) if side == "right" else (bound < x)
    return places


def spans_of(first, last, bounds):
    """Which of the consecutive spans that `bounds` cuts the strips into each sample goes to, for
    samples that go to strips first..last: the pairs (sample, span), by span, and in each span in
    the samples' order."""
    low = np.searchsorted(bounds, first, side="right") - 1
    high = np.searchsorted(bounds, last, side="right") - 1
    reach = (high - low + 1).astype(np.int64)
    sample = np.repeat(np.arange(first.size, dtype=np.int64), reach)
    span = np.repeat(low - np.cumsum(reach) + reach, reach) + np.arange(sample.size, dtype=np.int64)
    order = np.argsort(span, kind="stable")
    return sample[order], span[order]


def cut_range(read, plan, r):
    """A range's samples cut into the groups of strips they go to: one piece for each group (None
    where a group gets none), with their numbers in in.dat."""
    groups = plan["group_bounds"].size - 1
    first_sample = plan["firsts"][r]
    columns = read[1]
    if first_sample < 0:
        return (None,) * groups
    # A sample whose x or y is not finite is inside no window, its own neither: no strip needs it.
    finite = np.flatnonzero(np.isfinite(columns["x"]) & np.isfinite(columns["y"]))
    x = columns["x"][finite]
    _, first, last = strips_of(x, plan["edges"], plan["lows"], plan["highs"])
    sample, group = spans_of(first, last, plan["group_bounds"])
    bounds = np.searchsorted(group, np.arange(groups + 1, dtype=np.int64))
    chosen = finite[sample]
    pieces = []
    for g in range(groups):
        part = chosen[bounds[g]:bounds[g + 1]]
        pieces.append(None if part.size == 0 else
                      {"number": part + first_sample, "x": columns["x"][part], "y": columns["y"][part],
                       "z": columns["z"][part]})
    return tuple(pieces)


def _joined(pieces, names):
    pieces = [piece for piece in pieces if piece is not None]
    if not pieces:
        return {name: np.empty(0) for name in names}
    return {name: np.concatenate([piece[name] for piece in pieces]) for name in names}


def run_group(pieces, plan, g, dx, dy):
    """The records of the samples that the strips of group g own, found strip by strip by the
    library: their lengths in each block of sample numbers, for the client to sum into offsets,
    and the records cut into the blocks. A strip holds the samples it owns and those its windows
    reach, in in.dat's order, so every window's sums are added in the order of one run."""
    # The ranges' pieces one after another are in in.dat's order already.
    samples = _joined(pieces, ("number", "x", "y", "z"))
    low, high = int(plan["group_bounds"][g]), int(plan["group_bounds"][g + 1])
    owner, first, last = strips_of(samples["x"], plan["edges"], plan["lows"], plan["highs"])
    # Each strip's samples, in their order: the strips of the group as spans of one strip each.
    sample, strip = spans_of(np.maximum(first, low), np.minimum(last, high - 1),
                             np.arange(low, high + 1, dtype=np.int64))
    strip += low
    bounds = np.searchsorted(strip, np.arange(low, high + 1, dtype=np.int64))
    records = []
    for k in range(high - low):
        mine = sample[bounds[k]:bounds[k + 1]]
        centres = np.flatnonzero(owner[mine] == low + k)
        if centres.size == 0:
            continue
        npts_win, mean, std_dev, residual, _ = _library.window_figures(
            samples["x"][mine], samples["y"][mine], samples["z"][mine], dx, dy, centres=centres)
        kept = npts_win > 0
        chosen = mine[centres[kept]]
        records.append({"number": samples["number"][chosen], "x": samples["x"][chosen],
                        "y": samples["y"][chosen], "z": samples["z"][chosen], "npts_win": npts_win[kept],
                        "mean": mean[kept], "std_dev": std_dev[kept], "residual": residual[kept]})
    records = _joined(records, ("number",) + _COLUMNS)
    order = np.argsort(records["number"], kind="stable")
    records = {name: values[order] for name, values in records.items()}
    bounds = plan["block_bounds"]
    places = np.searchsorted(records["number"], bounds[1:]).astype(np.int64)
    count = records["number"].size
    if count:
        lengths = _library.records_lengths(*(records[name] for name in _COLUMNS), places)
    else:
        lengths = (np.zeros(bounds.size - 1, dtype=np.int64),) * 2
    starts = np.concatenate(([0], places[:-1]))
    blocks = tuple({name: values[start:end] for name, values in records.items()} if end > start else None
                   for start, end in zip(starts.tolist(), places.tolist()))
    return (np.stack(lengths), count, *blocks)


def write_block(pieces, paths, offsets):
    """Writes the records of one block of sample numbers, from every group of strips, in in.dat's
    order into the result files at their offsets, by the library. None, or the failure's message."""
    records = _joined(pieces, ("number",) + _COLUMNS)
    if records["number"].size == 0:
        return None
    order = np.argsort(records["number"], kind="stable")
    try:
        _library.write_records(paths, offsets, *(records[name][order] for name in _COLUMNS))
    except _library.ProgramError as failure:
        return failure.message
    return None


def check_worker(paths, in_dat):
    """What a worker needs, tried: the library loads, in.dat opens, the result files' temporaries
    open for writing. None, or what fails, as (what, reason)."""
    import os
    try:
        _library.load()
    except OSError as error:
        return "library", str(error)
    for what, path, flags in [("in_dat", in_dat, os.O_RDONLY)] + [("folder", path, os.O_WRONLY) for path in paths]:
        try:
            os.close(os.open(path, flags))
        except OSError as error:
            return what, os.strerror(error.errno) if error.errno else str(error)
    return None
