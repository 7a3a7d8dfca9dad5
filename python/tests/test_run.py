"""run(): the figures of the program's own run, aligned to the samples, and every way out clean."""
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pytest

import window_residuals
from window_residuals import Cancelled, PrecisionNote, ProgramError, RecordsDisagree

from conftest import SOURCE
from needs import import_or_skip_or_fail

EXAMPLE = np.loadtxt(SOURCE / "examples" / "in.dat")


def console_figures(program, folder, x, y, z, dx, dy):
    """The records of the program run at the console on in.dat holding these float32 values."""
    folder.mkdir()
    lines = "".join("%.9g %.9g %.9g\n" % values for values in zip(x.tolist(), y.tolist(), z.tolist()))
    (folder / "in.dat").write_text(lines)
    subprocess.run([program], cwd=folder, input=f"{dx:.9g}\n{dy:.9g}\n".encode(), check=True,
                   stdout=subprocess.DEVNULL)
    return [line.split() for line in (folder / "statistics.dat").read_text().splitlines()[1:]]


def assert_figures_are(result, records, places):
    """Each sample at `places` has the figures of its record, float() of their text."""
    assert result.npts_win[places].tolist() == [int(record[6]) for record in records]
    for name, column in (("residual", 2), ("mean", 4), ("std_dev", 5)):
        expected = np.array([float(record[column]) for record in records])
        np.testing.assert_array_equal(getattr(result, name)[places], expected, err_msg=name)


@pytest.mark.parametrize("dx, shift_origin", [(50.0, False), (50.0, True), (150.0, True)])
def test_figures_are_those_of_the_console_run(program, tmp_path, dx, shift_origin):
    # dx = 50 leaves samples alone in their window, whose standard deviation is -nan.
    x, y, z = EXAMPLE.T
    fractions = []
    result = window_residuals.run(x, y, z, dx, dx, shift_origin=shift_origin, program=program,
                                  progress=fractions.append)
    records = console_figures(program, tmp_path / "console", (x - result.x0).astype(np.float32),
                              (y - result.y0).astype(np.float32), z.astype(np.float32), dx, dx)
    assert len(records) == x.size
    assert_figures_are(result, records, np.arange(x.size))
    assert np.isnan(result.std_dev).any() == (dx == 50.0)
    assert not result.left_out.any()
    assert (result.x0, result.y0) == ((402000.0, 7503000.0) if shift_origin else (0.0, 0.0))
    assert fractions[0] == 0.0 and fractions[-1] == 1.0 and fractions == sorted(fractions)


@pytest.mark.parametrize("x, x0", [
    ([0.5, 2.0], 1.0),                 # centre 1.25
    ([1.0, 2.0], 2.0),                 # 1.5: halves away from zero
    ([-3.0, -2.0], -3.0),              # -2.5
    ([401000.2, 401000.2], 401000.0),  # one point
])
def test_origin_is_the_whole_centre_of_the_extent(program, x, x0):
    result = window_residuals.run(x, [0.0, 0.0], [1.0, 2.0], 10.0, 10.0, program=program)
    assert result.x0 == x0 and result.y0 == 0.0


def test_left_out_samples_and_samples_without_a_record_keep_their_places(program):
    x, y, z = (column[:30].copy() for column in EXAMPLE.T)
    extra_x = [401500.0, 401500.0, np.inf, 401500.0, 401500.0, 7500000.0]
    extra_y = [7503000.0, 7503000.0, 7503000.0, np.nan, 7503000.0, 7503000.0]
    extra_z = [np.nan, -9999.0, 500.0, 500.0, 1e39, 500.0]  # 1e39 is beyond single precision
    places = [3, 7, 12, 20, 25, 29]
    x, y, z = (np.insert(column, places, extra) for column, extra in
               ((x, extra_x), (y, extra_y), (z, extra_z)))
    inserted = np.zeros(x.size, dtype=bool)
    inserted[np.array(places) + np.arange(len(places))] = True
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", PrecisionNote)  # 7,500,000 is held in steps of 0.5
        # dx = 0.25 leaves 7,500,000 with an empty window (both bounds round to it), and each
        # sample of the survey alone in its own.
        result = window_residuals.run(x, y, z, 0.25, 150.0, shift_origin=False, nodata=-9999.0,
                                      program=program)
        alone = window_residuals.run(x[~inserted], y[~inserted], z[~inserted], 0.25, 150.0,
                                     shift_origin=False, program=program)
    assert result.left_out.tolist() == (inserted & (x != 7500000.0)).tolist()
    no_record = inserted & ~result.left_out
    assert result.npts_win[inserted].tolist() == [0] * len(places)
    for name in ("mean", "std_dev", "residual"):
        assert np.isnan(getattr(result, name)[inserted]).all()
        np.testing.assert_array_equal(getattr(result, name)[~inserted], getattr(alone, name))
    np.testing.assert_array_equal(result.npts_win[~inserted], alone.npts_win)
    assert no_record.sum() == 1 and (alone.npts_win >= 1).all()


def test_no_sample_kept_gives_nan_without_running_the_program(temporary_folders):
    result = window_residuals.run([np.nan, 1.0], [1.0, 2.0], [3.0, np.nan], 1.0, 1.0,
                                  program="/nonexistent/window-residuals")
    assert result.left_out.tolist() == [True, True] and result.npts_win.tolist() == [0, 0]
    assert np.isnan(result.mean).all() and not any(temporary_folders.iterdir())


@pytest.mark.parametrize("dx, message", [
    (0.0, "The window size dx must be greater than zero"),
    (-1.0, "The window size dx must be greater than zero"),
    (1e-30, "No sample lies inside any window"),  # narrower than the steps of single precision
])
def test_failure_raises_with_the_programs_message_and_leaves_nothing(program, temporary_folders,
                                                                     dx, message):
    x, y, z = EXAMPLE.T
    with pytest.raises(ProgramError) as failure:
        window_residuals.run(x, y, z, dx, 150.0, shift_origin=False, program=program)
    assert failure.value.message == message and str(failure.value) == message
    assert failure.value.status == 1
    assert not any(temporary_folders.iterdir())


def fake_program(tmp_path, body):
    """A program of our own in place of window-residuals, as a list of arguments."""
    script = tmp_path / "fake_program.py"
    script.write_text(textwrap.dedent(body))
    return [sys.executable, str(script)]


@pytest.mark.parametrize("change", ["drop the last record", "move the first record's x"])
def test_records_that_disagree_with_the_samples_raise(program, tmp_path, temporary_folders, change):
    x, y, z = (column[:20] for column in EXAMPLE.T)
    records = console_figures(program, tmp_path / "console", x.astype(np.float32),
                              y.astype(np.float32), z.astype(np.float32), 150.0, 150.0)
    if change == "drop the last record":
        records = records[:-1]
    else:
        records[0][0] = "%.4f" % (float(records[0][0]) + 0.001)
    text = "Data in columns: xi yi zi-means zi mean std.dev npts_win" + "".join(
        "\n" + " ".join(record) for record in records)
    (tmp_path / "statistics.txt").write_text(text)
    fake = fake_program(tmp_path, f"""
        import shutil, sys
        sys.stdin.read()
        shutil.copy({str(tmp_path / "statistics.txt")!r}, "statistics.dat")
        print("Enter the window size dx: Enter the window size dy: End of program", end="")
    """)
    with pytest.raises(RecordsDisagree):
        window_residuals.run(x, y, z, 150.0, 150.0, shift_origin=False, program=fake)
    assert not any(temporary_folders.iterdir())


@pytest.mark.parametrize("way_out", ["cancel", "KeyboardInterrupt"])
def test_cancel_or_interrupt_ends_the_program_and_leaves_nothing(tmp_path, temporary_folders, way_out):
    started = tmp_path / "started"
    slow = fake_program(tmp_path, f"""
        import os, time
        open({str(started)!r}, "w").write(str(os.getpid()))
        time.sleep(60)
    """)
    asked = []

    def is_cancelled():
        asked.append(True)
        if not started.exists():
            return False
        if way_out == "KeyboardInterrupt":
            raise KeyboardInterrupt
        return True

    x, y, z = EXAMPLE.T
    with pytest.raises(Cancelled if way_out == "cancel" else KeyboardInterrupt):
        window_residuals.run(x, y, z, 150.0, 150.0, program=slow, is_cancelled=is_cancelled)
    pid = int(started.read_text())
    with pytest.raises(ProcessLookupError):
        os.kill(pid, 0)  # ended and waited for: not even a zombie is left
    assert not any(temporary_folders.iterdir())


def test_precision_note_is_a_warning(program):
    x, y, z = EXAMPLE.T
    with pytest.warns(PrecisionNote, match=r"^Note: y is held in steps of 0\.5 \(single precision\)"):
        window_residuals.run(x, y, z, 15.0, 15.0, shift_origin=False, program=program)
    with warnings.catch_warnings():
        warnings.simplefilter("error", PrecisionNote)
        window_residuals.run(x, y, z, 15.0, 15.0, program=program)  # the origin subtracted


def test_windows_program_under_wine_gives_the_same_figures(program, windows_program):
    x, y, z = EXAMPLE.T
    for dx in (50.0, 150.0):
        on_linux = window_residuals.run(x, y, z, dx, dx, program=program)
        on_windows = window_residuals.run(x, y, z, dx, dx, program=windows_program)
        for name in ("npts_win", "mean", "std_dev", "residual"):
            np.testing.assert_array_equal(getattr(on_windows, name), getattr(on_linux, name))


def test_pandas_frame_gets_the_four_columns(program):
    pandas = import_or_skip_or_fail("pandas", "pandas (Debian: python3-pandas)")
    frame = pandas.DataFrame({"east": EXAMPLE[:, 0], "north": EXAMPLE[:, 1],
                              "height": pandas.array(EXAMPLE[:, 2], dtype="Float64")})
    frame.loc[5, "height"] = None
    joined = window_residuals.add_columns(frame, 150.0, 150.0, x="east", y="north", z="height",
                                          program=program)
    z = EXAMPLE[:, 2].copy()
    z[5] = np.nan
    result = window_residuals.run(EXAMPLE[:, 0], EXAMPLE[:, 1], z, 150.0, 150.0, program=program)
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


def test_the_readmes_example_prints_what_the_readme_says(program, tmp_path):
    readme = (SOURCE / "README.md").read_text()
    section = readme[readme.index("## From Python"):]
    code = indented_block_after(section, "For the example survey, run in `examples/`:")
    printed = indented_block_after(section, "which prints:")
    folder = tmp_path / "examples"
    folder.mkdir()
    (folder / "in.dat").write_bytes((SOURCE / "examples" / "in.dat").read_bytes())
    (tmp_path / "bin").mkdir()
    (tmp_path / "bin" / "window-residuals").symlink_to(program)
    environment = dict(os.environ, PYTHONPATH=str(SOURCE / "python"),
                       PATH=f"{tmp_path / 'bin'}{os.pathsep}{os.environ['PATH']}")
    ran = subprocess.run([sys.executable, "-c", code], cwd=folder, env=environment, check=True,
                         capture_output=True, text=True)
    assert ran.stdout == printed
