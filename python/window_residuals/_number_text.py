"""Lines of in.dat made from columns of single-precision values, each number as "%.9g" writes it.

Nine significant digits name every single-precision value apart, so the program's strtof reads
back exactly the value written. Python's own "%.9g" formatting, which rounds a value's exact
binary value as printf does, is the general path; the columns here give the same text with
numpy, for many values at a time, and hand the few they cannot settle to it.

Each number stands in a field of WIDTH bytes padded with blanks, which in.dat takes as the
separators they are: no number's text is longer than 15 bytes, so fields never touch.
"""
import numpy as np

WIDTH = 16
_BLANK, _ZERO, _POINT, _MINUS = (ord(c) for c in " 0.-")
_POWERS = np.array([float(f"1e{k}") for k in range(-40, 61)])  # 10^k, correctly rounded
_POWER_OFFSET = 40


def general_text(value):
    """One value's "%.9g" text by Python's own formatting."""
    return ("%.9g" % float(value)).encode("ascii")


def _scaled(magnitude, exponent):
    """The magnitude times 10^(8 - exponent): nine digits before the point for its exponent."""
    return magnitude * _POWERS[_POWER_OFFSET + 8 - exponent]


def _nine_digits(values):
    """Each value's decimal exponent X and its nine significant digits, rounded once from its
    exact value, as an integer in [10^8, 10^9); and the values the general path must make.

    A value is scaled to nine digits as magnitude * 10^(8 - X) in double precision. The power
    and the product are each correctly rounded, so the scaled value lies within 2.3e-7 of the
    exact one (which is below 10^9): its nearest integer is the exact value's rounded to nine
    digits wherever it lies further than 10^-6 from halfway between two integers. Values nearer
    than that go to the general path, as do values that are not finite. Zero is 0 with X = 0.
    """
    wide = values.astype(np.float64)
    finite = np.isfinite(wide)
    magnitude = np.abs(wide)
    usable = finite & (magnitude != 0.0)
    magnitude[~usable] = 1.0
    exponent = np.floor(np.log10(magnitude)).astype(np.int32)
    scaled = _scaled(magnitude, exponent)
    # log10 may be one off near a power of ten: the nine digits must lie in [10^8, 10^9).
    for _ in range(2):
        rounded = np.rint(scaled)
        off = np.flatnonzero((rounded >= 1e9) | (rounded < 1e8))
        if off.size == 0:
            break
        exponent[off] += np.where(rounded[off] >= 1e9, 1, -1).astype(np.int32)
        scaled[off] = _scaled(magnitude[off], exponent[off])
    rounded = np.rint(scaled)
    near_half = np.abs(scaled - np.floor(scaled) - 0.5) < 1e-6
    general = ~finite | (usable & (near_half | (rounded >= 1e9) | (rounded < 1e8)))
    rounded[~usable | general] = 0.0
    exponent[~usable | general] = 0
    return exponent, rounded.astype(np.int32), general


def _digit_rows(nine):
    """The nine digits of each integer as ASCII, one row a digit place."""
    digits = np.empty((9, nine.size), dtype=np.uint8)
    rest = nine.copy()
    for place in range(8, -1, -1):  # 32-bit division, which numpy does many times faster than 64-bit
        digits[place] = rest % 10
        rest //= 10
    return digits + np.uint8(_ZERO)


def write_fields(values, out):
    """Writes each float32 value's "%.9g" text into its column of `out` (WIDTH rows, one column a
    value), left-aligned after a place for its sign and padded with blanks."""
    exponent, nine, general = _nine_digits(values)
    digits = _digit_rows(nine)
    # Digits shown: nine less the trailing zeros, at least one.
    shown = np.full(values.size, 9, dtype=np.int32)
    trailing = np.ones(values.size, dtype=bool)
    for place in range(8, 0, -1):
        trailing &= digits[place] == _ZERO
        shown -= trailing
    out[0] = np.where(np.signbit(values), _MINUS, _BLANK)
    out[11:] = _BLANK

    # Style f for 0 <= X <= 8: X + 1 digits, then the point and the rest, trailing zeros dropped.
    # Made for every value, then overwritten where another style applies.
    before = (exponent + 1).astype(np.int8)
    fraction = np.where(np.arange(9, dtype=np.int32)[:, None] < shown[None, :], digits, np.uint8(_BLANK))
    point = np.where(shown > before, np.uint8(_POINT), np.uint8(_BLANK))
    for place in range(1, 11):
        j = place - 1
        after = np.where(j == before, point, fraction[max(j - 1, 0)])
        out[place] = np.where(j < before, digits[min(j, 8)], after)

    # Style f for -4 <= X <= -1: "0.", -X - 1 zeros, then the digits shown.
    for power in range(-4, 0):
        rows = np.flatnonzero(exponent == power)
        if rows.size == 0:
            continue
        zeros = -power - 1
        block = np.full((WIDTH - 1, rows.size), _BLANK, dtype=np.uint8)
        block[0], block[1] = _ZERO, _POINT
        block[2:2 + zeros] = _ZERO
        kept = shown[rows]
        block[2 + zeros:11 + zeros] = np.where(np.arange(9)[:, None] < kept[None, :], digits[:, rows], _BLANK)
        out[1:, rows] = block

    # Style e where X < -4 or X > 8: d, then the point and the rest if any, then e+XX.
    scientific = (exponent < -4) | (exponent > 8)
    for count in range(1, 10):
        rows = np.flatnonzero(scientific & (shown == count))
        if rows.size == 0:
            continue
        power = exponent[rows]
        block = np.full((WIDTH - 1, rows.size), _BLANK, dtype=np.uint8)
        block[0] = digits[0, rows]
        mark = 1
        if count > 1:
            block[1] = _POINT
            block[2:count + 1] = digits[1:count, rows]
            mark = count + 1
        block[mark] = ord("e")
        block[mark + 1] = np.where(power < 0, _MINUS, ord("+"))
        block[mark + 2] = np.abs(power) // 10 + _ZERO
        block[mark + 3] = np.abs(power) % 10 + _ZERO
        out[1:, rows] = block

    for row in np.flatnonzero(general):
        made = np.frombuffer(general_text(values[row]), dtype=np.uint8)
        out[:, row] = _BLANK
        out[: made.size, row] = made


def sample_lines(x, y, z):
    """Lines of in.dat for the float32 columns x, y and z: three fields of WIDTH bytes each, then
    a line feed."""
    out = np.empty((3 * WIDTH + 1, x.size), dtype=np.uint8)
    for column, values in enumerate((x, y, z)):
        write_fields(values, out[column * WIDTH:(column + 1) * WIDTH])
    out[3 * WIDTH] = ord("\n")
    # Places run down the rows and samples across while the text is made, so that each place is
    # one pass over an array; the lines are then read out sample by sample.
    return np.ascontiguousarray(out.T).tobytes()
