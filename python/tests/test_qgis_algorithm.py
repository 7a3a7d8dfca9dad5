"""windowresiduals:residuals run through QGIS Processing in this process (python3-qgis), headless,
with the plugin put together as its ZIP holds it and the library just built inside."""
import math
import os
import re
import subprocess
import sys

import numpy as np
import pytest

from conftest import PACKAGE, SOURCE
from needs import import_or_skip_or_fail

qgis_core = import_or_skip_or_fail("qgis.core", "QGIS's Python bindings (Debian: qgis python3-qgis)")

EXAMPLE = np.loadtxt(SOURCE / "examples" / "in.dat")
FIGURES = ("npts_win", "mean", "std_dev", "residual")
ALGORITHM = "windowresiduals:residuals"


@pytest.fixture(scope="module")
def processing(tmp_path_factory):
    """Processing with the plugin as its ZIP holds it, the library of this build inside."""
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    plugins = tmp_path_factory.mktemp("plugins")
    subprocess.run([sys.executable, str(SOURCE / "qgis" / "make_plugin.py"), str(plugins),
                    "--library", str(PACKAGE / "libwindow_residuals.so")], check=True, stdout=subprocess.DEVNULL)
    sys.path[:0] = [str(plugins), "/usr/share/qgis/python/plugins"]
    application = qgis_core.QgsApplication([], False)
    application.initQgis()
    from processing.core.Processing import Processing
    Processing.initialize()
    from windowresiduals.provider import WindowResidualsProvider
    provider = WindowResidualsProvider()
    qgis_core.QgsApplication.processingRegistry().addProvider(provider)
    import processing as processing_module
    yield processing_module


@pytest.fixture
def library_setting(processing):
    """Sets the Processing setting WINDOW_RESIDUALS_LIBRARY for one test, and empties it after."""
    from processing.core.ProcessingConfig import ProcessingConfig
    yield lambda value: ProcessingConfig.setSettingValue("WINDOW_RESIDUALS_LIBRARY", value)
    ProcessingConfig.setSettingValue("WINDOW_RESIDUALS_LIBRARY", "")


def refusal(pattern):
    """The algorithm's error, a pattern: as the run raises it, or as the check of the parameters
    before the run words it (after Processing's own line)."""
    return f"^(Unable to execute algorithm\n)?{pattern}$"


def point_layer(points, fields="field=id:integer&field=z:double", kind="Point"):
    """A memory layer in EPSG:31983; points: (geometry or None, attributes after id) pairs."""
    layer = qgis_core.QgsVectorLayer(f"{kind}?crs=EPSG:31983&{fields}", "samples", "memory")
    features = []
    for k, (geometry, values) in enumerate(points):
        feature = qgis_core.QgsFeature(layer.fields())
        feature.setAttributes([k] + (list(values) if isinstance(values, tuple) else [values]))
        if geometry is not None:
            feature.setGeometry(geometry)
        features.append(feature)
    assert layer.dataProvider().addFeatures(features)
    return layer


def point(x, y):
    return qgis_core.QgsGeometry.fromPointXY(qgis_core.QgsPointXY(x, y))


def example_points(count=400):
    return [(point(x, y), float(z)) for x, y, z in EXAMPLE[:count]]


class Messages(qgis_core.QgsProcessingFeedback):
    """A feedback that keeps the log's lines, and its errors apart."""

    def __init__(self):
        super().__init__()
        self.lines, self.errors = [], []

    def pushInfo(self, info):  # noqa: N802
        self.lines.append(info)
        super().pushInfo(info)

    def pushWarning(self, warning):  # noqa: N802
        self.lines.append(warning)
        super().pushWarning(warning)

    def reportError(self, error, fatalError=False):  # noqa: N802, N803
        self.errors.append(error)
        super().reportError(error, fatalError)


def output_rows(layer_or_path):
    layer = layer_or_path
    if isinstance(layer_or_path, str):
        layer = qgis_core.QgsVectorLayer(layer_or_path, "output", "ogr")
    rows = [feature.attributes() for feature in layer.getFeatures()]
    names = [field.name() for field in layer.fields()]
    return names, rows


def figures(names, rows, fields=FIGURES):
    """The four figures of every output row, None for NULL."""
    places = [names.index(name) for name in fields]
    return [[None if row[p] == qgis_core.NULL else row[p] for p in places] for row in rows]


def expected_figures(x, y, z, dx, dy, **options):
    """run()'s figures of the samples, as the output holds them: None for NaN, all four for one left out."""
    import window_residuals
    result = window_residuals.run(np.array(x), np.array(y), np.array(z), dx, dy, **options)
    expected = []
    for k in range(len(x)):
        if result.left_out[k]:
            expected.append([None] * 4)
        else:
            expected.append([int(result.npts_win[k])] + [None if math.isnan(v) else float(v) for v in
                                                          (result.mean[k], result.std_dev[k], result.residual[k])])
    return expected


def test_missing_points_and_z_are_left_out_and_the_rest_has_the_runs_figures(processing, tmp_path):
    survey = example_points(120)
    multipoint = qgis_core.QgsGeometry.fromWkt("MultiPoint ((401500 7503000), (401600 7503100))")
    single_part = qgis_core.QgsGeometry.fromWkt("MultiPoint ((401200 7503200))")
    extra = {5: (point(401500, 7503000), None), 17: (point(401500, 7503000), math.nan),
             30: (point(401500, 7503000), -9999.0), 44: (None, 500.0), 61: (multipoint, 500.0),
             77: (qgis_core.QgsGeometry(), 500.0), 90: (single_part, 520.0)}
    for place in sorted(extra):
        survey.insert(place, extra[place])
    feedback = Messages()
    outcome = processing.run(ALGORITHM, {
        "INPUT": point_layer(survey, kind="MultiPoint"), "Z_FIELD": "z", "NODATA": -9999.0, "DX": 150.0,
        "DY": 100.0, "SHIFT_ORIGIN": True, "OUTPUT": str(tmp_path / "residuals.gpkg")}, feedback=feedback)
    names, rows = output_rows(outcome["OUTPUT"])
    assert names == ["fid", "id", "z"] + list(FIGURES)
    assert [row[1] for row in rows] == list(range(len(survey)))
    assert "6 features left out: no point or no z" in feedback.lines

    xy = [(math.nan, math.nan) if place in (44, 61, 77) else
          ((401200.0, 7503200.0) if place == 90 else
           (geometry.asPoint().x(), geometry.asPoint().y())) for place, (geometry, _) in enumerate(survey)]
    z = [math.nan if value is None else value for _, value in survey]
    expected = expected_figures([p[0] for p in xy], [p[1] for p in xy], z, 150.0, 100.0, nodata=-9999.0)
    assert figures(names, rows) == expected
    assert [figures(names, rows)[place] for place in (5, 17, 30, 44, 61, 77)] == [[None] * 4] * 6
    assert figures(names, rows)[90][0] >= 1  # a multi-point of one part is that point
    assert not feedback.errors


def test_only_the_selected_features(processing):
    layer = point_layer(example_points())
    qgis_core.QgsProject.instance().addMapLayer(layer)
    chosen = [feature.id() for feature in layer.getFeatures() if feature["id"] % 3 == 0]
    layer.selectByIds(chosen)
    outcome = processing.run(ALGORITHM, {
        "INPUT": qgis_core.QgsProcessingFeatureSourceDefinition(layer.id(), selectedFeaturesOnly=True),
        "Z_FIELD": "z", "DX": 150.0, "DY": 150.0, "SHIFT_ORIGIN": False, "OUTPUT": "TEMPORARY_OUTPUT"})
    names, rows = output_rows(outcome["OUTPUT"])
    ids = [row[0] for row in rows]
    assert sorted(ids) == list(range(0, 400, 3))
    x, y, z = EXAMPLE[ids].T  # in the order the source gives them, as the run takes them
    assert figures(names, rows) == expected_figures(x, y, z, 150.0, 150.0, shift_origin=False)
    qgis_core.QgsProject.instance().removeMapLayer(layer)


def test_z_is_the_field_named_z_unless_another_is_named(processing):
    # id, a number too, comes first; with Z_FIELD elev, z is just another field.
    points = [(point(x, y), (float(z), float(3.0 * z))) for x, y, z in EXAMPLE[:200]]
    fields = "field=id:integer&field=z:double&field=elev:double"
    x, y, z = EXAMPLE[:200].T
    for z_field, values in ((None, z), ("elev", 3.0 * z)):
        parameters = {"INPUT": point_layer(points, fields), "DX": 150.0, "DY": 150.0, "OUTPUT": "TEMPORARY_OUTPUT"}
        if z_field is not None:
            parameters["Z_FIELD"] = z_field
        names, rows = output_rows(processing.run(ALGORITHM, parameters)["OUTPUT"])
        assert figures(names, rows) == expected_figures(x, y, values, 150.0, 150.0)


@pytest.mark.parametrize("fields, changes, message", [
    # column: the layer's fields (after id), the parameters changed, the error
    ("field=z:double", {"Z_FIELD": "nope"},
     "The layer has no field nope: Z_FIELD must name one of its numeric fields (id, z)"),
    ("field=elev:double", {},
     "The layer has no field z: Z_FIELD must name one of its numeric fields (id, elev)"),
    ("field=z:string", {},
     "The field z holds string values, not numbers: Z_FIELD must name one of the layer's numeric fields (id)"),
    ("field=z:double", {"DX": 0.0}, "The window size dx must be greater than zero"),
    ("field=z:double", {"DY": 0.0}, "The window size dy must be greater than zero"),
    ("field=z:double", {"DX": 1e-50}, "The window size dx must be greater than zero"),  # 0 in single precision
    ("field=z:double", {"DX": 1e-30}, "No sample lies inside any window"),
])
def test_parameters_that_make_no_windows_are_refused_before_any_output(processing, tmp_path, fields, changes,
                                                                       message):
    values = [(geometry, z if "string" not in fields else str(z)) for geometry, z in example_points(50)]
    parameters = {"INPUT": point_layer(values, f"field=id:integer&{fields}"), "DX": 150.0, "DY": 150.0,
                  "OUTPUT": str(tmp_path / "residuals.gpkg"), **changes}
    with pytest.raises(qgis_core.QgsProcessingException, match=refusal(re.escape(message))):
        processing.run(ALGORITHM, parameters)
    assert not (tmp_path / "residuals.gpkg").exists()


@pytest.mark.parametrize("missing", ["DX", "DY"])
def test_window_sizes_have_no_default(processing, missing):
    parameters = {"INPUT": point_layer(example_points(10)), "DX": 150.0, "DY": 150.0, "OUTPUT": "TEMPORARY_OUTPUT"}
    del parameters[missing]
    with pytest.raises(qgis_core.QgsProcessingException, match=missing):
        processing.run(ALGORITHM, parameters)


@pytest.mark.parametrize("kind, geometry, described", [
    ("LineString", "LineString (401000 7503000, 401100 7503100)", "LineString"),
    ("Polygon", "Polygon ((401000 7503000, 401100 7503000, 401100 7503100, 401000 7503000))", "Polygon"),
    ("None", None, "NoGeometry"),
])
def test_a_layer_of_other_geometries_than_points_is_refused(processing, kind, geometry, described):
    shape = None if geometry is None else qgis_core.QgsGeometry.fromWkt(geometry)
    layer = point_layer([(shape, 500.0), (shape, 510.0)], kind=kind)
    with pytest.raises(qgis_core.QgsProcessingException,
                       match=f"^Window residuals takes a layer of points or multi-points; this one is of type "
                             f"{described}$"):
        processing.run(ALGORITHM, {"INPUT": layer, "DX": 150.0, "DY": 150.0, "OUTPUT": "TEMPORARY_OUTPUT"})


def test_cancel_while_the_features_are_read_leaves_no_output(processing, tmp_path):
    feedback = qgis_core.QgsProcessingFeedback()
    feedback.progressChanged.connect(lambda _: feedback.cancel())  # at the first batch read
    survey = [(point(401000.0 + k % 300, 7503000.0 + k // 300), float(k % 7)) for k in range(45000)]
    outcome = processing.run(ALGORITHM, {"INPUT": point_layer(survey), "DX": 1.5, "DY": 1.5,
                                         "OUTPUT": str(tmp_path / "residuals.gpkg")}, feedback=feedback)
    assert outcome == {}
    assert not (tmp_path / "residuals.gpkg").exists()


def test_style_is_symmetric_at_the_99th_percentile_and_saved_in_the_geopackage(processing, tmp_path):
    outcome = processing.run(ALGORITHM, {
        "INPUT": point_layer(example_points()), "Z_FIELD": "z", "DX": 150.0, "DY": 150.0,
        "OUTPUT": str(tmp_path / "residuals.gpkg")})
    names, rows = output_rows(outcome["OUTPUT"])
    residual = np.array([row[names.index("residual")] for row in rows], dtype=float)
    limit = np.percentile(np.abs(residual), 99)
    reopened = qgis_core.QgsVectorLayer(outcome["OUTPUT"], "reopened", "ogr")  # its default style
    renderer = reopened.renderer()
    assert isinstance(renderer, qgis_core.QgsGraduatedSymbolRenderer)
    assert renderer.classAttribute() == "residual"
    ranges = renderer.ranges()
    assert ranges[0].upperValue() == pytest.approx(-limit + 2 * limit / len(ranges))
    assert ranges[-1].lowerValue() == pytest.approx(limit - 2 * limit / len(ranges))
    assert ranges[0].lowerValue() < residual.min() and ranges[-1].upperValue() > residual.max()
    low, high = ranges[0].symbol().color(), ranges[-1].symbol().color()
    assert low.blue() > low.red() and high.red() > high.blue()  # blue below the mean, red above


@pytest.mark.parametrize("suffix, saved, styled", [
    # column: the output's format, its style saved in it (reopened), the loaded layer styled
    (".gpkg", True, True),
    (".shp", False, True),
    (".csv", False, False),  # a table: no geometry, no style
])
def test_style_follows_the_residual_field_the_output_has_in_every_format(processing, tmp_path, capfd, suffix,
                                                                         saved, styled):
    # The input has a residual of its own: the output's figure is residual_2, and the style is on it.
    points = [(geometry, (z, 1000.0)) for geometry, z in example_points(200)]
    context = qgis_core.QgsProcessingContext()
    feedback = Messages()
    outcome = processing.run(ALGORITHM, {
        "INPUT": point_layer(points, "field=id:integer&field=z:double&field=residual:double"), "DX": 150.0,
        "DY": 150.0, "OUTPUT": str(tmp_path / f"residuals{suffix}")}, context=context, feedback=feedback)
    reopened = qgis_core.QgsVectorLayer(outcome["OUTPUT"], "reopened", "ogr")
    names, rows = output_rows(reopened)
    assert names[-5:] == ["residual", "npts_win", "mean", "std_dev", "residual_2"]
    x, y, z = EXAMPLE[:200].T
    if suffix == ".gpkg":  # a shapefile holds 15 digits, a CSV text
        assert figures(names, rows, ("npts_win", "mean", "std_dev", "residual_2")) == \
            expected_figures(x, y, z, 150.0, 150.0)
    loaded = qgis_core.QgsProcessingUtils.mapLayerFromString(outcome["OUTPUT"], context)
    for layer, has_style in ((reopened, saved), (loaded, styled)):
        renderer = layer.renderer() if layer.isSpatial() else None
        assert isinstance(renderer, qgis_core.QgsGraduatedSymbolRenderer) == has_style
        if has_style:
            assert renderer.classAttribute() == "residual_2"
    assert not feedback.errors
    assert "Traceback" not in capfd.readouterr().err


@pytest.mark.parametrize("setting, system, message", [
    # column: the setting, the system as the plugin sees it, the error (a pattern)
    ("", ("darwin", "arm64"), re.escape(
        "The plugin holds the window-residuals library for Linux x86-64 and Windows x86-64 alone, not for darwin "
        "arm64: build window_residuals_shared for this system and give its path in the Processing setting "
        "WINDOW_RESIDUALS_LIBRARY (Settings > Options > Processing > Providers > Window residuals)")),
    ("{text}", None, "{text} is not a window-residuals library that this system can load: .* "
                     + re.escape("(Processing setting WINDOW_RESIDUALS_LIBRARY)")),
])
def test_a_library_that_cannot_be_had_is_the_algorithms_error(processing, library_setting, monkeypatch, tmp_path,
                                                              setting, system, message):
    import windowresiduals.settings
    text = tmp_path / "not-a-library.so"
    text.write_text("not a library\n")
    library_setting(setting.format(text=text))
    if system is not None:
        monkeypatch.setattr(windowresiduals.settings, "this_system", lambda: system)
    with pytest.raises(qgis_core.QgsProcessingException, match=refusal(message.format(text=re.escape(str(text))))):
        processing.run(ALGORITHM, {"INPUT": point_layer(example_points(20)), "DX": 150.0, "DY": 150.0,
                                   "OUTPUT": "TEMPORARY_OUTPUT"})


def test_the_setting_names_another_library(processing, library_setting, tmp_path):
    import windowresiduals.settings
    with pytest.raises(ValueError, match="^No file /nonexistent/lib.so: give the path of the window-residuals "
                                         "library, or leave it empty$"):
        windowresiduals.settings.check_library("/nonexistent/lib.so")
    copy = tmp_path / "libwindow_residuals.so"
    copy.write_bytes((PACKAGE / "libwindow_residuals.so").read_bytes())
    library_setting(f" {copy} ")
    assert windowresiduals.settings.library() == str(copy)
    outcome = processing.run(ALGORITHM, {"INPUT": point_layer(example_points(50)), "DX": 150.0, "DY": 150.0,
                                         "OUTPUT": "TEMPORARY_OUTPUT"})
    x, y, z = EXAMPLE[:50].T
    assert figures(*output_rows(outcome["OUTPUT"])) == expected_figures(x, y, z, 150.0, 150.0)


@pytest.mark.parametrize("dx", ["150", "50"])  # 50 leaves -nan in the standard deviation
def test_the_readmes_delimited_text_recipe(processing, program, tmp_path, dx):
    (tmp_path / "in.dat").write_bytes((SOURCE / "examples" / "in.dat").read_bytes())
    subprocess.run([program], cwd=tmp_path, input=f"{dx}\n{dx}\n".encode(), check=True,
                   stdout=subprocess.DEVNULL)
    # The README's dialog options: custom delimiter Space, 1 header line discarded, no field
    # names, detect types, trim fields, discard empty fields, point coordinates from field_1 and
    # field_2 in EPSG:31983.
    uri = (f"file://{tmp_path / 'statistics.dat'}?type=csv&delimiter=%20&skipLines=1&useHeader=no"
           "&detectTypes=yes&trimFields=yes&skipEmptyFields=yes&xField=field_1&yField=field_2"
           "&crs=EPSG:31983")
    layer = qgis_core.QgsVectorLayer(uri, "statistics", "delimitedtext")
    assert layer.isValid() and layer.featureCount() == 400
    assert [field.name() for field in layer.fields()] == [f"field_{k}" for k in range(1, 8)]
    records = [line.split() for line in (tmp_path / "statistics.dat").read_text().splitlines()[1:]]
    for feature, record in zip(layer.getFeatures(), records):
        assert feature.geometry().asPoint().x() == pytest.approx(float(record[0]), abs=1e-9)
        assert feature["field_3"] == float(record[2]) and feature["field_7"] == int(record[6])
        assert feature["field_5"] == float(record[4])
    from qgis.PyQt.QtCore import QVariant
    std_dev_type = layer.fields().field("field_6").type()
    # Where -nan stands in the column, type detection falls back to text, as the README says.
    assert (std_dev_type == QVariant.String) == any(r[5] == "-nan" for r in records)


@pytest.mark.parametrize("dx, unshifted, shifted", [
    # column: dx, the counts of the interior points without the origin subtracted, and with it
    (0.35, {49}, {49}),  # between multiples of the spacing: the same either way
    (0.3, {25}, {25, 30, 35, 36, 42, 49}),  # neighbours exactly 0.3 away in decimal: rounding decides
])
def test_a_grid_counts_the_same_with_and_without_the_origin_where_dx_lies_between_its_spacings(
        processing, dx, unshifted, shifted):
    # A 20 by 20 grid at 0.1 spacing near 1000; its 14 by 14 interior points have full windows.
    grid = [(point(1000.0 + 0.1 * i, 1000.0 + 0.1 * j), 1.0) for j in range(20) for i in range(20)]
    counts = {}
    for shift_origin in (False, True):
        outcome = processing.run(ALGORITHM, {"INPUT": point_layer(grid), "DX": dx, "DY": dx,
                                             "SHIFT_ORIGIN": shift_origin, "OUTPUT": "TEMPORARY_OUTPUT"})
        names, rows = output_rows(outcome["OUTPUT"])
        counts[shift_origin] = {row[names.index("npts_win")] for row in rows
                                if 3 <= row[0] % 20 <= 16 and 3 <= row[0] // 20 <= 16}
    assert (counts[False], counts[True]) == (unshifted, shifted)


def test_the_precision_note_reaches_the_log(processing):
    feedback = Messages()
    processing.run(ALGORITHM, {
        "INPUT": point_layer(example_points()), "Z_FIELD": "z", "DX": 15.0, "DY": 15.0,
        "SHIFT_ORIGIN": False, "OUTPUT": "TEMPORARY_OUTPUT"}, feedback=feedback)
    assert any(line.startswith("Note: y is held in steps of 0.5 (single precision)") for line in feedback.lines)
