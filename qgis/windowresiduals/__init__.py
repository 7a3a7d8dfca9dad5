"""The window-residuals plugin: a Processing provider with the algorithm "Window residuals"."""


def classFactory(iface):  # noqa: N802 (the name QGIS calls)
    from .plugin import WindowResidualsPlugin
    return WindowResidualsPlugin(iface)
