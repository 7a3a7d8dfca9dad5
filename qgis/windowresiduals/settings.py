"""Which window-residuals library the algorithm loads: the one inside the plugin's own copy of the
package for Linux x86-64 and Windows x86-64, or the one a Processing setting names."""
import platform
import struct
import sys
from pathlib import Path

LIBRARY_SETTING = "WINDOW_RESIDUALS_LIBRARY"
FOLDER = Path(__file__).resolve().parent
PACKAGE = FOLDER / "window_residuals"

# The libraries the plugin holds, by system and processor; in a 64-bit process alone.
BUNDLED = {("linux", "x86_64"): "libwindow_residuals.so", ("win32", "amd64"): "window_residuals.dll"}


class LibraryMissing(Exception):
    """No library for this system: the plugin holds none, and the setting names none."""


def this_system():
    """(sys.platform, the processor in lower case), as BUNDLED names them; 'x64' and 'amd64' are one."""
    machine = platform.machine().lower()
    if sys.platform == "win32" and machine == "x86_64":
        machine = "amd64"
    return sys.platform, machine if struct.calcsize("P") == 8 else f"{machine} (32-bit Python)"


def bundled_library():
    """The library inside the plugin for this system, or None where it holds none."""
    name = BUNDLED.get(this_system())
    return None if name is None else PACKAGE / name


def check_library(value):
    """Refuses a setting that names no file."""
    if value and not Path(value.strip()).is_file():
        raise ValueError(f"No file {value.strip()}: give the path of the window-residuals library, or leave it empty")


def library(setting=None):
    """The library to load: the setting's where it names one, else the plugin's own for this system.
    `setting` is the setting's value; by default Processing's."""
    if setting is None:
        from processing.core.ProcessingConfig import ProcessingConfig
        setting = ProcessingConfig.getSetting(LIBRARY_SETTING)
    if isinstance(setting, str) and setting.strip():
        return setting.strip()
    bundled = bundled_library()
    if bundled is None:
        system, machine = this_system()
        raise LibraryMissing(
            f"The plugin holds the window-residuals library for Linux x86-64 and Windows x86-64 alone, not for "
            f"{system} {machine}: build window_residuals_shared for this system and give its path in the "
            f"Processing setting {LIBRARY_SETTING} (Settings > Options > Processing > Providers > Window residuals)")
    return str(bundled)
