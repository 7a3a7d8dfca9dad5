"""What the workers of a run in strips do, each step a plain function of plain values (numpy arrays,
dicts, paths), so that Dask can send it to any worker and run it again when a worker is lost: read
a byte range of in.dat with the library, cut its samples into groups of strips, find the windows of
the samples a strip owns with the library, and write the text of a block of records into the
result files at its offsets, with the library. Samples and records go from one step to the next
in files of the run's own beside the results, which every worker reaches as it reaches them.

Samples are numbered from 0 in in.dat's order over the whole file, in 64 bits; strips and blocks
too: no number here wraps, however many there are.
"""
import errno
import os
import uuid

import numpy as np

from . import _library

_COLUMNS = ("x", "y", "z", "npts_win", "mean", "std_dev", "residual")
_SPAN_TABLE = 1 << 22  # strips, at the most, whose spans are looked up in a table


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
    # The inner edges' window bounds, as the program rounds them.
    inner_lows, inner_highs = _library.window_bounds(edges[1:-1], dx)
    lows = np.concatenate(([-np.inf], inner_lows)).astype(np.float32)
    highs = np.concatenate((inner_highs, [np.inf])).astype(np.float32)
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
    first, last = owner.copy(), owner.copy()
    # Only a sample that the next strip on either side reaches can go further: the rest are searched no more.
    before = np.concatenate(([-np.inf], highs[:-1])).astype(np.float32)
    after = np.concatenate((lows[1:], [np.inf])).astype(np.float32)
    near = np.flatnonzero((x < before[owner]) | (x > after[owner]))
    if near.size:
        first[near] = np.minimum(owner[near], _places(highs, x[near], "right"))
        last[near] = np.maximum(owner[near], _places(lows, x[near], "left") - 1)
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
    samples that go to strips first..last: for each span, its samples in their order."""
    spans = bounds.size - 1
    if spans > 0 and int(bounds[-1]) - int(bounds[0]) <= _SPAN_TABLE:
        # Each strip's span looked up: a gather, where a search would take a pass for each bound.
        table = np.repeat(np.arange(spans, dtype=np.int64), np.diff(bounds))
        low, high = table[first - bounds[0]], table[last - bounds[0]]
    else:
        low, high = _places(bounds[1:-1], first, "right"), _places(bounds[1:-1], last, "right")
    # Nearly every sample goes to one span: a stable sort by it, in the narrowest type, is fast.
    key = low.astype(np.min_scalar_type(max(spans - 1, 0)))
    order = np.argsort(key, kind="stable")
    cuts = np.searchsorted(key[order], np.arange(spans + 1, dtype=np.int64))
    members = [order[cuts[k]:cuts[k + 1]] for k in range(spans)]
    wider = np.flatnonzero(high > low)
    if wider.size:
        reach = high[wider] - low[wider]
        sample = np.repeat(wider, reach)
        span = np.repeat(low[wider] + 1 - np.cumsum(reach) + reach, reach) + np.arange(sample.size, dtype=np.int64)
        order = np.argsort(span, kind="stable")
        sample, span = sample[order], span[order]
        cuts = np.searchsorted(span, np.arange(spans + 1, dtype=np.int64))
        for k in np.flatnonzero(np.diff(cuts)).tolist():
            extra = sample[cuts[k]:cuts[k + 1]]
            members[k] = np.insert(members[k], np.searchsorted(members[k], extra), extra)
    return members


class ScratchFailure(Exception):
    """A file of the run's own in the results' folder that could not be written or read: the
    folder and the system's words."""

    def __init__(self, folder, reason):
        super().__init__(folder, reason)
        self.folder, self.reason = folder, reason


# The columns of the files that carry samples from the ranges to the strips, and records from the
# strips to the blocks: numeric columns, a part after another, each column after another.
_SAMPLE_COLUMNS = (("number", np.int64), ("x", np.float32), ("y", np.float32), ("z", np.float32))
_RECORD_COLUMNS = (("number", np.int64), ("x", np.float32), ("y", np.float32), ("z", np.float32),
                   ("npts_win", np.int32), ("mean", np.float64), ("std_dev", np.float64), ("residual", np.float64))


def run_file(folder, run, kind, index):
    """A file of the run's own beside the results, named as a temporary: the recovery after a kill
    removes it with the temporaries. A fresh name each time, so that a task run again after a
    worker was lost never meets the file of the attempt before it."""
    return os.path.join(folder, f"window-residuals-{run}-{kind}{index}-{uuid.uuid4().hex[:8]}.incomplete")


def run_files(folder, run):
    """The files of the run's own that stand in the folder."""
    prefix = f"window-residuals-{run}-"
    try:
        names = os.listdir(folder)
    except OSError:
        return []
    return [os.path.join(folder, name) for name in names if name.startswith(prefix) and name.endswith(".incomplete")]


def _write_parts(path, parts, columns):
    """Writes each part's columns one after another into a new file; returns where each part
    begins and its length. A file that could not be written whole is removed."""
    places = []
    try:
        with open(path, "xb") as file:
            at = 0
            for part in parts:
                count = 0 if part is None else part[columns[0][0]].size
                places.append((at, count))
                for name, dtype in columns if count else ():
                    data = np.ascontiguousarray(part[name], dtype=dtype)
                    file.write(memoryview(data).cast("B"))
                    at += data.nbytes
    except OSError as error:
        _remove(path)
        raise ScratchFailure(os.path.dirname(path), os.strerror(error.errno) if error.errno else str(error)) from None
    return np.array(places, dtype=np.int64).reshape(-1, 2)


def _read_part(path, at, count, columns):
    """A part's columns, as _write_parts wrote them."""
    if count == 0:
        return None
    width = sum(np.dtype(dtype).itemsize for _, dtype in columns)
    data = np.empty(count * width, dtype=np.uint8)
    try:
        with open(path, "rb", buffering=0) as file:
            file.seek(at)
            view, got = memoryview(data), 0
            while got < data.size:
                read = file.readinto(view[got:])
                if not read:
                    raise OSError(errno.EIO, os.strerror(errno.EIO))
                got += read
    except OSError as error:
        raise ScratchFailure(os.path.dirname(path), os.strerror(error.errno) if error.errno else str(error)) from None
    part, offset = {}, 0
    for name, dtype in columns:
        size = count * np.dtype(dtype).itemsize
        part[name] = data[offset:offset + size].view(dtype)
        offset += size
    return part


def _remove(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def cut_range(read, plan, r, folder, run):
    """A range's samples cut into the groups of strips they go to, with their numbers in in.dat,
    written into a file of the run's own: its path, and where each group's piece is in it."""
    groups = plan["group_bounds"].size - 1
    first_sample = plan["firsts"][r]
    columns = read[1]
    if first_sample < 0:
        return {"path": None, "places": np.zeros((groups, 2), dtype=np.int64)}
    # A sample whose x or y is not finite is inside no window, its own neither: no strip needs it.
    finite = np.flatnonzero(np.isfinite(columns["x"]) & np.isfinite(columns["y"]))
    _, first, last = strips_of(columns["x"][finite], plan["edges"], plan["lows"], plan["highs"])
    pieces = []
    for members in spans_of(first, last, plan["group_bounds"]):
        part = finite[members]
        pieces.append({"number": part + first_sample, "x": columns["x"][part], "y": columns["y"][part],
                       "z": columns["z"][part]})
    path = run_file(folder, run, "r", r)
    return {"path": path, "places": _write_parts(path, pieces, _SAMPLE_COLUMNS)}


def _joined(pieces, names):
    pieces = [piece for piece in pieces if piece is not None]
    if not pieces:
        return {name: np.empty(0) for name in names}
    return {name: np.concatenate([piece[name] for piece in pieces]) for name in names}


def run_group(cuts, plan, g, dx, dy, folder, run):
    """The records of the samples that the strips of group g own, found strip by strip by the
    library, written into a file of the run's own block by block of sample numbers: its path,
    where each block is in it, the records' lengths in each block for the client to sum into
    offsets, and their count. A strip holds the samples it owns and those its windows reach, in
    in.dat's order, so every window's sums are added in the order of one run."""
    # The ranges' pieces one after another are in in.dat's order.
    samples = _joined([_read_part(cut["path"], int(cut["places"][g, 0]), int(cut["places"][g, 1]), _SAMPLE_COLUMNS)
                       for cut in cuts],
                      ("number", "x", "y", "z"))
    low, high = int(plan["group_bounds"][g]), int(plan["group_bounds"][g + 1])
    owner, first, last = strips_of(samples["x"], plan["edges"], plan["lows"], plan["highs"])
    # Each strip's samples, in their order: the strips of the group as spans of one strip each.
    members = spans_of(np.maximum(first, low), np.minimum(last, high - 1), np.arange(low, high + 1, dtype=np.int64))
    del first, last
    bounds = plan["block_bounds"]
    blocks = [[] for _ in range(bounds.size - 1)]
    lengths = np.zeros((2, bounds.size - 1), dtype=np.int64)
    count = 0
    for k, mine in enumerate(members):
        centres = np.flatnonzero(owner[mine] == low + k)
        if centres.size == 0:
            continue
        npts_win, mean, std_dev, residual, _ = _library.window_figures(
            samples["x"][mine], samples["y"][mine], samples["z"][mine], dx, dy, centres=centres)
        kept = npts_win > 0
        chosen = mine[centres[kept]]
        records = {"number": samples["number"][chosen], "x": samples["x"][chosen], "y": samples["y"][chosen],
                   "z": samples["z"][chosen], "npts_win": npts_win[kept], "mean": mean[kept],
                   "std_dev": std_dev[kept], "residual": residual[kept]}
        if records["number"].size == 0:
            continue
        count += records["number"].size
        # A strip's records are in in.dat's order: a block's are a stretch of them.
        places = np.searchsorted(records["number"], bounds[1:]).astype(np.int64)
        lengths += np.stack(_library.records_lengths(*(records[name] for name in _COLUMNS), places))
        for b, (start, end) in enumerate(zip(np.concatenate(([0], places[:-1])).tolist(), places.tolist())):
            if end > start:
                blocks[b].append({name: values[start:end] for name, values in records.items()})
    del samples, owner, members
    path = run_file(folder, run, "g", g)
    places = _write_parts(path, [_joined(block, [name for name, _ in _RECORD_COLUMNS]) if block else None
                                 for block in blocks], _RECORD_COLUMNS)
    return {"path": path, "places": places, "lengths": lengths, "count": count}


def write_block(group_paths, places, paths, offsets):
    """Writes the records of a block of sample numbers, from every group of strips (the files of
    the groups, and where the block's part is in each), in in.dat's order into the result files at
    their offsets, by the library. None, or the failure's message."""
    parts = [part for part in (_read_part(path, int(at), int(count), _RECORD_COLUMNS)
                               for path, (at, count) in zip(group_paths, places)) if part is not None]
    if not parts:
        return None
    numbers = np.concatenate([part["number"] for part in parts])
    order = np.argsort(numbers, kind="stable")
    del numbers
    # A column at a time, so that one column is held twice at the most.
    columns = [np.concatenate([part[name] for part in parts])[order] for name in _COLUMNS]
    del parts, order
    try:
        _library.write_records(paths, offsets, *columns)
    except _library.ProgramError as failure:
        return failure.message
    return None


def check_worker(paths, in_dat):
    """What a worker needs, tried: the library loads, in.dat opens, the result files' temporaries
    open for writing and a file of its own can be made beside them. None, or what fails, as (what,
    reason)."""
    try:
        _library.load()
    except OSError as error:
        return "library", str(error)
    probe = run_file(os.path.dirname(paths[0]), "check", "", "")
    for what, path, flags in ([("in_dat", in_dat, os.O_RDONLY)] + [("folder", path, os.O_WRONLY) for path in paths]
                              + [("folder", probe, os.O_WRONLY | os.O_CREAT | os.O_EXCL)]):
        try:
            os.close(os.open(path, flags, 0o600))
        except OSError as error:
            return what, os.strerror(error.errno) if error.errno else str(error)
    _remove(probe)
    return None
