"""The Processing algorithm windowresiduals:residuals: a point layer's window residuals."""
import math
import warnings

from qgis.core import (
    NULL,
    QgsFeature,
    QgsFeatureRequest,
    QgsFeatureSink,
    QgsField,
    QgsFields,
    QgsProcessing,
    QgsProcessingAlgorithm,
    QgsProcessingException,
    QgsProcessingParameterBoolean,
    QgsProcessingParameterDistance,
    QgsProcessingParameterFeatureSink,
    QgsProcessingParameterFeatureSource,
    QgsProcessingParameterField,
    QgsProcessingParameterNumber,
    QgsProcessingUtils,
)
from qgis.PyQt.QtCore import QCoreApplication, QVariant

from . import style
from .settings import configured_program
from .window_residuals import Cancelled, PrecisionNote, ProgramError, run

FIGURES = (("npts_win", QVariant.Int), ("mean", QVariant.Double), ("std_dev", QVariant.Double),
           ("residual", QVariant.Double))
# Where each part takes the progress bar: reading the features, the run, writing the output.
_READ, _RUN = 10.0, 80.0


def _point(geometry):
    """The x and y of a geometry of one point, or None for no, an empty or a multi-part geometry."""
    if geometry is None or geometry.isNull() or geometry.isEmpty():
        return None
    shape = geometry.constGet()
    if geometry.isMultipart():
        if shape.numGeometries() != 1:
            return None
        shape = shape.geometryN(0)
    if not hasattr(shape, "x"):
        return None
    return shape.x(), shape.y()


def _number(value):
    """An attribute as a float, NaN for NULL and for what is not a number."""
    if value is None or value == NULL:
        return math.nan
    try:
        return float(value)
    except (TypeError, ValueError):
        return math.nan


class ResidualsAlgorithm(QgsProcessingAlgorithm):
    INPUT, Z_FIELD, NODATA, DX, DY, SHIFT_ORIGIN, OUTPUT = (
        "INPUT", "Z_FIELD", "NODATA", "DX", "DY", "SHIFT_ORIGIN", "OUTPUT")

    def __init__(self):
        super().__init__()
        self.output_id = None
        self.limit = None

    def tr(self, text):
        return QCoreApplication.translate("windowresiduals", text)

    def createInstance(self):  # noqa: N802
        return ResidualsAlgorithm()

    def name(self):
        return "residuals"

    def displayName(self):  # noqa: N802
        return self.tr("Window residuals")

    def shortHelpString(self):  # noqa: N802
        return self.tr(
            "For every point, the points strictly inside the rectangle reaching DX to either side "
            "along x and DY along y: their count (npts_win), the mean and sample standard "
            "deviation of their z (mean, std_dev), and the point's residual, its z minus that mean. "
            "A point whose window holds nothing gets npts_win 0; a point without a single point "
            "geometry, or whose z is NULL, not finite or the nodata value, is left out: all four "
            "fields NULL. Runs the window-residuals program (Processing settings: "
            "WINDOW_RESIDUALS_PROGRAM).")

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.INPUT, self.tr("Point layer"), [QgsProcessing.TypeVectorPoint]))
        self.addParameter(QgsProcessingParameterField(
            self.Z_FIELD, self.tr("z field"), parentLayerParameterName=self.INPUT,
            type=QgsProcessingParameterField.Numeric))
        self.addParameter(QgsProcessingParameterNumber(
            self.NODATA, self.tr("z value that means no data"), QgsProcessingParameterNumber.Double,
            optional=True))
        for name, text in ((self.DX, "Half-width of the window along x (dx)"),
                           (self.DY, "Half-height of the window along y (dy)")):
            self.addParameter(QgsProcessingParameterDistance(
                name, self.tr(text), parentParameterName=self.INPUT, minValue=0.0))
        self.addParameter(QgsProcessingParameterBoolean(
            self.SHIFT_ORIGIN, self.tr("Subtract a common origin first (keeps coordinates exact)"),
            defaultValue=True))
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.OUTPUT, self.tr("Window residuals"), QgsProcessing.TypeVectorPoint))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        import numpy as np

        source = self.parameterAsSource(parameters, self.INPUT, context)
        if source is None:
            raise QgsProcessingException(self.invalidSourceError(parameters, self.INPUT))
        z_field = self.parameterAsString(parameters, self.Z_FIELD, context)
        z_index = source.fields().lookupField(z_field)
        nodata = None
        if parameters.get(self.NODATA) is not None:
            nodata = self.parameterAsDouble(parameters, self.NODATA, context)
        dx = self.parameterAsDouble(parameters, self.DX, context)
        dy = self.parameterAsDouble(parameters, self.DY, context)
        shift_origin = self.parameterAsBoolean(parameters, self.SHIFT_ORIGIN, context)

        # First the points and z of every feature, in the source's order.
        total = max(source.featureCount(), 1)
        request = QgsFeatureRequest().setSubsetOfAttributes([z_index])
        ids, x, y, z = [], [], [], []
        for feature in source.getFeatures(request):
            if feedback.isCanceled():
                return {}
            point = _point(feature.geometry())
            ids.append(feature.id())
            x.append(point[0] if point else math.nan)
            y.append(point[1] if point else math.nan)
            z.append(_number(feature.attributes()[z_index]) if point else math.nan)
            if len(ids) % 10000 == 0:
                feedback.setProgress(_READ * len(ids) / total)
        try:
            with warnings.catch_warnings(record=True) as notes:
                warnings.simplefilter("always", PrecisionNote)
                result = run(np.array(x), np.array(y), np.array(z), dx, dy, shift_origin=shift_origin,
                             nodata=nodata, program=configured_program(),
                             progress=lambda done: feedback.setProgress(_READ + (_RUN - _READ) * done),
                             is_cancelled=feedback.isCanceled)
            for note in notes:
                if issubclass(note.category, PrecisionNote):
                    feedback.pushWarning(str(note.message))
        except Cancelled:
            return {}
        except ProgramError as failure:
            raise QgsProcessingException(failure.message) from None
        except FileNotFoundError as missing:
            raise QgsProcessingException(str(missing)) from None
        left_out = int(result.left_out.sum())
        if left_out:
            feedback.pushInfo(self.tr("{} features left out: no point or no z").format(left_out))
        if shift_origin:
            feedback.pushInfo(self.tr("Origin subtracted before the run: x0 = {}, y0 = {}").format(
                result.x0, result.y0))

        # Then every feature again, with its figures; the output is made only now, so that a
        # failure or a cancel leaves none.
        added = QgsFields()
        for name, kind in FIGURES:
            added.append(QgsField(name, kind))
        fields = QgsProcessingUtils.combineFields(source.fields(), added)
        sink, self.output_id = self.parameterAsSink(parameters, self.OUTPUT, context, fields,
                                                    source.wkbType(), source.sourceCrs())
        if sink is None:
            raise QgsProcessingException(self.invalidSinkError(parameters, self.OUTPUT))
        place = {feature_id: k for k, feature_id in enumerate(ids)}
        npts_win = result.npts_win.tolist()
        figures = [[None if math.isnan(value) else value for value in getattr(result, name).tolist()]
                   for name in ("mean", "std_dev", "residual")]
        left = result.left_out.tolist()
        for done, feature in enumerate(source.getFeatures(), start=1):
            if feedback.isCanceled():
                return {}
            k = place[feature.id()]
            row = [None] * 4 if left[k] else [npts_win[k]] + [column[k] for column in figures]
            output = QgsFeature(fields)
            output.setGeometry(feature.geometry())
            output.setAttributes(feature.attributes() + row)
            sink.addFeature(output, QgsFeatureSink.FastInsert)
            if done % 10000 == 0:
                feedback.setProgress(_RUN + (100.0 - _RUN) * done / total)
        self.limit = style.symmetric_limit(result.residual)
        return {self.OUTPUT: self.output_id}

    def postProcessAlgorithm(self, context, feedback):  # noqa: N802
        if self.output_id is None:
            return {}
        layer = QgsProcessingUtils.mapLayerFromString(self.output_id, context)
        if layer is not None:
            style.apply(layer, self.limit, feedback)
        return {self.OUTPUT: self.output_id}
