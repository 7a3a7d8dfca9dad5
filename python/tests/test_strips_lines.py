"""The lines of in.dat as the front end of the strips reads them: byte ranges cut at line ends,
and every line's kind and x, y as the program's strtof reading gives them."""
import random

import numpy as np
import pytest

from window_residuals import _lines


def random_number(rng):
    """A number as in.dat may hold it: plain decimals of every length above all, and the forms
    that only strtof reads, and texts that are not numbers."""
    if rng.random() < 0.7:
        whole = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 10)))
        fraction = "".join(rng.choice("0123456789") for _ in range(rng.randint(0, 10)))
        point = "." if rng.random() < 0.8 else ""
        return rng.choice(["", "", "-", "+"]) + whole + point + (fraction if point else "")
    return rng.choice(["1e5", "-2E-3", "0x1p3", "0X1.8P1", "inf", "-Infinity", "nan", "-nan", "nan(7)",
                       "1,5", ",", ".", "-", "+-1", "1.2.3", "1-2", "1e", "1e+", "\v5", "\f6", "12,a",
                       "16777217", "0.1", "3.4028236e38", "1e39", "1e-50", "0x", "\x00", "\xa0", "1\x00"])


def random_line(rng):
    if rng.random() < 0.05:
        return rng.choice(["", " ", "\t", " \t  "])
    count = rng.choice([1, 2, 3, 3, 3, 3, 3, 4])
    separators = [" ", "  ", "\t", "", " \t"]
    after = ["", " ", ",5", ",x", " 7", "\t#"]
    return rng.choice(["", "", " ", "\t"]) + "".join(
        random_number(rng) + rng.choice(separators if k < count - 1 else after) for k in range(count))


# Values of single precision that decimal numbers round to or sit between: midpoints and their
# neighbours, where a reading that rounds twice goes wrong.
def midpoint_texts(count, seed):
    rng = np.random.default_rng(seed)
    values = rng.uniform(-5e6, 5e6, count).astype(np.float32)
    steps = np.spacing(values).astype(np.float64)
    return ["%.8f" % (value + step / 2 + off) for value, step in zip(values.astype(np.float64).tolist(), steps.tolist())
            for off in (0.0, -1e-8, 1e-8)]


def test_lines_read_at_once_are_read_as_strtof_reads_them():
    # Nearly every line is read by the numpy way; every line, one by one, by strtof: the kind and
    # the bits of x and y must agree for every line of a large generated table.
    rng = random.Random(23)
    lines = [random_line(rng) for _ in range(150000)]
    midpoints = midpoint_texts(10000, seed=23)
    lines += ["%s %s 1" % pair for pair in zip(midpoints, midpoints[::-1])]
    lines += ["%d.%d %d 1" % (rng.randint(0, 10 ** 8), rng.randint(0, 10 ** 8), rng.randint(0, 10 ** 15))
              for _ in range(20000)]
    ends = [rng.choice(["\n", "\r\n", "\r"]) for _ in lines]
    data = "".join(line + end for line, end in zip(lines, ends)).encode("latin-1")
    parsed = _lines.parse_lines(data)
    raw = data.splitlines()  # at LF, CR LF and a lone CR, as the program cuts lines
    assert parsed.count == len(raw)
    expected = [_lines.read_line(line) for line in raw]
    kinds = np.array([kind for kind, _, _ in expected], dtype=np.int8)
    np.testing.assert_array_equal(parsed.kinds, kinds)
    sample = kinds == _lines.SAMPLE
    for column, values in ((1, parsed.x), (2, parsed.y)):
        wanted = np.array([row[column] for row in expected], dtype=np.float32)
        assert values[sample].tobytes() == wanted[sample].tobytes()
    # The table exercises both ways: most lines at once, and thousands the general way.
    assert 0.3 < sample.mean() < 0.9


@pytest.mark.parametrize("line, kind, x, y", [
    (b"1-2-3", _lines.SAMPLE, 1.0, -2.0),
    (b"7500000.37 100 1", _lines.SAMPLE, 7500000.5, 100.0),
    (b"1 2 12,5", _lines.SKIPPED, 0, 0),        # a decimal comma after the third number too
    (b"1 2 3,x", _lines.SAMPLE, 1.0, 2.0),      # a comma followed by anything else is left
    (b"1 2\x003", _lines.SKIPPED, 0, 0),        # the C library's reading stops at a zero byte
    (b" \t ", _lines.BLANK, 0, 0),
    (b"\v1 2 3", _lines.SAMPLE, 1.0, 2.0),      # strtof's own white space
    (b"0x1p3 inf 0", _lines.SAMPLE, 8.0, float("inf")),
])
def test_line_kinds(line, kind, x, y):
    general = _lines.read_line(line)
    parsed = _lines.parse_lines(line + b"\n")
    assert general[0] == parsed.kinds[0] == kind
    if kind == _lines.SAMPLE:
        assert general[1:] == (x, y) and (parsed.x[0], parsed.y[0]) == (x, y)


@pytest.mark.parametrize("data", [
    b"1 2 3\r\n4 5 6\r\n\r\n7 8 9\r\n",           # CR LF, cut between CR and LF somewhere
    b"1 2 3\r4 5 6\r\r7 8 9\r",                    # lone CRs
    b"\xef\xbb\xbf1 2 3\n\xef\xbb\xbf4 5 6\n7 8 9",  # a mark at the start, another inside; no last line end
    b"1 2 3\r\r\n\n\r\n4 5 6\n\r",
    b"",
    b"\xef\xbb\xbf",
])
def test_byte_ranges_cut_at_line_ends_hold_every_line_once(tmp_path, data):
    path = tmp_path / "in.dat"
    path.write_bytes(data)
    start = _lines.data_start(data[:3])
    expected = data[start:].splitlines()
    for length in range(1, len(data) + 2):
        bounds = list(range(start, len(data), length)) + [len(data)]
        pieces = b"".join(_lines.read_lines(path, begin, end, start, len(data))[1]
                          for begin, end in zip(bounds[:-1], bounds[1:]))
        assert pieces.splitlines() == expected, length
        assert pieces == b"" or pieces[-1:] in (b"\n", b"\r")
