"""Which window-residuals program the algorithm runs: a Processing setting, as QGIS's own providers have."""
import os
from pathlib import Path

PROGRAM_SETTING = "WINDOW_RESIDUALS_PROGRAM"
FOLDER = Path(__file__).resolve().parent


def default_program():
    """The Windows program that comes with the plugin on Windows; window-residuals on PATH elsewhere."""
    bundled = FOLDER / "bin" / "window-residuals.exe"
    if os.name == "nt" and bundled.is_file():
        return str(bundled)
    return "window-residuals"


def configured_program():
    """The program as Processing's settings give it, or the default where none is set."""
    from processing.core.ProcessingConfig import ProcessingConfig
    value = ProcessingConfig.getSetting(PROGRAM_SETTING)
    return value.strip() if isinstance(value, str) and value.strip() else default_program()
