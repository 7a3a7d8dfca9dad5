"""Pieces of a byte buffer put one after another: lines of in.dat for a strip, records of the
strips for the result files."""
import numpy as np

_ROWS_AT_ONCE = 1 << 16  # spans copied together, as rows of a table
_WIDEST_ROW = 512  # longer spans are copied one by one


def rows_of(buffer, starts, width):
    """The `width` bytes from each of `starts` on, as rows of a table; the buffer must go on for
    `width` bytes past every start (pad it)."""
    table = np.lib.stride_tricks.as_strided(buffer, shape=(buffer.size - width + 1, width),
                                            strides=(1, 1), writeable=False)
    return table[starts]


def gather(buffer, starts, lengths):
    """The spans [start, start + length) of the uint8 array `buffer`, in the order given, as one
    uint8 array."""
    lengths = lengths.astype(np.int64, copy=False)
    if starts.size == 0:
        return np.empty(0, dtype=np.uint8)
    widest = int(lengths.max())
    if widest > _WIDEST_ROW:
        return np.concatenate([buffer[start:start + length]
                               for start, length in zip(starts.tolist(), lengths.tolist())])
    padded = np.concatenate((buffer, np.zeros(widest, dtype=np.uint8)))
    pieces = []
    for first in range(0, starts.size, _ROWS_AT_ONCE):
        part = slice(first, first + _ROWS_AT_ONCE)
        rows = rows_of(padded, starts[part], widest)
        pieces.append(rows[np.arange(widest) < lengths[part, None]])
    return np.concatenate(pieces)
