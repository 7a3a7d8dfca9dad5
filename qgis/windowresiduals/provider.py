"""The Processing provider "windowresiduals" and its setting for the program to run."""
from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtGui import QIcon

from .algorithm import ResidualsAlgorithm
from .settings import FOLDER, PROGRAM_SETTING, check_program, default_setting


class WindowResidualsProvider(QgsProcessingProvider):
    def load(self):
        from processing.core.ProcessingConfig import ProcessingConfig, Setting
        ProcessingConfig.settingIcons[self.name()] = self.icon()
        ProcessingConfig.addSetting(Setting(
            self.name(), PROGRAM_SETTING,
            self.tr("window-residuals program (empty: window-residuals on PATH)"),
            default_setting(), valuetype=Setting.FILE, validator=check_program))
        ProcessingConfig.readSettings()
        self.refreshAlgorithms()
        return True

    def unload(self):
        from processing.core.ProcessingConfig import ProcessingConfig
        ProcessingConfig.removeSetting(PROGRAM_SETTING)

    def loadAlgorithms(self):  # noqa: N802
        self.addAlgorithm(ResidualsAlgorithm())

    def id(self):
        return "windowresiduals"

    def name(self):
        return "Window residuals"

    def icon(self):
        return QIcon(str(FOLDER / "icon.png"))

    def svgIconPath(self):  # noqa: N802
        return ""
