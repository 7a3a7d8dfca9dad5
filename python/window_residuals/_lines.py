"""The lines of in.dat as the program reads them: where they begin and end, and which of them are
samples, with which x and y.

A line ends at a line feed, a carriage return and line feed, or a carriage return alone; a UTF-8
byte-order mark is passed over only at the very start of the file. A line of nothing but blanks
and tabs is blank. A line is a sample when three numbers, read one after another as the C
library's strtof reads them, begin it, and none of them is followed directly by a comma and a
digit (a decimal comma); any other line is skipped.
"""
import ctypes
import ctypes.util
import os

import numpy as np

BYTE_ORDER_MARK = b"\xef\xbb\xbf"
SAMPLE, BLANK, SKIPPED = 0, 1, 2
_LF, _CR = 10, 13
_SCAN = 1 << 16  # bytes read at a time while looking for a line start


def data_start(head):
    """Where the lines begin in a file that begins with the bytes `head`."""
    return len(BYTE_ORDER_MARK) if head.startswith(BYTE_ORDER_MARK) else 0


def line_start_from(file, position, start, size):
    """The first place at or after `position` where a line of the open file begins.

    A line begins at `start` (where the data begin) and right after each line end; a carriage
    return followed by a line feed is one line end, even when the two lie on either side of
    `position`. Returns `size` when no line begins from `position` on.
    """
    if position <= start:
        return start
    if position >= size:
        return size
    file.seek(position - 1)
    offset = position - 1
    pending_cr = False  # the last byte read was a carriage return
    while True:
        block = file.read(_SCAN)
        if not block:
            return size
        if pending_cr:
            # The line begins after the carriage return, or after the line feed that joins it.
            return offset + (1 if block[0] == _LF else 0)
        for end in range(len(block)):
            byte = block[end]
            if byte == _LF:
                return offset + end + 1
            if byte == _CR:
                if end + 1 < len(block):
                    return offset + end + (2 if block[end + 1] == _LF else 1)
                pending_cr = True
        offset += len(block)
        if pending_cr and offset >= size:
            return size


def read_lines(path, begin, end, start, size):
    """The bytes of the lines that begin in [begin, end) of the file, each with its line end; a
    last line of the file without one gets a line feed. Also returns where the first begins."""
    with open(path, "rb") as file:
        first = line_start_from(file, begin, start, size)
        last = line_start_from(file, end, start, size)
        if last <= first:
            return first, b""
        file.seek(first)
        data = file.read(last - first)
    if len(data) != last - first:
        raise OSError(f"{os.fspath(path)} ended early")
    if data[-1] not in (_LF, _CR):
        data += b"\n"  # the last line of the file, without a line end of its own
    return first, data


class _CNumbers:
    """strtof of the C library, as the program's reading of a number in the "C" locale."""

    def __init__(self):
        if os.name == "nt":
            library = ctypes.CDLL("ucrtbase")
        else:
            library = ctypes.CDLL(ctypes.util.find_library("c") or None)
        self.strtof = library.strtof
        self.strtof.restype = ctypes.c_float
        self.strtof.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]
        # A decimal point other than "." would read other lines than the program does.
        if self.read(b"1.5,5", 0) != (1.5, 3):
            raise RuntimeError("the C library's strtof does not read numbers as in the \"C\" locale")

    def read(self, text, position):
        """The number strtof reads from text[position:] (text ends in a zero byte), and where
        it stops; the stop is `position` when there is no number."""
        buffer = ctypes.create_string_buffer(text[position:], len(text) - position + 1)
        stop = ctypes.c_void_p()
        value = self.strtof(buffer, ctypes.byref(stop))
        return value, position + ((stop.value or 0) - ctypes.addressof(buffer))


_numbers = []  # made on first use, in the process that reads


def _c_numbers():
    if not _numbers:
        _numbers.append(_CNumbers())
    return _numbers[0]


def read_line(line):
    """The kind of one line (without its line end) and, for a sample, its x and y, read the
    general way: number by number with strtof."""
    if not line.strip(b" \t"):
        return BLANK, 0.0, 0.0
    numbers = _c_numbers()
    values = []
    position = 0
    for _ in range(3):
        value, stop = numbers.read(line, position)
        if stop == position:
            return SKIPPED, 0.0, 0.0
        # "12,5": a decimal comma right where the number stopped.
        if stop + 1 < len(line) and line[stop] == 0x2C and 0x30 <= line[stop + 1] <= 0x39:
            return SKIPPED, 0.0, 0.0
        values.append(value)
        position = stop
    return SAMPLE, values[0], values[1]


# The top k bytes of a 64-bit word, for k = 0 to 8.
_TOP_BYTES = np.array([0] + [((1 << 64) - 1) ^ ((1 << (8 * (8 - k))) - 1) for k in range(1, 9)],
                      dtype=np.uint64)
_POWERS = 10.0 ** np.arange(9)  # exact in double precision
_FIVES = (5 ** np.arange(9)).astype(np.uint64)
_ASCII_ZEROS = np.uint64(0x3030303030303030)


def _value_of_eight(words):
    """The value of eight decimal digits, one a byte with the first in the lowest, each 0 to 9."""
    words = words * np.uint64(10) + (words >> np.uint64(8))
    low = (words & np.uint64(0x000000FF000000FF)) * np.uint64(100 + (1000000 << 32))
    high = ((words >> np.uint64(16)) & np.uint64(0x000000FF000000FF)) * np.uint64(1 + (10000 << 32))
    return (low + high) >> np.uint64(32)


def _digits_before(words_ending_at, ends, counts):
    """The value of the `counts` (at most eight) decimal digits just before each of `ends`."""
    words = words_ending_at[ends] ^ _ASCII_ZEROS
    return _value_of_eight(words & _TOP_BYTES[counts])


class Lines:
    """The lines of a piece of in.dat: `starts` (one more than there are lines: the last is the
    end of the piece), `kinds` (SAMPLE, BLANK or SKIPPED) and, for every line, x and y as the
    program holds them in single precision (0 for a line that is not a sample)."""

    def __init__(self, starts, kinds, x, y):
        self.starts, self.kinds, self.x, self.y = starts, kinds, x, y

    @property
    def count(self):
        return self.kinds.size


def parse_lines(data):
    """The Lines of `data`, whole lines each with its line end.

    Nearly every line of in.dat is three plain decimal numbers separated by blanks: those are read
    at once for all lines, in numpy; every other line is read the general way (read_line).
    """
    a = np.frombuffer(data, dtype=np.uint8)
    line_feed, carriage_return = a == _LF, a == _CR
    ends = line_feed | carriage_return
    ends[:-1] &= ~(carriage_return[:-1] & line_feed[1:])  # CR LF ends where its LF is
    ends = np.flatnonzero(ends)
    count = ends.size
    starts = np.empty(count + 1, dtype=np.int64)
    starts[0] = 0
    starts[1:] = ends + 1
    kinds = np.full(count, SKIPPED, dtype=np.int8)
    x = np.zeros(count, dtype=np.float32)
    y = np.zeros(count, dtype=np.float32)
    if count == 0:
        return Lines(starts, kinds, x, y)

    # Fields: runs of anything but blanks, tabs and line ends.
    inside = ~((a == 0x20) | (a == 0x09) | line_feed | carriage_return)
    edges = np.flatnonzero(inside[1:] != inside[:-1]) + 1
    if inside[0]:
        edges = np.concatenate(([0], edges))
    field_starts, field_ends = edges[0::2], edges[1::2]  # data end with a line end: pairs
    first_field = np.searchsorted(field_starts, starts)  # and the count of fields, last
    fields_in_line = np.diff(first_field)
    kinds[fields_in_line == 0] = BLANK

    # A plain field is [+-]digits[.digits]: at least one digit, a sign only first, at most one
    # point. strtof reads such a field whole, as one number that stops at its end.
    odd = np.flatnonzero(inside & ((a - np.uint8(0x30)) > 9))  # not a digit
    odd_fields = np.searchsorted(field_starts, odd, side="right") - 1
    odd_bytes = a[odd]
    point = odd_bytes == 0x2E
    sign = ((odd_bytes == 0x2B) | (odd_bytes == 0x2D)) & (odd == field_starts[odd_fields])
    field_count = field_starts.size
    plain = np.ones(field_count, dtype=bool)
    plain[odd_fields[~(point | sign)]] = False
    plain[np.bincount(odd_fields[point], minlength=field_count) > 1] = False
    point_at = field_ends.copy()
    point_at[odd_fields[point]] = odd[point]
    signed = np.zeros(field_count, dtype=bool)
    signed[odd_fields[sign]] = True
    negative = np.zeros(field_count, dtype=bool)
    negative[odd_fields[sign & (odd_bytes == 0x2D)]] = True
    whole_digits = point_at - field_starts - signed
    fraction_digits = np.maximum(field_ends - point_at - 1, 0)
    plain &= whole_digits + fraction_digits >= 1

    # Lines of fewer than three fields, all plain, hold fewer than three numbers: skipped.
    general = np.zeros(count, dtype=bool)
    plain_before = np.concatenate(([0], np.cumsum(plain)))
    line_plain = plain_before[first_field[1:]] - plain_before[first_field[:-1]] == fields_in_line
    general[(fields_in_line >= 1) & (fields_in_line < 3) & ~line_plain] = True
    three = np.flatnonzero(fields_in_line >= 3)
    first = first_field[:-1][three]
    three_plain = plain[first] & plain[first + 1] & plain[first + 2]
    general[three[~three_plain]] = True
    three, first = three[three_plain], first[three_plain]

    # x and y of those lines, from at most eight digits on either side of the point, fifteen in
    # all: the digits make an integer m below 10^15 and the value is m / 10^f, f the digits after
    # the point. m and 10^f are exact in double precision, so the division rounds once, to the
    # double nearest the decimal number. Every single-precision value and every midpoint between
    # two of them is a double, so rounding that double to single precision gives what rounding the
    # decimal number itself gives, strtof's value, unless the double is such a midpoint and not the
    # number itself (a tie is then broken by a rounding the number never had): those lines are read
    # the general way. m / 10^f = (m / 5^f) / 2^f is a double exactly when 5^f divides m.
    padded = np.zeros(a.size + 16, dtype=np.uint8)
    padded[8:8 + a.size] = a
    words_ending_at = np.ndarray((a.size + 1,), dtype="<u8", buffer=padded, strides=(1,))
    values = []
    fast = np.ones(three.size, dtype=bool)
    for column in (first, first + 1):
        whole, fraction = whole_digits[column], fraction_digits[column]
        fast &= (whole <= 8) & (fraction <= 8) & (whole + fraction <= 15)
        whole, fraction = np.minimum(whole, 8), np.minimum(fraction, 8)
        digits = (_digits_before(words_ending_at, point_at[column], whole) * (10 ** fraction).astype(np.uint64)
                  + _digits_before(words_ending_at, field_ends[column], fraction))
        wide = digits.astype(np.float64) / _POWERS[fraction]
        wide[negative[column]] *= -1.0
        midpoint = (wide.view(np.uint64) & np.uint64((1 << 29) - 1)) == np.uint64(1 << 28)
        if midpoint.any():
            fast &= ~midpoint | (digits % _FIVES[fraction] == 0)
        values.append(wide.astype(np.float32))
    lines = three[fast]
    kinds[lines] = SAMPLE
    x[lines] = values[0][fast]
    y[lines] = values[1][fast]
    general[three[~fast]] = True

    # Content ends: a CR LF's CR belongs to the line end.
    content_ends = ends - (line_feed[ends] & (ends > 0) & carriage_return[np.maximum(ends - 1, 0)])
    for line in np.flatnonzero(general).tolist():
        kinds[line], x[line], y[line] = read_line(data[starts[line]:content_ends[line]])
    return Lines(starts, kinds, x, y)
