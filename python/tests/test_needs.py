"""A test that cannot run for want of something, in a pytest run of a small file of its own: skipped
and saying what it wants, or under CI failed; a file that collects no test fails under CI alone."""
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent

WANTS_AT_THE_TOP = """
    from needs import import_or_skip_or_fail
    import_or_skip_or_fail("no_module_of_this_name", "a module that no machine has")
    def test_one():
        pass
"""
WANTS_IN_THE_TEST = """
    from needs import skip_or_fail_for_want_of
    def test_one():
        skip_or_fail_for_want_of("a right that no machine has")
"""
SKIPS_WHOLE = """
    import pytest
    pytest.importorskip("no_module_of_this_name")
    def test_one():
        pass
"""


MODULE_WANTED = "a module that no machine has: No module named 'no_module_of_this_name'"


@pytest.mark.parametrize("source, ci, status, line", [
    # pytest's status for no test collected, which CTest counts as skipped
    (WANTS_AT_THE_TOP, None, 5, f"not run for want of {MODULE_WANTED}"),
    (WANTS_AT_THE_TOP, "false", 5, f"not run for want of {MODULE_WANTED}"),
    # an error while collecting the file
    (WANTS_AT_THE_TOP, "true", 2, f"not run for want of {MODULE_WANTED}; under CI that fails"),
    (WANTS_IN_THE_TEST, None, 0, "not run for want of a right that no machine has"),
    (WANTS_IN_THE_TEST, "true", 1, "not run for want of a right that no machine has; under CI that fails"),
    # a skip without the helper: the file collects nothing
    (SKIPS_WHOLE, None, 5, "could not import 'no_module_of_this_name'"),
    (SKIPS_WHOLE, "1", 1, "no test collected from {file}; under CI that fails"),
])
def test_want_skips_or_under_ci_fails_naming_it(tmp_path, source, ci, status, line):
    test_file = tmp_path / "test_wanting.py"
    test_file.write_text(textwrap.dedent(source))
    environment = {name: value for name, value in os.environ.items() if name != "CI"}
    environment["PYTHONPATH"] = str(TESTS)
    if ci is not None:
        environment["CI"] = ci
    done = subprocess.run([sys.executable, "-m", "pytest", "-q", "-rs", "-p", "no:cacheprovider", "-p", "needs",
                           str(test_file)], cwd=tmp_path, env=environment, capture_output=True, text=True,
                          check=False)
    assert done.returncode == status, done.stdout + done.stderr
    assert line.format(file=test_file) in done.stdout, done.stdout
