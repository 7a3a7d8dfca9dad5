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
_EDGE_SAMPLES = 4096  # x values of a range kept for choosing the strips' edges


def file_state(path):
    """What shows that a file changed: its size and the time it was last written."""
    status = os.stat(path)
    return status.st_size, status.st_mtime_ns


def _line_start_in(data, target):
    """The first line start in `data` at or after `target` (len(data) for none)."""
    ends = [place for place in (data.find(b"\n", target), data.find(b"\r", target)) if place >= 0]
    if not ends:
        return len(data)
    end = min(ends)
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


def read_range(path, begin, end, start, size, dx, dy):
    """The lines that begin in the byte range [begin, end) of in.dat, read as the program reads
    them. Kept on the worker for cutting into strips; `summary` is what the client needs of it."""
    state = file_state(path)
    _, data = _lines.read_lines(path, begin, end, start, size)
    lines = _parse(data)
    kinds = lines.kinds
    skipped = np.flatnonzero(kinds == _lines.SKIPPED)
    samples = np.flatnonzero(kinds == _lines.SAMPLE)
    x, y = lines.x[samples], lines.y[samples]
    # Samples with a coordinate that is not finite lie in no window and have no record.
    finite = np.isfinite(x) & np.isfinite(y)
    samples, x, y = samples[finite], x[finite], y[finite]
    step = max(1, x.size // _EDGE_SAMPLES)
    return {
        "state": state,
        "line_count": lines.count,
        "skipped_first": skipped[:10],
        "skipped": skipped.size,
        "samples": int(finite.size),
        "largest_x": _largest_finite(lines.x[kinds == _lines.SAMPLE]),
        "largest_y": _largest_finite(lines.y[kinds == _lines.SAMPLE]),
        "records": int(np.count_nonzero(has_record(x, y, dx, dy))),
        "x_sample": np.sort(x[::step]),
        "x_weight": x.size / max(1, x[::step].size),
        # Kept for cutting into strips.
        "data": np.frombuffer(data, dtype=np.uint8),
        "line": samples,
        "x": x,
        "y": y,
        "span_start": lines.starts[samples],
        "span_length": lines.starts[samples + 1] - lines.starts[samples],
    }


def summary(parsed):
    """What the client needs of a range read: all but the samples themselves."""
    return {key: value for key, value in parsed.items()
            if key not in ("data", "line", "x", "y", "span_start", "span_length")}


def strips_of(x, edges, lows, highs):
    """The first and last strip that each sample goes to, and the strip that owns it.

    Strip s owns edges[s] <= x < edges[s + 1]; its windows reach from lows[s] to highs[s], the
    bounds x - dx of its first edge and x + dx of its last, rounded to single precision as the
    program rounds a window's bounds. Rounding keeps the order of values, so no window of a centre
    in the strip reaches below lows[s] or above highs[s]: a sample outside them is in none of the
    strip's windows. Every sample goes to the strip that owns it and to every strip whose windows
    reach it strictly, as a window's bounds hold.
    """
    owner = np.searchsorted(edges[1:-1], x, side="right")
    first = np.minimum(owner, np.searchsorted(highs, x, side="right"))
    last = np.maximum(owner, np.searchsorted(lows, x, side="left") - 1)
    return owner, first, last


def split_range(parsed, edges, lows, highs, line_offset, dx, dy):
    """The samples of a range read, cut into one piece per strip (None where a strip gets none).

    A piece holds the lines of its samples as they stand in in.dat and in its order, how many of
    them have a record, which of those records the strip owns, and the line numbers of those.
    """
    x, y = parsed["x"], parsed["y"]
    count = edges.size - 1
    owner, first, last = strips_of(x, edges, lows, highs)
    reach = last - first + 1
    sample = np.repeat(np.arange(x.size), reach)
    strip = (np.repeat(first - np.cumsum(reach) + reach, reach) + np.arange(sample.size)).astype(np.int16)
    order = np.argsort(strip, kind="stable")  # in each strip, the samples keep in.dat's order
    sample, strip = sample[order], strip[order]
    text = _spans.gather(parsed["data"], parsed["span_start"][sample], parsed["span_length"][sample])
    text_end = np.cumsum(parsed["span_length"][sample])
    bounds = np.searchsorted(strip, np.arange(count + 1))
    recorded = has_record(x, y, dx, dy)
    pieces = []
    for s in range(count):
        part = sample[bounds[s]:bounds[s + 1]]
        if part.size == 0:
            pieces.append(None)
            continue
        text_from = text_end[bounds[s] - 1] if bounds[s] > 0 else 0
        with_record = part[recorded[part]]
        owned = owner[with_record] == s
        pieces.append({
            "text": text[text_from:text_end[bounds[s + 1] - 1]].tobytes(),
            "records": with_record.size,
            "owned": owned,
            "lines": parsed["line"][with_record[owned]] + line_offset + 1,
        })
    return tuple(pieces)


def _record_spans(text, skip):
    """Where each record of a result file's text begins and ends: records follow line ends, the
    first `skip` bytes are the header. A line end may be CR LF (the Windows program)."""
    body = np.frombuffer(text, dtype=np.uint8)
    line_feeds = np.flatnonzero(body[skip:] == 0x0A) + skip
    starts = line_feeds + 1
    ends = np.append(line_feeds[1:], body.size)
    ends[:-1] -= body[np.maximum(ends[:-1] - 1, 0)] == 0x0D
    return body, starts, ends


def run_strip(pieces, program, answers):
    """Runs the program on one strip's samples in a folder of its own and returns the records
    the strip owns, with their line numbers, in line order.

    Returns {"failure": message, "status": status} when the program ends with a failure.
    """
    pieces = [piece for piece in pieces if piece is not None]
    owned = np.concatenate([piece["owned"] for piece in pieces]) if pieces else np.zeros(0, dtype=bool)
    lines = np.concatenate([piece["lines"] for piece in pieces]) if pieces else np.zeros(0, dtype=np.int64)
    expected = int(sum(piece["records"] for piece in pieces))
    if lines.size == 0:
        # No record of the strip's own: the program's run would add nothing.
        return {"lines": lines, "text": np.zeros(0, dtype=np.uint8),
                "lengths": np.zeros(0, dtype=np.uint16), "cuts": np.zeros(0, dtype=np.uint16)}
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
        with open(os.path.join(folder, "statistics.dat"), "rb") as statistics:
            statistics_text = statistics.read()
        with open(os.path.join(folder, "out.dat"), "rb") as out_dat:
            residual_text = out_dat.read()
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    body, starts, ends = _record_spans(statistics_text, len(HEADER))
    _, residual_starts, residual_ends = _record_spans(residual_text, 0)
    if not (starts.size == residual_starts.size == expected) or not statistics_text.startswith(HEADER):
        return {"failure": f"the program wrote {starts.size} records of a strip where its samples call"
                           f" for {expected}", "status": 1}
    mine = np.flatnonzero(owned)
    lengths = (ends - starts)[mine]
    return {"lines": lines,
            "text": _spans.gather(body, starts[mine], lengths),
            "lengths": lengths.astype(np.uint16),
            # out.dat's record is the statistics record up to the end of its third column.
            "cuts": (residual_ends - residual_starts)[mine].astype(np.uint16)}


def _local_directory():
    """The worker's own folder for scratch files, where there is one."""
    try:
        from distributed import get_worker
        return get_worker().local_directory
    except (ImportError, ValueError, AttributeError):
        return None
