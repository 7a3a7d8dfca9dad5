"""What the package's tests run: the package as built, with its library inside, the built program
that its figures are held against, and the Windows program under Wine if built."""
import os
import shutil
import sys
import tempfile
from pathlib import Path

import pytest

from needs import pytest_sessionfinish, skip_or_fail_for_want_of  # noqa: F401 (a hook, for every file here)

SOURCE = Path(__file__).resolve().parents[2]
# The package as the build puts it together, the shared library inside it, as CTest gives it.
PACKAGE = Path(os.environ.get("WINDOW_RESIDUALS_PYTHON_PACKAGE", SOURCE / "build" / "dev" / "python" / "window_residuals"))
sys.path.insert(0, str(PACKAGE.parent))


@pytest.fixture(scope="session")
def program():
    """The program built from this tree, as CTest gives it, else the dev build's."""
    path = Path(os.environ.get("WINDOW_RESIDUALS_PROGRAM", SOURCE / "build" / "dev" / "window-residuals"))
    if not path.is_file():
        pytest.fail(f"no program at {path}: build it, or give its path in WINDOW_RESIDUALS_PROGRAM")
    return str(path)


@pytest.fixture(scope="session")
def windows_program():
    """The Windows program and Wine, to run it with; skipped, or under CI failed, where either is missing."""
    exe = Path(os.environ.get("WINDOW_RESIDUALS_WINDOWS_PROGRAM",
                              SOURCE / "build" / "windows-program" / "window-residuals.exe"))
    wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
    wanted = []
    if not exe.is_file():
        wanted.append(f"the Windows program {exe} (the windows-program preset builds it)")
    if not os.access(wine, os.X_OK):
        wanted.append("Wine (Debian: wine64)")
    if wanted:
        skip_or_fail_for_want_of(" and ".join(wanted))
    os.environ.setdefault("WINEDEBUG", "-all")  # Wine's own messages off the error stream
    # Wine without the sanitizers' runtimes that a sanitized build preloads for the library.
    return ["env", "-u", "LD_PRELOAD", wine, str(exe)]


@pytest.fixture
def temporary_folders(tmp_path, monkeypatch):
    """The folder in which the runs make their temporary folders, to see that none is left."""
    folder = tmp_path / "temporary"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    return folder
