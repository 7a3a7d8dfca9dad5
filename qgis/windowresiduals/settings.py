"""Which window-residuals program the algorithm runs: a Processing setting, as QGIS's own providers have."""
import os
import shutil
from pathlib import Path

PROGRAM_SETTING = "WINDOW_RESIDUALS_PROGRAM"
FOLDER = Path(__file__).resolve().parent


def default_program():
    """The Windows program that comes with the plugin on Windows; window-residuals on PATH elsewhere."""
    bundled = FOLDER / "bin" / "window-residuals.exe"
    if os.name == "nt" and bundled.is_file():
        return str(bundled)
    return "window-residuals"


def default_setting():
    """The setting as it first stands: the bundled program on Windows, empty (the PATH's) elsewhere."""
    program = default_program()
    return program if os.path.isabs(program) else ""


def check_program(value):
    """Refuses a setting that names neither a file nor a program on PATH."""
    if value and not os.path.isfile(value) and shutil.which(value) is None:
        raise ValueError(f"No program {value}: give the path of window-residuals, or leave it empty")


def configured_program():
    """The program as Processing's settings give it, or the default where none is set."""
    from processing.core.ProcessingConfig import ProcessingConfig
    value = ProcessingConfig.getSetting(PROGRAM_SETTING)
    return value.strip() if isinstance(value, str) and value.strip() else default_program()
