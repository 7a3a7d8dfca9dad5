#!/usr/bin/env python3
"""Puts the QGIS plugin together: the plugin's files, its own copy of the window_residuals
package with the window-residuals libraries inside it, and the licence; as a folder or as the ZIP
that QGIS's "Install from ZIP" takes (one folder, windowresiduals/, inside).

Usage: make_plugin.py OUTPUT [--library libwindow_residuals.so] [--library window_residuals.dll]
OUTPUT ending in .zip makes the ZIP; otherwise the folder OUTPUT/windowresiduals.
"""
import argparse
import shutil
import zipfile
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[1]
PLUGIN = "windowresiduals"


def plugin_files(libraries=()):
    """(name inside the plugin, file) of everything the plugin holds."""
    files = [(path.name, path) for path in sorted((SOURCE / "qgis" / PLUGIN).iterdir())
             if path.is_file() and path.suffix in (".py", ".txt", ".png")]
    files += [(f"window_residuals/{path.name}", path)
              for path in sorted((SOURCE / "python" / "window_residuals").glob("*.py"))]
    files.append(("LICENSE", SOURCE / "LICENSE"))
    files += [(f"window_residuals/{Path(library).name}", Path(library)) for library in libraries]
    return files


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output")
    parser.add_argument("--library", action="append", default=[],
                        help="a window-residuals library to put in the package, by its own name")
    args = parser.parse_args()
    output = Path(args.output)
    files = plugin_files(args.library)
    if output.suffix == ".zip":
        output.parent.mkdir(parents=True, exist_ok=True)
        with zipfile.ZipFile(output, "w", zipfile.ZIP_DEFLATED) as archive:
            for name, path in files:
                # Fixed times, so that the same sources give the same ZIP.
                info = zipfile.ZipInfo(f"{PLUGIN}/{name}", date_time=(2020, 1, 1, 0, 0, 0))
                info.external_attr = 0o644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                archive.writestr(info, path.read_bytes())
    else:
        folder = output / PLUGIN
        if folder.exists():
            shutil.rmtree(folder)
        for name, path in files:
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(path, folder / name)
    print(output)


if __name__ == "__main__":
    main()
