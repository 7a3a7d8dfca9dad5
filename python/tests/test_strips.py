"""run_strips on a local cluster of four workers: the three files, the console text and the exit
status of one console run of the program, on generated surveys and on hostile in.dat."""
import io
import subprocess

import numpy as np
import pytest

from window_residuals import _strip_tasks, strips

from strips_support import assert_same_as_console_run, cluster  # noqa: F401 (a fixture)


def survey(count, x0, y0, seed):
    """A survey-like in.dat in random order: z a relief with noise, about ten samples a window
    of dx = dy = 15."""
    rng = np.random.default_rng(seed)
    side = np.sqrt(count / (10.0 / 900.0))
    x, y = x0 + rng.uniform(0, side, count), y0 + rng.uniform(0, side, count)
    z = 600 + 25 * np.sin(x / 700) * np.cos(y / 900) + rng.normal(0, 1.5, count)
    return "".join("%.2f %.2f %.3f\n" % row for row in zip(x, y, z)).encode()


def grid(columns, rows, step=1.0, line_end="\n"):
    """Samples on a grid of whole steps: every window's bounds fall exactly on samples."""
    return "".join(f"{i * step:g} {j * step:g} {(i * 7 + j * 3) % 5}{line_end}"
                   for i in range(columns) for j in range(rows)).encode()


GOOD = b"100 200 1\n100.5 200.5 3\n101 199.5 2\n"
HOSTILE = [
    # id, in.dat, dx, dy, options (range_bytes: the byte ranges the workers read)
    ("bad_lines_and_their_count",
     b"x y z\n" + GOOD + b"text\n1 2\n1,2,3\n" + b"\n".join(b"bad %d" % k for k in range(10)) + b"\n" + GOOD,
     "2", "2", {"range_bytes": 16}),
    ("decimal_commas",
     GOOD + b"100 200 12,5\n1,5 200 3\n1.234,5 200 3\n100 200 3,x\n150, 200 5\n100 200.25 4 ,5\n",
     "2", "2", {"range_bytes": 11}),
    ("lone_crs_and_mixed_line_ends",
     b"100 200 1\r100.5 200.5 3\r\r\n101 199.5 2\n\r100.2 200.2 7\r\n\r", "1", "1", {"range_bytes": 5}),
    ("cr_lf_across_range_edges", grid(12, 3, line_end="\r\n"), "1.5", "1.5", {"range_bytes": 7}),
    ("byte_order_mark_at_the_start_only", b"\xef\xbb\xbf" + GOOD + b"\xef\xbb\xbf100 200 5\n" + GOOD,
     "2", "2", {"range_bytes": 9}),
    ("nan_and_infinite_coordinates",
     GOOD + b"nan 200 1\n100 inf 2\n-inf 200 3\n100.2 200.1 nan\n100.3 200 -nan\n100.1 200.3 inf\n"
     b"inf -inf nan\n" + GOOD, "2", "2", {"range_bytes": 20}),
    ("samples_on_strip_and_halo_edges", grid(40, 4), "1", "1", {"strips": 8}),
    ("samples_on_edges_wider_windows", grid(40, 4, step=0.5), "2", "0.5", {"strips": 8}),
    ("one_x_for_all_samples", b"".join(b"5 %d %d\n" % (k, k % 7) for k in range(60)), "1", "3", {"strips": 6}),
    ("dx_wider_than_the_set", grid(20, 3), "1e6", "1", {"strips": 5}),
    ("infinite_dx", grid(20, 3), "inf", "1", {"strips": 5}),
    ("all_windows_empty", b"7500000 100 1\n7500000 101 2\n7500001 100 3\n", "0.25", "5", {}),
    ("strips_without_a_record",
     b"".join(b"7500000 %d 1\n%d %d 2\n" % (k, k, k % 3) for k in range(30)), "0.25", "3", {"strips": 4}),
    ("no_sample", b"x;y;z\n1,5 2,5 3,5\n\nid 1 2 3\n", "1", "1", {}),
    ("empty_in_dat", b"", "1", "1", {}),
    ("blank_lines_only", b"\n  \n\t\r\n\r", "1", "1", {}),
    ("long_lines_zero_bytes_and_number_forms",
     b" " * 5000 + b"100 200 1\n100 200\x00 3\n100.5 200 3\x00junk\n" + b"1" * 300 + b" 2 3\n"
     b"0x1p3 0x10 5\n8 16 0x1.8p1\ninfinity 2 3\n1e2 2e2 3\n100-200-4\n100.25 200. .5\n"
     b"100.0000001 199.99999999999 6\n16777217 3 1\n16777216 3 2\n", "1", "1", {"range_bytes": 64}),
    ("last_line_without_line_end", GOOD + b"100.25 200.25 9", "1", "1", {"range_bytes": 10}),
]


@pytest.mark.parametrize("data, dx, dy, options", [case[1:] for case in HOSTILE],
                         ids=[case[0] for case in HOSTILE])
def test_hostile_in_dat_gives_the_console_run(program, cluster, tmp_path, monkeypatch, data, dx, dy, options):
    options = dict(options)
    if "range_bytes" in options:
        length = options.pop("range_bytes")
        monkeypatch.setattr(strips, "MIN_RANGE_BYTES", length)
        monkeypatch.setattr(strips, "MAX_RANGE_BYTES", length)
    assert_same_as_console_run(program, cluster.scheduler_address, tmp_path, data, dx, dy, **options)


@pytest.mark.parametrize("x0, y0, dx, range_bytes", [
    (400000.0, 7500000.0, "15", 50000),  # UTM: y held in steps of 0.5, which the note tells
    (0.0, 0.0, "5", 200000),
])
def test_generated_survey_gives_the_console_run(program, cluster, tmp_path, monkeypatch, x0, y0, dx,
                                                range_bytes):
    monkeypatch.setattr(strips, "MIN_RANGE_BYTES", range_bytes)
    monkeypatch.setattr(strips, "MIN_BLOCK_BYTES", 30000)  # many blocks, written side by side
    files = assert_same_as_console_run(program, cluster.scheduler_address, tmp_path, survey(40000, x0, y0, seed=int(x0) + 1),
                                       dx, dx)
    assert files["out.dat"].count(b"\n") == 40000


def test_few_strip_edges_counted_place_samples_as_searchsorted_does():
    rng = np.random.default_rng(3)
    for count in (1, 5, 64, 65):
        bounds = np.sort(rng.choice(np.arange(-50, 50, dtype=np.float32), count, replace=False))
        bounds = np.concatenate(([-np.inf], bounds, [np.inf])).astype(np.float32)
        x = np.concatenate((rng.integers(-60, 60, 100000).astype(np.float32), bounds[1:-1]))  # on the bounds too
        for side in ("left", "right"):
            np.testing.assert_array_equal(_strip_tasks._places(bounds, x, side), np.searchsorted(bounds, x, side=side))


@pytest.mark.parametrize("first, last, bounds, expected", [
    # samples' first and last strips, the spans' bounds, the (sample, span) pairs by span
    ([2 ** 15 - 1, 2 ** 15], [2 ** 15, 2 ** 15 + 1], [0, 2 ** 15, 2 ** 16], [(0, 0), (0, 1), (1, 1)]),
    ([2 ** 16 - 1], [2 ** 16 + 1], [0, 2 ** 16 - 1, 2 ** 16, 2 ** 16 + 1, 2 ** 17], [(0, 1), (0, 2), (0, 3)]),
    ([2 ** 31 - 1, 2 ** 31 + 5], [2 ** 31 + 1, 2 ** 31 + 5], [0, 2 ** 31, 2 ** 32], [(0, 0), (0, 1), (1, 1)]),
    ([2 ** 33], [2 ** 33 + 2], np.arange(2 ** 33, 2 ** 33 + 4), [(0, 0), (0, 1), (0, 2)]),
])
def test_samples_go_to_their_spans_of_strips_past_every_width_of_a_field(first, last, bounds, expected):
    members = _strip_tasks.spans_of(np.array(first, dtype=np.int64), np.array(last, dtype=np.int64),
                                    np.array(bounds, dtype=np.int64))
    assert [(sample, span) for span, part in enumerate(members) for sample in part.tolist()] == expected


@pytest.mark.parametrize("total, parts", [(2 ** 15 + 1, 2 ** 15), (2 ** 16 + 3, 2 ** 16 + 1), (2 ** 31 + 5, 7), (2 ** 40 + 7, 1000),
                                          (2 ** 62, 3), (5, 8)])
def test_even_bounds_cut_any_count_into_parts_without_overflow(total, parts):
    bounds = _strip_tasks.even_bounds(total, parts)
    assert bounds.size == parts + 1 and bounds[0] == 0 and int(bounds[-1]) == total
    sizes = np.diff(bounds)
    assert sizes.min() >= 0 and int(sizes.max()) - int(sizes.min()) <= 1


def test_sample_numbers_run_on_past_2_to_the_32_over_ranges():
    summaries = [{"samples": 2 ** 32 - 1, "ends_file": False}, {"samples": 2 ** 32, "ends_file": False},
                 {"samples": 7, "ends_file": True}, {"samples": 3, "ends_file": False}]
    firsts, total = _strip_tasks.sample_firsts(summaries)
    assert firsts.tolist() == [0, 2 ** 32 - 1, 2 ** 33 - 1, -1] and total == 2 ** 33 + 6


def test_more_strips_than_a_short_holds_are_one_run(program, cluster, tmp_path):
    # Every strip but the last owns a sample that no window holds; the last owns the one record.
    data = b"".join(b"%d 0 0\n" % (-100000000 - 8 * i) for i in range(32768)) + b"0.5 0 1\n"
    files = assert_same_as_console_run(program, cluster.scheduler_address, tmp_path, data, "1", "1", strips=32769)
    assert files["statistics.dat"].count(b"\n") == 1


def test_in_dat_past_2_to_the_32_bytes_is_one_run(program, cluster, tmp_path, monkeypatch):
    # A hole of zero bytes after the third number of the first line, where anything is ignored.
    hole = 2 ** 32 + 3
    folders = {kind: tmp_path / kind for kind in ("console", "strips")}
    for folder in folders.values():
        folder.mkdir()
        with open(folder / "in.dat", "wb") as in_dat:
            in_dat.write(b"1 2 3 ")
            in_dat.seek(hole, 1)
            in_dat.write(b"\n1.5 2 4\nnot a sample\n1 2.5 6\n")
    # The second range begins past 2^32, inside the hole.
    monkeypatch.setattr(strips, "MIN_RANGE_BYTES", 2 ** 32 + 1)
    monkeypatch.setattr(strips, "MAX_RANGE_BYTES", 2 ** 32 + 1)
    done = subprocess.run([program], cwd=folders["console"], input=b"1\n1\n", capture_output=True, check=False)
    console = io.StringIO()
    status = strips.run_strips(folders["strips"] / "in.dat", "1", "1", scheduler=cluster.scheduler_address,
                               console=console)
    expected = done.stdout.decode().split("Enter the window size dy: ", 1)[1]
    assert (status, console.getvalue()) == (done.returncode, expected + f"\nResults in {folders['strips']}\n")
    assert "Line 3 of in.dat skipped" in expected
    for name in ("statistics.dat", "out.dat", "out.spr"):
        assert (folders["strips"] / name).read_bytes() == (folders["console"] / name).read_bytes()


@pytest.mark.parametrize("text, value", [
    ("1e", 1.0), ("1.5e", 1.5), ("1e+", 1.0), ("2e0x", 2.0), ("2abc", 2.0), ("1,", 1.0), ("2,", 2.0),
    ("150 200", 150.0), (" 0.25", 0.25), ("1e39", np.inf),
])
def test_window_size_text_is_read_as_the_console_reads_an_answer(text, value):
    assert strips._window_size(text, "dx") == np.float32(value)


@pytest.mark.parametrize("text, message", [
    ("1,5", "The window size dy must be written with a decimal point, as in 1.5"),
    ("0,5", "The window size dy must be written with a decimal point, as in 1.5"),
    ("x1", "The window size dy must be a number"),
    ("", "The window size dy must be a number"),
    ("-2", "The window size dy must be greater than zero"),
    ("nan", "The window size dy must be greater than zero"),
])
def test_window_size_text_that_is_no_window_gets_the_programs_message(text, message):
    with pytest.raises(strips._Failure) as failure:
        strips._window_size(text, "dy")
    assert str(failure.value) == "\n" + message


@pytest.mark.parametrize("dx", [0.5, 3.0, 40.0])  # narrower than a strip, about one, wider than several
def test_strips_of_a_sample_searched_near_the_edges_alone_are_those_of_a_search_of_every_sample(dx):
    rng = np.random.default_rng(11)
    x = np.concatenate((rng.uniform(-100, 100, 50000), np.arange(-100, 100, 0.25))).astype(np.float32)
    edges = _strip_tasks.strip_edges(x[::7], 30)
    plan = _strip_tasks.layout([{"samples": 0, "ends_file": False, "x_sample": x[::7]}], 30, 1, 1, dx)
    lows, highs = plan["lows"], plan["highs"]
    owner, first, last = _strip_tasks.strips_of(x, edges, lows, highs)
    expected_owner = np.searchsorted(edges[1:-1], x, side="right")
    np.testing.assert_array_equal(owner, expected_owner)
    np.testing.assert_array_equal(first, np.minimum(expected_owner, np.searchsorted(highs, x, side="right")))
    np.testing.assert_array_equal(last, np.maximum(expected_owner, np.searchsorted(lows, x, side="left") - 1))
    assert (last - first).max() >= (2 if dx == 40.0 else 1)


def test_program_argument_is_gone_with_the_programs_runs(tmp_path):
    with pytest.raises(TypeError, match="program= is gone"):
        strips.run_strips(tmp_path / "in.dat", 1, 1, program="window-residuals")
