"""windowresiduals:residuals run through QGIS Processing in this process (python3-qgis), headless."""
import math
import os
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

from conftest import SOURCE
from needs import import_or_skip_or_fail

qgis_core = import_or_skip_or_fail("qgis.core", "QGIS's Python bindings (Debian: qgis python3-qgis)")

EXAMPLE = np.loadtxt(SOURCE / "examples" / "in.dat")
FIGURES = ("npts_win", "mean", "std_dev", "residual")


@pytest.fixture(scope="module")
def processing(tmp_path_factory, program):
    """Processing with the plugin put together as its ZIP holds it, running the built program."""
    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    plugins = tmp_path_factory.mktemp("plugins")
    subprocess.run([sys.executable, str(SOURCE / "qgis" / "make_plugin.py"), str(plugins)], check=True,
                   stdout=subprocess.DEVNULL)
    sys.path[:0] = [str(plugins), "/usr/share/qgis/python/plugins"]
    application = qgis_core.QgsApplication([], False)
    application.initQgis()
    from processing.core.Processing import Processing
    from processing.core.ProcessingConfig import ProcessingConfig
    Processing.initialize()
    from windowresiduals.provider import WindowResidualsProvider
    provider = WindowResidualsProvider()
    qgis_core.QgsApplication.processingRegistry().addProvider(provider)
    ProcessingConfig.setSettingValue("WINDOW_RESIDUALS_PROGRAM", program)
    import processing as processing_module
    yield processing_module
    ProcessingConfig.setSettingValue("WINDOW_RESIDUALS_PROGRAM", program)


def point_layer(points, name="samples"):
    """A memory layer in EPSG:31983 with fields id and z; points: (geometry or None, z) pairs."""
    layer = qgis_core.QgsVectorLayer("Point?crs=EPSG:31983&field=id:integer&field=z:double", name, "memory")
    features = []
    for k, (geometry, z) in enumerate(points):
        feature = qgis_core.QgsFeature(layer.fields())
        feature.setAttributes([k, z])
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
    """A feedback that keeps the log's lines."""

    def __init__(self):
        super().__init__()
        self.lines = []

    def pushInfo(self, info):  # noqa: N802
        self.lines.append(info)
        super().pushInfo(info)

    def pushWarning(self, warning):  # noqa: N802
        self.lines.append(warning)
        super().pushWarning(warning)


def output_rows(layer_or_path):
    layer = layer_or_path
    if isinstance(layer_or_path, str):
        layer = qgis_core.QgsVectorLayer(layer_or_path, "output", "ogr")
    rows = [feature.attributes() for feature in layer.getFeatures()]
    names = [field.name() for field in layer.fields()]
    return names, rows


def figures(names, rows):
    """The four figures of every output row, None for NULL."""
    places = [names.index(name) for name in FIGURES]
    return [[None if row[p] == qgis_core.NULL else row[p] for p in places] for row in rows]


def expected_figures(program, x, y, z, dx, dy, **options):
    import window_residuals
    result = window_residuals.run(np.array(x), np.array(y), np.array(z), dx, dy, program=program, **options)
    expected = []
    for k in range(len(x)):
        if result.left_out[k]:
            expected.append([None] * 4)
        else:
            expected.append([int(result.npts_win[k])] + [None if math.isnan(v) else float(v) for v in
                                                          (result.mean[k], result.std_dev[k], result.residual[k])])
    return expected


def test_missing_points_and_z_are_left_out_and_the_rest_has_the_runs_figures(processing, program, tmp_path):
    survey = example_points(120)
    multipoint = qgis_core.QgsGeometry.fromWkt("MultiPoint ((401500 7503000), (401600 7503100))")
    single_part = qgis_core.QgsGeometry.fromWkt("MultiPoint ((401200 7503200))")
    extra = {5: (point(401500, 7503000), None), 17: (point(401500, 7503000), math.nan),
             30: (point(401500, 7503000), -9999.0), 44: (None, 500.0), 61: (multipoint, 500.0),
             77: (qgis_core.QgsGeometry(), 500.0), 90: (single_part, 520.0)}
    for place in sorted(extra):
        survey.insert(place, extra[place])
    feedback = Messages()
    outcome = processing.run("windowresiduals:residuals", {
        "INPUT": point_layer(survey), "Z_FIELD": "z", "NODATA": -9999.0, "DX": 150.0, "DY": 100.0,
        "SHIFT_ORIGIN": True, "OUTPUT": str(tmp_path / "residuals.gpkg")}, feedback=feedback)
    names, rows = output_rows(outcome["OUTPUT"])
    assert names == ["fid", "id", "z"] + list(FIGURES)
    assert [row[1] for row in rows] == list(range(len(survey)))
    assert "6 features left out: no point or no z" in feedback.lines

    xy = [(math.nan, math.nan) if place in (44, 61, 77) else
          ((401200.0, 7503200.0) if place == 90 else
           (geometry.asPoint().x(), geometry.asPoint().y())) for place, (geometry, _) in enumerate(survey)]
    z = [math.nan if value is None else value for _, value in survey]
    expected = expected_figures(program, [p[0] for p in xy], [p[1] for p in xy], z, 150.0, 100.0,
                                nodata=-9999.0)
    assert figures(names, rows) == expected
    assert [figures(names, rows)[place] for place in (5, 17, 30, 44, 61, 77)] == [[None] * 4] * 6
    assert figures(names, rows)[90][0] >= 1  # a multi-point of one part is that point


def test_only_the_selected_features(processing, program):
    layer = point_layer(example_points())
    qgis_core.QgsProject.instance().addMapLayer(layer)
    chosen = [feature.id() for feature in layer.getFeatures() if feature["id"] % 3 == 0]
    layer.selectByIds(chosen)
    outcome = processing.run("windowresiduals:residuals", {
        "INPUT": qgis_core.QgsProcessingFeatureSourceDefinition(layer.id(), selectedFeaturesOnly=True),
        "Z_FIELD": "z", "DX": 150.0, "DY": 150.0, "SHIFT_ORIGIN": False, "OUTPUT": "TEMPORARY_OUTPUT"})
    names, rows = output_rows(outcome["OUTPUT"])
    ids = [row[0] for row in rows]
    assert sorted(ids) == list(range(0, 400, 3))
    x, y, z = EXAMPLE[ids].T  # in the order the source gives them, as the run takes them
    assert figures(names, rows) == expected_figures(program, x, y, z, 150.0, 150.0, shift_origin=False)
    qgis_core.QgsProject.instance().removeMapLayer(layer)


def test_cancel_after_the_program_started_leaves_nothing(processing, program, tmp_path, temporary_folders):
    from processing.core.ProcessingConfig import ProcessingConfig
    started = tmp_path / "started"
    slow = tmp_path / "slow-window-residuals"
    slow.write_text(f"#!{sys.executable}\nimport os, time\n"
                    f"open({str(started)!r}, 'w').write(str(os.getpid()))\ntime.sleep(60)\n")
    slow.chmod(0o755)
    ProcessingConfig.setSettingValue("WINDOW_RESIDUALS_PROGRAM", str(slow))
    feedback = qgis_core.QgsProcessingFeedback()

    def cancel_once_started():
        while not started.exists():
            time.sleep(0.01)
        feedback.cancel()

    canceller = threading.Thread(target=cancel_once_started)
    canceller.start()
    try:
        outcome = processing.run("windowresiduals:residuals", {
            "INPUT": point_layer(example_points()), "Z_FIELD": "z", "DX": 150.0, "DY": 150.0,
            "OUTPUT": str(tmp_path / "residuals.gpkg")}, feedback=feedback)
    finally:
        canceller.join()
        ProcessingConfig.setSettingValue("WINDOW_RESIDUALS_PROGRAM", program)
    assert outcome == {}
    assert not (tmp_path / "residuals.gpkg").exists()
    with pytest.raises(ProcessLookupError):
        os.kill(int(started.read_text()), 0)
    assert not any(temporary_folders.iterdir())


def test_a_failure_of_the_program_is_the_algorithms_error(processing):
    with pytest.raises(qgis_core.QgsProcessingException, match="^No sample lies inside any window$"):
        processing.run("windowresiduals:residuals", {
            "INPUT": point_layer(example_points()), "Z_FIELD": "z", "DX": 1e-30, "DY": 150.0,
            "SHIFT_ORIGIN": False, "OUTPUT": "TEMPORARY_OUTPUT"})


def test_style_is_symmetric_at_the_99th_percentile_and_saved_in_the_geopackage(processing, tmp_path):
    outcome = processing.run("windowresiduals:residuals", {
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


def test_the_programs_precision_note_reaches_the_log(processing):
    feedback = Messages()
    processing.run("windowresiduals:residuals", {
        "INPUT": point_layer(example_points()), "Z_FIELD": "z", "DX": 15.0, "DY": 15.0,
        "SHIFT_ORIGIN": False, "OUTPUT": "TEMPORARY_OUTPUT"}, feedback=feedback)
    assert any(line.startswith("Note: y is held in steps of 0.5 (single precision)") for line in feedback.lines)
