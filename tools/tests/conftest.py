"""The map script's tests, as the package's: under CI a file that collects no test fails."""
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python" / "tests"))
from needs import pytest_sessionfinish  # noqa: E402,F401 (a hook, for every file here)
