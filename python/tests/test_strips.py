"""run_strips on a local cluster of four workers: the three files, the console text and the exit
status of one console run of the program, on generated surveys and on hostile in.dat."""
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
    monkeypatch.setattr(strips, "BLOCK_BYTES", 30000)  # many blocks, written side by side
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
