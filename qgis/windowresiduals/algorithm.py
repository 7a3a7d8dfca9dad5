"""The Processing algorithm windowresiduals:residuals: a point layer's window residuals, found by
window_residuals.run() with the library inside the plugin."""
import gc
import math
import warnings
from array import array
from contextlib import contextmanager
from itertools import islice

from qgis.core import (
    NULL,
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
    QgsWkbTypes,
)
from qgis.PyQt.QtCore import QCoreApplication, QVariant

from . import settings, style
from .window_residuals import Cancelled, PrecisionNote, ProgramError, run

FIGURES = (("npts_win", QVariant.Int), ("mean", QVariant.Double), ("std_dev", QVariant.Double),
           ("residual", QVariant.Double))
# Where each part takes the progress bar: reading the features, the windows, writing the output.
_READ, _RUN = 25.0, 40.0
_BATCH = 20000  # features read, and written, between two looks at the progress and the cancel


def _single_point(shape):
    """The x and y of a point or of a collection of one point; NaN for no geometry and for any other."""
    try:
        if shape.numGeometries() != 1:
            return math.nan, math.nan
        shape = shape.geometryN(0)
    except AttributeError:  # not a collection
        pass
    try:
        return shape.x(), shape.y()
    except AttributeError:
        return math.nan, math.nan


def _number(value):
    """An attribute as a float, NaN for NULL and for what is not a number."""
    if value is None or value == NULL:
        return math.nan
    try:
        return float(value)
    except (TypeError, ValueError):
        return math.nan


def _numbers(values):
    """The z attributes as a float array: NaN for NULL."""
    import numpy as np
    try:
        return np.array(values, dtype=np.float64)
    except (TypeError, ValueError):  # a NULL among them
        return np.array([_number(value) for value in values], dtype=np.float64)


def _nulls_for_nan(figure):
    """A figure's values as a list, None (NULL) where not-a-number."""
    import numpy as np
    values = figure.astype(object)
    values[np.isnan(figure)] = None
    return values.tolist()


@contextmanager
def _no_collection():
    """Python's cyclic collector held off while the features' wrappers are made and kept: each of its
    passes would walk all those kept so far (10^6 features read in 3.6 s with it, 2.4 s without)."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


class ResidualsAlgorithm(QgsProcessingAlgorithm):
    INPUT, Z_FIELD, NODATA, DX, DY, SHIFT_ORIGIN, OUTPUT = (
        "INPUT", "Z_FIELD", "NODATA", "DX", "DY", "SHIFT_ORIGIN", "OUTPUT")

    def __init__(self):
        super().__init__()
        self.output_id = None
        self.limit = None
        self.residual_field = None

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
            "DX and DY have no default and must be greater than zero; z is a numeric field, by default "
            "the one named z. A point whose window holds nothing gets npts_win 0; a feature without "
            "exactly one point, or whose z is NULL, not finite or the nodata value, is left out: all "
            "four fields NULL. Subtracting a common origin holds the coordinates near it finely; no "
            "origin changes that a point exactly on a window's edge in decimal falls on either side of "
            "it by rounding, so choose DX between multiples of a grid's spacing. The windows are found "
            "by the window-residuals library inside the plugin (Processing settings: "
            "WINDOW_RESIDUALS_LIBRARY names another).")

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(QgsProcessingParameterFeatureSource(
            self.INPUT, self.tr("Point layer"), [QgsProcessing.TypeVectorPoint]))
        # Optional only so that its default holds where no value is given: QGIS 3.22 asks a value of
        # every other field parameter, default or not.
        self.addParameter(QgsProcessingParameterField(
            self.Z_FIELD, self.tr("z field (by default the one named z)"), defaultValue="z",
            parentLayerParameterName=self.INPUT, type=QgsProcessingParameterField.Numeric, optional=True))
        self.addParameter(QgsProcessingParameterNumber(
            self.NODATA, self.tr("z value that means no data"), QgsProcessingParameterNumber.Double,
            optional=True))
        for name, text in ((self.DX, "Half-width of the window along x (dx)"),
                           (self.DY, "Half-height of the window along y (dy)")):
            self.addParameter(QgsProcessingParameterDistance(
                name, self.tr(text), parentParameterName=self.INPUT, minValue=0.0))
        self.addParameter(QgsProcessingParameterBoolean(
            self.SHIFT_ORIGIN, self.tr("Subtract a common origin first (coordinates near it are held finely)"),
            defaultValue=True))
        self.addParameter(QgsProcessingParameterFeatureSink(
            self.OUTPUT, self.tr("Window residuals"), QgsProcessing.TypeVectorPoint))

    def _z_index(self, fields, name):
        """The index of the z field: a numeric field of the layer, else the algorithm's error."""
        numeric = ", ".join(field.name() for field in fields if field.isNumeric()) or "none"
        index = fields.lookupField(name) if name else -1
        if index < 0:
            raise QgsProcessingException(self.tr(
                "The layer has no field {}: Z_FIELD must name one of its numeric fields ({})").format(
                    name or "named z", numeric))
        field = fields.at(index)
        if not field.isNumeric():
            raise QgsProcessingException(self.tr(
                "The field {} holds {} values, not numbers: Z_FIELD must name one of the layer's numeric "
                "fields ({})").format(field.name(), field.typeName(), numeric))
        return index

    @contextmanager
    def _library_errors(self):
        """The package's and the library's failures as the algorithm's error, with their message."""
        try:
            yield
        except ProgramError as failure:
            raise QgsProcessingException(failure.message) from None
        except settings.LibraryMissing as missing:
            raise QgsProcessingException(str(missing)) from None
        except OSError as unusable:  # no file there, or one this system cannot load
            raise QgsProcessingException(self.tr("{} (Processing setting {})").format(
                unusable, settings.LIBRARY_SETTING)) from None

    def _library_and_window_sizes(self, parameters, context):
        """The library to load, and DX and DY, judged by it before any feature is read."""
        import numpy as np
        dx = self.parameterAsDouble(parameters, self.DX, context)
        dy = self.parameterAsDouble(parameters, self.DY, context)
        with self._library_errors():
            library = settings.library()
            nothing = np.empty(0)
            run(nothing, nothing, nothing, dx, dy, library=library)  # no samples: the window sizes alone
        return library, dx, dy

    def checkParameterValues(self, parameters, context):  # noqa: N802
        # The dialogue shows 0 for DX and DY until they are given: it says so before anything runs.
        ok, message = super().checkParameterValues(parameters, context)
        if ok:
            try:
                self._library_and_window_sizes(parameters, context)
            except QgsProcessingException as refused:
                return False, str(refused)
        return ok, message

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        import numpy as np

        source = self.parameterAsSource(parameters, self.INPUT, context)
        if source is None:
            raise QgsProcessingException(self.invalidSourceError(parameters, self.INPUT))
        if QgsWkbTypes.geometryType(source.wkbType()) != QgsWkbTypes.PointGeometry:
            raise QgsProcessingException(self.tr(
                "Window residuals takes a layer of points or multi-points; this one is of type {}").format(
                    QgsWkbTypes.displayString(source.wkbType())))
        z_index = self._z_index(source.fields(), self.parameterAsString(parameters, self.Z_FIELD, context))
        nodata = None
        if parameters.get(self.NODATA) is not None:
            nodata = self.parameterAsDouble(parameters, self.NODATA, context)
        shift_origin = self.parameterAsBoolean(parameters, self.SHIFT_ORIGIN, context)
        library, dx, dy = self._library_and_window_sizes(parameters, context)

        # Every feature, read once and kept whole, with its point and z; a feature without exactly
        # one point lies at not-a-number, which run() leaves out.
        total = source.featureCount()  # -1 where the source cannot tell
        multi = QgsWkbTypes.isMultiType(source.wkbType())
        features, x, y, z = [], array("d"), array("d"), []
        iterator = source.getFeatures()
        with _no_collection():
            while True:
                batch = list(islice(iterator, _BATCH))
                if not batch:
                    break
                features += batch
                shapes = [feature.geometry().constGet() for feature in batch]
                try:
                    if multi:
                        raise AttributeError
                    batch_x, batch_y = [shape.x() for shape in shapes], [shape.y() for shape in shapes]
                except AttributeError:  # a multi-point, no geometry or another: each shape by itself
                    batch_x, batch_y = zip(*[_single_point(shape) for shape in shapes])
                x.extend(batch_x)
                y.extend(batch_y)
                z += [feature[z_index] for feature in batch]
                if feedback.isCanceled():
                    return {}
                if total > 0:
                    feedback.setProgress(_READ * min(len(features) / total, 1.0))
        del iterator, batch

        try:
            with self._library_errors(), warnings.catch_warnings(record=True) as notes:
                warnings.simplefilter("always", PrecisionNote)
                result = run(np.frombuffer(x), np.frombuffer(y), _numbers(z), dx, dy, shift_origin=shift_origin,
                             nodata=nodata, library=library,
                             progress=lambda done: feedback.setProgress(_READ + (_RUN - _READ) * done),
                             is_cancelled=feedback.isCanceled)
        except Cancelled:
            return {}
        del x, y, z
        for note in notes:
            if issubclass(note.category, PrecisionNote):
                feedback.pushWarning(str(note.message))
        left_out = int(np.count_nonzero(result.left_out))
        if left_out:
            feedback.pushInfo(self.tr("{} features left out: no point or no z").format(left_out))
        if shift_origin:
            feedback.pushInfo(self.tr("Origin subtracted before the run: x0 = {}, y0 = {}").format(
                result.x0, result.y0))

        # The output is made only now, so that a failure or a cancel before leaves none. Its fields
        # are the input's and the four figures, renamed where the input has one of their names.
        added = QgsFields()
        for name, kind in FIGURES:
            added.append(QgsField(name, kind))
        fields = QgsProcessingUtils.combineFields(source.fields(), added)
        self.residual_field = fields.at(fields.count() - 1).name()
        sink, self.output_id = self.parameterAsSink(parameters, self.OUTPUT, context, fields,
                                                    source.wkbType(), source.sourceCrs())
        if sink is None:
            raise QgsProcessingException(self.invalidSinkError(parameters, self.OUTPUT))
        first, width = source.fields().count(), fields.count()
        at_count, at_mean, at_std_dev, at_residual = range(first, first + 4)
        npts_win = np.where(result.left_out, -1, result.npts_win).tolist()
        mean, std_dev, residual = (_nulls_for_nan(figure)
                                   for figure in (result.mean, result.std_dev, result.residual))
        for start in range(0, len(features), _BATCH):
            stop = start + _BATCH
            batch = features[start:stop]
            for feature, count, window_mean, window_std_dev, window_residual in zip(
                    batch, npts_win[start:stop], mean[start:stop], std_dev[start:stop], residual[start:stop]):
                feature.resizeAttributes(width)  # the four figures NULL, until set
                if count >= 0:
                    feature[at_count] = count
                    feature[at_mean] = window_mean
                    feature[at_std_dev] = window_std_dev
                    feature[at_residual] = window_residual
            if not sink.addFeatures(batch, QgsFeatureSink.FastInsert):
                raise QgsProcessingException(self.writeFeatureError(sink, parameters, self.OUTPUT))
            if feedback.isCanceled():
                return {}
            feedback.setProgress(_RUN + (100.0 - _RUN) * (start + len(batch)) / len(features))
        self.limit = style.symmetric_limit(result.residual)
        return {self.OUTPUT: self.output_id}

    def postProcessAlgorithm(self, context, feedback):  # noqa: N802
        if self.output_id is None:
            return {}
        layer = QgsProcessingUtils.mapLayerFromString(self.output_id, context)
        if layer is not None:
            style.apply(layer, self.residual_field, self.limit, feedback)
        return {self.OUTPUT: self.output_id}
