"""plot_residuals.py: reading statistics.dat, the colour scale, and the records that --top lists.
Run with Debian's Python: /usr/bin/python3 -m pytest tools/tests"""
import pathlib
import subprocess
import sys

import numpy as np
import pytest

TOOLS = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOOLS))
import plot_residuals  # noqa: E402

HEADER = "Data in columns: xi yi zi-means zi mean std.dev npts_win"
# Two records as the tool writes them, the second alone in its window.
RECORDS = ["\n  100.0000   200.0000    -1.0000     1.0000 2.000000 1.414214 2",
           "\n7500000.5000   100.0000     0.0000     1.0000 1.000000 -nan 1"]


@pytest.mark.parametrize("text, message", [
    # the header alone, as a run without a record leaves it, and with a line break after it
    (HEADER, "No record in {name}"),
    (HEADER + "\n", "No record in {name}"),
    ("", "{name} is not a statistics.dat of window-residuals"),
    ("x y residual" + RECORDS[0], "{name} is not a statistics.dat of window-residuals"),
    # a blank line among the records, a record cut short, a word where a number stands
    (HEADER + RECORDS[0] + "\n" + RECORDS[1], "{name}, line 3: not a record of seven columns"),
    (HEADER + RECORDS[0] + "\n1 2 3 4 5 6", "{name}, line 3: not a record of seven columns"),
    (HEADER + RECORDS[0] + "\n1 2 x 4 5 6 7", "{name}, line 3: not a record of seven numbers"),
])
def test_statistics_that_cannot_be_drawn_are_named(tmp_path, text, message):
    name = tmp_path / "statistics.dat"
    name.write_text(text)
    with pytest.raises(SystemExit) as stop:
        plot_residuals.read_statistics(str(name))
    assert str(stop.value) == message.format(name=name)


@pytest.mark.parametrize("not_a_number, line_end, last", [
    ("-nan", "\n", ""),       # Linux
    ("nan", "\r\n", ""),      # MinGW-w64, its CR LF line ends
    ("-nan(ind)", "\r\n", ""),  # Visual C++
    ("-1.#IND00", "\n", ""),  # older Visual C++
    ("-nan", "\n", "\n"),     # a line break after the last record, as an editor may leave
])
def test_records_read_as_every_platform_writes_them(tmp_path, not_a_number, line_end, last):
    name = tmp_path / "statistics.dat"
    text = HEADER + "".join(RECORDS).replace("-nan", not_a_number) + last
    name.write_bytes(text.replace("\n", line_end).encode())
    x, y, residual, npts_win = plot_residuals.read_statistics(str(name))
    assert x.tolist() == [100.0, 7500000.5] and y.tolist() == [200.0, 100.0]
    assert residual.tolist() == [-1.0, 0.0] and npts_win.tolist() == [2.0, 1.0]


@pytest.mark.parametrize("residuals, reach, extend", [
    (np.arange(1.0, 101.0), 99.01, "max"),
    (-np.arange(1.0, 101.0), 99.01, "min"),
    (np.concatenate([-np.arange(1.0, 101.0), np.arange(1.0, 101.0)]), 99.01, "both"),
    (np.array([-2.0, 2.0]), 2.0, "neither"),
    # almost all zero: the largest instead; none or all zero: a scale of 1
    (np.array([0.0] * 200 + [3.0]), 3.0, "neither"),
    (np.zeros(5), 1.0, "neither"),
    (np.array([]), 1.0, "neither"),
])
def test_colour_scale_reaches_the_99th_percentile_of_residual_sizes(residuals, reach, extend):
    assert plot_residuals.colour_scale(residuals) == (pytest.approx(reach), extend)


def test_top_lists_the_largest_residuals_first_and_equal_ones_in_file_order(tmp_path):
    # Many equal sizes of both signs, so that an unstable sort would show; one residual that is
    # not a number, and one sample alone in its window.
    records = [(k, k, (-1) ** k * (k % 3) * 1.25, 2) for k in range(60)]
    records[7] = (7, 7, float("nan"), 2)
    records[8] = (8, 8, 0.0, 1)
    text = HEADER + "".join(f"\n{x:10.4f} {y:10.4f} {r:10.4f} 1.0000 1.000000 1.000000 {n}"
                            for x, y, r, n in records)
    (tmp_path / "statistics.dat").write_text(text.replace(" nan ", " -nan "))
    by_size = sorted((r for r in records if r[2] == r[2]), key=lambda r: -abs(r[2]))  # stable
    listed = ["%.4f %.4f %.4f" % r[:3] for r in by_size]
    script = [sys.executable, str(TOOLS / "plot_residuals.py"), "--units", "m", "--top"]

    def top(count):
        run = subprocess.run(script + [str(count)], cwd=tmp_path, capture_output=True, text=True, check=True)
        assert (tmp_path / "residuals.png").read_bytes().startswith(b"\x89PNG")
        return run.stdout.splitlines()[1:]

    assert top(25) == listed[:25]
    assert top(100) == listed  # more than there are: every record with a residual
    assert top(0) == []


@pytest.mark.parametrize("name, start", [("map.png", b"\x89PNG"), ("map.svg", b"<?xml"), ("map.pdf", b"%PDF")])
def test_map_is_written_in_the_format_its_name_gives(tmp_path, name, start):
    (tmp_path / "statistics.dat").write_text(HEADER + "".join(RECORDS))
    subprocess.run([sys.executable, str(TOOLS / "plot_residuals.py"), "statistics.dat", name], cwd=tmp_path,
                   check=True, capture_output=True)
    assert (tmp_path / name).read_bytes().startswith(start)
