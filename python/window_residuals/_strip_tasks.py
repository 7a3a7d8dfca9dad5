"""What the workers of a strip run do: read a byte range of in.dat, cut its samples into strips,
and run the program on one strip's samples.

Everything here is a plain function of plain values (bytes, numpy arrays, dicts), so that Dask can
send it to any worker and run it again when a worker is lost.
"""
import os
import shutil
import tempfile

import numpy as np

from . import _lines, _program, _spans
from ._errors import ProgramError
from ._files import HEADER

_PARSE_BYTES = 1 << 17  # lines parsed together: small enough to stay in the processor's caches


def file_state(path):
    """What shows that a file changed: its size and the time it was last written."""
    status = os.stat(path)
    return status.st_size, status.st_mtime_ns


def _line_start_in(data, target):
    """The first line start in `data` at or after `target` (len(data) for none)."""
    line_feed = data.find(b"\n", target)
    end = data.find(b"\r", target, len(data) if line_feed < 0 else line_feed)
    if end < 0:
        end = line_feed
    if end < 0:
        return len(data)
    return end + (2 if data[end:end + 2] == b"\r\n" else 1)


def _parse(data):
    """The Lines of `data`, parsed a part of whole lines at a time."""
    parts = []
    start = 0
    while start < len(data):
        end = _line_start_in(data, start + _PARSE_BYTES)
        lines = _lines.parse_lines(data[start:end])
        lines.starts += start
        parts.append(lines)
        start = end
    if not parts:
        return _lines.parse_lines(b"")
    starts = np.concatenate([part.starts[:-1] for part in parts] + [parts[-1].starts[-1:]])
    return _lines.Lines(starts, *(np.concatenate([getattr(part, name) for part in parts])
                                  for name in ("kinds", "x", "y")))


def _largest_finite(values):
    finite = np.abs(values[np.isfinite(values)])
    return float(finite.max()) if finite.size else -1.0


def has_record(x, y, dx, dy):
    """Whether each sample's own window, its bounds rounded to single precision, holds it: a
    window holds a sample only if it holds its centre, so exactly these samples get a record."""
    with np.errstate(invalid="ignore", over="ignore"):
        return (x < x + dx) & (x > x - dx) & (y < y + dy) & (y > y - dy)


LINE_BITS = 40  # a line is told by its range and its number in the range: range << 40 | line


def read_range(path, begin, end, start, size, dx, dy, edges, lows, highs, range_index):
    """The lines that begin in the byte range [begin, end) of in.dat, read as the program reads
    them, and their samples cut into strips (see strips_of).

    Returns the range's summary for the client, then one piece for each strip (None where a strip
    gets no sample): the lines of its samples as they stand in in.dat and in its order, each
    followed by blanks (which change nothing of how they are read), how many of them have a
    record, which of those records the strip owns, and the lines of those, as range_index <<
    LINE_BITS | the line's number in the range from 0.
    """
    state = file_state(path)
    _, data = _lines.read_lines(path, begin, end, start, size)
    lines = _parse(data)
    kinds = lines.kinds
    skipped = np.flatnonzero(kinds == _lines.SKIPPED)
    samples = np.flatnonzero(kinds == _lines.SAMPLE)
    x, y = lines.x[samples], lines.y[samples]
    summary = {
        "state": state,
        "line_count": lines.count,
        "skipped_first": skipped[:10],
        "skipped": skipped.size,
        "samples": samples.size,
        "largest_x": _largest_finite(x),
        "largest_y": _largest_finite(y),
    }
    # Samples with a coordinate that is not finite lie in no window and have no record.
    finite = np.isfinite(x) & np.isfinite(y)
    samples, x, y = samples[finite], x[finite], y[finite]
    recorded = has_record(x, y, dx, dy)
    summary["records"] = int(np.count_nonzero(recorded))

    count = edges.size - 1
    owner, first, last = strips_of(x, edges, lows, highs)
    reach = last - first + 1
    sample = np.repeat(np.arange(x.size), reach)
    strip = (np.repeat(first - np.cumsum(reach) + reach, reach) + np.arange(sample.size)).astype(np.int16)
    order = np.argsort(strip, kind="stable")  # in each strip, the samples keep in.dat's order
    sample, strip = sample[order], strip[order]
    bounds = np.searchsorted(strip, np.arange(count + 1))
    roomy = _spans.with_room(np.frombuffer(data, dtype=np.uint8))
    span_start = lines.starts[samples]
    span_length = lines.starts[samples + 1] - span_start
    line = samples | (range_index << LINE_BITS)
    pieces = []
    for s in range(count):
        part = sample[bounds[s]:bounds[s + 1]]
        if part.size == 0:
            pieces.append(None)
            continue
        with_record = part[recorded[part]]
        owned = owner[with_record] == s
        text = _spans.gather_filled(roomy, span_start[part], span_length[part], 0x20)
        pieces.append({"text": text.tobytes(), "records": with_record.size, "owned": owned,
                       "lines": line[with_record[owned]]})
    return (summary, *pieces)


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
    """np.searchsorted(bounds, x, side) for ascending bounds; a few bounds are counted by
    comparisons, which is faster: for ascending bounds, searchsorted's place of x is the count of
    bounds <= x (side "right") or < x (side "left")."""
    if bounds.size > 64:
        return np.searchsorted(bounds, x, side=side)
    places = np.zeros(x.size, dtype=np.int64)
    for bound in bounds.tolist():
        places += (bound <= x) if side == "right" else (bound < x)
    return places


def x_sample(path, start, size, parts, part_bytes):
    """The x of the finite samples in `parts` stretches of in.dat spread over it, for choosing
    the strips' edges (all of in.dat when it is small)."""
    if size - start <= parts * part_bytes:
        places = [start]
        part_bytes = size - start
    else:
        places = np.linspace(start, size - part_bytes, parts).astype(np.int64).tolist()
    values = []
    for place in places:
        _, data = _lines.read_lines(path, place, place + part_bytes, start, size)
        lines = _parse(data)
        x, y = lines.x[lines.kinds == _lines.SAMPLE], lines.y[lines.kinds == _lines.SAMPLE]
        values.append(x[np.isfinite(x) & np.isfinite(y)])
    return np.concatenate(values)


def _record_spans(text, skip):
    """Where each record of a result file's text (a uint8 array from _read_with_room) begins and
    ends: records follow line ends, the first `skip` bytes are the header. A line end may be CR LF
    (the Windows program)."""
    size = text.size - _spans.WIDEST_ROW - 8
    line_feeds = np.flatnonzero(text[skip:size] == 0x0A) + skip
    starts = line_feeds + 1
    ends = np.append(line_feeds[1:], size)
    ends[:-1] -= text[np.maximum(ends[:-1] - 1, 0)] == 0x0D
    return starts, ends


def _no_records(separator):
    return {"lines": np.zeros(0, dtype=np.int64), "rows": np.zeros((0, len(separator) + 8), dtype=np.uint8),
            "lengths": np.zeros(0, dtype=np.uint16), "cuts": np.zeros(0, dtype=np.uint16)}


def run_strip(pieces, program, answers, separator):
    """Runs the program on one strip's samples in a folder of its own and returns the records
    the strip owns, with their line numbers, in line order.

    Each record is a row: the line end `separator` and the statistics record, then zeros; its
    length and its cut, the length up to the end of its third column, which is out.dat's record.
    Returns {"failure": message, "status": status} when the program ends with a failure.
    """
    pieces = [piece for piece in pieces if piece is not None]
    if not pieces or not any(piece["lines"].size for piece in pieces):
        return _no_records(separator)  # no record of the strip's own: its run would add nothing
    owned = np.concatenate([piece["owned"] for piece in pieces])
    lines = np.concatenate([piece["lines"] for piece in pieces])
    expected = int(sum(piece["records"] for piece in pieces))
    try:
        arguments = _program.program_arguments(program)
    except (FileNotFoundError, ValueError) as error:
        return {"failure": str(error), "status": 1}
    folder = tempfile.mkdtemp(prefix="window-residuals-strip-", dir=_local_directory())
    try:
        with open(os.path.join(folder, "in.dat"), "wb") as in_dat:
            for piece in pieces:
                in_dat.write(piece["text"])
        try:
            _program.outcome(*_program.run_in(folder, arguments, answers))
        except ProgramError as failure:
            return {"failure": failure.message, "status": failure.status}
        statistics_text = _read_with_room(os.path.join(folder, "statistics.dat"))
        residual_starts, residual_ends = _record_spans(_read_with_room(os.path.join(folder, "out.dat")), 0)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    starts, ends = _record_spans(statistics_text, len(HEADER))
    header = statistics_text[:len(HEADER)].tobytes()
    if not (starts.size == residual_starts.size == expected) or header != HEADER:
        return {"failure": f"the program wrote {starts.size} records of a strip where its samples call"
                           f" for {expected}", "status": 1}
    mine = np.flatnonzero(owned)
    lengths = (ends - starts)[mine]
    width = _spans.round_up(int(lengths.max()))
    rows = np.empty((mine.size, len(separator) + width), dtype=np.uint8)
    rows[:, :len(separator)] = np.frombuffer(separator, dtype=np.uint8)
    for first in range(0, mine.size, 1 << 16):  # a part at a time: no copy of them all at once
        part = slice(first, first + (1 << 16))
        rows[part, len(separator):] = _spans.padded_rows(statistics_text, starts[mine[part]], lengths[part], width, 0)
    return {"lines": lines, "rows": rows, "lengths": (lengths + len(separator)).astype(np.uint16),
            "cuts": ((residual_ends - residual_starts)[mine] + len(separator)).astype(np.uint16)}


def _read_with_room(path):
    """A file's bytes as a uint8 array, with room after them for reading rows past its end
    (len() of the array is the file's size plus that room)."""
    size = os.path.getsize(path)
    text = np.zeros(size + _spans.WIDEST_ROW + 8, dtype=np.uint8)
    with open(path, "rb") as file:
        if file.readinto(memoryview(text)[:size]) != size:
            raise OSError(f"{path} ended early")
    return text


def _local_directory():
    """The worker's own folder for scratch files, where there is one."""
    try:
        from distributed import get_worker
        return get_worker().local_directory
    except (ImportError, ValueError, AttributeError):
        return None
