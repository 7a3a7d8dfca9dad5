"""The records of the strips, kept on disk strip by strip as they come, then merged by line
number into the three result files, a block of lines at a time: never all in memory at once."""
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _spans

_BLOCK_RECORDS = 1 << 18  # records merged together, about 20 MB of text
_FILES = ("lines", "text", "offsets", "cuts")


class Spill:
    """The records of each strip in a folder: their line numbers, their text one after another
    (statistics.dat's record without its line end), where each begins, and the length of its
    first three columns, which are out.dat's record."""

    def __init__(self, folder):
        self.folder = folder
        self.strips = []  # (count of records, base name)

    def _path(self, strip, kind):
        return os.path.join(self.folder, f"{strip}.{kind}")

    def add(self, records):
        """Writes one strip's records: lines (ascending), text, lengths and cuts."""
        strip = len(self.strips)
        offsets = np.zeros(records["lengths"].size + 1, dtype=np.int64)
        np.cumsum(records["lengths"], out=offsets[1:])
        for kind, values in zip(_FILES, (records["lines"].astype(np.int64), records["text"], offsets,
                                         records["cuts"].astype(np.uint16))):
            with open(self._path(strip, kind), "wb") as file:
                file.write(np.ascontiguousarray(values).data)
        self.strips.append(records["lines"].size)

    @property
    def records(self):
        return sum(self.strips)

    def _open(self, strip, kind, dtype):
        if self.strips[strip] == 0 and kind != "offsets":
            return np.zeros(0, dtype=dtype)
        return np.memmap(self._path(strip, kind), dtype=dtype, mode="r")

    def merge(self, write, line_count, linesep, threads=None):
        """Calls write(statistics_text, residual_text) with the records of every strip in line
        order, a block of lines at a time; each record preceded by `linesep`. The residual text is
        out.dat's records, which out.spr holds too."""
        blocks = max(1, -(-self.records // _BLOCK_RECORDS))
        bounds = 1 + np.arange(blocks + 1, dtype=np.int64) * (-(-line_count // blocks))
        columns = [(self._open(k, "lines", np.int64), self._open(k, "text", np.uint8),
                    self._open(k, "offsets", np.int64), self._open(k, "cuts", np.uint16))
                   for k in range(len(self.strips))]
        places = [np.searchsorted(lines, bounds) for lines, _, _, _ in columns]

        def block(b):
            return _merge_block([(lines[p[b]:p[b + 1]], text[offsets[p[b]]:offsets[p[b + 1]]],
                                  np.diff(offsets[p[b]:p[b + 1] + 1]), cuts[p[b]:p[b + 1]])
                                 for (lines, text, offsets, cuts), p in zip(columns, places)],
                                linesep)

        threads = threads or min(8, os.cpu_count() or 1)
        if blocks == 1 or threads == 1:
            for b in range(blocks):
                write(*block(b))
            return
        # Blocks made side by side (numpy lets go of the interpreter) and written in their order.
        with ThreadPoolExecutor(max_workers=threads) as pool:
            ahead = []
            for b in range(blocks):
                ahead.append(pool.submit(block, b))
                if len(ahead) > 2 * threads:
                    write(*ahead.pop(0).result())
            for future in ahead:
                write(*future.result())


def _merge_block(parts, linesep):
    """The statistics and residual text of one block's records from every strip, in line order."""
    lines = np.concatenate([part[0] for part in parts])
    if lines.size == 0:
        return b"", b""
    text = np.concatenate([np.asarray(part[1]) for part in parts])
    lengths = np.concatenate([part[2] for part in parts]).astype(np.int64)
    cuts = np.concatenate([part[3] for part in parts]).astype(np.int64)
    starts = np.cumsum(lengths) - lengths
    # Each strip's records are in line order: a stable sort of the runs side by side merges them.
    order = np.argsort(lines, kind="stable")
    sep = np.frombuffer(linesep, dtype=np.uint8)
    widest = int(lengths.max())
    padded = np.concatenate((text, np.zeros(widest, dtype=np.uint8)))
    statistics, residuals = [], []
    for first in range(0, order.size, 1 << 16):
        chosen = order[first:first + (1 << 16)]
        rows = np.empty((chosen.size, sep.size + widest), dtype=np.uint8)
        rows[:, :sep.size] = sep
        rows[:, sep.size:] = _spans.rows_of(padded, starts[chosen], widest)
        place = np.arange(rows.shape[1])
        statistics.append(rows[place < sep.size + lengths[chosen, None]])
        residuals.append(rows[place < sep.size + cuts[chosen, None]])
    return np.concatenate(statistics).tobytes(), np.concatenate(residuals).tobytes()
