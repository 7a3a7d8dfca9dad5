"""The records of statistics.dat read into columns of numbers, a block of lines at a time.

A record is seven fields separated by blanks, written "%10.4f %10.4f %10.4f %10.4f %f %f %d".
Every figure is taken as float() takes its text. Fields of the plain form -ddd.dddd are read in
numpy; any other text (not-a-number, infinity, more digits) goes to float() itself.
"""
import numpy as np

FIELDS = 7
DECIMALS = (4, 4, 4, 4, 6, 6, 0)  # digits after the point in each field, as written
_MOST_WHOLE_DIGITS = 9  # with six decimals, 15 digits in all: an integer below 2^53
_BLANKS = np.zeros(256, dtype=bool)
_BLANKS[[ord(" "), ord("\t"), ord("\n"), ord("\r")]] = True


class NotRecords(ValueError):
    """The text does not consist of records of seven fields."""


def general_value(text):
    """A field's value as float() reads its text; not-a-number in any C library's spelling."""
    try:
        return float(text)
    except ValueError:
        lowered = text.lower().lstrip(b"+-")
        if lowered.startswith(b"nan"):
            return float("nan")
        raise NotRecords(f"{text[:40]!r} is not a number") from None


def _field_starts_and_ends(buffer):
    blank = _BLANKS[buffer]
    edges = np.flatnonzero(np.diff(np.concatenate(([True], blank, [True])).view(np.int8)))
    return edges[0::2], edges[1::2]  # each field's first byte, and the byte after its last


def _plain_values(buffer, starts, ends, decimals):
    """The values of fields of the form [-]d...d.dddd (decimals after the point), and a mask of
    the fields that have that form. The digits make an integer below 2^53, which double holds
    exactly, as it holds 10^decimals: one correctly rounded division is float()'s own value."""
    negative = buffer[starts] == ord("-")
    first_digit = starts + negative
    point = ends - decimals - 1 if decimals else ends
    whole_digits = point - first_digit
    plain = (whole_digits >= 1) & (whole_digits <= _MOST_WHOLE_DIGITS)
    if decimals:
        plain &= buffer[np.maximum(point, 0)] == ord(".")
    whole = np.zeros(starts.size, dtype=np.int64)
    for k in range(1, _MOST_WHOLE_DIGITS + 1):
        place = point - k
        present = k <= whole_digits
        digit = buffer[np.where(present, place, 0)].astype(np.int64) - ord("0")
        plain &= ~present | ((digit >= 0) & (digit <= 9))
        whole += np.where(present, digit, 0) * 10 ** (k - 1)
    fraction = np.zeros(starts.size, dtype=np.int64)
    for k in range(decimals):
        digit = buffer[np.clip(point + 1 + k, 0, buffer.size - 1)].astype(np.int64) - ord("0")
        plain &= (digit >= 0) & (digit <= 9)
        fraction = fraction * 10 + digit
    scaled = whole * 10**decimals + fraction
    values = scaled.astype(np.float64) / float(10**decimals)
    return np.where(negative, -values, values), plain


def read_block(text):
    """The records of a block of whole lines of statistics.dat (no header), as a float64
    matrix of seven columns. Raises NotRecords when a line is not a record of seven fields."""
    buffer = np.frombuffer(text, dtype=np.uint8)
    starts, ends = _field_starts_and_ends(buffer)
    if starts.size % FIELDS:
        raise NotRecords("a line does not hold seven fields")
    records = np.empty((starts.size // FIELDS, FIELDS))
    if starts.size:
        # Each record's seven fields on one line, and each record on a line of its own.
        line = np.searchsorted(np.flatnonzero(buffer == ord("\n")), starts).reshape(-1, FIELDS)
        if (line != line[:, :1]).any() or (np.diff(line[:, 0]) <= 0).any():
            raise NotRecords("a line does not hold seven fields")
    for field in range(FIELDS):
        field_starts, field_ends = starts[field::FIELDS], ends[field::FIELDS]
        values, plain = _plain_values(buffer, field_starts, field_ends, DECIMALS[field])
        for row in np.flatnonzero(~plain):
            values[row] = general_value(text[field_starts[row]:field_ends[row]])
        records[:, field] = values
    return records
