"""The records of the strips, kept on disk strip by strip as they come, then merged by line
number into the three result files, a block of lines at a time read from the disk: never all in
memory at once."""
import os
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from . import _spans

_BLOCK_RECORDS = 1 << 17  # records merged together, about 10 MB of text
_COLUMNS = (("lines", np.int64), ("rows", np.uint8), ("lengths", np.uint16), ("cuts", np.uint16))


class Spill:
    """The records of each strip in a folder, as run_strip gives them: their line numbers, their
    rows (a line end, the statistics record, zeros), the length of each and its cut, the length of
    out.dat's record. The records are merged in blocks of lines, whose bounds are set from the
    lines of in.dat and the records the strips give in all, so that where each block begins in
    each strip's records is found as the strip's records come, and a block is read alone."""

    def __init__(self, folder, line_count, records):
        self.folder = folder
        blocks = max(1, -(-records // _BLOCK_RECORDS))
        self.bounds = 1 + np.arange(blocks + 1, dtype=np.int64) * (-(-line_count // blocks))
        self.strips = []  # the row width of each strip, and where each block begins in its records

    def _path(self, strip, kind):
        return os.path.join(self.folder, f"{strip}.{kind}")

    def add(self, records):
        """Writes one strip's records, in line order."""
        strip = len(self.strips)
        for kind, dtype in _COLUMNS:
            with open(self._path(strip, kind), "wb") as file:
                file.write(np.ascontiguousarray(records[kind], dtype=dtype).data)
        self.strips.append((records["rows"].shape[1], np.searchsorted(records["lines"], self.bounds)))

    def _read(self, strip, b):
        """The lines, rows, lengths and cuts of block b in a strip's records, read from its files."""
        width, places = self.strips[strip]
        first, count = int(places[b]), int(places[b + 1] - places[b])
        columns = []
        for kind, dtype in _COLUMNS:
            size = width if kind == "rows" else 1
            values = np.empty(count * size, dtype=dtype)
            wanted = memoryview(values).cast("B")
            # Unbuffered reads, which let go of the interpreter: blocks are read side by side.
            with open(self._path(strip, kind), "rb", buffering=0) as file:
                file.seek(first * size * values.itemsize)
                got = 0
                while got < len(wanted):
                    part = file.readinto(wanted[got:])
                    if not part:
                        raise OSError(f"{self._path(strip, kind)} ended early")
                    got += part
            columns.append(values.reshape(count, width) if kind == "rows" else values)
        return columns

    def merge(self, write, threads=None):
        """Calls write(statistics_text, residual_text) with the records of every strip in line
        order, a block of lines at a time, in their order (each text a uint8 array), until it
        returns false. The residual text is out.dat's records, which out.spr holds too."""
        blocks = self.bounds.size - 1
        width = max([w for w, _ in self.strips] + [1])

        def block(b):
            return _merge_block([self._read(k, b) for k in range(len(self.strips))], int(self.bounds[b]), width)

        threads = threads or min(8, os.cpu_count() or 1)
        if blocks == 1 or threads == 1:
            for b in range(blocks):
                if not write(*block(b)):
                    return
            return
        # Blocks made side by side (numpy lets go of the interpreter) and written in their order.
        with ThreadPoolExecutor(max_workers=threads) as pool:
            ahead = [pool.submit(block, b) for b in range(min(blocks, 2 * threads))]
            for b in range(blocks):
                if not write(*ahead.pop(0).result()):
                    for waiting in ahead:
                        waiting.cancel()
                    return
                if b + len(ahead) + 1 < blocks:
                    ahead.append(pool.submit(block, b + len(ahead) + 1))


def _merge_block(parts, first_line, width):
    """The statistics and residual text of one block's records from every strip, in line order:
    parts holds each strip's lines, rows, lengths and cuts of the block, whose lines begin at
    first_line."""
    lines = np.concatenate([part[0] for part in parts])
    if lines.size == 0:
        return b"", b""
    # Each record's place among the block's records, from the lines that have one: the merge of
    # the strips by line number, without a sort.
    present = np.zeros(int(lines.max()) - first_line + 1, dtype=bool)
    present[lines - first_line] = True
    place = (np.cumsum(present) - 1)[lines - first_line]
    # Each strip's rows go straight to their places, as items of a row's bytes, zeros after them.
    merged = np.empty(lines.size, dtype=f"S{width}")
    lengths = np.empty(lines.size, dtype=np.int64)
    cuts = np.empty(lines.size, dtype=np.int64)
    first = 0
    for _, rows, strip_lengths, strip_cuts in parts:
        mine = place[first:first + rows.shape[0]]
        merged[mine] = np.ascontiguousarray(rows).view(f"S{rows.shape[1]}").ravel()
        lengths[mine], cuts[mine] = strip_lengths, strip_cuts
        first += rows.shape[0]
    merged = merged.view(np.uint8).reshape(-1, width)
    statistics = merged[_spans.first_bytes_mask(lengths, width)]
    cut_width = int(cuts.max())  # out.dat's records are the first columns alone
    residuals = merged[:, :cut_width][_spans.first_bytes_mask(cuts, cut_width)]
    return statistics, residuals
