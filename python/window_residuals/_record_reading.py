"""The records of statistics.dat read into columns of numbers, a block of lines at a time.

A record is its line break, then seven fields separated by blanks, written
"%10.4f %10.4f %10.4f %10.4f %f %f %d". Each figure is taken as float() takes its text: fields of
the plain form -ddd.dddd are read with numpy, sixteen bytes at a time, and any other text
(not-a-number, infinity, more digits) goes to float() itself.
"""
import numpy as np

FIELDS = 7
DECIMALS = (4, 4, 4, 4, 6, 6, 0)  # digits after the point in each field, as written
_PAD = 16  # blanks before a block, so that the sixteen bytes before any field's end exist

_ZEROS = np.uint64(0x3030303030303030)  # eight ASCII zeros
_LOW_BYTES = np.array([(1 << (8 * k)) - 1 for k in range(9)], dtype=np.uint64)  # k lowest bytes
_NAN = int.from_bytes(b"nan", "little")
_MINUS_NAN = int.from_bytes(b"-nan", "little")


class NotRecords(ValueError):
    """The text does not consist of records of seven fields."""


def general_value(text):
    """A field's value as float() reads its text; not-a-number in any C library's spelling."""
    try:
        return float(text)
    except ValueError:
        if text.lower().lstrip(b"+-").startswith(b"nan"):
            return float("nan")  # nan(ind), as some C libraries write it
        raise NotRecords(f"{text[:40]!r} is not a number") from None


def _all_digits(words):
    """Whether each word's eight bytes are all ASCII digits (the well-known test of simdjson)."""
    high = np.uint64(0xF0F0F0F0F0F0F0F0)
    return ((words & high) | (((words + np.uint64(0x0606060606060606)) & high) >> np.uint64(4))) \
        == np.uint64(0x3333333333333333)


def _eight_digits(words):
    """Eight ASCII digits, the first in the lowest byte, as the number they write: the well-known
    multiply-and-shift conversion of fast_float and simdjson, in three steps of pairs."""
    value = words - _ZEROS
    value = value * np.uint64(10) + (value >> np.uint64(8))
    pairs = np.uint64(0x000000FF000000FF)
    value = ((value & pairs) * np.uint64(100 + (1000000 << 32))
             + ((value >> np.uint64(16)) & pairs) * np.uint64(1 + (10000 << 32))) >> np.uint64(32)
    return value


def _with_zeros(words, count):
    """The words with their `count` lowest bytes (0 to 8) made ASCII zeros."""
    low = _LOW_BYTES[np.clip(count, 0, 8)]
    return (words & ~low) | (_ZEROS & low)


def _plain_values(padded, words, starts, ends, decimals):
    """The scaled integers (the digits without the point) of fields of the form [-]d.d with
    `decimals` after the point and at most 15 digits in all, and a mask of such fields.

    The sixteen bytes before a field's end hold all of its digits; the bytes before its first
    digit and its point are made zeros, so that they add nothing."""
    negative = padded[starts] == ord("-")
    first_digit = starts + negative
    whole = ends - first_digit - (decimals + 1 if decimals else 0)  # digits before the point
    plain = (whole >= 1) & (ends - first_digit <= 16)
    low_word, high_word = words[ends - 8], words[ends - 16]
    before = first_digit - (ends - 16)  # bytes of the sixteen before the first digit
    high_word = _with_zeros(high_word, before)
    low_word = _with_zeros(low_word, before - 8)
    if decimals:
        point = np.uint64(0xFF) << np.uint64(8 * (7 - decimals))
        plain &= (low_word & point) == (np.uint64(ord(".")) << np.uint64(8 * (7 - decimals)))
        low_word = (low_word & ~point) | (_ZEROS & point)
    plain &= _all_digits(low_word) & _all_digits(high_word)
    low, high = _eight_digits(low_word), _eight_digits(high_word)
    if decimals:
        # The low word writes its whole digits, a zero for the point, then the fraction.
        split = np.uint64(10 ** (decimals + 1))
        high = high * np.uint64(10 ** (7 - decimals)) + low // split
        scaled = high * np.uint64(10 ** decimals) + low % split
    else:
        scaled = high * np.uint64(10**8) + low
    return scaled, negative, plain


def _nan_fields(words, starts, ends):
    """Fields whose text is nan or -nan."""
    length = ends - starts
    last = words[ends - 8]
    return ((length == 3) & ((last >> np.uint64(40)) == _NAN)) | \
        ((length == 4) & ((last >> np.uint64(32)) == _MINUS_NAN))


def _fields(padded):
    """Each field's first byte and the byte after its last."""
    blank = padded <= ord(" ")
    edges = np.flatnonzero(blank[1:] != blank[:-1]) + 1
    if edges.size % 2:
        edges = np.append(edges, padded.size)
    return edges[0::2], edges[1::2]


def read_block(text):
    """The records of a block of statistics.dat that begins with a record's line break, as
    residual, mean, std_dev (float64) and npts_win (int64); xi and yi (float64) beside them.

    Returns a dict of columns. Raises NotRecords when a line is not a record of seven fields.
    """
    padded = np.frombuffer(b" " * _PAD + text, dtype=np.uint8)
    words = np.ndarray(shape=(padded.size - 7,), dtype="<u8", buffer=padded.data, strides=(1,))
    starts, ends = _fields(padded)
    line_ends = np.flatnonzero(padded == ord("\n"))
    records = line_ends.size
    if starts.size != FIELDS * records:
        raise NotRecords("a line of statistics.dat does not hold seven fields")
    if records:
        # Record k lies between line break k and the next: its first field after one, its last
        # before the other.
        next_line = np.append(line_ends[1:], padded.size)
        if not ((starts[0::FIELDS] > line_ends).all() and (ends[FIELDS - 1::FIELDS] <= next_line).all()):
            raise NotRecords("a line of statistics.dat does not hold seven fields")
    columns = {}
    for field, name in ((0, "xi"), (1, "yi"), (2, "residual"), (4, "mean"), (5, "std_dev"), (6, "npts_win")):
        field_starts, field_ends = starts[field::FIELDS], ends[field::FIELDS]
        decimals = DECIMALS[field]
        scaled, negative, plain = _plain_values(padded, words, field_starts, field_ends, decimals)
        if decimals:
            # At most 15 digits: an integer below 2^53, which double holds exactly, as it holds
            # 10^decimals, so one correctly rounded division gives float()'s own value.
            values = scaled.astype(np.float64) / float(10**decimals)
            values = np.where(negative, -values, values)
            nan = ~plain & _nan_fields(words, field_starts, field_ends)
            values[nan] = np.nan
            general = ~plain & ~nan
        else:
            values = np.where(negative, -scaled.astype(np.int64), scaled.astype(np.int64))
            general = ~plain
        for row in np.flatnonzero(general):
            value = general_value(text[field_starts[row] - _PAD:field_ends[row] - _PAD])
            if not decimals and value != int(value):
                raise NotRecords(f"{value!r} is not a count")
            values[row] = value
        columns[name] = values
    return columns
