"""Pieces of a byte buffer as rows of a table, one a piece: lines of in.dat for a strip, records
of the strips for the result files."""
import numpy as np

_ROWS_AT_ONCE = 1 << 16  # pieces copied together
WIDEST_ROW = 512  # longer pieces are copied one by one


def rows_of(buffer, starts, width):
    """The `width` bytes from each of `starts` on, as the rows of a uint8 table; the buffer must
    go on for `width` bytes past every start (pad it)."""
    # Each row copied as one item of `width` bytes: far faster than byte by byte.
    items = np.ndarray((buffer.size - width + 1,), dtype=f"S{width}", buffer=buffer, strides=(1,))
    return items[starts].view(np.uint8).reshape(-1, width)


def _first_bytes_kept(width):
    """keep[n] is a row of `width` bytes that keeps the first n bytes of a row (0xFF) and clears
    the rest, as 64-bit words: a row's bytes past its length are cleared a word at a time."""
    keep = np.zeros((width + 1, width), dtype=np.uint8)
    keep[np.arange(width)[None, :] < np.arange(width + 1)[:, None]] = 0xFF
    return keep.view(np.uint64)


def padded_rows(buffer, starts, lengths, width, fill):
    """rows_of(), with the bytes of each row past its length set to `fill`; width a multiple of 8."""
    rows = rows_of(buffer, starts, width).view(np.uint64)
    keep = _first_bytes_kept(width)[lengths]
    filled = np.uint64(int.from_bytes(bytes([fill]) * 8, "little"))
    return ((rows & keep) | (filled & ~keep)).view(np.uint8)


def first_bytes_mask(lengths, width):
    """A mask of the first `length` bytes of each row of `width` bytes, made a row at a time."""
    keep = np.arange(width)[None, :] < np.arange(width + 1)[:, None]
    return keep.view(f"S{width}").ravel()[lengths].view(np.bool_).reshape(-1, width)


def round_up(value):
    return max(8, -(-value // 8) * 8)


def gather(buffer, starts, lengths):
    """The pieces [start, start + length) of the uint8 array `buffer`, in the order given, one
    after another."""
    lengths = lengths.astype(np.int64, copy=False)
    if starts.size == 0:
        return np.empty(0, dtype=np.uint8)
    widest = int(lengths.max())
    if widest > WIDEST_ROW:
        return np.concatenate([buffer[start:start + length]
                               for start, length in zip(starts.tolist(), lengths.tolist())])
    padded = np.concatenate((buffer, np.zeros(widest, dtype=np.uint8)))
    pieces = []
    for first in range(0, starts.size, _ROWS_AT_ONCE):
        part = slice(first, first + _ROWS_AT_ONCE)
        rows = rows_of(padded, starts[part], widest)
        pieces.append(rows[np.arange(widest) < lengths[part, None]])
    return np.concatenate(pieces)


def with_room(buffer):
    """A copy of the uint8 array with room after it for reading rows past its end."""
    return np.concatenate((buffer, np.zeros(WIDEST_ROW + 8, dtype=np.uint8)))


def gather_filled(roomy, starts, lengths, fill):
    """As gather(), from a buffer made by with_room(), but each piece is followed by `fill` bytes
    up to the next multiple of eight of the longest piece near it: lines of in.dat so followed by
    blanks are read as they were, and copied a row at a time."""
    lengths = lengths.astype(np.int64, copy=False)
    pieces = [np.empty(0, dtype=np.uint8)]
    for first in range(0, starts.size, _ROWS_AT_ONCE):
        part = slice(first, first + _ROWS_AT_ONCE)
        widest = int(lengths[part].max())
        if widest > WIDEST_ROW:
            pieces.append(gather(roomy, starts[part], lengths[part]))
        else:
            pieces.append(padded_rows(roomy, starts[part], lengths[part], round_up(widest), fill).ravel())
    return np.concatenate(pieces)
