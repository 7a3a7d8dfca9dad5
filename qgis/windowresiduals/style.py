"""The residual map's style: a diverging ramp, symmetric about zero, that spikes stand out on."""
from qgis.core import (
    QgsGraduatedSymbolRenderer,
    QgsRendererRange,
    QgsStyle,
    QgsSymbol,
)

CLASSES = 10  # even, so that zero is a class edge


def symmetric_limit(residual):
    """The 99th percentile of the finite |residual|: the colours reach from -limit to +limit."""
    import numpy as np

    finite = np.abs(residual[np.isfinite(residual)])
    if finite.size == 0:
        return None
    return float(np.percentile(finite, 99)) or float(finite.max()) or 1.0


def renderer(geometry_type, field, limit):
    """A graduated renderer on the residual field: RdBu inverted (red above the window mean, blue
    below), in equal classes from -limit to +limit; the outer classes also take what lies beyond."""
    ramp = QgsStyle.defaultStyle().colorRamp("RdBu")
    ramp.invert()
    step = 2.0 * limit / CLASSES
    ranges = []
    for k in range(CLASSES):
        lower, upper = -limit + k * step, -limit + (k + 1) * step
        symbol = QgsSymbol.defaultSymbol(geometry_type)
        symbol.setColor(ramp.color(k / (CLASSES - 1)))
        label = f"{lower:.4g} to {upper:.4g}"
        if k == 0:
            lower, label = -1e308, f"below {upper:.4g}"
        elif k == CLASSES - 1:
            upper, label = 1e308, f"above {lower:.4g}"
        ranges.append(QgsRendererRange(lower, upper, symbol, label))
    graduated = QgsGraduatedSymbolRenderer(field, ranges)
    graduated.setSourceColorRamp(ramp)
    return graduated


def apply(layer, field, limit, feedback=None):
    """Gives the output layer the residual style on its residual field, where it is a layer of
    points that has that field; in a GeoPackage the style is also saved as the layer's default.
    A table without geometry (a CSV) has no style to take."""
    if limit is None or not layer.isSpatial() or layer.fields().lookupField(field) < 0:
        return
    layer.setRenderer(renderer(layer.geometryType(), field, limit))
    layer.triggerRepaint()
    if layer.providerType() == "ogr" and layer.dataProvider().storageType() == "GPKG":
        message = layer.saveStyleToDatabase("residuals", "Window residuals, symmetric about zero",
                                            True, "")
        if message and feedback is not None:
            feedback.reportError(f"The style could not be saved in the GeoPackage: {message}")
