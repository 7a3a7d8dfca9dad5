"""What a test needs that a machine may lack: a package, a program, a right. Without CI such a test
is skipped and says what it wants; under CI, which must provide it all, it fails instead, and so
does a test file that collects no test. CI runs the tests with CI set, and not to "", "0" or "false"."""
import importlib
import os

import pytest


def under_ci():
    return os.environ.get("CI", "") not in ("", "0", "false")


def skip_or_fail_for_want_of(what):
    """Skips the test, or the whole file where called at its top, saying what it wants; under CI
    fails it."""
    if under_ci():
        pytest.fail(f"not run for want of {what}; under CI that fails", pytrace=False)
    pytest.skip(f"not run for want of {what}", allow_module_level=True)


def import_or_skip_or_fail(name, what):
    """The module `name`; where it cannot be imported, the test skipped or failed for want of `what`,
    with the reason that the import gave."""
    try:
        return importlib.import_module(name)
    except ImportError as error:
        reason = error
    skip_or_fail_for_want_of(f"{what}: {reason}")


def pytest_sessionfinish(session, exitstatus):
    """Under CI a run that collected no test fails, with a line that names what it was given; CTest
    counts pytest's own status for that as skipped."""
    if under_ci() and exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED:
        reporter = session.config.pluginmanager.get_plugin("terminalreporter")
        if reporter is not None:
            reporter.write_line(f"no test collected from {' '.join(session.config.args)}; under CI that fails")
        session.exitstatus = pytest.ExitCode.TESTS_FAILED
