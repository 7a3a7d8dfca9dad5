"""run(): the console program's figures, found in this process, aligned to the samples."""
import os
import signal
import subprocess
import sys
import textwrap
import threading
import warnings

import numpy as np
import pytest

import window_residuals
from window_residuals import Cancelled, PrecisionNote, ProgramError

from conftest import PACKAGE, SOURCE
from needs import import_or_skip_or_fail

EXAMPLE = np.loadtxt(SOURCE / "examples" / "in.dat")


def console_records(program, folder, x, y, z, dx, dy):
    """The records of statistics.dat of the program run at the console on an in.dat of these
    float32 values, nine digits each, which it reads back as the same values."""
    folder.mkdir()
    lines = "".join("%.9g %.9g %.9g\n" % values for values in zip(x.tolist(), y.tolist(), z.tolist()))
    (folder / "in.dat").write_text(lines)
    subprocess.run(program if isinstance(program, list) else [program], cwd=folder, input=f"{dx:.9g}\n{dy:.9g}\n".encode(), check=True,
                   stdout=subprocess.DEVNULL)
    return [line.split() for line in (folder / "statistics.dat").read_text().splitlines()[1:]]


def as_file_writes(value, form):
    """A figure as the file writes it, a not-a-number as "nan" (the file's text of either sign)."""
    return "nan" if np.isnan(value) else form % value


def assert_records_are(result, records, places):
    """Each sample at `places` has its record's text: residual "%10.4f", mean and std_dev "%f",
    npts_win "%d"; a not-a-number where the file writes one."""
    assert result.npts_win[places].tolist() == [int(record[6]) for record in records]
    for name, column, form in (("residual", 2, "%.4f"), ("mean", 4, "%f"), ("std_dev", 5, "%f")):
        written = [record[column].lstrip("-") if "nan" in record[column] else record[column] for record in records]
        assert [as_file_writes(value, form) for value in getattr(result, name)[places]] == written, name


def figures_held_against_the_console(program, folder, x, y, z, dx, dy, **options):
    """run() on the samples, and the console program on the float32 values run() gave its
    windows (the kept samples, shifted as run() shifted them): record for record the same."""
    result = window_residuals.run(x, y, z, dx, dy, **options)
    kept = ~result.left_out
    x64, y64, z64 = (np.asarray(column, dtype=np.float64) for column in (x, y, z))
    xs = (x64[kept] - result.x0).astype(np.float32)
    ys = (y64[kept] - result.y0).astype(np.float32)
    records = console_records(program, folder, xs, ys, z64[kept].astype(np.float32), float(np.float32(dx)),
                              float(np.float32(dy)))
    places = np.flatnonzero(kept)[result.npts_win[kept] > 0]
    assert_records_are(result, records, places)
    assert (result.npts_win[~kept] == 0).all()
    for name in ("mean", "std_dev", "residual"):
        assert np.isnan(getattr(result, name)[result.npts_win == 0]).all()
    return result


@pytest.mark.parametrize("dx, shift_origin", [(50.0, False), (50.0, True), (150.0, True), (15.0, False)])
def test_figures_are_the_console_programs_on_the_example(program, tmp_path, dx, shift_origin):
    # dx = 50 leaves samples alone in their window, whose standard deviation is not-a-number;
    # dx = 15 on the coordinates as given, windows of a few steps of single precision.
    x, y, z = EXAMPLE.T
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PrecisionNote)
        result = figures_held_against_the_console(program, tmp_path / "console", x, y, z, dx, dx,
                                                  shift_origin=shift_origin)
    assert not result.left_out.any()
    assert (result.x0, result.y0) == ((402000.0, 7503000.0) if shift_origin else (0.0, 0.0))


def generated_survey(count, seed):
    """Survey-like samples at UTM-sized coordinates, z of several digits, some points repeated."""
    rng = np.random.default_rng(seed)
    x = 401000.0 + rng.uniform(0.0, 300.0, count)
    y = 7503000.0 + rng.uniform(0.0, 300.0, count)
    z = np.round(rng.normal(500.0, 20.0, count), 3)
    x[::50], y[::50] = x[1::50][: x[::50].size], y[1::50][: y[::50].size]
    return x, y, z


@pytest.mark.parametrize("shift_origin", [False, True])
def test_figures_are_the_console_programs_on_a_generated_survey(program, tmp_path, shift_origin):
    x, y, z = generated_survey(20000, seed=27)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PrecisionNote)
        figures_held_against_the_console(program, tmp_path / "console", x, y, z, 5.0, 3.0,
                                         shift_origin=shift_origin)


HOSTILE = [
    # name, x, y, z
    ("not_a_number_and_infinities", [0, 1, 2, np.nan, 4, 5, np.inf], [0, 0, 0, 0, -np.inf, 0, 0],
     [1, np.nan, 3, 4, 5, np.inf, 7]),
    ("beyond_single_precision", [0, 1, 1e39, 3, 4], [0, 0, 0, -1e39, 0], [1, 2, 3, 4, 1e39]),
    ("subnormals_and_signed_zeros", [0.0, -0.0, 1e-45, -1e-40, 0.5], [-0.0, 0.0, 1e-44, 0.0, 0.5],
     [1e-45, -0.0, 2.0, -1e-40, 3.0]),
    ("one_point_for_all", [7.0] * 5, [8.0] * 5, [1, 2, 3, 4, 5]),
    ("single_precision_edges", [0, 3.4028235e38, -3.4028235e38, 1], [0, 0, 0, 0], [1, 2, 3, 4]),
]


@pytest.mark.parametrize("name, x, y, z", HOSTILE, ids=[case[0] for case in HOSTILE])
@pytest.mark.parametrize("dtype", [np.float64, np.float32])
@pytest.mark.parametrize("shift_origin", [False, True])
def test_hostile_values_give_the_console_programs_figures(program, tmp_path, name, x, y, z, dtype, shift_origin):
    with warnings.catch_warnings(), np.errstate(over="ignore"):
        warnings.simplefilter("ignore", PrecisionNote)
        columns = [np.asarray(column, dtype=np.float64).astype(dtype) for column in (x, y, z)]
        result = window_residuals.run(*columns, 1.5, 1.5, shift_origin=shift_origin)
        kept = np.isfinite(columns[0].astype(np.float32)) & np.isfinite(columns[1].astype(np.float32)) \
            & np.isfinite(columns[2].astype(np.float32))
        assert (~result.left_out).tolist() == kept.tolist()
        figures_held_against_the_console(program, tmp_path / "console", *columns, 1.5, 1.5,
                                         shift_origin=shift_origin)


def test_integer_and_list_input_is_taken_as_float64():
    x, y, z = EXAMPLE.T
    as_floats = window_residuals.run(x.round(), y.round(), z.round(), 150.0, 150.0)
    for given in ((x.round().astype(np.int64), y.round().astype(np.int32), z.round().astype(np.int16)),
                  (x.round().tolist(), y.round().tolist(), z.round().tolist())):
        result = window_residuals.run(*given, 150.0, 150.0)
        for field in ("npts_win", "mean", "std_dev", "residual"):
            np.testing.assert_array_equal(getattr(result, field), getattr(as_floats, field))


def test_origin_comes_from_the_kept_samples_alone():
    # 1e39 is infinite in single precision: that sample is left out, and so is its place in the extent.
    result = window_residuals.run([0, 0.3, 3e7], [0, 0, 0], [1, 2, 1e39], 0.31, 0.31)
    assert result.left_out.tolist() == [False, False, True] and (result.x0, result.y0) == (0.0, 0.0)
    assert result.npts_win.tolist() == [2, 2, 0]
    result = window_residuals.run([0, 0.3, 1e39], [0, 0, 0], [1, 2, 3], 0.31, 0.31)
    assert result.left_out.tolist() == [False, False, True] and result.npts_win.tolist() == [2, 2, 0]


@pytest.mark.parametrize("x, x0", [
    ([0.5, 2.0], 1.0),                 # centre 1.25
    ([1.0, 2.0], 2.0),                 # 1.5: halves away from zero
    ([-3.0, -2.0], -3.0),              # -2.5
    ([401000.2, 401000.2], 401000.0),  # one point
])
def test_origin_is_the_whole_centre_of_the_extent(x, x0):
    result = window_residuals.run(x, [0.0, 0.0], [1.0, 2.0], 10.0, 10.0)
    assert result.x0 == x0 and result.y0 == 0.0


def test_nodata_is_compared_in_single_precision():
    z = np.array([-9999.9, 5.0, -9999.9, 6.0], dtype=np.float32)
    result = window_residuals.run([0, 1, 2, 3], [0, 0, 0, 0], z, 10.0, 10.0, nodata=-9999.9)
    assert result.left_out.tolist() == [True, False, True, False]
    assert result.npts_win.tolist() == [0, 2, 0, 2] and result.mean[1] == 5.5


def test_nothing_kept_gives_not_a_number_and_nothing_given_nothing():
    result = window_residuals.run([np.nan, 1.0], [1.0, 2.0], [3.0, np.nan], 1.0, 1.0)
    assert result.left_out.tolist() == [True, True] and result.npts_win.tolist() == [0, 0]
    assert np.isnan(result.mean).all() and np.isnan(result.residual).all()
    empty = window_residuals.run([], [], [], 1.0, 1.0)
    assert empty.npts_win.size == 0 and empty.npts_win.dtype == np.int64 and empty.mean.size == 0


@pytest.mark.parametrize("dx, dy, x, message", [
    (0.0, 1.0, [], "The window size dx must be greater than zero"),
    (-1.0, 1.0, [1.0], "The window size dx must be greater than zero"),
    (np.nan, 1.0, [1.0], "The window size dx must be greater than zero"),
    (1.0, 0.0, [np.nan], "The window size dy must be greater than zero"),  # checked whatever is kept
    (1e-46, 1.0, [1.0], "The window size dx must be greater than zero"),  # 0 in single precision
    (1e-30, 1e-30, [7500000.0], "No sample lies inside any window"),  # narrower than single precision's steps
])
def test_failures_raise_with_the_programs_message(dx, dy, x, message):
    with pytest.raises(ProgramError) as failure, warnings.catch_warnings():
        warnings.simplefilter("ignore", PrecisionNote)
        window_residuals.run(x, [0.0] * len(x), [1.0] * len(x), dx, dy, shift_origin=False)
    assert failure.value.message == message and str(failure.value) == message and failure.value.status == 1


def test_program_is_gone_and_library_names_another():
    with pytest.raises(TypeError, match="library="):
        window_residuals.run([1.0], [1.0], [1.0], 1.0, 1.0, program="window-residuals")
    with pytest.raises(FileNotFoundError, match="nowhere.so"):
        window_residuals.run([1.0], [1.0], [1.0], 1.0, 1.0, library="nowhere.so")


def test_a_relative_library_is_found_from_the_callers_folder(monkeypatch):
    monkeypatch.chdir(PACKAGE.parent)
    name = os.path.join(PACKAGE.name, window_residuals._library.LIBRARY_NAME)
    result = window_residuals.run([1.0, 1.5], [1.0, 1.0], [1.0, 3.0], 1.0, 1.0, library=name)
    assert result.npts_win.tolist() == [2, 2]


def test_precision_note_is_a_warning():
    x, y, z = EXAMPLE.T
    with pytest.warns(PrecisionNote, match=r"^Note: y is held in steps of 0\.5 \(single precision\)"):
        window_residuals.run(x, y, z, 15.0, 15.0, shift_origin=False)
    with warnings.catch_warnings():
        warnings.simplefilter("error", PrecisionNote)
        window_residuals.run(x, y, z, 15.0, 15.0)  # the origin subtracted


def large_set(count=300000):
    rng = np.random.default_rng(5)
    return rng.uniform(0.0, 1000.0, count), rng.uniform(0.0, 1000.0, count), rng.normal(0.0, 1.0, count)


def test_progress_moves_through_the_search():
    fractions = []
    window_residuals.run(*large_set(), 1.0, 1.0, progress=fractions.append)
    assert fractions[0] == 0.0 and fractions[-1] == 1.0 and fractions == sorted(fractions)
    assert len({round(fraction, 1) for fraction in fractions}) >= 8  # not only at the ends


@pytest.mark.parametrize("way_out, raised", [("cancel", Cancelled), ("KeyboardInterrupt", KeyboardInterrupt),
                                             ("error", ZeroDivisionError)])
def test_cancel_or_an_exception_in_is_cancelled_stops_the_search(way_out, raised):
    asked = []

    def is_cancelled():
        asked.append(True)
        if len(asked) < 5:
            return False
        if way_out == "KeyboardInterrupt":
            raise KeyboardInterrupt
        if way_out == "error":
            return 1 / 0
        return True

    with pytest.raises(raised):
        window_residuals.run(*large_set(), 1.0, 1.0, is_cancelled=is_cancelled)
    assert len(asked) == 5  # not asked again once it said stop


def test_a_ctrl_c_during_the_search_is_a_keyboard_interrupt_after_it():
    interrupted = []

    def progress(fraction):
        if 0.3 < fraction < 0.9 and not interrupted:
            interrupted.append(fraction)
            signal.raise_signal(signal.SIGINT)

    with pytest.raises(KeyboardInterrupt):
        window_residuals.run(*large_set(), 1.0, 1.0, progress=progress)
    assert interrupted


def test_runs_on_several_threads_at_once_give_each_its_own_figures():
    x, y, z = EXAMPLE.T
    expected = {dx: window_residuals.run(x, y, z, dx, dx).residual for dx in (50.0, 100.0, 150.0, 250.0)}
    got, failures = {}, []

    def one(dx):
        try:
            got[dx] = window_residuals.run(x, y, z, dx, dx).residual
        except Exception as error:  # noqa: BLE001: told below
            failures.append(error)

    threads = [threading.Thread(target=one, args=(dx,)) for dx in expected for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    for dx, residual in expected.items():
        np.testing.assert_array_equal(got[dx], residual)


def test_sigterm_during_a_run_leaves_no_file(tmp_path):
    work, temporary = tmp_path / "work", tmp_path / "temporary"
    work.mkdir()
    temporary.mkdir()
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(PACKAGE.parent)!r})
        import numpy as np
        import window_residuals
        rng = np.random.default_rng(1)
        x, y, z = rng.uniform(0, 1000, 10**6), rng.uniform(0, 1000, 10**6), rng.normal(0, 1, 10**6)
        print("running", flush=True)
        while True:
            window_residuals.run(x, y, z, 2.0, 2.0)
    """)
    child = subprocess.Popen([sys.executable, "-c", script], cwd=work, stdout=subprocess.PIPE, text=True,
                             env=dict(os.environ, TMPDIR=str(temporary)))
    assert child.stdout.readline() == "running\n"
    child.send_signal(signal.SIGTERM)
    assert child.wait(timeout=60) == -signal.SIGTERM
    assert list(work.iterdir()) == [] and list(temporary.iterdir()) == []


def test_windows_program_under_wine_gives_the_same_figures(tmp_path, windows_program):
    x, y, z = EXAMPLE.T
    for dx in (50.0, 150.0):
        result = window_residuals.run(x, y, z, dx, dx, shift_origin=False)
        records = console_records(windows_program, tmp_path / f"wine-{dx:g}", x.astype(np.float32),
                                  y.astype(np.float32), z.astype(np.float32), dx, dx)
        assert_records_are(result, records, np.flatnonzero(result.npts_win > 0))


def test_pandas_frame_gets_the_four_columns():
    pandas = import_or_skip_or_fail("pandas", "pandas (Debian: python3-pandas)")
    frame = pandas.DataFrame({"east": EXAMPLE[:, 0], "north": EXAMPLE[:, 1],
                              "height": pandas.array(EXAMPLE[:, 2], dtype="Float64")})
    frame.loc[5, "height"] = None
    joined = window_residuals.add_columns(frame, 150.0, 150.0, x="east", y="north", z="height")
    z = EXAMPLE[:, 2].copy()
    z[5] = np.nan
    result = window_residuals.run(EXAMPLE[:, 0], EXAMPLE[:, 1], z, 150.0, 150.0)
    assert list(joined.columns) == ["east", "north", "height", "npts_win", "mean", "std_dev", "residual"]
    assert joined["npts_win"].dtype == np.int64 and joined["npts_win"][5] == 0
    for name in ("npts_win", "mean", "std_dev", "residual"):
        np.testing.assert_array_equal(joined[name].to_numpy(), getattr(result, name))


def indented_block_after(text, marker):
    """The indented block that follows the line holding `marker`, without its indent."""
    lines = text[text.index(marker):].splitlines()[1:]
    while not lines[0].strip():
        lines.pop(0)
    block = []
    for line in lines:
        if line and not line.startswith("    "):
            break
        block.append(line[4:])
    return "\n".join(block).strip("\n") + "\n"


def test_the_readmes_example_prints_what_the_readme_says(tmp_path):
    readme = (SOURCE / "README.md").read_text()
    section = readme[readme.index("## From Python"):]
    code = indented_block_after(section, "For the example survey, run in `examples/`:")
    printed = indented_block_after(section, "which prints:")
    folder = tmp_path / "examples"
    folder.mkdir()
    (folder / "in.dat").write_bytes((SOURCE / "examples" / "in.dat").read_bytes())
    # No program anywhere: the package alone, with its library.
    environment = dict(os.environ, PYTHONPATH=str(PACKAGE.parent), PATH="/usr/bin:/bin")
    ran = subprocess.run([sys.executable, "-c", code], cwd=folder, env=environment, check=True,
                         capture_output=True, text=True)
    assert ran.stdout == printed
