"""The numpy columns of number text against the general path: in.dat's "%.9g" against Python's
own formatting, and statistics.dat's fields against float(), on large generated tables."""
import math

import numpy as np
import pytest

from window_residuals._number_text import WIDTH, general_text, sample_lines, write_fields
from window_residuals._record_reading import NotRecords, general_value, read_block


def single_precision_table(count, seed):
    """Every kind of float32: random bit patterns (subnormals and extremes among them), values of
    every size, whole numbers, the style edges of "%.9g" and the halfway cases near 10^9."""
    rng = np.random.default_rng(seed)
    bits = rng.integers(0, 2**32, size=count, dtype=np.uint64).astype(np.uint32).view(np.float32)
    sizes = (rng.uniform(-9.99, 9.99, count) * 10.0 ** rng.integers(-9, 12, count)).astype(np.float32)
    whole = rng.integers(-10**9, 10**9, count).astype(np.float32)
    edges = np.array([0.0, -0.0, 1e-45, -1e-45, 1.17549435e-38, 3.4028235e38, -3.4028235e38,
                      1e-5, 9.99999975e-5, 1e-4, 1.00000005e-4, 0.5, 1.0, 10.0, 99999999.5,
                      123456789.0, 999999999.0, 1e9, 16777217.0, 7500000.5, 401191.09, -0.00012345679],
                     dtype=np.float32)
    values = np.concatenate([bits, sizes, whole, edges])
    return values[np.isfinite(values)]


def test_fields_are_the_general_paths_text():
    values = single_precision_table(300_000, seed=1)
    out = np.empty((WIDTH, values.size), dtype=np.uint8)
    write_fields(values, out)
    fields = np.ascontiguousarray(out.T).tobytes()
    for k, value in enumerate(values):
        field = fields[k * WIDTH:(k + 1) * WIDTH]
        # One number, then blanks: the last place of a field is always a blank.
        assert field.split() == [general_text(value)], (repr(value), field)
        assert field.endswith(b" ")


def test_sample_lines_give_back_each_single_precision_value():
    values = single_precision_table(30_000, seed=2)
    x, y, z = values[: values.size // 3 * 3].reshape(3, -1)
    lines = sample_lines(x, y, z).split(b"\n")
    assert lines[-1] == b"" and len(lines) == x.size + 1
    read = np.array([[float(number) for number in line.split()] for line in lines[:-1]], dtype=np.float32)
    np.testing.assert_array_equal(read, np.stack([x, y, z], axis=1))


def statistics_text(rows, line_end):
    """Records as the program writes them, from rows of (x, y, residual, z, mean, std_dev, n)."""
    return "".join(line_end + "%10.4f %10.4f %10.4f %10.4f %f %f %d" % row for row in rows).encode()


@pytest.mark.parametrize("line_end", ["\n", "\r\n"])
def test_fields_are_what_float_reads(line_end):
    rng = np.random.default_rng(3)
    count = 60_000
    figures = rng.uniform(-1, 1, (count, 6)) * 10.0 ** rng.integers(-6, 16, (count, 6))
    specials = [math.nan, -math.nan, math.inf, -math.inf, -0.0, 0.0, 1e20, -1e300, 99999.99995, -0.00005]
    figures[rng.integers(0, count, 4000), rng.integers(0, 6, 4000)] = rng.choice(specials, 4000)
    counts = rng.integers(1, 10**9, count)
    counts[:3] = [1, 2**31 - 1, 10**12]
    rows = [tuple(figure) + (int(n),) for figure, n in zip(figures.tolist(), counts.tolist())]
    text = statistics_text(rows, line_end)
    columns = read_block(text)
    fields = [line.split() for line in text.decode().split(line_end)[1:]]
    for name, place in (("xi", 0), ("yi", 1), ("residual", 2), ("mean", 4), ("std_dev", 5)):
        expected = np.array([general_value(f[place].encode()) for f in fields])
        np.testing.assert_array_equal(columns[name], expected, err_msg=name)
        assert (np.signbit(columns[name]) == np.signbit(expected)).all(), name
    assert columns["npts_win"].tolist() == counts.tolist()


@pytest.mark.parametrize("text", [
    b"\n    1.0000     2.0000     0.0000     3.0000 3.000000 -nan",           # six fields
    b"\n    1.0000     2.0000     0.0000     3.0000 3.000000 -nan 1 7",       # eight
    b"\n    1.0000     2.0000     0.0000     3.0000 3.000000 -nan 1\n",       # a line after the last
    b"\n    1.0000     2.0000\n     0.0000     3.0000 3.000000 -nan 1",       # a record across lines
    b"\n    1.0000     2.0000     x.0000     3.0000 3.000000 -nan 1",         # not a number
    b"\n    1.0000     2.0000     0.0000     3.0000 3.000000 -nan 1.5",       # not a count
    b"    1.0000     2.0000     0.0000     3.0000 3.000000 -nan 1",           # no line break first
])
def test_what_is_not_a_record_is_refused(text):
    with pytest.raises(NotRecords):
        read_block(text)


def test_no_record():
    assert all(column.size == 0 for column in read_block(b"").values())
